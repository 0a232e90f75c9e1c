/*
 * Follows the settings from command-line arguments to a working device. The parser takes the
 * arguments and a default app directory and gives back settings, an error or a request for the
 * usage text; makeDevice then turns settings into a device. The result is a variant, so the tests
 * check which alternative it holds before they read it. The directories and files are real,
 * because the parser looks at the file system to judge the app directory.
 */
#include "platform/device/device_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace device;

namespace {

// Googletest makes a new fixture object for each test, so each one gets its own temporary
// directory, removed with its contents afterwards.
class DeviceSettingsTest : public testing::Test {
 protected:
  DeviceSettingsTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "settings_test.XXXXXX").string();
    // Replaces the X's in place with a unique suffix, which is why the pattern is a mutable string
    // and not a literal.
    app_ = ::mkdtemp(pattern.data());
  }
  ~DeviceSettingsTest() override { std::filesystem::remove_all(app_); }
  std::filesystem::path app_;
};

TEST_F(DeviceSettingsTest, DefaultsAndEveryOption) {
  const auto defaults = parseDeviceSettings({}, app_);
  // The streamed message is evaluated only when the assertion fails, so reading the error
  // alternative here does not throw on success.
  ASSERT_TRUE(std::holds_alternative<DeviceSettings>(defaults))
      << std::get<SettingsError>(defaults).message;
  const auto& d = std::get<DeviceSettings>(defaults);
  EXPECT_EQ(d.appDirectory, app_);
  EXPECT_EQ(d.network, NetworkSetting::automatic);
  EXPECT_EQ(d.wifiInterface, "");
  EXPECT_EQ(d.systemVersion, (OperatingSystemVersion{17, 0, 0}));
  EXPECT_EQ(d.store, ExternalLinkAccountOutcome::canOpen);
  EXPECT_EQ(d.screenSize, (ScreenSize{390, 844}));
  EXPECT_EQ(d.launchUrl, "");

  // Mixes the two accepted forms, "--name value" and "--name=value". The default directory does
  // not exist, so the parse succeeds only because --app takes its place before the check. The
  // launch URL keeps its own "=" untouched.
  const auto given = parseDeviceSettings(
      {"--app", app_.string(), "--network", "cellular", "--interface=eth1", "--system-version",
       "15.4.1", "--store", "open-fails", "--screen=1024x768", "--network=none", "--launch-url",
       "quorvanel://start?x=1"},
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
  EXPECT_EQ(s.launchUrl, "quorvanel://start?x=1");

  for (const auto& [text, network] : std::vector<std::pair<std::string, NetworkSetting>>{
           {"auto", NetworkSetting::automatic}, {"wifi", NetworkSetting::wifi}}) {
    const auto r = parseDeviceSettings({"--network", text}, app_);
    ASSERT_TRUE(std::holds_alternative<DeviceSettings>(r));
    EXPECT_EQ(std::get<DeviceSettings>(r).network, network);
  }
  // The request for help decides the result even though a valid option comes before it.
  EXPECT_TRUE(std::holds_alternative<UsageRequested>(
      parseDeviceSettings({"--store", "can-open", "--help"}, app_)));
}

TEST_F(DeviceSettingsTest, UnknownOrMalformedOptionsAreErrorsThatSayWhich) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::string file = (app_ / "file").string();
  // Creates an empty regular file, so that one case names a path that exists but is not a
  // directory.
  std::ofstream(file) << "";
  // Each message is a fragment to look for, and some cases pin only the option's name. An option
  // at the end of the list "needs a value", whereas "--network=" does have one, an empty one, and
  // fails as an unexpected value. "0x844" is a screen of zero width, not a hexadecimal number, and
  // "390x844.5" fails because sizes are whole numbers.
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
      {{"--launch-url", ""}, "--launch-url: expected a URL"},
      {{"--launch-url"}, "--launch-url needs a value"},
  };
  // A missing default directory is an error of its own, which tells the user how to name another
  // one.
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
  // The loopback interface is used because its address is known on the host, so the lookup of en0
  // has a fixed answer.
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
  // A version equal to the asked one is enough: 15.0.0 passes for 15.0.0 and fails for 16.0.0.
  EXPECT_TRUE(device->isOperatingSystemAtLeast({15, 0, 0}));
  EXPECT_EQ(device->screenSize(), (ScreenSize{800, 600}));
  ASSERT_TRUE(device->store());

  // The host device: every setting at its default, nothing shared with the one above.
  const auto host = makeHostDevice();
  EXPECT_EQ(host->systemVersion(), kDefaultSystemVersion);
  EXPECT_EQ(host->screenSize(), kDefaultScreenSize);
}

}  // namespace
