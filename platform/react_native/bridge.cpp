/*
 * Turns a registry of module classes into live modules and routes JavaScript calls to them.
 * Creation instantiates each class and publishes a finished entry in a map that the lookups read
 * under a shared lock. A call is checked and bound under that lock, then run after its release, on
 * the caller's thread or the module's queue. Events go to a dispatcher guarded by a separate
 * mutex. Invalidation empties the map once, after which calls fail and lookups find nothing.
 */
#include "platform/react_native/bridge.h"

#include "platform/react_native/log.h"

namespace rn {

namespace {

constexpr char kModuleQueuePrefix[] = "com.facebook.react.";
constexpr char kModuleQueueSuffix[] = "Queue";

// Logs before the message is moved into the result, so the log and the caller get the same text.
CallResult failure(std::string message) {
  logWarning(message);
  return CallResult{std::move(message), Value()};
}

// Undefined and null share one wording. With index 0, type "double", module "Geo" and method
// "move", a null gives "Argument 0 (double) of Geo.move must not be null".
std::string argumentErrorText(const ArgumentError& error, std::string_view moduleName,
                              std::string_view jsName) {
  std::string text = "Argument " + std::to_string(error.index) + " (" +
                     std::string(error.typeName) + ") of " + std::string(moduleName) + "." +
                     std::string(jsName);
  if (error.given == Value::Type::undefined || error.given == Value::Type::null) {
    return text + " must not be null";
  }
  return text + " cannot be converted from a value of type " + std::string(typeName(error.given));
}

}  // namespace

std::shared_ptr<Bridge> Bridge::create(const ModuleRegistry& registry,
                                       std::shared_ptr<const device::Device> device) {
  // The shared_ptr must exist before setUp runs, because addModule takes weak_from_this(), which
  // would be empty on an object not yet owned. The constructor is private, which rules out
  // make_shared.
  std::shared_ptr<Bridge> bridge(new Bridge());
  bridge->device_ = device ? std::move(device) : device::makeHostDevice();
  // Must also precede setUp, since addModule hands this queue to the view managers.
  bridge->viewManagerQueue_ = dispatch::makeSerialQueue(UIManager::kViewManagerQueueLabel);
  bridge->setUp(registry);
  return bridge;
}

// Does nothing after an explicit invalidate. The work it queues captures module instances and not
// the bridge, so it can run after the bridge is gone.
Bridge::~Bridge() { invalidate(); }

void Bridge::setUp(const ModuleRegistry& registry) {
  // The built-in class goes first and so claims its module name; a registered class with the same
  // name is then the one left out.
  std::vector<ModuleClass> classes{ModuleRegistry::describe<UIManager>("RCTUIManager")};
  for (auto& c : registry.classes()) classes.push_back(std::move(c));

  for (const ModuleClass& moduleClass : classes) {
    {
      // Held for the name check only. Module creation runs foreign code, and addModule later takes
      // the same mutex as a writer, which would deadlock under this lock.
      dispatch::ReaderLock lock(mutex_);
      if (modules_.contains(moduleClass.moduleName)) {
        logWarning("Attempted to register " + moduleClass.className + " under the module name " +
                   moduleClass.moduleName + ", which another class already has; it is left out");
        continue;
      }
    }
    std::shared_ptr<BridgeModule> instance;
    // A synchronous hop from the main queue onto itself would wait forever, so there the instance
    // is created directly. Capturing by reference is fine because sync returns only after the
    // block has run.
    if (moduleClass.requiresMainQueueSetup && !dispatch::isCurrent(dispatch::mainQueue())) {
      dispatch::sync(dispatch::mainQueue(), [&] { instance = moduleClass.create(); });
    } else {
      instance = moduleClass.create();
    }
    // A class that yields no instance is skipped without taking its name, so a later class may
    // still use it.
    if (!instance) continue;
    addModule(moduleClass, std::move(instance));
  }
}

void Bridge::addModule(const ModuleClass& moduleClass, std::shared_ptr<BridgeModule> instance) {
  const std::string& name = moduleClass.moduleName;
  instance->name_ = name;
  instance->bridge_ = weak_from_this();
  // A module that brings its own queue keeps it. Otherwise view managers share one queue, and any
  // other module gets its own: "Geo" runs on "com.facebook.react.GeoQueue".
  if (!instance->methodQueue()) {
    instance->assignedMethodQueue_ =
        moduleClass.isViewManager
            ? viewManagerQueue_
            : dispatch::makeSerialQueue(kModuleQueuePrefix + name + kModuleQueueSuffix);
  }

  ModuleEntry entry;
  entry.instance = instance;
  entry.queue = instance->methodQueue();
  for (ExportedMethod& method : moduleClass.methods()) {
    const auto jsName = jsMethodName(method.record);
    if (!jsName) {
      logWarning("Registration error: the method \"" + method.record.nativeMethod + "\" of " +
                 name + " has no JavaScript name; it is left out");
      continue;
    }
    if (!method.hasNativeMethod()) {
      logWarning(name + ": " + method.record.nativeMethod +
                 " is not a recognized method; it is left out of the JavaScript interface");
      continue;
    }
    if (entry.methodIndex.contains(*jsName)) {
      logWarning(name + ": a second method is named " + *jsName + "; it is left out");
      continue;
    }
    // The size before the push is the new method's position. Skipped methods leave no gap: for
    // "a", a second "a" and "b", the index holds a=0 and b=1.
    entry.methodIndex.emplace(*jsName, entry.methods.size());
    entry.methods.push_back(std::move(method));
  }

  if (moduleClass.isViewManager) {
    if (auto manager = std::dynamic_pointer_cast<ViewManager>(instance)) {
      manager->componentName_ = componentNameFor(name);
      manager->viewProperties_ = moduleClass.viewProperties();
      ViewManagerDescription description;
      description.componentName = manager->componentName_;
      for (const auto& property : manager->viewProperties_) {
        description.properties.push_back({property.name, property.typeName});
      }
      for (const auto& method : entry.methods) {
        // Dereferencing is sound because methods without a JavaScript name were dropped above.
        // Commands follow the order of entry.methods, so a command's index is also its method's
        // index.
        description.commands.push_back(*jsMethodName(method.record));
      }
      entry.viewManager = std::move(description);
    }
  }

  // Taken only once the entry is complete, so readers see either no module or a finished one. The
  // names in order_ and the keys of modules_ change together under this lock.
  dispatch::WriterLock lock(mutex_);
  // The first UIManager instance stays; a registered subclass under another name does not replace
  // it.
  if (auto ui = std::dynamic_pointer_cast<UIManager>(instance); ui && !uiManager_) uiManager_ = ui;
  order_.push_back(name);
  modules_.emplace(name, std::move(entry));
}

std::vector<ModuleDescription> Bridge::moduleDescriptions() const {
  dispatch::ReaderLock lock(mutex_);
  std::vector<ModuleDescription> descriptions;
  for (const auto& name : order_) {
    const auto found = modules_.find(name);
    if (found == modules_.end()) continue;
    const ModuleEntry& entry = found->second;
    ModuleDescription description{name, {}, entry.viewManager};
    for (const auto& method : entry.methods) {
      description.methods.push_back(
          {*jsMethodName(method.record), method.kind, method.argumentCount});
    }
    descriptions.push_back(std::move(description));
  }
  return descriptions;
}

std::vector<std::string> Bridge::methodNames(std::string_view moduleName) const {
  dispatch::ReaderLock lock(mutex_);
  std::vector<std::string> names;
  const auto found = modules_.find(moduleName);
  if (found == modules_.end()) return names;
  for (const auto& method : found->second.methods) names.push_back(*jsMethodName(method.record));
  return names;
}

CallResult Bridge::callMethod(std::string_view moduleName, std::string_view jsName,
                              std::vector<Value> arguments,
                              std::optional<PromiseCallbacks> promise) {
  // These carry the call out of the locked block, since a concurrent invalidate may take the entry
  // away once the lock is released.
  Invocation invocation;
  dispatch::QueuePtr queue;
  MethodKind kind;
  {
    dispatch::ReaderLock lock(mutex_);
    if (!valid_) return failure("The bridge has been invalidated");
    const auto module = modules_.find(moduleName);
    if (module == modules_.end()) {
      return failure("There is no native module named " + std::string(moduleName));
    }
    const ModuleEntry& entry = module->second;
    const auto index = entry.methodIndex.find(jsName);
    if (index == entry.methodIndex.end()) {
      return failure(std::string(moduleName) + " has no method named " + std::string(jsName));
    }
    const ExportedMethod& method = entry.methods[index->second];
    // Promise callbacks are not counted: a promise method with two arguments expects 2, whether or
    // not callbacks are passed.
    if (arguments.size() != method.argumentCount) {
      return failure(std::string(moduleName) + "." + std::string(jsName) + " was called with " +
                     std::to_string(arguments.size()) + " arguments but expects " +
                     std::to_string(method.argumentCount) + " arguments");
    }
    // Callbacks passed to a method of another kind are ignored, and a promise method called
    // without them gets empty blocks.
    const PromiseBlocks blocks = promise && method.kind == MethodKind::promise
                                     ? PromiseBlocks::make(std::move(*promise))
                                     : PromiseBlocks{};
    Binding binding = method.bind(entry.instance, arguments, blocks);
    if (binding.error) return failure(argumentErrorText(*binding.error, moduleName, jsName));
    if (!binding.invocation) {
      return failure(std::string(moduleName) + "." + std::string(jsName) +
                     " does not belong to the module's class");
    }
    invocation = std::move(binding.invocation);
    queue = entry.queue;
    kind = method.kind;
  }
  // Runs without the lock, so the method may call back into the bridge, even into invalidate,
  // which needs the mutex as a writer. The module's queue plays no part here.
  if (kind == MethodKind::sync) return CallResult{std::nullopt, invocation()};
  dispatch::async(queue, [invocation = std::move(invocation)] { invocation(); });
  return CallResult{};
}

void Bridge::setEventDispatcher(EventDispatcher dispatcher) {
  // An empty function becomes a null pointer, which is what emitDeviceEvent tests for.
  auto shared =
      dispatcher ? std::make_shared<const EventDispatcher>(std::move(dispatcher)) : nullptr;
  dispatch::MutexLock lock(dispatcherMutex_);
  dispatcher_ = std::move(shared);
}

void Bridge::emitDeviceEvent(const std::string& eventName, Value body) {
  std::shared_ptr<const EventDispatcher> dispatcher;
  {
    // Only the pointer is copied under the lock. The dispatcher can therefore replace itself while
    // handling an event, and one replaced meanwhile stays alive until its call returns.
    dispatch::MutexLock lock(dispatcherMutex_);
    dispatcher = dispatcher_;
  }
  if (!dispatcher) {
    logWarning("Sending `" + eventName + "` before JavaScript can receive events; it is dropped");
    return;
  }
  (*dispatcher)(eventName, std::move(body));
}

std::shared_ptr<BridgeModule> Bridge::moduleForName(std::string_view moduleName) const {
  dispatch::ReaderLock lock(mutex_);
  const auto found = modules_.find(moduleName);
  return found == modules_.end() ? nullptr : found->second.instance;
}

std::shared_ptr<ViewManager> Bridge::viewManagerForComponent(std::string_view componentName) const {
  dispatch::ReaderLock lock(mutex_);
  // Walks the map in order of module name, not of registration, so if two managers share a
  // component name, the alphabetically first module wins.
  for (const auto& [name, entry] : modules_) {
    if (entry.viewManager && entry.viewManager->componentName == componentName) {
      return std::dynamic_pointer_cast<ViewManager>(entry.instance);
    }
  }
  return nullptr;
}

std::shared_ptr<UIManager> Bridge::uiManager() const {
  dispatch::ReaderLock lock(mutex_);
  return uiManager_;
}

void Bridge::invalidate() {
  std::map<std::string, ModuleEntry, std::less<>> modules;
  {
    dispatch::WriterLock lock(mutex_);
    // Makes repeated and concurrent calls harmless: only the first caller gets past this check and
    // takes the modules.
    if (!valid_) return;
    valid_ = false;
    modules.swap(modules_);
    order_.clear();
    uiManager_.reset();
  }
  {
    dispatch::MutexLock lock(dispatcherMutex_);
    dispatcher_.reset();
  }
  // Each module is released on its method queue, after its invalidate step.
  for (auto& [name, entry] : modules) {
    // Queued with no bridge lock held, and not waited for, so modules may still be shutting down
    // when invalidate returns.
    dispatch::async(entry.queue,
                    [instance = std::move(entry.instance)] { instance->invalidate(); });
  }
}

bool Bridge::isValid() const {
  dispatch::ReaderLock lock(mutex_);
  return valid_;
}

}  // namespace rn
