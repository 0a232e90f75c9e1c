// The version of the operating system the simulated device runs: a device setting
// (`--system-version X.Y[.Z]`, default 17.0), read by the app's availability checks through its
// device (device.h). A plain value; pure functions.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace device {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

inline constexpr OperatingSystemVersion kDefaultSystemVersion{17, 0, 0};

// "X.Y" or "X.Y.Z", each part decimal digits; none for anything else.
std::optional<OperatingSystemVersion> parseSystemVersion(std::string_view text);
std::string toString(const OperatingSystemVersion& version);

}  // namespace device
