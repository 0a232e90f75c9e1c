/*
 * Maps class names to factories, filled by registrations and read by makeObject under one mutex.
 * Registering a name again replaces its earlier factory.
 */
#include "platform/uikit/class_registry.h"

#include <map>

#include "platform/dispatch/mutex.h"

namespace uikit {

namespace {

struct Registry {
  dispatch::Mutex mutex;
  // The transparent comparator lets find() take a string_view without building a std::string.
  std::map<std::string, ClassFactory, std::less<>> classes GUARDED_BY(mutex);
};

// Made on first use (registrations run before main, in any order) and never destroyed.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

void ClassRegistry::registerClass(std::string name, ClassFactory factory) {
  auto& r = registry();
  dispatch::MutexLock lock(r.mutex);
  r.classes.insert_or_assign(std::move(name), std::move(factory));
}

std::shared_ptr<Responder> ClassRegistry::makeObject(std::string_view name) {
  // Copied out and called after the lock is released, so a constructor may itself use the registry
  // without blocking on a mutex its own thread holds.
  ClassFactory factory;
  {
    auto& r = registry();
    dispatch::MutexLock lock(r.mutex);
    const auto it = r.classes.find(name);
    if (it == r.classes.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace uikit
