// HttpServer: the embedded HTTP/1.1 server, on Boost.Asio and Boost.Beast.
//
// Owned by one owner through std::shared_ptr; never shared between owners. It answers each
// request on its own connection and closes the connection after the answer ("Connection: Close").
// A request reaches the process callback of the handler that matches its method; the callback may
// return before calling its completion, and the connection stays open until the completion is
// called (from any thread) or released uncalled.
//
// Threads: `addDefaultHandler`, `start`, `stop`, `removeAllHandlers` and `serverUrl` may be called
// from any thread. Process callbacks run on the server's worker threads, several at once. A
// completion may be called from any thread, once; it only hands the response over and returns.
//
// Wire behaviour, whatever the response:
//   - the status line is HTTP/1.1; every answer carries "Connection: Close", "Server" (kServerName)
//     and "Date" (IMF-fixdate); no ETag, no Last-Modified, no content or transfer encoding;
//   - HEAD is served as GET: the GET handler answers it and the body is left out (its
//     "Content-Length" stays);
//   - methods without a handler (all but GET and HEAD here): 501; a GET or HEAD after
//     `removeAllHandlers` (the owner is going away): 503; a path whose percent escapes do not
//     decode to UTF-8: 500; all before any handler sees the request;
//   - a completion called with no response: 500; a completion released without being called (its
//     owner shut down): 503;
//   - limits: a request head over kMaxHeadBytes: 431; a head not complete within kHeadTimeout:
//     the connection closes; a GET or HEAD body over kMaxBodyBytes: 413 (a smaller body is read
//     and dropped, within the same deadline);
//   - a request line the parser rejects, or a target that cannot be written as a URL (for
//     example a query with a malformed escape): 400;
//   - a status response whose code is outside 200...999 cannot be a final answer: 500; so is a
//     data response whose content type holds control characters, and a redirect to a "file:" URL;
//   - a "Transfer-Encoding" other than a single "chunked", or two "Host" fields: 400, before any
//     handler; "Expect: 100-continue" is answered "100 Continue" at once, before the body is read;
//   - a connection that makes no write progress for HttpServerSettings::writeStallTimeout closes;
//   - a client that goes away (or half-closes) while its request is pending: its connection
//     closes at once; the request stays pending for the handler and its later answer is dropped.
//
// Workers: a small fixed set of threads owned by the server (HttpServerSettings::workerThreads),
// started by the first `start` and joined when the server is destroyed. Each has its own
// io_context and its own listening sockets on the shared port (SO_REUSEPORT). A connection lives
// on the worker that accepted it; an answer handed over from another thread is posted there.
// `stop` closes the listeners only: connections already accepted keep running and are answered.
// Destroying the server answers connections still pending with 503, closes every connection and
// joins the workers (a server destroyed on one of its own workers lets that worker wind down by
// itself). A completion that outlives its server does nothing when called.
//
// Hosts without IPv6 (no AF_INET6 sockets, or no ::1) are served on IPv4 only, with a warning;
// any other failure to bind the IPv6 port fails `start`.
//
// What the server answers is its policy (http_policy.h, pure functions: the request values and
// answer kinds are declared there); a connection is a session (http_session.h, internal).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/device/interfaces.h"
#include "platform/foundation/url.h"
#include "platform/network/http_policy.h"

namespace network {

// Limits of one request, applied by its session (http_session.h, with the session's own).
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::chrono::seconds kHeadTimeout{10};
inline constexpr std::chrono::seconds kWriteStallTimeout{30};

// Start options and their keys.
inline constexpr char kOptionAutomaticallySuspendInBackground[] =
    "AutomaticallySuspendInBackground";
inline constexpr char kOptionPort[] = "Port";
inline constexpr char kOptionBindToLocalhost[] = "BindToLocalhost";
using OptionValue = std::variant<bool, std::int64_t, std::string>;
using Options = std::map<std::string, OptionValue>;

// Opt-in wire behaviour of a server, changed at any time with `HttpServer::setServeOptions`. The
// defaults are the plain server described above: one request per connection, whole answers.
struct ServeOptions {
  // HTTP/1.1 persistent connections: requests on one connection are answered in order (pipelined
  // ones included); answers carry no "Connection: Close"; a connection idle for kIdleTimeout
  // between requests closes.
  bool keepAlive = false;
  // Data answers carry "Accept-Ranges: bytes" and honour one byte range of the request's "Range"
  // (206 with "Content-Range"; 416 with "Content-Range: bytes */N" when it cannot be satisfied;
  // several ranges, or one that does not parse: the whole body with 200).
  bool byteRanges = false;
  // HttpRequest::headers() carries every header field of the request.
  bool requestHeaders = false;
  friend bool operator==(const ServeOptions&, const ServeOptions&) = default;
};
inline constexpr std::chrono::seconds kIdleTimeout{5};

// Hands the answer of one request to the server. Copies share the request; only the first answer
// counts (a whole answer, or a streamed one begun with `begin`). Every operation may be called
// from any thread and returns at once.
class Completion {
 public:
  // Shared by the copies; defined by the server.
  class State;

