/*
 * Makes the default bridge, root view and view controller for an application start and joins the
 * last two, with a DCHECK in each step that it runs on the main queue.
 */
#include "platform/react_native/default_factory_delegate.h"

#include "platform/dispatch/queue_check.h"
#include "platform/uikit/application.h"

namespace rn {

std::shared_ptr<Bridge> DefaultReactNativeFactoryDelegate::createBridge(
    const std::optional<uikit::LaunchOptions>&) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The bridge runs on the application's device.
  auto device = uikit::Application::sharedApplication()->device();
  // The provider is read at this moment, so it must be set before the bridge is created; one set
  // later does not change a bridge already made.
  if (dependencyProvider_)
    return Bridge::create(dependencyProvider_->moduleRegistry(), std::move(device));
  return Bridge::create(ModuleRegistry::shared(), std::move(device));
}

std::shared_ptr<RootView> DefaultReactNativeFactoryDelegate::createRootView(
    const std::shared_ptr<Bridge>& bridge, const std::string& moduleName,
    const Object& initialProperties) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The delegate keeps no reference to the view, so the caller must hold it.
  return std::make_shared<RootView>(bridge, moduleName, initialProperties);
}

std::shared_ptr<uikit::ViewController>
DefaultReactNativeFactoryDelegate::createRootViewController() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  return std::make_shared<uikit::ViewController>();
}

void DefaultReactNativeFactoryDelegate::setRootView(
    const std::shared_ptr<uikit::View>& rootView,
    const std::shared_ptr<uikit::ViewController>& rootViewController) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  rootViewController->setView(rootView);
}

}  // namespace rn
