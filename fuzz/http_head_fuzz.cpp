// The relay's HTTP server end to end: a ZmRelay in this process (bound to localhost), whose
// delegate answers every request at once. Each input is sent as it is over a loopback connection
// ("{S}" in it stands for the relay's secret, so that the fuzzer reaches the delegate), the
// sending side is shut down, and the answer is read until the server closes.
//
// The answer must come without a pause of 10 s; it is a well-formed HTTP/1.1 head with
// "Connection: Close" (or nothing, when the request was cut short); and a request that reached
// the delegate gets the answer the delegate gave: the input's length picks data (the upstream
// URL as the body), a redirect to the upstream URL, 204, or no response (500).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device/fake_device.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "zmlib_react_player/zm_relay.h"
#include "zmlib_react_player/zm_relay_delegate.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "http_head_fuzz: %s\n", what);
  std::abort();
}

// How long a connection may go without progress: 100 slices of 100 ms.
constexpr int kSliceMs = 100;
constexpr int kPatienceSlices = 100;
constexpr std::string_view kSecretToken = "{S}";

enum class AnswerKind { data, redirect, status, none };

// What the delegate saw of the current input.
struct Seen {
  std::mutex mutex;
  AnswerKind kind = AnswerKind::data;  // set before each input
  int calls = 0;
  std::string upstream;
};

class AnsweringDelegate final : public ZmRelayDelegate {
 public:
  explicit AnsweringDelegate(Seen& seen) : seen_(seen) {}
  void setRelay(const std::shared_ptr<ZmRelay>& relay) { relay_ = relay; }

  void relayDidReceiveRequest(const foundation::Uuid& requestId,
                              const foundation::Url& upstreamUrl) override {
    AnswerKind kind;
    {
      std::lock_guard lock(seen_.mutex);
      ++seen_.calls;
      seen_.upstream = upstreamUrl.absoluteString();
      kind = seen_.kind;
    }
    const auto relay = relay_.lock();
    if (!relay) return;
    switch (kind) {
      case AnswerKind::data:
        return relay->respondWithData(requestId, upstreamUrl.absoluteString(), "text/plain");
      case AnswerKind::redirect:
        return relay->respondWithRedirect(requestId, upstreamUrl, false);
      case AnswerKind::status:
        return relay->respondWithStatusCode(requestId, 204);
      case AnswerKind::none:
        return relay->respondWithNoResponse(requestId);
    }
  }

 private:
  Seen& seen_;
  std::weak_ptr<ZmRelay> relay_;
};

struct Fixture {
  Seen seen;
  std::shared_ptr<AnsweringDelegate> delegate;
  std::shared_ptr<ZmRelay> relay;
  std::string secret;
  std::uint16_t port = 0;
};

Fixture& fixture() {
  static Fixture* instance = [] {
    auto* f = new Fixture;
    f->relay = ZmRelay::create(device::makeFakeDevice());
    f->delegate = std::make_shared<AnsweringDelegate>(f->seen);
    f->delegate->setRelay(f->relay);
    f->relay->setDelegate(f->delegate);
    // The secret and the port, read off a relay URL: http://localhost:PORT/SECRET/UPSTREAM.
    const auto relayUrl = f->relay->makeRelayUrl(*foundation::Url::parse("http://upstream/"));
    check(relayUrl.has_value(), "the relay has no base URL");
    const std::string text = relayUrl->absoluteString();
    const std::string_view prefix = "http://localhost:";
    check(text.starts_with(prefix), "the relay is not bound to localhost");
    const std::size_t portEnd = text.find('/', prefix.size());
    f->port =
        static_cast<std::uint16_t>(std::stoi(text.substr(prefix.size(), portEnd - prefix.size())));
    f->secret = text.substr(portEnd + 1, text.find('/', portEnd + 1) - portEnd - 1);
    return f;
  }();
  return *instance;
}

std::string withSecret(std::string_view input, const std::string& secret) {
  std::string out;
  out.reserve(input.size() + 32);
  for (std::size_t i = 0; i < input.size();) {
    if (input.substr(i).starts_with(kSecretToken)) {
      out += secret;
      i += kSecretToken.size();
    } else {
      out.push_back(input[i++]);
    }
  }
  return out;
}

