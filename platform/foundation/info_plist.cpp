#include "platform/foundation/info_plist.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <plist/plist.h>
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
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string value = text ? text : "";
      std::free(text);
      return value;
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

}  // namespace

std::variant<PlistDictionary, PlistError> parsePlistDictionary(std::string_view text) {
  constexpr std::string_view kBinaryMagic = "bplist00";
  if (text.size() > UINT32_MAX) return PlistError{"the property list is too large"};
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(text.size());
  if (text.starts_with(kBinaryMagic)) {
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
  if (auto* error = std::get_if<PlistError>(&result)) error->message = path.string() + ": " + error->message;
  return result;
}

}  // namespace foundation
