// The embedded HTTP server. All of the Asio and Beast code of the network folder lives here.
//
// Layout:
//   - Core: what outlives the server object while workers wind down: the workers, the handler
//     registry and the settings. Owned by the server and, while they run, by the worker threads.
//   - Worker: one thread, one io_context, its listeners and its open sessions. Everything in a
//     Worker except the io_context itself is touched on that worker's thread only.
//   - Session: one connection. Reads the request, hands it to the handler, waits for the answer,
//     writes it and closes. Its fields belong to its worker's thread.
//   - CompletionState: what a Completion shares among its copies. Holds the session strongly
//     until the answer is handed over or every copy is gone (then it answers 503).
// HTTP policy (what to answer) is in plain functions; the session only reads, waits and writes.
#include "platform/network/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>


namespace network {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr int kListenBacklog = 1024;
// After an error answer the rest of the request is read and dropped (so that closing does not
// reset the connection before the client has read the answer), for at most this long and this
// much.
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::size_t kLingerMaxBytes = 1024 * 1024;
constexpr std::size_t kLingerChunk = 4096;
// Retry delay of an accept loop after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// ---------------------------------------------------------------------------------------------
// Logging

std::atomic<int> logLevel{2};

enum LogLevel { kDebug = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4 };

__attribute__((format(printf, 2, 3))) void logMessage(int level, const char* format, ...) {
  if (level < logLevel.load(std::memory_order_relaxed)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static constexpr const char* kNames[] = {"debug", "verbose", "info", "warning", "error"};
  std::fprintf(stderr, "[HttpServer] %s: %s\n", kNames[level], line);
}

// ---------------------------------------------------------------------------------------------
// HTTP policy: request decoding and the bytes of each answer.

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

// The path of a request target, percent-decoded; none when an escape is malformed or the bytes
// are not UTF-8.
std::optional<std::string> decodePath(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c != '%') {
      decoded.push_back(c);
      continue;
    }
    if (encoded.size() - i < 3) return std::nullopt;
    const int high = hexValue(encoded[i + 1]);
    const int low = hexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

// Characters that may stand in a URL's path and query as they are.
constexpr std::array<bool, 256> makeUrlAllowed() {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/?%"))
    allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}
constexpr auto kUrlAllowed = makeUrlAllowed();

// Appends `text`, escaping what a URL cannot carry (the parser lets through bytes such as '|',
// '{' or non-ASCII that clients should have escaped).
void appendForUrl(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (kUrlAllowed[byte]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
}

// What a request asks for, or the status that answers it at once.
struct RequestTarget {
  std::string path;  // decoded
  std::optional<foundation::Url> url;
  int errorStatus = 0;
};

// Splits a request target (origin form "/p?q", or absolute form "http://h/p?q") into the decoded
// path and the request's URL "http://HOST" + path + query. A fragment is dropped.
RequestTarget parseTarget(std::string_view target, std::string_view host, std::uint16_t port) {
  RequestTarget result;
  target = target.substr(0, target.find('#'));
  std::string absoluteHost;
  std::string_view originForm = target;
  std::string rebuilt;
  if (!target.empty() && target.front() != '/' && target.front() != '?') {
    auto absolute = boost::urls::parse_uri(target);
    // Boost.URL 1.81 takes "http://h:8x" for host "h", port "8" and the path "x": a path after
    // an authority that does not begin with "/" is no URL.
    const bool pathAfterAuthority =
        absolute && (absolute->encoded_path().empty() || absolute->encoded_path().starts_with('/'));
    if (!absolute || absolute->encoded_host().empty() || !pathAfterAuthority) {
      result.errorStatus = 400;
      return result;
    }
    absoluteHost = std::string(absolute->encoded_authority());
    rebuilt = std::string(absolute->encoded_path());
    if (absolute->has_query()) {
      rebuilt += '?';
      rebuilt += absolute->encoded_query();
    }
    originForm = rebuilt;
    host = absoluteHost;
  }
  const auto queryStart = originForm.find('?');
  std::string_view encodedPath = originForm.substr(0, queryStart);
  auto path = decodePath(encodedPath);
  if (!path) {
    result.errorStatus = 500;
    return result;
  }
  result.path = path->empty() ? std::string("/") : std::move(*path);

  std::string text;
  text.reserve(16 + host.size() + originForm.size());
  text += "http://";
  auto authority = boost::urls::parse_authority(host);
  if (!host.empty() && authority && !authority->has_userinfo()) {
    text += host;
  } else {
    text += "localhost:";
    text += std::to_string(port);
  }
  if (encodedPath.empty()) text += '/';
  appendForUrl(text, originForm);
  result.url = foundation::Url::parse(text);
  if (!result.url) result.errorStatus = 400;
  return result;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", cached per thread for the current second.
std::string_view httpDate() {
  struct Cache {
    std::time_t second = -1;
    char text[32] = {};
  };
  thread_local Cache cache;
  const std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::snprintf(cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays[parts.tm_wday], parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
    cache.second = now;
  }
  return std::string_view(cache.text, 29);
}

void appendStatusLine(std::string& out, int code) {
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  const auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status != http::status::unknown) {
    const auto reason = http::obsolete_reason(status);
    out.append(reason.data(), reason.size());
  }
  out += "\r\nConnection: Close\r\nServer: ";
  out += kServerName;
  out += "\r\nDate: ";
  out += httpDate();
  out += "\r\n";
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The head of a bodiless answer with just the three headers every answer has.
std::string bareHead(int code) {
  std::string head;
  head.reserve(128);
  appendStatusLine(head, code);
  head += "\r\n";
  return head;
}

bool hasControlCharacters(std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// The bytes of an answer: the head, and the body (sent only for GET).
struct Answer {
  std::string head;
  std::string body;
};

Answer makeAnswer(std::optional<HttpResponse> response) {
  if (!response) return {bareHead(500), {}};
  struct Visitor {
    Answer operator()(DataResponse& data) const {
      std::string_view contentType = data.contentType;
      if (hasControlCharacters(contentType)) return {bareHead(500), {}};
      Answer answer;
      answer.head.reserve(192 + contentType.size());
      appendStatusLine(answer.head, 200);
      appendHeader(answer.head, "Cache-Control", "no-cache");
      const auto semicolon = std::min(contentType.find(';'), contentType.size());
      answer.head += "Content-Type: ";
      for (char ch : contentType.substr(0, semicolon)) {
        answer.head += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
      answer.head += contentType.substr(semicolon);
      answer.head += "\r\n";
      appendHeader(answer.head, "Content-Length", std::to_string(data.data.size()));
      answer.head += "\r\n";
      answer.body = std::move(data.data);
      return answer;
    }
    Answer operator()(RedirectResponse& redirect) const {
      Answer answer;
      const std::string location = redirect.location.absoluteString();
      answer.head.reserve(160 + location.size());
      appendStatusLine(answer.head, redirect.permanent ? 301 : 307);
      appendHeader(answer.head, "Location", location);
      answer.head += "\r\n";
      return answer;
    }
    Answer operator()(StatusResponse& status) const {
      const int code = status.statusCode;
      if (code < 100 || code > 999) return {bareHead(500), {}};
      Answer answer;
      answer.head.reserve(160);
      appendStatusLine(answer.head, code);
      if (code >= 200 && code < 300) appendHeader(answer.head, "Cache-Control", "no-cache");
      answer.head += "\r\n";
      return answer;
    }
  };
  return std::visit(Visitor{}, *response);
}

// ---------------------------------------------------------------------------------------------
// Request head parser: keeps the method, the target and the Host field, drops every other field
// and any body.

class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    body_limit(kMaxBodyBytes);
  }
  http::verb method = http::verb::unknown;
  std::string target;
  std::string host;

 private:
  void on_request_impl(http::verb verb, beast::string_view, beast::string_view requestTarget, int,
                       error_code&) override {
    method = verb;
    target.assign(requestTarget.data(), requestTarget.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     error_code&) override {
    if (name == http::field::host) host.assign(value.data(), value.size());
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// ---------------------------------------------------------------------------------------------
// Core, workers, listeners

class Session;
struct Core;

struct Listener {
  Listener(asio::io_context& context, tcp::acceptor acceptor)
      : acceptor(std::move(acceptor)), retryTimer(context) {}
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  bool starved = false;  // out of descriptors or memory: logged once until an accept succeeds
};

struct Worker {
  explicit Worker(Core& core) : core(core), context(1), guard(context.get_executor()) {}

  Core& core;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  // Fields below: this worker's thread only.
  std::vector<std::shared_ptr<Listener>> listeners;
  Session* sessions = nullptr;  // intrusive list of the open sessions (non-owning)
  std::uint64_t handlerVersion = 0;
  std::shared_ptr<const ProcessCallback> handler;
  bool handlersRemoved = false;

  // The GET handler as last registered; refreshed when the registry changed.
  const std::shared_ptr<const ProcessCallback>& currentHandler();
  // The answer to a GET that finds no handler (call after `currentHandler`): 503 once the
  // handlers were removed (the owner is shutting down), else 501.
  int noHandlerStatus() const { return handlersRemoved ? 503 : 501; }
  void closeListeners() {
    for (auto& listener : listeners) {
      error_code ignored;
      listener->acceptor.close(ignored);
      listener->retryTimer.cancel();
    }
    listeners.clear();
  }
  void teardown();
};

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(const HttpServerSettings& settings) : settings(settings) {}

  const HttpServerSettings settings;
  std::vector<std::unique_ptr<Worker>> workers;  // fixed once created
  std::atomic<std::uint16_t> port{0};

  std::mutex handlerMutex;
  std::shared_ptr<const ProcessCallback> getHandler;  // guarded by handlerMutex
  bool handlersRemoved = false;                       // guarded by handlerMutex
  std::atomic<std::uint64_t> handlerVersion{1};
};

const std::shared_ptr<const ProcessCallback>& Worker::currentHandler() {
  if (handlerVersion != core.handlerVersion.load(std::memory_order_acquire)) {
    std::lock_guard lock(core.handlerMutex);
    handler = core.getHandler;
    handlersRemoved = core.handlersRemoved;
    handlerVersion = core.handlerVersion.load(std::memory_order_relaxed);
  }
  return handler;
}

// ---------------------------------------------------------------------------------------------
// Session

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Worker& worker, tcp::socket socket)
      : worker_(worker),
        executor_(worker.context.get_executor()),
        socket_(std::in_place, std::move(socket)),
        timer_(std::in_place, worker.context) {}

  asio::io_context::executor_type executor() const { return executor_; }

  void start() {
    link();
    reader_.emplace();
    timer_->expires_after(worker_.core.settings.headTimeout);
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->state_ == State::reading) self->finish();
    });
    readHead();
  }

  // The answer handed over by the completion (none when it was released uncalled: 503).
  void deliver(std::optional<HttpResponse> response, bool released) {
    if (state_ != State::pending) return;
    Answer answer = released ? Answer{bareHead(503), {}} : makeAnswer(std::move(response));
    write(std::move(answer), Linger::no);
  }

  // The server is going away: a pending request gets its 503 if the socket takes it at once;
  // every connection closes.
  void abort() {
    if (state_ == State::pending && socket_) {
      const std::string head = bareHead(503);
      [[maybe_unused]] auto sent =
          ::send(socket_->native_handle(), head.data(), head.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      finish();
      // Nothing waits on a pending session's socket or timer, and the session may outlive the
      // io_context (its completion is held elsewhere): drop them here, on the worker's thread.
      socket_.reset();
      timer_.reset();
      return;
    }
    finish();
  }

 private:
  enum class State : std::uint8_t { reading, pending, writing, lingering, closed };
  enum class Linger : bool { no, yes };

  // The client went away (or the deadline closed the socket) before the request was complete.
  static bool connectionLost(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == asio::error::eof || ec.category() == asio::error::get_system_category();
  }

  struct Reader {
    // A constructor of its own: clang cannot use default member initialisers of a nested class
    // before the enclosing class is complete (std::optional<Reader>::emplace).
    Reader() : buffer(kMaxHeadBytes) {}
    beast::flat_buffer buffer;
    RequestParser parser;
  };

  void readHead() {
    http::async_read_header(
        *socket_, reader_->buffer, reader_->parser,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    if (state_ != State::reading) return;
    auto& parser = reader_->parser;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return answerNow(431, Linger::yes);
    }
    if (ec == http::error::body_limit) {
      const bool get = parser.method == http::verb::get || parser.method == http::verb::head;
      return answerNow(get ? 413 : 501, Linger::yes);
    }
    if (ec && connectionLost(ec)) return finish();
    if (ec) return answerNow(400, Linger::yes);

    const bool get = parser.method == http::verb::get || parser.method == http::verb::head;
    if (!get || !worker_.currentHandler()) {
      return answerNow(get ? worker_.noHandlerStatus() : 501,
                       parser.is_done() ? Linger::no : Linger::yes);
    }
    headRequest_ = parser.method == http::verb::head;
    if (parser.is_done()) return onRequest();
    http::async_read(*socket_, reader_->buffer, parser,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (state_ != State::reading) return;
    if (ec == http::error::body_limit) return answerNow(413, Linger::yes);
    if (ec && connectionLost(ec)) return finish();
    if (ec) return answerNow(400, Linger::yes);
    onRequest();
  }

  void onRequest() {
    timer_->cancel();
    RequestTarget target = parseTarget(reader_->parser.target, reader_->parser.host,
                                       worker_.core.port.load(std::memory_order_relaxed));
    reader_.reset();
    if (target.errorStatus != 0) return answerNow(target.errorStatus, Linger::no);
    // Looked up again: the registry may have changed while the body was read.
    const auto& handler = worker_.currentHandler();
    if (!handler) return answerNow(worker_.noHandlerStatus(), Linger::no);
    state_ = State::pending;
    HttpRequest request("GET", std::move(target.path), std::move(*target.url));
    (*handler)(request, makeCompletion());
  }

  Completion makeCompletion();

  void answerNow(int status, Linger linger) {
    timer_->cancel();
    write(Answer{bareHead(status), {}}, linger);
  }

  void write(Answer answer, Linger linger) {
    state_ = State::writing;
    head_ = std::move(answer.head);
    if (!headRequest_) body_ = std::move(answer.body);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(*socket_, buffers,
                      [self = shared_from_this(), linger](error_code ec, std::size_t) {
                        self->onWritten(ec, linger);
                      });
  }

  void onWritten(error_code ec, Linger linger) {
    if (state_ != State::writing) return;
    head_ = {};
    body_ = {};
    if (ec || linger == Linger::no || !reader_) return finish();
    // Read and drop what the client still sends, so that closing does not reset the connection
    // before it has read the answer.
    state_ = State::lingering;
    error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_send, ignored);
    reader_->buffer.clear();
    timer_->expires_after(kLingerTimeout);
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->state_ == State::lingering) self->finish();
    });
    drain();
  }

  void drain() {
    socket_->async_read_some(reader_->buffer.prepare(kLingerChunk),
                             [self = shared_from_this()](error_code ec, std::size_t n) {
                               if (self->state_ != State::lingering) return;
                               self->drained_ += n;
                               if (ec || self->drained_ >= kLingerMaxBytes) return self->finish();
                               self->drain();
                             });
  }

  // Closes the connection. Operations still in flight complete with an error and find the
  // session closed; the buffers and the parser they refer to stay until the session goes.
  void finish() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    unlink();
    error_code ignored;
    if (socket_) socket_->close(ignored);
    if (timer_) timer_->cancel();
  }

  void link() {
    next_ = worker_.sessions;
    if (next_) next_->prev_ = this;
    worker_.sessions = this;
    linked_ = true;
  }
  void unlink() {
    if (!linked_) return;
    if (prev_)
      prev_->next_ = next_;
    else
      worker_.sessions = next_;
    if (next_) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    linked_ = false;
  }

  friend struct Worker;

  Worker& worker_;
  const asio::io_context::executor_type executor_;
  std::optional<tcp::socket> socket_;
  std::optional<asio::steady_timer> timer_;
  std::optional<Reader> reader_;
  std::string head_;
  std::string body_;
  std::size_t drained_ = 0;
  State state_ = State::reading;
  bool headRequest_ = false;
  bool linked_ = false;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;
};

