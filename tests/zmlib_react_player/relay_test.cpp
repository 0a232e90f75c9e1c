/*
 * Drives a relay over real sockets and checks what its HTTP clients receive. Most tests turn an
 * upstream URL into a relay URL, send a request in the background, wait until a recording delegate
 * has noted its identifier, answer through the relay and then compare the client's reply. That
 * order matters: a request stays pending until it is answered or times out, so awaiting the reply
 * first would block. The delegate's record, guarded by one mutex, is the state that relay and test
 * threads share. Other tests cover URL mapping, option changes, streamed answers, address binding
 * and shutdown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/device/fake_device.h"
#include "tests/support/http_client.h"
#include "zmlib_react_player/zm_relay.h"

using foundation::Url;
using foundation::Uuid;
using namespace std::chrono_literals;

namespace {

// Bounds the waits on the delegate and on a write's outcome, so a lost notification fails a test
// instead of hanging it. A wait ends as soon as its condition holds, so the long bound costs a
// passing run nothing.
constexpr auto kDeadline = 10s;

using testsupport::HttpReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What the client received; status 0 when no complete answer came.
HttpReply fetch(const std::string& url, const std::string& method = "GET",
                const std::string& body = "") {
  // An absent reply becomes a default one, so callers can compare the status without testing for a
  // value first.
  return testsupport::fetch(url, method, body).value_or(HttpReply{});
}

// One request as the delegate heard of it, copied so that it outlives the callback. The URL is
// kept as text because the tests compare it character by character.
struct Received {
  Uuid requestId;
  std::string url;
  std::optional<ZmRequestDetails> details;  // only when the relay reports details
};

// Notes requests and cancellations in order of arrival and lets a test block until the n-th one is
// there. Callbacks and waits may run on different threads, so both vectors are touched only under
// mutex_. Entries are not removed, so a given n names the same entry for the whole test.
class RecordingDelegate : public ZmRelayDelegate {
 public:
  // Leaves the details empty, which is how a test can tell that this overload was called and not
  // the one with details.
  void relayDidReceiveRequest(const Uuid& requestId, const Url& upstreamUrl) override {
    std::lock_guard lock(mutex_);
    received_.push_back({requestId, upstreamUrl.absoluteString(), std::nullopt});
    // Wakes all waiters because one condition variable serves waits for requests and for
    // cancellations, each with its own n. Waking a single one could pick a thread whose condition
    // is still false and leave the right one asleep.
    arrived_.notify_all();
  }
  void relayDidReceiveRequest(const Uuid& requestId, const Url& upstreamUrl,
                              const ZmRequestDetails& details) override {
    std::lock_guard lock(mutex_);
    received_.push_back({requestId, upstreamUrl.absoluteString(), details});
    arrived_.notify_all();
  }
  void relayDidCancelRequest(const Uuid& requestId) override {
    std::lock_guard lock(mutex_);
    cancelled_.push_back(requestId);
    arrived_.notify_all();
  }

  // The n-th cancelled request (from 1), waiting for it.
  std::optional<Uuid> waitForCancel(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a cancellation that came before this call is
    // returned at once.
    if (!arrived_.wait_for(lock, kDeadline, [&] { return cancelled_.size() >= n; }))
      return std::nullopt;
    // n must be at least 1: with 0 the predicate would hold at once and the index would wrap
    // around.
    return cancelled_[n - 1];
  }
  // Does not wait, so it tells only what has been noted so far.
  std::size_t cancelCount() {
    std::lock_guard lock(mutex_);
    return cancelled_.size();
  }

  // The n-th request (from 1), waiting for it to arrive.
  std::optional<Received> waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kDeadline, [&] { return received_.size() >= n; }))
      return std::nullopt;
    // Returns a copy, since a later arrival may reallocate the vector.
    return received_[n - 1];
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
  std::vector<Uuid> cancelled_;
};

// Googletest builds a new fixture for each test, so a test starts with an empty record and its
// first request is number 1.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay = ZmRelay::create(device::makeFakeDevice());  // cellular: bound to loopback
    delegate = std::make_shared<RecordingDelegate>();
    // The relay holds its delegate weakly, so the fixture's own pointer is what keeps the delegate
    // alive during a test.
    relay->setDelegate(delegate);
  }

  std::string relayUrlFor(const std::string& upstream) {
    // The upstream text must parse, because the result is dereferenced unchecked.
    const auto url = relay->makeRelayUrl(*Url::parse(upstream));
    EXPECT_TRUE(url);
    // EXPECT_TRUE records the failure but goes on, so an empty text is returned here instead of
    // reading an empty optional.
    return url ? url->absoluteString() : std::string();
  }

  // Requests a relay URL, waits until the delegate hears of it, answers with `respond` and
  // returns what the client received.
  HttpReply roundTrip(const std::function<void(const Uuid&)>& respond,
                      const std::string& method = "GET") {
    // Counted before the request leaves: it may reach the delegate before the next line runs.
    const std::size_t before = delegate->count();
    // Sent in the background: the request cannot finish until `respond` runs below, so a blocking
    // fetch here would hold up its own answer.
    auto answer =
        testsupport::fetchAsync(relayUrlFor("http://upstream.example/media/a.ts"), method);
    const auto received = delegate->waitFor(before + 1);
    // Without a request there is no identifier to answer. The default reply has status 0, so the
    // caller's status check fails.
    if (!received) return {};
    respond(received->requestId);
    return testsupport::awaitReply(answer);
  }

  // A shared pointer lets a test end the relay's life early with reset().
  std::shared_ptr<ZmRelay> relay;
  std::shared_ptr<RecordingDelegate> delegate;
};

// The exact header list: the three every answer has, then `extra` in order.
void expectHeaders(const HttpReply& answer, const Headers& extra) {
  // An assertion, because the indexing below would run past the end of a shorter list. It leaves
  // only this helper, so the calling test goes on with its other checks. With three extra headers
  // the list must hold exactly six.
  ASSERT_EQ(answer.headers.size(), 3 + extra.size());
  EXPECT_EQ(answer.headers[0], (std::pair<std::string, std::string>("Connection", "Close")));
  EXPECT_EQ(answer.headers[1],
            (std::pair<std::string, std::string>("Server", network::kServerName)));
  EXPECT_EQ(answer.headers[2].first, "Date");
  // Static, so the costly construction of the pattern happens once. It checks the shape only: the
  // weekday need not fit the date, and a day of 99 would match.
  static const std::regex imfFixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  EXPECT_TRUE(std::regex_match(answer.headers[2].second, imfFixdate)) << answer.headers[2].second;
  for (std::size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(answer.headers[3 + i], extra[i]);
}

TEST_F(RelayTest, EachAnswerKindOnTheWire) {
  // One way to answer and what the client must then see. `respond` is handed the relay, so most
  // rows need no capture.
  struct Case {
    const char* name;
    std::function<void(ZmRelay&, const Uuid&)> respond;
    int status;
    Headers extraHeaders;
    std::string body;
  };
  // The length is given because the first byte is zero: built from the bare literal, the string
  // would end there and be empty. Three escaped bytes and the five letters of "media" make 8, the
  // Content-Length expected below.
  const std::string bytes("\x00\x01\xFFmedia", 8);
  // In the first row the media type comes back in lower case while its parameter keeps its
  // capitals. The rows with a 2xx status expect Cache-Control, but only those answered with data
  // expect a Content-Length. The redirects add just Location, and the error rows nothing beyond
  // the three common headers.
  const Case cases[] = {
      {"data",
       [&](ZmRelay& r, const Uuid& id) { r.respondWithData(id, bytes, "Video/MP2T; Charset=X"); },
       200,
       {{"Cache-Control", "no-cache"},
        {"Content-Type", "video/mp2t; Charset=X"},
        {"Content-Length", "8"}},
       bytes},
      {"empty data",
       [](ZmRelay& r, const Uuid& id) { r.respondWithData(id, "", "text/plain"); },
       200,
       {{"Cache-Control", "no-cache"}, {"Content-Type", "text/plain"}, {"Content-Length", "0"}},
       ""},
      {"permanent redirect",
       [](ZmRelay& r, const Uuid& id) {
         // The query must survive in Location, and the last argument picks the status: true gives
         // 301.
         r.respondWithRedirect(id, *Url::parse("https://cdn.example/x?y=1"), true);
       },
       301,
       {{"Location", "https://cdn.example/x?y=1"}},
       ""},
      {"temporary redirect",
       [](ZmRelay& r, const Uuid& id) {
         // False gives 307, under which a client repeats the request with the same method.
         r.respondWithRedirect(id, *Url::parse("https://cdn.example/x"), false);
       },
       307,
       {{"Location", "https://cdn.example/x"}},
       ""},
      {"status 200",
       [](ZmRelay& r, const Uuid& id) { r.respondWithStatusCode(id, 200); },
       200,
       {{"Cache-Control", "no-cache"}},
       ""},
      {"status 204",
       [](ZmRelay& r, const Uuid& id) { r.respondWithStatusCode(id, 204); },
       204,
       {{"Cache-Control", "no-cache"}},
       ""},
      {"status 299",
       [](ZmRelay& r, const Uuid& id) { r.respondWithStatusCode(id, 299); },
       299,
       {{"Cache-Control", "no-cache"}},
       ""},
      {"status 404",
       [](ZmRelay& r, const Uuid& id) { r.respondWithStatusCode(id, 404); },
       404,
       {},
       ""},
      {"status 503",
       [](ZmRelay& r, const Uuid& id) { r.respondWithStatusCode(id, 503); },
       503,
       {},
       ""},
      {"no response", [](ZmRelay& r, const Uuid& id) { r.respondWithNoResponse(id); }, 500, {}, ""},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the name is what tells which row failed.
    SCOPED_TRACE(c.name);
    // One relay and one delegate serve all rows. roundTrip counts the earlier requests first and
    // so answers the one it has just sent.
    const HttpReply answer = roundTrip([&](const Uuid& id) { c.respond(*relay, id); });
    EXPECT_EQ(answer.status, c.status);
    expectHeaders(answer, c.extraHeaders);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(RelayTest, HeadIsHandledLikeGetWithoutTheBody) {
  const HttpReply answer = roundTrip(
      [&](const Uuid& id) { relay->respondWithData(id, std::string(1000, 'x'), "video/mp2t"); },
      "HEAD");
  EXPECT_EQ(answer.status, 200);
  // The header states the size of the body that a GET would have brought, 1000 bytes, although no
  // body follows.
  EXPECT_EQ(answer.header("Content-Length"), "1000");
  EXPECT_EQ(answer.header("Content-Type"), "video/mp2t");
  EXPECT_EQ(answer.body, "");
  // The HEAD request reached the delegate once, like any GET.
  EXPECT_EQ(delegate->count(), 1u);
}

TEST_F(RelayTest, RequestsTheRelayMustNotSeeAreAnsweredBeforeIt) {
  const std::string good = relayUrlFor("http://upstream.example/a.ts");
  // "x:" is a very short URL that still parses, so cutting its two characters off the relay URL
  // leaves the bare prefix.
  const std::string base = relay->makeRelayUrl(*Url::parse("x:"))->absoluteString();
  const std::string secretPrefix = base.substr(0, base.size() - 2);  // "http://localhost:P/SECRET/"
  const std::string root = good.substr(0, good.find('/', 7) + 1);    // "http://localhost:P/"
  struct Case {
    std::string url;
    std::string method;
    std::string body;
    int status;
  };
  // The method is refused with 501 even where the URL is good. In the third row C3 announces a
  // two-byte UTF-8 character, but 28 cannot continue one. A missing or wrong secret gives 404,
  // while the right secret with nothing after it gives 400.
  const Case cases[] = {
      {good, "POST", "x=1", 501},
      {good, "PUT", "x=1", 501},
      {secretPrefix + "http://upstream.example/%C3%28", "GET", "", 500},  // not UTF-8
      {root + "http://upstream.example/a.ts", "GET", "", 404},            // no secret
      {root + std::string(32, '0') + "/http://upstream.example/a.ts", "GET", "",
       404},  // wrong secret
      {root, "GET", "", 404},
      {secretPrefix, "GET", "", 400},  // nothing left to map back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    // A blocking fetch works here because these answers come from the relay itself and wait for no
    // delegate.
    const HttpReply answer = fetch(c.url, c.method, c.body);
    EXPECT_EQ(answer.status, c.status);
    expectHeaders(answer, {});
  }
  // Checked once after the loop: a single request that slipped through in any row would show in
  // the count.
  EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(RelayTest, UrlMappingRoundTrips) {
  // The rows cover what is easily lost in mapping: a query with a fragment, escaped UTF-8, an
  // empty query, which differs from none, and user data with a port and an IPv6 host. "%2541" must
  // come back as it is; decoded once too often it would become "%41".
  const char* upstreams[] = {
      "https://cdn.example/v/index.m3u8",
      "https://cdn.example/v/index.m3u8?token=a%2Fb&x=1#frag",
      "https://cdn.example/%E2%82%AC/caf%C3%A9.ts",
      "https://cdn.example/a%20b/%2541",
      "https://cdn.example/list?",
      "http://user:pw@[::1]:8080/p;x=1/q",
  };
  // Runs on through both loops, because the delegate's record is not emptied between them.
  std::size_t n = 0;
  for (const char* upstream : upstreams) {
    SCOPED_TRACE(upstream);
    const std::string relayUrl = relayUrlFor(upstream);
    // The upstream query travels inside the path with its question mark escaped, so the relay URL
    // has no query of its own.
    EXPECT_EQ(Url::parse(relayUrl)->query(), std::nullopt);
    auto answer = testsupport::fetchAsync(relayUrl);
    const auto received = delegate->waitFor(++n);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->url, upstream);
    // The request stays pending until it is answered, so this has to come before awaiting the
    // reply.
    relay->respondWithStatusCode(received->requestId, 204);
    EXPECT_EQ(testsupport::awaitReply(answer).status, 204);
  }
  // What a player resolves against a relay URL maps back to the same resolution upstream.
  const std::string playlist = relayUrlFor("https://cdn.example/v/index.m3u8");
  const std::pair<std::string, std::string> relative[] = {
      {"seg1.ts?token=abc", "https://cdn.example/v/seg1.ts?token=abc"},
      {"../w/seg2.ts", "https://cdn.example/w/seg2.ts"},
      {"seg3.ts?", "https://cdn.example/v/seg3.ts?"},
  };
  for (const auto& [reference, expected] : relative) {
    SCOPED_TRACE(reference);
    auto answer =
        testsupport::fetchAsync(Url::parse(reference, *Url::parse(playlist))->absoluteString());
    const auto received = delegate->waitFor(++n);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->url, expected);
    relay->respondWithStatusCode(received->requestId, 204);
    EXPECT_EQ(testsupport::awaitReply(answer).status, 204);
  }
}

TEST_F(RelayTest, IdentifiersAreFreshAndAnswersIndependentAndOnce) {
  const std::string url = relayUrlFor("http://upstream.example/same.ts");
  // Both requests name the same URL and are pending together, so an identifier taken from the URL
  // alone would clash.
  auto first = testsupport::fetchAsync(url);
  auto second = testsupport::fetchAsync(url);
  const auto a = delegate->waitFor(1);
  const auto b = delegate->waitFor(2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->requestId, b->requestId);
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(a->requestId.uuidString().size(), 36u);
  // A lower-case text names the same request.
  relay->respondWithData(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000"), "nobody",
                         "text/plain");
  std::string lower = b->requestId.uuidString();
  // The cast matters because std::tolower is undefined for negative values other than EOF, and a
  // plain char may be negative.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The second arrival is answered before the first, so answers need not follow the order of the
  // requests.
  relay->respondWithData(*Uuid::parse(lower), "second", "text/plain");
  relay->respondWithData(a->requestId, "first", "text/plain");
  relay->respondWithData(a->requestId, "again", "text/plain");  // already answered: dropped
  // Which client arrived first is up to the scheduler; each must get exactly one of the answers.
  std::multiset<std::string> bodies{testsupport::awaitReply(first).body,
                                    testsupport::awaitReply(second).body};
  // A multiset ignores the order but not repeats. It fails if both clients got the same text, or
  // if "again" or "nobody" reached one of them.
  EXPECT_EQ(bodies, (std::multiset<std::string>{"first", "second"}));
}

TEST_F(RelayTest, NoDelegateMeansAnImmediate500) {
  relay->setDelegate(nullptr);
  // The fetch can block, since without a delegate the relay answers by itself.
  EXPECT_EQ(fetch(relayUrlFor("http://upstream.example/a.ts")).status, 500);
  relay->setDelegate(delegate);
  delegate.reset();  // held weakly: gone now
  EXPECT_EQ(fetch(relayUrlFor("http://upstream.example/a.ts")).status, 500);
}

TEST_F(RelayTest, ShutdownDropsPendingRequestsAndIsFinal) {
  const std::string url = relayUrlFor("http://upstream.example/a.ts");
  auto pending = testsupport::fetchAsync(url);
  const auto received = delegate->waitFor(1);
  ASSERT_TRUE(received);
  relay->shutdown();
  // The waiting client gets a proper 503, not just a closed connection.
  EXPECT_EQ(testsupport::awaitReply(pending).status, 503);
  // A relay that has been shut down hands out no more URLs, so callers must be ready for an empty
  // result.
  EXPECT_FALSE(relay->makeRelayUrl(*Url::parse("http://upstream.example/a.ts")));
  relay->respondWithData(received->requestId, "late", "text/plain");  // finds nothing, no crash
  relay->shutdown();  // a second one changes nothing
  // Rules out success only. A refused connection, which shows as status 0, passes as well as an
  // error status.
  EXPECT_NE(fetch(url).status, 200);
}

TEST_F(RelayTest, DestroyingTheRelayAnswersItsPendingRequests) {
  auto pending = testsupport::fetchAsync(relayUrlFor("http://upstream.example/a.ts"));
  ASSERT_TRUE(delegate->waitFor(1));
  // Drops the fixture's reference while a request is pending. The client must get the same 503 as
  // after an explicit shutdown.
  relay.reset();
  EXPECT_EQ(testsupport::awaitReply(pending).status, 503);
}

TEST_F(RelayTest, ConcurrentRequestsAnsweredFromManyThreads) {
  constexpr int kRequests = 48;
  std::vector<std::future<std::optional<HttpReply>>> answers;
  for (int i = 0; i < kRequests; ++i) {
    // All requests are sent before the first is answered, so 48 of them are pending at the same
    // time.
    answers.push_back(testsupport::fetchAsync(
        relayUrlFor("http://upstream.example/seg" + std::to_string(i) + ".ts")));
  }
  // Asserted before any responder starts: leaving the test with threads still joinable would
  // terminate the program.
  for (int i = 1; i <= kRequests; ++i) ASSERT_TRUE(delegate->waitFor(i));
  std::vector<std::thread> responders;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the thread is running.
    responders.emplace_back([&, t] {
      // The stride of 8 shares the requests out without overlap: thread 0 takes 1, 9, 17 and so on
      // up to 41, thread 7 takes 8, 16 and so on up to 48.
      for (int i = t + 1; i <= kRequests; i += 8) {
        const auto received = delegate->waitFor(i);
        // The body repeats the URL of the request, because requests may arrive in another order
        // than they were sent. Each client can then tell whether it got the answer meant for it.
        relay->respondWithData(received->requestId, received->url, "text/plain");
      }
    });
  }
  for (auto& responder : responders) responder.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(testsupport::awaitReply(answers[i]).body,
              "http://upstream.example/seg" + std::to_string(i) + ".ts");
  }
}

TEST_F(RelayTest, TwoThreadsRacingToAnswerOneRequestDeliverExactlyOneAnswer) {
  constexpr int kRequests = 64;
  std::vector<std::future<std::optional<HttpReply>>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(
        testsupport::fetchAsync(relayUrlFor("http://upstream.example/race" + std::to_string(i))));
  }
  // All requests are known before the race starts, so the racers compete over answering and do not
  // wait for arrivals.
  for (int i = 1; i <= kRequests; ++i) ASSERT_TRUE(delegate->waitFor(i));
  std::atomic<int> ready{0};
  auto racer = [&](const std::string& body) {
    // Each racer reports in and then spins until both have, so that neither is far down the list
    // before the other begins.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // both start together
    for (int i = 1; i <= kRequests; ++i) {
      // Both threads answer the same requests in the same order. Whoever comes first takes the
      // request, and the other's answer must find nothing.
      relay->respondWithData(delegate->waitFor(i)->requestId, body, "text/plain");
    }
  };
  std::thread first(racer, "first");
  std::thread second(racer, "second");
  first.join();
  second.join();
  for (auto& answer : answers) {
    const HttpReply got = testsupport::awaitReply(answer);
    EXPECT_EQ(got.status, 200);
    // Either winner is fine, but the body must be exactly one of the two texts; joined or mixed
    // answers would fail.
    EXPECT_TRUE(got.body == "first" || got.body == "second") << got.body;
  }
}

// The port and the target of a relay URL "http://localhost:PORT/TARGET".
std::uint16_t portOf(const std::string& url) {
  // The search starts at 7 to skip the colon of "http:". It expects a host without colons, so an
  // IPv6 literal would not do.
  const std::size_t colon = url.find(':', 7);
  // std::stoi stops at the first character that is no digit: "8080/x" gives 8080.
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}
// Keeps the leading slash, which the request line needs.
std::string targetOf(const std::string& url) { return url.substr(url.find('/', 7)); }

TEST(RelayMapping, TheEncodedPathKeepsTheClientsEscapes) {
  // mapBackEncoded takes the secret as an argument, so the mapping is tested here with a fixed one
  // and without any connection.
  const std::string secret(32, 'a');
  const std::string prefix = "/" + secret + "/";
  // The query is kept apart from the path as a request carries it. An empty `upstream` optional
  // means that the secret did not match; an empty text means that it matched and nothing followed.
  struct Case {
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> upstream;
  };
  // Escapes of "%" and of characters with a role in a URL, such as "?", "#", "[" and "/", are
  // decoded once, so "%2520" becomes "%20". Those of a space, a letter or "~" stay as sent, and so
  // do a lone "%" and the whole query. In the secret's segment "%61" counts as "a", but a secret
  // one character short or long fails, as does a path lacking the slash before or after it.
  const Case cases[] = {
      // What makeRelayUrl writes for an upstream URL's own characters is decoded.
      {prefix + "https://cdn.example/a%2520b/%252541", {}, "https://cdn.example/a%20b/%2541"},
      {prefix + "https://cdn.example/v.m3u8%3Ft=1%23f", {}, "https://cdn.example/v.m3u8?t=1#f"},
      {prefix + "http://%5B::1%5D:8080/p%3f%2a", {}, "http://[::1]:8080/p?*"},
      {prefix + "https%3A%2F%2Fcdn.example%2Fa%3Fb%3D1", {}, "https://cdn.example/a?b=1"},
      // Escapes a player wrote (a relative entry resolved against a relay URL) stay as sent.
      {prefix + "https://cdn.example/v/seg%201.ts", {}, "https://cdn.example/v/seg%201.ts"},
      {prefix + "https://cdn.example/v/%41%7e%2F.ts", "k=%20",
       "https://cdn.example/v/%41%7e/.ts?k=%20"},
      {prefix + "https://cdn.example/%", {}, "https://cdn.example/%"},
      {prefix, {}, ""},
      // The secret segment is compared decoded, as a whole.
      {"/%61" + secret.substr(1) + "/x:", {}, "x:"},
      {"/" + secret.substr(1) + "/x:", {}, std::nullopt},
      {"/" + secret + "b/x:", {}, std::nullopt},
      {"/" + secret, {}, std::nullopt},
      {secret + "/x:", {}, std::nullopt},
      {"/%zz/x:", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZmRelay::mapBackEncoded(secret, c.path, c.query), c.upstream);
  }
}

TEST_F(RelayTest, RelativeEntriesWithEscapesReachTheDelegateAsTheClientSentThem) {
  // A player resolves an entry of the playlist against the playlist's relay URL and sends the
  // result as it stands.
  const std::string playlist = relayUrlFor("https://cdn.example/v/index.m3u8");
  const std::string base = targetOf(playlist).substr(0, targetOf(playlist).rfind('/') + 1);
  const std::pair<std::string, std::string> relative[] = {
      {"seg%201.ts", "https://cdn.example/v/seg%201.ts"},
      {"%41.ts", "https://cdn.example/v/%41.ts"},
      {"caf%C3%A9.ts?x=%2F", "https://cdn.example/v/caf%C3%A9.ts?x=%2F"},
      // A character no URL may hold, sent as it is, is escaped before parsing.
      {"a\"b.ts", "https://cdn.example/v/a%22b.ts"},
  };
  std::size_t n = 0;
  for (const auto& [reference, expected] : relative) {
    SCOPED_TRACE(reference);
    // Sends the target as raw text, because parsing it as a URL first could escape the quotation
    // mark before the relay sees it. The lambda gets its own copy of `reference`.
    auto answer = std::async(std::launch::async, [&, reference = reference] {
      return testsupport::request("127.0.0.1", portOf(playlist), "GET", base + reference);
    });
    const auto received = delegate->waitFor(++n);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->url, expected);
    // Answered before get(), which would otherwise wait on a request that is still pending.
    relay->respondWithStatusCode(received->requestId, 204);
    const auto reply = answer.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
  }
}

// The options of a relay as one test case sets them.
RelayOptions withTimeout(std::chrono::milliseconds timeout, bool cancelEvents) {
  // Options not set here keep their defaults, so passing the result to setOptions carries nothing
  // over from an earlier step.
  RelayOptions options;
  options.pendingTimeout = timeout;
  options.cancelEvents = cancelEvents;
  return options;
}

TEST_F(RelayTest, RequestDetailsOnlyWithTheOption) {
  const std::string url = relayUrlFor("http://upstream.example/a.ts");
  auto plain = testsupport::fetchAsync(url);
  auto received = delegate->waitFor(1);
  ASSERT_TRUE(received);
  // Without the option the relay calls the overload that has no details.
  EXPECT_FALSE(received->details);
  relay->respondWithStatusCode(received->requestId, 204);
  EXPECT_EQ(testsupport::awaitReply(plain).status, 204);

  RelayOptions options;
  options.requestDetails = true;
  relay->setOptions(options);
  EXPECT_EQ(relay->options(), options);
  const std::string target = targetOf(url);
  const std::uint16_t port = portOf(url);
  // Starts at 1 because the plain request above is already in the record.
  std::size_t n = 1;
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    // A raw request lets the test choose the headers and their order. The lambda refers to
    // variables of this iteration, so the answer is collected before the iteration ends.
    auto answer = std::async(std::launch::async, [&] {
      return testsupport::request("127.0.0.1", port, method, target,
                                  "X-Token: a\r\nRange: bytes=0-1\r\nX-Token: b\r\n");
    });
    received = delegate->waitFor(++n);
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->details);
    EXPECT_EQ(received->details->method, method);
    const network::HeaderFields& headers = received->details->headers;
    // Names arrive in lower case, while the order and the repeated x-token are kept.
    const network::HeaderFields expected = {
        {"x-token", "a"}, {"range", "bytes=0-1"}, {"x-token", "b"}};
    // Looks for the three as one unbroken run anywhere in the list, so headers that the client
    // adds around them do not matter.
    EXPECT_TRUE(std::search(headers.begin(), headers.end(), expected.begin(), expected.end()) !=
                headers.end());
    relay->respondWithStatusCode(received->requestId, 204);
    const auto reply = answer.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
  }
}

TEST_F(RelayTest, PendingTimeoutAnswers504AndCancelNoticesFollowTheOption) {
  struct Case {
    const char* name;
    bool cancelEvents;
    // False sets the timeout only once the request is pending, to show that a change also applies
    // to requests already waiting.
    bool setBeforeTheRequest;
  };
  const Case cases[] = {
      {"timeout only", false, true},
      {"timeout and cancel notices", true, true},
      {"timeout set while the request is pending", true, false},
  };
  std::size_t n = 0;
  std::size_t cancels = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto options = withTimeout(150ms, c.cancelEvents);
    relay->setOptions(c.setBeforeTheRequest ? options : RelayOptions{});
    // Taken before the request leaves, so the measured time cannot be shorter than the time spent
    // pending. No upper limit is checked, as that would depend on the load of the machine.
    const auto started = std::chrono::steady_clock::now();
    auto answer = testsupport::fetchAsync(relayUrlFor("http://upstream.example/slow.ts"));
    const auto received = delegate->waitFor(++n);
    ASSERT_TRUE(received);
    // Comes after waitFor, which makes certain that the request is pending when the timeout
    // changes.
    if (!c.setBeforeTheRequest) relay->setOptions(options);
    EXPECT_EQ(testsupport::awaitReply(answer).status, 504);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    // `cancels` grows only in rows that ask for notices, so it is both the number of the next
    // notice and the total expected so far.
    if (c.cancelEvents) EXPECT_EQ(delegate->waitForCancel(++cancels), received->requestId);
    relay->respondWithData(received->requestId, "late", "text/plain");  // gone: dropped
  }
  // Three requests timed out, but only the middle row had notices on, so exactly one may be there.
  EXPECT_EQ(delegate->cancelCount(), cancels);

  // Answered in time, or with the timeout off again: answered as usual.
  relay->setOptions(withTimeout(60s, true));
  EXPECT_EQ(roundTrip([&](const Uuid& id) { relay->respondWithStatusCode(id, 204); }).status, 204);
  relay->setOptions(RelayOptions{});
  // Neither an answer in time nor switching the options off may add a notice.
  EXPECT_EQ(delegate->cancelCount(), cancels);
}

TEST_F(RelayTest, ManyPendingRequestsTimeOutInOneSweep) {
  constexpr int kRequests = 200;
  relay->setOptions(withTimeout(300ms, true));
  std::vector<std::future<std::optional<HttpReply>>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(testsupport::fetchAsync(
        relayUrlFor("http://upstream.example/many/" + std::to_string(i) + ".ts")));
  }
  // Every fifth is answered as it arrives (in time, unless the machine is very slow); the rest
  // time out.
  std::set<std::string> answered;
  // `n` is the order of arrival, which need not be the order of sending. The answered requests are
  // therefore remembered by URL.
  for (int n = 1; n <= kRequests; ++n) {
    const auto received = delegate->waitFor(n);
    ASSERT_TRUE(received);
    if (n % 5 == 0) {
      relay->respondWithStatusCode(received->requestId, 204);
      answered.insert(received->url);
    }
  }
  std::size_t timedOut = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string url = "http://upstream.example/many/" + std::to_string(i) + ".ts";
    const int status = testsupport::awaitReply(answers[i]).status;
    if (answered.count(url)) {
      // Both are allowed, since on a slow machine the timeout may win over the answer.
      EXPECT_TRUE(status == 204 || status == 504) << url << " " << status;
    } else {
      EXPECT_EQ(status, 504) << url;
    }
    // The comparison adds 1 or 0. Late answers are counted too, so the number of notices can be
    // compared exactly.
    timedOut += status == 504;
  }
  // At most 40 of the 200 were answered, so at least 160 must have timed out.
  EXPECT_GE(timedOut, static_cast<std::size_t>(kRequests - kRequests / 5));
  // One notice per request that timed out, and no more.
  ASSERT_TRUE(delegate->waitForCancel(timedOut));
  relay->setOptions(RelayOptions{});
  // Waiting above showed that there are enough notices; equality here shows that no request was
  // reported twice.
  EXPECT_EQ(delegate->cancelCount(), timedOut);
}

TEST_F(RelayTest, ClientGoneLeavesTheTableOnlyWithCancelNotices) {
  for (const bool cancelEvents : {false, true}) {
    SCOPED_TRACE(cancelEvents ? "cancel notices" : "plain");
    RelayOptions options;
    options.cancelEvents = cancelEvents;
    relay->setOptions(options);
    const std::string url = relayUrlFor("http://upstream.example/gone.ts");
    // Both rounds use the same relay, so the second one has to count from the requests of the
    // first.
    const std::size_t before = delegate->count();
    {
      // The inner scope sets the moment of hanging up: the connection is closed where the block
      // ends.
      testsupport::LoopbackConnection connection("127.0.0.1", portOf(url));
      ASSERT_TRUE(connection.send("GET " + targetOf(url) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
      // The delegate must know the request before the client goes, or the test would not show what
      // happens to a pending one.
      ASSERT_TRUE(delegate->waitFor(before + 1));
    }  // the client hangs up
    const Uuid requestId = delegate->waitFor(before + 1)->requestId;
    if (cancelEvents) {
      // Number 1, because the round without notices produced none.
      EXPECT_EQ(delegate->waitForCancel(1), requestId);
    } else {
      // Still pending: a stream can begin on it (no notice ever comes).
      EXPECT_TRUE(relay->beginResponse(requestId, network::StreamHead{}));
      // Ending the answer finishes this request before the next round begins.
      EXPECT_TRUE(relay->endResponse(requestId));
      EXPECT_EQ(delegate->cancelCount(), 0u);
    }
  }
}

// The outcome of one writeResponse.
std::future<bool> write(ZmRelay& relay, const Uuid& requestId, std::string piece) {
  // Shared because the callback may run after this function has returned, and because
  // std::function needs a callable that can be copied, which a std::promise is not.
  auto promise = std::make_shared<std::promise<bool>>();
  // Taken before the write, since the callback may already run during the call.
  auto future = promise->get_future();
  relay.writeResponse(requestId, std::move(piece),
                      [promise](bool written) { promise->set_value(written); });
  return future;
}

// False for a write reported as failed and also for one not reported within the deadline. get()
// uses up the future, so an outcome can be asked for only once.
bool ready(std::future<bool>& outcome) {
  return outcome.wait_for(kDeadline) == std::future_status::ready && outcome.get();
}

TEST_F(RelayTest, StreamedAnswerStateMachine) {
  const Uuid unknown = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000");
  EXPECT_FALSE(relay->beginResponse(unknown, network::StreamHead{}));
  auto outcome = write(*relay, unknown, "x");
  // A write to an unknown request must still call its callback, with false; otherwise its caller
  // would wait for ever.
  EXPECT_FALSE(ready(outcome));
  EXPECT_FALSE(relay->endResponse(unknown));

  relay->setOptions(withTimeout(100ms, true));  // a begun answer is no longer pending
  auto answer = testsupport::fetchAsync(relayUrlFor("http://upstream.example/live.ts"));
  const auto received = delegate->waitFor(1);
  ASSERT_TRUE(received);
  const Uuid id = received->requestId;
  // The status and length given here go to the client as they are. The length of 10 is filled by
  // the two pieces of five bytes below.
  ASSERT_TRUE(relay->beginResponse(
      id, network::StreamHead{206, {{"Content-Type", "video/mp2t"}, {"Content-Length", "10"}}}));
  EXPECT_FALSE(relay->beginResponse(id, network::StreamHead{}));  // once
  relay->respondWithData(id, "whole", "text/plain");              // not pending: dropped
  auto first = write(*relay, id, "01234");
  EXPECT_TRUE(ready(first));
  // A request that arrives later times out: the sweep has passed the begun answer's deadline.
  auto later = testsupport::fetchAsync(relayUrlFor("http://upstream.example/later.ts"));
  EXPECT_EQ(testsupport::awaitReply(later).status, 504);
  // The one notice belongs to the later request, the second in the record, and not to the answer
  // that has begun.
  EXPECT_EQ(delegate->waitForCancel(1), delegate->waitFor(2)->requestId);
  // The begun answer is by now older than the 100 ms timeout and must still accept data.
  auto second = write(*relay, id, "56789");
  EXPECT_TRUE(ready(second));
  EXPECT_TRUE(relay->endResponse(id));
  // Ending works once; after that the identifier is unknown to the relay.
  EXPECT_FALSE(relay->endResponse(id));
  auto late = write(*relay, id, "late");
  EXPECT_FALSE(ready(late));
  const HttpReply reply = testsupport::awaitReply(answer);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.header("Content-Type"), "video/mp2t");
  // The two pieces are joined in order, with no trace of the dropped "whole" or "late".
  EXPECT_EQ(reply.body, "0123456789");
  EXPECT_EQ(delegate->cancelCount(), 1u);
}

// An interface table whose address of "en0" the test changes.
class ChangingInterfaceTable final : public device::InterfaceTable {
 public:
  // Knows just one name and has no address for others. The lock is needed because the relay may
  // ask while the test changes the address.
  std::optional<std::string> firstIPv4Address(const std::string& name) const override {
    std::lock_guard lock(mutex_);
    return name == "en0" ? en0_ : std::nullopt;
  }
  void setEn0(std::optional<std::string> address) {
    std::lock_guard lock(mutex_);
    en0_ = std::move(address);
  }

 private:
  // Mutable, because the const lookup has to lock it.
  mutable std::mutex mutex_;
  std::optional<std::string> en0_;
};

std::shared_ptr<const device::Device> deviceWith(
    device::ConnectionKind kind, std::shared_ptr<const device::InterfaceTable> interfaces) {
  // Parts not named here keep their defaults. The monitor comes from a function that may be called
  // after this one has returned, so `kind` is captured by value.
  return std::make_shared<device::Device>(device::Device::Parts{
      .reachability = [kind] { return device::makeFixedReachabilityMonitor(kind); },
      .interfaces = std::move(interfaces)});
}

TEST(RelayBindMode, WifiOrNoConnectionListenOnAllAddressesAndUseEn0) {
  for (auto kind : {device::ConnectionKind::wifi, device::ConnectionKind::none}) {
    auto interfaces = std::make_shared<ChangingInterfaceTable>();
    interfaces->setEn0("127.0.0.5");
    auto relay = ZmRelay::create(deviceWith(kind, interfaces));
    auto delegate = std::make_shared<RecordingDelegate>();
    relay->setDelegate(delegate);
    const auto url = relay->makeRelayUrl(*Url::parse("http://upstream.example/a.ts"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "127.0.0.5");
    auto answer = testsupport::fetchAsync(url->absoluteString());
    const auto received = delegate->waitFor(1);
    ASSERT_TRUE(received);
    relay->respondWithStatusCode(received->requestId, 204);
    EXPECT_EQ(testsupport::awaitReply(answer).status, 204);

    // The host is looked up on every call: without an address on en0 there is no relay URL.
    interfaces->setEn0(std::nullopt);
    EXPECT_FALSE(relay->makeRelayUrl(*Url::parse("http://upstream.example/a.ts")));
  }
}

TEST(RelayBindMode, CellularListensOnLoopbackAndUsesLocalhost) {
  // en0 has an address here, but on a cellular connection it must not appear in the relay URL.
  auto relay = ZmRelay::create(device::makeFakeDevice({.interfaces = {{"en0", {"127.0.0.5"}}}}));
  const auto url = relay->makeRelayUrl(*Url::parse("http://upstream.example/a.ts"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "localhost");
  // Bound to 127.0.0.1 and ::1 only: another loopback address is refused.
  std::string other = url->absoluteString();
  // 9 is the length of "localhost"; the port and the path stay the same.
  other.replace(other.find("localhost"), 9, "127.0.0.5");
  // Status 0 means that no HTTP answer came at all, unlike an error sent by the relay.
  EXPECT_EQ(fetch(other).status, 0);
}

TEST(RelayDeathTest, NoReachabilityMonitorIsFatal) {
  // This style runs the test program anew for the dying statement instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second argument is a pattern that the dying process's error output must match.
  EXPECT_DEATH(ZmRelay::create(device::makeFakeDevice({.reachabilityFails = true})),
               "reachability");
}

}  // namespace
