#include "platform/uikit/class_registry.h"

#include <map>
#include <mutex>

namespace uikit {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ClassFactory, std::less<>> classes;  // guarded by mutex
};

// Made on first use (registrations run before main, in any order) and never destroyed.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

void ClassRegistry::registerClass(std::string name, ClassFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.classes.insert_or_assign(std::move(name), std::move(factory));
}

std::shared_ptr<Responder> ClassRegistry::makeObject(std::string_view name) {
  ClassFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.classes.find(name);
    if (it == r.classes.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace uikit
