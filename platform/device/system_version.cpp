/*
 * Converts versions between dotted text and three integers; printing always writes three parts, so
 * "17.4" comes back as "17.4.0".
 */
#include "platform/device/system_version.h"

#include <charconv>
#include <vector>

namespace device {

std::optional<OperatingSystemVersion> parseSystemVersion(std::string_view text) {
  std::vector<int> parts;
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    // Rejects empty parts, as in "17." or "17..1", and signs: from_chars by itself would accept a
    // leading minus.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    int value = 0;
    if (std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc()) {
      return std::nullopt;  // too large
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // The count is checked only after the loop, so `parts[1]` below always exists.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  return OperatingSystemVersion{parts[0], parts[1], parts.size() == 3 ? parts[2] : 0};
}

std::string toString(const OperatingSystemVersion& version) {
  return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
         std::to_string(version.patchVersion);
}

}  // namespace device
