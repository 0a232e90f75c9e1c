/*
 * Builds a bridge from a small registry of test modules and checks what a call goes through:
 * lookup by name, argument checks and conversion, the hop to the module's serial queue, and the
 * settling of promises. The recorder module stores what it receives under a mutex, because its
 * asynchronous methods run off the test thread. A queued call may not have run yet when callMethod
 * returns, so a test waits or drains the recorder's queue before it reads results. Captured log
 * lines matter too: bad registrations and refused calls are reported there.
 */
#include "platform/react_native/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/react_native/log.h"
#include "tests/support/react_native_probes.h"

using rn::Value;
using rntest::PromiseProbe;
using rntest::waitUntil;
using namespace std::chrono_literals;

namespace {

// Records the calls it gets, and where they ran.
class RCTRecorder : public rn::BridgeModule {
 public:
  static std::vector<rn::ExportedMethod> exportedMethods() {
    // An empty first string takes the JavaScript name from the signature, so
    // "step:(NSInteger)index" is called as step; "twice" replaces twiceSync. The flag true marks a
    // method that answers synchronously. The last two entries are meant to fail: one has no
    // implementation and the other has only white space for a name, and neither may show up in the
    // module's description.
    return {
        rn::method({"",
                    "take:(NSURL *)url count:(NSInteger)count flag:(BOOL)flag "
                    "number:(nonnull NSNumber *)number text:(NSString *)text",
                    false},
                   &RCTRecorder::take),
        rn::method({"", "divide:(double)a by:(double)b resolve:reject:", false},
                   &RCTRecorder::divide),
        rn::method({"twice", "twiceSync:(double)x", true}, &RCTRecorder::twice),
        rn::method({"", "step:(NSInteger)index", false}, &RCTRecorder::step),
        rn::missingMethod({"", "vanished:(NSString *)text", false}),
        rn::method({"", " \n:(NSInteger)index", false}, &RCTRecorder::step),
    };
  }

  // Remembers which thread built the module. A module that does not ask for main-queue set-up is
  // built wherever the bridge is created.
  RCTRecorder() : createdOnMain(dispatch::isCurrent(dispatch::mainQueue())) {}

  // The parameter types decide what null does: the two optionals accept it and it arrives as
  // nullopt, while a null for flag or number makes the bridge refuse the call before it gets here.
  void take(std::optional<foundation::Url> url, std::int64_t count, bool flag, double number,
            std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    taken.push_back(Value(rn::Object{
        {"url", url ? Value(url->absoluteString()) : Value(nullptr)},
        {"count", count},
        {"flag", flag},
        {"number", number},
        {"text", text ? Value(*text) : Value(nullptr)},
    }));
  }

  // The two blocks are supplied by the bridge and do not count as arguments, so JavaScript passes
  // two values, not four.
  void divide(double a, double b, rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject) {
    if (b == 0) {
      reject("E_DIVISION", "Division by zero", rn::PromiseError{"Math", 7, {{"a", a}}});
    } else {
      resolve(a / b);
    }
    resolve(-1);  // a second settlement is dropped
  }

  Value twice(double x) {
    // Records whether the call was moved to the queue. The field starts out true, so reading false
    // later also proves that the method ran.
    onMethodQueue = dispatch::isCurrent(methodQueue());
    return x * 2;
  }

  void step(std::int64_t index) {
    // Counted before the gate and the lock, so that two overlapping steps would both be seen: the
    // second would get 2 here and raise maxRunning.
    const int inside = ++running;
    // Only index 0 waits, so a test that passes other indexes need not open the gate.
    if (index == 0) firstStepGate.wait();
    // Taken after the gate. Were it held while waiting, stepCalls on the test thread would block
    // on the mutex and the gate would never be opened.
    std::lock_guard lock(mutex);
    maxRunning = std::max(maxRunning, inside);
    steps.push_back(index);
    allOnQueue = allOnQueue && dispatch::isCurrent(methodQueue());
    --running;
  }

