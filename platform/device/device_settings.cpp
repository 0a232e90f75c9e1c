/*
 * Turns the command line into a DeviceSettings, and that into a Device. A table maps each option
 * name to a reader, which checks the value and either stores it or returns an error text. The
 * parsing loop splits names from values, looks up the reader and stops at the first error, so the
 * caller gets complete settings, a request for usage or one error. makeDevice runs afterwards, on
 * settings that parsed. A new option needs an entry in the table and a line in the usage text.
 */
#include "platform/device/device_settings.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <system_error>

namespace device {

namespace {

std::optional<NetworkSetting> parseNetwork(std::string_view text) {
  if (text == "auto") return NetworkSetting::automatic;
  if (text == "cellular") return NetworkSetting::cellular;
  if (text == "wifi") return NetworkSetting::wifi;
  if (text == "none") return NetworkSetting::none;
  return std::nullopt;
}

// Accepts whole numbers from 1 up to the largest int: "390" gives 390, while "0", "-5", "1.5" and
// an empty text give nothing.
std::optional<double> parsePositive(std::string_view text) {
  // from_chars stops at the first character it cannot use and still succeeds, so without this test
  // "390pt" would pass as 390.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int value = 0;
  // A number too large for int is reported through `ec`, so it is refused and not cut down.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() ||
      value <= 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<ScreenSize> parseScreenSize(std::string_view text) {
  // Splits at the first x: "390x844" gives "390" and "844". In "390x844x2" the second part is
  // "844x2", which parsePositive refuses, and a missing side is refused as empty.
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parsePositive(text.substr(0, x));
  const auto height = parsePositive(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return ScreenSize{*width, *height};
}

// Reads one option's value into the settings; the error text when the value is malformed.
using Reader = std::function<std::optional<std::string>(DeviceSettings&, const std::string&)>;

// Built on the first call and never destroyed, so the returned reference stays valid until the
// process exits.
const std::map<std::string, Reader, std::less<>>& readers() {
  static const auto* table = new std::map<std::string, Reader, std::less<>>{
      {"--app",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         // With an error code the query does not throw; a path that is missing or cannot be
         // examined counts as no directory.
         std::error_code error;
         if (!std::filesystem::is_directory(v, error)) return "'" + v + "' is not a directory";
         s.appDirectory = v;
         return std::nullopt;
       }},
      {"--network",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         const auto network = parseNetwork(v);
         if (!network) return "expected auto, cellular, wifi or none, got '" + v + "'";
         s.network = *network;
         return std::nullopt;
       }},
      {"--interface",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "expected an interface name";
         s.wifiInterface = v;
         return std::nullopt;
       }},
      {"--system-version",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         const auto version = parseSystemVersion(v);
         if (!version) return "expected a version X.Y or X.Y.Z, got '" + v + "'";
         s.systemVersion = *version;
         return std::nullopt;
       }},
      {"--store",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         const auto outcome = parseExternalLinkAccountOutcome(v);
         if (!outcome) return "expected can-open, cannot-open or open-fails, got '" + v + "'";
         s.store = *outcome;
         return std::nullopt;
       }},
      {"--screen",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         const auto size = parseScreenSize(v);
         if (!size)
           return "expected WIDTHxHEIGHT in whole points, such as 390x844, got '" + v + "'";
         s.screenSize = *size;
         return std::nullopt;
       }},
      {"--launch-url",
       [](DeviceSettings& s, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "expected a URL";
         s.launchUrl = v;
         return std::nullopt;
       }},
  };
  return *table;
}

}  // namespace

// Reads the arguments from left to right, as "--name value" or "--name=value". A repeated option
// overwrites its earlier value. The default app directory is used, and checked, only when no --app
// was given.
DeviceSettingsResult parseDeviceSettings(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& defaultAppDirectory) {
  DeviceSettings settings;
  bool appGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Seen only where an option name is expected: in "--app --help" the second word is taken as
    // the value. An error in an earlier argument is returned before help is reached.
    if (argument == "--help" || argument == "-h") return UsageRequested{};
    std::string name = argument;
    std::optional<std::string> value;
    if (const auto equals = argument.find('=');
        argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const auto reader = readers().find(name);
    if (reader == readers().end()) return SettingsError{"unknown option '" + argument + "'"};
    if (!value) {
      if (i + 1 >= arguments.size()) return SettingsError{name + " needs a value"};
      // Advances the index as well, so that the loop does not read the value as the next option.
      value = arguments[++i];
    }
    // The reader's text has no option name, so it is added here: "--screen: expected WIDTHxHEIGHT
    // ...".
    if (auto error = reader->second(settings, *value)) return SettingsError{name + ": " + *error};
    if (name == "--app") appGiven = true;
  }
  if (!appGiven) {
    settings.appDirectory = defaultAppDirectory;
    std::error_code error;
    if (!std::filesystem::is_directory(settings.appDirectory, error)) {
      return SettingsError{"the default app package '" + settings.appDirectory.string() +
                           "' is not a directory; give one with --app DIR"};
    }
  }
  return settings;
}

std::string deviceSettingsUsage(const std::string& programName,
                                const std::filesystem::path& defaultAppDirectory) {
  // The defaults are written out by hand, apart from the app directory; a change to one, such as
  // kDefaultScreenSize, has to be repeated here.
  return "usage: " + programName +
         " [--app DIR] [--network auto|cellular|wifi|none] [--interface NAME]\n"
         "       [--system-version X.Y[.Z]] [--store can-open|cannot-open|open-fails] [--screen "
         "WxH]\n"
         "  --app DIR               the app package (default: " +
         defaultAppDirectory.string() +
         ")\n"
         "  --network KIND          what the reachability monitor reports (default: auto, the "
         "host's)\n"
         "  --interface NAME        the host interface that plays the Wi-Fi interface (default: "
         "the\n"
         "                          default route's)\n"
         "  --system-version X.Y    the operating system version (default: 17.0)\n"
         "  --store OUTCOME         what the store's external link account entry point does\n"
         "                          (default: can-open)\n"
         "  --screen WxH            the main screen's size in points (default: 390x844)\n"
         "  --launch-url URL        the URL the app is launched with (default: none)\n";
}

// Takes only what describes the phone; the app directory and launch URL stay in the settings for
// the caller.
std::shared_ptr<const Device> makeDevice(const DeviceSettings& settings) {
  Device::Parts parts;
  // For the automatic setting the factory stays empty, and Device's constructor then puts in the
  // system monitor.
  if (settings.network != NetworkSetting::automatic) {
    // Automatic is already excluded, so the last branch stands for none; a further network setting
    // would need its own branch.
    const auto kind = settings.network == NetworkSetting::cellular ? ConnectionKind::cellular
                      : settings.network == NetworkSetting::wifi   ? ConnectionKind::wifi
                                                                   : ConnectionKind::none;
    // Captures the kind by value, because the factory is called later, when `settings` may be
    // gone.
    parts.reachability = [kind] { return makeFixedReachabilityMonitor(kind); };
  }
  parts.interfaces = makeSystemInterfaceTable(settings.wifiInterface);
  parts.systemVersion = settings.systemVersion;
  parts.store = makeSimulatedExternalLinkAccountFacility(settings.store);
  parts.screenSize = settings.screenSize;
  return std::make_shared<Device>(std::move(parts));
}

}  // namespace device
