// ReactNativeFactory: starts a React Native application in a window, consulting its delegate.
//
// `startReactNativeWithModuleName(name, window, launchOptions)`, on the main thread:
//   1. asks the delegate for a bridge (which makes the modules), and hands the launch options to
//      the bridge's linking manager;
//   2. asks the delegate for the bundle location (`sourceURLForBridge:`);
//   3. asks the delegate for the root view of the component `name` (root tag 1, 11, ...);
//   4. with a bundle location, starts the JavaScript host (below) on it: the host loads the
//      bundle and runs the component in the root view. Without one, writes
//      "No bundle URL present. ..." to the React Native log (one line on standard error) and
//      runs no JavaScript; the app goes on serving;
//   5. asks the delegate for the root view controller, has the delegate put the root view into
//      it, makes it the window's root view controller, and makes the window key and visible.
// Starting again replaces the bridge, the host and the root view.
//
// The JavaScript host is the engine that evaluates bundles. It is process-wide: a
// JavaScriptHostFactory installed with `setJavaScriptHostFactory` makes one host per start
// (the executable installs the JavaScriptCore host; tests install fakes). Without a factory, a
// start with a bundle location logs that no host is installed.
//
// Ownership: the app keeps the factory; the factory holds its delegate weakly, and the bridge and
// the host strongly. Threads: main thread only; `setJavaScriptHostFactory` any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/default_factory_delegate.h"
#include "platform/react_native/root_view.h"
#include "platform/react_native/ui_manager.h"
#include "platform/react_native/value.h"
#include "platform/uikit/application_keys.h"
#include "platform/uikit/window.h"

namespace rn {

inline constexpr char kNoBundleURLMessage[] =
    "No bundle URL present. Make sure you're running a packager server or have included a "
    ".jsbundle file in your application bundle.";

// What a host is given to start one application.
struct JavaScriptStart {
  foundation::Url bundleURL;       // the classic script to evaluate once
  std::shared_ptr<Bridge> bridge;  // whose modules the script reaches (hold it weakly)
  std::string moduleName;          // then AppRegistry.runApplication(moduleName, ...)
  ReactTag rootTag = 0;            //   with {rootTag, initialProps}
  Object initialProperties;
};

class JavaScriptHost {
 public:
  virtual ~JavaScriptHost() = default;
  // Called once, on the main thread; returns at once and does the work on the host's own
  // JavaScript thread. A bundle that cannot be read or fails is the host's to report.
  virtual void start(JavaScriptStart start) = 0;
};

using JavaScriptHostFactory = std::function<std::shared_ptr<JavaScriptHost>()>;
// Installs the maker of hosts for later starts; an empty factory removes it.
void setJavaScriptHostFactory(JavaScriptHostFactory factory);

class ReactNativeFactory {
 public:
  explicit ReactNativeFactory(std::weak_ptr<ReactNativeFactoryDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  void startReactNativeWithModuleName(const std::string& moduleName,
                                      const std::shared_ptr<uikit::Window>& window,
                                      const std::optional<uikit::LaunchOptions>& launchOptions);
  void startReactNativeWithModuleName(const std::string& moduleName,
                                      const std::shared_ptr<uikit::Window>& window,
                                      const Object& initialProperties,
                                      const std::optional<uikit::LaunchOptions>& launchOptions);

  std::shared_ptr<ReactNativeFactoryDelegate> delegate() const { return delegate_.lock(); }
  const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
  const std::shared_ptr<RootView>& rootView() const { return rootView_; }
  const std::shared_ptr<JavaScriptHost>& javaScriptHost() const { return host_; }

 private:
  const std::weak_ptr<ReactNativeFactoryDelegate> delegate_;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<RootView> rootView_;
  std::shared_ptr<JavaScriptHost> host_;
};

}  // namespace rn
