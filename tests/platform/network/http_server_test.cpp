/*
 * Runs real servers on loopback sockets and compares their replies with exact status lines, header
 * lists and bodies. The fixture starts a server on a port the system picks and registers the
 * callback of a Recorder, which either answers at once or queues the request together with its
 * completion. The test thread takes queued requests with next(), calls or drops their completions
 * on threads of its choice, and then reads the reply from the connection. The Recorder is shared
 * between the server's threads and the test and is guarded by one mutex. Tests that need other
 * settings, or control over the server's lifetime, create servers of their own.
 */
#include "platform/network/http_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/device/interfaces.h"
#include "tests/support/http_client.h"

using namespace network;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::LoopbackConnection;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Records what the server hands to its GET handler. Requests wait with their completions until
// the test takes them, unless an automatic answer is set.
class Recorder {
 public:
  // Holds copies of the request's parts, because the callback has the request by reference. As
  // long as an entry keeps its completion, the request stays unanswered; dropping the last copy
  // makes the server answer 503.
  struct Entry {
    std::string method;
    std::string path;
    std::optional<std::string> query;
    std::string url;
    Completion completion;
  };
  using AutoAnswer = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  ProcessCallback callback() {
    // The callback captures this, so the Recorder has to live as long as the server can still call
    // it.
    return [this](const HttpRequest& request, Completion completion) {
      std::unique_lock lock(mutex_);
      // Counted before the branch, so calls() includes requests answered automatically as well as
      // queued ones.
      ++calls_;
      if (autoAnswer_) {
        // The function is copied and the lock released before it runs, so that answers can be made
        // in parallel and may use the Recorder themselves without a deadlock.
        auto answer = autoAnswer_;
        lock.unlock();
        completion(answer(request));
        return;
      }
      entries_.push_back({request.method(), request.path(), request.url().query(),
                          request.url().absoluteString(), std::move(completion)});
      changed_.notify_all();
    };
  }

  // Affects requests that arrive from now on; those already queued keep waiting for the test.
  void answerAutomatically(AutoAnswer answer) {
    std::lock_guard lock(mutex_);
    autoAnswer_ = std::move(answer);
  }

  // The next waiting request; none when none arrives in time.
  std::optional<Entry> next(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a request that arrived before this call is found
    // too. A timeout returns nothing, which the tests turn into a failure instead of hanging.
    if (!changed_.wait_for(lock, timeout, [&] { return !entries_.empty(); })) return std::nullopt;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
  }

  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  AutoAnswer autoAnswer_;
  int calls_ = 0;
};

// Port 0 lets the system choose a free port, so tests do not collide. The parameter is wider than
// a port so that an invalid number such as 70000 can be passed on to start().
Options localhostOptions(std::int64_t port = 0) {
  return {{kOptionAutomaticallySuspendInBackground, false},
          {kOptionPort, port},
          {kOptionBindToLocalhost, true}};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool isImfFixdate(std::string_view text) {
  // In the pattern, '0' stands for any digit, '_' for any character, and everything else for
  // itself.
  const std::string_view shape = "___, 00 ___ 0000 00:00:00 GMT";  // '_': checked below
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : (shape[i] != '_' && text[i] != shape[i])) return false;
  }
  const std::string_view days = "Sun Mon Tue Wed Thu Fri Sat";
  const std::string_view months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  // Each name takes four places with its blank, so a real name is found at a multiple of 4: "Mon"
  // at 4, "Nov" at 40. A piece such as "un " is found at 1 and fails. A text not found gives npos,
  // whose remainder is 3, and fails too.
  return days.find(text.substr(0, 3)) % 4 == 0 && months.find(text.substr(8, 3)) % 4 == 0;
}

