/*
 * Implements the JavaScript-like variant value: typed access, truthiness, text form and equality.
 * The accessors report a type mismatch as nullopt or a null pointer and never convert. toString,
 * through append, and operator== first look at the type and then dereference the matching accessor
 * without a check, so each case must pair with its own accessor. A new type needs a case in each
 * switch.
 */
#include "platform/react_native/value.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace rn {

std::optional<bool> Value::asBool() const {
  // A number is not accepted as a boolean: asBool on 1 gives nullopt.
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<double> Value::asNumber() const {
  if (const double* n = std::get_if<double>(&data_)) return *n;
  return std::nullopt;
}

// The pointers returned here and below refer to storage inside this value, so they end with it or
// when it is assigned another type.
const std::string* Value::asString() const { return std::get_if<std::string>(&data_); }
std::string* Value::asString() { return std::get_if<std::string>(&data_); }
const Array* Value::asArray() const { return std::get_if<Array>(&data_); }
const Object* Value::asObject() const { return std::get_if<Object>(&data_); }
const Function* Value::asFunction() const { return std::get_if<Function>(&data_); }
const Bytes* Value::asBytes() const { return std::get_if<Bytes>(&data_); }
Bytes* Value::asBytes() { return std::get_if<Bytes>(&data_); }
Array* Value::asArray() { return std::get_if<Array>(&data_); }
Object* Value::asObject() { return std::get_if<Object>(&data_); }

const Value* Value::get(std::string_view key) const {
  const Object* object = asObject();
  // Null means "not an object" or "no such key". A key that holds null still gives a pointer, to a
  // null value.
  if (!object) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

bool Value::truthy() const {
  switch (type()) {
    case Type::undefined:
    case Type::null:
      return false;
    case Type::boolean:
      return std::get<bool>(data_);
    case Type::number: {
      const double n = std::get<double>(data_);
      // NaN needs its own test because NaN != 0 is true; -0 equals 0 and is falsy.
      return n != 0 && !std::isnan(n);
    }
    case Type::string:
      // Only the empty string is falsy, so "0" and "false" are truthy.
      return !std::get<std::string>(data_).empty();
    case Type::array:
    case Type::object:
    case Type::function:
    case Type::bytes:  // an ArrayBuffer is an object
      return true;
  }
  return false;
}

namespace {

void appendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test below
    // 0x20; as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void append(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::undefined:
      out += "undefined";
      break;
    case Value::Type::null:
      out += "null";
      break;
    case Value::Type::boolean:
      out += *value.asBool() ? "true" : "false";
      break;
    case Value::Type::number: {
      char text[32];
      // 17 significant digits are enough to read the same double back: 3 prints as 3, but 0.1 as
      // 0.10000000000000001. The longest result has 24 characters and fits the buffer.
      std::snprintf(text, sizeof text, "%.17g", *value.asNumber());
      out += text;
      break;
    }
    case Value::Type::string:
      appendQuoted(out, *value.asString());
      break;
    case Value::Type::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : *value.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        // Recurses once for each level of nesting, so the stack depth follows the depth of the
        // value.
        append(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : *value.asObject()) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, key);
        out.push_back(':');
        append(out, item);
      }
      out.push_back('}');
      break;
    }
    case Value::Type::function:
      out += "function";
      break;
    case Value::Type::bytes:
      // Shows only the size, so three bytes give bytes(3), which keeps binary content out of
      // messages built from this text.
      out += "bytes(" + std::to_string(value.asBytes()->data.size()) + ")";
      break;
  }
}

}  // namespace

std::string Value::toString() const {
  std::string out;
  append(out, *this);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  // Nothing is converted: 1 differs from "1" and from true, and undefined differs from null.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::undefined:
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return *a.asBool() == *b.asBool();
    case Value::Type::number:
      // Follows the comparison of doubles: NaN is unequal even to itself, and 0 equals -0.
      return *a.asNumber() == *b.asNumber();
    case Value::Type::string:
      return *a.asString() == *b.asString();
    case Value::Type::array:
      return *a.asArray() == *b.asArray();
    case Value::Type::object:
      return *a.asObject() == *b.asObject();
    case Value::Type::function:
      // Functions have no comparison, so a function value is unequal even to itself.
      return false;
    case Value::Type::bytes:
      return *a.asBytes() == *b.asBytes();
  }
  return false;
}

std::string_view typeName(Value::Type type) {
  switch (type) {
    case Value::Type::undefined:
      return "undefined";
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return "boolean";
    case Value::Type::number:
      return "number";
    case Value::Type::string:
      return "string";
    case Value::Type::array:
      return "array";
    case Value::Type::object:
      return "object";
    case Value::Type::function:
      return "function";
    case Value::Type::bytes:
      return "bytes";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace rn
