// Interface orientations and sets of them (masks), with the system's bit values. Plain values.
#pragma once

#include <cstdint>

namespace uikit {

enum class InterfaceOrientationMask : std::uint32_t {
  portrait = 1u << 1,
  portraitUpsideDown = 1u << 2,
  landscapeRight = 1u << 3,
  landscapeLeft = 1u << 4,
  landscape = (1u << 3) | (1u << 4),
  all = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
  allButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};

constexpr InterfaceOrientationMask operator|(InterfaceOrientationMask a,
                                             InterfaceOrientationMask b) {
  return static_cast<InterfaceOrientationMask>(static_cast<std::uint32_t>(a) |
                                               static_cast<std::uint32_t>(b));
}

}  // namespace uikit
