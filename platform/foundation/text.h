// Text primitives that every layer shares: hexadecimal digits, percent-encoding, UTF-8 checks
// and UTF-8 <-> UTF-16 transcoding. There is one copy of each here; callers choose the variant
// they need (letter case, what happens to '%') by an argument.
//
// Pure functions without state: callable from any thread. They sit on the request path, so none
// of them allocates per character; functions that build a string allocate it once (or append to
// the caller's string), and the buffer forms below allocate nothing.
#pragma once

#include <boost/url/grammar/lut_chars.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace foundation::text {

// --- Hexadecimal ---------------------------------------------------------------------------------

enum class HexCase { upper, lower };

// The digit for `value` (0..15) in the given case.
constexpr char hexDigit(unsigned value, HexCase letterCase) {
  return (letterCase == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends two digits per byte, high nibble first.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letterCase);
// Two digits per byte, high nibble first.
std::string toHex(std::span<const std::uint8_t> bytes, HexCase letterCase);

// --- Percent-encoding ----------------------------------------------------------------------------

// The bytes that may stand as they are; built at compile time, for example
// `constexpr CharSet kAllowed = boost::urls::grammar::alnum_chars + "-._~";`.
using CharSet = boost::urls::grammar::lut_chars;

// What becomes of a '%' in text to be encoded.
enum class PercentSign {
  // Like any other byte: kept when `allowed` holds '%', else written "%25".
  byAllowedSet,
  // Kept when it starts a well-formed escape ('%' and two hexadecimal digits), else "%25":
  // for text that may already be partly encoded.
  keepWellFormedEscapes,
};

// Appends `text` with every byte that `allowed` does not hold written as "%XX" (upper-case
// digits, as RFC 3986 recommends).
void appendPercentEncoded(std::string& out, std::string_view text, const CharSet& allowed,
                          PercentSign percent = PercentSign::byAllowedSet);
std::string percentEncode(std::string_view text, const CharSet& allowed,
                          PercentSign percent = PercentSign::byAllowedSet);

// `encoded` with every "%XX" (either case) replaced by its byte; every other byte, '+' among
// them, stays. None when a '%' is not followed by two hexadecimal digits. The result may be any
// bytes: check it with isValidUtf8 where text is required.
std::optional<std::string> percentDecode(std::string_view encoded);

// --- UTF-8 and UTF-16 ----------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence. NUL bytes are valid.
bool isValidUtf8(std::string_view text);

// `text` without the characters of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks);

// Transcodes UTF-8 into `out`, which must have room for `utf8.size()` units (the result is never
// longer), and answers the number of units written. Each invalid or truncated sequence (its
// longest prefix that could start a valid one, or else one byte) becomes one U+FFFD, as the
// WHATWG TextDecoder does. NUL bytes are kept.
std::size_t utf8ToUtf16(std::string_view utf8, char16_t* out);
std::u16string utf8ToUtf16(std::string_view utf8);

// Transcodes UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. NUL units are kept.
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace foundation::text
