// Conversions between JavaScript values and rn::Value, as values cross between JavaScript and
// native modules.
//
// JavaScript to native: undefined, null, booleans, numbers and strings map to themselves; arrays
// to Array; functions to Function values, which any thread may call any number of times (each
// call is posted to the JavaScript queue, and a call after the runtime has gone does nothing);
// other objects to Object with their enumerable properties, leaving out undefined members as JSON
// does. Symbols and BigInts give undefined; nesting deeper than kMaxDepth gives undefined.
//
// Native to JavaScript: the reverse; a Function value becomes a JavaScript function that calls
// it on the JavaScript queue.
//
// JavaScript queue only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/javascript/js_refs.h"
#include "platform/javascript/js_runtime.h"
#include "platform/react_native/value.h"

namespace js {

inline constexpr int kMaxDepth = 64;

// A JavaScript value that native code on any thread may hold (a function handed to a module, the
// settle functions of a promise). Made and read on the JavaScript queue; whichever thread drops
// it last, its protection is dropped on the JavaScript queue. Hold it through std::shared_ptr.
class JsSharedValue {
 public:
  JsSharedValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime);
  ~JsSharedValue();
  JsSharedValue(const JsSharedValue&) = delete;
  JsSharedValue& operator=(const JsSharedValue&) = delete;

  const std::weak_ptr<JsRuntime>& runtime() const { return runtime_; }
  const dispatch::QueuePtr& queue() const { return queue_; }
  // JavaScript queue.
  JSObjectRef object() const { return value_->object(); }

 private:
  const std::weak_ptr<JsRuntime> runtime_;
  const dispatch::QueuePtr queue_;
  std::shared_ptr<JsProtectedValue> value_;
};

rn::Value toValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime);
JSValueRef toJsValue(JSContextRef ctx, const rn::Value& value, JsRuntime& runtime);

}  // namespace js
