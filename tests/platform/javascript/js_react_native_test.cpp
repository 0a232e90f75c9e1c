// require('react-native') as a bundle sees it: the event emitters, AppRegistry, Platform, and the
// bridge's modules in NativeModules.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/javascript/js_bridge_binding.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/log.h"
#include "tests/platform/javascript/js_test_harness.h"
#include "tests/support/react_native_probes.h"

namespace js {
namespace {

using rn::Array;
using rn::Bridge;
using rn::DirectEventBlock;
using rn::EventEmitter;
using rn::ExportedMethod;
using rn::Function;
using rn::LogCapture;
using rn::ModuleRegistry;
using rn::Object;
using rn::PromiseError;
using rn::PromiseRejectBlock;
using rn::PromiseResolveBlock;
using rn::ReactTag;
using rn::UIManager;
using rn::Value;
using rn::ViewManager;
using rn::ViewProperty;
using rn::viewProperty;

using namespace std::chrono_literals;
using testing::JsHarness;

// The first report lists the names that are undefined, so an empty list means that they all exist.
// Platform.select takes the ios entry if there is one and default otherwise, which gives 'i' and
// then 'd'. Requiring the module twice must give the same object.
TEST(JsReactNative, AnswersTheFamiliarNames) {
  JsRuntimeOptions options;
  // Shows that Platform.Version comes from the runtime's options.
  options.systemVersion = "16.4";
  JsHarness h(options);
  EXPECT_FALSE(h.evaluate(R"(
    const RN = require('react-native');
    __report(['NativeModules', 'NativeEventEmitter', 'DeviceEventEmitter', 'AppRegistry', 'Linking',
              'I18nManager', 'UIManager', 'Platform'].filter(name => RN[name] === undefined));
    __report([RN.Platform.OS, RN.Platform.Version, RN.Platform.select({ios: 'i', default: 'd'}),
              RN.Platform.select({android: 'a', default: 'd'}), typeof RN.NativeModules]);
    try { require('react-dom'); } catch (e) { __report(e.message); }
    __report(require('react-native') === RN);
  )"));
  EXPECT_EQ(h.waitForReportText(4),
            R"([[],["ios","16.4","i","d","object"],"Unknown module \"react-dom\"",true])");
}

TEST(JsReactNative, DeviceEventsReachEveryListenerInOrder) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    const { DeviceEventEmitter } = require('react-native');
    const first = DeviceEventEmitter.addListener('tick', body => __report('first ' + body.n));
    DeviceEventEmitter.addListener('tick', body => {
      __report('second ' + body.n);
      if (body.n === 1) first.remove();
    });
    DeviceEventEmitter.addListener('other', () => __report('other'));
  )"));
  // Event 1 reaches both listeners, and the second then removes the first. Events 2 and 3 reach
  // the second alone, which makes four reports. Removing during delivery must not disturb the
  // listener being called.
  for (int n = 1; n <= 3; ++n) h.runtime->emitDeviceEvent("tick", Value(Object{{"n", n}}));
  EXPECT_EQ(h.waitForReportText(4), R"(["first 1","second 1","second 2","second 3"])");

  // Many events keep the order in which native code sent them.
  EXPECT_FALSE(h.evaluate(
      "require('react-native').DeviceEventEmitter.addListener('seq', n => __report(n));"));
  constexpr int kEvents = 200;
  for (int n = 0; n < kEvents; ++n) h.runtime->emitDeviceEvent("seq", Value(n));
  // The four earlier reports are still in the list, so event n is found at index 4 + n.
  const auto reports = h.waitForReports(4 + kEvents);
  for (int n = 0; n < kEvents; ++n) ASSERT_EQ(reports[4 + n].toString(), std::to_string(n));
}

