/*
 * Copies values both ways between JavaScriptCore and rn::Value, recursing through arrays and
 * objects. Coming in, toValue and argumentsToValues each set up one FromJavaScript, whose
 * convert() picks the case and hands containers to array() or object(), which call convert() again
 * for their members. The running counts, the path of open containers and the error text live in
 * that one object; a failure passes up as none, and the public function decides what the caller
 * gets. Going out, toJsValue recurses with a depth but no counts. Functions are wrapped rather
 * than copied, in both directions.
 */
#include "platform/javascript/js_value_convert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/javascript/js_native_function.h"

namespace js {

using rn::Array;
using rn::Function;
using rn::Object;
using rn::Value;

namespace {

// The handle is shared because a Function can be copied: the copies and the calls still waiting in
// the queue hold one JsSharedValue, and the last of them to go drops the script function's
// protection.
Function wrapFunction(JSContextRef ctx, JSObjectRef function, JsRuntime& runtime) {
  auto handle = std::make_shared<JsSharedValue>(ctx, function, runtime);
  return [handle](std::vector<Value> arguments) {
    dispatch::async(handle->queue(), [handle, arguments = std::move(arguments)] {
      // The runtime is looked up when the task runs, not when the call is posted, since it may go
      // away in between. The local shared_ptr then keeps it alive until the call has ended.
      auto runtime = handle->runtime().lock();
      JSContextRef ctx = runtime ? runtime->context() : nullptr;
      if (!ctx) return;
      // The lock is taken before the first JavaScript value is made and held until the call
      // returns. What the script function returns is dropped, as the native caller went on long
      // ago.
      JsLockScope lock(ctx);
      JsArguments values(ctx);
      for (const Value& argument : arguments) values.push(toJsValue(ctx, argument, *runtime));
      runtime->call(ctx, handle->object(), nullptr, values);
    });
  };
}

// What an object nested deeper than kMaxDepth becomes.
enum class TooDeep { undefinedValue, failure };

// One conversion from JavaScript, with its budget. convert() gives none on failure, and error()
// then completes a sentence about the value ("is too deep (more than 64 levels)").
class FromJavaScript {
 public:
  FromJavaScript(JSContextRef ctx, JsRuntime& runtime, TooDeep tooDeep)
      : ctx_(ctx), runtime_(runtime), tooDeep_(tooDeep) {}

  std::optional<Value> convert(JSValueRef value, int depth);
  const std::string& error() const { return error_; }

 private:
  // Returns nullopt so that callers can write `return fail(...)` whether they return an optional
  // or the variant of binary(). Callers leave at once on failure, so the text describes the first
  // problem met.
  std::nullopt_t fail(std::string text) {
    error_ = std::move(text);
    return std::nullopt;
  }
  std::nullopt_t thrown(JSValueRef exception) {
    return fail("could not be read: " + toUtf8(ctx_, exception));
  }
  // Tests against what is left instead of adding first, so the sum cannot overflow. The
  // subtraction cannot wrap either, because text_ grows only after passing this test. A refused
  // string leaves text_ as it was.
  bool spendText(std::size_t length) {
    if (length > kMaxTextLength - text_) {
      fail("is too large (more than " + std::to_string(kMaxTextLength) + " characters of text)");
      return false;
    }
    text_ += length;
    return true;
  }
  // The length is charged before the UTF-8 copy is made, so a string over the budget is never
  // copied.
  std::optional<std::string> text(JSStringRef string) {
    if (!spendText(JSStringGetLength(string))) return std::nullopt;
    return toUtf8(string);
  }
  std::optional<Value> array(JSObjectRef object, int depth);
  std::optional<Value> object(JSObjectRef object, int depth);
  // An ArrayBuffer, typed array or DataView as Bytes; `notBinary` for any other object.
  struct NotBinary {};
  // Three results: the bytes, NotBinary to let convert() go on with the value as an ordinary
  // object, or nullopt for a failure whose text is already in error_.
  std::variant<Value, NotBinary, std::nullopt_t> binary(JSValueRef value);

