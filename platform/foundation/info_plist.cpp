#include "platform/foundation/info_plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace foundation {

namespace {

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kPlistEpochOffset = 978307200;

PlistValue convert(plist_t node);

PlistDictionary convertDictionary(plist_t dictionary) {
  PlistDictionary out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dictionary, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, it, &key, &value);
    if (!key) break;
    std::string name(key);
    std::free(key);
    if (value) out.emplace(std::move(name), convert(value));
  }
  std::free(it);
  return out;
}

PlistValue convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return static_cast<std::int64_t>(value);  // negative integers are stored in two's complement
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_STRING: {
      // By pointer and length: plist_get_string_val asserts that the text holds no NUL.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text ? std::string(text, length) : std::string();
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return PlistDate(std::chrono::seconds(seconds + kPlistEpochOffset) +
                       std::chrono::microseconds(microseconds));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistData value(bytes, bytes + length);
      std::free(bytes);
      return value;
    }
    case PLIST_ARRAY: {
      PlistArray out;
      const std::uint32_t size = plist_array_get_size(node);
      out.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        if (plist_t item = plist_array_get_item(node, i)) out.push_back(convert(item));
      }
      return out;
    }
    case PLIST_DICT:
      return convertDictionary(node);
    default:
      // Keys and keyed-archive identifiers do not occur as values of an Info.plist.
      return std::string();
  }
}

std::uint64_t readBigEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// True when a UTF-16 string object of the binary property list holds U+0000. libplist 2.2 reads
// such a string into a text whose length disagrees with its NUL, and then aborts (an assertion)
// when the text is read back as a dictionary key or a string. Looks at every object the offset
// table names, more leniently than libplist does, so that no such string gets past.
bool binaryListHasNulInUtf16String(std::string_view list) {
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (list.size() < kHeader + kTrailer) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(list.data());
  const std::size_t size = list.size();
  const unsigned char* trailer = bytes + size - kTrailer;
  const std::size_t offsetSize = trailer[6];
  const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || tableOffset >= size) return false;
  const std::uint64_t count =
      std::min<std::uint64_t>(objectCount, (size - tableOffset) / offsetSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = readBigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
    if (offset >= size || (bytes[offset] & 0xF0) != 0x60) continue;
    std::uint64_t units = bytes[offset] & 0x0F;
    std::size_t at = static_cast<std::size_t>(offset) + 1;
    if (units == 0x0F) {  // the length follows as an integer object
      if (at >= size || (bytes[at] & 0xF0) != 0x10) continue;
      const std::size_t width = std::size_t{1} << (bytes[at] & 0x0F);
      if (width > size - at - 1) continue;
      const std::size_t low = std::min<std::size_t>(width, 8);  // of a wider one: its low bytes
      units = readBigEndian(bytes + at + 1 + (width - low), low);
      at += 1 + width;
    }
    const std::uint64_t available = (size - at) / 2;
    for (std::uint64_t k = 0; k < std::min(units, available); ++k) {
      if (bytes[at + 2 * k] == 0 && bytes[at + 2 * k + 1] == 0) return true;
    }
  }
  return false;
}

}  // namespace

std::variant<PlistDictionary, PlistError> parsePlistDictionary(std::string_view text) {
  constexpr std::string_view kBinaryMagic = "bplist00";
  if (text.size() > UINT32_MAX) return PlistError{"the property list is too large"};
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(text.size());
  if (text.starts_with(kBinaryMagic)) {
    if (binaryListHasNulInUtf16String(text)) return PlistError{"a string holds U+0000"};
    plist_from_bin(text.data(), length, &root);
  } else if (!text.empty()) {
    plist_from_xml(text.data(), length, &root);
  }
  if (!root) return PlistError{"not a property list"};
  std::variant<PlistDictionary, PlistError> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    result = convertDictionary(root);
  } else {
    result = PlistError{"the root element is not a dictionary"};
  }
  plist_free(root);
  return result;
}

std::variant<PlistDictionary, PlistError> readPlistDictionary(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return PlistError{"cannot read " + path.string()};
  std::ostringstream text;
  text << file.rdbuf();
  if (!file && !file.eof()) return PlistError{"cannot read " + path.string()};
  auto result = parsePlistDictionary(text.view());
  if (auto* error = std::get_if<PlistError>(&result))
    error->message = path.string() + ": " + error->message;
  return result;
}

}  // namespace foundation
