/*
 * Carries calls both ways between React Native's message queue in JavaScript and the native
 * modules. installGlobals publishes the module table and the global functions that the script
 * calls; attach later picks up the script's own queue functions. Calls toward JavaScript wait in
 * pending_ until attach succeeds, then drain makes them one by one on the JavaScript queue, and
 * runQueue dispatches the native calls that come back by module and method id. The mutex guards
 * pending_ and its flags, while state_ is used on the JavaScript queue and is null after shutdown.
 */
#include "platform/javascript/js_batched_bridge.h"

#include <chrono>
#include <optional>
#include <utility>

#include "platform/dispatch/queue_check.h"
#include "platform/javascript/js_native_function.h"
#include "platform/javascript/js_platform_modules.h"
#include "platform/javascript/js_value_convert.h"
#include "platform/react_native/log.h"

namespace js {

using rn::Array;
using rn::MethodKind;
using rn::Object;
using rn::Value;

namespace {

constexpr char kGetConstants[] = "getConstants";

// Fractions fall to the level below: 1.5 is log and 2.5 is warn. NaN fails all three comparisons
// and so counts as error.
JsLogLevel logLevel(double level) {
  if (level <= 0) return JsLogLevel::debug;
  if (level < 2) return JsLogLevel::log;
  if (level < 3) return JsLogLevel::warn;
  return JsLogLevel::error;
}

}  // namespace

// One module of the table, by its id.
struct ModuleEntry {
  std::string name;
  std::optional<std::size_t> hostModule;  // index into State::hostModules; none: the bridge's
  std::vector<std::string> methods;       // by method id
  // Runs parallel to `methods`: the same method id indexes both, so an entry must be added to the
  // two together.
  std::vector<MethodKind> kinds;
};

// What the JavaScript queue works with. The position in `entries` is the module id that the script
// sends, so the order must not change once the table is published. It is held by pointer so that
// it can be handed to that queue for release.
struct BatchedBridge::State {
  std::vector<ModuleEntry> entries;
  std::vector<HostModule> hostModules;
  JsProtectedValue messageQueue;
  JsProtectedValue callFunctionReturnFlushedQueue;
  JsProtectedValue invokeCallbackAndReturnFlushedQueue;
  JsProtectedValue flushedQueue;
};

std::shared_ptr<BatchedBridge> BatchedBridge::create(std::shared_ptr<JsRuntime> runtime,
                                                     std::shared_ptr<rn::Bridge> bridge,
                                                     std::string bundleUrl) {
  return std::shared_ptr<BatchedBridge>(
      new BatchedBridge(std::move(runtime), std::move(bridge), std::move(bundleUrl)));
}

BatchedBridge::BatchedBridge(std::shared_ptr<JsRuntime> runtime, std::shared_ptr<rn::Bridge> bridge,
                             std::string bundleUrl)
    : runtime_(std::move(runtime)),
      bridge_(std::move(bridge)),
      bundleUrl_(std::move(bundleUrl)),
      state_(std::make_shared<State>()) {}

BatchedBridge::~BatchedBridge() {
  // Not shutdown(), because shared_from_this cannot be used once destruction has begun. After an
  // earlier shutdown the state is already gone, and the block below releases nothing.
  markShutDown();
  // Released on the JavaScript queue, where its values were made.
  dispatch::async(runtime_->queue(), [state = std::move(state_)] {});
}

// Answers true to the first caller only, so that shutdown posts its release once. Calls still
// waiting are dropped, and enqueue takes no more from here on.
bool BatchedBridge::markShutDown() {
  dispatch::MutexLock lock(mutex_);
  if (shutDown_) return false;
  shutDown_ = true;
  pending_.clear();
  return true;
}

void BatchedBridge::shutdown() {
  if (!markShutDown()) return;
  // The strong reference keeps this object alive until the block has run. Work that reaches the
  // queue later finds state_ null and gives up.
  dispatch::async(runtime_->queue(), [self = shared_from_this()] { self->state_.reset(); });
}

void BatchedBridge::install() {
  if (bridge_) {
    // Held weakly, so that the dispatcher stored in the bridge does not keep this object alive.
    // Events that come before attach wait in pending_ like other calls.
    bridge_->setEventDispatcher([weak = weak_from_this()](const std::string& name, Value body) {
      if (auto self = weak.lock()) self->emitDeviceEvent(name, std::move(body));
    });
  }
  runtime_->post([weak = weak_from_this()](JSContextRef ctx) {
    if (auto self = weak.lock()) self->installGlobals(ctx);
  });
}

// Gives the modules their ids, those of the bridge first and the host's after them, then publishes
// the table and the global functions. The script must find both in place when it sets up its own
// side, so this has to run before the bundle.
void BatchedBridge::installGlobals(JSContextRef ctx) {
  DCHECK_ON_QUEUE(runtime_->queue());
  State& state = *state_;
  state.hostModules = makePlatformModules(shared_from_this());

  Array configs;
  // Appends to the published configs and to state.entries in step, so that one index is the module
  // id on both sides. Kinds of {promise, sync, promise} give the promise ids 0 and 2 and the sync
  // id 1.
  auto addEntry = [&](ModuleEntry entry, Value constants) {
    protocol::ModuleConfig config{entry.name, std::move(constants), entry.methods, {}, {}};
    for (std::size_t i = 0; i < entry.kinds.size(); ++i) {
      if (entry.kinds[i] == MethodKind::promise) config.promiseMethodIds.push_back(i);
      if (entry.kinds[i] == MethodKind::sync) config.syncMethodIds.push_back(i);
    }
    configs.push_back(protocol::encodeModuleConfig(config));
    state.entries.push_back(std::move(entry));
  };
  auto isHostModule = [&](const std::string& name) {
    for (const auto& module : state.hostModules) {
      if (module.name == name) return true;
    }
    return false;
  };

  if (bridge_) {
    for (const rn::ModuleDescription& description : bridge_->moduleDescriptions()) {
      if (isHostModule(description.name)) continue;  // the host's answers instead
      ModuleEntry entry{description.name, std::nullopt, {}, {}};
      Value constants = Value::null();
      for (const rn::MethodDescription& method : description.methods) {
        // The constants are fetched now and travel inside the table, so getConstants gets no
        // method id and later methods move up: of a, getConstants, b, the last has id 1. One that
        // takes arguments or is not synchronous is listed like any other method.
        if (method.jsName == kGetConstants && method.kind == MethodKind::sync &&
            method.argumentCount == 0) {
          constants = bridge_->callMethod(description.name, kGetConstants, {}).value;
          continue;
        }
        entry.methods.push_back(method.jsName);
        entry.kinds.push_back(method.kind);
      }
      addEntry(std::move(entry), std::move(constants));
    }
  }
  // No method is left out here, so a method id also indexes HostModule::methods directly; runCall
  // and callSync rely on that.
  for (std::size_t i = 0; i < state.hostModules.size(); ++i) {
    const HostModule& module = state.hostModules[i];
    ModuleEntry entry{module.name, i, {}, {}};
    for (const HostMethod& method : module.methods) {
      entry.methods.push_back(method.name);
      entry.kinds.push_back(method.kind);
    }
    addEntry(std::move(entry), module.constants);
  }

  JsLockScope lock(ctx);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  setProperty(
      ctx, global, "__fbBatchedBridgeConfig",
      toJsValue(ctx, Value(Object{{"remoteModuleConfig", Value(std::move(configs))}}), *runtime_));

  // The globals run only while JavaScript runs, inside work that holds the runtime; they hold
  // this object weakly.
  const std::weak_ptr<BatchedBridge> weak = weak_from_this();
  auto add = [&](std::string_view name, JsNativeFunction function) {
    setProperty(ctx, global, name, makeFunction(ctx, name, std::move(function)));
  };
  // Runs the handed-over calls before returning to the script. When the bridge is gone they are
  // dropped without an error, as the script expects no answer.
  add("nativeFlushQueueImmediate",
      [weak](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
             JSValueRef*) -> JSValueRef {
        auto self = weak.lock();
        if (self && !arguments.empty()) self->runQueue(ctx, arguments[0]);
        return nullptr;
      });
  // Here the script waits for a value, so a missing bridge is reported as an exception.
  add("nativeCallSyncHook",
      [weak](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
             JSValueRef* exception) -> JSValueRef {
        auto self = weak.lock();
        if (!self) {
          *exception = makeError(ctx, "nativeCallSyncHook: the bridge is gone");
          return nullptr;
        }
        return self->callSync(ctx, arguments, exception);
      });
  add("nativeLoggingHook",
      [weak](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
             JSValueRef*) -> JSValueRef {
        auto self = weak.lock();
        if (!self || arguments.empty()) return nullptr;
        // A message without a level is logged as 1, plain log.
        const double level = arguments.size() > 1 ? JSValueToNumber(ctx, arguments[1], nullptr) : 1;
        self->runtime_->log(logLevel(level), toUtf8(ctx, arguments[0]));
        return nullptr;
      });
  add("nativePerformanceNow",
      [](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef>, JSValueRef*) -> JSValueRef {
        // Milliseconds with a fraction from a clock that does not go backwards. Its starting point
        // is arbitrary, so only differences between two readings mean anything.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return JSValueMakeNumber(ctx, std::chrono::duration<double, std::milli>(now).count());
      });
}

// Looks up the message queue that the bundle has set up, so it must run after the bundle. False
// means that the queue or one of its three functions is absent, or that the bridge was shut down;
// device events then go to the runtime, and attached_ is not set here.
bool BatchedBridge::attach(JSContextRef ctx) {
  DCHECK_ON_QUEUE(runtime_->queue());
  static const JsStaticString kBatchedBridge("__fbBatchedBridge");
  JsLockScope lock(ctx);
  JSObjectRef messageQueue =
      asObject(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), kBatchedBridge.get()));
  JSObjectRef callFunction =
      messageQueue
          ? asFunction(ctx, getProperty(ctx, messageQueue, "callFunctionReturnFlushedQueue"))
          : nullptr;
  JSObjectRef invokeCallback =
      messageQueue
          ? asFunction(ctx, getProperty(ctx, messageQueue, "invokeCallbackAndReturnFlushedQueue"))
          : nullptr;
  JSObjectRef flushedQueue =
      messageQueue ? asFunction(ctx, getProperty(ctx, messageQueue, "flushedQueue")) : nullptr;
  if (!state_ || !callFunction || !invokeCallback || !flushedQueue) {
    routeDeviceEventsToPrelude();
    return false;
  }
  // Stored before attached_ is set, since drain uses these functions as soon as calls may be made.
  state_->messageQueue = JsProtectedValue(ctx, messageQueue);
  state_->callFunctionReturnFlushedQueue = JsProtectedValue(ctx, callFunction);
  state_->invokeCallbackAndReturnFlushedQueue = JsProtectedValue(ctx, invokeCallback);
  state_->flushedQueue = JsProtectedValue(ctx, flushedQueue);
  bool hasPending = false;
  {
    dispatch::MutexLock lock(mutex_);
    attached_ = true;
    // Calls made before this point scheduled no drain, because enqueue does so only once attached.
    // Without this one they would wait until the next call came.
    hasPending = !pending_.empty() && !drainScheduled_;
    if (hasPending) drainScheduled_ = true;
  }
  if (hasPending) {
    dispatch::async(runtime_->queue(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain();
    });
  }
  return true;
}

