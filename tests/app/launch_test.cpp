/*
 * Launches the app delegate in temporary packages and checks what the launch sets up: the SDKs,
 * React Native, the window and the root view controller. `launch` writes the package, makes a new
 * delegate and runs its launch method; the fixture's JavaScript host notes its start in the same
 * journal that the SDKs write to, so one list shows the order across them all. Much of the state
 * involved belongs to the process, so SetUp resets it and TearDown unhooks the host and the
 * delegate.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/app_delegate.h"
#include "platform/react_native/i18n_manager.h"
#include "platform/react_native/linking_manager.h"
#include "platform/react_native/log.h"
#include "platform/sdk/call_journal.h"
#include "platform/sdk/cast.h"
#include "platform/sdk/facebook.h"
#include "platform/sdk/firebase.h"
#include "platform/sdk/home_indicator.h"
#include "platform/uikit/screen.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/react_native_probes.h"

using apptest::TempPackage;

namespace {

// The host's entry in the journal, beside those of the SDKs.
constexpr char kReactNativeStart[] = "React Native start";

// Records the start of React Native in the SDK call journal, with what the host was given and
// whether right-to-left layout was allowed by then.
class JournalHost : public rn::JavaScriptHost {
 public:
  void start(rn::JavaScriptStart start) override {
    sdk::recordCall(kReactNativeStart);
    // Read at the moment of the start: a look after the launch could not tell whether the
    // permission came before or after it.
    rtlAllowedAtStart = rn::I18nUtil::sharedInstance()->isRTLAllowed();
    starts.push_back(std::move(start));
  }
  bool rtlAllowedAtStart = false;
  std::vector<rn::JavaScriptStart> starts;
};

class LaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    sdk::clearRecordedCalls();
    sdk::cast::CastContext::resetSharedInstance();
    sdk::facebook::ApplicationDelegate::sharedInstance()->reset();
    sdk::firebase::App::reset();
    // Starts from false, so a true value seen by the host can only have been set during the
    // launch.
    rn::I18nUtil::sharedInstance()->allowRTL(false);
    // Each launch of a test gets the same host, so `starts` gathers them all. The factory points
    // at this fixture, which is why TearDown clears it.
    rn::setJavaScriptHostFactory([this] { return host; });
  }
  void TearDown() override {
    rn::setJavaScriptHostFactory({});
    // Each link is checked because a test may end before it has launched anything or before a
    // bridge exists.
    if (appDelegate && appDelegate->reactNativeFactory() &&
        appDelegate->reactNativeFactory()->bridge()) {
      appDelegate->reactNativeFactory()->bridge()->invalidate();
    }
    application->setDelegate(nullptr);
  }

  // Launches a new AppDelegate in the package whose Info.plist holds `infoBody`.
  bool launch(const std::string& infoBody,
              const std::optional<uikit::LaunchOptions>& options = std::nullopt,
              bool withBundle = true) {
    package.emplace(infoBody);
    // By now `emplace` has destroyed any earlier package, which clears the main bundle, and then
    // built the new one, which sets it; the reverse order would leave no main bundle. The script
    // has to be there before the launch looks for it.
    if (withBundle) package->write("main.jsbundle", "// the app");
    appDelegate = std::make_shared<AppDelegate>();
    application->setDelegate(appDelegate);
    return appDelegate->didFinishLaunchingWithOptions(application, options);
  }
  // Without a cast context the result is a text that equals no identifier, so the test fails with
  // a readable message instead of following a null pointer.
  std::string receiverId() const {
    const auto context = sdk::cast::CastContext::sharedInstance();
    return context ? context->options()->discoveryCriteria->applicationID() : "(no cast context)";
  }
  // Looks through everything since the journal was last cleared, so a loop over launches has to
  // clear it each round.
  bool facebookStarted() const {
    const auto calls = sdk::recordedCalls();
    return std::find(calls.begin(), calls.end(), sdk::kFacebookDidFinishLaunchingCall) !=
           calls.end();
  }

  std::shared_ptr<uikit::Application> application = uikit::Application::sharedApplication();
  std::shared_ptr<JournalHost> host = std::make_shared<JournalHost>();
  std::optional<TempPackage> package;
  std::shared_ptr<AppDelegate> appDelegate;
};

// A missing key, a value that is not a string and an empty string all give CC1AD845. A single
// space is not empty and is used as it stands, with no trimming.
TEST_F(LaunchTest, ReceiverIdentifierFromTheInformationDictionary) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "CC1AD845"},
      {"<key>CustomChromecastReceiverId</key><integer>12345678</integer>", "CC1AD845"},
      {"<key>CustomChromecastReceiverId</key><string></string>", "CC1AD845"},
      {"<key>CustomChromecastReceiverId</key><string> </string>", " "},
      {"<key>CustomChromecastReceiverId</key><string>4F8B3483</string>", "4F8B3483"},
  };
  for (const auto& [info, expected] : cases) {
    ASSERT_TRUE(launch(info)) << info;
    EXPECT_EQ(receiverId(), expected) << info;
  }
}

// The same reading of the dictionary as for the receiver: an integer counts as missing and a
// single space as a value. Without an identifier just this step is left out, and the launch goes
// on to the end.
TEST_F(LaunchTest, FacebookStartsOnlyWithANonEmptyAppIdAndGetsTheLaunchOptionsAsGiven) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"<key>FacebookAppID</key><integer>1234</integer>", false},
      {"<key>FacebookAppID</key><string></string>", false},
      {"<key>FacebookAppID</key><string> </string>", true},
      {"<key>FacebookAppID</key><string>1234567890</string>", true},
  };
  for (const auto& [info, started] : cases) {
    sdk::clearRecordedCalls();
    ASSERT_TRUE(launch(info)) << info;
    EXPECT_EQ(facebookStarted(), started) << info;
    // Every other step runs unchanged.
    EXPECT_EQ(sdk::recordedCalls().back(), kReactNativeStart) << info;
    EXPECT_TRUE(sdk::firebase::App::defaultApp()) << info;
  }

  auto& facebook = *sdk::facebook::ApplicationDelegate::sharedInstance();
  ASSERT_TRUE(launch("<key>FacebookAppID</key><string>1</string>", std::nullopt));
  // Two levels of optional: the outer one tells whether Facebook was started at all, the inner one
  // whether the launch had options. Here the outer is set and the inner is empty.
  ASSERT_TRUE(facebook.lastLaunchOptions());
  EXPECT_FALSE(facebook.lastLaunchOptions()->has_value());  // null stays null

  const auto source = std::make_shared<int>(7);  // an object: the same one must arrive
  const uikit::LaunchOptions options{
      {uikit::kLaunchOptionsURLKey, *foundation::Url::parse("quorvanel://open")},
      {uikit::kLaunchOptionsAnnotationKey, source}};
  ASSERT_TRUE(launch("<key>FacebookAppID</key><string>1</string>", options));
  ASSERT_TRUE(facebook.lastLaunchOptions() && facebook.lastLaunchOptions()->has_value());
  const auto& given = **facebook.lastLaunchOptions();
  EXPECT_EQ(given.size(), 2u);
  EXPECT_EQ(*foundation::valueFor<foundation::Url>(given, uikit::kLaunchOptionsURLKey),
            *foundation::Url::parse("quorvanel://open"));
  // Compares the pointers, not the 7 they point to, so a copy of the object would fail.
  EXPECT_EQ(*foundation::valueFor<std::shared_ptr<int>>(given, uikit::kLaunchOptionsAnnotationKey),
            source);
}

TEST_F(LaunchTest, ServicesAreConfiguredInOrderBeforeReactNativeStarts) {
  // The Facebook identifier is needed here, or its entry would be absent from the expected list.
  ASSERT_TRUE(launch("<key>FacebookAppID</key><string>1</string>"));
  // The whole journal is compared, so an extra or repeated call fails as well as a wrong order.
  EXPECT_EQ(sdk::recordedCalls(),
            (std::vector<std::string>{sdk::kCastContextSetSharedInstanceCall,
                                      sdk::kFacebookDidFinishLaunchingCall,
                                      sdk::kFirebaseConfigureCall, kReactNativeStart}));
  EXPECT_TRUE(host->rtlAllowedAtStart);
  ASSERT_EQ(host->starts.size(), 1u);
  EXPECT_EQ(host->starts[0].moduleName, "Quorvanel");
  EXPECT_EQ(host->starts[0].bundleURL,
            foundation::Url::fileUrl((package->path() / "main.jsbundle").string()));
}

TEST_F(LaunchTest, LaunchOptionsReachReactNativeUnchangedOrAsNull) {
  // Asks as JavaScript would, through a promise. An unresolved promise fails an expectation and
  // gives a default Value; the expectations do not stop the test, since fatal assertions cannot be
  // used in a function that returns a value.
  const auto initialUrl = [this]() -> rn::Value {
    rntest::PromiseProbe probe;
    EXPECT_TRUE(appDelegate->reactNativeFactory()
                    ->bridge()
                    ->callMethod("LinkingManager", "getInitialURL", {}, probe.callbacks())
                    .ok());
    EXPECT_TRUE(probe.waitSettled());
    return probe.resolved().empty() ? rn::Value() : probe.resolved()[0];
  };
  ASSERT_TRUE(launch("", std::nullopt));
  // A launch without options must give JavaScript an explicit null.
  EXPECT_EQ(initialUrl(), rn::Value(nullptr));
  ASSERT_TRUE(launch("", uikit::LaunchOptions{{uikit::kLaunchOptionsURLKey,
                                               *foundation::Url::parse("quorvanel://show/9")}}));
  EXPECT_EQ(initialUrl(), rn::Value("quorvanel://show/9"));
}

TEST_F(LaunchTest, WindowAfterLaunch) {
  EXPECT_FALSE(appDelegate);
  // A delegate that has not been launched has no window, React Native delegate or factory; the
  // launch creates them.
  auto fresh = std::make_shared<AppDelegate>();
  EXPECT_FALSE(fresh->window());
  EXPECT_FALSE(fresh->reactNativeDelegate());
  EXPECT_FALSE(fresh->reactNativeFactory());

  ASSERT_TRUE(launch(""));
  const auto window = appDelegate->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->isHidden());
  EXPECT_EQ(window->frame(), uikit::Screen::mainScreen()->bounds());
  // Follows the chain from the window to its controller and on to that controller's view; each
  // cast gives null if the launch put another type there.
  const auto controller =
      std::dynamic_pointer_cast<sdk::HomeIndicatorViewController>(window->rootViewController());
  ASSERT_TRUE(controller);
  const auto rootView = std::dynamic_pointer_cast<rn::RootView>(controller->view());
  ASSERT_TRUE(rootView);
  EXPECT_EQ(rootView->moduleName(), "Quorvanel");
  EXPECT_EQ(rootView->backgroundColor(), uikit::Color::white());  // the black request had no effect

  ASSERT_TRUE(appDelegate->reactNativeDelegate());
  ASSERT_TRUE(appDelegate->reactNativeFactory());
  EXPECT_EQ(appDelegate->reactNativeFactory()->delegate(), appDelegate->reactNativeDelegate());
  EXPECT_TRUE(appDelegate->reactNativeDelegate()->dependencyProvider());

  // The home-indicator module reaches this controller through the delegate's window.
  EXPECT_FALSE(controller->prefersHomeIndicatorAutoHidden());
  const auto bridge = appDelegate->reactNativeFactory()->bridge();
  // The call returns before the controller has changed, so the test waits for the flag to go from
  // false to true. It would stay false if the module found another window or controller.
  ASSERT_TRUE(bridge->callMethod("RNHomeIndicator", "autoHidden", {}).ok());
  ASSERT_TRUE(apptest::waitUntil([&] { return controller->prefersHomeIndicatorAutoHidden(); }));
}

TEST_F(LaunchTest, MissingBundleIsReportedByReactNativeAndTheLaunchStillSucceeds) {
  // Has to exist before the launch, which is when the message is logged.
  rn::LogCapture log;
  ASSERT_TRUE(launch("", std::nullopt, /*withBundle=*/false));
  EXPECT_EQ(log.count("No bundle URL present"), 1u);
  // With no script to run, the host is never started, yet the launch returns true and the window
  // is shown.
  EXPECT_TRUE(host->starts.empty());
  EXPECT_TRUE(appDelegate->window()->isKeyWindow());
}

}  // namespace
