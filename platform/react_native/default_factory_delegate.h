// ReactNativeFactoryDelegate: what the React Native factory asks of its host while it starts an
// application: the bundle location, the bridge, the root view, the root view controller and how
// the two are joined. DefaultReactNativeFactoryDelegate answers everything but the bundle
// location, which it does not know (none); an app's host delegate derives from it and supplies
// the location, and whatever else it wants differently.
//
// Default answers:
//   - `createBridge`: a bridge of the dependency provider's module registry (the load-time
//     registrations when no provider is set);
//   - `createRootView`: a RootView for the component;
//   - `createRootViewController`: a plain view controller;
//   - `setRootView`: makes the root view the controller's view.
//
// Ownership: the app keeps its delegate (the factory holds it weakly); the delegate holds its
// dependency provider strongly. Threads: the factory calls every operation on the main thread,
// except the bundle location, which may be asked on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/dependency_provider.h"
#include "platform/react_native/root_view.h"
#include "platform/react_native/value.h"
#include "platform/uikit/application_keys.h"
#include "platform/uikit/responder.h"
#include "platform/uikit/view.h"
#include "platform/uikit/view_controller.h"

namespace rn {

class ReactNativeFactoryDelegate {
 public:
  virtual ~ReactNativeFactoryDelegate() = default;

  // sourceURLForBridge: -- the bundle location when React Native runs with its bridge.
  virtual std::optional<foundation::Url> sourceURLForBridge(
      const std::shared_ptr<Bridge>& bridge) = 0;
  // bundleURL -- the bundle location when it runs without the bridge.
  virtual std::optional<foundation::Url> bundleURL() = 0;

  virtual std::shared_ptr<Bridge> createBridge(
      const std::optional<uikit::LaunchOptions>& launchOptions) = 0;
  virtual std::shared_ptr<RootView> createRootView(const std::shared_ptr<Bridge>& bridge,
                                                   const std::string& moduleName,
                                                   const Object& initialProperties) = 0;
  virtual std::shared_ptr<uikit::ViewController> createRootViewController() = 0;
  virtual void setRootView(const std::shared_ptr<uikit::View>& rootView,
                           const std::shared_ptr<uikit::ViewController>& rootViewController) = 0;
};

class DefaultReactNativeFactoryDelegate : public uikit::Responder,
                                          public ReactNativeFactoryDelegate {
 public:
  DefaultReactNativeFactoryDelegate() = default;

  std::optional<foundation::Url> sourceURLForBridge(
      const std::shared_ptr<Bridge>& bridge) override {
    return std::nullopt;
  }
  std::optional<foundation::Url> bundleURL() override { return std::nullopt; }

  std::shared_ptr<Bridge> createBridge(
      const std::optional<uikit::LaunchOptions>& launchOptions) override;
  std::shared_ptr<RootView> createRootView(const std::shared_ptr<Bridge>& bridge,
                                           const std::string& moduleName,
                                           const Object& initialProperties) override;
  std::shared_ptr<uikit::ViewController> createRootViewController() override;
  void setRootView(const std::shared_ptr<uikit::View>& rootView,
                   const std::shared_ptr<uikit::ViewController>& rootViewController) override;

  const std::shared_ptr<DependencyProvider>& dependencyProvider() const {
    return dependencyProvider_;
  }
  void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

 private:
  std::shared_ptr<DependencyProvider> dependencyProvider_;
};

}  // namespace rn
