// Argument conversions: how the bridge turns the JavaScript values of a call into the native
// parameters of an exported method, and the view-property values into their declared types.
//
// Two kinds of conversion:
//   - nullable ones (text, URL, dictionary, array): null, undefined or a value of another type
//     give no value, and the call is made with none;
//   - non-null ones (number, signed integer, boolean): null, undefined or a value of another type
//     give none here, which the bridge reports as a conversion error: the call is not made.
//
// Pure functions, usable from any thread (`toUrl` without a directory reads the main bundle's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/url.h"
#include "platform/react_native/value.h"

namespace rn {

// The standard text-to-URL conversion:
//   - null or a value that is not text: none;
//   - text that parses as a URL with a scheme: that URL;
//   - text containing "://" that does not parse: the characters that its URL components may not
//     hold are percent-escaped, and the result is parsed again (none when that fails too);
//   - other text is a file path: an absolute path gives its file URL, a relative one the file URL
//     of that path inside the app package's resource folder (the main bundle's resource path);
//   - the empty text: none.
std::optional<foundation::Url> toUrl(const Value& value);
// The same, with relative paths resolved in `resourceDirectory` (empty: the current directory).
std::optional<foundation::Url> toUrl(const Value& value,
                                     const std::filesystem::path& resourceDirectory);

// A number; none for any other value.
std::optional<double> toNumber(const Value& value);
// A number truncated toward zero (301.9 gives 301, -2.5 gives -2), clamped to the range of
// int64; NaN gives 0. None for any value that is not a number.
std::optional<std::int64_t> toInteger(const Value& value);
// The JavaScript truthiness of the value; none for null and undefined.
std::optional<bool> toBool(const Value& value);
// Text; none for any other value.
std::optional<std::string> toText(const Value& value);
// A body handed over either way: Base64 text as given, or raw bytes.
using TextOrBytes = std::variant<std::string, Bytes>;
// Text or bytes; none for any other value.
std::optional<TextOrBytes> toTextOrBytes(const Value& value);
// An object; none for any other value.
std::optional<Object> toDictionary(const Value& value);
// An array; none for any other value.
std::optional<Array> toArray(const Value& value);

}  // namespace rn
