// The VastPlayer as React Native's own JavaScript reaches it through the bridge protocol: its
// view config, a view the renderer makes through VastPlayerManager, a view command by index and
// a direct event back to RCTEventEmitter.receiveEvent.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/vast_player.h"
#include "app/vast_player_manager.h"
#include "platform/javascript/js_batched_bridge.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/module_registry.h"
#include "tests/platform/javascript/js_test_harness.h"
#include "tests/support/message_queue_model.h"

namespace {

using namespace std::chrono_literals;

// A VastPlayer that records its command steps.
class RecordingPlayer : public VastPlayer {
 public:
  using VastPlayer::VastPlayer;
  void handleContentDidFinishPlaying() override { record("contentDidFinishPlaying"); }
  void handleDestroyAds() override { record("destroyAds"); }
  void record(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return steps;
  }
  std::mutex mutex;
  std::vector<std::string> steps;
};

class RecordingManager : public VastPlayerManager {
 public:
  std::shared_ptr<uikit::View> view() override { return makeView<RecordingPlayer>(); }
};

TEST(VastPlayerThroughTheBridgeProtocol, ConfigViewCommandAndEventMakeTheRoundTrip) {
  // As the app does before any runtime starts: libcurl's (and OpenSSL's) global set-up on the
  // main thread, which lives to the end, not on a JavaScript thread that ends with its runtime.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  dispatch::drainMainQueue();
  rn::ModuleRegistry registry;
  registry.add<RecordingManager>("VastPlayerManager");
  auto bridge = rn::Bridge::create(registry);
  js::testing::JsHarness h;
  auto batched = js::BatchedBridge::create(h.runtime, bridge, "file:///app/main.jsbundle");
  batched->install();
  ASSERT_FALSE(h.evaluate(std::string(rntest::kMessageQueueModel) + R"(
    const { UIManager, VastPlayerManager } = NativeModules;
    __report(UIManager.VastPlayer);
    __report(Object.keys(VastPlayerManager));
    UIManager.createView(5, 'VastPlayer', 1, {adTagUrl: 'https://ads.invalid/vast.xml',
                                              contentCurrentTime: 3, onPauseRequest: true});
    UIManager.setChildren(1, [5]);
    UIManager.dispatchViewManagerCommand(5, 1, []);
  )"));
  h.runtime->post([batched](JSContextRef ctx) { EXPECT_TRUE(batched->attach(ctx)); });
  batched->runApplication("Quorvanel", 1, rn::Value(rn::Object{}));
  EXPECT_EQ(h.waitForReportText(3),
            R"([{"Manager":"VastPlayerManager","NativeProps":{"adTagUrl":"NSString",)"
            R"("contentCurrentTime":"NSNumber","onPauseRequest":"BOOL","onResumeRequest":"BOOL"},)"
            R"("baseModuleName":"RCTView","bubblingEventTypes":{},"directEventTypes":{)"
            R"("topPauseRequest":{"registrationName":"onPauseRequest"},)"
            R"("topResumeRequest":{"registrationName":"onResumeRequest"}}},)"
            R"(["contentDidFinishPlaying","destroyAds"],)"
            R"(["run","Quorvanel",{"initialProps":{},"rootTag":1}]])");

  std::shared_ptr<RecordingPlayer> player;
  ASSERT_TRUE(dispatch::runMainUntil(
      [&] {
        player =
            std::dynamic_pointer_cast<RecordingPlayer>(bridge->uiManager()->viewForReactTag(5));
        return player && !player->recorded().empty();
      },
      10s));
  EXPECT_EQ(player->recorded(), std::vector<std::string>{"destroyAds"});
  EXPECT_EQ(player->adTagUrl(), "https://ads.invalid/vast.xml");
  EXPECT_EQ(player->contentCurrentTime(), VastPlayer::Number(3.0));
  EXPECT_FALSE(player->onResumeRequest());  // not given
  ASSERT_TRUE(player->onPauseRequest());
  player->onPauseRequest()({{"reason", "ad"}});
  const auto reports = h.waitForReports(4);
  EXPECT_EQ(reports[3].toString(), R"(["view event",5,"topPauseRequest",{"reason":"ad"}])");

  batched->shutdown();
  bridge->invalidate();
}

}  // namespace
