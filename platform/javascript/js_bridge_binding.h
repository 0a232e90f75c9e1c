// The binding from a React Native bridge to a JavaScript runtime: the bridge's modules as
// JavaScript objects in NativeModules, and the bridge's device events delivered to
// DeviceEventEmitter listeners.
//
// Each exported method becomes a native function that converts its arguments to rn::Value and
// hands the call to the bridge, which queues it on the module's method queue. A call that the
// bridge does not make (wrong argument count, an argument that does not convert, an invalidated
// bridge) throws an Error with the bridge's reason. A promise method returns a Promise; its
// settle functions may be called from any thread and settle it on the JavaScript queue. A
// synchronous method returns its result. View managers' configs reach UIManager.
//
// Ownership: the runtime holds the bridge weakly; the bridge holds the runtime weakly (through
// its event dispatcher). Threads: any; the modules are installed on the JavaScript queue.
#pragma once

#include <memory>

#include "platform/javascript/js_runtime.h"
#include "platform/react_native/bridge.h"

namespace js {

// Exposes `bridge`'s modules to `runtime`'s JavaScript: each module appears in NativeModules
// under its name, each method under its JavaScript name. A null bridge does nothing.
void bindBridge(JsRuntime& runtime, const std::shared_ptr<rn::Bridge>& bridge);

}  // namespace js
