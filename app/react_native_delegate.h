// ReactNativeDelegate: the app's React Native host delegate. It tells the factory where the
// JavaScript bundle is, the main bundle's resource "main" with extension "jsbundle", looked up
// again on every call (none when the package has no such resource), and makes the root view
// controller, a new home-indicator controller, so that the home-indicator module can reach it
// through the application delegate's window. Everything else is the default delegate's.
//
// Ownership: the application delegate holds it for the life of the process; the factory holds
// it weakly. Threads: the bundle location may be asked on any thread; the rest is main thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/default_factory_delegate.h"
#include "platform/uikit/view_controller.h"

class ReactNativeDelegate : public rn::DefaultReactNativeFactoryDelegate {
 public:
  static constexpr char kBundleResourceName[] = "main";
  static constexpr char kBundleResourceExtension[] = "jsbundle";

  ReactNativeDelegate() = default;

  std::optional<foundation::Url> sourceURLForBridge(
      const std::shared_ptr<rn::Bridge>& bridge) override;
  std::optional<foundation::Url> bundleURL() override;
  std::shared_ptr<uikit::ViewController> createRootViewController() override;
};
