// DependencyProvider: what React Native learns about the native side that the build links,
// instead of being told by hand: the module classes (with the modules that need main-queue
// set-up) and the native view components with the view managers that make them.
//
// AppDependencyProvider is the app's provider; it is made from the module registry that the
// load-time registrations filled (module_registry.h), so whatever the executable links is what
// React Native gets. It takes a copy when it is made.
//
// Ownership: shared; the factory delegate's `dependencyProvider` holds it. Immutable: any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/react_native/module_registry.h"

namespace rn {

class DependencyProvider {
 public:
  virtual ~DependencyProvider() = default;
  // The module classes the bridge instantiates.
  virtual const ModuleRegistry& moduleRegistry() const = 0;
  // The names of the modules that are set up on the main queue.
  virtual std::vector<std::string> modulesRequiringMainQueueSetup() const = 0;
  // Component name -> the module name of its view manager.
  virtual std::map<std::string, std::string> viewComponents() const = 0;
};

class AppDependencyProvider : public DependencyProvider {
 public:
  // From the load-time registrations.
  AppDependencyProvider() : AppDependencyProvider(ModuleRegistry::shared()) {}
  explicit AppDependencyProvider(const ModuleRegistry& registry) : registry_(registry) {}

  const ModuleRegistry& moduleRegistry() const override { return registry_; }
  std::vector<std::string> modulesRequiringMainQueueSetup() const override;
  std::map<std::string, std::string> viewComponents() const override;

 private:
  const ModuleRegistry registry_;
};

}  // namespace rn
