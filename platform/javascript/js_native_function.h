// Native functions for JavaScript: a C++ callable wrapped as a JavaScript function object, and
// the small property and error helpers that native glue code needs.
//
// The function object owns its callable; the engine destroys the callable when it collects the
// object (or when the context goes away). Made and called on the JavaScript thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <span>
#include <string_view>

#include "platform/javascript/js_refs.h"

namespace js {

// Called with the receiver and the arguments. To throw, set *exception to a value (for example
// makeError) and return null; otherwise return a value (null means undefined).
using JsNativeFunction =
    std::function<JSValueRef(JSContextRef ctx, JSObjectRef thisObject,
                             std::span<const JSValueRef> arguments, JSValueRef* exception)>;

// A callable object whose prototype is Function.prototype, so that call, apply and bind work.
JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, JsNativeFunction function);

// A new Error object with `message`.
JSObjectRef makeError(JSContextRef ctx, std::string_view message);

// Property access that ignores exceptions (a getter that throws reads as undefined).
JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name);
JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, std::string_view name);
void setProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value);
void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value);

// The value as an object when it is one, else null.
JSObjectRef asObject(JSContextRef ctx, JSValueRef value);
// The value as a function object when it is callable, else null.
JSObjectRef asFunction(JSContextRef ctx, JSValueRef value);

}  // namespace js
