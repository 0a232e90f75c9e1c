// BatchedBridge against a model of React Native's MessageQueue (the same protocol, a few lines):
// the module table, queued calls in order on their module queues, promise callback ids and
// rejections, events, timers, and views made through a view manager with their commands and
// direct events.
#include "platform/javascript/js_batched_bridge.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/javascript/js_platform_modules.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"
#include "platform/react_native/view_manager.h"
#include "tests/platform/javascript/js_test_harness.h"
#include "tests/support/message_queue_model.h"

namespace js {
namespace {

using rn::Array;
using rn::Bridge;
using rn::DirectEventBlock;
using rn::ExportedMethod;
using rn::ModuleRegistry;
using rn::Object;
using rn::PromiseError;
using rn::PromiseRejectBlock;
using rn::PromiseResolveBlock;
using rn::ReactTag;
using rn::Value;
using testing::JsHarness;
using namespace std::chrono_literals;

// A native module with one method for each way of calling: queued, promise, synchronous, constants
// and an event. Tests read its fields directly while its methods run on another queue.
class Probe : public rn::EventEmitter {
 public:
  // The order here fixes the method ids. An empty first string leaves the JavaScript name to the
  // first part of the selector, so "divide:(double)a by:..." appears as divide. The entry
  // getConstants fills the constants slot of the module's config and takes no place in its method
  // list.
  static std::vector<ExportedMethod> exportedMethods() {
    return {
        method({"", "record:(NSString *)text", false}, &Probe::record),
        method({"", "divide:(double)a by:(double)b resolve:reject:", false}, &Probe::divide),
        method({"twice", "twiceSync:(double)x", true}, &Probe::twice),
        method({"getConstants", "constantsToExport", true}, &Probe::constants),
        method({"", "send:(NSString *)name", false}, &Probe::send),
    };
  }
  std::vector<std::string> supportedEvents() const override { return {"probe"}; }

  // The flag is sticky: one call on a wrong queue turns it false, and later correct calls cannot
  // turn it back.
  void record(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    records.push_back(text.value_or("null"));
    onMethodQueue = onMethodQueue && dispatch::isCurrent(methodQueue());
  }
  // The sign of b picks the outcome: zero rejects with a full error, a negative b rejects with an
  // empty code and no error, and a positive b resolves. The empty code and absent error exercise
  // the defaults of a rejection.
  void divide(double a, double b, PromiseResolveBlock resolve, PromiseRejectBlock reject) {
    if (b == 0) {
      reject("E_DIVISION", "Division by zero", PromiseError{"Math", 7, {{"a", a}}});
    } else if (b < 0) {
      reject("", "Negative", std::nullopt);
    } else {
      resolve(a / b);
    }
  }
  Value twice(double x) { return x * 2; }
  Value constants() { return Value(Object{{"answer", 42}}); }
  void send(std::optional<std::string> name) {
    sendEventWithName(name.value_or(""), Value(Object{{"n", 1}}));
  }

  // Guards records and onMethodQueue, which the method queue writes while the test thread polls
  // them.
  std::mutex mutex;
  std::vector<std::string> records;
  bool onMethodQueue = true;
};

class ProbeView : public uikit::View {
 public:
  void setLabel(std::optional<std::string> text) { label = std::move(text); }
  void setOnPing(DirectEventBlock block) { onPing = std::move(block); }
  std::optional<std::string> label;
  DirectEventBlock onPing;
};

class ProbeViewManager : public rn::ViewManager {
 public:
  static std::vector<ExportedMethod> exportedMethods() {
    return {method({"", "ping:(nonnull NSNumber *)reactTag", false}, &ProbeViewManager::ping)};
  }
  // The name onPing also yields the direct event topPing in the view's config, where the property
  // itself is listed as BOOL. That is why the scripts pass true for it and not a function.
  static std::vector<rn::ViewProperty> viewProperties() {
    return {rn::viewProperty("label", &ProbeView::setLabel),
            rn::viewProperty("onPing", &ProbeView::setOnPing)};
  }
  std::shared_ptr<uikit::View> view() override { return std::make_shared<ProbeView>(); }
  // The tag comes as a double, like other JavaScript numbers, and is cast back for the lookup. The
  // work moves to the main queue with a weak pointer, so a waiting ping does not keep the bridge
  // alive. If the bridge is gone, the tag is unknown or the view is of another class, nothing
  // happens.
  void ping(double reactTag) {
    dispatch::async(dispatch::mainQueue(), [bridge = std::weak_ptr(bridge()), reactTag] {
      auto strong = bridge.lock();
      auto view = strong
                      ? std::dynamic_pointer_cast<ProbeView>(
                            strong->uiManager()->viewForReactTag(static_cast<ReactTag>(reactTag)))
                      : nullptr;
      if (view && view->onPing) view->onPing({{"label", view->label.value_or("")}});
    });
  }
};

// Builds a Bridge with the two probe modules and a BatchedBridge on top of it. Members are
// destroyed in reverse order, so the bridge pointers are released before the harness, and the log
// capture goes last.
class BatchedBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work left on the main queue by an earlier test would otherwise run in the middle of this
    // one.
    dispatch::drainMainQueue();
    ModuleRegistry registry;
    registry.add<Probe>("Probe");
    registry.add<ProbeViewManager>("ProbeViewManager");
    bridge = Bridge::create(registry);
    probe = bridge->module<Probe>("Probe");
    batched = BatchedBridge::create(h.runtime, bridge, "file:///app/main.jsbundle");
    // Installing comes before a script is evaluated, because the scripts read
    // __fbBatchedBridgeConfig and the native hooks as they run.
    batched->install();
  }
  void TearDown() override {
    // The batched bridge is shut down first, while the Bridge it was created with is still valid.
    batched->shutdown();
    bridge->invalidate();
  }

