/*
 * Carries out blocking HTTP exchanges over non-blocking sockets, with waits bounded by a deadline.
 * `fetch` splits a URL and `request` takes host and port directly; both build the request bytes,
 * pass them to `exchange`, which connects, sends and reads through a `LoopbackConnection`, and
 * give the raw answer to `parseReply`. An answer ends where the server closes the connection, as
 * no length is read from its headers. The address check sits in the connection's constructor, so
 * each of these routes is held to loopback.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because `poll` takes a negative timeout as "wait forever". Less than a
// millisecond left counts as 0, which makes `poll` look once and return.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Takes a point in time rather than a duration, so that a retry after a signal waits only for what
// is left. True can also mean an error or a hang-up on the socket; the caller's next socket call
// finds out which.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A sockaddr for a numeric loopback address; false for anything else.
bool loopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& storage,
                     socklen_t& length) {
  std::memset(&storage, 0, sizeof storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // `inet_pton` reads numeric addresses and looks up no names, so "localhost" fails here;
  // `splitUrl` replaces it beforehand.
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  return false;
}

// "http://HOST[:PORT]/TARGET" split into the address to connect to, the Host field and the target.
struct UrlParts {
  std::string address;
  std::uint16_t port = 80;
  std::string authority;
  std::string target;
};

std::optional<UrlParts> splitUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // The fragment goes first, since a '/' or '?' inside it would otherwise be taken for the start
  // of the target.
  url = url.substr(0, url.find('#'));
  // Without a '/' or '?' the search gives `npos`, and the minimum turns that into the end of the
  // text, leaving the target empty.
  const std::size_t targetStart = std::min(url.find_first_of("/?"), url.size());
  UrlParts parts;
  parts.authority = std::string(url.substr(0, targetStart));
  parts.target = std::string(url.substr(targetStart));
  if (parts.target.empty() || parts.target.front() == '?') parts.target.insert(0, "/");
  std::string_view host = parts.authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8080"
  // gives the host "::1" and the port text ":8080". Without brackets, "::1" would leave "::1" as
  // port text and fail the digit check.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // The text still has its colon, so two to six characters mean one to five digits. At most
    // 99999 can come out, which cannot overflow `value` before the range check.
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(value);
  }
  parts.address = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
  return parts;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Sizes are compared first because a `string_view` need not end in a null and `strncasecmp` is
    // given only one length.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

std::optional<HttpReply> parseReply(std::string_view raw) {
  HttpReply reply;
  std::size_t position = 0;
  // Gives the next line without its CRLF and moves past it. A lone CR or LF inside makes the line
  // invalid: "A: 1\nB: 2\r\n" is refused, not read as two headers.
  auto nextLine = [&]() -> std::optional<std::string_view> {
    const auto end = raw.find("\r\n", position);
    if (end == std::string_view::npos) return std::nullopt;
    auto line = raw.substr(position, end - position);
    position = end + 2;
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      return std::nullopt;
    }
    return line;
  };
  auto statusLine = nextLine();
  // "HTTP/1.1 " is nine characters and the status code three more, hence the minimum of twelve;
  // the reason text may be missing.
  if (!statusLine || statusLine->substr(0, 9) != "HTTP/1.1 " || statusLine->size() < 12) {
    return std::nullopt;
  }
  reply.statusLine = std::string(*statusLine);
  reply.status = std::atoi(std::string(statusLine->substr(9, 3)).c_str());
  for (;;) {
    auto line = nextLine();
    if (!line) return std::nullopt;
    // The empty line ends the header block. Input that runs out before it gives no reply at all.
    if (line->empty()) break;
    const auto colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto value = line->substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    reply.headers.emplace_back(std::string(line->substr(0, colon)), std::string(value));
  }
  // Taken as it came: chunked coding is not undone and the size is not compared with
  // Content-Length.
  reply.body = std::string(raw.substr(position));
  return reply;
}

LoopbackConnection::LoopbackConnection(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout) {
  sockaddr_storage address;
  socklen_t length = 0;
  if (!loopbackAddress(host, port, address, length)) return;
  // Non-blocking, so that connecting, sending and receiving return at once and the waiting is left
  // to `waitFor` and its deadline. Close-on-exec keeps a child program from holding the connection
  // open.
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const auto deadline = Clock::now() + timeout;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    if (error == EINPROGRESS) {
      // Stands as the result if the wait runs out. Otherwise SO_ERROR replaces it with the outcome
      // of the connect, 0 for success, since a writable socket alone does not prove a connection.
      error = ETIMEDOUT;
      if (waitFor(fd, POLLOUT, deadline)) {
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      }
    }
    if (error != 0) {
      ::close(fd);
      return;
    }
  }
  // Sends small pieces at once instead of holding them back to be joined with later ones.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set only after everything succeeded, so `connected()` is false after each early return above.
  fd_ = fd;
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, so that the destructor can follow an explicit `close` without
  // closing a number that may have been reused.
  fd_ = -1;
}

bool LoopbackConnection::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // One deadline covers all the bytes, however many partial sends they take.
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; the default SIGPIPE
    // would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

std::optional<std::string> LoopbackConnection::readToEnd(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  std::string data;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      data.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return data;
    if (errno == EINTR) continue;
    // A reset counts as the end of the answer, so a test can still look at what arrived before it.
    if (errno == ECONNRESET) return data;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLIN, deadline)) continue;
    return std::nullopt;
  }
}

std::optional<std::string> exchange(const std::string& host, std::uint16_t port,
                                    std::string_view bytes, std::chrono::milliseconds timeout) {
  // Connecting and sending each have their own default limit of 5 seconds; `timeout` covers the
  // reading alone.
  LoopbackConnection connection(host, port);
  if (!connection.connected() || !connection.send(bytes)) return std::nullopt;
  return connection.readToEnd(timeout);
}

std::optional<HttpReply> request(const std::string& host, std::uint16_t port,
                                 const std::string& method, const std::string& target,
                                 const std::string& extraHeaders, const std::string& body) {
  // Adds neither Content-Length nor "Connection: close". A caller that needs them passes them in
  // `extraHeaders`, and a server that keeps the connection open leads to no reply once the read
  // times out.
  const std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                            std::to_string(port) + "\r\n" + extraHeaders + "\r\n" + body;
  auto raw = exchange(host, port, bytes);
  if (!raw) return std::nullopt;
  return parseReply(*raw);
}

std::optional<HttpReply> fetch(std::string_view url, std::string_view method,
                               std::string_view body) {
  const auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  std::string bytes(method);
  // The Host field repeats the authority from the URL, so "localhost" stays there even though the
  // connection goes to 127.0.0.1.
  bytes += " " + parts->target + " HTTP/1.1\r\nHost: " + parts->authority + "\r\n";
  if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  auto raw = exchange(parts->address, parts->port, bytes);
  if (!raw) return std::nullopt;
  return parseReply(*raw);
}

std::future<std::optional<HttpReply>> fetchAsync(std::string url, std::string method,
                                                 std::string body) {
  // The lambda owns the strings, which keeps the views passed to `fetch` valid on the new thread.
  // A future from `std::async` waits in its destructor, so dropping it blocks until the fetch is
  // over.
  return std::async(std::launch::async,
                    [url = std::move(url), method = std::move(method), body = std::move(body)] {
                      return fetch(url, method, body);
                    });
}

HttpReply awaitReply(std::future<std::optional<HttpReply>>& reply,
                     std::chrono::milliseconds timeout) {
  // On a timeout the future is left untouched and the test goes on with a recorded failure.
  // Otherwise `get` uses the future up, so each can be awaited successfully only once.
  if (reply.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    return {};
  }
  return reply.get().value_or(HttpReply{});
}

bool canConnect(const std::string& host, std::uint16_t port) {
  // The temporary closes at the end of the statement, so the server sees a connection that brings
  // no bytes.
  return LoopbackConnection(host, port).connected();
}

bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Port 0 from the zeroed address lets the system pick a free one, so a port in use cannot spoil
  // the answer; binding fails when ::1 is not available.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace testsupport
