// One connection of the embedded HTTP server: read, wait, write. What to answer is the policy's
// (http_policy.h); this file only moves bytes and keeps time.
//
//   - Session: reads the request, hands it to the handler, waits for the answer, writes it and
//     closes. Its fields belong to its worker's thread.
//   - CompletionState: what a Completion shares among its copies. Holds the session strongly
//     until the answer is handed over or every copy is gone (then it answers 503).
#include "platform/network/http_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace network {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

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

ReadOutcome readOutcome(const error_code& ec) {
  if (!ec) return ReadOutcome::complete;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return ReadOutcome::headTooLarge;
  }
  if (ec == http::error::body_limit) return ReadOutcome::bodyTooLarge;
  // The client went away (or the deadline closed the socket) before the request was complete.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::error::eof || ec.category() == asio::error::get_system_category()) {
    return ReadOutcome::connectionLost;
  }
  return ReadOutcome::malformed;
}

RequestMethod requestMethod(http::verb verb) {
  if (verb == http::verb::get) return RequestMethod::get;
  if (verb == http::verb::head) return RequestMethod::head;
  return RequestMethod::other;
}

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  // How a completion's answer reaches the session.
  enum class Handover : bool {
    called,    // the completion was called (with a response, or with none: 500)
    released,  // every copy went uncalled: 503
  };

  Session(SessionHost& host, tcp::socket socket)
      : host_(host),
        executor_(host.context().get_executor()),
        socket_(std::in_place, std::move(socket)),
        timer_(std::in_place, host.context()) {}

  asio::io_context::executor_type executor() const { return executor_; }

  void start() {
    host_.sessions.add(shared_from_this());
    reader_.emplace();
    timer_->expires_after(host_.headTimeout());
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->state_ == State::reading) self->finish();
    });
    readHead();
  }

  // The answer handed over by the completion.
  void deliver(std::optional<HttpResponse> response, Handover handover) {
    if (state_ != State::pending) return;
    Answer answer = handover == Handover::released ? Answer{bareHead(503, httpDate()), {}}
                                                   : makeAnswer(std::move(response), httpDate());
    write(std::move(answer), Linger::no);
  }

  // The server is going away: a pending request gets its 503 if the socket takes it at once;
  // every connection closes.
  void abort() {
    if (state_ == State::pending && socket_) {
      const std::string head = bareHead(503, httpDate());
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
    const RequestMethod method = requestMethod(parser.method);
    const HandlerState handlers = host_.lookUpHandler().state;
    const auto message = parser.is_done() ? MessageState::complete : MessageState::bodyPending;
    if (!proceeds(verdictAfterHead(readOutcome(ec), method, handlers, message))) return;
    headRequest_ = method == RequestMethod::head;
    if (parser.is_done()) return onRequest();
    http::async_read(*socket_, reader_->buffer, parser,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (state_ != State::reading) return;
    if (proceeds(verdictAfterBody(readOutcome(ec)))) onRequest();
  }

  // Carries out a verdict that does not let the request go on; true when it does.
  bool proceeds(const ReadVerdict& verdict) {
    if (std::holds_alternative<Proceed>(verdict)) return true;
    if (const auto* answer = std::get_if<AnswerNow>(&verdict)) {
      answerNow(answer->statusCode, answer->linger);
    } else {
      finish();
    }
    return false;
  }

  void onRequest() {
    timer_->cancel();
    TargetResult target =
        requestForTarget(reader_->parser.target, reader_->parser.host, host_.port());
    reader_.reset();
    if (const auto* status = std::get_if<ImmediateStatus>(&target)) {
      return answerNow(status->statusCode, Linger::no);
    }
    // Looked up again: the registry may have changed while the body was read.
    const HandlerLookup handler = host_.lookUpHandler();
    if (!handler.process) return answerNow(statusWithoutHandler(handler.state), Linger::no);
    state_ = State::pending;
    auto& request = std::get<HttpRequest>(target);
    request.setHead(headRequest_);
    (*handler.process)(request, makeCompletion());
  }

  Completion makeCompletion();

  void answerNow(int status, Linger linger) {
    timer_->cancel();
    write(Answer{bareHead(status, httpDate()), {}}, linger);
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

  // Closes the connection and leaves the open sessions. Operations still in flight complete with
  // an error and find the session closed; the buffers and the parser they refer to stay until
  // the session goes.
  void finish() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    const auto keptUntilReturn = host_.sessions.remove(*this);
    error_code ignored;
    if (socket_) socket_->close(ignored);
    if (timer_) timer_->cancel();
  }

  friend class OpenSessions;

  SessionHost& host_;
  const asio::io_context::executor_type executor_;
  std::optional<tcp::socket> socket_;
  std::optional<asio::steady_timer> timer_;
  std::optional<Reader> reader_;
  std::string head_;
  std::string body_;
  std::size_t drained_ = 0;
  std::size_t slot_ = 0;  // index in host_.sessions while open
  std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();
  State state_ = State::reading;
  bool headRequest_ = false;
};

void OpenSessions::add(std::shared_ptr<Session> session) {
  session->slot_ = open_.size();
  open_.push_back(std::move(session));
}

std::shared_ptr<Session> OpenSessions::remove(Session& session) {
  const std::size_t slot = session.slot_;
  std::shared_ptr<Session> removed = std::move(open_[slot]);
  if (slot + 1 != open_.size()) {
    open_[slot] = std::move(open_.back());
    open_[slot]->slot_ = slot;
  }
  open_.pop_back();
  return removed;
}

std::size_t OpenSessions::closeOldestWaitingForHead(std::size_t count) {
  std::vector<Session*> waiting;
  for (const auto& session : open_) {
    if (session->state_ == Session::State::reading) waiting.push_back(session.get());
  }
  count = std::min(count, waiting.size());
  std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count),
                    waiting.end(),
                    [](const Session* a, const Session* b) { return a->openedAt_ < b->openedAt_; });
  // Closing takes a session out of `open_`; the pointers stay valid while `waiting` holds them
  // only because finish() keeps the session alive until it returns.
  std::vector<std::shared_ptr<Session>> closing;
  closing.reserve(count);
  for (std::size_t i = 0; i < count; ++i) closing.push_back(waiting[i]->shared_from_this());
  for (const auto& session : closing) session->finish();
  return count;
}

