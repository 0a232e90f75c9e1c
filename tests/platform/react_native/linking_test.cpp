/*
 * Drives the linking module and the right-to-left utility the way an application and JavaScript do
 * together. The linking tests feed URLs and user activities to static application hooks, while
 * JavaScript calls go through a real bridge, and the events that come out are recorded as text
 * under a mutex. Exported methods run later on the main queue, which the test thread has to pump
 * itself. The I18n tests first check the rules on a private utility object, then show that the
 * module changes the process-wide one.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/react_native/bridge.h"
#include "platform/react_native/i18n_manager.h"
#include "platform/react_native/linking_manager.h"
#include "platform/react_native/log.h"
#include "platform/uikit/application.h"
#include "tests/support/react_native_probes.h"

using rn::LinkingManager;
using rn::Value;
using rntest::waitUntil;

namespace {

// The text must parse, because the result is dereferenced without a check.
foundation::Url url(const char* text) { return *foundation::Url::parse(text); }

// With std::nullopt the page URL is never set, which gives a web activity that has nothing to
// open.
std::shared_ptr<uikit::UserActivity> activity(const char* type,
                                              std::optional<const char*> webpage) {
  auto a = std::make_shared<uikit::UserActivity>(type);
  if (webpage) a->setWebpageURL(url(*webpage));
  return a;
}

// A bridge with the linking manager, whose device events the test records.
class LinkingTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    rn::ModuleRegistry registry;
    registry.add<LinkingManager>("RCTLinkingManager");
    bridge = rn::Bridge::create(registry);
    linking = bridge->module<LinkingManager>("LinkingManager");
    ASSERT_TRUE(linking);
    // The callback captures the fixture, so TearDown invalidates the bridge while the mutex and
    // the event list still exist.
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + body.toString());
    });
  }
  void TearDown() override { bridge->invalidate(); }

  // Runs an exported method (on the main queue) and waits until it has run.
  void callAndWait(const char* method, std::vector<Value> arguments) {
    // The marker is queued behind the method on the same serial queue, so once it has run the
    // method has run too. Blocking here instead of pumping would hang, since this thread is the
    // one that serves the main queue. A plain bool is enough because the flag is written and read
    // on this one thread.
    bool ran = false;
    ASSERT_TRUE(bridge->callMethod("LinkingManager", method, std::move(arguments)).ok());
    dispatch::async(dispatch::mainQueue(), [&ran] { ran = true; });
    ASSERT_TRUE(dispatch::runMainUntil([&] { return ran; }));
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Gives the first resolved value, or undefined when the promise was rejected. The checks are
  // EXPECTs because a fatal gtest assertion cannot be used in a function that returns a value.
  Value promiseResult(const char* method, std::vector<Value> arguments) {
    rntest::PromiseProbe probe;
    EXPECT_TRUE(
        bridge->callMethod("LinkingManager", method, std::move(arguments), probe.callbacks()).ok());
    EXPECT_TRUE(probe.waitSettled());
    return probe.resolved().empty() ? Value() : probe.resolved().front();
  }

  std::shared_ptr<uikit::Application> app = uikit::Application::sharedApplication();
  std::shared_ptr<rn::Bridge> bridge;
  std::shared_ptr<LinkingManager> linking;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(LinkingTest, OpenedUrlsAndWebActivitiesBecomeUrlEventsWhileJavaScriptListens) {
  // Counts calls of the restoration handler; it has to stay at zero, even for activities that are
  // turned into events.
  int restorations = 0;
  const uikit::RestorationHandler handler = [&](auto) { ++restorations; };

  // Nobody listens yet: the answer is true and nothing is sent.
  EXPECT_TRUE(LinkingManager::applicationOpenURL(app, url("quorvanel://early"), {}));
  EXPECT_TRUE(received().empty());

  callAndWait("addListener", {"url"});
  EXPECT_TRUE(LinkingManager::applicationOpenURL(
      app, url("quorvanel://unknown/path?x=1"),
      {{uikit::kOpenURLOptionsSourceApplicationKey, std::string("com.other")}}));
  EXPECT_TRUE(LinkingManager::applicationContinueUserActivity(
      app, activity(uikit::kUserActivityTypeBrowsingWeb, "https://quorvanel.example/watch/7"),
      handler));
  // This activity has a page but not the web browsing type, and the next has the type but no page.
  // Both are answered with true, yet neither adds an event, so the list below holds two entries.
  EXPECT_TRUE(LinkingManager::applicationContinueUserActivity(
      app, activity("com.quorvanel.handoff", "https://x.example/"), handler));
  EXPECT_TRUE(LinkingManager::applicationContinueUserActivity(
      app, activity(uikit::kUserActivityTypeBrowsingWeb, std::nullopt), handler));
  EXPECT_EQ(received(),
            (std::vector<std::string>{R"(url {"url":"quorvanel://unknown/path?x=1"})",
                                      R"(url {"url":"https://quorvanel.example/watch/7"})"}));
  EXPECT_EQ(restorations, 0);

  // Takes back the one listener added above, so the late URL is again answered with true but not
  // sent.
  callAndWait("removeListeners", {1});
  EXPECT_TRUE(LinkingManager::applicationOpenURL(app, url("quorvanel://late"), {}));
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(LinkingTest, InitialUrlComesFromTheLaunchOptions) {
  auto web = activity(uikit::kUserActivityTypeBrowsingWeb, "https://quorvanel.example/a");
  // The activity inside is the same web activity whatever type is passed. The "other activity"
  // case therefore shows that the type entry beside it decides, not the type the activity itself
  // carries.
  auto activityOptions = [&](const char* type) {
    return foundation::Dictionary{
        {uikit::kLaunchOptionsUserActivityDictionaryKey,
         foundation::Dictionary{{uikit::kLaunchOptionsUserActivityTypeKey, std::string(type)},
                                {uikit::kLaunchOptionsUserActivityKey, web}}}};
  };
  auto both = activityOptions(uikit::kUserActivityTypeBrowsingWeb);
  // With both sources present, the plain URL must win over the activity's page.
  both.emplace(uikit::kLaunchOptionsURLKey, url("quorvanel://launch"));

  const struct {
    const char* what;
    std::optional<uikit::LaunchOptions> options;
    Value expected;
  } cases[] = {
      {"no options", std::nullopt, nullptr},
      {"empty", uikit::LaunchOptions{}, nullptr},
      {"url", uikit::LaunchOptions{{uikit::kLaunchOptionsURLKey, url("quorvanel://launch")}},
       "quorvanel://launch"},
      {"web activity", activityOptions(uikit::kUserActivityTypeBrowsingWeb),
       "https://quorvanel.example/a"},
      {"other activity", activityOptions("com.quorvanel.handoff"), nullptr},
      {"url first", both, "quorvanel://launch"},
  };
  for (const auto& c : cases) {
    // The one module instance is reused, so each case replaces the launch options of the case
    // before.
    linking->setLaunchOptions(c.options);
    EXPECT_EQ(promiseResult("getInitialURL", {}), c.expected) << c.what;
  }
}

TEST_F(LinkingTest, OpensAndAnswersForUrls) {
  EXPECT_EQ(promiseResult("canOpenURL", {"https://quorvanel.example/"}), Value(true));
  EXPECT_EQ(promiseResult("openURL", {"https://quorvanel.example/"}), Value(true));
  // A null URL still gets through the call itself, which reports ok; the failure arrives later as
  // a single rejection of the promise.
  rntest::PromiseProbe rejected;
  ASSERT_TRUE(
      bridge->callMethod("LinkingManager", "openURL", {nullptr}, rejected.callbacks()).ok());
  ASSERT_TRUE(rejected.waitSettled());
  EXPECT_EQ(rejected.rejected().size(), 1u);
}

// The calls build on each other. "ar-EG" alone is not enough, with permission it turns the layout,
// "en-GB" turns it back although permission remains, and forcing wins over the language.
TEST(I18n, RightToLeftNeedsPermissionAndARightToLeftLanguage) {
  rn::I18nUtil util;
  EXPECT_FALSE(util.isRTLAllowed());
  EXPECT_TRUE(util.doLeftAndRightSwapInRTL());
  util.setApplicationLanguage("ar-EG");
  EXPECT_FALSE(util.isRTL());
  util.allowRTL(true);
  EXPECT_TRUE(util.isRTL());
  util.setApplicationLanguage("en-GB");
  EXPECT_FALSE(util.isRTL());
  util.forceRTL(true);
  EXPECT_TRUE(util.isRTL());
}

TEST(I18n, ModuleReachesTheSharedUtility) {
  dispatch::drainMainQueue();
  rn::ModuleRegistry registry;
  registry.add<rn::I18nManager>("RCTI18nManager");
  auto bridge = rn::Bridge::create(registry);
  const auto shared = rn::I18nUtil::sharedInstance();
  // The shared utility outlives the test. Clearing the permission first makes the wait below prove
  // that the module set it, and clearing it again at the end leaves nothing for later tests.
  shared->allowRTL(false);
  ASSERT_TRUE(bridge->callMethod("I18nManager", "allowRTL", {true}).ok());
  ASSERT_TRUE(waitUntil([&] { return shared->isRTLAllowed(); }));
  // The constants come back directly in the call's result, with no promise. Here isRTL is false
  // despite the permission, as the language is "en".
  const auto constants = bridge->callMethod("I18nManager", "getConstants", {});
  ASSERT_TRUE(constants.ok());
  EXPECT_EQ(constants.value,
            Value(rn::Object{
                {"isRTL", false}, {"doLeftAndRightSwapInRTL", true}, {"localeIdentifier", "en"}}));
  shared->allowRTL(false);
  bridge->invalidate();
}

}  // namespace