  Completion() = default;
  Completion(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): releases, as for a function
  explicit Completion(std::shared_ptr<State> state) : state_(std::move(state)) {}

  explicit operator bool() const { return state_ != nullptr; }

  // The whole answer; none is answered 500.
  void operator()(std::optional<HttpResponse> response) const;

  // A streamed answer: the head, then pieces of the body, then the end. `written` is called once
  // per piece, on a worker thread: true when the piece has been handed to the socket, false when
  // it never will be (the client has gone, the answer was already ended, or none was begun).
  using WriteCallback = std::function<void(bool written)>;
  void begin(StreamHead head) const;
  void write(std::string piece, WriteCallback written) const;
  void end() const;

  // `gone` is called once, on the request's worker thread, when the client goes away before the
  // answer is complete; the connection is closed by then, and what follows is dropped. To be set
  // from within the process callback (which runs on that thread); not called after the answer
  // is complete, nor when the server closes the connection itself.
  void onClientGone(std::function<void()> gone) const;

 private:
  std::shared_ptr<State> state_;
};
using ProcessCallback = std::function<void(const HttpRequest& request, Completion completion)>;

enum class RequestKind { plain };  // no body parsing

// Tuning of one server; the defaults are what `create()` uses.
struct HttpServerSettings {
  // How long a new connection may take to send its request (head and any small body).
  std::chrono::milliseconds headTimeout = kHeadTimeout;
  // How long a persistent connection may stay idle between requests (ServeOptions::keepAlive).
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  // How long a connection may make no write progress (a client that does not read) before it
  // closes and its unsent bytes are freed.
  std::chrono::milliseconds writeStallTimeout = kWriteStallTimeout;
  // Worker threads; 0 means min(4, hardware threads), at least 2.
  unsigned workerThreads = 0;
  // Where the address of "en0" comes from (the device's); null: the host's interfaces.
  std::shared_ptr<const device::InterfaceTable> interfaces;
  // The server's log level: 0 debug, 1 verbose, 2 info, 3 warning, 4 error. Messages below it
  // are not written; the rest go to standard error.
  int logLevel = 2;
};

// "http://HOST/" when `port` is 80, else "http://HOST:PORT/"; none when HOST is not a valid host.
std::optional<foundation::Url> makeServerUrl(const std::string& host, std::uint16_t port);

class HttpServer {
 public:
  static std::shared_ptr<HttpServer> create();
  static std::shared_ptr<HttpServer> create(const HttpServerSettings& settings);
  virtual ~HttpServer() = default;

  // Registers the handler for `method` (only "GET" is served; HEAD reaches it as GET).
  virtual void addDefaultHandler(const std::string& method, RequestKind kind,
                                 ProcessCallback process) = 0;
  virtual void removeAllHandlers() = 0;

  // Opens the listeners. "Port" 0 lets the system pick the IPv4 port, and the IPv6 listener takes
  // the same one. "BindToLocalhost" true listens on 127.0.0.1 and ::1, false on all addresses.
  // False when a listener cannot be opened; the server is then not running. A missing option (or
  // one of the wrong type) takes its default: "Port" 0, "BindToLocalhost" false;
  // "AutomaticallySuspendInBackground" has no effect here. False as well for a "Port" outside
  // 0...65535 and when the server is already running.
  virtual bool start(const Options& options) = 0;
  // Closes the listeners. Connections already accepted are still answered.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // "http://HOST[:PORT]/" while running: HOST is "localhost" when bound to localhost, else the
  // first IPv4 address of the interface "en0" (of HttpServerSettings::interfaces); none when not
  // running or when "en0" has no IPv4 address. The port is left out when it is 80.
  virtual std::optional<foundation::Url> serverUrl() const = 0;
  // The opt-in wire behaviour (ServeOptions). Any thread; requests whose head is read afterwards
  // are served with it.
  virtual void setServeOptions(const ServeOptions& options) = 0;
  virtual ServeOptions serveOptions() const = 0;

  // The bound port, 0 when not running. For tests and diagnostics.
  virtual std::uint16_t port() const = 0;
};

}  // namespace network