  void invalidate() override { invalidatedOnQueue = dispatch::isCurrent(methodQueue()); }

  // Returns a copy made under the lock, so the caller can go through it while the queue adds more
  // calls.
  std::vector<Value> takenCalls() {
    std::lock_guard lock(mutex);
    return taken;
  }
  std::vector<std::int64_t> stepCalls() {
    std::lock_guard lock(mutex);
    return steps;
  }

  const bool createdOnMain;
  rntest::Gate firstStepGate;
  std::mutex mutex;
  std::vector<Value> taken;
  std::vector<std::int64_t> steps;
  // Atomic because it changes outside the mutex; maxRunning and allOnQueue are written only while
  // the mutex is held.
  std::atomic<int> running{0};
  int maxRunning = 0;
  bool allOnQueue = true;
  std::atomic<bool> onMethodQueue{true};
  // Static, because the test reads it after the module has been destroyed.
  inline static std::atomic<bool> invalidatedOnQueue{false};
};

// Asks for main-queue set-up and records whether it got it, the counterpart of the recorder.
class MainThing : public rn::BridgeModule {
 public:
  static bool requiresMainQueueSetup() { return true; }
  MainThing() : createdOnMain(dispatch::isCurrent(dispatch::mainQueue())) {}
  const bool createdOnMain;
};

class FirstManager : public rn::ViewManager {
 public:
  std::shared_ptr<uikit::View> view() override { return std::make_shared<uikit::View>(); }
};
// A second class with the same behaviour, so that two view managers can be compared for a shared
// queue and separate component names.
class SecondManager : public FirstManager {};

// Modules are looked up without the RCT prefix: RCTRecorder becomes Recorder. The order here is
// the order in which the bridge describes them, after its own UIManager.
rn::ModuleRegistry testRegistry() {
  rn::ModuleRegistry registry;
  registry.add<RCTRecorder>("RCTRecorder");
  registry.add<MainThing>("MainThing");
  registry.add<FirstManager>("FirstManager");
  registry.add<SecondManager>("SecondManager");
  registry.add<MainThing>("MainThing");  // a second class under a taken name is left out
  return registry;
}

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    bridge = rn::Bridge::create(testRegistry());
    recorder = bridge->module<RCTRecorder>("Recorder");
    ASSERT_TRUE(recorder);
  }
  // Runs after everything queued on the recorder's queue before it.
  void drainRecorderQueue() {
    // The count is taken before the marker step 99 is queued, and any growth ends the wait. Call
    // this only when no other step is pending, since an earlier one would end the wait too soon.
    const auto before = recorder->stepCalls().size();
    ASSERT_TRUE(bridge->callMethod("Recorder", "step", {99}).ok());
    ASSERT_TRUE(waitUntil([&] { return recorder->stepCalls().size() > before; }));
  }

  // As a member it exists before SetUp creates the bridge, so the registration errors logged
  // during creation are captured as well.
  rn::LogCapture log;
  std::shared_ptr<rn::Bridge> bridge;
  std::shared_ptr<RCTRecorder> recorder;
};

