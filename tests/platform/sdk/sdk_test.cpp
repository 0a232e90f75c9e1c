/*
 * Tests the orientation, home indicator and push notification modules through a real bridge.
 * JavaScript calls run on each module's own queue and are awaited there, while the application's
 * side enters through static functions. Events go from those functions to the bridge's dispatcher,
 * which records them under a mutex. The orientation mask, the pending notifications and the shared
 * application live longer than one test, so the tests that change them end with the mask at all,
 * no pending notification and no delegate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "platform/sdk/home_indicator.h"
#include "platform/sdk/orientation_locker.h"
#include "platform/sdk/push_notification.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "tests/support/react_native_probes.h"

using rn::Value;
using uikit::InterfaceOrientationMask;

namespace {

// A bridge with the sdk's modules, whose device events the test records, as JavaScript would
// receive them.
class SdkModulesTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    rn::ModuleRegistry registry;
    registry.add<sdk::Orientation>("Orientation");
    registry.add<sdk::RNHomeIndicator>("RNHomeIndicator");
    registry.add<sdk::RNCPushNotificationIOS>("RNCPushNotificationIOS");
    bridge = rn::Bridge::create(registry);
    // The dispatcher may be called from a module's queue while the test reads, hence the lock. It
    // also captures the fixture, which is why TearDown invalidates the bridge before the members
    // go away.
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.emplace_back(name, std::move(body));
    });
  }
  void TearDown() override { bridge->invalidate(); }

  // Calls a method and waits until its queue has run it.
  void call(const char* module, const char* method, std::vector<Value> arguments = {}) {
    ASSERT_TRUE(bridge->callMethod(module, method, std::move(arguments)).ok());
    // The marker follows the method into the same queue, so it runs after it. It is atomic because
    // that queue need not belong to the test thread.
    std::atomic<bool> ran{false};
    dispatch::async(bridge->moduleForName(module)->methodQueue(), [&ran] { ran = true; });
    ASSERT_TRUE(rntest::waitUntil([&] { return ran.load(); }));
  }
  // Returns a copy, so the caller can look through it without holding the lock while more events
  // arrive.
  std::vector<std::pair<std::string, Value>> received() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::shared_ptr<rn::Bridge> bridge;
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> events;
};

// The first check relies on the process-wide mask being untouched so far. The locks then follow
// each other with no unlock between them, which shows that a new lock replaces the old one instead
// of narrowing it. The last step returns the mask to all.
TEST_F(SdkModulesTest, OrientationMaskStartsAtAllFourAndFollowsTheLatestLock) {
  EXPECT_EQ(sdk::Orientation::getOrientation(), InterfaceOrientationMask::all);
  const std::pair<const char*, InterfaceOrientationMask> steps[] = {
      {"lockToPortrait", InterfaceOrientationMask::portrait},
      {"lockToLandscapeLeft", InterfaceOrientationMask::landscapeLeft},
      {"lockToLandscape", InterfaceOrientationMask::landscape},
      {"lockToAllOrientationsButUpsideDown", InterfaceOrientationMask::allButUpsideDown},
      {"unlockAllOrientations", InterfaceOrientationMask::all},
  };
  for (const auto& [method, mask] : steps) {
    call("Orientation", method);
    EXPECT_EQ(sdk::Orientation::getOrientation(), mask) << method;
  }
}

// The least a delegate needs here: it owns the window through which the module finds the root view
// controller.
class WindowDelegate : public uikit::Responder, public uikit::ApplicationDelegate {
 public:
  std::shared_ptr<uikit::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<uikit::Window> window) override { window_ = std::move(window); }

 private:
  std::shared_ptr<uikit::Window> window_;
};

TEST_F(SdkModulesTest, HomeIndicatorModuleReachesTheControllerThroughTheDelegatesWindow) {
  const auto app = uikit::Application::sharedApplication();
  auto delegate = std::make_shared<WindowDelegate>();
  // The module gets no controller handed to it. It has to go from the shared application to the
  // delegate, its window and that window's root controller, so the chain must be complete before
  // the first call.
  app->setDelegate(delegate);
  delegate->setWindow(std::make_shared<uikit::Window>(uikit::Screen::mainScreen()->bounds()));
  auto controller = std::make_shared<sdk::HomeIndicatorViewController>();
  EXPECT_FALSE(controller->prefersHomeIndicatorAutoHidden());
  delegate->window()->setRootViewController(controller);
  delegate->window()->makeKeyAndVisible();

  call("RNHomeIndicator", "autoHidden");
  EXPECT_TRUE(controller->prefersHomeIndicatorAutoHidden());
  // The flag must get past the controller to the screen, which is why the window was made visible
  // first.
  EXPECT_TRUE(uikit::Screen::mainScreen()->isHomeIndicatorAutoHidden());
  call("RNHomeIndicator", "alwaysVisible");
  EXPECT_FALSE(controller->prefersHomeIndicatorAutoHidden());
  EXPECT_FALSE(uikit::Screen::mainScreen()->isHomeIndicatorAutoHidden());

  // Another root view controller does not know the flag: a warning, nothing else.
  delegate->window()->setRootViewController(std::make_shared<uikit::ViewController>());
  rn::LogCapture log;
  call("RNHomeIndicator", "autoHidden");
  EXPECT_TRUE(log.contains("is not a HomeIndicatorViewController"));
  // The shared application outlives this test, so the delegate is taken out again.
  app->setDelegate(nullptr);
}

TEST_F(SdkModulesTest, PushEventsReachListeningJavaScript) {
  // Nobody listens: nothing is sent, and a notification's handler is dropped uncalled.
  int calls = 0;
  sdk::RNCPushNotificationIOS::didRegisterForRemoteNotificationsWithDeviceToken({0xAB});
  sdk::RNCPushNotificationIOS::didReceiveRemoteNotification({}, [&](auto) { ++calls; });
  EXPECT_TRUE(received().empty());
  // The unheard notification must not be kept as pending either, or its handler would wait for an
  // answer that nobody will give.
  EXPECT_EQ(sdk::RNCPushNotificationIOS::pendingNotificationCount(), 0u);

  // Listening counts for the whole module: only this event is named, yet the registration error
  // sent below arrives as well.
  call("RNCPushNotificationIOS", "addListener", {"remoteNotificationsRegistered"});
  foundation::Data token(32);
  // The bytes run 0x0F, 0x17, 0x1F, 0x27 and so on, up to 0xFF at index 30; at index 31 the sum is
  // 263, which the cast wraps to 0x07. The first and last bytes need a leading zero in the hex
  // text.
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 8 + 0x0F);
  sdk::RNCPushNotificationIOS::didRegisterForRemoteNotificationsWithDeviceToken(token);

  // The description becomes the event's message, and the whole user info, description included,
  // becomes its details.
  foundation::Error error{"NSCocoaErrorDomain",
                          3010,
                          {{foundation::kLocalizedDescriptionKey,
                            std::string("remote notifications are not supported")},
                           {"reason", std::string("simulator")}}};
  sdk::RNCPushNotificationIOS::didFailToRegisterForRemoteNotificationsWithError(error);

  const auto events = received();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "remoteNotificationsRegistered");
  const std::string* hex = events[0].second.get("deviceToken")->asString();
  ASSERT_TRUE(hex);
  // Two digits for each of the 32 bytes; a lost leading zero would make the text shorter.
  EXPECT_EQ(hex->size(), 64u);
  EXPECT_EQ(hex->substr(0, 8), "0f171f27");
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(events[1].first, "remoteNotificationRegistrationError");
  EXPECT_EQ(events[1].second,
            Value(rn::Object{{"message", "remote notifications are not supported"},
                             {"code", 3010},
                             {"details", rn::Object{{foundation::kLocalizedDescriptionKey,
                                                     "remote notifications are not supported"},
                                                    {"reason", "simulator"}}}}));
}

TEST_F(SdkModulesTest, RemoteNotificationHandlerIsCalledOnceWhenJavaScriptFinishesIt) {
  call("RNCPushNotificationIOS", "addListener", {"remoteNotificationReceived"});
  std::vector<uikit::BackgroundFetchResult> results;
  // The handler may be called on the module's queue, so the results need a lock of their own.
  std::mutex resultsMutex;
  auto handler = [&](uikit::BackgroundFetchResult result) {
    std::lock_guard lock(resultsMutex);
    results.push_back(result);
  };
  const foundation::Dictionary payload{
      {"aps", foundation::Dictionary{{"content-available", std::int64_t{1}}}},
      {"show", std::string("42")}};
  // The same payload is sent twice on purpose: the identifiers must differ even when the contents
  // do not.
  sdk::RNCPushNotificationIOS::didReceiveRemoteNotification(payload, handler);
  sdk::RNCPushNotificationIOS::didReceiveRemoteNotification(payload, handler);

  const auto events = received();
  ASSERT_EQ(events.size(), 2u);
  const std::string first = *events[0].second.get("notificationId")->asString();
  const std::string second = *events[1].second.get("notificationId")->asString();
  EXPECT_NE(first, second);
  // The payload's entries stand at the top level of the event body, beside the added
  // notificationId.
  EXPECT_EQ(*events[0].second.get("show"), Value("42"));
  EXPECT_EQ(*events[0].second.get("aps"), Value(rn::Object{{"content-available", 1}}));
  EXPECT_EQ(sdk::RNCPushNotificationIOS::pendingNotificationCount(), 2u);
  EXPECT_TRUE(results.empty());  // not before JavaScript finishes

  // The second notification is finished first. The results must come in that order, which proves
  // that the identifier selects the handler and not the order of arrival.
  call("RNCPushNotificationIOS", "onFinishRemoteNotification",
       {second, "UIBackgroundFetchResultNewData"});
  call("RNCPushNotificationIOS", "onFinishRemoteNotification",
       {first, "UIBackgroundFetchResultFailed"});
  rn::LogCapture log;
  // This identifier was used up by the call before, so the module only logs a message and the
  // handler is not called again.
  call("RNCPushNotificationIOS", "onFinishRemoteNotification",
       {first, "UIBackgroundFetchResultNoData"});
  EXPECT_TRUE(log.contains("there is no remote notification"));
  std::lock_guard lock(resultsMutex);
  EXPECT_EQ(results,
            (std::vector<uikit::BackgroundFetchResult>{uikit::BackgroundFetchResult::newData,
                                                       uikit::BackgroundFetchResult::failed}));
  EXPECT_EQ(sdk::RNCPushNotificationIOS::pendingNotificationCount(), 0u);
}

// Compares pointers, so the very object that was registered must be handed back, not an equal
// copy.
TEST(PushNotifications, KeepTheLatestSettings) {
  auto settings =
      std::make_shared<const uikit::UserNotificationSettings>(uikit::UserNotificationSettings{
          uikit::UserNotificationType::alert | uikit::UserNotificationType::badge, {"play"}});
  sdk::RNCPushNotificationIOS::didRegisterUserNotificationSettings(settings);
  EXPECT_EQ(sdk::RNCPushNotificationIOS::notificationSettings(), settings);
}

}  // namespace
