/*
 * Starts an application in a window. The delegate supplies the bridge, the bundle location, the
 * root view and its controller, in that order, and a process-wide factory supplies the JavaScript
 * host. The host factory is guarded by a mutex, while the state of a ReactNativeFactory belongs to
 * the main thread.
 */
#include "platform/react_native/react_native_factory.h"

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/bundle.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/linking_manager.h"
#include "platform/react_native/log.h"

namespace rn {

namespace {

dispatch::Mutex hostFactoryMutex;
JavaScriptHostFactory hostFactory GUARDED_BY(hostFactoryMutex);

std::shared_ptr<JavaScriptHost> makeHost() {
  // Copied under the lock but called after its release, so a factory that itself calls
  // setJavaScriptHostFactory does not deadlock.
  JavaScriptHostFactory factory;
  {
    dispatch::MutexLock lock(hostFactoryMutex);
    factory = hostFactory;
  }
  return factory ? factory() : nullptr;
}

}  // namespace

void setJavaScriptHostFactory(JavaScriptHostFactory factory) {
  dispatch::MutexLock lock(hostFactoryMutex);
  hostFactory = std::move(factory);
}

void ReactNativeFactory::startReactNativeWithModuleName(
    const std::string& moduleName, const std::shared_ptr<uikit::Window>& window,
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  startReactNativeWithModuleName(moduleName, window, Object{}, launchOptions);
}

void ReactNativeFactory::startReactNativeWithModuleName(
    const std::string& moduleName, const std::shared_ptr<uikit::Window>& window,
    const Object& initialProperties, const std::optional<uikit::LaunchOptions>& launchOptions) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The strong reference keeps the delegate alive for the whole start. When it is already gone,
  // the previous bridge, host and root view stay as they are.
  const auto delegate = delegate_.lock();
  if (!delegate) {
    logWarning("The React Native factory has no delegate; " + moduleName + " is not started");
    return;
  }
  if (bridge_) bridge_->invalidate();
  bridge_ = delegate->createBridge(launchOptions);
  // Done before the host starts, so the launch options are in place when the script first runs.
  if (auto linking = bridge_->module<LinkingManager>("LinkingManager"))
    linking->setLaunchOptions(launchOptions);

  const auto bundleURL = delegate->sourceURLForBridge(bridge_);
  rootView_ = delegate->createRootView(bridge_, moduleName, initialProperties);

  // Dropped before the branches, so a start without a bundle or a host leaves host_ null instead
  // of keeping the previous one.
  host_.reset();
  if (!bundleURL) {
    logWarning(kNoBundleURLMessage);
  } else if ((host_ = makeHost())) {
    // Needs the root view made above, whose tag tells the script where to render.
    host_->start(
        JavaScriptStart{*bundleURL, bridge_, moduleName, rootView_->reactTag(), initialProperties});
  } else {
    logWarning("No JavaScript host is installed; the bundle " + bundleURL->absoluteString() +
               " is not run");
  }

  auto rootViewController = delegate->createRootViewController();
  delegate->setRootView(rootView_, rootViewController);
  window->setRootViewController(std::move(rootViewController));
  window->makeKeyAndVisible();
}

}  // namespace rn
