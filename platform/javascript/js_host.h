// JsHost: the JavaScript host the app installs in the React Native factory. For each start it
// makes a JsRuntime (one JavaScriptCore context on its own JavaScript thread), exposes the
// bridge's modules to it, evaluates the bundle once as a classic script and then runs the
// application: AppRegistry.runApplication(moduleName, {rootTag, initialProps}).
//
// A bundle that speaks React Native's bridge protocol (a Metro build of the react-native package,
// recognised by its use of __fbBatchedBridgeConfig and confirmed by the MessageQueue it defines)
// runs on a BatchedBridge (js_batched_bridge.h) instead: the protocol's globals are installed
// before the evaluation and the application runs through the bundle's own AppRegistry. Any other
// bundle runs against the prelude's stand-in, exactly as before.
//
// A bundle that cannot be read, or whose first evaluation throws, is fatal: the error (with its
// stack) goes to standard error and the process ends with status 1, as the app cannot run.
//
// Ownership: the factory owns the host; the host owns its runtime and holds the bridge weakly
// (through the runtime). Threads: `start` on the main thread; the work runs on the JavaScript
// thread.
#pragma once

#include <memory>

#include "platform/javascript/js_batched_bridge.h"
#include "platform/javascript/js_runtime.h"
#include "platform/react_native/react_native_factory.h"

namespace js {

class JsHost : public rn::JavaScriptHost {
 public:
  ~JsHost() override;
  void start(rn::JavaScriptStart start) override;

  // The runtime of the last start; null before the first.
  const std::shared_ptr<JsRuntime>& runtime() const { return runtime_; }
  // The protocol's host when the last bundle looked like a Metro bundle; null otherwise.
  const std::shared_ptr<BatchedBridge>& batchedBridge() const { return batchedBridge_; }

 private:
  std::shared_ptr<JsRuntime> runtime_;
  std::shared_ptr<BatchedBridge> batchedBridge_;
};

// Installs JsHost as the factory's JavaScript host for every later start. Call it on the main
// thread before other threads start (it sets up libcurl for fetch).
void installJavaScriptCoreHost();

}  // namespace js
