/*
 * Checks when a module's events reach JavaScript. The emitter counts listeners through addListener
 * and removeListeners, which are called over the bridge like its own methods, and it starts or
 * stops observing when the count leaves or reaches zero. Events that pass the listener check go to
 * the bridge's dispatcher, which here appends them to a list. Listener changes are queued, so the
 * tests make them through a helper that waits; sending takes effect at once.
 */
#include "platform/react_native/event_emitter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "tests/support/react_native_probes.h"

using rn::Value;
using rntest::waitUntil;

namespace {

class Emitter : public rn::EventEmitter {
 public:
  static std::vector<rn::ExportedMethod> exportedMethods() {
    return {rn::method({"", "ping", false}, &Emitter::ping)};
  }
  Emitter() = default;
  // Lets a subclass switch off the listener check while keeping everything else.
  explicit Emitter(rn::DisabledObservation disabled) : rn::EventEmitter(disabled) {}
  std::vector<std::string> supportedEvents() const override { return {"tick", "tock"}; }
  void ping() { ++pings; }
  // The counters are atomic because the module's queue raises them while the test thread reads
  // them.
  std::atomic<int> pings{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 protected:
  void startObserving() override { ++starts; }
  void stopObserving() override { ++stops; }
};

// The same module with observation disabled: it sends without any listener.
class Unobserved : public Emitter {
 public:
  Unobserved() : Emitter(rn::kDisabledObservation) {}
};

class EventEmitterTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();
    rn::ModuleRegistry registry;
    registry.add<Emitter>("Emitter");
    registry.add<Unobserved>("Unobserved");
    bridge = rn::Bridge::create(registry);
    emitter = bridge->module<Emitter>("Emitter");
    unobserved = bridge->module<Unobserved>("Unobserved");
    // Events can be sent from more than one thread, so the list is guarded. An entry is the name,
    // a space and the printed body, such as tock {"n":3}.
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + body.toString());
    });
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Makes one listener call and returns once it has taken effect.
  void call(const char* method, Value argument) {
    // `ping` runs after the call on the same serial queue.
    const int before = emitter->pings;
    ASSERT_TRUE(bridge->callMethod("Emitter", method, {std::move(argument)}).ok());
    ASSERT_TRUE(bridge->callMethod("Emitter", "ping", {}).ok());
    ASSERT_TRUE(waitUntil([&] { return emitter->pings > before; }));
  }

  rn::LogCapture log;
  std::shared_ptr<rn::Bridge> bridge;
  std::shared_ptr<Emitter> emitter;
  std::shared_ptr<Unobserved> unobserved;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(EventEmitterTest, ListenerMethodsFollowTheModuleOwnMethods) {
  const auto descriptions = bridge->moduleDescriptions();
  std::vector<std::string> names;
  for (const auto& m : descriptions[1].methods)
    names.push_back(m.jsName + "/" + std::to_string(m.argumentCount));
  // The name is followed by the number of arguments. The inherited methods come after those that
  // the module exports itself.
  EXPECT_EQ(names, (std::vector<std::string>{"ping/0", "addListener/1", "removeListeners/1"}));
}

TEST_F(EventEmitterTest, DeliversOnlyWhileSomebodyListens) {
  // With no listeners the event is dropped and logged, not kept for a later listener.
  emitter->sendEventWithName("tick", rn::Object{{"n", 1}});
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(log.count("Sending `tick` with no listeners registered."), 1u);

  call("addListener", "tick");
  EXPECT_EQ(emitter->listenerCount(), 1);
  // The first listener starts observation, whatever event it names; tock is delivered below
  // although only tick was asked for.
  EXPECT_EQ(emitter->starts, 1);
  emitter->sendEventWithName("tick", rn::Object{{"n", 2}});
  // From another thread too.
  dispatch::async(dispatch::globalQueue(), [e = emitter] {
    e->sendEventWithName("tock", rn::Object{{"n", 3}});
  });
  // The second event comes from another thread, so the test has to wait for it.
  ASSERT_TRUE(waitUntil([&] { return received().size() == 2; }));
  EXPECT_EQ(received(), (std::vector<std::string>{R"(tick {"n":2})", R"(tock {"n":3})"}));

  // An event that the module does not declare goes out, with a warning.
  emitter->sendEventWithName("boom", nullptr);
  // Read without waiting, since the dispatcher runs inside sendEventWithName.
  EXPECT_EQ(received().back(), "boom null");
  EXPECT_TRUE(
      log.contains("`boom` is not a supported event type for Emitter. Supported events are: "
                   "`tick`, `tock`"));

  call("addListener", "tock");
  call("removeListeners", 1);
  EXPECT_EQ(emitter->listenerCount(), 1);
  // The count goes from 1 to 2, back to 1, and then stops at 0 instead of falling to -4. The
  // excess is logged once.
  call("removeListeners", 5);
  EXPECT_EQ(emitter->listenerCount(), 0);
  // Still 1, because the second listener joined an observation already under way. Stopping happens
  // only when the last listener goes.
  EXPECT_EQ(emitter->starts, 1);
  EXPECT_EQ(emitter->stops, 1);
  EXPECT_EQ(log.count("Attempted to remove more Emitter listeners than added"), 1u);
  emitter->sendEventWithName("tick", nullptr);
  // The three are tick, tock and boom; the last tick found no listeners and was dropped.
  EXPECT_EQ(received().size(), 3u);
  EXPECT_EQ(log.count("Sending `tick` with no listeners registered."), 2u);

  call("addListener", "elsewhere");  // counted all the same, with a warning
  EXPECT_EQ(emitter->listenerCount(), 1);
  EXPECT_TRUE(log.contains("`elsewhere` is not a supported event type for Emitter"));
}

TEST_F(EventEmitterTest, DisabledObservationSendsEveryEvent) {
  unobserved->sendEventWithName("tick", rn::Object{});
  EXPECT_EQ(received(), std::vector<std::string>{"tick {}"});
  EXPECT_FALSE(log.contains("no listeners"));
  EXPECT_TRUE(unobserved->isObservationDisabled());
  EXPECT_FALSE(emitter->isObservationDisabled());
}

TEST_F(EventEmitterTest, EventsWithoutADispatcherOrBridgeAreDropped) {
  bridge->setEventDispatcher({});
  // Sent from the unobserved module, so the missing dispatcher is what stops the event and not the
  // lack of listeners.
  unobserved->sendEventWithName("tick", 1);
  EXPECT_TRUE(log.contains("Sending `tick` before JavaScript can receive events"));
  // The test still holds the modules, but they do not keep the bridge alive; sending without it
  // logs an error and drops the event.
  bridge.reset();
  unobserved->sendEventWithName("tock", 1);
  EXPECT_TRUE(log.contains("Error when sending event: tock. Bridge is not set."));
  EXPECT_TRUE(received().empty());
}

}  // namespace
