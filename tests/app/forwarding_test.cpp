/*
 * Checks how a launched AppDelegate passes system events on to the modules behind its bridge, and
 * what it answers the system. A test first plays JavaScript with `call`, to add a listener or lock
 * the orientation, then invokes the delegate's method directly and looks at the events gathered by
 * the fixture's dispatcher. The order matters: a remote notification that comes before its
 * listener is dropped. SDK calls made during launch are cleared first, so the journal shows just
 * what the forwarding caused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/app_delegate.h"
#include "platform/sdk/call_journal.h"
#include "platform/sdk/orientation_locker.h"
#include "platform/sdk/push_notification.h"
#include "tests/app/app_fixtures.h"

using rn::Value;
using uikit::InterfaceOrientationMask;

namespace {

// A launched AppDelegate, and JavaScript's side of its bridge: the events it receives and the
// calls it makes.
class ForwardingTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    appDelegate->didFinishLaunchingWithOptions(application, std::nullopt);
    bridge = appDelegate->reactNativeFactory()->bridge();
    ASSERT_TRUE(bridge);
    // Events may come from a module's own thread, hence the lock. The dispatcher points at this
    // fixture, and TearDown invalidates the bridge before the fixture goes.
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.emplace_back(name, std::move(body));
    });
    sdk::clearRecordedCalls();
  }
  void TearDown() override {
    // The lock is shared by the whole process; left at portrait, it would make the next test's
    // first check for `all` fail.
    sdk::Orientation::setOrientation(InterfaceOrientationMask::all);
    bridge->invalidate();
  }

  // Returns once the method has run, not merely been accepted: a marker block is put on the
  // module's method queue after the call, and its turn comes after the method's. A failed
  // assertion here leaves this helper only; the test goes on.
  void call(const char* module, const char* method, std::vector<Value> arguments = {}) {
    ASSERT_TRUE(bridge->callMethod(module, method, std::move(arguments)).ok());
    std::atomic<bool> ran{false};
    dispatch::async(bridge->moduleForName(module)->methodQueue(), [&ran] { ran = true; });
    ASSERT_TRUE(apptest::waitUntil([&] { return ran.load(); }));
  }
  // A copy taken under the lock, so a test can examine it while further events arrive.
  std::vector<std::pair<std::string, Value>> received() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Declared before the delegate, so the main bundle is in place when the delegate is made and is
  // removed after the delegate is gone.
  apptest::TempPackage package;
  std::shared_ptr<uikit::Application> application = uikit::Application::sharedApplication();
  std::shared_ptr<AppDelegate> appDelegate = std::make_shared<AppDelegate>();
  std::shared_ptr<rn::Bridge> bridge;
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> events;
};

TEST_F(ForwardingTest, SupportedOrientationsFollowTheLatestLockForEveryWindow) {
  // The answer must not depend on the window: the app's own, one that was never shown and a null
  // pointer are all asked, before and after the lock.
  const auto other = std::make_shared<uikit::Window>();
  for (const auto& window : {appDelegate->window(), other, std::shared_ptr<uikit::Window>()}) {
    EXPECT_EQ(appDelegate->supportedInterfaceOrientationsForWindow(application, window),
              InterfaceOrientationMask::all);
  }
  call("Orientation", "lockToPortrait");
  for (const auto& window : {appDelegate->window(), other, std::shared_ptr<uikit::Window>()}) {
    EXPECT_EQ(appDelegate->supportedInterfaceOrientationsForWindow(application, window),
              InterfaceOrientationMask::portrait);
  }
}

TEST_F(ForwardingTest, OpenedUrlsAndUserActivitiesGoToTheLinkingManager) {
  call("LinkingManager", "addListener", {"url"});
  const uikit::OpenURLOptions options{
      {uikit::kOpenURLOptionsSourceApplicationKey, std::string("com.apple.mobilesafari")},
      {uikit::kOpenURLOptionsOpenInPlaceKey, false}};
  EXPECT_TRUE(appDelegate->openURL(
      application, *foundation::Url::parse("quorvanel://nobody/knows?this"), options));

  int restorations = 0;
  const uikit::RestorationHandler handler = [&](auto) { ++restorations; };
  // Three activities to tell the conditions apart: `handoff` has a page but another type,
  // `bareWeb` has the web type but no page, and `web` has both. The delegate answers true to each,
  // but only `web` is passed on.
  auto handoff = std::make_shared<uikit::UserActivity>("com.quorvanel.watching");
  handoff->setWebpageURL(foundation::Url::parse("https://quorvanel.example/handoff"));
  auto bareWeb = std::make_shared<uikit::UserActivity>(uikit::kUserActivityTypeBrowsingWeb);
  auto web = std::make_shared<uikit::UserActivity>(uikit::kUserActivityTypeBrowsingWeb);
  web->setWebpageURL(foundation::Url::parse("https://quorvanel.example/watch/3"));
  EXPECT_TRUE(appDelegate->continueUserActivity(application, handoff, handler));
  EXPECT_TRUE(appDelegate->continueUserActivity(application, bareWeb, handler));
  EXPECT_TRUE(appDelegate->continueUserActivity(application, web, handler));

  const auto got = received();
  // One event from `openURL` and one from `web`. The options given with the opened URL do not show
  // up in the event.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, Value>{
                        "url", rn::Object{{"url", "quorvanel://nobody/knows?this"}}}));
  EXPECT_EQ(got[1], (std::pair<std::string, Value>{
                        "url", rn::Object{{"url", "https://quorvanel.example/watch/3"}}}));
  // The delegate never calls the restoration handler, not even for the activity it passes on.
  EXPECT_EQ(restorations, 0);
  // Neither the Facebook SDK nor any other SDK is given the URL.
  EXPECT_TRUE(sdk::recordedCalls().empty());
}

TEST_F(ForwardingTest, NotificationRegistrationGoesToThePushModule) {
  call("RNCPushNotificationIOS", "addListener", {"remoteNotificationsRegistered"});
  // 32 bytes of 0xA5 must arrive as 64 lower-case hex digits, "a5" repeated 32 times.
  foundation::Data token(32, 0xA5);
  appDelegate->didRegisterForRemoteNotificationsWithDeviceToken(application, token);
  appDelegate->didFailToRegisterForRemoteNotificationsWithError(
      application,
      foundation::Error{"NSCocoaErrorDomain",
                        3000,
                        {{foundation::kLocalizedDescriptionKey, std::string("no entitlement")}}});
  auto settings = std::make_shared<const uikit::UserNotificationSettings>(
      uikit::UserNotificationSettings{uikit::UserNotificationType::sound, {}});
  appDelegate->didRegisterUserNotificationSettings(application, settings);

  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "a5";
  const auto got = received();
  // Three delegate calls but two events: the notification settings are stored by the module and
  // not sent. The failure event arrives although the only listener was added for another event
  // name.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "remoteNotificationsRegistered");
  EXPECT_EQ(got[0].second, Value(rn::Object{{"deviceToken", hex}}));
  EXPECT_EQ(got[1].first, "remoteNotificationRegistrationError");
  EXPECT_EQ(*got[1].second.get("message"), Value("no entitlement"));
  EXPECT_EQ(*got[1].second.get("code"), Value(3000));
  // Compares pointers, so the very object given to the delegate must be the one kept.
  EXPECT_EQ(sdk::RNCPushNotificationIOS::notificationSettings(), settings);
}

TEST_F(ForwardingTest, RemoteNotificationHandlerIsCalledOnceAndOnlyByTheModule) {
  std::mutex resultsMutex;
  std::vector<uikit::BackgroundFetchResult> results;
  const uikit::FetchCompletionHandler handler = [&](uikit::BackgroundFetchResult result) {
    std::lock_guard lock(resultsMutex);
    results.push_back(result);
  };
  // Copies the results under the mutex that the handler takes when it adds one.
  const auto resultsNow = [&] {
    std::lock_guard lock(resultsMutex);
    return results;
  };

  // Nobody listens: the module drops the handler, and the shell does not call it either.
  appDelegate->didReceiveRemoteNotification(application, {{"show", std::string("1")}}, handler);
  EXPECT_EQ(sdk::RNCPushNotificationIOS::pendingNotificationCount(), 0u);

  call("RNCPushNotificationIOS", "addListener", {"remoteNotificationReceived"});
  appDelegate->didReceiveRemoteNotification(application, {{"show", std::string("2")}}, handler);
  // The first notification left no trace, so the single event is the one with "show" equal to "2".
  // Its handler is now held until JavaScript reports that it has finished.
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0].second.get("show"), Value("2"));
  EXPECT_TRUE(resultsNow().empty());

  call("RNCPushNotificationIOS", "onFinishRemoteNotification",
       {*got[0].second.get("notificationId"), "UIBackgroundFetchResultNewData"});
  // The same identifier a second time, with another result: it is accepted but does not reach the
  // handler again, so the results hold `newData` alone.
  call("RNCPushNotificationIOS", "onFinishRemoteNotification",
       {*got[0].second.get("notificationId"), "UIBackgroundFetchResultNoData"});
  EXPECT_EQ(resultsNow(),
            std::vector<uikit::BackgroundFetchResult>{uikit::BackgroundFetchResult::newData});
}

}  // namespace
