// The opt-in wire behaviour of the server's connections (keep-alive, byte ranges, request
// details, streamed answers, hang-up notices) and their limits, against raw sockets and curl.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/network/http_server.h"
#include "tests/support/http_client.h"
#include "tests/support/wait.h"

using namespace network;
using namespace std::chrono_literals;

namespace {

// A raw client that reads what has arrived so far, for answers on a connection that stays open.
class RawClient {
 public:
  // A failed connect is only recorded here and nothing is thrown; a later send on the unconnected
  // socket then returns false, which is where a test notices.
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(); }
  // The destructor closes the descriptor, so a copy would close the same number twice, possibly
  // after the system had given it to another socket.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return instead
    // of a SIGPIPE that would end the test process. A partial send counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `done(received)` or the server closes; what arrived. False past the deadline.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout = 10s) {
    // One deadline covers the whole wait, so a server that trickles bytes cannot extend it with
    // each piece.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before any reading, so bytes left from an earlier call can satisfy
    // it without touching the socket.
    while (!done(received)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll both go back to the top, where the deadline check decides
      // whether to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as the
      // server having closed.
      if (n <= 0) {
        closedByServer = true;
        // The condition gets a last look after the flag is set, because it may depend on the flag,
        // as the one in readToClose does.
        return done(received);
      }
      received.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The condition ignores the bytes and watches the flag, so reading goes on until recv reports
  // the end, while everything that arrives is still collected in received.
  bool readToClose(std::chrono::milliseconds timeout = 10s) {
    return readUntil([this](const std::string&) { return closedByServer; }, timeout) ||
           closedByServer;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting the number makes a second close, such as the destructor's after an explicit one,
    // do nothing.
    fd_ = -1;
  }

  // Grows across calls and is never cleared, so a later read still sees the earlier answers in
  // front of the new ones.
  std::string received;
  bool closedByServer = false;

 private:
  int fd_;
  bool connected_ = false;
};

// Moves on by one character after each match, so overlapping matches count separately: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The figure includes the "." and ".." entries and the descriptor that opendir itself holds. That
// surplus is the same on each call, so only differences between two results mean anything.
std::size_t openDescriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// Runs a command; its standard output.
std::string run(const std::string& command) {
  // Stays empty if the command cannot be started; the exit status is not looked at, so callers
  // compare the text.
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    ::pclose(pipe);
  }
  return out;
}

using Handler = std::function<void(const HttpRequest&, Completion)>;

class SessionTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which is read back once the server runs. Calling
  // this again replaces the previous server, so the port must be taken from the member each time.
  void start(ServeOptions options, HttpServerSettings settings = {}) {
    server = HttpServer::create(settings);
    server->setServeOptions(options);
    server->addDefaultHandler("GET", RequestKind::plain,
                              [this](const HttpRequest& request, Completion completion) {
                                Handler handler;
                                {
                                  // The lock covers only the copy. Running the handler under it
                                  // would make requests wait for each other and would block a test
                                  // that calls handle() meanwhile.
                                  std::lock_guard lock(mutex);
                                  handler = this->handler;
                                }
                                handler(request, std::move(completion));
                              });
    ASSERT_TRUE(server->start({{kOptionPort, std::int64_t{0}}, {kOptionBindToLocalhost, true}}));
    port = server->port();
  }
  // May be called while the server runs: requests that arrive afterwards get the new handler,
  // while one already running keeps its own copy.
  void handle(Handler h) {
    std::lock_guard lock(mutex);
    handler = std::move(h);
  }
  // Answers every request with its path as a text body.
  void answerWithPath() {
    handle([](const HttpRequest& request, Completion completion) {
      completion(DataResponse{request.path(), "text/plain"});
    });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // The blank line that ends the head follows extra directly, so each header line passed in must
  // bring its own "\r\n".
  std::string get(const std::string& path, const std::string& extra = "") const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

  // Guards handler, which the test replaces while the server may be reading it.
  std::mutex mutex;
  Handler handler;  // declared before the server: outlives its workers
  std::shared_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

TEST_F(SessionTest, KeepAliveAnswersPipelinedRequestsInOrderOnOneConnection) {
  start({.keepAlive = true});
  answerWithPath();
  // Three requests in one write; the last asks to close.
  RawClient client(port);
  ASSERT_TRUE(client.send(get("/one") + get("/two") + get("/three", "Connection: close\r\n")));
  ASSERT_TRUE(client.readToClose());
  const std::string& all = client.received;
  // The blank line in front of the path ties each match to the start of a body, as the body is the
  // path itself.
  const auto one = all.find("\r\n\r\n/one"), two = all.find("\r\n\r\n/two"),
             three = all.find("\r\n\r\n/three");
  // Checking the last one is enough: npos is the largest value, so a missing first or second
  // answer makes the ordering check below fail.
  ASSERT_NE(three, std::string::npos) << all;
  EXPECT_TRUE(one < two && two < three) << all;
  EXPECT_EQ(count(all, "HTTP/1.1 200 OK"), 3u);
  EXPECT_EQ(count(all, "Connection: Close"), 1u) << all;  // only the last answer says so
  // Lying after the second body and before the third places the header in the third answer's head.
  EXPECT_LT(all.find("Connection: Close"), three);
  EXPECT_GT(all.find("Connection: Close"), two);

  // curl with several URLs reuses one connection.
  const std::string out =
      run("curl -s -w '|%{num_connects}' " + url("/a") + " " + url("/b") + " " + url("/c"));
  // num_connects is the number of new connections a transfer needed: one for the first URL, none
  // for the two that reuse it.
  EXPECT_EQ(out, "/a|1/b|0/c|0");
}

TEST_F(SessionTest, KeepAliveClosesForHttp10CloseRequestsErrorsAndIdleConnections) {
  start({.keepAlive = true}, {.idleTimeout = 200ms});
  answerWithPath();
  struct Case {
    std::string bytes;
    std::string statusLine;
  };
  // Each of these must end the connection although keep-alive is on: HTTP/1.0 even when it asks to
  // stay, an explicit close, a path with a broken escape, and a method with no handler, as only
  // GET is registered.
  const std::vector<Case> cases = {
      {"GET /ten HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /ten HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 OK"},
      {get("/close", "Connection: close\r\n"), "HTTP/1.1 200 OK"},
      {get("/%ZZ"), "HTTP/1.1 500 Internal Server Error"},
      {"POST / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    RawClient client(port);
    ASSERT_TRUE(client.send(c.bytes));
    ASSERT_TRUE(client.readToClose());
    auto reply = testsupport::parseReply(client.received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, c.statusLine);
    // The 200 ms idle timeout would close the connection as well, so the header is what shows that
    // the server chose to close with this answer.
    EXPECT_EQ(reply->header("Connection"), "Close");
  }
  // An idle persistent connection closes after the idle timeout; a status answer carries its
  // length so that the client knows where it ends.
  handle([](const HttpRequest&, Completion completion) { completion(StatusResponse{404}); });
  RawClient client(port);
  ASSERT_TRUE(client.send(get("/missing")));
  ASSERT_TRUE(client.readToClose(5s));
  auto reply = testsupport::parseReply(client.received);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->header("Content-Length"), "0");
  // No announcement of a close: the connection was left open after the answer and ended only
  // through the idle timeout.
  EXPECT_FALSE(reply->header("Connection"));
}

TEST_F(SessionTest, ByteRangesOnDataAnswers) {
  start({.byteRanges = true});
  handle([](const HttpRequest&, Completion completion) {
    completion(DataResponse{"0123456789", "application/octet-stream"});
  });
  struct Case {
    std::string range;  // curl -r
    std::string body;
    int status;
  };
  // Both ends of a range are inclusive, so "2-4" is three bytes. In a ten-byte body "7-" and "-3"
  // both select the last three. Two ranges at once get the whole body with 200, and a start past
  // the end gets 416.
  const std::vector<Case> cases = {
      {"2-4", "234", 206}, {"7-", "789", 206}, {"-3", "789", 206}, {"0-1,4-5", "0123456789", 200},
      {"20-", "", 416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    EXPECT_EQ(run("curl -s -r " + c.range + " -w '|%{http_code}' " + url("/file")),
              c.body + "|" + std::to_string(c.status));
  }
  const auto head =
      testsupport::request("127.0.0.1", port, "HEAD", "/file", "Range: bytes=2-4\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->header("Content-Range"), "bytes 2-4/10");
  // Three is the length of the selected part, 4 - 2 + 1, not of the ten-byte body, and HEAD
  // reports it without sending the bytes.
  EXPECT_EQ(head->header("Content-Length"), "3");
  EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(head->body, "");
  const auto unsatisfiable =
      testsupport::request("127.0.0.1", port, "GET", "/file", "Range: bytes=10-\r\n");
  ASSERT_TRUE(unsatisfiable);
  // Offset 9 is the last valid one, so 10 is the first start that cannot be met; the answer then
  // gives just the total size.
  EXPECT_EQ(unsatisfiable->header("Content-Range"), "bytes */10");
  // If-Range names a validator the server does not keep: the whole body.
  const auto ifRange = testsupport::request("127.0.0.1", port, "GET", "/file",
                                            "Range: bytes=2-4\r\nIf-Range: \"x\"\r\n");
  ASSERT_TRUE(ifRange);
  EXPECT_EQ(ifRange->status, 200);
  EXPECT_EQ(ifRange->body, "0123456789");
}

TEST_F(SessionTest, RequestDetailsOnlyWhenAskedFor) {
  start({});
  std::mutex seenMutex;
  std::vector<std::pair<bool, HeaderFields>> seen;
  handle([&](const HttpRequest& request, Completion completion) {
    {
      std::lock_guard lock(seenMutex);
      // Recorded before the completion is called, so once a client has its reply the entry is
      // already there.
      seen.emplace_back(request.isHead(), request.headers());
    }
    completion(StatusResponse{204});
  });
  const std::string extra = "X-Token:  abc \r\nAccept: a\r\naccept: b\r\n";
  ASSERT_TRUE(testsupport::request("127.0.0.1", port, "HEAD", "/h", extra));
  // Changes the options of the running server; the next request must already see its headers.
  server->setServeOptions({.requestHeaders = true});
  ASSERT_TRUE(testsupport::request("127.0.0.1", port, "GET", "/g", extra));
  std::lock_guard lock(seenMutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_TRUE(seen[0].second.empty());
  EXPECT_FALSE(seen[1].first);
  // Names arrive in lower case and values without surrounding blanks, while order and repeated
  // names are kept: the two accept lines stay separate entries.
  const HeaderFields expected = {{"host", "127.0.0.1:" + std::to_string(port)},
                                 {"x-token", "abc"},
                                 {"accept", "a"},
                                 {"accept", "b"}};
  EXPECT_EQ(seen[1].second, expected);
}

TEST_F(SessionTest, ClientGoneWhilePendingClosesItsSocketAtOnceAndTellsTheHandler) {
  for (const bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive);
    start({.keepAlive = keepAlive});
    std::atomic<int> gone{0};
    std::mutex completionsMutex;
    std::vector<Completion> completions;
    handle([&](const HttpRequest&, Completion completion) {
      // Registered before the completion is moved into the vector, since the local object must not
      // be used after that.
      completion.onClientGone([&] { ++gone; });
      std::lock_guard lock(completionsMutex);
      completions.push_back(std::move(completion));
    });
    // Taken after the server has started, so its own descriptors are part of the baseline and only
    // the connection's two ends can add to it.
    const std::size_t before = openDescriptors();
    {
      RawClient client(port);
      ASSERT_TRUE(client.send(get("/pending")));
      // The client may leave only once the handler holds the completion; otherwise the hang-up
      // could come before there is a pending request.
      ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(completionsMutex);
        return completions.size() == 1;
      }));
    }
    // The server's socket goes with the client, though the request is still pending.
    EXPECT_TRUE(testsupport::waitUntil([&] { return gone == 1; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() == before; }));
    std::lock_guard lock(completionsMutex);
    // Answering after the hang-up must be harmless: the kept completion is still callable, and the
    // data has nowhere to go.
    completions[0](DataResponse{"dropped", "text/plain"});
    completions.clear();
  }
}