  JSContextRef ctx_;
  JsRuntime& runtime_;
  const TooDeep tooDeep_;
  // These three totals run for the life of the conversion and are not reset between arguments.
  // text_ and bytes_ never exceed their limits, which the subtractions in spendText() and binary()
  // rely on.
  std::size_t nodes_ = 0;
  std::size_t text_ = 0;
  std::size_t bytes_ = 0;
  std::vector<JSObjectRef> path_;  // the objects and arrays that contain the current value
  std::string error_;
};

std::optional<Value> FromJavaScript::convert(JSValueRef value, int depth) {
  // Counts the value before looking at it, so undefined and symbols cost one as well. With a limit
  // of 1048576, value number 1048577 is the first to fail.
  if (++nodes_ > kMaxNodes) {
    return fail("is too large (more than " + std::to_string(kMaxNodes) + " values)");
  }
  switch (JSValueGetType(ctx_, value)) {
    case kJSTypeUndefined:
      return Value();
    case kJSTypeNull:
      return Value(nullptr);
    case kJSTypeBoolean:
      return Value(JSValueToBoolean(ctx_, value));
    case kJSTypeNumber:
      return Value(JSValueToNumber(ctx_, value, nullptr));
    case kJSTypeString: {
      JsString string = JsString::adopt(JSValueToStringCopy(ctx_, value, nullptr));
      if (!string) return Value(std::string());
      auto utf8 = text(string.get());
      if (!utf8) return std::nullopt;
      return Value(std::move(*utf8));
    }
    case kJSTypeObject:
      break;
    default:  // symbols, BigInts
      return Value();
  }
  // Comes before the depth test on purpose: a buffer has no levels below it, so one found at depth
  // 64 is still copied, while a plain object or a function there is too deep.
  auto binary = this->binary(value);
  if (Value* bytes = std::get_if<Value>(&binary)) return std::move(*bytes);
  if (std::holds_alternative<std::nullopt_t>(binary)) return std::nullopt;
  // The outermost value has depth 0, so containers at depths 0 to 63 are converted, 64 in all. The
  // elements of the last one have depth 64: a number there passes, an array does not.
  if (depth >= kMaxDepth) {
    if (tooDeep_ == TooDeep::undefinedValue) return Value();
    return fail("is too deep (more than " + std::to_string(kMaxDepth) + " levels)");
  }
  JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
  if (!object) return Value();
  if (JSObjectIsFunction(ctx_, object)) return Value(wrapFunction(ctx_, object, runtime_));
  // path_ holds exactly `depth` entries here, so the search looks at 63 at most. With a.self = a,
  // a is pushed at depth 0 and found again at depth 1. An object used by two siblings is no cycle,
  // as it is popped before the second is reached. A loop of 64 or more objects meets the depth
  // test first.
  if (std::find(path_.begin(), path_.end(), object) != path_.end()) {
    return fail("contains itself (a cycle)");
  }
  path_.push_back(object);
  auto converted = JSValueIsArray(ctx_, value) ? array(object, depth) : this->object(object, depth);
  // Runs after a failure too, since array() and object() report by return value; path_ thus
  // matches the depth again for whoever continues.
  path_.pop_back();
  return converted;
}

std::variant<Value, FromJavaScript::NotBinary, std::nullopt_t> FromJavaScript::binary(
    JSValueRef value) {
  static const JsStaticString kDataView("DataView");
  static const JsStaticString kBuffer("buffer");
  static const JsStaticString kByteOffset("byteOffset");
  static const JsStaticString kByteLength("byteLength");
  JSValueRef exception = nullptr;
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx_, value, &exception);
  if (exception) return thrown(exception);
  JSObjectRef view = JSValueToObject(ctx_, value, nullptr);
  if (!view) return NotBinary{};
  JSObjectRef buffer = nullptr;
  double offset = 0;
  double length = 0;
  if (type == kJSTypedArrayTypeArrayBuffer) {
    buffer = view;
    length = static_cast<double>(JSObjectGetArrayBufferByteLength(ctx_, buffer, nullptr));
  } else if (type != kJSTypedArrayTypeNone) {
    buffer = JSObjectGetTypedArrayBuffer(ctx_, view, &exception);
    if (exception) return thrown(exception);
    offset = static_cast<double>(JSObjectGetTypedArrayByteOffset(ctx_, view, nullptr));
    length = static_cast<double>(JSObjectGetTypedArrayByteLength(ctx_, view, nullptr));
  } else {
    // A DataView has no typed-array type: it is recognised by its constructor, and its window
    // is read from its properties (checked against its buffer below).
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    JSObjectRef dataView =
        asObject(ctx_, JSObjectGetProperty(ctx_, global, kDataView.get(), nullptr));
    // If the script environment has no usable DataView constructor, nothing can be recognised as
    // one, and the value is converted by its properties.
    if (!dataView || !JSObjectIsConstructor(ctx_, dataView)) return NotBinary{};
    const bool isDataView = JSValueIsInstanceOfConstructor(ctx_, value, dataView, &exception);
    if (exception) return thrown(exception);
    if (!isDataView) return NotBinary{};
    // These property reads can run script code, so each is followed by a test for an exception. A
    // `buffer` that is not an ArrayBuffer sends the value back to be treated as an ordinary
    // object.
    JSValueRef bufferValue = JSObjectGetProperty(ctx_, view, kBuffer.get(), &exception);
    if (exception) return thrown(exception);
    if (JSValueGetTypedArrayType(ctx_, bufferValue, nullptr) != kJSTypedArrayTypeArrayBuffer) {
      return NotBinary{};
    }
    buffer = asObject(ctx_, bufferValue);
    offset = JSValueToNumber(ctx_, JSObjectGetProperty(ctx_, view, kByteOffset.get(), &exception),
                             &exception);
    if (exception) return thrown(exception);
    length = JSValueToNumber(ctx_, JSObjectGetProperty(ctx_, view, kByteLength.get(), &exception),
                             &exception);
    if (exception) return thrown(exception);
  }
  if (!buffer) return Value(rn::Bytes{});
  // The address and size are fetched after the last property read, because a getter could detach
  // the buffer and leave an earlier address stale.
  const auto* start =
      static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx_, buffer, nullptr));
  const auto available = JSObjectGetArrayBufferByteLength(ctx_, buffer, nullptr);
  // A detached buffer has no bytes; a window outside the buffer is not read.
  if (!start || !(offset >= 0) || !(length >= 0) || offset > static_cast<double>(available) ||
      length > static_cast<double>(available) - offset) {
    return Value(rn::Bytes{});
  }
  // The tests are written so that NaN fails them: `!(offset >= 0)` is true for NaN. For 16 bytes,
  // offset 12 and length 8, 8 > 16 - 12 gives empty Bytes; length 4 passes. Dropping fractions
  // here only shrinks the window.
  const auto count = static_cast<std::size_t>(length);
  if (count > kMaxByteLength - bytes_) {
    return fail("is too large (more than " + std::to_string(kMaxByteLength) + " bytes)");
  }
  bytes_ += count;
  return Value(rn::Bytes{std::string(start + static_cast<std::size_t>(offset), count)});
}

