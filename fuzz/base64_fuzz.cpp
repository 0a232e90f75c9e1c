// Base64: the input is decoded as text and encoded as bytes. A straightforward decoder written
// from the format's rules is the oracle for validity and for the decoded bytes, and every
// encoding decodes back to its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/base64.h"

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> referenceDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : body) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;  // also an "=" anywhere but at the end
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  // A final quartet "x===" carries too few bits for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto decoded = foundation::base64::decode(input);
  const auto expected = referenceDecode(input);
  FUZZ_CHECK(decoded.has_value() == expected.has_value());
  if (decoded) {
    FUZZ_CHECK(*decoded == *expected);
    FUZZ_CHECK(foundation::base64::decode(foundation::base64::encode(*decoded)) == decoded);
  }

  const std::string encoded = foundation::base64::encode(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(foundation::base64::decode(encoded) == std::string(input));
  return 0;
}
