// DeviceSettings: how the simulated device is configured, from the command line of the process
// (the way a simulator is set up):
//
//   --app DIR                 the app package (default: the example package of the source tree)
//   --network auto|cellular|wifi|none
//                             what the reachability monitor reports; auto reads the host
//   --interface NAME          the host interface that plays the phone's Wi-Fi interface
//   --system-version X.Y[.Z]  the operating system version (default 17.0)
//   --store can-open|cannot-open|open-fails
//                             what the store's external link account entry point does
//   --screen WxH              the main screen's size in points (default 390x844)
//   --help                    prints the usage and ends the process
//
// Each option is given as "--name value" or "--name=value"; a later one overrides an earlier one.
// Parsing is a pure function (it checks that the app package is a directory); `apply` hands the
// settings to the stand-ins once, before the launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/storekit/external_link_account.h"
#include "platform/storekit/system_version.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/screen.h"

namespace uikit {

enum class NetworkSetting { automatic, cellular, wifi, none };

struct DeviceSettings {
  std::filesystem::path appDirectory;
  NetworkSetting network = NetworkSetting::automatic;
  std::string wifiInterface;  // empty: the default route's interface
  storekit::OperatingSystemVersion systemVersion = storekit::kDefaultSystemVersion;
  storekit::ExternalLinkAccountOutcome store = storekit::ExternalLinkAccountOutcome::canOpen;
  Size screenSize = Screen::kDefaultSize;
};

// The settings were fine, but the usage was asked for.
struct UsageRequested {};

// A setting that is unknown, lacks its value or has a malformed one. `message` says which, for
// people, in one line.
struct SettingsError {
  std::string message;
};

using DeviceSettingsResult = std::variant<DeviceSettings, UsageRequested, SettingsError>;

// The package directory that `--app` defaults to.
std::filesystem::path defaultAppDirectory();

// Parses the arguments after the program name.
DeviceSettingsResult parseDeviceSettings(const std::vector<std::string>& arguments);

// The usage text, several lines, for `--help` and after an error.
std::string deviceSettingsUsage(const std::string& programName);

// Hands the settings to the stand-ins: the main bundle, the reachability monitor, the Wi-Fi
// interface, the system version, the store facility and the main screen's size. Returns false
// (after a message on standard error) when the app package cannot be opened.
bool applyDeviceSettings(const DeviceSettings& settings);

}  // namespace uikit
