#include "platform/uikit/device_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/bundle.h"
#include "platform/network/interfaces.h"
#include "platform/network/reachability.h"
#include "platform/storekit/system_version.h"
#include "platform/uikit/screen.h"

using namespace uikit;

namespace {

class DeviceSettingsTest : public testing::Test {
 protected:
  DeviceSettingsTest() {
    // `mkdtemp` replaces the six X's in place, so it needs a writable buffer with that ending;
    // `app_` keeps its own copy of the path once `pattern` is gone.
    std::string pattern = (std::filesystem::temp_directory_path() / "settings_test.XXXXXX").string();
    app_ = ::mkdtemp(pattern.data());
  }
  ~DeviceSettingsTest() override { std::filesystem::remove_all(app_); }
  std::filesystem::path app_;
};

TEST_F(DeviceSettingsTest, DefaultsAndEveryOption) {
  const auto defaults = parseDeviceSettings({});
  // The streamed `std::get` is evaluated only when the assertion fails, and the fatal ASSERT keeps
  // the next `std::get` from throwing on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<DeviceSettings>(defaults))
      << std::get<SettingsError>(defaults).message;
  const auto& d = std::get<DeviceSettings>(defaults);
  EXPECT_EQ(d.appDirectory, defaultAppDirectory());
  EXPECT_EQ(d.network, NetworkSetting::automatic);
  EXPECT_EQ(d.wifiInterface, "");
  EXPECT_EQ(d.systemVersion, (storekit::OperatingSystemVersion{17, 0, 0}));
  EXPECT_EQ(d.store, storekit::ExternalLinkAccountOutcome::canOpen);
  EXPECT_EQ(d.screenSize, (Size{390, 844}));

  // Mixes both spellings, `--name value` and `--name=value`, and gives `--network` twice, first
  // cellular and last none.
  const auto given = parseDeviceSettings({"--app", app_.string(), "--network", "cellular",
                                          "--interface=eth1", "--system-version", "15.4.1",
                                          "--store", "open-fails", "--screen=1024x768",
                                          "--network=none"});
  ASSERT_TRUE(std::holds_alternative<DeviceSettings>(given)) << std::get<SettingsError>(given).message;
  const auto& s = std::get<DeviceSettings>(given);
  EXPECT_EQ(s.appDirectory, app_);
  EXPECT_EQ(s.network, NetworkSetting::none);  // the later one wins
  EXPECT_EQ(s.wifiInterface, "eth1");
  EXPECT_EQ(s.systemVersion, (storekit::OperatingSystemVersion{15, 4, 1}));
  EXPECT_EQ(s.store, storekit::ExternalLinkAccountOutcome::openFails);
  EXPECT_EQ(s.screenSize, (Size{1024, 768}));

  // The network names that the combined command line above does not use.
  for (const auto& [text, network] : std::vector<std::pair<std::string, NetworkSetting>>{
           {"auto", NetworkSetting::automatic}, {"wifi", NetworkSetting::wifi}}) {
    const auto r = parseDeviceSettings({"--network", text});
    ASSERT_TRUE(std::holds_alternative<DeviceSettings>(r));
    EXPECT_EQ(std::get<DeviceSettings>(r).network, network);
  }
  // A valid option ahead of `--help` makes no difference: the result is the usage request, not
  // settings.
  EXPECT_TRUE(std::holds_alternative<UsageRequested>(parseDeviceSettings({"--store", "can-open", "--help"})));
}

TEST_F(DeviceSettingsTest, UnknownOrMalformedOptionsAreErrorsThatSayWhich) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::string file = (app_ / "file").string();
  // Makes an empty regular file, so that `--app` is tried with a path that exists but is no
  // directory.
  std::ofstream(file) << "";
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"app"}, "unknown option 'app'"},
      {{"--app"}, "--app needs a value"},
      {{"--app", file}, "--app: '"},
      {{"--app", (app_ / "absent").string()}, "is not a directory"},
      {{"--network", "3g"}, "--network: expected auto, cellular, wifi or none, got '3g'"},
      {{"--network="}, "--network: expected auto"},
      {{"--interface", ""}, "--interface: expected an interface name"},
      {{"--system-version", "16"}, "--system-version: expected a version X.Y or X.Y.Z, got '16'"},
      {{"--system-version", "16.a"}, "--system-version"},
      {{"--system-version", "1.2.3.4"}, "--system-version"},
      {{"--system-version", "-1.0"}, "--system-version"},
      {{"--store", "maybe"}, "--store: expected can-open, cannot-open or open-fails, got 'maybe'"},
      {{"--screen", "390"}, "--screen: expected WIDTHxHEIGHT"},
      {{"--screen", "0x844"}, "--screen"},
      {{"--screen", "390x844.5"}, "--screen"},
  };
  for (const auto& c : cases) {
    const auto result = parseDeviceSettings(c.arguments);
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result)) << c.arguments[0];
    // Looks for the fragment anywhere in the message, so a row can give just the option's name or
    // just the end of the text.
    EXPECT_NE(std::get<SettingsError>(result).message.find(c.message), std::string::npos)
        << std::get<SettingsError>(result).message;
  }
}

TEST_F(DeviceSettingsTest, ApplyHandsEachSettingToItsStandIn) {
  DeviceSettings settings;
  settings.appDirectory = app_;
  settings.network = NetworkSetting::cellular;
  settings.wifiInterface = "eth7";
  settings.systemVersion = {15, 0, 0};
  settings.screenSize = {800, 600};
  ASSERT_TRUE(applyDeviceSettings(settings));

  EXPECT_EQ(foundation::Bundle::mainBundle()->bundlePath(), app_);
  // Created after the settings are applied, so that it reports the cellular network chosen above.
  const auto monitor = network::ReachabilityMonitor::create();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->currentStatus(), network::ConnectionKind::cellular);
  EXPECT_EQ(network::wifiInterfaceName(), "eth7");
  // 15.0.0 lies below 16.0.0, whereas the parser's default of 17.0.0 would pass this check.
  EXPECT_FALSE(storekit::isOperatingSystemAtLeast({16, 0, 0}));
  EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{{0, 0}, {800, 600}}));

  // The directory is checked on applying too, since settings can be filled in without the parser.
  settings.appDirectory = app_ / "absent";
  EXPECT_FALSE(applyDeviceSettings(settings));

  // Leave the process-wide stand-ins as other tests expect them.
  network::setReachabilityFactory({});
  network::setWifiInterfaceName("");
  storekit::setSystemVersion(storekit::kDefaultSystemVersion);
  Screen::setMainScreenSize(Screen::kDefaultSize);
}

}  // namespace
