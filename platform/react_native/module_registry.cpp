/*
 * Turns class names into module and component names and keeps the list of registered module
 * classes. Readers get a copy of the list, so they iterate it without holding the lock.
 */
#include "platform/react_native/module_registry.h"

namespace rn {

std::string moduleNameFor(std::string_view className, std::string_view declaredName) {
  std::string_view name = declaredName.empty() ? className : declaredName;
  // At most one prefix goes: "RCTLinkingManager" becomes "LinkingManager", while "RKRCTFoo" keeps
  // its inner "RCT".
  if (name.starts_with("RK")) {
    name.remove_prefix(2);
  } else if (name.starts_with("RCT")) {
    name.remove_prefix(3);
  }
  return std::string(name);
}

std::string componentNameFor(std::string_view moduleName) {
  constexpr std::string_view kSuffix = "Manager";
  if (moduleName.ends_with(kSuffix)) moduleName.remove_suffix(kSuffix.size());
  return std::string(moduleName);
}

ModuleRegistry& ModuleRegistry::shared() {
  // Built on first use, so registrations before main work in whatever order they run; never
  // deleted, so it outlives static destructors.
  static auto* registry = new ModuleRegistry;
  return *registry;
}

ModuleRegistry::ModuleRegistry(const ModuleRegistry& other) : classes_(other.classes()) {}

ModuleRegistry& ModuleRegistry::operator=(const ModuleRegistry& other) {
  if (this != &other) {
    // Copied before locking our own mutex, so two registries assigned to each other cannot
    // deadlock.
    auto classes = other.classes();
    dispatch::MutexLock lock(mutex_);
    classes_ = std::move(classes);
  }
  return *this;
}

void ModuleRegistry::add(ModuleClass moduleClass) {
  dispatch::MutexLock lock(mutex_);
  classes_.push_back(std::move(moduleClass));
}

std::vector<ModuleClass> ModuleRegistry::classes() const {
  dispatch::MutexLock lock(mutex_);
  return classes_;
}

}  // namespace rn