// Replaces the dispatcher that install set. Events now go straight to the runtime and bypass
// pending_, which would otherwise collect them with nobody to drain it.
void BatchedBridge::routeDeviceEventsToPrelude() {
  if (!bridge_) return;
  bridge_->setEventDispatcher(
      [weak = std::weak_ptr<JsRuntime>(runtime_)](const std::string& eventName, Value body) {
        if (auto runtime = weak.lock()) runtime->emitDeviceEvent(eventName, std::move(body));
      });
}

void BatchedBridge::runApplication(std::string appKey, double rootTag, Value initialProps) {
  // The flush goes first, so that native calls which the bundle queued while loading run before
  // the application starts.
  enqueue(PendingCall{PendingCall::Kind::flush, {}, {}, 0, {}});
  callFunction(
      "AppRegistry", "runApplication",
      Array{Value(std::move(appKey)),
            Value(Object{{"rootTag", rootTag}, {"initialProps", std::move(initialProps)}})});
}

void BatchedBridge::callFunction(std::string module, std::string method, Array arguments) {
  enqueue(PendingCall{PendingCall::Kind::function, std::move(module), std::move(method), 0,
                      std::move(arguments)});
}

void BatchedBridge::invokeCallback(double callbackId, Array arguments) {
  enqueue(PendingCall{PendingCall::Kind::callback, {}, {}, callbackId, std::move(arguments)});
}

