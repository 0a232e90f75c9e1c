// Bridge: one React Native instance's native side. It creates one instance of every module class
// of a registry, and it is what a JavaScript host needs to expose those modules:
//   - `moduleDescriptions()`: each module's name, its methods in record order (JavaScript name,
//     kind, argument count) and, for a view manager, its component, properties and commands;
//   - `callMethod(module, method, arguments, promise)`: checks and converts the arguments and
//     queues the call on the module's method queue (never inline, never blocking the caller), or
//     answers why the call is not made;
//   - `setEventDispatcher`: the global device event channel, which event emitters send through;
//   - `invalidate()`: releases the modules;
//   - `device()`: the device the bridge runs on (platform/device), which modules read their
//     device parts from.
//
// Creation: modules that require main-queue set-up are created on the main thread (synchronously
// through the main queue when `create` runs elsewhere, so the main queue must be served then);
// the others on the calling thread. Each gets its name, its bridge (weakly) and its method queue
// before anything else touches it. Besides the registered classes the bridge always has the
// module "UIManager" (ui_manager.h).
//
// Ownership: whoever creates the bridge owns it through std::shared_ptr; the bridge owns its
// modules until `invalidate` (or its destruction). Modules and hosts refer to it weakly.
//
// Threads: every operation may be called from any thread. The event dispatcher is called on the
// thread that sends the event; the host moves the event to its JavaScript thread itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/device.h"
#include "platform/dispatch/mutex.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/module_registry.h"
#include "platform/react_native/promise.h"
#include "platform/react_native/ui_manager.h"
#include "platform/react_native/value.h"
#include "platform/react_native/view_manager.h"

namespace rn {

struct MethodDescription {
  std::string jsName;
  MethodKind kind = MethodKind::async;
  std::size_t argumentCount = 0;  // JavaScript-visible (promise callbacks not counted)
};

struct ViewPropertyDescription {
  std::string name;
  std::string typeName;
};

struct ViewManagerDescription {
  std::string componentName;
  std::vector<ViewPropertyDescription> properties;
  // The JavaScript names of the manager's methods, in order: a command's index is its position.
  std::vector<std::string> commands;
};

struct ModuleDescription {
  std::string name;
  std::vector<MethodDescription> methods;
  std::optional<ViewManagerDescription> viewManager;
};

// The answer of `callMethod`.
struct CallResult {
  // Set when the call was not made: unknown module or method, wrong argument count, an argument
  // that does not convert, or an invalidated bridge.
  std::optional<std::string> error;
  // A synchronous method's result; undefined otherwise.
  Value value;
  bool ok() const { return !error; }
};

// Receives every event sent on the device event channel.
using EventDispatcher = std::function<void(const std::string& eventName, Value body)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // A null device is the host device with the default settings.
  static std::shared_ptr<Bridge> create(const ModuleRegistry& registry = ModuleRegistry::shared(),
                                        std::shared_ptr<const device::Device> device = nullptr);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Fixed at creation; never null.
  const std::shared_ptr<const device::Device>& device() const { return device_; }

  // In order of registration, "UIManager" first.
  std::vector<ModuleDescription> moduleDescriptions() const;

  // Calls `jsName` of `moduleName` with `arguments`. Promise methods settle `promise` (a call
  // without callbacks settles nothing). An asynchronous or promise method is queued on the
  // module's method queue and the answer comes at once; a synchronous one runs on the calling
  // thread and its result is in `value`. Errors are also written to the log.
  CallResult callMethod(std::string_view moduleName, std::string_view jsName,
                        std::vector<Value> arguments,
                        std::optional<PromiseCallbacks> promise = std::nullopt);

  // The device event channel. Events sent while there is no dispatcher are dropped with a
  // warning. An empty dispatcher removes the current one.
  void setEventDispatcher(EventDispatcher dispatcher);
  // Sends one event on the channel (what EventEmitter::sendEventWithName ends in).
  void emitDeviceEvent(const std::string& eventName, Value body);

  // The module named `moduleName`, or null.
  std::shared_ptr<BridgeModule> moduleForName(std::string_view moduleName) const;
  template <class T>
  std::shared_ptr<T> module(std::string_view moduleName) const {
    return std::dynamic_pointer_cast<T>(moduleForName(moduleName));
  }
  // The view manager whose component name is `componentName`, or null.
  std::shared_ptr<ViewManager> viewManagerForComponent(std::string_view componentName) const;
  std::shared_ptr<UIManager> uiManager() const;

  // Runs each module's `invalidate` on its method queue, then releases the modules and the event
  // dispatcher. Later calls fail with an error. Idempotent.
  void invalidate();
  bool isValid() const;

 private:
  struct ModuleEntry {
    std::shared_ptr<BridgeModule> instance;
    dispatch::QueuePtr queue;
    std::vector<ExportedMethod> methods;  // with native methods, in record order
    std::map<std::string, std::size_t, std::less<>> methodIndex;  // JavaScript name -> index
    std::optional<ViewManagerDescription> viewManager;
  };

  friend class UIManager;
  // The JavaScript names of a module's methods, in order; empty for an unknown module.
  std::vector<std::string> methodNames(std::string_view moduleName) const;

  Bridge() = default;
  void setUp(const ModuleRegistry& registry);
  void addModule(const ModuleClass& moduleClass, std::shared_ptr<BridgeModule> instance);

  std::shared_ptr<const device::Device> device_;
  mutable dispatch::SharedMutex mutex_;
  bool valid_ GUARDED_BY(mutex_) = true;
  std::vector<std::string> order_ GUARDED_BY(mutex_);
  std::map<std::string, ModuleEntry, std::less<>> modules_ GUARDED_BY(mutex_);
  std::shared_ptr<UIManager> uiManager_ GUARDED_BY(mutex_);
  dispatch::QueuePtr viewManagerQueue_;
  mutable dispatch::Mutex dispatcherMutex_;
  std::shared_ptr<const EventDispatcher> dispatcher_ GUARDED_BY(dispatcherMutex_);
};

}  // namespace rn
