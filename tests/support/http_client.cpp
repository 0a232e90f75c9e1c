#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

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
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  return false;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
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
  if (!statusLine || statusLine->substr(0, 9) != "HTTP/1.1 " || statusLine->size() < 12) {
    return std::nullopt;
  }
  reply.statusLine = std::string(*statusLine);
  reply.status = std::atoi(std::string(statusLine->substr(9, 3)).c_str());
  for (;;) {
    auto line = nextLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const auto colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto value = line->substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    reply.headers.emplace_back(std::string(line->substr(0, colon)), std::string(value));
  }
  reply.body = std::string(raw.substr(position));
  return reply;
}

LoopbackConnection::LoopbackConnection(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout) {
  sockaddr_storage address;
  socklen_t length = 0;
  if (!loopbackAddress(host, port, address, length)) return;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const auto deadline = Clock::now() + timeout;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    if (error == EINPROGRESS) {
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
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LoopbackConnection::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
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
    if (errno == ECONNRESET) return data;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLIN, deadline)) continue;
    return std::nullopt;
  }
}

std::optional<std::string> exchange(const std::string& host, std::uint16_t port,
                                    std::string_view bytes, std::chrono::milliseconds timeout) {
  LoopbackConnection connection(host, port);
  if (!connection.connected() || !connection.send(bytes)) return std::nullopt;
  return connection.readToEnd(timeout);
}

std::optional<HttpReply> request(const std::string& host, std::uint16_t port,
                                 const std::string& method, const std::string& target,
                                 const std::string& extraHeaders, const std::string& body) {
  const std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                            std::to_string(port) + "\r\n" + extraHeaders + "\r\n" + body;
  auto raw = exchange(host, port, bytes);
  if (!raw) return std::nullopt;
  return parseReply(*raw);
}

bool canConnect(const std::string& host, std::uint16_t port) {
  return LoopbackConnection(host, port).connected();
}

bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::optional<std::string> curl(const std::vector<std::string>& arguments) {
  std::string command = "curl --silent --show-error --max-time 10";
  for (const auto& argument : arguments) command += " " + shellQuote(argument);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return output;
}

}  // namespace testsupport
