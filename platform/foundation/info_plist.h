// Property lists: the values of an app package's Info.plist (text, integer, real, boolean, date,
// data, array, dictionary) and the reader of its XML form (libplist; the binary form is read too).
//
// PlistValue is a value type; copies are independent. Reading is a pure function of the file and
// may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace foundation {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistData = std::vector<std::uint8_t>;
using PlistDate = std::chrono::system_clock::time_point;

class PlistValue {
 public:
  using Variant = std::variant<std::string, std::int64_t, double, bool, PlistDate, PlistData,
                               PlistArray, PlistDictionary>;

  PlistValue(std::string text) : value_(std::move(text)) {}
  PlistValue(const char* text) : value_(std::string(text)) {}
  PlistValue(std::int64_t integer) : value_(integer) {}
  PlistValue(int integer) : value_(std::int64_t{integer}) {}
  PlistValue(double real) : value_(real) {}
  PlistValue(bool boolean) : value_(boolean) {}
  PlistValue(PlistDate date) : value_(date) {}
  PlistValue(PlistData data) : value_(std::move(data)) {}
  PlistValue(PlistArray array) : value_(std::move(array)) {}
  PlistValue(PlistDictionary dictionary) : value_(std::move(dictionary)) {}

  const Variant& variant() const { return value_; }
  // The value as that type, or null when it is of another type.
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
  const PlistDictionary* asDictionary() const { return std::get_if<PlistDictionary>(&value_); }
  const PlistArray* asArray() const { return std::get_if<PlistArray>(&value_); }

  friend bool operator==(const PlistValue&, const PlistValue&) = default;

 private:
  Variant value_;
};

// An error of reading a property list, as text for people.
struct PlistError {
  std::string message;
};

// Parses a property list whose root is a dictionary, from its XML (or binary) text.
std::variant<PlistDictionary, PlistError> parsePlistDictionary(std::string_view text);

// Reads the file at `path` as a property-list dictionary.
std::variant<PlistDictionary, PlistError> readPlistDictionary(const std::filesystem::path& path);

}  // namespace foundation
