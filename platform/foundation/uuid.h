// Uuid: a 16-byte universally unique identifier. A value type, usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Uuid {
 public:
  // A random version-4 identifier drawn from the operating system's random source.
  static Uuid random();
  // Parses the 36-character text form: hexadecimal digits of either case in groups of 8, 4, 4,
  // 4 and 12 joined by "-". Anything else gives none.
  static std::optional<Uuid> parse(std::string_view text);

  // The canonical text form, with upper-case hexadecimal digits.
  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace foundation

// Hashes the 16 bytes, so that a Uuid can key an unordered container.
template <>
struct std::hash<foundation::Uuid> {
  std::size_t operator()(const foundation::Uuid& uuid) const noexcept {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, uuid.bytes().data(), sizeof high);
    std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
  }
};
