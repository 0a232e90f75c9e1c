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
// Opt-in behaviour (RelayOptions, `setOptions`; none of it is on by default): request details for
// the delegate, byte ranges and keep-alive on the wire (the server's ServeOptions), notices of
// requests that leave the table unanswered, a pending timeout, and streamed answers (begin, write
// pieces, end). A request whose streamed answer has begun is no longer pending: it moves from
// `runningRequests` to `streamingRequests`, and no timeout applies to it.
//
// The pending timeout is one sweep for the whole table: the arrivals of pending requests wait in
// arrival order, and one timer on `serialQueue` (re-armed for the oldest arrival) answers those
// that have waited too long with 504.
//
// Threads: every operation may be called from any thread except from a task on `serialQueue`
// (the respond, stream and option operations and `shutdown` wait for that queue).
// `runningRequests`, `streamingRequests` and the timeout state are touched only on `serialQueue`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

// The opt-in behaviour of a relay; the defaults are the plain relay.
struct RelayOptions {
  bool requestDetails = false;  // the delegate hears the method and the header fields
  bool byteRanges = false;      // ServeOptions::byteRanges
  bool keepAlive = false;       // ServeOptions::keepAlive
  bool cancelEvents = false;    // a request whose client goes away leaves the table; delegate told
  std::chrono::milliseconds pendingTimeout{0};  // 0: none; otherwise answered 504 after that long
  friend bool operator==(const RelayOptions&, const RelayOptions&) = default;
};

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

  // Streamed answers. `beginResponse` turns the pending request into a streamed answer with
  // `head`; false when it is not pending. `writeResponse` hands one piece to the answer; `written`
  // is called once, from any thread: true when the piece has gone to the socket, false when it
  // never will (no such streamed answer, already ended, or the client has gone). `endResponse`
  // ends the answer; false when there is no such streamed answer.
  bool beginResponse(const foundation::Uuid& requestId, network::StreamHead head);
  void writeResponse(const foundation::Uuid& requestId, std::string piece,
                     network::Completion::WriteCallback written);
  bool endResponse(const foundation::Uuid& requestId);

  // The opt-in behaviour; requests that arrive afterwards are served with it, and a changed
  // pending timeout applies to the requests already pending too (counted from their arrival).
  void setOptions(const RelayOptions& options);
  RelayOptions options() const;

  // Stops the server, removes its handlers and drops every pending request. Final.
  void shutdown();

  // The backward mapping of a relay URL: the upstream URL text that a request with the decoded
  // `path` and the still-encoded `query` stands for, or none when the path does not begin with
  // "/" + `secret` + "/". Pure; any thread.
  static std::optional<std::string> mapBack(std::string_view secret, std::string_view path,
                                            const std::optional<std::string>& query);
  // The same from the path as received, still percent-encoded: the secret segment is compared
  // decoded; in the rest, escapes of '%' and of the URL delimiters (":/?#[]@!$&'()*+,;=", those
  // that makeRelayUrl writes escaped and those of an upstream text escaped whole) are decoded,
  // and every other escape stays as the client sent it (a player's relative "seg%201.ts" and
  // "%41.ts" stay as they are).
  static std::optional<std::string> mapBackEncoded(std::string_view secret,
                                                   std::string_view encodedPath,
                                                   const std::optional<std::string>& query);

 private:
  explicit ZmRelay(const device::Device& device);
  void start();
  // The server's callback for each request.
  void handleRequest(const network::HttpRequest& request, network::Completion completion);
  void respond(const foundation::Uuid& requestId, std::optional<network::HttpResponse> response);
  // Takes the pending request `requestId` out of the table: its completion, or an empty one when
  // it is not pending. On serialQueue only.
  network::Completion takePending(const foundation::Uuid& requestId);
  // The client of `requestId` has gone (the server's worker thread).
  void clientGone(const foundation::Uuid& requestId);
  // Timeout state, on serialQueue.
  void armSweep(std::chrono::steady_clock::time_point when);
  void sweep(std::uint64_t generation);
  // The request's upstream URL text, or none when the request does not carry this relay's secret.
  std::optional<std::string> upstreamTextFor(const network::HttpRequest& request) const;

  // Fixed at construction.
  std::shared_ptr<device::ReachabilityMonitor> reachability;
  std::shared_ptr<network::HttpServer> server;
  // Any thread.
  mutable dispatch::Mutex delegateMutex;
  std::weak_ptr<ZmRelayDelegate> delegate_ GUARDED_BY(delegateMutex);
  mutable dispatch::Mutex optionsMutex;
  RelayOptions options_ GUARDED_BY(optionsMutex);
  // Only on serialQueue (checked by DCHECK_ON_QUEUE).
  struct PendingRequest {
    network::Completion completion;
    std::chrono::steady_clock::time_point arrived;
  };
  std::unordered_map<foundation::Uuid, PendingRequest> runningRequests;
  std::unordered_map<foundation::Uuid, network::Completion> streamingRequests;
  std::chrono::milliseconds pendingTimeout{0};
  // While pendingTimeout is set: the arrivals in order; answered ones are skipped by the sweep.
  std::deque<std::pair<std::chrono::steady_clock::time_point, foundation::Uuid>> arrivals;
  std::optional<std::chrono::steady_clock::time_point> sweepAt;  // the armed timer, if any
  std::uint64_t sweepGeneration = 0;                             // only the latest timer sweeps
  dispatch::QueuePtr serialQueue;
  // Fixed at construction: the capability segment of every relay URL.
  std::string secret;
};