TEST_F(BridgeTest, DescribesEveryModuleWithItsMethodsInRecordOrder) {
  const auto descriptions = bridge->moduleDescriptions();
  std::vector<std::string> names;
  for (const auto& d : descriptions) names.push_back(d.name);
  // MainThing is listed once although it was registered twice.
  EXPECT_EQ(names, (std::vector<std::string>{"UIManager", "Recorder", "MainThing", "FirstManager",
                                             "SecondManager"}));

  // Index 0 is UIManager, so the recorder is at 1 and FirstManager at 3.
  const auto& recorderDescription = descriptions[1];
  std::vector<std::tuple<std::string, rn::MethodKind, std::size_t>> methods;
  for (const auto& m : recorderDescription.methods)
    methods.emplace_back(m.jsName, m.kind, m.argumentCount);
  // Five exported entries were good and bad ones together with one more; only these four remain.
  // The kind follows from the record: blocks at the end make a promise method, the flag a
  // synchronous one.
  EXPECT_EQ(methods, (std::vector<std::tuple<std::string, rn::MethodKind, std::size_t>>{
                         {"take", rn::MethodKind::async, 5},
                         {"divide", rn::MethodKind::promise, 2},
                         {"twice", rn::MethodKind::sync, 1},
                         {"step", rn::MethodKind::async, 1},
                     }));
  EXPECT_FALSE(recorderDescription.viewManager);
  ASSERT_TRUE(descriptions[3].viewManager);
  // The component name is the module name without its Manager ending.
  EXPECT_EQ(descriptions[3].viewManager->componentName, "First");

  // Each bad registration is logged once, and creation of the bridge still succeeds.
  EXPECT_EQ(log.count("Recorder: vanished:(NSString *)text is not a recognized method"), 1u);
  EXPECT_EQ(log.count("Registration error"), 1u);
  EXPECT_EQ(log.count("Attempted to register MainThing under the module name MainThing"), 1u);
  EXPECT_FALSE(bridge->callMethod("Recorder", "vanished", {"x"}).ok());
}

