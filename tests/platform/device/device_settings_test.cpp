#include "platform/device/device_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace device;

namespace {

class DeviceSettingsTest : public testing::Test {
 protected:
  DeviceSettingsTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "settings_test.XXXXXX").string();
    app_ = ::mkdtemp(pattern.data());
  }
  ~DeviceSettingsTest() override { std::filesystem::remove_all(app_); }
  std::filesystem::path app_;
};

TEST_F(DeviceSettingsTest, DefaultsAndEveryOption) {
  const auto defaults = parseDeviceSettings({}, app_);
  ASSERT_TRUE(std::holds_alternative<DeviceSettings>(defaults))
      << std::get<SettingsError>(defaults).message;
  const auto& d = std::get<DeviceSettings>(defaults);
  EXPECT_EQ(d.appDirectory, app_);
  EXPECT_EQ(d.network, NetworkSetting::automatic);
  EXPECT_EQ(d.wifiInterface, "");
  EXPECT_EQ(d.systemVersion, (OperatingSystemVersion{17, 0, 0}));
  EXPECT_EQ(d.store, ExternalLinkAccountOutcome::canOpen);
  EXPECT_EQ(d.screenSize, (ScreenSize{390, 844}));
  EXPECT_EQ(d.launchUrl, std::nullopt);

  const auto given = parseDeviceSettings(
      {"--app", app_.string(), "--network", "cellular", "--interface=eth1", "--system-version",
       "15.4.1", "--store", "open-fails", "--screen=1024x768", "--network=none",
       "--launch-url=quorvanel://show/1?a=b"},
      app_ / "absent");
  ASSERT_TRUE(std::holds_alternative<DeviceSettings>(given))
      << std::get<SettingsError>(given).message;
  const auto& s = std::get<DeviceSettings>(given);
  EXPECT_EQ(s.appDirectory, app_);
  EXPECT_EQ(s.network, NetworkSetting::none);  // the later one wins
  EXPECT_EQ(s.wifiInterface, "eth1");
  EXPECT_EQ(s.systemVersion, (OperatingSystemVersion{15, 4, 1}));
  EXPECT_EQ(s.store, ExternalLinkAccountOutcome::openFails);
  EXPECT_EQ(s.screenSize, (ScreenSize{1024, 768}));
  EXPECT_EQ(s.launchUrl, "quorvanel://show/1?a=b");  // split at the first '=' only

  for (const auto& [text, network] : std::vector<std::pair<std::string, NetworkSetting>>{
           {"auto", NetworkSetting::automatic}, {"wifi", NetworkSetting::wifi}}) {
    const auto r = parseDeviceSettings({"--network", text}, app_);
    ASSERT_TRUE(std::holds_alternative<DeviceSettings>(r));
    EXPECT_EQ(std::get<DeviceSettings>(r).network, network);
  }
  for (const char* url : {"https://example.com/a b", "quorvanel:", "a+b-c.d:x", "file:///tmp/x"}) {
    const auto r = parseDeviceSettings({"--launch-url", url}, app_);
    ASSERT_TRUE(std::holds_alternative<DeviceSettings>(r)) << url;
    EXPECT_EQ(std::get<DeviceSettings>(r).launchUrl, url);
  }

  // --help and --version end the parse where they stand: what follows them is not read.
  const struct {
    std::vector<std::string> arguments;
    std::size_t index;  // in DeviceSettingsResult
  } requests[] = {
      {{"--store", "can-open", "--help"}, 1},
      {{"-h"}, 1},
      {{"--version"}, 2},
      {{"--network", "wifi", "--version", "--help"}, 2},
      {{"--help", "--frobnicate"}, 1},
  };
  for (const auto& r : requests) {
    EXPECT_EQ(parseDeviceSettings(r.arguments, app_).index(), r.index) << r.arguments.back();
  }
}

TEST_F(DeviceSettingsTest, UsageListsEveryOption) {
  const auto usage = deviceSettingsUsage("quorvanel", app_);
  for (const char* option :
       {"--app DIR", "--network", "--interface NAME", "--system-version", "--store", "--screen WxH",
        "--launch-url URL", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

TEST_F(DeviceSettingsTest, UnknownOrMalformedOptionsAreErrorsThatSayWhich) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::string file = (app_ / "file").string();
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
      {{"--launch-url"}, "--launch-url needs a value"},
      {{"--launch-url", ""}, "--launch-url: expected a URL with a scheme"},
      {{"--launch-url", "show/42"}, "got 'show/42'"},
      {{"--launch-url", ":x"}, "--launch-url"},
      {{"--launch-url", "1x:y"}, "--launch-url"},
      {{"--launch-url", "a_b:y"}, "--launch-url"},
      {{"--version=1"}, "unknown option '--version=1'"},
  };
  const auto noDefault = parseDeviceSettings({}, app_ / "absent");
  ASSERT_TRUE(std::holds_alternative<SettingsError>(noDefault));
  EXPECT_NE(std::get<SettingsError>(noDefault).message.find("give one with --app DIR"),
            std::string::npos);
  for (const auto& c : cases) {
    const auto result = parseDeviceSettings(c.arguments, app_);
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result)) << c.arguments[0];
    EXPECT_NE(std::get<SettingsError>(result).message.find(c.message), std::string::npos)
        << std::get<SettingsError>(result).message;
  }
}

TEST_F(DeviceSettingsTest, TheDeviceHasEachSetting) {
  DeviceSettings settings;
  settings.appDirectory = app_;
  settings.network = NetworkSetting::cellular;
  settings.wifiInterface = "lo";
  settings.systemVersion = {15, 0, 0};
  settings.store = ExternalLinkAccountOutcome::cannotOpen;
  settings.screenSize = {800, 600};
  const auto device = makeDevice(settings);

  const auto monitor = device->makeReachabilityMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->currentStatus(), ConnectionKind::cellular);
  EXPECT_EQ(device->interfaces()->firstIPv4Address("en0"), "127.0.0.1");  // "lo" plays en0
  EXPECT_FALSE(device->isOperatingSystemAtLeast({16, 0, 0}));
  EXPECT_TRUE(device->isOperatingSystemAtLeast({15, 0, 0}));
  EXPECT_EQ(device->screenSize(), (ScreenSize{800, 600}));
  ASSERT_TRUE(device->store());

  // The host device: every setting at its default, nothing shared with the one above.
  const auto host = makeHostDevice();
  EXPECT_EQ(host->systemVersion(), kDefaultSystemVersion);
  EXPECT_EQ(host->screenSize(), kDefaultScreenSize);
}

}  // namespace
