// ZmConfigFetcher: the bridge module "ZmConfigFetcher", through which JavaScript drives the local
// request relay: it creates the relay (0.5 seconds after `createRelay`, on the main queue), turns
// media URLs into relay URLs, sends the event "request" {"uuid", "url"} for every relayed request,
// hands JavaScript's answers (data, redirect, status code) to the relay, and stops it.
//
// Ownership: created and owned by the bridge (std::shared_ptr). It owns at most one ZmRelay at a
// time, through `relay`, the relay's only strong reference; the relay refers back to it weakly,
// as its delegate. A waiting `createRelay` step keeps the module alive until it has run.
// Destroying the module shuts its relay down; a `createRelay` step shuts the relay it replaces
// down first.
//
// Threads: the exported methods run on the module's own serial method queue. The `createRelay`
// step runs on the main queue and writes `relay` there; the other methods read it on the method
// queue; the hand-over goes through a mutex. `relayDidReceiveRequest` runs on a worker thread of
// the relay's server and sends the event from there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/promise.h"
#include "zmlib_react_player/zm_relay.h"
#include "zmlib_react_player/zm_relay_delegate.h"

class ZmConfigFetcher : public rn::EventEmitter, public ZmRelayDelegate {
 public:
  static std::string moduleName() { return ""; }
  static bool requiresMainQueueSetup() { return false; }
  static std::vector<rn::ExportedMethod> exportedMethods();

  ZmConfigFetcher();
  explicit ZmConfigFetcher(rn::DisabledObservation);
  ~ZmConfigFetcher() override;

  std::vector<std::string> supportedEvents() const override;

  // Exported methods.
  void createRelay(rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject);
  void stop();
  void convertUrl(std::optional<foundation::Url> itemUrl, rn::PromiseResolveBlock resolve,
                  rn::PromiseRejectBlock reject);
  void resolveRequestWithData(std::optional<std::string> uuid, std::optional<std::string> data,
                              std::optional<std::string> contentType);
  void resolveRequestWithRedirect(std::optional<std::string> uuid,
                                  std::optional<foundation::Url> url, bool permanent);
  void resolveRequestWithStatusCode(std::optional<std::string> uuid, std::int64_t statusCode);

  // ZmRelayDelegate
  void relayDidReceiveRequest(const foundation::Uuid& requestId,
                              const foundation::Url& upstreamUrl) override;

 private:
  std::shared_ptr<ZmRelay> currentRelay() const;

  mutable dispatch::Mutex relayMutex;
  std::shared_ptr<ZmRelay> relay GUARDED_BY(relayMutex);  // written on the main queue
};
