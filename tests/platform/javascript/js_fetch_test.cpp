// fetch against a loopback HTTP server and file URLs.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform/javascript/js_test_harness.h"

namespace js {
namespace {

using rn::Array;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using testing::JsHarness;

// Answers one request per connection on 127.0.0.1, on its own thread:
//   /hello      200 "hello" with "X-Test: Yes"
//   /bytes      200 with the bytes 0, 255, 10, 0
//   /json       200 {"n":[1,2]}
//   /echo       200 "METHOD|X-Custom header|Content-Type header|body"
//   /redirect   302 to /hello
//   /loop       302 to /loop
//   anything else 404
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The first
  // accept is queued before the thread starts, because run() returns at once when it has nothing
  // to do.
  LoopbackServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  // An accept is still pending here, so run() would not end by itself. The join then keeps the
  // acceptor and context alive until the thread has finished using them.
  ~LoopbackServer() {
    context_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           std::string(path);
  }

 private:
  // Queues one accept whose handler queues the next, after an error too, which keeps the context
  // running. Requests are served inside the handler, so connections are answered one after
  // another.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (!error) serve(std::move(socket));
      accept();
    });
  }

  // Reads and writes with blocking calls on the server's thread. It is static and owns its socket,
  // so it shares nothing with the test thread.
  static void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(socket, buffer, request, error);
    // A peer that closed or sent no proper request gets no answer.
    if (error) return;
    http::response<http::string_body> response{http::status::ok, request.version()};
    const std::string target(request.target());
    if (target == "/hello") {
      response.set("X-Test", "Yes");
      response.body() = "hello";
    } else if (target == "/bytes") {
      // The length is given because the first byte is zero, and a string made from the literal
      // alone would be empty.
      response.body() = std::string("\0\xff\n\0", 4);
    } else if (target == "/json") {
      response.set(http::field::content_type, "application/json");
      response.body() = R"({"n":[1,2]})";
    } else if (target == "/echo") {
      // A header that was not sent reads as empty text, so a request without X-Custom shows two
      // bars in a row.
      response.body() = std::string(request.method_string()) + "|" +
                        std::string(request["X-Custom"]) + "|" +
                        std::string(request[http::field::content_type]) + "|" + request.body();
    } else if (target == "/redirect" || target == "/loop") {
      response.result(http::status::found);
      response.set(http::field::location, target == "/loop" ? "/loop" : "/hello");
    } else {
      response.result(http::status::not_found);
      response.body() = "missing";
    }
    // One request per connection is served, so the client is told not to reuse it.
    response.keep_alive(false);
    // Sets Content-Length from the body, so it has to follow the last change to the body.
    response.prepare_payload();
    http::write(socket, response, error);
    // The error is ignored, since the client may already have closed its end.
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  // The context is declared before the acceptor that refers to it, and therefore outlives it.
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
std::uint16_t closedPort() {
  asio::io_context context;
  // Binding finds a port that is free right now; the acceptor closes on return, so a later
  // connection there is refused.
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Besides plain reads, the cases fix some rules of fetch: header names match in either case, 'put'
// is sent as PUT, a text body without a type goes out as text/plain;charset=UTF-8, and a 404
// resolves with ok false.
TEST(JsFetch, ReadsResponsesOverHttp) {
  LoopbackServer server;
  const struct {
    const char* name;
    std::string script;
    // Null where the expected text contains the server's port and has to be built at run time.
    const char* expected;
  } cases[] = {
      {"status, headers and text",
       "fetch('" + server.url("/hello") +
           "').then(async r => __report([r.status, r.ok, r.statusText,"
           " r.headers.get('x-test'), r.headers.get('X-TEST'), r.headers.get('absent'), await "
           "r.text()]))",
       R"([200,true,"OK","Yes","Yes",null,"hello"])"},
      {"array buffer with the exact bytes",
       "fetch('" + server.url("/bytes") +
           "').then(r => r.arrayBuffer())"
           ".then(b => __report([b instanceof ArrayBuffer, Array.from(new Uint8Array(b))]))",
       R"([true,[0,255,10,0]])"},
      {"json", "fetch('" + server.url("/json") + "').then(r => r.json()).then(v => __report(v))",
       R"({"n":[1,2]})"},
      {"method, headers and body",
       "fetch('" + server.url("/echo") +
           "', {method: 'put', headers: {'X-Custom': 'abc',"
           " 'Content-Type': 'text/x-test'}, body: 'payload'}).then(r => r.text()).then(__report)",
       R"("PUT|abc|text/x-test|payload")"},
      {"text body of a POST without a type",
       "fetch('" + server.url("/echo") +
           "', {method: 'POST', body: 'x=1'})"
           ".then(r => r.text()).then(__report)",
       R"("POST||text/plain;charset=UTF-8|x=1")"},
      {"redirects are followed",
       "fetch('" + server.url("/redirect") +
           "').then(async r => __report([r.status, r.url, await r.text()]))",
       nullptr},
      {"an error status is a response",
       "fetch('" + server.url("/nothing") +
           "').then(async r => __report([r.status, r.ok, await r.text()]))",
       R"([404,false,"missing"])"},
      {"a body is read once",
       "fetch('" + server.url("/hello") +
           "').then(async r => { await r.text();"
           " r.text().catch(e => __report(String(e))); })",
       R"("TypeError: Already read")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsHarness h;
    // This shows that the script itself did not throw; the response comes later as a report.
    EXPECT_FALSE(h.evaluate(c.script));
    const auto reports = h.waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    // After a redirect r.url is the final address, so the case expects /hello and not /redirect.
    const std::string expected =
        c.expected ? c.expected : R"([200,")" + server.url("/hello") + R"(","hello"])";
    EXPECT_EQ(reports[0].toString(), expected);
  }
}

TEST(JsFetch, RunsTransfersOffTheJavaScriptThread) {
  LoopbackServer server;
  JsHarness h;
  // Many at once, answered in whatever order the transfers finish.
  EXPECT_FALSE(h.evaluate("Promise.all(Array.from({length: 20}, () => fetch('" +
                          server.url("/hello") +
                          "').then(r => r.text()))).then(texts => __report(texts.join('')))"));
  // Twenty times "hello" makes 100 characters, so a lost or cut response would change the text.
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "hello";
  EXPECT_EQ(h.waitForReports(1)[0].toString(), '"' + expected + '"');
}

// A network failure rejects the promise, unlike an error status. The last case fails because of
// its arguments, so its message has no "Network request failed" in front.
TEST(JsFetch, FailuresRejectWithATypeError) {
  LoopbackServer server;
  const struct {
    const char* name;
    std::string url;
    std::string init;
    std::string message;  // how the message starts
  } cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", "{}",
       "Network request failed: Couldn't connect to server"},
      {"too many redirects", server.url("/loop"), "{}",
       "Network request failed: Number of redirects hit maximum amount"},
      {"missing file", "file:///nonexistent/quorvanel-test-file", "{}",
       "Network request failed: Couldn't read a file"},
      {"unsupported scheme", "ftp://127.0.0.1/file", "{}",
       "Network request failed: Unsupported protocol"},
      {"GET with a body", server.url("/hello"), "{body: 'x'}",
       "Request with GET/HEAD method cannot have body."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsHarness h;
    EXPECT_FALSE(
        h.evaluate("fetch('" + c.url + "', " + c.init +
                   ").then(() => __report('resolved'), e => __report([e instanceof TypeError, "
                   "e.message]))"));
    // Longer than the usual wait, since the redirect loop makes many requests before it hits the
    // maximum.
    const auto reports = h.waitForReports(1, std::chrono::seconds(20));
    ASSERT_EQ(reports.size(), 1u);
    // A fetch that wrongly resolved reports plain text and not a pair, so it stops here with that
    // text.
    const auto* pair = reports[0].asArray();
    ASSERT_TRUE(pair) << reports[0].toString();
    EXPECT_EQ((*pair)[0].toString(), "true");
    ASSERT_TRUE((*pair)[1].isString());
    // rfind from position 0 matches at the start alone, which leaves the rest of the message free
    // to vary.
    EXPECT_EQ((*pair)[1].asString()->rfind(c.message, 0), 0u) << (*pair)[1].toString();
  }
}

TEST(JsFetch, ReadsFileUrls) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvanel-js-fetch-" + std::to_string(::getpid()) + ".txt");
  {
    // The inner scope closes the stream, so the bytes are on disk before the script asks for them.
    std::ofstream file(path, std::ios::binary);
    file << "h\xC3\xA9llo \xE2\x82\xAC\n";
  }
  JsHarness h;
  EXPECT_FALSE(h.evaluate("fetch('file://" + path.string() +
                          "').then(async r => __report([r.status, r.ok, await r.text()]))"));
  EXPECT_EQ(h.waitForReports(1)[0].toString(), "[200,true,\"h\xC3\xA9llo \xE2\x82\xAC\\u000a\"]");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace js
