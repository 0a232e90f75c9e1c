// Conversions between JavaScript values and rn::Value, as values cross between JavaScript and
// native modules.
//
// JavaScript to native: undefined, null, booleans, numbers and strings map to themselves; arrays
// to Array; functions to Function values, which any thread may call any number of times (each
// call is posted to the JavaScript queue, and a call after the runtime has gone does nothing);
// an ArrayBuffer, a typed array and a DataView to Bytes, a copy of the bytes they cover at the
// time of the conversion (a detached buffer has none); other objects to Object with their
// enumerable properties, leaving out undefined members as JSON does. Symbols and BigInts give
// undefined.
//
// Whatever a script builds, the conversion ends soon and within bounded memory: it stops at
// nesting deeper than kMaxDepth, at more than kMaxNodes values in all (a child reached through
// several parents counts each time, and an array's length counts before any element is read), at
// more than kMaxTextLength UTF-16 units of strings and names in all, at more than kMaxByteLength
// bytes of buffers and views in all, at an object or array that
// contains itself, and at an exception thrown by a getter or a Proxy trap. Arguments of a call
// (argumentsToValues) fail with a JavaScript exception then; toValue gives undefined for an
// object nested too deep and for a whole value that cannot be converted otherwise.
//
// Native to JavaScript: the reverse; a Function value becomes a JavaScript function that calls
// it on the JavaScript queue, and Bytes a new ArrayBuffer that holds a copy of them.
//
// JavaScript queue only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/javascript/js_refs.h"
#include "platform/javascript/js_runtime.h"
#include "platform/react_native/value.h"

namespace js {

// Levels of arrays and objects below the value itself.
inline constexpr int kMaxDepth = 64;
// Values in all, counted as they are reached (shared children once per parent).
inline constexpr std::size_t kMaxNodes = std::size_t{1} << 20;
// UTF-16 units of strings and property names in all (up to three times as many UTF-8 bytes).
inline constexpr std::size_t kMaxTextLength = std::size_t{1} << 27;
// Bytes of ArrayBuffers and views in all.
inline constexpr std::size_t kMaxByteLength = kMaxTextLength;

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
// The arguments of a call from JavaScript to native code, sharing one budget of kMaxNodes,
// kMaxTextLength and kMaxByteLength. When one cannot be converted: none, and *exception holds an
// Error whose message names the callee and the argument ("JsProbe.send: argument 2 is too deep
// (more than 64 levels)").
std::optional<std::vector<rn::Value>> argumentsToValues(JSContextRef ctx,
                                                        std::span<const JSValueRef> arguments,
                                                        JsRuntime& runtime, std::string_view callee,
                                                        JSValueRef* exception);
JSValueRef toJsValue(JSContextRef ctx, const rn::Value& value, JsRuntime& runtime);

}  // namespace js
