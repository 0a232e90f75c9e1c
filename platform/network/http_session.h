// The connections of the embedded HTTP server: one Session per accepted socket. A session reads
// the request head (and any small body), asks the policy (http_policy.h) what to do, hands the
// request to the GET handler, waits for its completion, writes the answer and closes.
//
// Ownership: the worker that accepted a connection owns its session while it is open, in the
// worker's OpenSessions; the session leaves it when it closes. Operations in flight and the
// completion of a pending request hold the session too (std::shared_ptr), so that a closed session
// stays until the last of them is done.
//
// Threads: a session lives on its worker's io_context and is touched on that worker's thread
// only; an answer handed over from another thread is posted there. SessionHost and OpenSessions
// belong to that thread as well.
//
// Internal to the network folder: included by http_server.cpp and http_session.cpp only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/network/http_policy.h"
#include "platform/network/http_server.h"

namespace network {

// Limits and timeouts the session applies. kMaxHeadBytes and kMaxBodyBytes (http_server.h) are
// part of the server's wire contract, and so is the head timeout (HttpServerSettings, default
// kHeadTimeout). After an error answer the rest of the request is read and dropped, for at most
// kLingerTimeout and kLingerMaxBytes, kLingerChunk at a time.
inline constexpr std::chrono::seconds kLingerTimeout{2};
inline constexpr std::size_t kLingerMaxBytes = 1024 * 1024;
inline constexpr std::size_t kLingerChunk = 4096;

class Session;

// The open sessions of one worker, owned until they close. `abortAll` (the server is going away)
// answers a pending request 503 if its socket takes it at once, and closes every connection.
class OpenSessions {
 public:
  OpenSessions() = default;
  OpenSessions(const OpenSessions&) = delete;
  OpenSessions& operator=(const OpenSessions&) = delete;

  void abortAll();
  // Closes up to `count` connections that are still waiting for their request head, the oldest
  // first (the process is short of descriptors); how many it closed.
  std::size_t closeOldestWaitingForHead(std::size_t count);

 private:
  friend class Session;
  void add(std::shared_ptr<Session> session);
  // Takes `session` out; the reference returned is the one the set held.
  std::shared_ptr<Session> remove(Session& session);

  std::vector<std::shared_ptr<Session>> open_;  // each session knows its index here
};

// The GET handler as a session sees it when it hands a request over.
struct HandlerLookup {
  // Null when there is none. Not owned: the host holds it until its next lookup.
  const ProcessCallback* process;
  HandlerState state;
};

// What the sessions of one worker get from it. Implemented by the server's worker; called on the
// worker's thread only.
class SessionHost {
 public:
  virtual ~SessionHost() = default;

  virtual boost::asio::io_context& context() = 0;
  // How long a new connection may take to send its request.
  virtual std::chrono::milliseconds headTimeout() const = 0;
  // How long a persistent connection may stay idle, and a write make no progress.
  virtual std::chrono::milliseconds idleTimeout() const { return kIdleTimeout; }
  virtual std::chrono::milliseconds writeStallTimeout() const { return kWriteStallTimeout; }
  // The server's port, for a request without a usable Host field.
  virtual std::uint16_t port() const = 0;
  // The opt-in wire behaviour as last set.
  virtual ServeOptions serveOptions() const = 0;
  // The GET handler as last registered.
  virtual HandlerLookup lookUpHandler() = 0;
  // Alive while the server's workers are: a completion hands its answer over only while it can
  // be locked.
  virtual std::weak_ptr<const void> lifetime() const = 0;

  OpenSessions sessions;
};

// Starts serving an accepted connection; the session joins `host.sessions`.
void startSession(SessionHost& host, boost::asio::ip::tcp::socket socket);

}  // namespace network
