/*
 * Drives the ZmConfigFetcher module through a real rn::Bridge and a loopback HTTP client, so the
 * tests see what JavaScript and a player would see. In the usual exchange, a test creates a relay,
 * adds a listener, converts an upstream URL to a relay URL and fetches that URL on another thread.
 * The request then arrives as a "request" event carrying a uuid, and the test answers by that uuid
 * before reading the client's reply. The fixture queues events under a mutex because they may
 * arrive off the test thread. The test thread is also the main thread, so waits on promises must
 * keep serving the main queue.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <regex>

#include "platform/device/fake_device.h"
#include "platform/foundation/base64.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "tests/support/http_client.h"
#include "tests/support/react_native_probes.h"
#include "zmlib_react_player/zm_config_fetcher.h"

using rn::Value;
using rntest::PromiseProbe;
using namespace std::chrono_literals;

namespace {

constexpr char kModule[] = "ZmConfigFetcher";
// Limits the waits for events; PromiseProbe and Gate bring their own default of 10 s.
constexpr auto kDeadline = 10s;

using testsupport::awaitReply;
using testsupport::HttpReply;

// A GET from the loopback client on another thread.
std::future<std::optional<HttpReply>> fetch(const std::string& url) {
  // Returns before the reply exists. The client gets its answer after the test has taken the event
  // and replied, so a blocking fetch here would stop the test thread from ever answering.
  return testsupport::fetchAsync(url);
}

// Plays the JavaScript side: calls the module through the bridge by JavaScript names, and
// receives the device events.
class ConfigFetcherTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so tests may use bridge and module
  // without checking them.
  void SetUp() override {
    // Blocks left over from an earlier test would otherwise run inside this test's waits, which
    // serve the main queue.
    dispatch::drainMainQueue();  // the test thread is the main thread
    // Bound to loopback: relay URLs use "localhost".
    bridge = rn::Bridge::create(rn::ModuleRegistry::shared(), device::makeFakeDevice());
    module = bridge->module<ZmConfigFetcher>(kModule);
    ASSERT_TRUE(module);
    // Events are stored in arrival order and taken from the front by nextRequest and nextEvent.
    // The lock pairs with those waits, so an event pushed between their check and their sleep is
    // not missed.
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.push_back({name, std::move(body)});
      eventArrived.notify_all();
    });
  }

  // For methods without a promise. An ok result means the bridge accepted the call, not that the
  // method has run or had an effect: an unknown uuid is still ok.
  rn::CallResult call(const char* method, std::vector<Value> arguments) {
    return bridge->callMethod(kModule, method, std::move(arguments));
  }

  // Runs after everything queued on the module's method queue before it.
  void drainMethodQueue() {
    rntest::Gate gate;
    dispatch::async(module->methodQueue(), [&] { gate.open(); });
    ASSERT_TRUE(gate.wait());
  }

  // Waits on the main thread, so waitSettled runs main queue blocks meanwhile, and the delayed
  // creation can finish there. A plain blocking wait would hold that queue up. A failed ASSERT
  // leaves this helper but not the calling test.
  void createRelay() {
    PromiseProbe probe;
    ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, probe.callbacks()).ok());
    ASSERT_TRUE(probe.waitSettled());
    ASSERT_EQ(probe.resolved().size(), 1u);
  }

  // addListener runs asynchronously on the method queue. Without the drain, a request fetched
  // right afterwards could arrive before the listener is counted, and its event would be dropped.
  void addListener() {
    ASSERT_TRUE(call("addListener", {"request"}).ok());
    drainMethodQueue();
  }

  // The promise of convertUrl: the relay URL, or the rejection.
  PromiseProbe convert(Value itemUrl) {
    // Returning the probe by value is fine because copies share one record. The checks are EXPECT,
    // since ASSERT cannot be used in a function that returns a value.
    PromiseProbe probe;
    EXPECT_TRUE(
        bridge->callMethod(kModule, "convertUrl", {std::move(itemUrl)}, probe.callbacks()).ok());
    EXPECT_TRUE(probe.waitSettled());
    return probe;
  }
  // Returns an empty string after recording a failure, so a caller's later steps still run but the
  // test has already failed.
  std::string relayUrl(Value itemUrl) {
    const auto probe = convert(std::move(itemUrl));
    if (probe.resolved().size() != 1 || !probe.resolved()[0].isString()) {
      ADD_FAILURE() << "convertUrl did not resolve with text";
      return {};
    }
    // resolved() returns a temporary copy that lives until the end of this statement, long enough
    // for the text to be copied into the result.
    return *probe.resolved()[0].asString();
  }

  // The next "request" event's body.
  std::optional<Value> nextRequest() {
    // Unlike waitSettled, this wait does not serve the main queue, so an event that needed a main
    // queue block to be delivered would time out here.
    std::unique_lock lock(mutex);
    if (!eventArrived.wait_for(lock, kDeadline, [&] { return !events.empty(); }))
      return std::nullopt;
    auto [name, body] = std::move(events.front());
    events.pop_front();
    // An event of another name fails the test but is still consumed and returned. Tests that
    // expect other names use nextEvent.
    EXPECT_EQ(name, "request");
    return body;
  }
  // Consumes one event. Tests also call it just to be sure that a request has reached the relay
  // before they stop or replace it.
  std::string nextUuid() {
    const auto body = nextRequest();
    if (!body || !body->get("uuid") || !body->get("uuid")->isString()) {
      ADD_FAILURE() << "no request event";
      return {};
    }
    return *body->get("uuid")->asString();
  }
  // The next event of any name.
  std::optional<std::pair<std::string, Value>> nextEvent() {
    // Keeps the name with the body, so that a test can tell "requestCancelled" from "request".
    std::unique_lock lock(mutex);
    if (!eventArrived.wait_for(lock, kDeadline, [&] { return !events.empty(); }))
      return std::nullopt;
    auto event = std::move(events.front());
    events.pop_front();
    return event;
  }
  // Calls a promise method and waits for it to settle.
  PromiseProbe settle(const char* method, std::vector<Value> arguments) {
    PromiseProbe probe;
    // The bridge itself must accept the arguments here, so a rejection seen in the probe comes
    // from the method and not from argument conversion.
    EXPECT_TRUE(bridge->callMethod(kModule, method, std::move(arguments), probe.callbacks()).ok())
        << method;
    EXPECT_TRUE(probe.waitSettled()) << method;
    return probe;
  }
  // The code of a settled promise's rejection; "" when it resolved.
  static std::string rejectionCode(const PromiseProbe& probe) {
    // An unsettled probe also gives "", so pass one that settle() or convert() has waited for;
    // those report a timeout themselves.
    const auto rejected = probe.rejected();
    return rejected.empty() ? "" : rejected[0].code;
  }

  // Counts the events not yet taken, not all that ever arrived.
  std::size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  // Declared before the bridge, so it exists before SetUp creates the bridge and is destroyed
  // after the fixture lets go of it.
  rn::LogCapture log;
  std::shared_ptr<rn::Bridge> bridge;
  // A strong reference: the module cannot go away while the fixture holds it, which is why the
  // release test resets it first.
  std::shared_ptr<ZmConfigFetcher> module;
  // Guards events, which the dispatcher fills and the test thread empties; eventArrived is
  // signalled under the same lock.
  std::mutex mutex;
  std::condition_variable eventArrived;
  std::deque<std::pair<std::string, Value>> events;
};

std::string lower(std::string text) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(ConfigFetcherTest, DeclaresItsJavaScriptInterface) {
  const auto descriptions = bridge->moduleDescriptions();
  const auto found = std::find_if(descriptions.begin(), descriptions.end(),
                                  [](const auto& d) { return d.name == kModule; });
  ASSERT_NE(found, descriptions.end());
  std::vector<std::string> methods;
  // Flattens a method to name/kind/count, for example "convertUrl/promise/1". The promise's two
  // callbacks are not part of the count. The whole list is compared, so a change of order fails
  // too.
  for (const auto& m : found->methods) {
    methods.push_back(m.jsName + "/" + std::string(rn::methodKindName(m.kind)) + "/" +
                      std::to_string(m.argumentCount));
  }
  EXPECT_EQ(methods,
            (std::vector<std::string>{
                "createRelay/promise/0", "stop/async/0", "convertUrl/promise/1",
                "resolveRequestWithData/async/3", "resolveRequestWithRedirect/async/3",
                "resolveRequestWithStatusCode/async/2", "setRelayOptions/promise/1",
                "beginResponse/promise/3", "writeResponse/promise/2", "endResponse/promise/1",
                "addListener/async/1", "removeListeners/async/1"}));
  // "requestCancelled" is absent because the cancelEvents option has not been turned on.
  EXPECT_EQ(module->supportedEvents(), std::vector<std::string>{"request"});
  EXPECT_TRUE(
      log.contains("ZmConfigFetcher: setConfigUrl:(NSString *)string is not a recognized method"));
  EXPECT_FALSE(call("setConfigUrl", {"http://config.example/"}).ok());
  EXPECT_EQ(dispatch::label(module->methodQueue()), "com.facebook.react.ZmConfigFetcherQueue");
}

TEST_F(ConfigFetcherTest, CreateRelayResolvesAfterHalfASecondOnTheMainQueue) {
  testing::internal::CaptureStdout();
  PromiseProbe probe;
  // Taken before the call, so the measured time can be longer than the module's delay but not
  // shorter.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, probe.callbacks()).ok());
  // Once this returns, the method has run on its own queue, so the unsettled promise below shows a
  // real delay and not a call still waiting its turn.
  drainMethodQueue();
  EXPECT_FALSE(probe.settled());
  // convert serves the main queue while it waits, but the half second has not passed, so the relay
  // is still missing and the promise rejects.
  EXPECT_EQ(convert("https://cdn.example/a.m3u8").rejected().size(), 1u);  // no relay yet
  ASSERT_TRUE(probe.waitSettled());
  const std::string printed = testing::internal::GetCapturedStdout();

  // Uses the time stored inside the callback, not the time at which this thread noticed it.
  EXPECT_GE(probe.settledAt() - start, 500ms);
  EXPECT_EQ(probe.resolved(), std::vector<Value>{Value()});
  EXPECT_TRUE(probe.rejected().empty());
  EXPECT_EQ(printed, "createRelay after 0.5 second\ncreateRelay\ncreateRelay success\n");
}

TEST_F(ConfigFetcherTest, RelaysRequestsAndEachKindOfAnswer) {
  createRelay();
  addListener();
  // The raw space is deliberate: the event must report it as %20, with the rest of the URL
  // unchanged.
  const std::string upstream = "https://cdn.example.com/v/index.m3u8?token=a b";
  const std::string relay = relayUrl(upstream);
  ASSERT_TRUE(relay.starts_with("http://localhost:")) << relay;

  // The event body: exactly "uuid" (canonical, upper case) and "url".
  auto first = fetch(relay);
  const auto body = nextRequest();
  ASSERT_TRUE(body && body->isObject());
  ASSERT_EQ(body->asObject()->size(), 2u);
  const std::string uuid = *body->get("uuid")->asString();
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(*body->get("url")->asString(), "https://cdn.example.com/v/index.m3u8?token=a%20b");
  ASSERT_TRUE(call("resolveRequestWithData",
                   {uuid, foundation::base64::encode("#EXTM3U\n"), "Application/X-MpegURL; a=B"})
                  .ok());
  const HttpReply data = awaitReply(first);
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.body, "#EXTM3U\n");
  // The media type is lower-cased while the parameter keeps its case: "Application/X-MpegURL; a=B"
  // becomes "application/x-mpegurl; a=B".
  EXPECT_EQ(data.header("Content-Type"), "application/x-mpegurl; a=B");
  // A second answer for the same uuid does nothing: the client kept the first.
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {uuid, 204}).ok());

  // The arguments come from a function because the uuid is not known until the request's event
  // arrives. An empty location means that the header is not checked.
  struct Case {
    const char* method;
    std::function<std::vector<Value>(const std::string& uuid)> arguments;
    int status;
    std::string location;
    std::string body;
  };
  // The lower-cased id shows that uuids match regardless of case. The redirect flag picks the
  // status: true gives 301, and the number 0 counts as false and gives 307. A fractional status is
  // truncated, so 404.6 becomes 404 and not 405.
  const Case cases[] = {
      {"resolveRequestWithData",
       [](const std::string& id) {
         return std::vector<Value>{lower(id), "b2s=", "text/plain"};
       },
       200, "", "ok"},
      {"resolveRequestWithData",
       [](const std::string& id) {
         return std::vector<Value>{id, "", "video/mp2t"};
       },
       200, "", ""},
      {"resolveRequestWithRedirect",
       [](const std::string& id) {
         return std::vector<Value>{id, "https://cdn.example/b c.ts", true};
       },
       301, "https://cdn.example/b%20c.ts", ""},
      {"resolveRequestWithRedirect",
       [](const std::string& id) {
         return std::vector<Value>{id, "https://cdn.example/d.ts", 0};
       },
       307, "https://cdn.example/d.ts", ""},
      {"resolveRequestWithStatusCode",
       [](const std::string& id) {
         return std::vector<Value>{id, 404.6};
       },
       404, "", ""},
  };
  for (const auto& c : cases) {
    // One relay URL can be fetched repeatedly; the answer goes by the uuid of the particular
    // request.
    auto reply = fetch(relay);
    const std::string id = nextUuid();
    ASSERT_TRUE(call(c.method, c.arguments(id)).ok()) << c.method;
    const HttpReply answer = awaitReply(reply);
    EXPECT_EQ(answer.status, c.status) << c.method;
    EXPECT_EQ(answer.body, c.body) << c.method;
    if (!c.location.empty()) {
      EXPECT_EQ(answer.header("Location"), c.location);
    }
    if (c.status == 200) {
      EXPECT_TRUE(answer.header("Content-Type"));
    }
  }
}

TEST_F(ConfigFetcherTest, NoEventWhileNobodyListens) {
  createRelay();
  const std::string relay = relayUrl("https://cdn.example/unheard.ts");
  auto unheard = fetch(relay);
  // The log line proves that the module has already handled the request. Without this wait, the
  // zero count below could just mean that the event was still on its way.
  ASSERT_TRUE(rntest::waitUntil(
      [&] { return log.contains("Sending `request` with no listeners registered."); }));
  EXPECT_EQ(eventCount(), 0u);

  addListener();
  auto heard = fetch(relay);
  // The earlier request is not replayed to the new listener: answering this id completes the
  // second fetch, so the event belongs to that one.
  const std::string id = nextUuid();
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {id, 200}).ok());
  EXPECT_EQ(awaitReply(heard).status, 200);

  // The unheard request stayed pending until stop.
  EXPECT_EQ(unheard.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(call("stop", {}).ok());
  EXPECT_EQ(awaitReply(unheard).status, 503);
}

TEST_F(ConfigFetcherTest, BadArgumentsAnswerAsChosen) {
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/seg.ts");

  // A uuid that is not a UUID text does nothing; the request is still pending afterwards.
  auto pending = fetch(relay);
  const std::string id = nextUuid();
  // The last value is the real id plus one character, so a match on the first 36 characters is not
  // enough.
  for (Value bad : {Value("not-a-uuid"), Value(nullptr), Value(id + "0")}) {
    ASSERT_TRUE(call("resolveRequestWithStatusCode", {bad, 500}).ok());
  }
  // A null status code is refused by the bridge: the call is not made.
  EXPECT_EQ(
      call("resolveRequestWithStatusCode", {id, nullptr}).error,
      std::optional<std::string>("Argument 1 (NSInteger) of "
                                 "ZmConfigFetcher.resolveRequestWithStatusCode must not be null"));
  EXPECT_FALSE(call("resolveRequestWithStatusCode", {id}).ok());
  // Lets the bad calls finish first. Otherwise the request could look pending simply because they
  // had not run yet.
  drainMethodQueue();
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {id, 202}).ok());
  EXPECT_EQ(awaitReply(pending).status, 202);

  // Invalid Base64 and unconvertible redirect targets complete the request with no response.
  struct Case {
    const char* method;
    std::function<std::vector<Value>(const std::string& uuid)> arguments;
  };
  // The first text lacks its padding, the second has a line break inside, and the third is null.
  // The two redirect targets are null and a URL with a space in its scheme.
  const Case cases[] = {
      {"resolveRequestWithData",
       [](const std::string& u) {
         return std::vector<Value>{u, "aGVsbG8", "text/plain"};
       }},
      {"resolveRequestWithData",
       [](const std::string& u) {
         return std::vector<Value>{u, "aGVs\nbG8=", "text/plain"};
       }},
      {"resolveRequestWithData",
       [](const std::string& u) {
         return std::vector<Value>{u, nullptr, "text/plain"};
       }},
      {"resolveRequestWithRedirect",
       [](const std::string& u) {
         return std::vector<Value>{u, nullptr, true};
       }},
      {"resolveRequestWithRedirect",
       [](const std::string& u) {
         return std::vector<Value>{u, "ht tp://x/", false};
       }},
  };
  for (const auto& c : cases) {
    auto reply = fetch(relay);
    const std::string uuid = nextUuid();
    ASSERT_TRUE(call(c.method, c.arguments(uuid)).ok());
    const HttpReply answer = awaitReply(reply);
    // A request completed with no response reaches the client as a bare 500.
    EXPECT_EQ(answer.status, 500) << c.method;
    EXPECT_EQ(answer.body, "") << c.method;
  }
  // Three matches the three data cases, null included; the redirect cases do not log this message.
  EXPECT_EQ(log.count("is not valid Base64; the request is completed with no response"), 3u);

  // The number 42 is rejected rather than turned into text.
  for (Value bad : {Value(nullptr), Value(42), Value("")}) {
    const auto probe = convert(bad);
    ASSERT_EQ(probe.rejected().size(), 1u) << bad.toString();
    EXPECT_EQ(probe.rejected()[0].code, "E_URL_CONVERSION");
    EXPECT_EQ(probe.rejected()[0].message, "Could not convert the URL");
    EXPECT_FALSE(probe.rejected()[0].error);
  }
}

TEST_F(ConfigFetcherTest, StopAndANewRelay) {
  // Before the first relay: nothing happens and convertUrl rejects.
  ASSERT_TRUE(call("stop", {}).ok());
  // A well-formed uuid with no relay to look it up in: the bridge accepts the call and nothing
  // happens.
  ASSERT_TRUE(
      call("resolveRequestWithStatusCode", {"6F9619FF-8B86-D011-B42D-00C04FC964FF", 200}).ok());
  EXPECT_EQ(convert("https://cdn.example/x.ts").rejected().size(), 1u);

  createRelay();
  addListener();
  const std::string before = relayUrl("https://cdn.example/x.ts");
  auto pending = fetch(before);
  const std::string id = nextUuid();
  ASSERT_TRUE(call("stop", {}).ok());
  EXPECT_EQ(awaitReply(pending).status, 503);
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {id, 200}).ok());  // nothing left to answer
  // A second stop must be harmless.
  ASSERT_TRUE(call("stop", {}).ok());
  const auto afterStop = convert("https://cdn.example/x.ts");
  ASSERT_EQ(afterStop.rejected().size(), 1u);
  EXPECT_EQ(afterStop.rejected()[0].code, "E_URL_CONVERSION");
  auto refused = fetch(before);
  EXPECT_EQ(awaitReply(refused).status, 0);  // the port is closed

  createRelay();
  const std::string after = relayUrl("https://cdn.example/x.ts");
  EXPECT_NE(after, before);
  auto served = fetch(after);
  // No new addListener is needed: the listener registered before stop still counts for the new
  // relay.
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {nextUuid(), 200}).ok());
  EXPECT_EQ(awaitReply(served).status, 200);
}

TEST_F(ConfigFetcherTest, TwoQuickCreateRelaysBothResolveAndTheLaterRelayServes) {
  createRelay();
  addListener();
  const std::string first = relayUrl("https://cdn.example/x.ts");
  auto pendingOnFirst = fetch(first);
  // Makes sure the request has reached the first relay before that relay is replaced; otherwise
  // the 503 below would not be certain.
  ASSERT_FALSE(nextUuid().empty());

  testing::internal::CaptureStdout();
  PromiseProbe a, b;
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, a.callbacks()).ok());
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, b.callbacks()).ok());
  ASSERT_TRUE(a.waitSettled());
  ASSERT_TRUE(b.waitSettled());
  // Both calls print their first line before either delay ends. Each creation then prints its own
  // pair, so the two do not interleave.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "createRelay after 0.5 second\ncreateRelay after 0.5 second\n"
            "createRelay\ncreateRelay success\ncreateRelay\ncreateRelay success\n");
  EXPECT_EQ(a.resolved().size(), 1u);
  EXPECT_EQ(b.resolved().size(), 1u);

  // The replaced relay was shut down: its pending request got 503.
  EXPECT_EQ(awaitReply(pendingOnFirst).status, 503);
  // The conversion uses the relay that was created last.
  const std::string latest = relayUrl("https://cdn.example/x.ts");
  EXPECT_NE(latest, first);
  auto served = fetch(latest);
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {nextUuid(), 200}).ok());
  EXPECT_EQ(awaitReply(served).status, 200);
}

TEST_F(ConfigFetcherTest, ReleasingTheModuleShutsItsRelayDown) {
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/x.ts");
  auto pending = fetch(relay);
  ASSERT_FALSE(nextUuid().empty());
  std::weak_ptr<ZmConfigFetcher> weakModule = module;
  // Both strong references must go: the fixture's here, and the bridge's through invalidate.
  module.reset();
  bridge->invalidate();
  // Polls because the last reference may be dropped by another thread. Expiry can be seen before
  // destruction has finished, so the reply below is waited for separately.
  ASSERT_TRUE(rntest::waitUntil([&] { return weakModule.expired(); }));
  EXPECT_EQ(awaitReply(pending).status, 503);
}

}  // namespace

namespace {

TEST_F(ConfigFetcherTest, SetRelayOptionsAppliesAllOrNoneAndNamesTheBadKey) {
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/a.ts");
  // The keys of the next request event's body.
  const auto eventKeys = [&] {
    auto reply = fetch(relay);
    const auto body = nextRequest();
    std::vector<std::string> keys;
    if (body && body->isObject()) {
      for (const auto& [key, value] : *body->asObject()) keys.push_back(key);
      call("resolveRequestWithStatusCode", {*body->get("uuid")->asString(), 204});
    }
    EXPECT_EQ(awaitReply(reply).status, 204);
    return keys;
  };
  const std::vector<std::string> plain{"url", "uuid"};
  const std::vector<std::string> detailed{"headers", "method", "url", "uuid"};
  struct Case {
    Value options;
    std::string rejectedNaming;  // empty: resolves
    std::vector<std::string> keysAfter;
  };
  // The order matters, since options persist from one case to the next. Rejected cases that also
  // set requestDetails to true must leave the keys plain, which shows that a good key is not
  // applied beside a bad one. Later, requestDetails turns on with a timeout of 0, survives a call
  // that does not mention it, and is then turned off. Flags must be real booleans: 1 is refused.
  const Case cases[] = {
      {rn::Object{}, "", plain},
      {rn::Object{{"requestDetails", true}, {"bogus", 1}}, "\"bogus\"", plain},
      {rn::Object{{"requestDetails", true}, {"keepAlive", "yes"}}, "\"keepAlive\"", plain},
      {rn::Object{{"requestDetails", 1}}, "\"requestDetails\"", plain},
      {rn::Object{{"byteRanges", nullptr}}, "\"byteRanges\"", plain},
      {rn::Object{{"cancelEvents", Value()}}, "\"cancelEvents\"", plain},
      {rn::Object{{"requestDetails", true}, {"pendingTimeout", -1}}, "\"pendingTimeout\"", plain},
      {rn::Object{{"requestDetails", true}, {"pendingTimeout", 1.5}}, "\"pendingTimeout\"", plain},
      {rn::Object{{"pendingTimeout", "100"}}, "\"pendingTimeout\"", plain},
      {rn::Object{{"pendingTimeout", 1e300}}, "\"pendingTimeout\"", plain},
      {Value("requestDetails"), "object", plain},
      {Value(), "object", plain},
      {rn::Object{{"requestDetails", true}, {"pendingTimeout", 0}}, "", detailed},
      // Options not given keep their values.
      {rn::Object{{"keepAlive", false}, {"byteRanges", false}}, "", detailed},
      {rn::Object{{"requestDetails", false}}, "", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.toString());
    const auto probe = settle("setRelayOptions", {c.options});
    if (c.rejectedNaming.empty()) {
      EXPECT_EQ(probe.resolved().size(), 1u);
    } else {
      ASSERT_EQ(probe.rejected().size(), 1u);
      EXPECT_EQ(probe.rejected()[0].code, "E_RELAY_OPTIONS");
      // The message must quote the offending key, or say "object" when the options are not an
      // object at all.
      EXPECT_NE(probe.rejected()[0].message.find(c.rejectedNaming), std::string::npos)
          << probe.rejected()[0].message;
    }
    // Checked after rejections as well, to catch options that were partly applied.
    EXPECT_EQ(eventKeys(), c.keysAfter);
  }
}

TEST_F(ConfigFetcherTest, RequestDetailsInTheEventBody) {
  // Set before the relay exists: applies to the relay created later.
  ASSERT_EQ(settle("setRelayOptions", {rn::Object{{"requestDetails", true}}}).resolved().size(),
            1u);
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/a.ts");
  const std::string target = relay.substr(relay.find('/', 7));
  // From 7 the colon is found at 16 and not at 4, after the scheme. std::stoi then reads "8080/x"
  // up to the slash and gives 8080.
  const auto port = static_cast<std::uint16_t>(std::stoi(relay.substr(relay.find(':', 7) + 1)));
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    // The lambda holds references to locals. That is sound even if an ASSERT returns early,
    // because the destructor of a std::async future waits for the thread.
    auto reply = std::async(std::launch::async, [&] {
      return testsupport::request("127.0.0.1", port, method, target,
                                  "Range: bytes=1-\r\nX-Id: a\r\nx-id: b\r\n");
    });
    const auto body = nextRequest();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->get("method"), Value(method));
    EXPECT_EQ(*body->get("url"), Value("https://cdn.example/a.ts"));
    const Value* headers = body->get("headers");
    ASSERT_TRUE(headers && headers->isObject());
    // Header names arrive in lower case. A missing header is compared as an empty Value, so the
    // check fails instead of dereferencing null.
    EXPECT_EQ(headers->get("range") ? *headers->get("range") : Value(), Value("bytes=1-"));
    // X-Id and x-id are the same header, so their values are joined in the order sent: "a, b".
    EXPECT_EQ(headers->get("x-id") ? *headers->get("x-id") : Value(), Value("a, b"));
    call("resolveRequestWithStatusCode", {*body->get("uuid")->asString(), 204});
    ASSERT_TRUE(reply.get());
  }
}

TEST_F(ConfigFetcherTest, TimedOutRequestsAreCancelledForJavaScript) {
  EXPECT_EQ(module->supportedEvents(), std::vector<std::string>{"request"});
  createRelay();
  addListener();
  // Set while the relay is already running, and it applies to the requests that follow.
  ASSERT_EQ(settle("setRelayOptions", {rn::Object{{"cancelEvents", true}, {"pendingTimeout", 100}}})
                .resolved()
                .size(),
            1u);
  EXPECT_EQ(module->supportedEvents(), (std::vector<std::string>{"request", "requestCancelled"}));
  auto reply = fetch(relayUrl("https://cdn.example/slow.ts"));
  const std::string uuid = nextUuid();
  // Nobody answers the request, so the timeout completes it with 504.
  EXPECT_EQ(awaitReply(reply).status, 504);
  const auto cancelled = nextEvent();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->first, "requestCancelled");
  EXPECT_EQ(cancelled->second, Value(rn::Object{{"uuid", uuid}}));
  // A late answer finds nothing; the next request is served as usual.
  call("resolveRequestWithData", {uuid, "bGF0ZQ==", "text/plain"});
  EXPECT_EQ(rejectionCode(settle("beginResponse", {uuid, 200, rn::Object{}})), "E_REQUEST_GONE");
  // Sending the event must not trigger the warning about undeclared events, so supportedEvents has
  // to list it by then.
  EXPECT_FALSE(log.contains("not a supported event type"));
}

TEST_F(ConfigFetcherTest, BytesAnswerAsTheyAre) {
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/a.ts");
  // The explicit length is needed because the data starts with a zero byte; without it the string
  // would be empty.
  const std::string bytes("\0\x01\xFFts", 5);
  auto reply = fetch(relay);
  // rn::Bytes is sent as it is, whereas text in the same argument is decoded as Base64.
  ASSERT_TRUE(call("resolveRequestWithData", {nextUuid(), rn::Bytes{bytes}, "video/mp2t"}).ok());
  const HttpReply answer = awaitReply(reply);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Length"), "5");
  EXPECT_EQ(answer.body, bytes);
}

TEST_F(ConfigFetcherTest, StreamedAnswerMethodsRejectWhatCannotBeSent) {
  createRelay();
  addListener();
  const std::string relay = relayUrl("https://cdn.example/a.ts");
  const std::string unknown = "AAAAAAAA-0000-4000-8000-000000000000";
  struct Case {
    const char* method;
    std::vector<Value> arguments;
  };
  // Malformed text and null in place of a uuid are treated like a uuid that no request has.
  const Case gone[] = {
      {"beginResponse", {unknown, 200, rn::Object{}}},
      {"beginResponse", {"not a uuid", 200, nullptr}},
      {"writeResponse", {unknown, "AAAA"}},
      {"writeResponse", {unknown, rn::Bytes{"x"}}},
      {"endResponse", {unknown}},
      {"endResponse", {nullptr}},
  };
  for (const auto& c : gone) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(rejectionCode(settle(c.method, c.arguments)), "E_REQUEST_GONE");
  }
  // The uuid is unknown here too, yet the bad data decides the code: it takes precedence over the
  // missing request.
  EXPECT_EQ(rejectionCode(settle("writeResponse", {unknown, "not base64"})), "E_BAD_DATA");

  // Covers a space in a name, a line break in a value (which would end the header line early), a
  // zero byte, a value that is not text or a number, and a negative length. The length 3 keeps the
  // zero byte inside the string.
  const rn::Object badHeaders[] = {
      {{"Bad Name", "x"}},
      {{"X-Ok", "line\r\nbreak"}},
      {{"X-Nul", std::string("a\0b", 3)}},
      {{"X-Object", rn::Object{}}},
      {{"Content-Length", -1}},
      {{"", "empty name"}},
  };
  for (const auto& headers : badHeaders) {
    SCOPED_TRACE(Value(headers).toString());
    auto reply = fetch(relay);
    const std::string uuid = nextUuid();
    EXPECT_EQ(rejectionCode(settle("beginResponse", {uuid, 200, headers})), "E_BAD_HEADER");
    // A refused header does not leave the request open for another try: the client gets 500, and a
    // later write finds the request gone.
    EXPECT_EQ(awaitReply(reply).status, 500);
    EXPECT_EQ(rejectionCode(settle("writeResponse", {uuid, "AAAA"})), "E_REQUEST_GONE");
  }
}

TEST_F(ConfigFetcherTest, StreamedAnswerFromJavaScript) {
  createRelay();
  addListener();
  auto reply = fetch(relayUrl("https://cdn.example/live.ts"));
  const std::string uuid = nextUuid();
  EXPECT_EQ(rejectionCode(settle(
                "beginResponse",
                {uuid, 200, rn::Object{{"Content-Type", "video/mp2t"}, {"Content-Length", 7}}})),
            "");
  // Chunks may be Base64 text or raw bytes and are appended in call order. Here 3 and 4 bytes add
  // up to the declared Content-Length of 7.
  EXPECT_EQ(rejectionCode(settle("writeResponse", {uuid, foundation::base64::encode("abc")})), "");
  EXPECT_EQ(rejectionCode(settle("writeResponse", {uuid, rn::Bytes{std::string("\0de\xFF", 4)}})),
            "");
  EXPECT_EQ(rejectionCode(settle("endResponse", {uuid})), "");
  // endResponse forgets the uuid, so a further write and a second end are both rejected.
  EXPECT_EQ(rejectionCode(settle("writeResponse", {uuid, "AAAA"})), "E_REQUEST_GONE");
  EXPECT_EQ(rejectionCode(settle("endResponse", {uuid})), "E_REQUEST_GONE");
  const HttpReply answer = awaitReply(reply);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "video/mp2t");
  EXPECT_EQ(answer.body, std::string("abc\0de\xFF", 7));
}

}  // namespace