void OpenSessions::abortAll() {
  while (!open_.empty()) {
    const std::shared_ptr<Session> session = open_.back();
    session->abort();  // takes the session out
  }
}

// Shared by the copies of one Completion. Called at most once; when the last copy goes without a
// call, the request is answered 503. Either way the answer is posted to the session's worker,
// unless the server's workers are gone.
class Completion::State {
 public:
  State(std::weak_ptr<const void> serverLifetime, std::shared_ptr<Session> session)
      : serverLifetime_(std::move(serverLifetime)), session_(std::move(session)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (!called_.load(std::memory_order_acquire)) {
      hand(std::move(session_), std::nullopt, Session::Handover::released);
    }
  }

  void complete(std::optional<HttpResponse> response) {
    if (called_.exchange(true, std::memory_order_acq_rel)) return;
    hand(std::move(session_), std::move(response), Session::Handover::called);
  }

 private:
  void hand(std::shared_ptr<Session> session, std::optional<HttpResponse> response,
            Session::Handover handover) {
    auto server = serverLifetime_.lock();
    if (!server || !session) return;
    const auto executor = session->executor();
    asio::post(executor, [session = std::move(session), response = std::move(response),
                          handover]() mutable { session->deliver(std::move(response), handover); });
  }

  std::weak_ptr<const void> serverLifetime_;
  std::shared_ptr<Session> session_;
  std::atomic<bool> called_{false};
};

void Completion::operator()(std::optional<HttpResponse> response) const {
  if (state_) state_->complete(std::move(response));
}

// Streamed answers and hang-up notices are not served yet: a stream is answered 501.
void Completion::begin(StreamHead) const {
  if (state_) state_->complete(StatusResponse{501});
}

void Completion::write(std::string, WriteCallback written) const {
  if (written) written(false);
}

void Completion::end() const {}

void Completion::onClientGone(std::function<void()>) const {}

Completion Session::makeCompletion() {
  return Completion(std::make_shared<Completion::State>(host_.lifetime(), shared_from_this()));
}

void startSession(SessionHost& host, tcp::socket socket) {
  std::make_shared<Session>(host, std::move(socket))->start();
}

}  // namespace network