std::optional<Value> FromJavaScript::array(JSObjectRef object, int depth) {
  static const JsStaticString kLength("length");
  JSValueRef exception = nullptr;
  JSValueRef lengthValue = JSObjectGetProperty(ctx_, object, kLength.get(), &exception);
  if (exception) return thrown(exception);
  const double length = JSValueToNumber(ctx_, lengthValue, &exception);
  if (exception) return thrown(exception);
  // The array itself is already counted, so an outermost array has room for 1048575 elements.
  // std::min keeps the unsigned subtraction from wrapping.
  const std::size_t room = kMaxNodes - std::min(nodes_, kMaxNodes);
  if (length > static_cast<double>(room)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", length);
    return fail("is an array of length " + std::string(text) + " (more than " +
                std::to_string(kMaxNodes) + " values in all)");
  }
  // A NaN or negative length ends as 0. Otherwise count is at most kMaxNodes, which bounds the
  // reserve and lets the index fit in unsigned.
  const auto count = length > 0 ? static_cast<std::size_t>(length) : 0;
  Array array;
  array.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    JSValueRef element =
        JSObjectGetPropertyAtIndex(ctx_, object, static_cast<unsigned>(i), &exception);
    if (exception) return thrown(exception);
    if (!element) {
      array.push_back(Value());
      continue;
    }
    auto converted = convert(element, depth + 1);
    if (!converted) return std::nullopt;
    array.push_back(std::move(*converted));
  }
  return Value(std::move(array));
}

std::optional<Value> FromJavaScript::object(JSObjectRef object, int depth) {
  static const JsStaticString kLength("length");
  JSObjectRef enumerableNames = runtime_.enumerableNames(ctx_);
  if (!enumerableNames) return Value(Object());
  const std::size_t room = kMaxNodes - std::min(nodes_, kMaxNodes);
  JSValueRef exception = nullptr;
  // The helper script function receives the object and the number of names that still fit. The
  // length of its answer is tested again below, before a member is read.
  const JSValueRef arguments[] = {object, JSValueMakeNumber(ctx_, static_cast<double>(room))};
  JSObjectRef names = asObject(
      ctx_, JSObjectCallAsFunction(ctx_, enumerableNames, nullptr, 2, arguments, &exception));
  if (exception) return thrown(exception);
  if (!names) return Value(Object());
  const double count =
      JSValueToNumber(ctx_, JSObjectGetProperty(ctx_, names, kLength.get(), nullptr), nullptr);
  if (count > static_cast<double>(room)) {
    return fail("is too large (more than " + std::to_string(kMaxNodes) + " values)");
  }
  Object members;
  const auto size = count > 0 ? static_cast<unsigned>(count) : 0u;
  for (unsigned i = 0; i < size; ++i) {
    JsString name = JsString::adopt(
        JSValueToStringCopy(ctx_, JSObjectGetPropertyAtIndex(ctx_, names, i, nullptr), nullptr));
    if (!name) continue;
    JSValueRef member = JSObjectGetProperty(ctx_, object, name.get(), &exception);
    if (exception) return thrown(exception);
    // Leaves before the name and value are charged, so undefined members use up neither text nor
    // values. Reading the member may have run a getter, whose exception has already ended the
    // conversion.
    if (!member || JSValueIsUndefined(ctx_, member)) continue;
    auto key = text(name.get());
    if (!key) return std::nullopt;
    auto converted = convert(member, depth + 1);
    if (!converted) return std::nullopt;
    members.emplace(std::move(*key), std::move(*converted));
  }
  return Value(std::move(members));
}

