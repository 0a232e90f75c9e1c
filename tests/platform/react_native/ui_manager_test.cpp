/*
 * Exercises the UI manager with a small view class and its manager. The manager declares
 * properties and commands; the bridge describes them, the UI manager creates views by component
 * name and keeps them under React tags, and property values are converted before they reach the
 * view's setters. Commands travel from the UI manager to the view manager, which finds the view
 * again by its tag on the main queue. Creation and commands sent through the bridge finish later,
 * so the tests wait for their effects.
 */
#include <gtest/gtest.h>

#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "tests/support/react_native_probes.h"

using rn::Value;
using rntest::waitUntil;

namespace {

// Keeps what its setters were given, so a test can read it back. An empty optional or an empty
// block means that the property was cleared or never set.
class Player : public uikit::View {
 public:
  void setContentTime(std::optional<double> time) { contentTime = time; }
  void setAdTagUrl(std::optional<std::string> url) {
    adTagUrl = std::move(url);
    ++adTagUrlSets;
  }
  void setOnDone(rn::DirectEventBlock block) { onDone = std::move(block); }
  void setMuted(std::optional<bool> flag) { muted = flag; }

  std::optional<double> contentTime;
  std::optional<std::string> adTagUrl;
  // Counts setter calls, which tells a property set to empty from one that was not touched.
  int adTagUrlSets = 0;
  rn::DirectEventBlock onDone;
  std::optional<bool> muted;
  std::vector<std::string> commands;  // main thread
};

class PlayerManager : public rn::ViewManager {
 public:
  // The order matters: a command may be sent by its index here, so finish is 0 and seek is 1.
  static std::vector<rn::ExportedMethod> exportedMethods() {
    return {
        rn::method({"", "finish:(nonnull NSNumber *)node", false}, &PlayerManager::finish),
        rn::method({"", "seek:(nonnull NSNumber *)node to:(nonnull NSNumber *)seconds", false},
                   &PlayerManager::seek),
    };
  }
  // The type names in the module description follow from the setters' parameter types, for example
  // std::optional<bool> gives BOOL.
  static std::vector<rn::ViewProperty> viewProperties() {
    return {
        rn::viewProperty("contentTime", &Player::setContentTime),
        rn::viewProperty("adTagUrl", &Player::setAdTagUrl),
        rn::viewProperty("onDone", &Player::setOnDone),
        rn::viewProperty("muted", &Player::setMuted),
    };
  }
  std::shared_ptr<uikit::View> view() override { return std::make_shared<Player>(); }

  void finish(double node) { onView(node, "finish"); }
  void seek(double node, double seconds) { onView(node, "seek " + Value(seconds).toString()); }

 private:
  void onView(double node, std::string command) {
    // Views are looked up and changed on the main queue. The weak pointer keeps a waiting block
    // from prolonging the bridge's life; if the bridge is gone by then, the command is dropped.
    dispatch::async(dispatch::mainQueue(), [weakBridge = std::weak_ptr(bridge()), node, command] {
      const auto bridge = weakBridge.lock();
      if (!bridge) return;
      const auto view = bridge->uiManager()->viewForReactTag(static_cast<rn::ReactTag>(node));
      // The cast gives null both for a tag without a view and for a view of another class, and the
      // command is then ignored.
      if (auto* player = dynamic_cast<Player*>(view.get())) player->commands.push_back(command);
    });
  }
};

class UIManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();
    rn::ModuleRegistry registry;
    registry.add<PlayerManager>("PlayerManager");
    bridge = rn::Bridge::create(registry);
    ui = bridge->uiManager();
  }
  // Creates the view through the JavaScript road and waits for it.
  std::shared_ptr<Player> create(rn::ReactTag tag, rn::Object props) {
    EXPECT_TRUE(
        bridge->callMethod("UIManager", "createView", {tag, "Player", 1, std::move(props)}).ok());
    // The call can return before the view exists, so its appearance under the tag is what marks
    // the end of creation.
    EXPECT_TRUE(waitUntil([&] { return ui->viewForReactTag(tag) != nullptr; }));
    return std::dynamic_pointer_cast<Player>(ui->viewForReactTag(tag));
  }

  // As a member it is constructed before SetUp runs, so messages from the bridge's creation are
  // captured too.
  rn::LogCapture log;
  std::shared_ptr<rn::Bridge> bridge;
  std::shared_ptr<rn::UIManager> ui;
};

