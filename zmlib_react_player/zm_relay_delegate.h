// ZmRelayDelegate: told of every request that a ZmRelay has recorded as pending.
// The relay holds its delegate weakly.
#pragma once

#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

class ZmRelayDelegate {
 public:
  virtual ~ZmRelayDelegate() = default;
  // A new request is pending under `requestId`; `upstreamUrl` is the URL it stands for. Called on
  // one of the server's worker threads, outside the relay's serial queue. The answer comes later,
  // from any thread, through the relay's respond operations; it may come before this returns.
  virtual void relayDidReceiveRequest(const foundation::Uuid& requestId,
                                      const foundation::Url& upstreamUrl) = 0;
};
