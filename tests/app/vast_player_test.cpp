/*
 * Drives the player view in three ways: built directly, made by a bare manager, and reached
 * through a bridge as a React Native component. The counting subclass replaces the four step
 * methods, so `steps` shows which hook ran and in what order. In the bridge tests createView puts
 * a view under a numeric tag, and commands find it again by that tag. Commands take effect later
 * on the main queue, so those tests wait with a deadline before they read the steps or the log.
 */
#include "app/vast_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/vast_player_manager.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "tests/app/app_fixtures.h"

using rn::Value;

namespace {

// A VastPlayer that counts its ad steps, in order.
class CountingPlayer : public VastPlayer {
 public:
  using VastPlayer::VastPlayer;
  // The overrides do not call the base versions, so a test sees that a step was reached and
  // nothing of what the real player does in it.
  void setUpAds() override { steps.push_back("setUpAds"); }
  void adTagUrlDidChange() override { steps.push_back("adTagUrlDidChange"); }
  void handleContentDidFinishPlaying() override {
    steps.push_back("handleContentDidFinishPlaying");
  }
  void handleDestroyAds() override { steps.push_back("handleDestroyAds"); }
  std::vector<std::string> steps;
};

// The manager's own view factory steps, making counting players.
class CountingManager : public VastPlayerManager {
 public:
  // Replaces only the choice of class. The view still goes through makeView, which is where the
  // "setUpAds" step seen in the tests below comes from.
  std::shared_ptr<uikit::View> view() override { return makeView<CountingPlayer>(); }
};

// The time starts as a present integer zero, while the other three properties start absent. The
// ASSERT guards the dereference after it, but it leaves only this helper, so the calling test goes
// on.
void expectInitialValues(const VastPlayer& player) {
  ASSERT_TRUE(player.contentCurrentTime());
  EXPECT_EQ(*player.contentCurrentTime(), VastPlayer::Number(std::int64_t{0}));
  EXPECT_FALSE(player.adTagUrl());
  EXPECT_FALSE(player.onResumeRequest());
  EXPECT_FALSE(player.onPauseRequest());
}

// The ad set-up is not part of construction. A virtual call from a base constructor would not
// reach an override in C++, so the hook has to run on a finished object, as the manager does it.
TEST(VastPlayer, BothConstructorsSetTheInitialValuesAndRunNoStep) {
  CountingPlayer fromFrame(uikit::Rect{{1, 2}, {3, 4}});
  CountingPlayer fromArchive{uikit::Coder{}};
  expectInitialValues(fromFrame);
  expectInitialValues(fromArchive);
  EXPECT_EQ(fromFrame.frame(), (uikit::Rect{{1, 2}, {3, 4}}));
  EXPECT_TRUE(fromFrame.steps.empty());
  EXPECT_TRUE(fromArchive.steps.empty());
}

TEST(VastPlayer, EveryStoreOfTheAdTagUrlRunsItsStepAndNothingElseDoes) {
  CountingPlayer player(uikit::Rect{});
  player.setAdTagUrl("https://ads.example/tag?x=1");
  // Storing an equal URL still runs the step, as the setter does not skip unchanged values. With
  // the clearing to nullopt below that makes three entries for three stores.
  player.setAdTagUrl("https://ads.example/tag?x=1");
  EXPECT_EQ(player.adTagUrl(), "https://ads.example/tag?x=1");
  player.setAdTagUrl(std::nullopt);
  EXPECT_FALSE(player.adTagUrl());
  EXPECT_EQ(player.steps, std::vector<std::string>(3, "adTagUrlDidChange"));

  // Starts the second half from an empty list, so that a step run by one of the other three
  // setters would show.
  player.steps.clear();
  player.setContentCurrentTime(VastPlayer::Number(12.5));
  player.setOnResumeRequest([](rn::Object) {});
  player.setOnPauseRequest([](rn::Object) {});
  EXPECT_TRUE(player.steps.empty());
}

TEST(VastPlayerManager, MakesEachViewWithItsAdsSetUpOnce) {
  CountingManager manager;
  const auto first = std::dynamic_pointer_cast<CountingPlayer>(manager.view());
  const auto second = std::dynamic_pointer_cast<CountingPlayer>(manager.view());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->frame(), uikit::Rect{});
  expectInitialValues(*first);
  // Exactly one entry: the factory runs the set-up itself, and setting the frame and initial
  // values adds no step.
  EXPECT_EQ(first->steps, std::vector<std::string>{"setUpAds"});
  // The real factory makes a VastPlayer.
  VastPlayerManager plain;
  EXPECT_TRUE(std::dynamic_pointer_cast<VastPlayer>(plain.view()));
}