TEST_F(SessionTest, StreamedAnswers) {
  start({.keepAlive = true});
  std::atomic<int> writtenTrue{0}, writtenFalse{0};
  // Tallies the outcome each write reports, so the totals further down show which pieces were
  // accepted.
  auto counting = [&](bool written) { ++(written ? writtenTrue : writtenFalse); };
  handle([&](const HttpRequest& request, Completion completion) {
    const std::string& path = request.path();
    if (path == "/chunked") {
      completion.begin({200, {{"Content-Type", "text/plain"}}});
      completion.write("hello ", counting);
      // In chunked encoding a chunk of size zero ends the body, so an empty piece must not go out
      // as one; "world" still has to arrive. It is reported as written all the same.
      completion.write("", counting);
      completion.write("world", counting);
      completion.end();
      completion.write("late", counting);
      completion(StatusResponse{404});  // ignored: the stream counts
    } else if (path == "/length") {
      completion.begin({201, {{"Content-Length", "4"}}});
      completion.write("ab", counting);
      completion.write("cd", counting);
      completion.end();
    } else if (path == "/short") {
      // Only three of the ten promised bytes follow, so the connection has to close for the client
      // to learn that no more will come.
      completion.begin({200, {{"Content-Length", "10"}}});
      completion.write("abc", counting);
      completion.end();
    } else if (path == "/long") {
      // A piece that would exceed the declared length is refused whole, not cut to fit: the
      // expected body is empty rather than "ab".
      completion.begin({200, {{"Content-Length", "2"}}});
      completion.write("abc", counting);
    } else if (path == "/bad") {
      completion.begin({200, {{"Bad Name", "x"}}});
    } else if (path == "/bad-value") {
      // The line break would turn one value into two header lines, so the whole answer becomes a
      // 500.
      completion.begin({200, {{"X-A", "a\r\nX-Injected: 1"}}});
    } else if (path == "/unbegun") {
      // Without begin() the write is refused but does not use up the completion, so the 204 still
      // goes out.
      completion.write("x", counting);
      completion(StatusResponse{204});
    }
  });
  // curl decodes the chunks and keeps the connection for the next answer.
  EXPECT_EQ(
      run("curl -s -w '|%{http_code}|%{num_connects}' " + url("/chunked") + " " + url("/length")),
      "hello world|200|1abcd|201|0");
  // Five written are three pieces from /chunked, the empty one included, and two from /length; the
  // one refused is "late". The wait is needed because the reports may come after curl already has
  // its bytes.
  EXPECT_TRUE(testsupport::waitUntil([&] { return writtenTrue == 5 && writtenFalse == 1; }));
  // HEAD: the head as for GET, no body.
  const auto head =
      testsupport::request("127.0.0.1", port, "HEAD", "/chunked", "Connection: close\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Transfer-Encoding"), std::nullopt);  // close mode: until the end
  EXPECT_EQ(head->body, "");

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // On top of the 5 and 1 so far, HEAD on /chunked adds three written and one refused. Here /short
  // adds one written, /long and /unbegun one refused each, which gives 9 and 4.
  const std::vector<Case> closing = {
      {"/short", 200, "abc"},  {"/long", 200, ""},    {"/bad", 500, ""},
      {"/bad-value", 500, ""}, {"/unbegun", 204, ""},
  };
  for (const auto& c : closing) {
    SCOPED_TRACE(c.path);
    RawClient client(port);
    ASSERT_TRUE(client.send(get(c.path, "Connection: close\r\n")));
    ASSERT_TRUE(client.readToClose());
    auto reply = testsupport::parseReply(client.received);
    ASSERT_TRUE(reply) << client.received;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("X-Injected"), std::nullopt);
  }
  // HEAD's three pieces count as written; the piece past its length and the one of an answer
  // never begun do not.
  EXPECT_TRUE(testsupport::waitUntil([&] { return writtenTrue == 9 && writtenFalse == 4; }))
      << writtenTrue << " " << writtenFalse;
}