// An event is an ordinary function call to the script's emitter, so it keeps its place among the
// other pending calls.
void BatchedBridge::emitDeviceEvent(std::string name, Value body) {
  callFunction("RCTDeviceEventEmitter", "emit", Array{Value(std::move(name)), std::move(body)});
}

// The two blocks that settle one promise of the script. Settling only queues a callback call and
// does not enter JavaScript from the native method; once this object is gone it does nothing.
rn::PromiseBlocks BatchedBridge::promiseBlocks(protocol::PromiseCallbackIds ids) {
  const std::weak_ptr<BatchedBridge> weak = weak_from_this();
  return rn::PromiseBlocks::make(
      rn::PromiseCallbacks{[weak, id = ids.resolve](Value value) {
                             if (auto self = weak.lock())
                               self->invokeCallback(id, Array{std::move(value)});
                           },
                           [weak, id = ids.reject](rn::PromiseRejection rejection) {
                             if (auto self = weak.lock()) {
                               self->invokeCallback(id, Array{protocol::rejectionBody(rejection)});
                             }
                           }});
}

// Before attach, calls only pile up. Afterwards the first one posts a drain and later ones join
// it: of three calls in a row, the second and third find drainScheduled_ set and are merely
// appended. The drain is posted outside the lock.
void BatchedBridge::enqueue(PendingCall call) {
  {
    dispatch::MutexLock lock(mutex_);
    if (shutDown_) return;
    pending_.push_back(std::move(call));
    if (!attached_ || drainScheduled_) return;
    drainScheduled_ = true;
  }
  dispatch::async(runtime_->queue(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void BatchedBridge::drain() {
  DCHECK_ON_QUEUE(runtime_->queue());
  JSGlobalContextRef ctx = runtime_->context();
  // One call at a time: a call that the answer of another queues waits behind it.
  for (;;) {
    PendingCall call;
    {
      dispatch::MutexLock lock(mutex_);
      // The empty test and the reset of drainScheduled_ share one lock. A call added at that
      // moment is therefore either seen by this loop or posts a new drain, and is not left behind.
      if (pending_.empty() || shutDown_ || !ctx || !state_) {
        drainScheduled_ = false;
        return;
      }
      // Taken out so that the lock is released before JavaScript runs; the native methods reached
      // from there may call enqueue, which takes the same mutex.
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    State& state = *state_;
    JsLockScope lock(ctx);
    JSValueRef result = nullptr;
    switch (call.kind) {
      case PendingCall::Kind::flush:
        result = runtime_->call(ctx, state.flushedQueue.object(), state.messageQueue.object(), {});
        break;
      case PendingCall::Kind::function: {
        JSValueRef arguments[3] = {makeString(ctx, call.module), makeString(ctx, call.method),
                                   nullptr};
        arguments[2] = toJsValue(ctx, Value(std::move(call.arguments)), *runtime_);
        result = runtime_->call(ctx, state.callFunctionReturnFlushedQueue.object(),
                                state.messageQueue.object(), arguments);
        break;
      }
      case PendingCall::Kind::callback: {
        JSValueRef arguments[2] = {JSValueMakeNumber(ctx, call.callbackId), nullptr};
        arguments[1] = toJsValue(ctx, Value(std::move(call.arguments)), *runtime_);
        result = runtime_->call(ctx, state.invokeCallbackAndReturnFlushedQueue.object(),
                                state.messageQueue.object(), arguments);
        break;
      }
    }
    // The answer is the batch of native calls that JavaScript gathered meanwhile. It is run before
    // the next pending call is taken.
    if (result) runQueue(ctx, result);
  }
}

void BatchedBridge::runQueue(JSContextRef ctx, JSValueRef queue) {
  DCHECK_ON_QUEUE(runtime_->queue());
  // Undefined or null is the usual answer when the script has queued nothing, so it is no cause
  // for a warning.
  if (JSValueIsUndefined(ctx, queue) || JSValueIsNull(ctx, queue)) return;
  auto calls = protocol::decodeQueue(toValue(ctx, queue, *runtime_));
  if (!calls) {
    rn::logWarning("The bridge received a malformed queue of native calls; it is dropped");
    return;
  }
  for (auto& call : *calls) runCall(std::move(call));
}

// Runs one queued native call, in a host module or through the bridge. Nothing is returned to the
// script: unknown ids and missing callbacks are logged, and results travel through the promise, if
// there is one.
void BatchedBridge::runCall(protocol::QueuedCall call) {
  if (!state_) return;
  State& state = *state_;
  // The module id is tested first, as the second condition already indexes with it.
  if (call.moduleId >= state.entries.size() ||
      call.methodId >= state.entries[call.moduleId].methods.size()) {
    rn::logWarning("No native method has the module id " + std::to_string(call.moduleId) +
                   " and method id " + std::to_string(call.methodId));
    return;
  }
  const ModuleEntry& entry = state.entries[call.moduleId];
  const std::string& method = entry.methods[call.methodId];
  const MethodKind kind = entry.kinds[call.methodId];
  std::optional<protocol::PromiseCallbackIds> ids;
  if (kind == MethodKind::promise) {
    // Must come before the arguments are moved into the method below, because the ids are read
    // from them.
    ids = protocol::takePromiseCallbackIds(call.arguments);
    if (!ids) {
      rn::logWarning(entry.name + "." + method + " was called without its promise callbacks");
      return;
    }
  }
  // Methods of other kinds receive empty blocks.
  const rn::PromiseBlocks blocks = ids ? promiseBlocks(*ids) : rn::PromiseBlocks{};
  if (entry.hostModule) {
    const HostMethod& host = state.hostModules[*entry.hostModule].methods[call.methodId];
    // The returned value is dropped; callSync is the path that hands it back to the script.
    host.run(std::move(call.arguments), blocks);
    return;
  }
  if (!bridge_) return;
  std::optional<rn::PromiseCallbacks> callbacks;
  if (ids) {
    // The bridge reports a rejection as one object, while the block takes code, message and error
    // apart. Both ways of failing, this one and the refused call below, end in the same reject
    // block.
    callbacks =
        rn::PromiseCallbacks{[resolve = blocks.resolve](Value value) { resolve(value); },
                             [reject = blocks.reject](rn::PromiseRejection rejection) {
                               reject(std::move(rejection.code), std::move(rejection.message),
                                      std::move(rejection.error));
                             }};
  }
  const rn::CallResult result =
      bridge_->callMethod(entry.name, method, std::move(call.arguments), std::move(callbacks));
  if (!result.ok() && ids) {
    // The call was not made: its promise is rejected with the reason (already logged).
    blocks.reject("EUNSPECIFIED", *result.error);
  }
}

// Answers a script that is waiting, so the method runs at once on the JavaScript queue and its
// value is returned directly. A failure sets the exception and returns null.
JSValueRef BatchedBridge::callSync(JSContextRef ctx, std::span<const JSValueRef> arguments,
                                   JSValueRef* exception) {
  DCHECK_ON_QUEUE(runtime_->queue());
  if (!state_ || arguments.size() < 3) {
    *exception = makeError(ctx, "nativeCallSyncHook needs a module id, a method id and arguments");
    return nullptr;
  }
  State& state = *state_;
  const auto moduleId = protocol::callbackId(toValue(ctx, arguments[0], *runtime_));
  const auto methodId = protocol::callbackId(toValue(ctx, arguments[1], *runtime_));
  // The ids are compared as doubles before any cast, so a number too large for an index is refused
  // and not converted. The module id is checked before it is used to look up the methods.
  if (!moduleId || !methodId || *moduleId >= static_cast<double>(state.entries.size()) ||
      *methodId >=
          static_cast<double>(state.entries[static_cast<std::size_t>(*moduleId)].methods.size())) {
    *exception = makeError(ctx, "nativeCallSyncHook: no such native method");
    return nullptr;
  }
  const ModuleEntry& entry = state.entries[static_cast<std::size_t>(*moduleId)];
  const auto index = static_cast<std::size_t>(*methodId);
  Value values = toValue(ctx, arguments[2], *runtime_);
  // Anything but an array counts as an empty argument list.
  Array args = values.asArray() ? std::move(*values.asArray()) : Array{};
  if (entry.hostModule) {
    const HostMethod& host = state.hostModules[*entry.hostModule].methods[index];
    // The blocks are empty because the return value itself is the answer.
    return toJsValue(ctx, host.run(std::move(args), rn::PromiseBlocks{}), *runtime_);
  }
  if (!bridge_) return nullptr;
  rn::CallResult result = bridge_->callMethod(entry.name, entry.methods[index], std::move(args));
  // Unlike in runCall, the reason reaches the script as an exception, since there is no promise to
  // reject.
  if (!result.ok()) {
    *exception = makeError(ctx, *result.error);
    return nullptr;
  }
  return toJsValue(ctx, result.value, *runtime_);
}

}  // namespace js