// The emitter tells its module about listeners coming and going, but the events themselves travel
// through DeviceEventEmitter. Removing a subscription twice tells the module once, so its count
// cannot drop too far.
TEST(JsReactNative, NativeEventEmitterCountsListenersWithItsModule) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    const { NativeEventEmitter, DeviceEventEmitter } = require('react-native');
    const calls = [];
    const module = { addListener: name => calls.push('add ' + name), removeListeners: n => calls.push('remove ' + n) };
    const emitter = new NativeEventEmitter(module);
    const subscription = emitter.addListener('request', body => calls.push('got ' + body));
    DeviceEventEmitter.emit('request', 'one');
    subscription.remove();
    subscription.remove();
    DeviceEventEmitter.emit('request', 'two');
    // A module without the two methods, and no module at all, still deliver.
    new NativeEventEmitter({}).addListener('x', body => calls.push('plain ' + body));
    new NativeEventEmitter().addListener('x', body => calls.push('none ' + body));
    DeviceEventEmitter.emit('x', 1);
    __report(calls);
  )"));
  EXPECT_EQ(h.waitForReportText(1), R"([["add request","got one","remove 1","plain 1","none 1"]])");
}

// registerComponent returns the name and just stores the provider. If it called the provider at
// once, 'provider' would be reported before the name.
TEST(JsReactNative, AppRegistryRunsTheRegisteredComponentOnce) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    const { AppRegistry } = require('react-native');
    __report(AppRegistry.registerComponent('Quorvanel', () => {
      __report('provider');
      return props => __report(props);
    }));
  )"));
  // The root tag is added to the initial properties, so the component sees both in one object.
  h.runtime->runApplication("Quorvanel", 1, Value(Object{{"launch", "yes"}}));
  EXPECT_EQ(h.waitForReportText(3), R"(["Quorvanel","provider",{"launch":"yes","rootTag":1}])");

  h.runtime->runApplication("Missing", 11, Value());
  // An unregistered name throws in JavaScript, where nobody catches it, so it shows up in the log.
  // The test then checks that the count of reports is still three.
  const auto line = h.waitForLog("\"Missing\" has not been registered");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("Uncaught Error: ", 0), 0u) << *line;
  EXPECT_EQ(h.reports().size(), 3u);
}

// A module for the binding: one method of each kind, a callback, events, and a blocking call.
class JsProbe : public EventEmitter {
 public:
  // With an empty first string the JavaScript name is the first part of the selector, such as
  // record. "nothing" and "twice" give theirs, because resolveNothing and twiceSync differ from
  // the names the scripts use.
  static std::vector<ExportedMethod> exportedMethods() {
    return {
        method({"", "record:(NSString *)text count:(NSInteger)count", false}, &JsProbe::record),
        method({"", "divide:(double)a by:(double)b resolve:reject:", false}, &JsProbe::divide),
        method({"nothing", "resolveNothing:reject:", false}, &JsProbe::resolveNothing),
        method({"twice", "twiceSync:(double)x", true}, &JsProbe::twice),
        method({"", "callBack:(RCTResponseSenderBlock)callback", false}, &JsProbe::callBack),
        method({"", "send:(NSString *)name body:(NSDictionary *)body", false}, &JsProbe::send),
        method({"", "wait", false}, &JsProbe::wait),
    };
  }
  std::vector<std::string> supportedEvents() const override { return {"probe"}; }