void Worker::teardown() {
  closeListeners();
  while (sessions) sessions->abort();  // abort unlinks the session
}

// Shared by the copies of one Completion. Called at most once; when the last copy goes without a
// call, the request is answered 503. Either way the answer is posted to the session's worker,
// unless the server's workers are gone.
class CompletionState {
 public:
  CompletionState(std::weak_ptr<Core> core, std::shared_ptr<Session> session)
      : core_(std::move(core)), session_(std::move(session)) {}
  CompletionState(const CompletionState&) = delete;
  CompletionState& operator=(const CompletionState&) = delete;

  ~CompletionState() {
    if (!called_.load(std::memory_order_acquire)) hand(std::move(session_), std::nullopt, true);
  }

  void complete(std::optional<HttpResponse> response) {
    if (called_.exchange(true, std::memory_order_acq_rel)) return;
    hand(std::move(session_), std::move(response), false);
  }

 private:
  void hand(std::shared_ptr<Session> session, std::optional<HttpResponse> response, bool released) {
    auto core = core_.lock();
    if (!core || !session) return;
    const auto executor = session->executor();
    asio::post(executor, [session = std::move(session), response = std::move(response),
                          released]() mutable { session->deliver(std::move(response), released); });
  }

  std::weak_ptr<Core> core_;
  std::shared_ptr<Session> session_;
  std::atomic<bool> called_{false};
};

