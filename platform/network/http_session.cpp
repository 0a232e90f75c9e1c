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
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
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

// Request head parser: keeps the method, the target, the version and the fields the session
// needs (Host, Transfer-Encoding, Expect); the Range fields and every field only when the serve
// options, read when the request line has been parsed, ask for them. Drops any body.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(const SessionHost& host) : host_(host) {
    header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    body_limit(kMaxBodyBytes);
  }
  ServeOptions options;
  http::verb method = http::verb::unknown;
  unsigned version = 11;
  std::string target;
  std::string host;
  unsigned hostFields = 0;
  std::optional<std::string> transferEncoding;
  bool expectContinue = false;
  std::optional<std::string> range;
  bool ifRange = false;
  HeaderFields headers;

 private:
  void on_request_impl(http::verb verb, beast::string_view, beast::string_view requestTarget,
                       int httpVersion, error_code&) override {
    options = host_.serveOptions();
    method = verb;
    version = static_cast<unsigned>(httpVersion);
    target.assign(requestTarget.data(), requestTarget.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     error_code&) override {
    const std::string_view text(value.data(), value.size());
    switch (name) {
      case http::field::host:
        ++hostFields;
        host.assign(text);
        break;
      case http::field::transfer_encoding:
        if (transferEncoding) {
          *transferEncoding += ", ";
          *transferEncoding += text;
        } else {
          transferEncoding.emplace(text);
        }
        break;
      case http::field::expect:
        expectContinue = expectsContinue(text);
        break;
      case http::field::range:
        if (options.byteRanges) range.emplace(text);
        break;
      case http::field::if_range:
        ifRange = true;
        break;
      default:
        break;
    }
    if (options.requestHeaders) {
      std::string lower(nameText.data(), nameText.size());
      for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      headers.emplace_back(std::move(lower), std::string(text));
    }
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  const SessionHost& host_;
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

// Bytes asked of the socket at once (at least; more when the buffer has room).
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kWatchChunk = 64;  // the read of a connection whose request is pending

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;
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
  std::uint64_t requestId() const { return requestId_; }

  void start() {
    host_.sessions.add(shared_from_this());
    startRequest();
  }

  // The whole answer handed over by the completion of request `id`.
  void deliver(std::uint64_t id, std::optional<HttpResponse> response, Handover handover) {
    if (state_ != State::pending || id != requestId_) return;
    Answer answer = handover == Handover::released
                        ? Answer{bareHead(503, httpDate(), keepAlive_), {}}
                        : makeAnswer(std::move(response), httpDate(),
                                     AnswerOptions{.keepAlive = keepAlive_,
                                                   .byteRanges = byteRanges_,
                                                   .range = range_,
                                                   .ifRange = ifRange_});
    state_ = State::answering;
    if (headRequest_) answer.body = {};
    queue(Outgoing{std::move(answer.head), std::move(answer.body), {}, {}, After::answered});
  }

  // Every copy of the completion of request `id` went: a request still waiting is answered 503,
  // a streamed answer still open is cut short.
  void release(std::uint64_t id) {
    if (id != requestId_) return;
    if (state_ == State::pending) return deliver(id, std::nullopt, Handover::released);
    if (state_ == State::answering && stream_ && !stream_->ended) {
      stream_->ended = true;
      queue(Outgoing{{}, {}, {}, {}, After::close});
    }
  }

  void beginStream(std::uint64_t id, const StreamHead& head) {
    if (state_ != State::pending || id != requestId_) return;
    auto start = makeStreamHead(head, httpDate(), keepAlive_);
    if (!start) return deliver(id, std::nullopt, Handover::called);
    state_ = State::answering;
    stream_.emplace(headRequest_ ? BodyFraming::none : start->framing, start->length,
                    start->framing == BodyFraming::length);
    queue(Outgoing{std::move(start->head), {}, {}, {}, After::nothing});
  }

  void writePiece(std::uint64_t id, std::string piece, Completion::WriteCallback written) {
    if (state_ != State::answering || id != requestId_ || !stream_ || stream_->ended) {
      if (written) written(false);
      return;
    }
    switch (stream_->framing) {
      case BodyFraming::none:
        return queue(Outgoing{{}, {}, {}, std::move(written), After::nothing});
      case BodyFraming::length:
        if (piece.size() > stream_->remaining) {
          // More than the declared length: the answer cannot be framed; end the connection.
          if (written) written(false);
          stream_->ended = true;
          return queue(Outgoing{{}, {}, {}, {}, After::close});
        }
        stream_->remaining -= piece.size();
        return queue(Outgoing{{}, std::move(piece), {}, std::move(written), After::nothing});
      case BodyFraming::chunked:
        if (piece.empty()) return queue(Outgoing{{}, {}, {}, std::move(written), After::nothing});
        return queue(Outgoing{chunkPrefix(piece.size()), std::move(piece), kChunkSuffix,
                              std::move(written), After::nothing});
      case BodyFraming::untilClose:
        return queue(Outgoing{{}, std::move(piece), {}, std::move(written), After::nothing});
    }
  }

  void endStream(std::uint64_t id) {
    if (state_ != State::answering || id != requestId_ || !stream_ || stream_->ended) return;
    stream_->ended = true;
    After after = After::answered;
    std::string last;
    if (stream_->framing == BodyFraming::chunked) last = std::string(kLastChunk);
    if (stream_->framing == BodyFraming::untilClose) after = After::close;
    // Fewer bytes than declared: closing lets the client see a short body.
    if (stream_->lengthFraming && !headRequest_ && stream_->remaining > 0) after = After::close;
    queue(Outgoing{std::move(last), {}, {}, {}, after});
  }

  void setGoneHandler(std::uint64_t id, std::function<void()> gone) {
    if (!gone) return;
    if (goneRequest_ == id) {
      goneRequest_ = 0;
      return gone();  // the client went before the handler was set
    }
    if (id == requestId_ && state_ != State::closed) goneHandler_ = std::move(gone);
  }

  // The server is going away: a pending request gets its 503 if the socket takes it at once;
  // every connection closes.
  void abort() {
    if (state_ == State::pending && socket_) {
      const std::string head = bareHead(503, httpDate());
      [[maybe_unused]] auto sent =
          ::send(socket_->native_handle(), head.data(), head.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      finish();
      // The session may outlive the io_context (its completion is held elsewhere): drop the
      // socket and the timer here, on the worker's thread. Their waiting handlers are dropped
      // with the io_context.
      socket_.reset();
      timer_.reset();
      return;
    }
    finish();
  }

 private:
  // reading: a request head (or body) is being read; idle: a persistent connection waits for the
  // next request; pending: the handler has the request; answering: the answer is being written.
  enum class State : std::uint8_t { reading, idle, pending, answering, lingering, closed };
  // What follows once an outgoing piece has been handed to the socket.
  enum class After : std::uint8_t { nothing, answered, close, linger };

  struct Outgoing {
    std::string prefix;
    std::string data;
    std::string_view suffix;  // static text
    Completion::WriteCallback written;
    After after = After::nothing;
    std::size_t size() const { return prefix.size() + data.size() + suffix.size(); }
  };
  struct Stream {
    // A constructor of its own: clang cannot use default member initialisers of a nested class
    // before the enclosing class is complete (std::optional<Stream>::emplace).
    Stream(BodyFraming framing, std::uint64_t remaining, bool lengthFraming)
        : framing(framing), remaining(remaining), lengthFraming(lengthFraming) {}
    BodyFraming framing;
    std::uint64_t remaining;
    bool lengthFraming;
    bool ended = false;
  };

  // ---- Reading

  void startRequest() {
    state_ = State::reading;
    parser_.emplace(host_);
    headChecked_ = false;
    setDeadline(Clock::now() + host_.headTimeout());
    parse();
  }

  // Keeps one read in flight while the connection is open, as long as the buffer has room: it
  // brings the request, notices a client that goes away while its request is pending, and keeps
  // the bytes of a pipelined request for the next parse.
  void readMore() {
    if (reading_ || state_ == State::closed || !socket_) return;
    // While a request is pending, the read only watches for the client going away or for the
    // next pipelined request: a small buffer keeps thousands of pending requests cheap.
    const bool watching = state_ == State::pending || state_ == State::answering;
    if (watching && buffer_.size() == 0 && buffer_.capacity() > kWatchChunk) {
      buffer_ = beast::flat_buffer(kMaxHeadBytes);
    }
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return;
    const std::size_t chunk = watching ? kWatchChunk : kReadChunk;
    const std::size_t size = std::min(room, std::max(chunk, buffer_.capacity() - buffer_.size()));
    reading_ = true;
    socket_->async_read_some(
        buffer_.prepare(size),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->onRead(ec, n); });
  }

  void onRead(error_code ec, std::size_t n) {
    reading_ = false;
    if (state_ == State::closed) return releaseMemory();
    buffer_.commit(n);
    if (state_ == State::lingering) {
      drained_ += n;
      buffer_.clear();
      if (ec || drained_ >= kLingerMaxBytes) return finish();
      return readMore();
    }
    if (ec) {
      if (state_ == State::pending || state_ == State::answering) return clientGone();
      return finish();  // the client went (or the deadline closed the socket) between requests
    }
    switch (state_) {
      case State::reading:
        return parse();
      case State::idle:
        return startRequest();
      default:
        return readMore();  // kept for the next request
    }
  }

  // Feeds the buffered bytes to the parser until it needs more or the request is read.
  void parse() {
    auto& parser = *parser_;
    while (state_ == State::reading) {
      if (headChecked_ && parser.is_done()) return onRequest();
      error_code ec;
      if (buffer_.size() != 0) {
        const std::size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
      } else {
        ec = http::error::need_more;
      }
      if (ec == http::error::need_more) {
        if (buffer_.size() == buffer_.max_size()) {
          ec = parser.is_header_done() ? error_code(http::error::bad_chunk)
                                       : error_code(http::error::header_limit);
        } else {
          return readMore();
        }
      }
      if (ec) {
        const ReadOutcome outcome = readOutcome(ec);
        proceeds(headChecked_
                     ? verdictAfterBody(outcome)
                     : verdictAfterHead(outcome, requestMethod(parser.method),
                                        host_.lookUpHandler().state, MessageState::bodyPending));
        return;
      }
      if (!headChecked_ && parser.is_header_done()) {
        headChecked_ = true;
        if (!onHead()) return;
      }
    }
  }

  // The head has been read; false when the request goes no further.
  bool onHead() {
    auto& parser = *parser_;
    const RequestMethod method = requestMethod(parser.method);
    const HandlerState handlers = host_.lookUpHandler().state;
    const auto message = parser.is_done() ? MessageState::complete : MessageState::bodyPending;
    const HeadFacts facts{parser.hostFields,
                          parser.transferEncoding
                              ? std::optional<std::string_view>(*parser.transferEncoding)
                              : std::nullopt};
    const ReadOutcome outcome =
        isAcceptableHead(facts) ? ReadOutcome::complete : ReadOutcome::malformed;
    if (!proceeds(verdictAfterHead(outcome, method, handlers, message))) return false;
    headRequest_ = method == RequestMethod::head;
    if (!parser.is_done() && parser.expectContinue) {
      queue(Outgoing{std::string(kContinueAnswer), {}, {}, {}, After::nothing});
    }
    return true;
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
    auto& parser = *parser_;
    setDeadline(std::nullopt);
    TargetResult target = requestForTarget(parser.target, parser.host, host_.port());
    if (const auto* status = std::get_if<ImmediateStatus>(&target)) {
      return answerNow(status->statusCode, Linger::no);
    }
    // Looked up again: the registry may have changed while the body was read.
    const HandlerLookup handler = host_.lookUpHandler();
    if (!handler.process) return answerNow(statusWithoutHandler(handler.state), Linger::no);
    state_ = State::pending;
    ++requestId_;
    keepAlive_ = staysOpen(parser.options.keepAlive, parser.version, !parser.keep_alive());
    byteRanges_ = parser.options.byteRanges;
    range_ = std::move(parser.range);
    ifRange_ = parser.ifRange;
    auto& request = std::get<HttpRequest>(target);
    request.setHead(headRequest_);
    if (parser.options.requestHeaders) request.setHeaders(std::move(parser.headers));
    parser_.reset();
    (*handler.process)(request, makeCompletion());
    readMore();
  }

  Completion makeCompletion();

  // An answer of the server's own, before any handler: the connection closes after it.
  void answerNow(int status, Linger linger) {
    setDeadline(std::nullopt);
    state_ = State::answering;
    keepAlive_ = false;
    queue(Outgoing{bareHead(status, httpDate()),
                   {},
                   {},
                   {},
                   linger == Linger::yes ? After::linger : After::close});
  }

  // ---- Writing

  void queue(Outgoing outgoing) {
    if (state_ == State::closed) {
      if (outgoing.written) outgoing.written(false);
      return;
    }
    if (!current_ && !writing_) {
      current_.emplace(std::move(outgoing));
      sent_ = 0;
    } else {
      queued_.push_back(std::move(outgoing));
    }
    pump();
  }

  // Writes the current piece, then the queued ones, in order, one write at a time.
  void pump() {
    while (!writing_ && state_ != State::closed) {
      if (!current_) {
        if (queued_.empty()) {
          if (state_ == State::answering) setDeadline(std::nullopt);  // waits for the handler
          return;
        }
        current_.emplace(std::move(queued_.front()));
        queued_.pop_front();
        sent_ = 0;
      }
      if (sent_ == current_->size()) {
        completeCurrent();
        continue;
      }
      std::array<asio::const_buffer, 3> buffers{asio::buffer(current_->prefix),
                                                asio::buffer(current_->data),
                                                asio::buffer(current_->suffix)};
      std::size_t skip = sent_;
      for (auto& buffer : buffers) {
        const std::size_t n = std::min(skip, buffer.size());
        buffer += n;
        skip -= n;
      }
      writing_ = true;
      if (state_ == State::answering) setDeadline(Clock::now() + host_.writeStallTimeout());
      socket_->async_write_some(buffers, [self = shared_from_this()](error_code ec, std::size_t n) {
        self->onWrite(ec, n);
      });
      return;
    }
  }

  void onWrite(error_code ec, std::size_t n) {
    writing_ = false;
    if (state_ == State::closed) return releaseMemory();
    if (ec) return clientGone();
    sent_ += n;
    if (sent_ == current_->size()) completeCurrent();
    pump();
  }

  void completeCurrent() {
    Outgoing done = std::move(*current_);
    current_.reset();
    done.prefix = {};
    done.data = {};
    if (done.written) done.written(true);
    switch (done.after) {
      case After::nothing:
        return;
      case After::answered:
        return onAnswered();
      case After::close:
        return finish();
      case After::linger:
        return startLinger();
    }
  }

  // The whole answer has been handed to the socket.
  void onAnswered() {
    if (!keepAlive_) return finish();
    stream_.reset();
    goneHandler_ = nullptr;
    range_.reset();
    if (buffer_.size() != 0) return startRequest();  // a pipelined request
    state_ = State::idle;
    setDeadline(Clock::now() + host_.idleTimeout());
    readMore();
  }

  // Reads and drops what the client still sends, so that closing does not reset the connection
  // before it has read the answer.
  void startLinger() {
    state_ = State::lingering;
    error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    setDeadline(Clock::now() + kLingerTimeout);
    readMore();
  }

  // The client went away (or the socket failed) before the connection was done with it: close
  // at once; a handler still working on the request hears of it.
  void clientGone() {
    const bool unanswered = state_ == State::pending || (stream_ && !stream_->ended);
    auto gone = std::move(goneHandler_);
    goneHandler_ = nullptr;
    finish();
    if (!unanswered) return;
    if (gone) {
      gone();
    } else {
      goneRequest_ = requestId_;
    }
  }

  // ---- Time: one timer, one deadline at a time (none while the handler has the request).

  void setDeadline(std::optional<Clock::time_point> when) {
    deadline_ = when;
    if (!when || state_ == State::closed || !timer_) return;
    // A wait that ends first finds the deadline moved and waits again.
    if (timerArmed_ && timerExpiry_ <= *when) return;
    armTimer(*when);
  }

  void armTimer(Clock::time_point when) {
    timerArmed_ = true;
    timerExpiry_ = when;
    const std::uint64_t generation = ++timerGeneration_;
    timer_->expires_at(when);  // a wait still in flight ends with a stale generation
    timer_->async_wait(
        [self = shared_from_this(), generation](error_code) { self->onTimer(generation); });
  }

  void onTimer(std::uint64_t generation) {
    if (generation != timerGeneration_ || state_ == State::closed) return;
    timerArmed_ = false;
    if (!deadline_) return;
    if (Clock::now() < *deadline_) return armTimer(*deadline_);
    // A head not read in time, an idle persistent connection, a write that made no progress, or
    // the end of lingering.
    finish();
  }

  // Closes the connection and leaves the open sessions. Operations still in flight complete with
  // an error and find the session closed; the buffers they refer to stay until they are done.
  void finish() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    const auto keptUntilReturn = host_.sessions.remove(*this);
    error_code ignored;
    if (socket_) socket_->close(ignored);
    if (timer_) timer_->cancel();
    goneHandler_ = nullptr;
    parser_.reset();
    stream_.reset();
    range_.reset();
    // What was never written is dropped (its memory goes back now); its writers hear so.
    auto queued = std::move(queued_);
    queued_.clear();
    std::optional<Outgoing> current;
    if (!writing_) current = std::move(current_), current_.reset();
    releaseMemory();
    if (current && current->written) current->written(false);
    for (auto& outgoing : queued) {
      if (outgoing.written) outgoing.written(false);
    }
  }

  // Frees the buffers once no operation refers to them.
  void releaseMemory() {
    if (!reading_) buffer_ = beast::flat_buffer(kMaxHeadBytes);
    if (!writing_ && current_) {
      auto written = std::move(current_->written);
      current_.reset();
      if (written) written(false);
    }
  }

  friend class OpenSessions;

  SessionHost& host_;
  const asio::io_context::executor_type executor_;
  std::optional<tcp::socket> socket_;
  std::optional<asio::steady_timer> timer_;
  beast::flat_buffer buffer_{kMaxHeadBytes};  // bytes read and not yet parsed
  std::optional<RequestParser> parser_;
  std::optional<Outgoing> current_;  // being written
  std::deque<Outgoing> queued_;      // then these, in order
  std::size_t sent_ = 0;             // of current_
  std::optional<Stream> stream_;
  std::optional<std::string> range_;
  std::function<void()> goneHandler_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point timerExpiry_;
  std::uint64_t timerGeneration_ = 0;
  std::uint64_t requestId_ = 0;    // of the request handed over last
  std::uint64_t goneRequest_ = 0;  // a request whose client went before its handler was set
  std::size_t drained_ = 0;
  std::size_t slot_ = 0;  // index in host_.sessions while open
  Clock::time_point openedAt_ = Clock::now();
  State state_ = State::reading;
  bool reading_ = false;
  bool writing_ = false;
  bool timerArmed_ = false;
  bool headChecked_ = false;
  bool headRequest_ = false;
  bool keepAlive_ = false;
  bool byteRanges_ = false;
  bool ifRange_ = false;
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

// Shared by the copies of one Completion, for one request of a session. The first answer counts
// (a whole one or a begun stream); when the last copy goes without one, the request is answered
// 503, and a stream left open is cut short. Every operation is posted to the session's worker,
// unless the server's workers are gone.
class Completion::State {
 public:
  State(std::weak_ptr<const void> serverLifetime, std::shared_ptr<Session> session)
      : serverLifetime_(std::move(serverLifetime)),
        session_(std::move(session)),
        request_(session_->requestId()) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (!called_.load(std::memory_order_acquire) ||
        (begun_.load(std::memory_order_acquire) && !ended_.load(std::memory_order_acquire))) {
      post([id = request_](Session& session) { session.release(id); });
    }
  }

  void complete(std::optional<HttpResponse> response) {
    if (called_.exchange(true, std::memory_order_acq_rel)) return;
    post([id = request_, response = std::move(response)](Session& session) mutable {
      session.deliver(id, std::move(response), Session::Handover::called);
    });
  }

  void begin(StreamHead head) {
    if (called_.exchange(true, std::memory_order_acq_rel)) return;
    begun_.store(true, std::memory_order_release);
    post([id = request_, head = std::move(head)](Session& session) {
      session.beginStream(id, head);
    });
  }

  void write(std::string piece, WriteCallback written) {
    auto callback = std::make_shared<WriteCallback>(std::move(written));
    const bool posted =
        post([id = request_, piece = std::move(piece), callback](Session& session) mutable {
          session.writePiece(id, std::move(piece), std::move(*callback));
        });
    // No worker to run it on: the piece will never be written.
    if (!posted && *callback) (*callback)(false);
  }

  void end() {
    if (!begun_.load(std::memory_order_acquire) ||
        ended_.exchange(true, std::memory_order_acq_rel)) {
      return;
    }
    post([id = request_](Session& session) { session.endStream(id); });
  }

  void onClientGone(std::function<void()> gone) {
    post([id = request_, gone = std::move(gone)](Session& session) mutable {
      session.setGoneHandler(id, std::move(gone));
    });
  }

 private:
  template <typename Operation>
  bool post(Operation operation) {
    auto server = serverLifetime_.lock();
    if (!server) return false;
    asio::post(
        session_->executor(),
        [session = session_, operation = std::move(operation)]() mutable { operation(*session); });
    return true;
  }

  const std::weak_ptr<const void> serverLifetime_;
  const std::shared_ptr<Session> session_;
  const std::uint64_t request_;
  std::atomic<bool> called_{false};
  std::atomic<bool> begun_{false};
  std::atomic<bool> ended_{false};
};

void Completion::operator()(std::optional<HttpResponse> response) const {
  if (state_) state_->complete(std::move(response));
}

void Completion::begin(StreamHead head) const {
  if (state_) state_->begin(std::move(head));
}

void Completion::write(std::string piece, WriteCallback written) const {
  if (state_) {
    state_->write(std::move(piece), std::move(written));
  } else if (written) {
    written(false);
  }
}

void Completion::end() const {
  if (state_) state_->end();
}

void Completion::onClientGone(std::function<void()> gone) const {
  if (state_) state_->onClientGone(std::move(gone));
}

Completion Session::makeCompletion() {
  return Completion(std::make_shared<Completion::State>(host_.lifetime(), shared_from_this()));
}

void startSession(SessionHost& host, tcp::socket socket) {
  std::make_shared<Session>(host, std::move(socket))->start();
}

}  // namespace network