  // Null text is kept as null in the record, so a test can tell it from an empty string. The queue
  // flag stays false after one call on a wrong queue.
  void record(std::optional<std::string> text, std::int64_t count) {
    std::lock_guard lock(mutex);
    records.push_back(Value(Array{text ? Value(*text) : Value(nullptr), Value(count)}));
    onMethodQueue = onMethodQueue && dispatch::isCurrent(methodQueue());
  }
  // A zero b rejects with a full error, a negative one with an empty code and no error, and a
  // positive one resolves with the quotient. Together they cover a rejection with and without its
  // optional parts.
  void divide(double a, double b, PromiseResolveBlock resolve, PromiseRejectBlock reject) {
    if (b == 0) {
      reject("E_DIVISION", "Division by zero", PromiseError{"Math", 7, {{"a", a}}});
    } else if (b < 0) {
      reject("", "Negative", std::nullopt);
    } else {
      resolve(a / b);
    }
  }
  // Resolving without a value must reach JavaScript as undefined.
  void resolveNothing(PromiseResolveBlock resolve, PromiseRejectBlock) { resolve(); }
  Value twice(double x) { return x * 2; }
  // The callback arrives wrapped in a Value and is unwrapped before the call; a Value holding no
  // function is ignored.
  void callBack(Value callback) {
    if (const Function* function = callback.asFunction())
      (*function)({Value("from native"), Value(7)});
  }
  // An absent body is sent as an empty Value. The name must be one of supportedEvents, here
  // "probe".
  void send(std::optional<std::string> name, std::optional<Object> body) {
    sendEventWithName(name.value_or(""), body ? Value(std::move(*body)) : Value());
  }
  // Holds up the module's method queue until a test opens the gate, so calls queued behind it wait
  // as well.
  void wait() { gate.wait(); }

  // Returns a copy made under the lock, so a test can look at it while the method queue adds more.
  std::vector<Value> recorded() {
    std::lock_guard lock(mutex);
    return records;
  }

  // Guards records and onMethodQueue, which are written on the method queue.
  std::mutex mutex;
  std::vector<Value> records;
  bool onMethodQueue = true;
  rntest::Gate gate;
};

class ProbeView : public uikit::View {
 public:
  void setLabel(std::optional<std::string> text) { label = std::move(text); }
  void setOnPing(DirectEventBlock block) { onPing = std::move(block); }
  std::optional<std::string> label;
  DirectEventBlock onPing;
};

class ProbeViewManager : public ViewManager {
 public:
  static std::vector<ExportedMethod> exportedMethods() {
    return {method({"", "ping:(nonnull NSNumber *)reactTag", false}, &ProbeViewManager::ping)};
  }
  static std::vector<ViewProperty> viewProperties() {
    return {viewProperty("label", &ProbeView::setLabel),
            viewProperty("onPing", &ProbeView::setOnPing)};
  }
  std::shared_ptr<uikit::View> view() override { return std::make_shared<ProbeView>(); }
  // Looks up the view on the main queue through a weak bridge pointer, so a late ping after the
  // bridge has gone does nothing. The event carries the tag and the current label, which shows
  // which view answered and whether updates came before the command.
  void ping(double reactTag) {
    dispatch::async(dispatch::mainQueue(), [bridge = std::weak_ptr(bridge()), reactTag] {
      auto strong = bridge.lock();
      auto view = strong
                      ? std::dynamic_pointer_cast<ProbeView>(
                            strong->uiManager()->viewForReactTag(static_cast<ReactTag>(reactTag)))
                      : nullptr;
      if (view && view->onPing)
        view->onPing({{"pinged", reactTag}, {"label", view->label.value_or("")}});
    });
  }
};

// Binds a Bridge straight to the runtime, with no MessageQueue in between: scripts reach the
// modules through require('react-native'). The probe pointer is the bridge's own module instance,
// so the tests see what the scripts' calls did to it.
class JsNativeModules : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();
    ModuleRegistry registry;
    registry.add<JsProbe>("JsProbe");
    registry.add<ProbeViewManager>("ProbeViewManager");
    bridge = Bridge::create(registry);
    probe = bridge->module<JsProbe>("JsProbe");
    // Comes before the tests' scripts, which expect to find the modules in NativeModules.
    bindBridge(*h.runtime, bridge);
  }
  // One test has invalidated the bridge by this point, so a second call has to be harmless.
  void TearDown() override { bridge->invalidate(); }

  LogCapture log;
  JsHarness h;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<JsProbe> probe;
};

