// The HTTP client of the tests, on loopback only: one TCP connection that sends raw bytes and
// reads the raw answer until the server closes it, a parser that splits an answer into its status
// line, its exact header list and its body, and requests by URL the way a client library sends
// them. Blocking calls with deadlines; loopback addresses only (127.0.0.0/8, ::1), given in
// numeric form, or "localhost" in a URL.
//
// A LoopbackConnection belongs to the thread that uses it; the free functions may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// One answer as it came over the wire.
struct HttpReply {
  std::string statusLine;  // e.g. "HTTP/1.1 200 OK", without CRLF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // everything after the blank line

  // The value of the first header of that name (compared without case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The header names, in order.
  std::vector<std::string> headerNames() const;
};

// Parses a raw answer; none unless it has a status line and a complete header block, every line
// ending in CRLF.
std::optional<HttpReply> parseReply(std::string_view raw);

class LoopbackConnection {
 public:
  LoopbackConnection(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout = 5s);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all bytes; false on error or when the deadline passes.
  bool send(std::string_view bytes, std::chrono::milliseconds timeout = 5s);
  // Reads until the server closes (or resets) the connection; none when the deadline passes
  // first. What arrived before a reset is returned.
  std::optional<std::string> readToEnd(std::chrono::milliseconds timeout = 10s);
  void close();

 private:
  int fd_ = -1;
};

// Connect, send, read to the end. None when connecting or reading failed.
std::optional<std::string> exchange(const std::string& host, std::uint16_t port,
                                    std::string_view bytes,
                                    std::chrono::milliseconds timeout = 10s);

// "METHOD TARGET HTTP/1.1" with a Host header, any extra header lines (each ending in CRLF),
// then `body`; the parsed answer.
std::optional<HttpReply> request(const std::string& host, std::uint16_t port,
                                 const std::string& method, const std::string& target,
                                 const std::string& extraHeaders = "",
                                 const std::string& body = "");

// Sends METHOD TARGET to the URL "http://HOST[:PORT]/TARGET" as a client library does: the target
// as it stands in the URL, without a fragment; "Host: HOST[:PORT]"; then `body`, if any, with its
// "Content-Length". HOST is a numeric loopback address, "[::1]" or "localhost" (reached at
// 127.0.0.1); the port defaults to 80. The parsed answer; none when the URL is not such a URL,
// the connection failed or the answer did not arrive complete within 10 seconds.
std::optional<HttpReply> fetch(std::string_view url, std::string_view method = "GET",
                               std::string_view body = "");
// `fetch` on a thread of its own.
std::future<std::optional<HttpReply>> fetchAsync(std::string url, std::string method = "GET",
                                                 std::string body = "");
// The answer of a `fetchAsync`, waiting for it at most `timeout` (past it, the test fails); an
// empty reply (status 0) when none came.
HttpReply awaitReply(std::future<std::optional<HttpReply>>& reply,
                     std::chrono::milliseconds timeout = 15s);

// True when a TCP connection to host:port is accepted.
bool canConnect(const std::string& host, std::uint16_t port);

// True when this machine has an IPv6 loopback address to listen on.
bool hasIpv6Loopback();

}  // namespace testsupport