// A bridge whose "VastPlayerManager" makes counting players, as React Native would use it.
class VastPlayerBridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Runs what an earlier test may have left on the queue, so that it cannot act during this one.
    dispatch::drainMainQueue();  // the test thread is the main thread
    rn::ModuleRegistry registry;
    registry.add<CountingManager>("VastPlayerManager");
    bridge = rn::Bridge::create(registry);
    manager = bridge->module<CountingManager>("VastPlayerManager");
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
    // manager without checking it.
    ASSERT_TRUE(manager);
    ui = bridge->uiManager();
  }
  void TearDown() override { bridge->invalidate(); }

  std::shared_ptr<rn::Bridge> bridge;
  // The instance that belongs to the bridge, not a fresh one: a command resolves its tag through
  // the manager's bridge, and a manager without one only logs a warning.
  std::shared_ptr<CountingManager> manager;
  std::shared_ptr<rn::UIManager> ui;
};

TEST_F(VastPlayerBridgeTest, ComponentPropertiesAreTypedAndHandlersAreNeverCalled) {
  const auto description = bridge->moduleDescriptions();
  const auto it = std::find_if(description.begin(), description.end(),
                               [](const auto& d) { return d.name == "VastPlayerManager"; });
  ASSERT_NE(it, description.end());
  ASSERT_TRUE(it->viewManager);
  EXPECT_EQ(it->viewManager->componentName, "VastPlayer");
  std::vector<std::pair<std::string, std::string>> properties;
  for (const auto& p : it->viewManager->properties) properties.emplace_back(p.name, p.typeName);
  // The comparison covers the order as well as the names and types.
  EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{
                            {"contentCurrentTime", "NSNumber"},
                            {"adTagUrl", "NSString"},
                            {"onResumeRequest", "RCTDirectEventBlock"},
                            {"onPauseRequest", "RCTDirectEventBlock"}}));
  EXPECT_EQ(it->viewManager->commands,
            (std::vector<std::string>{"contentDidFinishPlaying", "destroyAds"}));

  int handlerCalls = 0;
  // One handler serves both event properties, so a single counter shows whether setting or
  // clearing either of them calls it.
  const rn::Function handler = [&](std::vector<Value>) { ++handlerCalls; };
  auto view = std::dynamic_pointer_cast<CountingPlayer>(
      ui->createView(5, "VastPlayer",
                     {{"contentCurrentTime", 42.25},
                      {"adTagUrl", "https://ads.example/vmap"},
                      {"onResumeRequest", handler},
                      {"onPauseRequest", handler},
                      {"unknownProp", 1}}));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->contentCurrentTime(), VastPlayer::Number(42.25));
  EXPECT_EQ(view->adTagUrl(), "https://ads.example/vmap");
  EXPECT_TRUE(view->onResumeRequest());
  EXPECT_TRUE(view->onPauseRequest());
  // The order matters: the factory sets up the ads before createView applies the properties, so
  // the URL step finds a view that is already set up. The unknown property adds no step and does
  // not stop the view from being made.
  EXPECT_EQ(view->steps, (std::vector<std::string>{"setUpAds", "adTagUrlDidChange"}));

  // A null from JavaScript clears a property: the URL goes back to nullopt and the handler to
  // empty.
  ui->updateView(5, {{"adTagUrl", nullptr}, {"onPauseRequest", nullptr}});
  EXPECT_FALSE(view->adTagUrl());
  EXPECT_FALSE(view->onPauseRequest());
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(VastPlayerBridgeTest, CommandsReachTheViewOnTheMainQueueInCallOrder) {
  auto view = std::dynamic_pointer_cast<CountingPlayer>(
      ui->createView(7, "VastPlayer", {{"adTagUrl", "https://a/"}}));
  ASSERT_TRUE(view);
  // Drops the two steps from creation, so the sizes waited for below count commands only.
  view->steps.clear();

  manager->contentDidFinishPlaying(7);
  manager->destroyAds(7);
  EXPECT_TRUE(view->steps.empty());  // returned before the steps ran
  ASSERT_TRUE(apptest::waitUntil([&] { return view->steps.size() == 2; }));
  EXPECT_EQ(view->steps,
            (std::vector<std::string>{"handleContentDidFinishPlaying", "handleDestroyAds"}));

  // After destroyAds the view keeps its properties and takes commands and sets as before, also
  // as view commands from JavaScript (by name and by index).
  EXPECT_EQ(view->adTagUrl(), "https://a/");
  // A result that tests false means the command was accepted. Index 0 is the first name in the
  // command list, contentDidFinishPlaying, so the two calls add handleDestroyAds and then
  // handleContentDidFinishPlaying.
  ASSERT_FALSE(ui->dispatchViewManagerCommand(7, "destroyAds", {}));
  ASSERT_FALSE(ui->dispatchViewManagerCommand(7, 0, {}));
  ASSERT_TRUE(apptest::waitUntil([&] { return view->steps.size() == 4; }));
  EXPECT_EQ(view->steps[2], "handleDestroyAds");
  EXPECT_EQ(view->steps[3], "handleContentDidFinishPlaying");
  ui->updateView(7, {{"adTagUrl", "https://b/"}});
  // Read without waiting: unlike a command, a property update is applied before updateView
  // returns.
  EXPECT_EQ(view->adTagUrl(), "https://b/");
}