// The recursive part behind the public overload. Arrays and objects at depth 64 become undefined,
// which also ends the recursion for very deep native values; the others have no levels and convert
// at whatever depth they stand.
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
    case Value::Type::bytes: {
      // The engine owns the copy from here, and releases it through the deallocator (also when
      // the buffer cannot be made).
      const std::string& data = value.asBytes()->data;
      // At least one byte is allocated even for empty data, so the engine gets a real address
      // together with a length of 0.
      auto copy = std::make_unique<char[]>(std::max<std::size_t>(data.size(), 1));
      std::copy(data.begin(), data.end(), copy.get());
      JSObjectRef buffer = JSObjectMakeArrayBufferWithBytesNoCopy(
          ctx, copy.release(), data.size(),
          [](void* bytes, void*) { std::unique_ptr<char[]>(static_cast<char*>(bytes)); }, nullptr,
          nullptr);
      return buffer ? static_cast<JSValueRef>(buffer) : JSValueMakeUndefined(ctx);
    }
    case Value::Type::function: {
      const Function function = *value.asFunction();
      if (!function) return JSValueMakeUndefined(ctx);
      // The JavaScript function can outlive the native value and the runtime. It therefore owns a
      // copy of the Function but holds the runtime weakly, so that a function kept by a script
      // does not keep the runtime alive.
      std::weak_ptr<JsRuntime> weak = runtime.weak_from_this();
      return makeFunction(
          ctx, "",
          [function, weak](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                           JSValueRef* exception) -> JSValueRef {
            auto runtime = weak.lock();
            if (!runtime) return nullptr;
            // Conversion is strict here: if one argument fails, the native function is not called
            // and argumentsToValues has filled in *exception. Otherwise it runs directly inside
            // the script's call, and its result does not reach the script.
            auto values =
                argumentsToValues(ctx, arguments, *runtime, "a native callback", exception);
            if (!values) return nullptr;
            function(std::move(*values));
            return nullptr;
          });
    }
  }
  return JSValueMakeUndefined(ctx);
}

}  // namespace

// The runtime is held weakly but the queue handle is copied, so the destructor can still reach the
// queue after the runtime has gone.
JsSharedValue::JsSharedValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime)
    : runtime_(runtime.weak_from_this()),
      queue_(runtime.queue()),
      value_(std::make_shared<JsProtectedValue>(ctx, value)) {}

// On the queue the protection is dropped at once. Elsewhere value_ is moved into the task, so this
// thread keeps no reference and the reset happens on the queue, after this object is gone.
JsSharedValue::~JsSharedValue() {
  if (dispatch::isCurrent(queue_)) {
    value_->reset();
  } else {
    dispatch::async(queue_, [value = std::move(value_)] { value->reset(); });
  }
}

// An object nested too deep turns into undefined in its place and the rest survives. Other
// failures make the whole result undefined, and their error text is lost.
Value toValue(JSContextRef ctx, JSValueRef value, JsRuntime& runtime) {
  FromJavaScript conversion(ctx, runtime, TooDeep::undefinedValue);
  return conversion.convert(value, 0).value_or(Value());
}

std::optional<std::vector<Value>> argumentsToValues(JSContextRef ctx,
                                                    std::span<const JSValueRef> arguments,
                                                    JsRuntime& runtime, std::string_view callee,
                                                    JSValueRef* exception) {
  // One conversion serves the whole list, so two arguments that fit alone can fail together. The
  // result is all or nothing: values converted before the failing one are discarded.
  FromJavaScript conversion(ctx, runtime, TooDeep::failure);
  std::vector<Value> values;
  values.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    auto value = conversion.convert(arguments[i], 0);
    if (!value) {
      if (exception) {
        *exception = makeError(ctx, std::string(callee) + ": argument " + std::to_string(i + 1) +
                                        " " + conversion.error());
      }
      return std::nullopt;
    }
    values.push_back(std::move(*value));
  }
  return values;
}

JSValueRef toJsValue(JSContextRef ctx, const Value& value, JsRuntime& runtime) {
  return toJsValue(ctx, value, runtime, 0);
}

}  // namespace js
