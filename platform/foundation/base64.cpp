#include "platform/foundation/base64.h"

#include <array>
#include <cstdint>

namespace foundation::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// Four tables, one per position in a quartet, each holding the character's six bits already
// shifted into place, so that a quartet decodes with four lookups and three ORs. An invalid
// character sets every bit, which the sign check below catches once per quartet.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted;
  constexpr DecodeTables() : shifted{} {
    for (auto& table : shifted) table.fill(kInvalid);
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kAlphabet[i]);
      shifted[0][c] = i << 18;
      shifted[1][c] = i << 12;
      shifted[2][c] = i << 6;
      shifted[3][c] = i;
    }
  }
};

constexpr DecodeTables kTables;

inline std::uint32_t quartet(const unsigned char* p) {
  return kTables.shifted[0][p[0]] | kTables.shifted[1][p[1]] | kTables.shifted[2][p[2]] |
         kTables.shifted[3][p[3]];
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const std::size_t padding = in[size - 1] == '=' ? (in[size - 2] == '=' ? 2 : 1) : 0;

  std::string out;
  out.resize(size / 4 * 3 - padding);
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  // All quartets but the last carry no padding.
  std::uint32_t bad = 0;
  const std::size_t full = size - 4;
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint32_t v = quartet(in + i);
    bad |= v;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
    o += 3;
  }
  if (bad & 0xFF000000) return std::nullopt;

  // The last quartet: "xxxx", "xxx=" or "xx==".
  unsigned char last[4] = {in[full], in[full + 1], in[full + 2], in[full + 3]};
  if (padding >= 1) last[3] = 'A';
  if (padding == 2) last[2] = 'A';
  const std::uint32_t v = quartet(last);
  if (v & 0xFF000000) return std::nullopt;
  o[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) o[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) o[2] = static_cast<unsigned char>(v);
  return out;
}

}  // namespace foundation::base64