  // Evaluates `script` and attaches; whether the bundle defined the MessageQueue.
  bool start(std::string script) {
    // evaluate gives back an error if there was one, so false means that the script ran to its
    // end.
    EXPECT_FALSE(h.evaluate(std::move(script)));
    // The result and its mutex are shared with the posted task, since that task may still run
    // after this function has given up waiting. The optional tells "not run yet" from "attached
    // with false".
    auto attached = std::make_shared<std::optional<bool>>();
    auto mutex = std::make_shared<std::mutex>();
    h.runtime->post([this, attached, mutex](JSContextRef ctx) {
      const bool result = batched->attach(ctx);
      std::lock_guard lock(*mutex);
      *attached = result;
    });
    // Waiting this way runs the main queue instead of blocking it, so work posted there in the
    // meantime is carried out.
    EXPECT_TRUE(dispatch::runMainUntil(
        [&] {
          std::lock_guard lock(*mutex);
          return attached->has_value();
        },
        10s));
    std::lock_guard lock(*mutex);
    // A task that has not run within the ten seconds counts as not attached.
    return attached->value_or(false);
  }

  rn::LogCapture log;
  JsHarness h;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Probe> probe;
  std::shared_ptr<BatchedBridge> batched;
};

// The model is put in front of the script and evaluated with it as one text, so NativeModules and
// __report's inputs are built from the config that install left behind.
TEST_F(BatchedBridgeTest, ModuleTableHasTheBridgesModulesThenThePlatformModules) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    const table = __fbBatchedBridgeConfig.remoteModuleConfig;
    __report(table.find(c => c[0] === 'Probe'));
    __report(table.map(c => c[0]));
    __report(NativeModules.PlatformConstants.osVersion + ' ' + NativeModules.PlatformConstants.systemName);
    __report(NativeModules.DeviceInfo.Dimensions.window);
    __report(NativeModules.SourceCode.scriptURL);
    __report(NativeModules.UIManager.ProbeView);
    __report(NativeModules.Probe.twice(21));
  )"));
  // In Probe's entry the last two lists hold method ids: divide is 1 and returns a promise, twice
  // is 2 and is synchronous. The event emitter's two methods follow the module's own, so they do
  // not shift those ids. The last report, 42, is the direct return value of twice(21).
  EXPECT_EQ(
      h.waitForReportText(7),
      R"([["Probe",{"answer":42},["record","divide","twice","send","addListener",)"
      R"("removeListeners"],[1],[2]],)"
      R"(["Probe","ProbeViewManager","PlatformConstants","DeviceInfo","Timing","ExceptionsManager",)"
      R"("AppState","SourceCode","Networking","BlobModule","FileReaderModule","UIManager","I18nManager"],)"
      R"("17.0.0 iOS",{"fontScale":1,"height":844,"scale":3,"width":390},)"
      R"("file:///app/main.jsbundle",)"
      R"({"Manager":"ProbeViewManager","NativeProps":{"label":"NSString","onPing":"BOOL"},)"
      R"("baseModuleName":"RCTView","bubblingEventTypes":{},)"
      R"("directEventTypes":{"topPing":{"registrationName":"onPing"}}},42])");
}

