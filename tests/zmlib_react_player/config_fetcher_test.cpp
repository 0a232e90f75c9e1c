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
constexpr auto kDeadline = 10s;

using testsupport::awaitReply;
using testsupport::HttpReply;

// A GET from the loopback client on another thread.
std::future<std::optional<HttpReply>> fetch(const std::string& url) {
  return testsupport::fetchAsync(url);
}

// Plays the JavaScript side: calls the module through the bridge by JavaScript names, and
// receives the device events.
class ConfigFetcherTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::drainMainQueue();  // the test thread is the main thread
    // Bound to loopback: relay URLs use "localhost".
    bridge = rn::Bridge::create(rn::ModuleRegistry::shared(), device::makeFakeDevice());
    module = bridge->module<ZmConfigFetcher>(kModule);
    ASSERT_TRUE(module);
    bridge->setEventDispatcher([this](const std::string& name, Value body) {
      std::lock_guard lock(mutex);
      events.push_back({name, std::move(body)});
      eventArrived.notify_all();
    });
  }

  rn::CallResult call(const char* method, std::vector<Value> arguments) {
    return bridge->callMethod(kModule, method, std::move(arguments));
  }

  // Runs after everything queued on the module's method queue before it.
  void drainMethodQueue() {
    rntest::Gate gate;
    dispatch::async(module->methodQueue(), [&] { gate.open(); });
    ASSERT_TRUE(gate.wait());
  }

  void createRelay() {
    PromiseProbe probe;
    ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, probe.callbacks()).ok());
    ASSERT_TRUE(probe.waitSettled());
    ASSERT_EQ(probe.resolved().size(), 1u);
  }

  void addListener() {
    ASSERT_TRUE(call("addListener", {"request"}).ok());
    drainMethodQueue();
  }

  // The promise of convertUrl: the relay URL, or the rejection.
  PromiseProbe convert(Value itemUrl) {
    PromiseProbe probe;
    EXPECT_TRUE(
        bridge->callMethod(kModule, "convertUrl", {std::move(itemUrl)}, probe.callbacks()).ok());
    EXPECT_TRUE(probe.waitSettled());
    return probe;
  }
  std::string relayUrl(Value itemUrl) {
    const auto probe = convert(std::move(itemUrl));
    if (probe.resolved().size() != 1 || !probe.resolved()[0].isString()) {
      ADD_FAILURE() << "convertUrl did not resolve with text";
      return {};
    }
    return *probe.resolved()[0].asString();
  }

  // The next "request" event's body.
  std::optional<Value> nextRequest() {
    std::unique_lock lock(mutex);
    if (!eventArrived.wait_for(lock, kDeadline, [&] { return !events.empty(); }))
      return std::nullopt;
    auto [name, body] = std::move(events.front());
    events.pop_front();
    EXPECT_EQ(name, "request");
    return body;
  }
  std::string nextUuid() {
    const auto body = nextRequest();
    if (!body || !body->get("uuid") || !body->get("uuid")->isString()) {
      ADD_FAILURE() << "no request event";
      return {};
    }
    return *body->get("uuid")->asString();
  }
  std::size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  rn::LogCapture log;
  std::shared_ptr<rn::Bridge> bridge;
  std::shared_ptr<ZmConfigFetcher> module;
  std::mutex mutex;
  std::condition_variable eventArrived;
  std::deque<std::pair<std::string, Value>> events;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(ConfigFetcherTest, DeclaresItsJavaScriptInterface) {
  const auto descriptions = bridge->moduleDescriptions();
  const auto found = std::find_if(descriptions.begin(), descriptions.end(),
                                  [](const auto& d) { return d.name == kModule; });
  ASSERT_NE(found, descriptions.end());
  std::vector<std::string> methods;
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
  EXPECT_EQ(module->supportedEvents(), std::vector<std::string>{"request"});
  EXPECT_TRUE(
      log.contains("ZmConfigFetcher: setConfigUrl:(NSString *)string is not a recognized method"));
  EXPECT_FALSE(call("setConfigUrl", {"http://config.example/"}).ok());
  EXPECT_EQ(dispatch::label(module->methodQueue()), "com.facebook.react.ZmConfigFetcherQueue");
}

