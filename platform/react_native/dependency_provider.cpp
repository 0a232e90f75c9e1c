/*
 * Derives the main-queue module names and the component-to-manager map by scanning the provider's
 * registry copy afresh on each call.
 */
#include "platform/react_native/dependency_provider.h"

namespace rn {

std::vector<std::string> AppDependencyProvider::modulesRequiringMainQueueSetup() const {
  std::vector<std::string> names;
  for (const auto& moduleClass : registry_.classes()) {
    if (moduleClass.requiresMainQueueSetup) names.push_back(moduleClass.moduleName);
  }
  return names;
}

// If two view managers yield the same component name, emplace keeps the first in registry order.
std::map<std::string, std::string> AppDependencyProvider::viewComponents() const {
  std::map<std::string, std::string> components;
  for (const auto& moduleClass : registry_.classes()) {
    if (moduleClass.isViewManager)
      components.emplace(componentNameFor(moduleClass.moduleName), moduleClass.moduleName);
  }
  return components;
}

}  // namespace rn