TEST_F(BatchedBridgeTest, QueuedCallsRunInOrderOnTheModuleQueue) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    for (let i = 0; i < 50; ++i) NativeModules.Probe.record('r' + i);
    flushNow();  // handed over at once
    NativeModules.Probe.record('last');  // returned by the next entry
  )"));
  // Besides starting the application, this entry into JavaScript brings back the call to
  // record('last') that was still queued.
  batched->runApplication("Quorvanel", 1, Value(Object{}));
  h.waitForReports(1);
  // Calls run on the module's own queue, so the run report can arrive before they are done. The
  // count is 50 flushed calls plus the one returned by runApplication.
  ASSERT_TRUE(dispatch::runMainUntil(
      [&] {
        std::lock_guard lock(probe->mutex);
        return probe->records.size() == 51;
      },
      10s));
  std::lock_guard lock(probe->mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(probe->records[i], "r" + std::to_string(i));
  EXPECT_EQ(probe->records[50], "last");
  EXPECT_TRUE(probe->onMethodQueue);
  EXPECT_EQ(h.reports()[0].toString(), R"(["run","Quorvanel",{"initialProps":{},"rootTag":1}])");
}

TEST_F(BatchedBridgeTest, PromisesSettleThroughTheirCallbackIds) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    const { Probe } = NativeModules;
    Probe.divide(6, 3).then(v => __report(['resolved', v]));
    Probe.divide(1, 0).catch(e => __report(['rejected', e]));
    Probe.divide(1, -1).catch(e => __report(['rejected', e]));
  )"));
  batched->runApplication("Quorvanel", 1, Value(Object{}));
  const auto reports = h.waitForReports(4);
  std::vector<std::string> texts;
  // Report 0 is the run itself, so the three settled promises start at index 1.
  for (std::size_t i = 1; i < reports.size(); ++i) texts.push_back(reports[i].toString());
  // The order in which promises settle is not part of the test, so the texts are sorted before
  // comparing.
  std::sort(texts.begin(), texts.end());
  // divide(1, -1) gives neither code nor error, so the defaults EUNSPECIFIED and RCTErrorDomain
  // appear with null user info. divide(1, 0) carries its own domain and {"a":1}; its error number
  // 7 has no place in the body.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"(["rejected",{"code":"EUNSPECIFIED","domain":"RCTErrorDomain",)"
                       R"("message":"Negative","nativeStackIOS":[],"userInfo":null}])",
                       R"(["rejected",{"code":"E_DIVISION","domain":"Math","message":)"
                       R"("Division by zero","nativeStackIOS":[],"userInfo":{"a":1}}])",
                       R"(["resolved",2])"}));
}

// The listener is added before the event is sent, since an event without listeners is dropped.
// Timer 9 is deleted long before its ten seconds are up, which leaves four reports: the run, timer
// 10, the event, and timers 7 and 8 in one call.
TEST_F(BatchedBridgeTest, EventsAndTimersCallIntoJavaScriptModules) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    NativeModules.Probe.addListener('probe');
    NativeModules.Probe.send('probe');
    NativeModules.Timing.createTimer(7, 30, Date.now(), false);
    NativeModules.Timing.createTimer(8, 30, Date.now(), false);
    NativeModules.Timing.createTimer(9, 10000, Date.now(), false);
    NativeModules.Timing.deleteTimer(9);
    NativeModules.Timing.createTimer(10, 0, Date.now(), false);
  )"));
  batched->runApplication("Quorvanel", 1, Value(Object{}));
  const std::string text = h.waitForReportText(4);
  // The no-duration timer at once, the event from the module queue, the two due ones together.
  EXPECT_NE(text.find(R"(["timers",[10]])"), std::string::npos) << text;
  // The event comes through another queue than the timers, so the test searches the text and does
  // not fix the order.
  EXPECT_NE(text.find(R"(["event","probe",{"n":1}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(["timers",[7,8]])"), std::string::npos) << text;
}