TEST_F(BridgeTest, ConvertsArgumentsAndRunsTheCallOnTheModuleQueue) {
  ASSERT_TRUE(
      bridge->callMethod("Recorder", "take", {"http://x.test/a b", 3.9, "yes", 1.5, nullptr}).ok());
  // Fractions are cut towards zero, so 3.9 above gives 3 and -3.9 gives -3. Booleans go by
  // truthiness: "yes" is true and 0 is false.
  ASSERT_TRUE(bridge->callMethod("Recorder", "take", {nullptr, -3.9, 0, -0.25, "t"}).ok());
  ASSERT_TRUE(waitUntil([&] { return recorder->takenCalls().size() == 2; }));
  const auto calls = recorder->takenCalls();
  // Keys print in sorted order, so count comes first although url was put in first. The space in
  // the URL comes back as %20.
  EXPECT_EQ(calls[0].toString(),
            R"({"count":3,"flag":true,"number":1.5,"text":null,"url":"http://x.test/a%20b"})");
  EXPECT_EQ(calls[1].toString(),
            R"({"count":-3,"flag":false,"number":-0.25,"text":"t","url":null})");
}

TEST_F(BridgeTest, CallsThatAreNotMadeAnswerWhy) {
  struct Case {
    const char* module;
    const char* method;
    std::vector<Value> arguments;
    const char* error;
  };
  // The rows follow the checks: module, method, number of arguments, then the arguments
  // themselves. Positions count from 0, so in {"u", 1, true, nullptr, "t"} the null is argument 3,
  // the number.
  const Case cases[] = {
      {"Nobody", "take", {}, "There is no native module named Nobody"},
      {"Recorder", "nothing", {}, "Recorder has no method named nothing"},
      {"Recorder",
       "take",
       {"u"},
       "Recorder.take was called with 1 arguments but expects 5 arguments"},
      {"Recorder", "step", {}, "Recorder.step was called with 0 arguments but expects 1 arguments"},
      {"Recorder",
       "take",
       {"u", 1, true, nullptr, "t"},
       "Argument 3 (NSNumber) of Recorder.take must not be null"},
      {"Recorder",
       "take",
       {"u", 1, Value(), 2, "t"},
       "Argument 2 (BOOL) of Recorder.take must not be null"},
      {"Recorder",
       "take",
       {"u", "1", true, 2, "t"},
       "Argument 1 (NSInteger) of Recorder.take cannot be converted from a value of type string"},
  };
  for (const auto& c : cases) {
    const auto result = bridge->callMethod(c.module, c.method, c.arguments);
    EXPECT_EQ(result.error, std::optional<std::string>(c.error));
    // The reason is both returned to the caller and logged.
    EXPECT_TRUE(log.contains(c.error)) << c.error;
  }
  // The marker step runs after anything queued earlier, so a take that had been queued by mistake
  // would be visible by now.
  drainRecorderQueue();
  EXPECT_TRUE(recorder->takenCalls().empty());
}

TEST_F(BridgeTest, PromiseMethodsSettleOnce) {
  PromiseProbe quotient, failure, unsettled;
  ASSERT_TRUE(bridge->callMethod("Recorder", "divide", {9, 2}, quotient.callbacks()).ok());
  ASSERT_TRUE(bridge->callMethod("Recorder", "divide", {1, 0}, failure.callbacks()).ok());
  // One argument instead of two: the call is refused before the method runs, and the refusal does
  // not touch the callbacks.
  ASSERT_FALSE(bridge->callMethod("Recorder", "divide", {1}, unsettled.callbacks()).ok());
  ASSERT_TRUE(quotient.waitSettled());
  ASSERT_TRUE(failure.waitSettled());
  // The first settlement ends waitSettled while divide may still be on its way to the final
  // resolve(-1). Draining lets both late settlements reach the log before they are counted.
  drainRecorderQueue();

  EXPECT_EQ(quotient.resolved(), std::vector<Value>{4.5});
  EXPECT_TRUE(quotient.rejected().empty());
  ASSERT_EQ(failure.rejected().size(), 1u);
  EXPECT_TRUE(failure.resolved().empty());
  const auto rejection = failure.rejected()[0];
  EXPECT_EQ(rejection.code, "E_DIVISION");
  EXPECT_EQ(rejection.message, "Division by zero");
  ASSERT_TRUE(rejection.error);
  EXPECT_EQ(rejection.error->domain, "Math");
  EXPECT_EQ(rejection.error->code, 7);
  EXPECT_EQ(Value(rejection.error->userInfo), Value(rn::Object{{"a", 1}}));
  EXPECT_FALSE(unsettled.settled());
  // One for each divide that ran: 9/2 had already resolved and 1/0 had already rejected when
  // resolve(-1) came.
  EXPECT_EQ(log.count("already been settled"), 2u);
}

TEST(Promise, BlocksShareOneSettlementAndDefaultTheCode) {
  PromiseProbe probe;
  auto blocks = rn::PromiseBlocks::make(probe.callbacks());
  // The copy shares its state with the original pair, so settling through it also closes
  // blocks.resolve and blocks.reject.
  const auto copy = blocks.reject;
  copy("", "no code");
  blocks.resolve();
  blocks.reject("E_LATE", "late");
  ASSERT_EQ(probe.rejected().size(), 1u);
  // An empty code is replaced by the default one.
  EXPECT_EQ(probe.rejected()[0].code, rn::kUnspecifiedErrorCode);
  EXPECT_FALSE(probe.rejected()[0].error);
  EXPECT_TRUE(probe.resolved().empty());

  PromiseProbe undefinedProbe;
  rn::PromiseBlocks::make(undefinedProbe.callbacks()).resolve();
  // Resolving without a value delivers undefined, not an empty list of results.
  EXPECT_EQ(undefinedProbe.resolved(), std::vector<Value>{Value()});
  rn::PromiseBlocks{}.resolve(1);  // blocks without callbacks settle nothing
}

TEST_F(BridgeTest, SynchronousMethodsAnswerOnTheCallingThread) {
  const auto result = bridge->callMethod("Recorder", "twice", {21});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value, Value(42));
  // A synchronous call skips the queue, so such a method can run at the same time as a queued one.
  EXPECT_FALSE(recorder->onMethodQueue);
}

