// Error: the platform's error object, a domain, a code and a user-info dictionary whose
// "NSLocalizedDescription" entry, when it is text, is the description shown to people.
// A value type; copy it to share it between threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"

namespace foundation {

inline constexpr char kLocalizedDescriptionKey[] = "NSLocalizedDescription";

struct Error {
  std::string domain;
  std::int64_t code = 0;
  Dictionary userInfo;

  // The user info's localized description, or a text made of the domain and the code.
  std::string localizedDescription() const {
    if (const auto* text = valueFor<std::string>(userInfo, kLocalizedDescriptionKey)) return *text;
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) +
           ".)";
  }
};

}  // namespace foundation