Completion Session::makeCompletion() {
  auto state = std::make_shared<CompletionState>(worker_.core.weak_from_this(), shared_from_this());
  return [state = std::move(state)](std::optional<HttpResponse> response) {
    state->complete(std::move(response));
  };
}

// ---------------------------------------------------------------------------------------------
// Accepting

bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

void acceptNext(Worker& worker, std::shared_ptr<Listener> listener) {
  auto& acceptor = listener->acceptor;
  acceptor.async_accept(worker.context, [&worker, listener = std::move(listener)](
                                            error_code ec, tcp::socket socket) mutable {
    if (!listener->acceptor.is_open()) return;
    if (!ec) {
      listener->starved = false;
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(worker, std::move(socket))->start();
      return acceptNext(worker, std::move(listener));
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::invalid_argument ||
        ec == asio::error::bad_descriptor) {
      return;  // closed or shut down by stop()
    }
    if (isTransientAcceptError(ec)) {
      if (!listener->starved) logMessage(kWarning, "accept: %s", ec.message().c_str());
      listener->starved = true;
      listener->retryTimer.expires_after(kAcceptRetryDelay);
      auto& timer = listener->retryTimer;
      return timer.async_wait([&worker, listener = std::move(listener)](error_code ec) mutable {
        if (!ec && listener->acceptor.is_open()) acceptNext(worker, std::move(listener));
      });
    }
    acceptNext(worker, std::move(listener));  // e.g. a connection reset before it was accepted
  });
}

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Opens, binds and starts listening; the error names the step that failed.
std::optional<tcp::acceptor> openAcceptor(asio::io_context& context, const tcp::endpoint& endpoint,
                                          error_code& ec) {
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::nullopt;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.set_option(ReusePort(true), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// True when a socket that does not share the port can bind it: nobody else listens there. (The
// listeners share the port with SO_REUSEPORT, which would otherwise let them join a group that
// another server of the same user already has on that port.)
bool portIsFree(const tcp::endpoint& endpoint) {
  asio::io_context context(1);
  tcp::acceptor probe(context);
  error_code ec;
  probe.open(endpoint.protocol(), ec);
  if (ec) return true;  // reported by the real bind
  probe.set_option(asio::socket_base::reuse_address(true), ec);
  if (endpoint.address().is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
  probe.bind(endpoint, ec);
  return ec != asio::error::address_in_use;
}

unsigned defaultWorkerCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::max(2u, std::min(4u, hardware));
}

// ---------------------------------------------------------------------------------------------
// The server

class HttpServerImpl final : public HttpServer {
 public:
  explicit HttpServerImpl(const HttpServerSettings& settings)
      : core_(std::make_shared<Core>(settings)),
        interfaces_(settings.interfaces ? settings.interfaces : device::makeSystemInterfaceTable()) {}

  ~HttpServerImpl() override {
    {
      std::lock_guard lock(mutex_);
      shutdownListeners();
    }
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      asio::post(w->context, [w] { w->teardown(); });
      w->guard.reset();
    }
    for (auto& worker : core_->workers) {
      if (worker->thread.get_id() == std::this_thread::get_id()) {
        worker->thread.detach();  // destroyed from its own handler: it winds down by itself
      } else {
        worker->thread.join();
      }
    }
  }

  void addDefaultHandler(const std::string& method, RequestKind, ProcessCallback process) override {
    if (method != "GET") {
      logMessage(kDebug, "handler for %s not served", method.c_str());
      return;
    }
    std::lock_guard lock(core_->handlerMutex);
    core_->getHandler =
        process ? std::make_shared<const ProcessCallback>(std::move(process)) : nullptr;
    core_->handlersRemoved = false;
    core_->handlerVersion.fetch_add(1, std::memory_order_release);
  }

  void removeAllHandlers() override {
    std::lock_guard lock(core_->handlerMutex);
    core_->getHandler.reset();
    core_->handlersRemoved = true;
    core_->handlerVersion.fetch_add(1, std::memory_order_release);
  }

  bool start(const Options& options) override {
    std::int64_t requestedPort = 0;
    bool localhost = false;
    if (auto it = options.find(kOptionPort); it != options.end()) {
      if (const auto* value = std::get_if<std::int64_t>(&it->second)) requestedPort = *value;
    }
    if (auto it = options.find(kOptionBindToLocalhost); it != options.end()) {
      if (const auto* value = std::get_if<bool>(&it->second)) localhost = *value;
    }
    std::lock_guard lock(mutex_);
    if (running_) {
      logMessage(kWarning, "start: already running");
      return false;
    }
    if (requestedPort < 0 || requestedPort > 65535) {
      logMessage(kWarning, "start: invalid port %lld", static_cast<long long>(requestedPort));
      return false;
    }
    startWorkers();

    const asio::ip::address v4 = localhost ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v4::any());
    const asio::ip::address v6 = localhost ? asio::ip::address(asio::ip::address_v6::loopback())
                                           : asio::ip::address(asio::ip::address_v6::any());
    auto port = static_cast<std::uint16_t>(requestedPort);
    std::vector<std::vector<tcp::acceptor>> opened(core_->workers.size());
    auto fail = [&](const tcp::endpoint& endpoint, const error_code& ec) {
      logMessage(kWarning, "cannot listen on %s port %u: %s",
                 endpoint.address().to_string().c_str(), static_cast<unsigned>(endpoint.port()),
                 ec.message().c_str());
      return false;  // `opened` closes its acceptors
    };
    if (port != 0 && !portIsFree(tcp::endpoint(v4, port))) {
      return fail(tcp::endpoint(v4, port), asio::error::address_in_use);
    }
    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      error_code ec;
      const tcp::endpoint endpoint(v4, port);
      auto acceptor = openAcceptor(core_->workers[i]->context, endpoint, ec);
      if (!acceptor) return fail(endpoint, ec);
      if (port == 0) port = acceptor->local_endpoint(ec).port();
      if (ec || port == 0) return fail(endpoint, ec);
      opened[i].push_back(std::move(*acceptor));
    }
    if (!portIsFree(tcp::endpoint(v6, port))) {
      return fail(tcp::endpoint(v6, port), asio::error::address_in_use);
    }
    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      error_code ec;
      const tcp::endpoint endpoint(v6, port);
      auto acceptor = openAcceptor(core_->workers[i]->context, endpoint, ec);
      if (!acceptor) {
        const bool noIpv6 = ec == asio::error::address_family_not_supported ||
                            (ec.value() == EADDRNOTAVAIL && i == 0);
        if (noIpv6) {
          logMessage(kWarning, "no IPv6 on this host (%s): serving IPv4 only",
                     ec.message().c_str());
          for (auto& acceptors : opened) acceptors.erase(acceptors.begin() + 1, acceptors.end());
          break;
        }
        return fail(endpoint, ec);
      }
      opened[i].push_back(std::move(*acceptor));
    }

    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      Worker* worker = core_->workers[i].get();
      std::vector<std::shared_ptr<Listener>> listeners;
      for (auto& acceptor : opened[i]) {
        listenerFds_.push_back(acceptor.native_handle());
        listeners.push_back(std::make_shared<Listener>(worker->context, std::move(acceptor)));
      }
      asio::post(worker->context, [worker, listeners = std::move(listeners)] {
        for (auto& listener : listeners) {
          worker->listeners.push_back(listener);
          acceptNext(*worker, listener);
        }
      });
    }
    running_ = true;
    localhost_ = localhost;
    port_ = port;
    core_->port.store(port, std::memory_order_relaxed);
    logMessage(kInfo, "listening on port %u (%s)", static_cast<unsigned>(port),
               localhost ? "localhost" : "all addresses");
    return true;
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    shutdownListeners();
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      asio::post(w->context, [w] { w->closeListeners(); });
    }
    running_ = false;
    port_ = 0;
    logMessage(kInfo, "stopped");
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

  std::optional<foundation::Url> serverUrl() const override {
    bool localhost;
    std::uint16_t port;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return std::nullopt;
      localhost = localhost_;
      port = port_;
    }
    if (localhost) return makeServerUrl("localhost", port);
    auto address = interfaces_->firstIPv4Address("en0");
    if (!address) return std::nullopt;
    return makeServerUrl(*address, port);
  }

  std::uint16_t port() const override {
    std::lock_guard lock(mutex_);
    return port_;
  }

 private:
  void startWorkers() {
    if (!core_->workers.empty()) return;
    const unsigned count =
        core_->settings.workerThreads != 0 ? core_->settings.workerThreads : defaultWorkerCount();
    for (unsigned i = 0; i < count; ++i) core_->workers.push_back(std::make_unique<Worker>(*core_));
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      w->thread = std::thread([core = core_, w] {
        for (;;) {
          try {
            w->context.run();
            return;
          } catch (const std::exception& e) {
            logMessage(kError, "handler threw: %s", e.what());
          } catch (...) {
            logMessage(kError, "handler threw");
          }
        }
      });
    }
  }

  // Takes the listening sockets out of service at once, from this thread: the kernel refuses new
  // connections from here on. Their workers close them afterwards.
  void shutdownListeners() {
    for (int fd : listenerFds_) ::shutdown(fd, SHUT_RD);
    listenerFds_.clear();
  }

  const std::shared_ptr<Core> core_;
  mutable std::mutex mutex_;
  bool running_ = false;          // guarded by mutex_
  const std::shared_ptr<const device::InterfaceTable> interfaces_;
  bool localhost_ = false;        // guarded by mutex_
  std::uint16_t port_ = 0;        // guarded by mutex_
  std::vector<int> listenerFds_;  // guarded by mutex_
};

}  // namespace

void setLogLevel(int level) { logLevel.store(level, std::memory_order_relaxed); }

std::variant<HttpRequest, int> requestForTarget(std::string_view target, std::string_view host,
                                                std::uint16_t port) {
  RequestTarget parsed = parseTarget(target, host, port);
  if (parsed.errorStatus != 0) return parsed.errorStatus;
  return HttpRequest("GET", std::move(parsed.path), std::move(*parsed.url));
}

std::optional<foundation::Url> makeServerUrl(const std::string& host, std::uint16_t port) {
  std::string text = "http://" + host;
  if (port != 80) {
    text += ':';
    text += std::to_string(port);
  }
  text += '/';
  auto url = foundation::Url::parse(text);
  if (!url || url->host() != host) return std::nullopt;
  return url;
}

std::shared_ptr<HttpServer> HttpServer::create() { return create(HttpServerSettings{}); }

std::shared_ptr<HttpServer> HttpServer::create(const HttpServerSettings& settings) {
  return std::make_shared<HttpServerImpl>(settings);
}

}  // namespace network