TEST_F(ConfigFetcherTest, CreateRelayResolvesAfterHalfASecondOnTheMainQueue) {
  testing::internal::CaptureStdout();
  PromiseProbe probe;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, probe.callbacks()).ok());
  drainMethodQueue();
  EXPECT_FALSE(probe.settled());
  EXPECT_EQ(convert("https://cdn.example/a.m3u8").rejected().size(), 1u);  // no relay yet
  ASSERT_TRUE(probe.waitSettled());
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_GE(probe.settledAt() - start, 500ms);
  EXPECT_EQ(probe.resolved(), std::vector<Value>{Value()});
  EXPECT_TRUE(probe.rejected().empty());
  EXPECT_EQ(printed, "createRelay after 0.5 second\ncreateRelay\ncreateRelay success\n");
}

TEST_F(ConfigFetcherTest, RelaysRequestsAndEachKindOfAnswer) {
  createRelay();
  addListener();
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
  EXPECT_EQ(data.header("Content-Type"), "application/x-mpegurl; a=B");
  // A second answer for the same uuid does nothing: the client kept the first.
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {uuid, 204}).ok());

  struct Case {
    const char* method;
    std::function<std::vector<Value>(const std::string& uuid)> arguments;
    int status;
    std::string location;
    std::string body;
  };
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
  ASSERT_TRUE(rntest::waitUntil(
      [&] { return log.contains("Sending `request` with no listeners registered."); }));
  EXPECT_EQ(eventCount(), 0u);

  addListener();
  auto heard = fetch(relay);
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
  for (Value bad : {Value("not-a-uuid"), Value(nullptr), Value(id + "0")}) {
    ASSERT_TRUE(call("resolveRequestWithStatusCode", {bad, 500}).ok());
  }
  // A null status code is refused by the bridge: the call is not made.
  EXPECT_EQ(
      call("resolveRequestWithStatusCode", {id, nullptr}).error,
      std::optional<std::string>("Argument 1 (NSInteger) of "
                                 "ZmConfigFetcher.resolveRequestWithStatusCode must not be null"));
  EXPECT_FALSE(call("resolveRequestWithStatusCode", {id}).ok());
  drainMethodQueue();
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {id, 202}).ok());
  EXPECT_EQ(awaitReply(pending).status, 202);

  // Invalid Base64 and unconvertible redirect targets complete the request with no response.
  struct Case {
    const char* method;
    std::function<std::vector<Value>(const std::string& uuid)> arguments;
  };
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
    EXPECT_EQ(answer.status, 500) << c.method;
    EXPECT_EQ(answer.body, "") << c.method;
  }
  EXPECT_EQ(log.count("is not valid Base64; the request is completed with no response"), 3u);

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
  ASSERT_TRUE(call("resolveRequestWithStatusCode", {nextUuid(), 200}).ok());
  EXPECT_EQ(awaitReply(served).status, 200);
}

TEST_F(ConfigFetcherTest, TwoQuickCreateRelaysBothResolveAndTheLaterRelayServes) {
  createRelay();
  addListener();
  const std::string first = relayUrl("https://cdn.example/x.ts");
  auto pendingOnFirst = fetch(first);
  ASSERT_FALSE(nextUuid().empty());

  testing::internal::CaptureStdout();
  PromiseProbe a, b;
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, a.callbacks()).ok());
  ASSERT_TRUE(bridge->callMethod(kModule, "createRelay", {}, b.callbacks()).ok());
  ASSERT_TRUE(a.waitSettled());
  ASSERT_TRUE(b.waitSettled());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "createRelay after 0.5 second\ncreateRelay after 0.5 second\n"
            "createRelay\ncreateRelay success\ncreateRelay\ncreateRelay success\n");
  EXPECT_EQ(a.resolved().size(), 1u);
  EXPECT_EQ(b.resolved().size(), 1u);

  // The replaced relay was shut down: its pending request got 503.
  EXPECT_EQ(awaitReply(pendingOnFirst).status, 503);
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
  module.reset();
  bridge->invalidate();
  ASSERT_TRUE(rntest::waitUntil([&] { return weakModule.expired(); }));
  EXPECT_EQ(awaitReply(pending).status, 503);
}

}  // namespace
