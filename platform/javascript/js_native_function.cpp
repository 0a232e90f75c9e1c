/*
 * Wraps C++ callables as JavaScript function objects of one shared JSClass, and offers small
 * helpers over JavaScriptCore's C API. makeFunction stores the callable in a heap Holder as the
 * object's private data; callHolder fetches it on each call and finalizeHolder frees it when the
 * engine collects the object. The property helpers drop exceptions, so a failed write goes
 * unnoticed by the caller.
 */
#include "platform/javascript/js_native_function.h"

#include <memory>

namespace js {

namespace {

struct Holder {
  JsNativeFunction function;
};

JSValueRef callHolder(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                      size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception) {
  auto* holder = static_cast<Holder*>(JSObjectGetPrivate(function));
  if (!holder) return JSValueMakeUndefined(ctx);
  JSValueRef result =
      holder->function(ctx, thisObject, std::span(arguments, argumentCount), exception);
  // A set exception wins over whatever value the callable returned.
  if (exception && *exception) return nullptr;
  return result ? result : JSValueMakeUndefined(ctx);
}

void finalizeHolder(JSObjectRef object) {
  // Takes back the ownership handed to the engine in makeFunction.
  std::unique_ptr<Holder> owned(static_cast<Holder*>(JSObjectGetPrivate(object)));
}

// Made at first use and kept for the life of the process. Starting from the empty definition
// leaves the other callbacks null.
JSClassRef nativeFunctionClass() {
  static const JSClassRef kClass = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "NativeFunction";
    definition.callAsFunction = callHolder;
    definition.finalize = finalizeHolder;
    return JSClassCreate(&definition);
  }();
  return kClass;
}

}  // namespace

JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, JsNativeFunction function) {
  auto holder = std::make_unique<Holder>(Holder{std::move(function)});
  // From here the engine owns the holder.
  JSObjectRef object = JSObjectMake(ctx, nativeFunctionClass(), holder.release());
  static const JsStaticString kFunction("Function");
  static const JsStaticString kPrototype("prototype");
  static const JsStaticString kName("name");
  JSObjectRef functionConstructor =
      asObject(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), kFunction.get()));
  // A script may have replaced the global Function. If that is no longer an object, the new
  // function can still be called but does not inherit call, apply and bind.
  if (functionConstructor) {
    JSObjectSetPrototype(ctx, object, getProperty(ctx, functionConstructor, kPrototype.get()));
  }
  // Read-only and hidden from enumeration, as the name of an ordinary function is.
  JSObjectSetProperty(ctx, object, kName.get(), makeString(ctx, name),
                      kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly, nullptr);
  return object;
}

JSObjectRef makeError(JSContextRef ctx, std::string_view message) {
  JSValueRef text = makeString(ctx, message);
  return JSObjectMakeError(ctx, 1, &text, nullptr);
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, name, &exception);
  return exception ? JSValueMakeUndefined(ctx) : value;
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  return getProperty(ctx, object, JsString(name).get());
}

void setProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx, object, name, value, kJSPropertyAttributeNone, &exception);
}

void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value) {
  setProperty(ctx, object, JsString(name).get(), value);
}

// A null pointer is accepted too, so the result of a failed lookup can be passed on unchecked.
JSObjectRef asObject(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  return JSValueToObject(ctx, value, nullptr);
}

JSObjectRef asFunction(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = asObject(ctx, value);
  return object && JSObjectIsFunction(ctx, object) ? object : nullptr;
}

}  // namespace js