// Waits for `events` on `fd` in slices: a slice cut short by libFuzzer's timer signal (SIGALRM,
// which interrupts poll and connect) is waited again, and a pause of the whole machine costs one
// slice, not the whole allowance. Aborts, with the connection's TCP state, after kPatienceSlices
// slices without the event.
void waitFor(int fd, short events, const char* what) {
  for (int slice = 0; slice < kPatienceSlices; ++slice) {
    pollfd ready{fd, events, 0};
    const int count = ::poll(&ready, 1, kSliceMs);
    if (count > 0) return;
    if (count < 0 && errno == EINTR) --slice;  // libFuzzer's timer signal: the slice again
  }
  tcp_info info{};
  socklen_t length = sizeof info;
  ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
  std::fprintf(stderr, "http_head_fuzz: TCP state %u, %u unacknowledged, %u retransmitted\n",
               static_cast<unsigned>(info.tcpi_state), info.tcpi_unacked, info.tcpi_total_retrans);
  check(false, what);
}

struct Exchange {
  std::string answer;
  bool reset = false;  // the server reset the connection: the answer may be lost
};

// Sends `request` to 127.0.0.1:`port`, shuts the sending side and reads until the server closes.
// The server closes first, so each connection leaves a TIME_WAIT entry on the server's side for a
// minute; a new connection on the same addresses and ports has its SYN answered by that entry and
// sent again a second later. Spreading the connections over 256 loopback source addresses keeps
// that rare.
Exchange sendAndRead(std::uint16_t port, std::string_view request) {
  static unsigned connections = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000100u | (connections++ & 0xFFu));  // 127.0.1.x
  check(::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0, "bind");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Interrupted by libFuzzer's timer signal, connecting goes on without the call.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    check(errno == EINTR, "connect");
    waitFor(fd, POLLOUT, "no connection within 10 s");
    int error = 0;
    socklen_t length = sizeof error;
    check(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0, "connect");
  }
  Exchange result;
  // The server may answer and close before it has read everything (a head over its limit):
  // then sending fails, and the answer is read all the same.
  std::size_t sent = 0;
  while (sent < request.size()) {
    waitFor(fd, POLLOUT, "no progress sending the request");
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    waitFor(fd, POLLIN, "no answer within 10 s");
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) {
      result.reset = true;
      break;
    }
    result.answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

int statusOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  int status = 0;
  for (char c : answer.substr(9, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return answer[12] == ' ' || answer[12] == '\r' ? status : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = fixture();
  const auto kind = static_cast<AnswerKind>(size % 4);
  {
    std::lock_guard lock(f.seen.mutex);
    f.seen.kind = kind;
    f.seen.calls = 0;
    f.seen.upstream.clear();
  }
  const std::string request =
      withSecret(std::string_view(reinterpret_cast<const char*>(data), size), f.secret);
  const Exchange result = sendAndRead(f.port, request);

  int calls;
  std::string upstream;
  {
    std::lock_guard lock(f.seen.mutex);
    calls = f.seen.calls;
    upstream = f.seen.upstream;
  }
  check(calls <= 1, "one connection reached the delegate more than once");
  if (result.answer.empty()) return 0;  // cut short, or reset before the answer arrived
  const std::string_view answer = result.answer;
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (result.reset && headEnd == std::string_view::npos) return 0;
  const int status = statusOf(answer);
  check(status != 0, "the answer has no HTTP/1.1 status line");
  check(headEnd != std::string_view::npos, "the answer's head is incomplete");
  const std::string_view head = answer.substr(0, headEnd + 2);
  check(head.find("\r\nConnection: Close\r\n") != std::string_view::npos,
        "the answer lacks Connection: Close");
  if (calls == 0) {
    check(status == 400 || status == 404 || status == 413 || status == 431 || status == 500 ||
              status == 501,
          "an unexpected status for a request the delegate did not see");
    return 0;
  }
  const std::string_view body = answer.substr(headEnd + 4);
  switch (kind) {
    case AnswerKind::data:
      check(status == 200, "the delegate's data did not come through");
      check(body.empty() || body == upstream, "the body is not the delegate's");
      break;
    case AnswerKind::redirect:
      check(status == 307, "the delegate's redirect did not come through");
      check(head.find("\r\nLocation: " + upstream + "\r\n") != std::string_view::npos,
            "the redirect's location is not the delegate's");
      break;
    case AnswerKind::status:
      check(status == 204, "the delegate's status did not come through");
      break;
    case AnswerKind::none:
      check(status == 500, "no response did not give 500");
      break;
  }
  return 0;
}
