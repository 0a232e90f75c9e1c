// Uuid::parse: the input is parsed as text, checked against the format's rules, and every parsed
// identifier survives the round trip through uuidString.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/uuid.h"

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool wellFormed(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto uuid = foundation::Uuid::parse(input);
  FUZZ_CHECK(uuid.has_value() == wellFormed(input));
  if (uuid) {
    const std::string text = uuid->uuidString();
    FUZZ_CHECK(text == upper(input));
    FUZZ_CHECK(foundation::Uuid::parse(text) == uuid);
  }

  // Sixteen input bytes as an identifier's text: parsing gives those bytes back.
  if (size >= 16) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
      text.push_back(kHex[data[i] >> 4]);
      text.push_back(kHex[data[i] & 0xF]);
    }
    const auto fromBytes = foundation::Uuid::parse(text);
    FUZZ_CHECK(fromBytes.has_value());
    for (std::size_t i = 0; i < 16; ++i) FUZZ_CHECK(fromBytes->bytes()[i] == data[i]);
  }
  return 0;
}
