// ZmRelayDelegate: told of every request that a ZmRelay has recorded as pending, and, with the
// relay's opt-in options, of the request's details and of requests that leave the table unanswered.
// The relay holds its delegate weakly.
#pragma once

#include <string>

#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "platform/network/http_policy.h"

// What a request carries beyond its URL (RelayOptions::requestDetails).
struct ZmRequestDetails {
  std::string method;             // "GET" or "HEAD"
  network::HeaderFields headers;  // lower-case names, in order, a repeated name once per field
};

class ZmRelayDelegate {
 public:
  virtual ~ZmRelayDelegate() = default;
  // A new request is pending under `requestId`; `upstreamUrl` is the URL it stands for. Called on
  // one of the server's worker threads, outside the relay's serial queue. The answer comes later,
  // from any thread, through the relay's respond operations; it may come before this returns.
  virtual void relayDidReceiveRequest(const foundation::Uuid& requestId,
                                      const foundation::Url& upstreamUrl) = 0;
  // The same, called in its place when the relay reports request details. Default: the plain one.
  virtual void relayDidReceiveRequest(const foundation::Uuid& requestId,
                                      const foundation::Url& upstreamUrl,
                                      const ZmRequestDetails& details) {
    (void)details;
    relayDidReceiveRequest(requestId, upstreamUrl);
  }
  // The request `requestId` has left the pending table unanswered (RelayOptions::cancelEvents):
  // its client went away, or it waited longer than the pending timeout. Called outside the
  // relay's serial queue: on the server's worker thread for a client gone, on a global queue for
  // a timeout. Default: nothing.
  virtual void relayDidCancelRequest(const foundation::Uuid& requestId) { (void)requestId; }
};
