// ZmConfigFetcher: the bridge module "ZmConfigFetcher", through which JavaScript drives the local
// request relay: it creates the relay (0.5 seconds after `createRelay`, on the main queue), turns
// media URLs into relay URLs, sends the event "request" {"uuid", "url"} for every relayed request,
// hands JavaScript's answers (data, redirect, status code) to the relay, and stops it.
//
// Opt-in extensions, reached only through their own methods: `setRelayOptions` (request details
// in the event, byte ranges, keep-alive, "requestCancelled" events, a pending timeout: kept by the
// module and applied to its relay and to every later one); streamed answers (`beginResponse`,
// `writeResponse`, `endResponse`); and bodies as an ArrayBuffer or a typed array view as well as
// Base64 text (`resolveRequestWithData`, `writeResponse`).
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

#include <atomic>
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
  void resolveRequestWithData(std::optional<std::string> uuid, std::optional<rn::TextOrBytes> data,
                              std::optional<std::string> contentType);
  void resolveRequestWithRedirect(std::optional<std::string> uuid,
                                  std::optional<foundation::Url> url, bool permanent);
  void resolveRequestWithStatusCode(std::optional<std::string> uuid, std::int64_t statusCode);
  void setRelayOptions(rn::Value options, rn::PromiseResolveBlock resolve,
                       rn::PromiseRejectBlock reject);
  void beginResponse(std::optional<std::string> uuid, double statusCode,
                     std::optional<rn::Object> headers, rn::PromiseResolveBlock resolve,
                     rn::PromiseRejectBlock reject);
  void writeResponse(std::optional<std::string> uuid, std::optional<rn::TextOrBytes> data,
                     rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject);
  void endResponse(std::optional<std::string> uuid, rn::PromiseResolveBlock resolve,
                   rn::PromiseRejectBlock reject);

  // ZmRelayDelegate
  void relayDidReceiveRequest(const foundation::Uuid& requestId,
                              const foundation::Url& upstreamUrl) override;
  void relayDidReceiveRequest(const foundation::Uuid& requestId, const foundation::Url& upstreamUrl,
                              const ZmRequestDetails& details) override;
  void relayDidCancelRequest(const foundation::Uuid& requestId) override;

 private:
  std::shared_ptr<ZmRelay> currentRelay() const;

  mutable dispatch::Mutex relayMutex;
  std::shared_ptr<ZmRelay> relay GUARDED_BY(relayMutex);  // written on the main queue
  // Applied to `relay` and to every relay created later, under relayMutex so that a relay never
  // misses a change made while it is created.
  RelayOptions relayOptions GUARDED_BY(relayMutex);
  // Whether "requestCancelled" is listed among the supported events: from the first time the
  // option that sends it is on. Any thread.
  std::atomic<bool> listsCancelEvent{false};
};