TEST_F(UIManagerTest, DescribesTheComponent) {
  const auto descriptions = bridge->moduleDescriptions();
  // One module was registered, yet two are described: the bridge brings one of its own, and the
  // registered manager comes second.
  ASSERT_EQ(descriptions.size(), 2u);
  const auto& manager = descriptions[1];
  ASSERT_TRUE(manager.viewManager);
  EXPECT_EQ(manager.viewManager->componentName, "Player");
  std::vector<std::string> properties;
  for (const auto& p : manager.viewManager->properties)
    properties.push_back(p.name + ":" + p.typeName);
  EXPECT_EQ(properties, (std::vector<std::string>{"contentTime:NSNumber", "adTagUrl:NSString",
                                                  "onDone:RCTDirectEventBlock", "muted:BOOL"}));
  EXPECT_EQ(manager.viewManager->commands, (std::vector<std::string>{"finish", "seek"}));
}

TEST_F(UIManagerTest, SetsDeclaredPropertiesByTheirType) {
  std::vector<Value> doneBodies;
  // The undeclared property must not disturb the others, and the number 1 must arrive as true for
  // the BOOL property.
  const auto player = create(7, {{"contentTime", 3.5},
                                 {"adTagUrl", "https://ads.example/tag"},
                                 {"undeclared", 1},
                                 {"muted", 1},
                                 {"onDone", rn::Function([&](std::vector<Value> arguments) {
                                    doneBodies.push_back(arguments.at(0));
                                  })}});
  ASSERT_TRUE(player);
  EXPECT_EQ(player->contentTime, 3.5);
  EXPECT_EQ(player->adTagUrl, "https://ads.example/tag");
  EXPECT_EQ(player->muted, true);
  ASSERT_TRUE(player->onDone);
  player->onDone({{"reason", "first"}});
  player->onDone({});
  EXPECT_EQ(doneBodies, (std::vector<Value>{rn::Object{{"reason", "first"}}, rn::Object{}}));

  // null clears; a value that does not convert is not set.
  ui->updateView(
      7, {{"adTagUrl", nullptr}, {"onDone", nullptr}, {"contentTime", "soon"}, {"muted", nullptr}});
  EXPECT_EQ(player->adTagUrl, std::nullopt);
  // One call came from the creation and one from null, so null does go through the setter, with an
  // empty value.
  EXPECT_EQ(player->adTagUrlSets, 2);
  EXPECT_FALSE(player->onDone);
  EXPECT_EQ(player->muted, std::nullopt);
  // "soon" is not a number, so the setter is not called and 3.5 from the creation stays.
  EXPECT_EQ(player->contentTime, 3.5);
  EXPECT_TRUE(
      log.contains(R"(Invalid value "soon" for the property contentTime (NSNumber) of Player)"));
}

TEST_F(UIManagerTest, CommandsReachTheManagerWithTheTagFirst) {
  const auto player = create(11, {});
  ASSERT_TRUE(player);
  // An empty result means that the command was accepted; otherwise the result is the error text.
  EXPECT_EQ(ui->dispatchViewManagerCommand(11, "finish", {}), std::nullopt);
  EXPECT_EQ(ui->dispatchViewManagerCommand(11, 1, {12.5}), std::nullopt);  // "seek" by index
  ASSERT_TRUE(
      bridge->callMethod("UIManager", "dispatchViewManagerCommand", {11, "finish", rn::Array{}})
          .ok());
  // Commands only reach the view through the main queue, so all three are awaited before their
  // order is compared.
  ASSERT_TRUE(waitUntil([&] { return player->commands.size() == 3; }));
  EXPECT_EQ(player->commands, (std::vector<std::string>{"finish", "seek 12.5", "finish"}));

  EXPECT_EQ(ui->dispatchViewManagerCommand(11, "explode", {}),
            std::optional<std::string>(R"(PlayerManager has no command "explode")"));
  EXPECT_TRUE(log.contains(R"(PlayerManager has no command "explode")"));
  // The indexes end at 1, so 2 names no command.
  EXPECT_TRUE(ui->dispatchViewManagerCommand(11, 2, {}));
  EXPECT_TRUE(ui->dispatchViewManagerCommand(11, "seek", {}));  // wrong argument count
  EXPECT_TRUE(ui->dispatchViewManagerCommand(99, "finish", {}));
  EXPECT_TRUE(log.contains("no view is registered under React tag 99"));
}

TEST_F(UIManagerTest, RegistryAnswersTheViewForATagOrNone) {
  EXPECT_EQ(ui->viewForReactTag(5), nullptr);
  // A component without a manager yields no view and leaves the tag free, so tag 5 can be used
  // right after.
  EXPECT_EQ(ui->createView(5, "Nothing", {}), nullptr);
  EXPECT_TRUE(log.contains("No view manager is registered for the component Nothing"));
  const auto view = ui->createView(5, "Player", {});
  ASSERT_TRUE(view);
  EXPECT_EQ(ui->viewForReactTag(5), view);
  // Removal ends the lookup by tag, although the test still holds the view itself.
  ui->removeView(5);
  EXPECT_EQ(ui->viewForReactTag(5), nullptr);
}

}  // namespace