TEST_F(JsNativeModules, ModulesAppearUnderTheirNamesWithTheirMethods) {
  EXPECT_FALSE(h.evaluate(R"(
    const { NativeModules } = require('react-native');
    __report(Object.keys(NativeModules).sort());
    __report(Object.keys(NativeModules.JsProbe).sort());
    __report(typeof NativeModules.UIManager.createView);
  )"));
  // The scripts sort the keys, so the order of registration does not matter here. addListener and
  // removeListeners come from the event emitter base, and UIManager is there without having been
  // registered.
  EXPECT_EQ(
      h.waitForReportText(3),
      R"([["JsProbe","ProbeViewManager","UIManager"],)"
      R"(["addListener","callBack","divide","nothing","record","removeListeners","send","twice","wait"],)"
      R"("function"])");
}

TEST_F(JsNativeModules, CallsAreConvertedAndQueuedOnTheModuleQueue) {
  EXPECT_FALSE(h.evaluate(R"(
    const { JsProbe } = require('react-native').NativeModules;
    __report(JsProbe.record('text', 41.9));
    JsProbe.record(null, -2.5);
    __report(JsProbe.twice(21));
  )"));
  // record is queued and gives undefined at once, while twice is synchronous and gives its result
  // to the caller.
  EXPECT_EQ(h.waitForReportText(2), "[undefined,42]");
  ASSERT_TRUE(rntest::waitUntil([&] { return probe->recorded().size() == 2; }));
  // An NSInteger argument drops its fraction towards zero: 41.9 becomes 41 and -2.5 becomes -2.
  EXPECT_EQ(Value(probe->recorded()).toString(), R"([["text",41],[null,-2]])");
  EXPECT_TRUE(probe->onMethodQueue);
}

// Wrong calls throw at the call, before anything is queued. The resolve and reject blocks are not
// counted, so divide expects 2 arguments although its C++ method takes four. In the message about
// null, arguments are numbered from zero: Argument 1 is the count.
TEST_F(JsNativeModules, CallsThatCannotBeMadeThrow) {
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"JsProbe.record('only one')",
       "JsProbe.record was called with 1 arguments but expects 2 arguments"},
      {"JsProbe.divide(1, 2, 3)",
       "JsProbe.divide was called with 3 arguments but expects 2 arguments"},
      {"JsProbe.twice()", "JsProbe.twice was called with 0 arguments but expects 1 arguments"},
      {"JsProbe.record('x', null)", "Argument 1 (NSInteger) of JsProbe.record must not be null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const auto error =
        h.evaluate(std::string("{ const { JsProbe } = require('react-native').NativeModules; ") +
                   c.call + "; }");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, std::string("Error: ") + c.message);
  }
  EXPECT_TRUE(probe->recorded().empty());
}

