/*
 * Makes random UUIDs and converts them to and from their 36-character text. Parsing and printing
 * share the digit helpers of text.h and place the hyphens alike, so printed text parses back to an
 * equal value.
 */
#include "platform/foundation/uuid.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "platform/foundation/text.h"

namespace foundation {

namespace {

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  // random_generator reads the OS's random source; one per thread avoids locking.
  thread_local boost::uuids::random_generator generator;
  const boost::uuids::uuid value = generator();
  std::array<std::uint8_t, 16> bytes{};
  std::copy(value.begin(), value.end(), bytes.begin());
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = text::hexDigitValue(text[i]);
    // Each group has an even number of digits, so pairs do not straddle a hyphen; the last one
    // starts at 34, which keeps i + 1 inside the text.
    const int low = text::hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::uuidString() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Counted in bytes: 4, 6, 8 and 10 correspond to text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(text::hexDigit(bytes_[i] >> 4, text::HexCase::upper));
    out.push_back(text::hexDigit(bytes_[i], text::HexCase::upper));
  }
  return out;
}

}  // namespace foundation
