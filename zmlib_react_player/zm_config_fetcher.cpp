#include "zmlib_react_player/zm_config_fetcher.h"

#include <chrono>
#include <utility>

#include "platform/dispatch/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/base64.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"

RN_EXPORT_MODULE(ZmConfigFetcher);

namespace {

constexpr auto kCreateRelayDelay = std::chrono::milliseconds(500);
constexpr char kRequestEvent[] = "request";
constexpr char kUrlConversionCode[] = "E_URL_CONVERSION";
constexpr char kUrlConversionMessage[] = "Could not convert the URL";

}  // namespace

std::vector<rn::ExportedMethod> ZmConfigFetcher::exportedMethods() {
  return {
      rn::method({"", "createRelay:reject:", false}, &ZmConfigFetcher::createRelay),
      rn::method({"", "stop", false}, &ZmConfigFetcher::stop),
      rn::method({"", "convertUrl:resolve:reject:", false}, &ZmConfigFetcher::convertUrl),
      rn::method({"resolveRequestWithData", "resolveRequest:data:contentType:", false},
                 &ZmConfigFetcher::resolveRequestWithData),
      rn::method({"resolveRequestWithRedirect", "resolveRequest:redirect:permanent:", false},
                 &ZmConfigFetcher::resolveRequestWithRedirect),
      rn::method({"resolveRequestWithStatusCode", "resolveRequest:statusCode:", false},
                 &ZmConfigFetcher::resolveRequestWithStatusCode),
      // Declared without a native method: React Native leaves it out of the JavaScript interface.
      rn::missingMethod({"", "setConfigUrl:(NSString *)string", false}),
  };
}

ZmConfigFetcher::ZmConfigFetcher() = default;

ZmConfigFetcher::ZmConfigFetcher(rn::DisabledObservation disabled) : rn::EventEmitter(disabled) {}

ZmConfigFetcher::~ZmConfigFetcher() {
  // Nobody can reach the module any more; its relay goes with it, port and pending requests.
  if (relay) relay->shutdown();
}

std::vector<std::string> ZmConfigFetcher::supportedEvents() const { return {kRequestEvent}; }

std::shared_ptr<ZmRelay> ZmConfigFetcher::currentRelay() const {
  dispatch::MutexLock lock(relayMutex);
  return relay;
}

void ZmConfigFetcher::createRelay(rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  platform::writeLine(platform::Console::standardOutput, "createRelay after 0.5 second");
  auto self = std::static_pointer_cast<ZmConfigFetcher>(shared_from_this());
  dispatch::after(
      kCreateRelayDelay, dispatch::mainQueue(),
      [self = std::move(self), resolve = std::move(resolve), reject = std::move(reject)] {
        platform::writeLine(platform::Console::standardOutput, "createRelay");
        // The relay runs on the bridge's device; a module whose bridge is gone uses the host's.
        const auto bridge = self->bridge();
        auto created = ZmRelay::create(bridge ? bridge->device() : device::makeHostDevice());
        std::shared_ptr<ZmRelay> replaced;
        {
          dispatch::MutexLock lock(self->relayMutex);
          replaced = std::exchange(self->relay, created);
        }
        // The replaced relay frees its port and answers its pending requests (503).
        if (replaced) replaced->shutdown();
        created->setDelegate(self);
        platform::writeLine(platform::Console::standardOutput, "createRelay success");
        resolve();
      });
}

void ZmConfigFetcher::stop() {
  DCHECK_ON_QUEUE(methodQueue());
  if (const auto relay = currentRelay()) relay->shutdown();
}

void ZmConfigFetcher::convertUrl(std::optional<foundation::Url> itemUrl,
                                 rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto relayUrl = relay && itemUrl ? relay->makeRelayUrl(*itemUrl) : std::nullopt;
  if (!relayUrl) {
    reject(kUrlConversionCode, kUrlConversionMessage);
    return;
  }
  resolve(rn::Value(relayUrl->absoluteString()));
}

void ZmConfigFetcher::resolveRequestWithData(std::optional<std::string> uuid,
                                             std::optional<std::string> data,
                                             std::optional<std::string> contentType) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  if (!relay || !requestId) return;
  auto body = data ? foundation::base64::decode(*data) : std::nullopt;
  if (!body) {
    rn::logWarning("ZmConfigFetcher: the data for request " + requestId->uuidString() +
                   " is not valid Base64; the request is completed with no response");
    relay->respondWithNoResponse(*requestId);
    return;
  }
  relay->respondWithData(*requestId, std::move(*body), contentType.value_or(""));
}

void ZmConfigFetcher::resolveRequestWithRedirect(std::optional<std::string> uuid,
                                                 std::optional<foundation::Url> url,
                                                 bool permanent) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  if (!relay || !requestId) return;
  if (!url) {
    relay->respondWithNoResponse(*requestId);
    return;
  }
  relay->respondWithRedirect(*requestId, *url, permanent);
}

void ZmConfigFetcher::resolveRequestWithStatusCode(std::optional<std::string> uuid,
                                                   std::int64_t statusCode) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  if (!relay || !requestId) return;
  relay->respondWithStatusCode(*requestId, static_cast<long>(statusCode));
}

void ZmConfigFetcher::relayDidReceiveRequest(const foundation::Uuid& requestId,
                                             const foundation::Url& upstreamUrl) {
  sendEventWithName(kRequestEvent, rn::Object{{"uuid", requestId.uuidString()},
                                              {"url", upstreamUrl.absoluteString()}});
}