// Each value is costly or impossible to convert, and conversion has to stop with an exception the
// script can catch. The nested {a: v, b: v} has few objects, but 40 doublings would expand to
// about 2^40 values. The text case adds nine strings of 2^24 characters, and eight of them already
// make exactly the limit of 134217728.
TEST_F(JsNativeModules, HostileArgumentsThrowAtTheCallAndLaterCallsStillWork) {
  const struct {
    const char* value;  // a script that leaves the argument in `v`
    std::string message;
  } cases[] = {
      {"const v = []; v.length = 2 ** 32 - 1;",
       "is an array of length 4294967295 (more than 1048576 values in all)"},
      {"let v = {}; for (let i = 0; i < 40; ++i) v = {a: v, b: v};",
       "is too large (more than 1048576 values)"},
      {"const v = {list: [1]}; v.list.push(v);", "contains itself (a cycle)"},
      {"let v = {}; for (let i = 0; i < 100; ++i) v = {v};", "is too deep (more than 64 levels)"},
      {"const v = {get x() { throw new Error('boom'); }};", "could not be read: Error: boom"},
      {"const v = [1, 2]; Object.defineProperty(v, 1, {get() { throw new Error('no 1'); }});",
       "could not be read: Error: no 1"},
      {"const v = new Proxy({}, {ownKeys() { throw new Error('no keys'); }});",
       "could not be read: Error: no keys"},
      {"const v = new Proxy({a: 1}, {get() { throw new Error('no value'); }});",
       "could not be read: Error: no value"},
      {"const v = new Proxy([1], {get() { throw new Error('no element'); }});",
       "could not be read: Error: no element"},
      {"const s = 'x'.repeat(1 << 24); const v = []; for (let i = 0; i < 9; ++i) v.push(s);",
       "is too large (more than 134217728 characters of text)"},
  };
  // Serves as the index of the current report, the argument of the 'after' call and, once raised,
  // the number of records expected.
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.evaluate(
        std::string("{ const { JsProbe } = require('react-native').NativeModules; ") + c.value +
            " try { JsProbe.send('probe', v); __report('no exception'); }"
            " catch (e) { __report(e.message); }"
            " JsProbe.record('after', " +
            std::to_string(calls) + "); }",
        "test.js", 20s));
    // The time limit matters as much as the message: walking the long array or the doubled object
    // in full would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const auto reports = h.waitForReports(calls + 1);
    // Value's toString adds the quotes and escapes that the reported text has too. This message
    // numbers arguments from one, so the body of send is argument 2.
    EXPECT_EQ(reports[calls].toString(), Value("JsProbe.send: argument 2 " + c.message).toString());
    ++calls;
    // The call after the failed one has to reach the module, which shows that the failure left the
    // binding usable.
    ASSERT_TRUE(rntest::waitUntil([&] { return probe->recorded().size() == std::size_t(calls); }));
  }
  // Had a refused send reached the module, it would have logged this line, since the test adds no
  // listener.
  EXPECT_EQ(log.count("Sending `probe` with no listeners registered."), 0u);
}