// Status line, exact header list (the three common ones first) and body of one reply.
void expectReply(const std::optional<HttpReply>& reply, const std::string& statusLine,
                 const Headers& extra, const std::string& body) {
  // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
  // next step.
  ASSERT_TRUE(reply) << statusLine;
  EXPECT_EQ(reply->statusLine, statusLine);
  // The exact count makes a header that nobody expected a failure, and it protects the indexed
  // reads below.
  ASSERT_EQ(reply->headers.size(), 3 + extra.size()) << statusLine;
  EXPECT_EQ(reply->headers[0], (std::pair<std::string, std::string>("Connection", "Close")));
  EXPECT_EQ(reply->headers[1], (std::pair<std::string, std::string>("Server", kServerName)));
  EXPECT_EQ(reply->headers[2].first, "Date");
  EXPECT_TRUE(isImfFixdate(reply->headers[2].second)) << reply->headers[2].second;
  for (std::size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(reply->headers[3 + i], extra[i]);
  // The sizes are compared on their own and the contents as a truth value, so that a mismatch in a
  // body of several megabytes does not flood the output.
  EXPECT_EQ(reply->body.size(), body.size());
  EXPECT_TRUE(reply->body == body);
}

// Expects the three common headers and nothing else, the form of the server's own error answers.
void expectBare(const std::optional<HttpReply>& reply, const std::string& statusLine) {
  expectReply(reply, statusLine, {}, "");
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(HttpServerSettings{}); }

  void startServer(const HttpServerSettings& settings) {
    server = HttpServer::create(settings);
    server->addDefaultHandler("GET", RequestKind::plain, recorder.callback());
    ASSERT_TRUE(server->start(localhostOptions()));
    // The port is known after start(), since the options asked for port 0.
    port = server->port();
    ASSERT_NE(port, 0);
  }

  std::optional<HttpReply> get(const std::string& target, const std::string& method = "GET") {
    return testsupport::request("127.0.0.1", port, method, target);
  }

  // A connection whose GET request has been sent; its answer is read later.
  std::unique_ptr<LoopbackConnection> sendGet(const std::string& target,
                                              const std::string& host = "127.0.0.1") {
    auto connection = std::make_unique<LoopbackConnection>(host, port);
    EXPECT_TRUE(connection->connected());
    EXPECT_TRUE(connection->send("GET " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                                 std::to_string(port) + "\r\n\r\n"));
    return connection;
  }

  static std::optional<HttpReply> readReply(LoopbackConnection& connection) {
    // The server closes after its answer, so the end of the stream is the end of the reply.
    auto raw = connection.readToEnd();
    if (!raw) return std::nullopt;
    return testsupport::parseReply(*raw);
  }

  Recorder recorder;  // declared first: outlives the server's workers
  std::shared_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

TEST_F(HttpServerTest, WritesEachKindOfAnswerByteForByteForGetAndHead) {
  struct Case {
    std::optional<HttpResponse> response;
    std::string statusLine;
    Headers headers;
    std::string body;
  };
  const std::string binary("a\0\r\n\xFF", 5);
  const std::string large(4 * 1024 * 1024 + 3, 'x');
  const auto location = *foundation::Url::parse("https://cdn.example/a%20b/v.m3u8?x=1");
  const std::string kNoCache = "no-cache";
  // The same kinds of answer as in the policy tests, here sent over a socket. Each row is
  // requested twice, with GET and with HEAD.
  const std::vector<Case> cases = {
      {DataResponse{"hello", "Text/HTML; Charset=UTF-8"},
       "HTTP/1.1 200 OK",
       {{"Cache-Control", kNoCache},
        {"Content-Type", "text/html; Charset=UTF-8"},
        {"Content-Length", "5"}},
       "hello"},
      {DataResponse{"", ""},
       "HTTP/1.1 200 OK",
       {{"Cache-Control", kNoCache}, {"Content-Type", ""}, {"Content-Length", "0"}},
       ""},
      {DataResponse{binary, "APPLICATION/octet-stream"},
       "HTTP/1.1 200 OK",
       {{"Cache-Control", kNoCache},
        {"Content-Type", "application/octet-stream"},
        {"Content-Length", "5"}},
       binary},
      {DataResponse{large, "video/MP2T"},
       "HTTP/1.1 200 OK",
       {{"Cache-Control", kNoCache},
        {"Content-Type", "video/mp2t"},
        {"Content-Length", std::to_string(large.size())}},
       large},
      {RedirectResponse{location, true},
       "HTTP/1.1 301 Moved Permanently",
       {{"Location", location.absoluteString()}},
       ""},
      {RedirectResponse{location, false},
       "HTTP/1.1 307 Temporary Redirect",
       {{"Location", location.absoluteString()}},
       ""},
      {StatusResponse{204}, "HTTP/1.1 204 No Content", {{"Cache-Control", kNoCache}}, ""},
      {StatusResponse{200}, "HTTP/1.1 200 OK", {{"Cache-Control", kNoCache}}, ""},
      {StatusResponse{299}, "HTTP/1.1 299 ", {{"Cache-Control", kNoCache}}, ""},
      {StatusResponse{300}, "HTTP/1.1 300 Multiple Choices", {}, ""},
      {StatusResponse{404}, "HTTP/1.1 404 Not Found", {}, ""},
      {StatusResponse{999}, "HTTP/1.1 999 ", {}, ""},
      // Codes that cannot stand in a status line, a content type that would break the head, and
      // no response at all.
      {StatusResponse{0}, "HTTP/1.1 500 Internal Server Error", {}, ""},
      {StatusResponse{199}, "HTTP/1.1 500 Internal Server Error", {}, ""},
      {StatusResponse{42}, "HTTP/1.1 500 Internal Server Error", {}, ""},
      {StatusResponse{1000}, "HTTP/1.1 500 Internal Server Error", {}, ""},
      {StatusResponse{-200}, "HTTP/1.1 500 Internal Server Error", {}, ""},
      {DataResponse{"x", "text/plain\r\nX-Injected: 1"},
       "HTTP/1.1 500 Internal Server Error",
       {},
       ""},
      {std::nullopt, "HTTP/1.1 500 Internal Server Error", {}, ""},
  };
  recorder.answerAutomatically([&](const HttpRequest& request) {
    // "/case/" has 6 characters, so "/case/12" yields row 12.
    return cases.at(std::stoul(request.path().substr(6))).response;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    expectReply(get("/case/" + std::to_string(i)), c.statusLine, c.headers, c.body);
    // HEAD gets the same headers as GET, including the Content-Length of the body that is left
    // out.
    expectReply(get("/case/" + std::to_string(i), "HEAD"), c.statusLine, c.headers, "");
  }
  // Two calls per row show that HEAD requests reach the handler registered for GET.
  EXPECT_EQ(recorder.calls(), static_cast<int>(2 * cases.size()));
}

TEST_F(HttpServerTest, HandlerSeesTheDecodedPathAndTheQueryAsReceived) {
  struct Case {
    std::string target;
    std::string method;
    std::string path;
    std::optional<std::string> query;
  };
  // The path arrives decoded and the query as it was sent, with its escapes. "/list?" has an empty
  // query, while "/x#fragment" has none, and the comparison keeps the two apart.
  const std::vector<Case> cases = {
      {"/a%20b/c?x=%20y&z=%C3%A9", "GET", "/a b/c", "x=%20y&z=%C3%A9"},
      {"/caf%C3%A9/%2F%3F%25", "HEAD", "/caf\xC3\xA9/\x2F?%", std::nullopt},
      {"/https://cdn.example/v/index.m3u8", "GET", "/https://cdn.example/v/index.m3u8",
       std::nullopt},
      {"/list?", "GET", "/list", ""},
      {"/x#fragment", "GET", "/x", std::nullopt},
      {"/raw|bytes\xC3\xA9", "GET", "/raw|bytes\xC3\xA9", std::nullopt},
      {"http://example.com:81/absolute?q=1", "GET", "/absolute", "q=1"},
      {"http://example.com", "GET", "/", std::nullopt},
      {"?only=query", "GET", "/", "only=query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    LoopbackConnection connection("127.0.0.1", port);
    ASSERT_TRUE(connection.send(c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n"));
    auto entry = recorder.next();
    ASSERT_TRUE(entry);
    // The handler sees GET even in the row that sends HEAD.
    EXPECT_EQ(entry->method, "GET");
    EXPECT_EQ(entry->path, c.path);
    EXPECT_EQ(entry->query, c.query);
    entry->completion(StatusResponse{204});
    expectReply(readReply(connection), "HTTP/1.1 204 No Content", {{"Cache-Control", "no-cache"}},
                "");
  }
  // The URL is built on the request's host.
  auto connection = sendGet("/a%20b?x=1");
  auto entry = recorder.next();
  ASSERT_TRUE(entry);
  // The port from the Host field is kept in the URL, and so are the escapes. Nothing answers this
  // request, as its URL is all that matters.
  EXPECT_EQ(entry->url, "http://127.0.0.1:" + std::to_string(port) + "/a%20b?x=1");
}

TEST_F(HttpServerTest, AnswersBadRequestsWithoutTheHandler) {
  const std::string hundredKiB(100 * 1024, 'b');
  std::string chunked;
  // Each chunk states its size in hexadecimal, 400 for 1024 bytes. A hundred of them make 102400
  // bytes, so the limit has to be applied to the sum, as no Content-Length announces it.
  for (int i = 0; i < 100; ++i) chunked += "400\r\n" + std::string(1024, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string bytes;
    std::string statusLine;
  };
  const std::string k400 = "HTTP/1.1 400 Bad Request";
  const std::string k413 = "HTTP/1.1 413 Payload Too Large";
  const std::string k500 = "HTTP/1.1 500 Internal Server Error";
  const std::string k501 = "HTTP/1.1 501 Not Implemented";
  // Methods other than GET and HEAD give 501, even with a body that would be too large. A path
  // that does not decode gives 500, and a broken query or head gives 400. The length 65537 is one
  // byte more than the largest body accepted in the next test, and the X-Big value alone fills the
  // whole head limit.
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\n" + host + "\r\n", k501},
      {"PUT /x HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", k501},
      {"DELETE /x HTTP/1.1\r\n" + host + "\r\n", k501},
      {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", k501},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 102400\r\n\r\n" + hundredKiB, k501},
      {"GET /%ZZ HTTP/1.1\r\n" + host + "\r\n", k500},
      {"GET /a%C3%28 HTTP/1.1\r\n" + host + "\r\n", k500},
      {"GET /%E0%80%AF HTTP/1.1\r\n" + host + "\r\n", k500},     // overlong
      {"GET /%ED%A0%80 HTTP/1.1\r\n" + host + "\r\n", k500},     // surrogate
      {"GET /%F4%90%80%80 HTTP/1.1\r\n" + host + "\r\n", k500},  // above U+10FFFF
      {"GET /% HTTP/1.1\r\n" + host + "\r\n", k500},
      {"GET /%4 HTTP/1.1\r\n" + host + "\r\n", k500},
      {"GET /\xC3\x28 HTTP/1.1\r\n" + host + "\r\n", k500},
      {"GET /ok?x=%ZZ HTTP/1.1\r\n" + host + "\r\n", k400},
      {"NOT AN HTTP REQUEST\r\n\r\n", k400},
      {"GET / HTTP/1.1\r\nBroken header\r\n\r\n", k400},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(kMaxHeadBytes, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 102400\r\n\r\n" + hundredKiB, k413},
      {"HEAD / HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n" + hundredKiB.substr(0, 65537),
       k413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunked, k413},
      // Codings the server does not understand, or not chunked last; two Host fields.
      {"GET / HTTP/1.1\r\n" + host +
           "Transfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
       k400},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", k400},
      {"GET / HTTP/1.1\r\n" + host + "Host: other\r\n\r\n", k400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    // Sends the bytes as they stand, which a client that builds proper requests could not do.
    auto raw = testsupport::exchange("127.0.0.1", port, c.bytes);
    ASSERT_TRUE(raw);
    expectBare(testsupport::parseReply(*raw), c.statusLine);
  }
  // This also covers the second request placed behind the refused gzip head: it must not be read
  // as a request of its own.
  EXPECT_EQ(recorder.calls(), 0);
}

TEST_F(HttpServerTest, ServesRequestsWithinTheLimits) {
  recorder.answerAutomatically([](const HttpRequest&) { return StatusResponse{204}; });
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string head = "GET /x HTTP/1.1\r\n" + host + "X-Pad: ";
  const std::string tail = "\r\n\r\n";
  // These sit at the limits or inside them. The padding is what remains after the fixed parts, so
  // the first head is exactly kMaxHeadBytes long. The body of 65536 bytes is the largest allowed,
  // the chunked one stays far below it, and an HTTP/1.0 request may come without a Host field.
  const std::vector<std::string> requests = {
      head + std::string(kMaxHeadBytes - head.size() - tail.size(), 'p') + tail,  // 16 KiB head
      "GET /x HTTP/1.1\r\n" + host + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
      "GET /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "GET /x HTTP/1.0\r\n\r\n",
  };
  for (const auto& bytes : requests) {
    auto raw = testsupport::exchange("127.0.0.1", port, bytes);
    ASSERT_TRUE(raw);
    expectReply(testsupport::parseReply(*raw), "HTTP/1.1 204 No Content",
                {{"Cache-Control", "no-cache"}}, "");
  }
  EXPECT_EQ(recorder.calls(), static_cast<int>(requests.size()));
}

TEST_F(HttpServerTest, GetWithoutAHandlerIsNotImplementedAndAfterRemovalUnavailable) {
  // This server never gets a handler, which gives 501, unlike the fixture's server below, whose
  // handler is removed and which then gives 503.
  auto bare = HttpServer::create();
  ASSERT_TRUE(bare->start(localhostOptions()));
  auto raw = testsupport::exchange("127.0.0.1", bare->port(),
                                   "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  expectBare(raw ? testsupport::parseReply(*raw) : std::nullopt, "HTTP/1.1 501 Not Implemented");

  server->removeAllHandlers();
  expectBare(get("/x"), "HTTP/1.1 503 Service Unavailable");
  // The method is judged before the missing handler, so POST still gives 501 and not 503.
  expectBare(get("/x", "POST"), "HTTP/1.1 501 Not Implemented");
  // Handlers can be removed and added while the server runs; the next request uses the new one.
  server->addDefaultHandler("GET", RequestKind::plain, recorder.callback());
  recorder.answerAutomatically([](const HttpRequest&) { return StatusResponse{404}; });
  expectBare(get("/x"), "HTTP/1.1 404 Not Found");
}

TEST(HttpServerHeadTimeout, ClosesAConnectionWhoseHeadIsLateButNotAPendingOne) {
  Recorder recorder;
  // A server of its own with a short limit, so that the test does not have to wait for the default
  // one.
  auto server = HttpServer::create(HttpServerSettings{.headTimeout = 200ms});
  server->addDefaultHandler("GET", RequestKind::plain, recorder.callback());
  ASSERT_TRUE(server->start(localhostOptions()));
  const auto port = server->port();

  LoopbackConnection pending("127.0.0.1", port);
  ASSERT_TRUE(pending.send("GET /pending HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Waiting for the handler makes sure this head was read in full before the slow connections are
  // opened. From here on the delay is the handler's and not the client's.
  auto entry = recorder.next();
  ASSERT_TRUE(entry);

  // Neither a silent connection nor a partial head gets an answer; both are closed.
  LoopbackConnection silent("127.0.0.1", port);
  LoopbackConnection partial("127.0.0.1", port);
  // The blank line is missing, so the head is not complete however long the server waits.
  ASSERT_TRUE(partial.send("GET /late HTTP/1.1\r\nHost: h\r\n"));
  // An empty text means that the connection was closed without a byte. The wait of 5 s is far
  // longer than the limit of 200 ms, so a slow machine does not fail the test.
  EXPECT_EQ(silent.readToEnd(5s), "");
  EXPECT_EQ(partial.readToEnd(5s), "");

  // By now the head timeout has passed for the pending request too; it is still answered.
  entry->completion(DataResponse{"late", "text/plain"});
  auto raw = pending.readToEnd();
  ASSERT_TRUE(raw);
  auto reply = testsupport::parseReply(*raw);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "late");
  // Of the three connections, just the one with a complete head reached the handler.
  EXPECT_EQ(recorder.calls(), 1);
}

TEST_F(HttpServerTest, CompletionIsCalledOnceFromAnyThreadAndAnswers503WhenReleased) {
  {
    auto connection = sendGet("/released");
    auto entry = recorder.next();
    ASSERT_TRUE(entry);
    // With two copies around, dropping the first must not answer the request; the 503 is tied to
    // the last one.
    Completion copy = entry->completion;
    entry->completion = nullptr;
    EXPECT_TRUE(connection->connected());
    copy = nullptr;  // the last copy goes: 503
    expectBare(readReply(*connection), "HTTP/1.1 503 Service Unavailable");
  }
  {
    auto connection = sendGet("/twice");
    auto entry = recorder.next();
    ASSERT_TRUE(entry);
    // The thread is joined at once, so its first call is certain to come before the others. The
    // 404 after it on the same thread and the 410 from the test thread must both be ignored.
    std::thread([completion = entry->completion] {
      completion(DataResponse{"first", "text/plain"});
      completion(StatusResponse{404});
    }).join();
    entry->completion(StatusResponse{410});
    // Dropping the completion after an answer must not add a 503.
    entry->completion = nullptr;
    expectReply(
        readReply(*connection), "HTTP/1.1 200 OK",
        {{"Cache-Control", "no-cache"}, {"Content-Type", "text/plain"}, {"Content-Length", "5"}},
        "first");
  }
  {
    // Copies called at once from several threads: exactly one answer goes out.
    auto connection = sendGet("/race");
    auto entry = recorder.next();
    ASSERT_TRUE(entry);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread owns a copy, so the calls compete within the server and not over one variable
      // of the test.
      threads.emplace_back([completion = entry->completion, i] {
        completion(DataResponse{std::to_string(i), "text/plain"});
      });
    }
    // The test's own copy goes while the threads may still be calling theirs, so a release runs
    // alongside the calls.
    entry->completion = nullptr;
    for (auto& thread : threads) thread.join();
    auto reply = readReply(*connection);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Each thread offers a single digit from 0 to 7, so a body of one such digit shows that the
    // answers were not mixed.
    ASSERT_EQ(reply->body.size(), 1u);
    EXPECT_TRUE(reply->body[0] >= '0' && reply->body[0] <= '7');
  }
}

TEST_F(HttpServerTest, ManyConcurrentRequestsAnsweredFromManyThreads) {
  constexpr int kRequests = 64;
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<LoopbackConnection>> connections;
  // All requests are sent before any is answered, so the server has 64 of them pending at once.
  for (int i = 0; i < kRequests; ++i) connections.push_back(sendGet("/r/" + std::to_string(i)));
  std::vector<Recorder::Entry> entries;
  for (int i = 0; i < kRequests; ++i) {
    // Requests may reach the handler in any order. Each entry carries its own path, which becomes
    // the body, so the order does not matter.
    auto entry = recorder.next();
    ASSERT_TRUE(entry) << i;
    entries.push_back(std::move(*entry));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&entries, t] {
      // Thread t takes the entries t, t + 8, t + 16 and so on, eight each. No two threads touch
      // the same entry and the vector does not change size, so no lock is needed.
      for (std::size_t i = t; i < entries.size(); i += kThreads) {
        // Moved into a local, so that the completion is released on this thread at the end of the
        // round.
        auto completion = std::move(entries[i].completion);
        completion(DataResponse{entries[i].path, "text/plain"});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kRequests; ++i) {
    auto reply = readReply(*connections[i]);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    // Connection i must receive the path it asked for; a reply sent to the wrong connection would
    // show here.
    EXPECT_EQ(reply->body, "/r/" + std::to_string(i));
  }
}

TEST_F(HttpServerTest, ClientGoneWhilePendingCostsNothingButItsCompletion) {
  auto answered = sendGet("/gone-answered");
  auto released = sendGet("/gone-released");
  // The two may arrive in either order. It makes no difference, since both clients are closed
  // before either completion is used.
  auto first = recorder.next();
  auto second = recorder.next();
  ASSERT_TRUE(first && second);
  answered->close();
  released->close();
  // A large body is written to a client that has gone, so the failed write must stay within this
  // connection.
  first->completion(DataResponse{std::string(1024 * 1024, 'z'), "video/mp2t"});
  second->completion = nullptr;
  // The server goes on serving.
  auto connection = sendGet("/after");
  auto entry = recorder.next();
  ASSERT_TRUE(entry);
  entry->completion(StatusResponse{404});
  expectBare(readReply(*connection), "HTTP/1.1 404 Not Found");
}

TEST_F(HttpServerTest, ListensOnTheLoopbackAddressesOnly) {
  EXPECT_TRUE(server->isRunning());
  ASSERT_TRUE(server->serverUrl());
  // The URL names localhost, not the numeric address.
  EXPECT_EQ(server->serverUrl()->absoluteString(),
            "http://localhost:" + std::to_string(port) + "/");
  recorder.answerAutomatically([](const HttpRequest& request) {
    return DataResponse{request.path(), "text/plain"};
  });
  auto reply = testsupport::request("127.0.0.1", port, "GET", "/v4");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/v4");
  // On Linux the whole 127 network is local, so a server listening on all addresses would accept
  // this connection.
  EXPECT_FALSE(testsupport::canConnect("127.0.0.2", port));
  // Skipping leaves the test here, after the IPv4 checks have been made.
  if (!testsupport::hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  reply = testsupport::request("::1", port, "GET", "/v6");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/v6");
}

TEST_F(HttpServerTest, StopClosesTheListenersButAcceptedRequestsAreStillAnswered) {
  auto releasedLater = sendGet("/pending-1");
  // Taken before the second request is sent, so that first surely belongs to /pending-1 and second
  // to /pending-2.
  auto first = recorder.next();
  auto answeredLater = sendGet("/pending-2");
  auto second = recorder.next();
  ASSERT_TRUE(first && second);

  server->stop();
  EXPECT_FALSE(server->isRunning());
  EXPECT_FALSE(server->serverUrl());
  EXPECT_EQ(server->port(), 0);
  // The fixture's port still holds the old number, while the server itself now reports 0.
  EXPECT_FALSE(testsupport::canConnect("127.0.0.1", port));
  if (testsupport::hasIpv6Loopback()) {
    EXPECT_FALSE(testsupport::canConnect("::1", port));
  }

  // Requests accepted before the stop keep both ways to end: release gives 503, and a call gives
  // its answer.
  first->completion = nullptr;
  expectBare(readReply(*releasedLater), "HTTP/1.1 503 Service Unavailable");
  second->completion(DataResponse{"ok", "text/plain"});
  auto reply = readReply(*answeredLater);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");

  // A stopped server starts again.
  ASSERT_TRUE(server->start(localhostOptions()));
  // Read again, because starting with port 0 may yield another number.
  port = server->port();
  recorder.answerAutomatically([](const HttpRequest&) { return StatusResponse{204}; });
  // No handler was added after the restart, so this answer shows that handlers survive stop().
  reply = get("/again");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 204);
}

TEST_F(HttpServerTest, DestroyingTheServerAnswersPendingRequests503) {
  auto connection = sendGet("/pending");
  auto entry = recorder.next();
  ASSERT_TRUE(entry);
  // The entry still holds its completion, so the 503 comes from the end of the server and not from
  // a released completion.
  server.reset();
  expectBare(readReply(*connection), "HTTP/1.1 503 Service Unavailable");
  entry->completion(DataResponse{"too late", "text/plain"});  // does nothing
}

TEST(HttpServerLifetime, ServerDestroyedFromItsOwnHandler) {
  auto server = HttpServer::create();
  std::mutex mutex;
  std::condition_variable changed;
  // A second owner that the handler can reach. Once the test drops its own pointer, this one alone
  // keeps the server alive.
  std::shared_ptr<HttpServer> holder = server;
  bool destroyed = false;
  // The handler takes its completion without calling it. It is dropped when the handler returns,
  // and the client must still receive 503 although the server is already gone.
  server->addDefaultHandler("GET", RequestKind::plain, [&](const HttpRequest&, Completion) {
    std::lock_guard lock(mutex);
    holder.reset();  // the last strong reference: the server goes on this worker thread
    destroyed = true;
    changed.notify_all();
  });
  ASSERT_TRUE(server->start(localhostOptions()));
  // Read now, since the test has no pointer to ask after the next line.
  const auto port = server->port();
  server.reset();
  auto raw = testsupport::exchange("127.0.0.1", port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(raw);
  expectBare(testsupport::parseReply(*raw), "HTTP/1.1 503 Service Unavailable");
  // Waits until the handler is done with the locals it holds by reference, before they go out of
  // scope.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return destroyed; }));
}

TEST(HttpServerAllAddresses, ServerUrlUsesTheAddressOfEn0) {
  Recorder recorder;
  recorder.answerAutomatically([](const HttpRequest&) {
    return DataResponse{"all", "text/plain"};
  });
  // The table is made up, so the result does not depend on the machine's network. Of the two
  // addresses on en0, the URL takes the first.
  auto server = HttpServer::create(
      {.interfaces = device::makeFakeInterfaceTable({{"en0", {"127.0.0.5", "127.0.0.6"}}})});
  server->addDefaultHandler("GET", RequestKind::plain, recorder.callback());
  ASSERT_TRUE(server->start({{kOptionAutomaticallySuspendInBackground, false},
                             {kOptionPort, std::int64_t{0}},
                             {kOptionBindToLocalhost, false}}));
  const auto port = server->port();
  ASSERT_TRUE(server->serverUrl());
  EXPECT_EQ(server->serverUrl()->absoluteString(),
            "http://127.0.0.5:" + std::to_string(port) + "/");
  // Not bound to localhost, the server can be reached at the address its own URL names.
  auto reply = testsupport::request("127.0.0.5", port, "GET", "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "all");

  // Without an address on en0 there is no server URL, though the server runs.
  auto other = HttpServer::create(
      {.interfaces = device::makeFakeInterfaceTable({{"en0", {}}, {"en1", {"127.0.0.7"}}})});
  ASSERT_TRUE(other->start({{kOptionPort, std::int64_t{0}}, {kOptionBindToLocalhost, false}}));
  EXPECT_TRUE(other->isRunning());
  // The address on en1 is not taken in place of the missing one.
  EXPECT_FALSE(other->serverUrl());
}

TEST(HttpServerStart, FailsWhenAListenerCannotBeOpened) {
  auto first = HttpServer::create();
  ASSERT_TRUE(first->start(localhostOptions()));
  EXPECT_FALSE(first->start(localhostOptions()));  // already running
  EXPECT_TRUE(first->isRunning());

  // The same failure is provoked at two log levels: at 4 nothing is written, at 3 it is reported.
  auto quiet = HttpServer::create({.logLevel = 4});
  testing::internal::CaptureStderr();
  // The port is held by the first server, so listening on it must fail.
  EXPECT_FALSE(quiet->start(localhostOptions(first->port())));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto second = HttpServer::create({.logLevel = 3});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(second->start(localhostOptions(first->port())));
  // Above 65535, the highest port number, so it is refused as invalid instead of being cut to 16
  // bits.
  EXPECT_FALSE(second->start(localhostOptions(70000)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot listen"), std::string::npos) << log;
  EXPECT_NE(log.find("invalid port"), std::string::npos) << log;
  EXPECT_FALSE(second->isRunning());
  EXPECT_FALSE(second->serverUrl());
  EXPECT_EQ(second->port(), 0);
  // A free fixed port is taken as given.
  const auto port = first->port();
  // Stopping the first server frees its port. The second one can then start on it, so earlier
  // failed starts leave no trace that prevents a later one.
  first->stop();
  EXPECT_TRUE(second->start(localhostOptions(port)));
  EXPECT_EQ(second->port(), port);
}

TEST(HttpServerUrl, LeavesOutPort80) {
  // 80 is the default port of http, so the URL does without it; any other port is written out,
  // even 1.
  EXPECT_EQ(makeServerUrl("localhost", 80)->absoluteString(), "http://localhost/");
  EXPECT_EQ(makeServerUrl("localhost", 8080)->absoluteString(), "http://localhost:8080/");
  EXPECT_EQ(makeServerUrl("192.168.1.20", 1)->absoluteString(), "http://192.168.1.20:1/");
  // A host with a space or a slash could change the meaning of the URL, so no URL is returned.
  EXPECT_FALSE(makeServerUrl("bad host", 80));
  EXPECT_FALSE(makeServerUrl("evil/path", 80));
}

TEST_F(HttpServerTest, ServesRequestsSentByUrl) {
  recorder.answerAutomatically([](const HttpRequest& request) {
    return DataResponse{"body of " + request.path(), "Text/Plain; charset=utf-8"};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/media/seg%201.ts?x=1";
  auto reply = testsupport::fetch(url);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->body, "body of /media/seg 1.ts");

  reply = testsupport::fetch(url, "HEAD");
  ASSERT_TRUE(reply);
  // "body of " has 8 characters and the decoded path "/media/seg 1.ts" has 15, which makes 23.
  // With %20 left undecoded it would be 25.
  EXPECT_EQ(reply->header("Content-Length"), "23");
  EXPECT_EQ(reply->body, "");

  reply = testsupport::fetch(url, "POST", "x=1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 501);
  // The GET and the HEAD reached the handler; the POST was answered without it.
  EXPECT_EQ(recorder.calls(), 2);
}

}  // namespace
