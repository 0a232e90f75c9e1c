// ZmRelay: an HTTP server inside the app that answers nothing by itself. Each GET or HEAD request
// for a relay URL is recorded as pending under a fresh request identifier and handed to the
// delegate with the upstream URL it stands for; it stays open until a respond operation answers it.
//
// Ownership: reference-counted; its owner holds it strongly, its server's handler weakly. It owns
// its server, reachability monitor, pending table and serial queue. Destroying it stops its
// server; requests still pending are then answered 503.
//
// Relay URLs carry a capability: a 128-bit secret drawn at creation, in lower-case hexadecimal,
// is the first path segment: BASE/SECRET/ESCAPED-UPSTREAM-URL. A request without it is answered
// 404 and never reaches the delegate.
//
// Threads: every operation may be called from any thread except from a task on `serialQueue`
// (the respond operations and `shutdown` wait for that queue). `runningRequests` is touched only
// on `serialQueue`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/device/device.h"
#include "platform/device/reachability.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "platform/network/http_server.h"
#include "zmlib_react_player/zm_relay_delegate.h"

class ZmRelay : public std::enable_shared_from_this<ZmRelay> {
 public:
  // Creates the relay and starts its server. A server that fails to start is not reported: the
  // relay then serves nothing and `makeRelayUrl` gives none. Stops the process when no
  // reachability monitor can be created. The relay's reachability monitor and interfaces are
  // `device`'s.
  static std::shared_ptr<ZmRelay> create(std::shared_ptr<const device::Device> device);
  ~ZmRelay();
  ZmRelay(const ZmRelay&) = delete;
  ZmRelay& operator=(const ZmRelay&) = delete;

  std::shared_ptr<ZmRelayDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ZmRelayDelegate>& delegate);

  // The relay URL for `upstreamUrl`, or none when the server has no base URL.
  std::optional<foundation::Url> makeRelayUrl(const foundation::Url& upstreamUrl) const;

  // Each answers the pending request `requestId`, if there is one, and drops the answer otherwise.
  void respondWithData(const foundation::Uuid& requestId, std::string data,
                       const std::string& contentType);
  void respondWithRedirect(const foundation::Uuid& requestId, const foundation::Url& location,
                           bool permanent);
  void respondWithStatusCode(const foundation::Uuid& requestId, long statusCode);
  // Completes the pending request with no response, which its client sees as 500. For answers
  // that cannot be built (a body or a location that does not convert).
  void respondWithNoResponse(const foundation::Uuid& requestId);

  // Stops the server, removes its handlers and drops every pending request. Final.
  void shutdown();

  // The backward mapping of a relay URL: the upstream URL text that a request with the decoded
  // `path` and the still-encoded `query` stands for, or none when the path does not begin with
  // "/" + `secret` + "/". Pure; any thread.
  static std::optional<std::string> mapBack(std::string_view secret, std::string_view path,
                                            const std::optional<std::string>& query);

 private:
  explicit ZmRelay(const device::Device& device);
  void start();
  // The server's callback for each request.
  void handleRequest(const network::HttpRequest& request, network::Completion completion);
  void respond(const foundation::Uuid& requestId, std::optional<network::HttpResponse> response);
  // The request's upstream URL text, or none when the request does not carry this relay's secret.
  std::optional<std::string> upstreamTextFor(const network::HttpRequest& request) const;

  // Fixed at construction.
  std::shared_ptr<device::ReachabilityMonitor> reachability;
  std::shared_ptr<network::HttpServer> server;
  // Any thread.
  mutable dispatch::Mutex delegateMutex;
  std::weak_ptr<ZmRelayDelegate> delegate_ GUARDED_BY(delegateMutex);
  // Only on serialQueue (checked by DCHECK_ON_QUEUE).
  std::unordered_map<foundation::Uuid, network::Completion> runningRequests;
  dispatch::QueuePtr serialQueue;
  // Fixed at construction: the capability segment of every relay URL.
  std::string secret;
};