TEST_F(BridgeTest, MethodQueueIsSerialAndNeverRunsTheCallInline) {
  EXPECT_EQ(dispatch::label(recorder->methodQueue()), "com.facebook.react.RecorderQueue");
  constexpr int kCalls = 40;
  // All 40 calls return although step 0 is held at the gate, because callMethod only queues them.
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(bridge->callMethod("Recorder", "step", {i}).ok());
  // The first call waits on a gate that only opens now: had it run inline, it would not be
  // waiting yet, and the calls after it would have finished.
  EXPECT_TRUE(recorder->stepCalls().empty());
  recorder->firstStepGate.open();
  ASSERT_TRUE(waitUntil([&] { return recorder->stepCalls().size() == kCalls; }));
  std::vector<std::int64_t> expected;
  for (int i = 0; i < kCalls; ++i) expected.push_back(i);
  // The steps ran in the order of the calls, 0 to 39; maxRunning of 1 adds that no two overlapped.
  EXPECT_EQ(recorder->stepCalls(), expected);
  EXPECT_EQ(recorder->maxRunning, 1);
  EXPECT_TRUE(recorder->allOnQueue);
}

TEST_F(BridgeTest, ViewManagersShareTheUiManagerQueue) {
  const auto first = bridge->module<rn::ViewManager>("FirstManager");
  const auto second = bridge->module<rn::ViewManager>("SecondManager");
  ASSERT_TRUE(first && second);
  // View managers share one queue, unlike the recorder, which has its own; UIManager itself works
  // on the main queue.
  EXPECT_EQ(first->methodQueue(), second->methodQueue());
  EXPECT_EQ(dispatch::label(first->methodQueue()), "com.facebook.react.ShadowQueue");
  EXPECT_EQ(second->componentName(), "Second");
  EXPECT_EQ(bridge->viewManagerForComponent("Second"), second);
  EXPECT_EQ(bridge->uiManager()->methodQueue(), dispatch::mainQueue());
  EXPECT_EQ(first->bridge(), bridge);
}

TEST_F(BridgeTest, InvalidateRunsEachModuleStepOnItsQueueAndReleasesIt) {
  std::weak_ptr<RCTRecorder> weakRecorder = recorder;
  // Drops the test's own strong reference. With it in place the weak pointer could never expire.
  recorder.reset();
  // The flag outlives any one recorder, so a value left by an earlier one is cleared first.
  RCTRecorder::invalidatedOnQueue = false;
  bridge->invalidate();
  EXPECT_FALSE(bridge->isValid());
  EXPECT_EQ(bridge->callMethod("Recorder", "step", {1}).error,
            std::optional<std::string>("The bridge has been invalidated"));
  EXPECT_EQ(bridge->moduleForName("Recorder"), nullptr);
  // The release may come after invalidate has returned, as the module's own step runs on its
  // queue.
  ASSERT_TRUE(waitUntil([&] { return weakRecorder.expired(); }));
  EXPECT_TRUE(RCTRecorder::invalidatedOnQueue);
}

TEST(BridgeCreation, MainQueueSetUpModulesAreCreatedOnTheMainThread) {
  dispatch::drainMainQueue();
  std::mutex mutex;
  std::shared_ptr<rn::Bridge> bridge;
  dispatch::async(dispatch::globalQueue(), [&] {
    auto created = rn::Bridge::create(testRegistry());
    // Locked only to store the result. Holding the mutex during create would block the main thread
    // in its predicate while create needs that thread to build MainThing.
    std::lock_guard lock(mutex);
    bridge = std::move(created);
  });
  // The main queue has to be served during the wait, because MainThing is built there.
  ASSERT_TRUE(dispatch::runMainUntil([&] {
    std::lock_guard lock(mutex);
    return bridge != nullptr;
  }));
  EXPECT_TRUE(bridge->module<MainThing>("MainThing")->createdOnMain);
  EXPECT_FALSE(bridge->module<RCTRecorder>("Recorder")->createdOnMain);
}

}  // namespace
