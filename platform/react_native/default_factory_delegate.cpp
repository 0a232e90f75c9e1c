#include "platform/react_native/default_factory_delegate.h"

namespace rn {

std::shared_ptr<Bridge> DefaultReactNativeFactoryDelegate::createBridge(const std::optional<uikit::LaunchOptions>&) {
  if (dependencyProvider_) return Bridge::create(dependencyProvider_->moduleRegistry());
  return Bridge::create(ModuleRegistry::shared());
}

std::shared_ptr<RootView> DefaultReactNativeFactoryDelegate::createRootView(const std::shared_ptr<Bridge>& bridge,
                                                                            const std::string& moduleName,
                                                                            const Object& initialProperties) {
  return std::make_shared<RootView>(bridge, moduleName, initialProperties);
}

std::shared_ptr<uikit::ViewController> DefaultReactNativeFactoryDelegate::createRootViewController() {
  return std::make_shared<uikit::ViewController>();
}

void DefaultReactNativeFactoryDelegate::setRootView(const std::shared_ptr<uikit::View>& rootView,
                                                    const std::shared_ptr<uikit::ViewController>& rootViewController) {
  rootViewController->setView(rootView);
}

}  // namespace rn