TEST_F(SessionTest, StreamedAnswerInCloseModeEndsWithTheConnection) {
  start({});
  handle([](const HttpRequest&, Completion completion) {
    // With neither a length nor chunks, only the closing connection marks the end of the body, so
    // the handler's own keep-alive must not reach the client.
    completion.begin({200, {{"Content-Type", "video/mp2t"}, {"Connection", "keep-alive"}}});
    completion.write("piece one,", nullptr);
    completion.write("piece two", nullptr);
    completion.end();
  });
  const auto reply = testsupport::request("127.0.0.1", port, "GET", "/s");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->headers[0], (std::pair<std::string, std::string>("Connection", "Close")));
  const auto names = reply->headerNames();
  // Exactly one is left, so the server's header replaced the handler's instead of joining it.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Connection"), 1);
  EXPECT_EQ(reply->body, "piece one,piece two");
}

TEST_F(SessionTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start({});
  answerWithPath();
  RawClient client(port);
  // Sends the head alone and holds back the five announced bytes, as a client waiting for
  // permission does.
  ASSERT_TRUE(client.send(get("/upload", "Content-Length: 5\r\nExpect: 100-continue\r\n")));
  ASSERT_TRUE(client.readUntil(
      [](const std::string& received) { return received.find("\r\n\r\n") != std::string::npos; },
      2s));
  // The exact comparison also shows that no part of the final answer was sent before the body
  // arrived.
  EXPECT_EQ(client.received, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("hello"));
  ASSERT_TRUE(client.readToClose());
  EXPECT_NE(client.received.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(SessionTest, AConnectionThatMakesNoWriteProgressCloses) {
  start({}, {.writeStallTimeout = 300ms});
  std::atomic<bool> answered{false};
  handle([&](const HttpRequest&, Completion completion) {
    // The body must be larger than the socket buffers can absorb; otherwise the write would
    // complete and nothing would stall.
    completion(DataResponse{std::string(16 * 1024 * 1024, 'x'), "video/mp2t"});
    answered = true;
  });
  const std::size_t before = openDescriptors();
  RawClient client(port);
  ASSERT_TRUE(client.send(get("/big")));
  ASSERT_TRUE(testsupport::waitUntil([&] { return answered.load(); }));
  // The two extra descriptors are the client's socket and the server's end of the connection.
  // After the stall timeout only the client's is left, hence the + 1 below.
  EXPECT_EQ(openDescriptors(), before + 2);
  // The client never reads: the server gives up on it and frees what it held.
  EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() == before + 1; }, 10s));
}

}  // namespace
