// Object, Dictionary, Array: the untyped values that the device hands to the app's code, as the
// platform's dictionaries carry them (launch options, open-URL options, notification payloads,
// an error's user info). A value is any copyable C++ value held in a std::any; the texts, numbers
// and containers of these dictionaries use the types below, so that readers can rely on them:
//
//   text                std::string
//   number              double, or std::int64_t for an integer
//   boolean             bool
//   bytes               foundation::Data
//   URL                 foundation::Url
//   dictionary, array   foundation::Dictionary, foundation::Array
//   other objects       std::shared_ptr<T> (for example a user activity): copies are the same
//                       object
//
// Value types; not synchronised: share one between threads by copying it.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

using Object = std::any;
using Dictionary = std::map<std::string, Object, std::less<>>;
using Array = std::vector<Object>;
using Data = std::vector<std::uint8_t>;

// The value under `key` as a T, or null when the key is absent or holds another type.
template <class T>
const T* valueFor(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return nullptr;
  return std::any_cast<T>(&it->second);
}

}  // namespace foundation
