// ModuleRegistry: the module classes that a bridge instantiates, one instance each.
//
// Module classes register themselves at load time, before `main`, with one static registration
// object per class, written in the class's .cpp file:
//
//   RN_EXPORT_MODULE(ZmConfigFetcher)
//
// The executable and the test programs link the module libraries whole (--whole-archive), so
// that the linker keeps these objects. A registry instance of one's own (`add<T>`) serves tests.
//
// Name rules: the module name is the class's `moduleName()`, or the class name when that is
// empty, with a leading "RCT" or "RK" dropped. A view manager's component name is its module name
// without the trailing "Manager".
//
// Threads: registration happens at load time; afterwards the registry is read from any thread
// (add and read are guarded by a mutex).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/view_manager.h"

namespace rn {

// The module name for a class: `declaredName`, or `className` when that is empty, without a
// leading "RCT" or "RK".
std::string moduleNameFor(std::string_view className, std::string_view declaredName);
// The component name of a view manager's module name: without a trailing "Manager".
std::string componentNameFor(std::string_view moduleName);

// What the registry knows of one module class.
struct ModuleClass {
  std::string className;
  std::string moduleName;  // after the name rule
  bool requiresMainQueueSetup = false;
  bool isViewManager = false;
  std::function<std::shared_ptr<BridgeModule>()> create;
  // The exported methods in record order (the class's own, then its bases').
  std::function<std::vector<ExportedMethod>()> methods;
  // For a view manager: its declared view properties.
  std::function<std::vector<ViewProperty>()> viewProperties;
};

class ModuleRegistry {
 public:
  // The registry of the load-time registrations.
  static ModuleRegistry& shared();

  ModuleRegistry() = default;
  ModuleRegistry(const ModuleRegistry& other);
  ModuleRegistry& operator=(const ModuleRegistry& other);

  void add(ModuleClass moduleClass);
  // Adds the class T, derived from BridgeModule and default-constructible, under `className`.
  template <class T>
  void add(std::string className) {
    add(describe<T>(std::move(className)));
  }

  // In order of registration.
  std::vector<ModuleClass> classes() const;

  template <class T>
  static ModuleClass describe(std::string className) {
    static_assert(std::is_base_of_v<BridgeModule, T>,
                  "a module class derives from rn::BridgeModule");
    ModuleClass c;
    c.moduleName = moduleNameFor(className, T::moduleName());
    c.className = std::move(className);
    c.requiresMainQueueSetup = T::requiresMainQueueSetup();
    c.isViewManager = std::is_base_of_v<ViewManager, T>;
    c.create = [] { return std::static_pointer_cast<BridgeModule>(std::make_shared<T>()); };
    c.methods = [] {
      std::vector<ExportedMethod> methods = T::exportedMethods();
      if constexpr (std::is_base_of_v<EventEmitter, T>) {
        for (auto& m : EventEmitter::eventEmitterMethods()) methods.push_back(std::move(m));
      }
      return methods;
    };
    if constexpr (std::is_base_of_v<ViewManager, T>) {
      c.viewProperties = [] { return T::viewProperties(); };
    } else {
      c.viewProperties = [] { return std::vector<ViewProperty>(); };
    }
    return c;
  }

 private:
  mutable dispatch::Mutex mutex_;
  std::vector<ModuleClass> classes_ GUARDED_BY(mutex_);
};

// The load-time registration object of one class.
template <class T>
struct ModuleRegistrar {
  explicit ModuleRegistrar(const char* className) { ModuleRegistry::shared().add<T>(className); }
};

}  // namespace rn

// Registers ClassName with the shared registry at load time. Use once, at namespace scope, in
// the class's .cpp file.
#define RN_EXPORT_MODULE(ClassName) \
  static const ::rn::ModuleRegistrar<ClassName> rnModuleRegistrar_##ClassName { #ClassName }
