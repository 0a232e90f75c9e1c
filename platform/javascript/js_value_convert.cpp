#include "platform/javascript/js_value_convert.h"

#include <memory>
#include <vector>

#include "platform/javascript/js_native_function.h"

namespace js {

using rn::Array;
using rn::Function;
using rn::Object;
using rn::Value;

namespace {

Function wrapFunction(JSContextRef ctx, JSObjectRef function, JsRuntime& runtime) {
  auto handle = std::make_shared<JsSharedValue>(ctx, function, runtime);
  return [handle](std::vector<Value> arguments) {
    dispatch::async(handle->queue(), [handle, arguments = std::move(arguments)] {
      auto runtime = handle->runtime().lock();
      JSContextRef ctx = runtime ? runtime->context() : nullptr;
      if (!ctx) return;
      JsLockScope lock(ctx);
      JsArguments values(ctx);
      for (const Value& argument : arguments) values.push(toJsValue(ctx, argument, *runtime));
      runtime->call(ctx, handle->object(), nullptr, values);
    });
  };
}

Value toValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime, int depth) {
  static const JsStaticString kLength("length");
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
      return Value();
    case kJSTypeNull:
      return Value(nullptr);
    case kJSTypeBoolean:
      return Value(JSValueToBoolean(ctx, value));
    case kJSTypeNumber:
      return Value(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
      JsString string = JsString::adopt(JSValueToStringCopy(ctx, value, nullptr));
      return Value(string.utf8());
    }
    case kJSTypeObject:
      break;
    default:  // symbols, BigInts
      return Value();
  }
  if (depth >= kMaxDepth) return Value();
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (!object) return Value();
  if (JSObjectIsFunction(ctx, object)) return Value(wrapFunction(ctx, object, runtime));
  if (JSValueIsArray(ctx, value)) {
    const double length = JSValueToNumber(ctx, getProperty(ctx, object, kLength.get()), nullptr);
    Array array;
    const auto count = length > 0 ? static_cast<std::size_t>(length) : 0;
    array.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      JSValueRef element =
          JSObjectGetPropertyAtIndex(ctx, object, static_cast<unsigned>(i), nullptr);
      array.push_back(element ? toValue(ctx, element, runtime, depth + 1) : Value());
    }
    return Value(std::move(array));
  }
  Object members;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  const std::size_t count = JSPropertyNameArrayGetCount(names);
  for (std::size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef member = getProperty(ctx, object, name);
    if (JSValueIsUndefined(ctx, member)) continue;
    members.emplace(toUtf8(name), toValue(ctx, member, runtime, depth + 1));
  }
  JSPropertyNameArrayRelease(names);
  return Value(std::move(members));
}

JSValueRef toJsValue(JSContextRef ctx, const Value& value, JsRuntime& runtime, int depth) {
  switch (value.type()) {
    case Value::Type::undefined:
      return JSValueMakeUndefined(ctx);
    case Value::Type::null:
      return JSValueMakeNull(ctx);
    case Value::Type::boolean:
      return JSValueMakeBoolean(ctx, *value.asBool());
    case Value::Type::number:
      return JSValueMakeNumber(ctx, *value.asNumber());
    case Value::Type::string:
      return makeString(ctx, *value.asString());
    case Value::Type::array: {
      if (depth >= kMaxDepth) return JSValueMakeUndefined(ctx);
      // Filled in place: element values never wait on the heap, where the collector would not
      // see them.
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      unsigned index = 0;
      for (const Value& element : *value.asArray()) {
        JSObjectSetPropertyAtIndex(ctx, array, index++, toJsValue(ctx, element, runtime, depth + 1),
                                   nullptr);
      }
      return array;
    }
    case Value::Type::object: {
      if (depth >= kMaxDepth) return JSValueMakeUndefined(ctx);
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, member] : *value.asObject()) {
        setProperty(ctx, object, runtime.name(key).get(),
                    toJsValue(ctx, member, runtime, depth + 1));
      }
      return object;
    }
    case Value::Type::function: {
      const Function function = *value.asFunction();
      if (!function) return JSValueMakeUndefined(ctx);
      std::weak_ptr<JsRuntime> weak = runtime.weak_from_this();
      return makeFunction(
          ctx, "",
          [function, weak](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                           JSValueRef*) -> JSValueRef {
            auto runtime = weak.lock();
            if (!runtime) return nullptr;
            std::vector<Value> values;
            values.reserve(arguments.size());
            for (JSValueRef argument : arguments)
              values.push_back(toValue(ctx, argument, *runtime));
            function(std::move(values));
            return nullptr;
          });
    }
  }
  return JSValueMakeUndefined(ctx);
}

}  // namespace

JsSharedValue::JsSharedValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime)
    : runtime_(runtime.weak_from_this()),
      queue_(runtime.queue()),
      value_(std::make_shared<JsProtectedValue>(ctx, value)) {}

JsSharedValue::~JsSharedValue() {
  if (dispatch::isCurrent(queue_)) {
    value_->reset();
  } else {
    dispatch::async(queue_, [value = std::move(value_)] { value->reset(); });
  }
}

Value toValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime) {
  return toValue(ctx, value, runtime, 0);
}

JSValueRef toJsValue(JSContextRef ctx, const Value& value, JsRuntime& runtime) {
  return toJsValue(ctx, value, runtime, 0);
}

}  // namespace js
