// BatchedBridge: the host's side of React Native's legacy bridge protocol (js_bridge_protocol.h),
// for a bundle that brings React Native's own JavaScript (a Metro build of the react-native
// package) instead of the prelude's stand-in.
//
// Before the bundle is evaluated, `install` puts the protocol's globals into the context:
// __fbBatchedBridgeConfig (the module table), nativeFlushQueueImmediate, nativeCallSyncHook,
// nativeLoggingHook and nativePerformanceNow. The module table holds the bridge's modules
// (their sync `getConstants` answered once and given as the module's constants) followed by the
// host modules (React Native's platform modules, js_platform_modules.h); the host's UIManager
// takes the place of the bridge's. After the evaluation, `attach` finds the MessageQueue the
// bundle defined (__fbBatchedBridge); without one the bundle is no Metro bundle and the host
// goes on with the prelude's stand-in.
//
// Native to JavaScript: `callFunction` and `invokeCallback` may be called from any thread; they
// queue the call, and the JavaScript queue makes the queued calls one after another, in order,
// through callFunctionReturnFlushedQueue / invokeCallbackAndReturnFlushedQueue, and runs the
// calls each returns in their order. JavaScript is never re-entered: calls made while JavaScript
// runs wait for their turn. Device events of the bridge reach RCTDeviceEventEmitter.emit.
//
// JavaScript to native: each queued call goes to its module: a bridge module's method is queued
// on its method queue as today; a host module's method runs on the JavaScript queue without
// calling into JavaScript. A promise method's last two arguments are its callback ids.
//
// Ownership: the JavaScript host owns it; the globals and every queued task hold it weakly.
// Threads: `create` on any thread; the rest as documented per member.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/javascript/js_bridge_protocol.h"
#include "platform/javascript/js_runtime.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/promise.h"
#include "platform/react_native/value.h"

namespace js {

class BatchedBridge;

// A method of a host module. It runs on the JavaScript queue with its arguments (without the
// promise callback ids; callback ids of other callbacks stay in place as numbers) and the
// promise blocks of a promise method; a sync method answers its result.
struct HostMethod {
  std::string name;
  rn::MethodKind kind = rn::MethodKind::async;
  std::function<rn::Value(rn::Array arguments, const rn::PromiseBlocks& promise)> run;
};

struct HostModule {
  std::string name;
  rn::Value constants = rn::Value::null();
  std::vector<HostMethod> methods;
};

class BatchedBridge : public std::enable_shared_from_this<BatchedBridge> {
 public:
  // The React tag of the first root view.
  static constexpr double kFirstRootTag = 1;

  static std::shared_ptr<BatchedBridge> create(std::shared_ptr<JsRuntime> runtime,
                                               std::shared_ptr<rn::Bridge> bridge,
                                               std::string bundleUrl);
  ~BatchedBridge();

  // Queues the installation of the globals on the JavaScript queue (before the evaluation the
  // caller queues next), and routes the bridge's device events here.
  void install();

  // JavaScript queue, after the evaluation: true when the bundle defined __fbBatchedBridge.
  // False leaves the context as the prelude made it and gives the device events back to it.
  bool attach(JSContextRef ctx);

  // Any thread. flushedQueue(), then AppRegistry.runApplication(appKey, {rootTag, initialProps}).
  void runApplication(std::string appKey, double rootTag, rn::Value initialProps);
  // Any thread: callFunctionReturnFlushedQueue(module, method, arguments), in order.
  void callFunction(std::string module, std::string method, rn::Array arguments);
  // Any thread: invokeCallbackAndReturnFlushedQueue(id, arguments), in order with the above.
  void invokeCallback(double callbackId, rn::Array arguments);
  // Any thread: RCTDeviceEventEmitter.emit(name, body).
  void emitDeviceEvent(std::string name, rn::Value body);

  // Promise blocks that answer the callback ids (resolve with [value], reject with
  // [rejectionBody]).
  rn::PromiseBlocks promiseBlocks(protocol::PromiseCallbackIds ids);

  const std::shared_ptr<JsRuntime>& runtime() const { return runtime_; }
  const std::shared_ptr<rn::Bridge>& bridge() const { return bridge_; }
  const std::string& bundleUrl() const { return bundleUrl_; }

  // Drops queued calls and stops the host modules. Any thread; idempotent.
  void shutdown();

 private:
  struct PendingCall {
    enum class Kind { flush, function, callback } kind = Kind::flush;
    std::string module;
    std::string method;
    double callbackId = 0;
    rn::Array arguments;
  };

  BatchedBridge(std::shared_ptr<JsRuntime> runtime, std::shared_ptr<rn::Bridge> bridge,
                std::string bundleUrl);
  void installGlobals(JSContextRef ctx);
  void enqueue(PendingCall call);
  void drain();
  // JavaScript queue: runs the calls of one returned (or handed over) queue, in order.
  void runQueue(JSContextRef ctx, JSValueRef queue);
  void runCall(protocol::QueuedCall call);
  JSValueRef callSync(JSContextRef ctx, std::span<const JSValueRef> arguments,
                      JSValueRef* exception);
  void routeDeviceEventsToPrelude();
  bool markShutDown();

  const std::shared_ptr<JsRuntime> runtime_;
  const std::shared_ptr<rn::Bridge> bridge_;
  const std::string bundleUrl_;

  // What the JavaScript queue owns: made, used and released there.
  struct State;
  std::shared_ptr<State> state_;

  dispatch::Mutex mutex_;
  std::deque<PendingCall> pending_ GUARDED_BY(mutex_);
  bool attached_ GUARDED_BY(mutex_) = false;
  bool drainScheduled_ GUARDED_BY(mutex_) = false;
  bool shutDown_ GUARDED_BY(mutex_) = false;
};

}  // namespace js
