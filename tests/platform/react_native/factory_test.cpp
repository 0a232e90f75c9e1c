/*
 * Starts React Native through the factory with a recording host in place of a JavaScript engine,
 * then checks what the host was given and what the window shows. The delegate supplies the
 * modules, the bundle location and the root view controller, and the factory joins them into a
 * bridge, a root view and a host. The fixture installs its host through a global setting, so it
 * has to be removed again after each test. The last test covers the dependency provider alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/bundle.h"
#include "platform/react_native/dependency_provider.h"
#include "platform/react_native/linking_manager.h"
#include "platform/react_native/log.h"
#include "platform/react_native/react_native_factory.h"
#include "platform/react_native/view_manager.h"
#include "platform/uikit/screen.h"
#include "tests/support/react_native_probes.h"

using rn::Value;

namespace {

class PlainManager : public rn::ViewManager {
 public:
  // Asks for main-queue set-up, which puts this module on the provider's list; PlainModule does
  // not ask and stays off it.
  static bool requiresMainQueueSetup() { return true; }
  std::shared_ptr<uikit::View> view() override { return std::make_shared<uikit::View>(); }
};

class PlainModule : public rn::BridgeModule {};

// A host that records what it was asked to start.
class RecordingHost : public rn::JavaScriptHost {
 public:
  // Keeps the whole start request and runs no JavaScript.
  void start(rn::JavaScriptStart start) override { starts.push_back(std::move(start)); }
  std::vector<rn::JavaScriptStart> starts;
};

class TestDelegate : public rn::DefaultReactNativeFactoryDelegate {
 public:
  // Empty until a test sets location, which is how the case without a bundle is made.
  std::optional<foundation::Url> sourceURLForBridge(const std::shared_ptr<rn::Bridge>&) override {
    return location;
  }
  std::shared_ptr<uikit::ViewController> createRootViewController() override {
    // Kept so that a test can check that the window got this very controller.
    controller = std::make_shared<uikit::ViewController>();
    return controller;
  }
  std::optional<foundation::Url> location;
  std::shared_ptr<uikit::ViewController> controller;
};

class FactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    registry.add<rn::LinkingManager>("RCTLinkingManager");
    registry.add<PlainManager>("PlainManager");
    registry.add<PlainModule>("PlainModule");
    // The provider is made from the registry as filled above, so the modules have to be added
    // first.
    delegate->setDependencyProvider(std::make_shared<rn::AppDependencyProvider>(registry));
    // The function captures this fixture and is stored outside it, so it must not outlive the
    // test. The host stays null until the factory really asks for one.
    rn::setJavaScriptHostFactory([this] {
      host = std::make_shared<RecordingHost>();
      return host;
    });
  }
  void TearDown() override {
    rn::setJavaScriptHostFactory({});
    // Some tests never start the factory, and then there is no bridge to invalidate.
    if (factory.bridge()) factory.bridge()->invalidate();
  }

  rn::ModuleRegistry registry;
  // The fixture holds the strong reference, since the factory keeps only a weak one. It is
  // declared before the factory, which is initialised from it.
  std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>();
  rn::ReactNativeFactory factory{delegate};
  std::shared_ptr<RecordingHost> host;
  std::shared_ptr<uikit::Window> window =
      std::make_shared<uikit::Window>(uikit::Screen::mainScreen()->bounds());
};

TEST_F(FactoryTest, StartsTheHostOnTheBundleAndShowsTheRootViewInTheWindow) {
  // Has to be set before the start, because the factory asks the delegate for it then.
  delegate->location = foundation::Url::parse("file:///app/main.jsbundle");
  const uikit::LaunchOptions options{
      {uikit::kLaunchOptionsURLKey, *foundation::Url::parse("quorvanel://x")}};
  factory.startReactNativeWithModuleName("Quorvanel", window, rn::Object{{"theme", "dark"}},
                                         options);

  ASSERT_TRUE(host);
  // One start gives one request to the host.
  ASSERT_EQ(host->starts.size(), 1u);
  const auto& start = host->starts.front();
  EXPECT_EQ(start.bundleURL, *delegate->location);
  EXPECT_EQ(start.bridge, factory.bridge());
  EXPECT_EQ(start.moduleName, "Quorvanel");
  EXPECT_EQ(start.initialProperties, (rn::Object{{"theme", "dark"}}));

  const auto rootView = factory.rootView();
  ASSERT_TRUE(rootView);
  // The tag tells the host which root view to render into, so both sides must agree on it.
  EXPECT_EQ(start.rootTag, rootView->reactTag());
  EXPECT_EQ(rootView->moduleName(), "Quorvanel");
  EXPECT_EQ(rootView->bridge(), factory.bridge());

  EXPECT_EQ(window->rootViewController(), delegate->controller);
  // The root view becomes the controller's own view and fills the window.
  EXPECT_EQ(delegate->controller->view(), rootView);
  EXPECT_EQ(rootView->frame(), window->bounds());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->isHidden());

  // The bridge has the provider's modules, and its linking manager the launch options.
  for (const char* name : {"UIManager", "LinkingManager", "PlainManager", "PlainModule"}) {
    EXPECT_TRUE(factory.bridge()->moduleForName(name)) << name;
  }
  rntest::PromiseProbe initial;
  // The answer comes through a promise, so the test waits before comparing. The URL is the one
  // from the launch options.
  ASSERT_TRUE(factory.bridge()
                  ->callMethod("LinkingManager", "getInitialURL", {}, initial.callbacks())
                  .ok());
  ASSERT_TRUE(initial.waitSettled());
  EXPECT_EQ(initial.resolved(), std::vector<Value>{"quorvanel://x"});
}

TEST_F(FactoryTest, WithoutABundleLocationReportsItOnceAndStillShowsTheWindow) {
  rn::LogCapture log;
  factory.startReactNativeWithModuleName("Quorvanel", window, std::nullopt);
  // Compares the whole log, so a repeated message or any other line fails the test.
  EXPECT_EQ(log.lines(), std::vector<std::string>{rn::kNoBundleURLMessage});
  // Without a location no host is even created, yet the window and its controller are set up as
  // usual.
  EXPECT_FALSE(host);
  EXPECT_FALSE(factory.javaScriptHost());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->rootViewController(), delegate->controller);
}

TEST_F(FactoryTest, RootTagsGoUpInTens) {
  rn::RootView first(nullptr, "A", {});
  rn::RootView second(nullptr, "B", {});
  EXPECT_EQ(first.reactTag() % 10, 1);
  // Compared with the first tag and not with a fixed number, because earlier root views may have
  // used up tags: after 21 comes 31.
  EXPECT_EQ(second.reactTag(), first.reactTag() + 10);
}

TEST_F(FactoryTest, HoldsItsDelegateWeakly) {
  auto shortLived = std::make_shared<TestDelegate>();
  rn::ReactNativeFactory orphan{shortLived};
  // Lets go of the only strong reference, so the factory finds its delegate gone.
  shortLived.reset();
  EXPECT_FALSE(orphan.delegate());
  rn::LogCapture log;
  orphan.startReactNativeWithModuleName("Quorvanel", window, std::nullopt);
  EXPECT_TRUE(log.contains("no delegate"));
  // Starting without a delegate is logged and stops before a bridge is made.
  EXPECT_FALSE(orphan.bridge());
}

TEST(DependencyProvider, IsMadeFromTheRegistry) {
  rn::ModuleRegistry registry;
  registry.add<PlainManager>("PlainManager");
  registry.add<PlainModule>("PlainModule");
  registry.add<rn::LinkingManager>("RCTLinkingManager");
  const rn::AppDependencyProvider provider(registry);
  // In the order of registration and without the RCT prefix.
  EXPECT_EQ(provider.modulesRequiringMainQueueSetup(),
            (std::vector<std::string>{"PlainManager", "LinkingManager"}));
  // Maps the component name to its module. LinkingManager is left out although its name ends in
  // Manager, because it is not a view manager.
  EXPECT_EQ(provider.viewComponents(),
            (std::map<std::string, std::string>{{"Plain", "PlainManager"}}));
  EXPECT_EQ(provider.moduleRegistry().classes().size(), 3u);

  // The default one takes the load-time registrations, which include this library's modules.
  const rn::AppDependencyProvider linked;
  const auto names = linked.modulesRequiringMainQueueSetup();
  // Only membership is checked, since the load-time list depends on what is linked into the
  // program.
  EXPECT_NE(std::find(names.begin(), names.end(), "LinkingManager"), names.end());
}

}  // namespace