TEST_F(JsNativeModules, PromiseMethodsResolveAndRejectWithCodeAndMessage) {
  EXPECT_FALSE(h.evaluate(R"(
    const { JsProbe } = require('react-native').NativeModules;
    const p = JsProbe.divide(1, 4);
    __report(p instanceof Promise);
    p.then(v => __report(['resolved', v]));
    JsProbe.nothing().then(v => __report(['nothing', v]));
    JsProbe.divide(1, 0).catch(e => __report([e instanceof Error, e.code, e.message, e.domain, e.userInfo]));
    JsProbe.divide(1, -1).catch(e => __report([e.code, e.message, 'domain' in e]));
  )"));
  const auto reports = h.waitForReports(5);
  // This is reported while the script still runs, before a promise can settle, so its place is
  // fixed.
  EXPECT_EQ(reports[0].toString(), "true");
  std::vector<std::string> settled;
  for (std::size_t i = 1; i < reports.size(); ++i) settled.push_back(reports[i].toString());
  // The four promises may settle in different orders, so the texts are sorted first.
  std::sort(settled.begin(), settled.end());
  // JavaScript receives a real Error with code, message, domain and user info as properties. When
  // native code gives no error, as for divide(1, -1), the domain property is left out altogether.
  EXPECT_EQ(settled, (std::vector<std::string>{
                         R"(["EUNSPECIFIED","Negative",false])",
                         R"(["nothing",undefined])",
                         R"(["resolved",0.25])",
                         R"([true,"E_DIVISION","Division by zero","Math",{"a":1}])",
                     }));
}

TEST_F(JsNativeModules, FunctionArgumentsAreCalledOnTheJavaScriptThread) {
  EXPECT_FALSE(h.evaluate(R"(
    require('react-native').NativeModules.JsProbe.callBack((text, n) => __report([text, n]));
  )"));
  // The native method calls the function from the module's queue, and both arguments keep their
  // types on the way back.
  EXPECT_EQ(h.waitForReportText(1), R"([["from native",7]])");
}

// The module's queue is stuck in wait() while the timer fires, so a busy native method cannot hold
// up JavaScript.
TEST_F(JsNativeModules, CallsNeverBlockTheJavaScriptThread) {
  EXPECT_FALSE(h.evaluate(R"(
    const { JsProbe } = require('react-native').NativeModules;
    JsProbe.wait();
    setTimeout(() => __report('timer ran'), 0);
  )"));
  EXPECT_EQ(h.waitForReportText(1), R"(["timer ran"])");
  // Lets wait() return; otherwise the method queue would stay blocked while the bridge is torn
  // down.
  probe->gate.open();
}

// Adding and removing a listener are queued calls like send, so they take effect in order. Event 0
// is handled before the listener is counted, and event 21 after it has been removed.
TEST_F(JsNativeModules, ModuleEventsReachNativeEventEmitterListenersInOrder) {
  EXPECT_FALSE(h.evaluate(R"(
    const { NativeModules, NativeEventEmitter } = require('react-native');
    const emitter = new NativeEventEmitter(NativeModules.JsProbe);
    NativeModules.JsProbe.send('probe', {n: 0});  // no listener yet: dropped
    const subscription = emitter.addListener('probe', body => {
      __report(body.n);
      if (body.n === 20) {
        subscription.remove();
        NativeModules.JsProbe.send('probe', {n: 21});  // no listener any more: dropped
        setTimeout(() => __report('end'), 20);
      }
    });
    for (let n = 1; n <= 20; ++n) NativeModules.JsProbe.send('probe', {n});
  )"));
  // Twenty events and 'end'. The timer gives a stray event 21 twenty milliseconds to show up
  // before the list is closed.
  const auto text = h.waitForReportText(21);
  EXPECT_EQ(text, "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,\"end\"]");
  EXPECT_EQ(probe->listenerCount(), 0);
  // One line for event 0 and one for event 21: an event without listeners is logged and dropped by
  // the module.
  EXPECT_EQ(log.count("Sending `probe` with no listeners registered."), 2u);
}

// The command is sent once by name and once by its number from the config, and both must reach
// ping. The update comes first, so both events carry "second". An unknown view name gives null for
// its config and does not throw.
TEST_F(JsNativeModules, UIManagerReachesViewManagersAndDirectEvents) {
  EXPECT_FALSE(h.evaluate(R"(
    const { UIManager } = require('react-native');
    __report(UIManager.getViewManagerConfig('ProbeView'));
    __report(UIManager.getViewManagerConfig('Unknown'));
    UIManager.createView(5, 'ProbeView', 1, {label: 'first', onPing: body => __report(body)});
    UIManager.updateView(5, 'ProbeView', {label: 'second'});
    UIManager.dispatchViewManagerCommand(5, 'ping', []);
    UIManager.dispatchViewManagerCommand(5, UIManager.getViewManagerConfig('ProbeView').Commands.ping);
  )"));
  // Here onPing is a function property and is listed with its block type, RCTDirectEventBlock.
  // Calling the block in native code runs that function with the event's body.
  EXPECT_EQ(
      h.waitForReportText(4),
      R"([{"Commands":{"ping":0},"NativeProps":{"label":"NSString","onPing":"RCTDirectEventBlock"}},)"
      R"(null,{"label":"second","pinged":5},{"label":"second","pinged":5}])");
}

// Scripts may still hold the modules after native code has shut the bridge down. The synchronous
// call then throws and does not wait for an answer.
TEST_F(JsNativeModules, CallsAfterTheBridgeIsInvalidatedThrow) {
  bridge->invalidate();
  const auto error = h.evaluate("require('react-native').NativeModules.JsProbe.twice(1)");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Error: The bridge has been invalidated");
}

}  // namespace
}  // namespace js
