// Base64 of RFC 4648, standard alphabet, padded. Pure functions, usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foundation::base64 {

// Encodes bytes with padding and no line breaks.
std::string encode(std::string_view bytes);

// Decodes strictly: the length must be a multiple of four, every character must come from the
// alphabet, and "=" may only end the text (at most two). A blank, a line break or any other
// character makes the text invalid and gives none. The empty text gives no bytes.
std::optional<std::string> decode(std::string_view text);

}  // namespace foundation::base64
