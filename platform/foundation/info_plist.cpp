#include "platform/foundation/info_plist.h"

#include <fstream>
#include <memory>
#include <plist/plist++.h>
#include <sstream>

namespace foundation {

namespace {

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kPlistEpochOffset = 978307200;

PlistValue convert(PList::Node& node);

PlistDictionary convertDictionary(PList::Dictionary& dictionary) {
  PlistDictionary out;
  for (auto it = dictionary.Begin(); it != dictionary.End(); ++it) {
    if (it->second) out.emplace(it->first, convert(*it->second));
  }
  return out;
}

PlistValue convert(PList::Node& node) {
  switch (node.GetType()) {
    case PLIST_BOOLEAN:
      return static_cast<PList::Boolean&>(node).GetValue();
    case PLIST_UINT:
      // Negative integers are stored in two's complement.
      return static_cast<std::int64_t>(static_cast<PList::Integer&>(node).GetValue());
    case PLIST_REAL:
      return static_cast<PList::Real&>(node).GetValue();
    case PLIST_STRING:
      return static_cast<PList::String&>(node).GetValue();
    case PLIST_DATE: {
      const timeval t = static_cast<PList::Date&>(node).GetValue();
      return PlistDate(std::chrono::seconds(t.tv_sec + kPlistEpochOffset) +
                       std::chrono::microseconds(t.tv_usec));
    }
    case PLIST_DATA: {
      const std::vector<char> bytes = static_cast<PList::Data&>(node).GetValue();
      return PlistData(bytes.begin(), bytes.end());
    }
    case PLIST_ARRAY: {
      auto& array = static_cast<PList::Array&>(node);
      PlistArray out;
      out.reserve(array.GetSize());
      for (unsigned i = 0; i < array.GetSize(); ++i) {
        if (PList::Node* item = array[i]) out.push_back(convert(*item));
      }
      return out;
    }
    case PLIST_DICT:
      return convertDictionary(static_cast<PList::Dictionary&>(node));
    default:
      // Keys and keyed-archive identifiers do not occur as values of an Info.plist.
      return std::string();
  }
}

}  // namespace

std::variant<PlistDictionary, PlistError> parsePlistDictionary(std::string_view text) {
  constexpr std::string_view kBinaryMagic = "bplist00";
  std::unique_ptr<PList::Structure> root;
  if (text.starts_with(kBinaryMagic)) {
    root.reset(PList::Structure::FromBin(std::vector<char>(text.begin(), text.end())));
  } else {
    root.reset(PList::Structure::FromXml(std::string(text)));
  }
  if (!root) return PlistError{"not a property list"};
  if (root->GetType() != PLIST_DICT) return PlistError{"the root element is not a dictionary"};
  return convertDictionary(static_cast<PList::Dictionary&>(*root));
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