TEST_F(VastPlayerBridgeTest, CommandsWithoutATargetOnlyWarn) {
  rn::LogCapture log;
  manager->destroyAds(99);  // no view under the tag
  // The lookup happens in the queued part of the command, so the warning appears only after the
  // call has returned.
  ASSERT_TRUE(apptest::waitUntil(
      [&] { return log.contains("no VastPlayer is registered under the tag 99"); }));

  const auto orphan = std::make_shared<VastPlayerManager>();  // no bridge
  orphan->contentDidFinishPlaying(7);
  ASSERT_TRUE(apptest::waitUntil([&] { return log.contains("there is no bridge"); }));
}

// Tags arrive as doubles, and converting one that does not fit an integer is undefined in C++, so
// the limits are tested explicitly. NaN becomes 0, and 9.3e18, just above the largest 64-bit value
// of about 9.22e18, becomes that largest value. A fraction is cut towards zero: -12.9 gives -12,
// not -13.
TEST_F(VastPlayerBridgeTest, CommandTagsThatAreNoIntegersAreClamped) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double node;
    const char* tag;
  } cases[] = {
      {std::nan(""), "0"},
      {kInfinity, "9223372036854775807"},
      {-kInfinity, "-9223372036854775808"},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {9.3e18, "9223372036854775807"},
      {-12.9, "-12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // A new capture for each case, because several cases expect the same text and an earlier
    // message would otherwise satisfy a later one.
    rn::LogCapture log;
    manager->destroyAds(c.node);
    EXPECT_TRUE(apptest::waitUntil([&] {
      return log.contains(std::string("no VastPlayer is registered under the tag ") + c.tag);
    }));
  }
}

}  // namespace