TEST_F(BatchedBridgeTest, ViewsOfAViewManagerTakeCommandsAndSendDirectEvents) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    const { UIManager } = NativeModules;
    UIManager.createView(3, 'RCTRawText', 1, {text: 'hello'});
    UIManager.createView(5, 'ProbeView', 1, {label: 'first', onPing: true, height: 20});
    UIManager.createView(7, 'RCTView', 1, {flex: 1});
    UIManager.setChildren(7, [3, 5]);
    UIManager.setChildren(1, [7]);
    UIManager.updateView(5, 'ProbeView', {label: 'second'});
    UIManager.dispatchViewManagerCommand(5, 0, []);
    UIManager.measure(5, (...box) => __report(['measured', box]));
  )"));
  batched->runApplication("Quorvanel", 1, Value(Object{}));
  const std::string text = h.waitForReportText(3);
  // The label is already "second" because the update was queued before the command. Command 0 is
  // the index of ping among the manager's methods.
  EXPECT_NE(text.find(R"(["view event",5,"topPing",{"label":"second"}])"), std::string::npos)
      << text;
  // The view was given a height of 20 and no width, so the measured box is 0 wide and 20 high.
  EXPECT_NE(text.find(R"(["measured",[0,0,0,20,0,0]])"), std::string::npos) << text;
  // Indentation shows the depth in the tree. The update replaced the label alone; height and
  // onPing remain from createView.
  EXPECT_EQ(describeViews(),
            (std::vector<std::string>{
                R"(1 RCTRootView {})", R"(  7 RCTView {"flex":1})",
                R"(    3 RCTRawText {"text":"hello"})",
                R"(    5 ProbeView {"height":20,"label":"second","onPing":true})"}));

  // Bad input changes nothing: a view under itself, unknown tags, indexes out of range.
  ASSERT_FALSE(h.evaluate(R"(
    NativeModules.UIManager.setChildren(5, [7]);
    NativeModules.UIManager.manageChildren(7, [], [], [], [], [9]);
    NativeModules.UIManager.setChildren(42, [3]);
    flushNow();
  )"));
  // View 5 is already a child of 7, so this would close a loop. Waiting for the three messages
  // also makes sure that the calls have been handled before the tree is counted again.
  EXPECT_TRUE(dispatch::runMainUntil(
      [&] { return log.contains("setChildren: the view 7 cannot go under itself"); }, 10s));
  EXPECT_TRUE(dispatch::runMainUntil(
      [&] { return log.contains("manageChildren: index 9 is out of range"); }, 10s));
  EXPECT_TRUE(dispatch::runMainUntil(
      [&] { return log.contains("setChildren: no view has the tag 42"); }, 10s));
  EXPECT_EQ(describeViews().size(), 4u);

  // Removing the child takes its native view away.
  ASSERT_FALSE(
      h.evaluate("NativeModules.UIManager.manageChildren(7, [], [], [], [], [1]); flushNow();"));
  // Index 1 counts within the children of 7, which are [3, 5], so the view with tag 5 goes and the
  // root, 7 and 3 remain.
  ASSERT_TRUE(dispatch::runMainUntil(
      [&] { return bridge->uiManager()->viewForReactTag(5) == nullptr; }, 10s));
  EXPECT_EQ(describeViews().size(), 3u);
}

// Sends wrong shapes, ids and numbers through each native hook and several modules. Those calls
// must end in a log line, an exception or a rejection, and the runtime must go on to run the
// application.
TEST_F(BatchedBridgeTest, MalformedCallsAreRefusedAndChangeNothing) {
  ASSERT_TRUE(start(std::string(rntest::kMessageQueueModel) + R"(
    const { UIManager, Timing, ExceptionsManager } = NativeModules;
    nativeFlushQueueImmediate('junk');
    nativeFlushQueueImmediate([[999], [0], [[]], 0]);
    try { nativeCallSyncHook(999, 0, []); } catch (e) { __report(e.message); }
    UIManager.createView(1e300, 'RCTView', 1, null);
    UIManager.setChildren(1e300, [NaN, 'x', -1]);
    UIManager.manageChildren(1, [1e300], [-5], ['x'], [NaN], [Infinity]);
    Timing.createTimer('x', -5, NaN, false);
    ExceptionsManager.reportException({message: 'boom', isFatal: true,
                                       stack: [{methodName: 'f', file: 'a.js', lineNumber: 1e300, column: 'x'}]});
    NativeModules.Probe.divide('six', 3).catch(e => __report(['rejected', e.code]));
    flushNow();
  )"));
  batched->runApplication("Quorvanel", 1, Value(Object{}));
  // The synchronous hook throws inside the script itself, so its message is reported before the
  // run.
  EXPECT_EQ(h.waitForReports(3)[0].toString(), R"("nativeCallSyncHook: no such native method")");
  EXPECT_TRUE(dispatch::runMainUntil(
      [&] { return log.contains("The bridge received a malformed queue"); }, 10s));
  // This queue has the right shape, unlike 'junk', so it is decoded first and then fails at the
  // lookup of module 999.
  EXPECT_TRUE(dispatch::runMainUntil(
      [&] { return log.contains("No native method has the module id 999 and method id 0"); }, 10s));
  const std::string text = h.waitForReportText(4);
  // The text 'six' is no double, so the promise is rejected and does not stay pending.
  EXPECT_NE(text.find(R"(["rejected","EUNSPECIFIED"])"), std::string::npos) << text;
  // A line number of 1e300 is held at the largest 64-bit integer, and a column that is no number
  // prints as a question mark.
  EXPECT_TRUE(h.waitForLog("Uncaught boom\n    f@a.js:9223372036854775807:?"));
}

// Without the model in front there is no MessageQueue to attach to, so start gives false. The
// script itself still runs, and require('react-native') answers it.
TEST_F(BatchedBridgeTest, AClassicScriptIsNoMetroBundle) {
  EXPECT_FALSE(
      start("const { NativeModules } = require('react-native'); __report(typeof NativeModules);"));
  EXPECT_EQ(h.waitForReportText(1), R"(["object"])");
}

}  // namespace
}  // namespace js
