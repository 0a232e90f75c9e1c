// rn::Value: a dynamic value as it crosses between JavaScript and native code: undefined, null,
// a boolean, a number (double), text, an array, an object, a function, or bytes.
//
// Objects map text keys to values in key order (std::map): JavaScript code sees the same keys,
// though not necessarily in the order in which native code added them.
//
// A function value stands for a JavaScript function handed to native code (for example a view's
// direct-event handler). The host that made it decides on which thread the JavaScript function
// runs; native code may call it from any thread, any number of times.
//
// Bytes stand for the contents of an ArrayBuffer or of a view on one (a typed array, a DataView)
// as they were at the call: a native copy, which JavaScript's later writes do not reach. Native
// bytes handed to JavaScript become an ArrayBuffer.
//
// A value type: copies are independent (a function value's copies call the same function). Moves
// are cheap. Not synchronised: share a value between threads only by copying or moving it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace rn {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;
using Function = std::function<void(std::vector<Value> arguments)>;
// Raw bytes: `data` holds them as they are (any byte, NUL included).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

class Value {
 public:
  enum class Type { undefined, null, boolean, number, string, array, object, function, bytes };

  // undefined
  Value() = default;
  Value(std::nullptr_t) : data_(Null{}) {}
  Value(bool boolean) : data_(boolean) {}
  template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) Value(T number)
      : data_(static_cast<double>(number)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(Array array) : data_(std::move(array)) {}
  Value(Object object) : data_(std::move(object)) {}
  Value(Function function) : data_(std::move(function)) {}
  Value(Bytes bytes) : data_(std::move(bytes)) {}

  static Value undefined() { return Value(); }
  static Value null() { return Value(nullptr); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isUndefined() const { return type() == Type::undefined; }
  bool isNull() const { return type() == Type::null; }
  // null or undefined: what native code receives as "no value".
  bool isNullish() const { return isUndefined() || isNull(); }
  bool isBool() const { return type() == Type::boolean; }
  bool isNumber() const { return type() == Type::number; }
  bool isString() const { return type() == Type::string; }
  bool isArray() const { return type() == Type::array; }
  bool isObject() const { return type() == Type::object; }
  bool isFunction() const { return type() == Type::function; }
  bool isBytes() const { return type() == Type::bytes; }

  // Readers: none (or null) when the value is of another type.
  std::optional<bool> asBool() const;
  std::optional<double> asNumber() const;
  const std::string* asString() const;
  std::string* asString();
  const Array* asArray() const;
  const Object* asObject() const;
  const Function* asFunction() const;
  const Bytes* asBytes() const;
  Bytes* asBytes();
  Array* asArray();
  Object* asObject();

  // The member `key` of an object; null when this is no object or has no such key.
  const Value* get(std::string_view key) const;

  // JavaScript truthiness: false for undefined, null, false, 0, NaN and the empty text.
  bool truthy() const;

  // A JSON-like text for messages and tests: undefined and functions appear as such, bytes as
  // "bytes(N)" with their count.
  std::string toString() const;

  // Structural equality; numbers compare as doubles. Function values never compare equal.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Null {};
  std::variant<std::monostate, Null, bool, double, std::string, Array, Object, Function, Bytes>
      data_;
};

// The name of a type as messages give it ("undefined", "null", "boolean", ...).
std::string_view typeName(Value::Type type);

}  // namespace rn
