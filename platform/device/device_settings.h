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
// Parsing is a pure function (it checks that the app package is a directory); `makeDevice` builds
// the device from the settings, once, before the launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/device/device.h"

namespace device {

enum class NetworkSetting { automatic, cellular, wifi, none };

struct DeviceSettings {
  std::filesystem::path appDirectory;
  NetworkSetting network = NetworkSetting::automatic;
  std::string wifiInterface;  // empty: the default route's interface
  OperatingSystemVersion systemVersion = kDefaultSystemVersion;
  ExternalLinkAccountOutcome store = ExternalLinkAccountOutcome::canOpen;
  ScreenSize screenSize = kDefaultScreenSize;
  std::string launchUrl;  // --launch-url: the URL the app is launched with; empty: none
};

// The settings were fine, but the usage was asked for.
struct UsageRequested {};

// A setting that is unknown, lacks its value or has a malformed one. `message` says which, for
// people, in one line.
struct SettingsError {
  std::string message;
};

using DeviceSettingsResult = std::variant<DeviceSettings, UsageRequested, SettingsError>;

// Parses the arguments after the program name; `defaultAppDirectory` is the package that `--app`
// defaults to (the process entry knows it).
DeviceSettingsResult parseDeviceSettings(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& defaultAppDirectory);

// The usage text, several lines, for `--help` and after an error.
std::string deviceSettingsUsage(const std::string& programName,
                                const std::filesystem::path& defaultAppDirectory);

// The device the settings describe: the system reachability monitor or a fixed one, the host's
// interfaces with the chosen Wi-Fi interface, the system version, the simulated store and the
// screen size. (The app package is the application's, not the device's: applicationMain opens it.)
std::shared_ptr<const Device> makeDevice(const DeviceSettings& settings);

}  // namespace device
