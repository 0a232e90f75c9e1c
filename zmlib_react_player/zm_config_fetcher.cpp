/*
 * Offers the relay to JavaScript as a React Native module. Requests come in through the delegate
 * callbacks and go out as events with an identifier; JavaScript answers by calling a method with
 * that identifier, which is parsed and handed to the relay. Conversions and answers need a relay,
 * so createRelay has to finish first: until then the promises of those calls are rejected and
 * answers without a promise are dropped. relayMutex guards the relay and its options. The options
 * belong to the module, so they can be set before a relay exists and carry over to the next one.
 */
#include "zmlib_react_player/zm_config_fetcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/dispatch/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/base64.h"
#include "platform/network/http_policy.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"

RN_EXPORT_MODULE(ZmConfigFetcher);

namespace {

constexpr auto kCreateRelayDelay = std::chrono::milliseconds(500);
constexpr char kRequestEvent[] = "request";
constexpr char kCancelledEvent[] = "requestCancelled";
constexpr char kRelayOptionsCode[] = "E_RELAY_OPTIONS";
constexpr char kBadHeaderCode[] = "E_BAD_HEADER";
constexpr char kRequestGoneCode[] = "E_REQUEST_GONE";
constexpr char kBadDataCode[] = "E_BAD_DATA";
constexpr char kRequestGoneMessage[] = "The request is not pending, or its answer has ended";
// The longest pending timeout: what a signed 32-bit count of milliseconds holds (24.8 days).
constexpr double kMaxPendingTimeout = 2147483647;

// The options of one setRelayOptions call applied to `options`; the text naming the bad key when
// one is unknown or of the wrong type, and then `options` is left as it was.
std::optional<std::string> applyRelayOptions(const rn::Value& given, RelayOptions& options) {
  const rn::Object* members = given.asObject();
  if (!members) return "setRelayOptions: the options must be an object";
  // Changes go to a copy, which replaces the original only after every key has passed. With a good
  // "keepAlive" and an unknown key in one call, neither takes effect.
  RelayOptions changed = options;
  for (const auto& [key, value] : *members) {
    // Points at the matching flag inside the copy. Any other key gives null, and "pendingTimeout"
    // is then handled in its own branch.
    bool* flag = key == "requestDetails" ? &changed.requestDetails
                 : key == "byteRanges"   ? &changed.byteRanges
                 : key == "keepAlive"    ? &changed.keepAlive
                 : key == "cancelEvents" ? &changed.cancelEvents
                                         : nullptr;
    if (flag) {
      if (!value.isBool()) return "setRelayOptions: \"" + key + "\" must be a boolean";
      *flag = *value.asBool();
    } else if (key == "pendingTimeout") {
      const auto ms = value.asNumber();
      // Written as !(>= 0) so that NaN is refused too, since comparing with NaN is false. 1.5
      // fails the test for whole numbers and infinity the upper limit. The checks come before the
      // cast, which is undefined for values out of range.
      if (!ms || !(*ms >= 0) || *ms > kMaxPendingTimeout || std::trunc(*ms) != *ms) {
        return "setRelayOptions: \"pendingTimeout\" must be a whole number of milliseconds from "
               "0 to 2147483647";
      }
      changed.pendingTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
    } else {
      return "setRelayOptions: unknown option \"" + key + "\"";
    }
  }
  options = changed;
  return std::nullopt;
}

// A header value as JavaScript gives it: text, or a whole number (a length) written in decimal.
std::optional<std::string> headerValue(const rn::Value& value) {
  if (const std::string* text = value.asString()) return *text;
  const auto number = value.asNumber();
  // The limit is 2^53 - 1, up to which a JavaScript number holds every whole number exactly. 10
  // becomes "10", while 1.5, -1 and NaN give no value.
  if (number && *number >= 0 && *number <= 9007199254740991.0 && std::trunc(*number) == *number) {
    return std::to_string(static_cast<std::int64_t>(*number));
  }
  return std::nullopt;
}
constexpr char kUrlConversionCode[] = "E_URL_CONVERSION";
constexpr char kUrlConversionMessage[] = "Could not convert the URL";

}  // namespace

// Where the first text is empty, React Native takes the JavaScript name from the selector up to
// its first colon. Three selectors begin with "resolveRequest" and would clash, so they carry
// names of their own.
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
      rn::method({"", "setRelayOptions:resolve:reject:", false}, &ZmConfigFetcher::setRelayOptions),
      rn::method({"", "beginResponse:status:headers:resolve:reject:", false},
                 &ZmConfigFetcher::beginResponse),
      rn::method({"", "writeResponse:data:resolve:reject:", false},
                 &ZmConfigFetcher::writeResponse),
      rn::method({"", "endResponse:resolve:reject:", false}, &ZmConfigFetcher::endResponse),
      // Declared without a native method: React Native leaves it out of the JavaScript interface.
      rn::missingMethod({"", "setConfigUrl:(NSString *)string", false}),
  };
}

ZmConfigFetcher::ZmConfigFetcher() = default;

ZmConfigFetcher::ZmConfigFetcher(rn::DisabledObservation disabled) : rn::EventEmitter(disabled) {}

// Reads the relay without the lock, since no other owner of the module is left when this runs.
ZmConfigFetcher::~ZmConfigFetcher() {
  // Nobody can reach the module any more; its relay goes with it, port and pending requests.
  if (relay) relay->shutdown();
}

std::vector<std::string> ZmConfigFetcher::supportedEvents() const {
  // "requestCancelled" only once an app has asked for it: an app of the plain interface sees the
  // list (in the warnings of addListener) exactly as before.
  if (listsCancelEvent.load()) return {kRequestEvent, kCancelledEvent};
  return {kRequestEvent};
}

// Copies the shared pointer under the lock, so the caller's relay stays alive even if
// createRelay's delayed block replaces it meanwhile. The lock is free again before the caller uses
// the relay.
std::shared_ptr<ZmRelay> ZmConfigFetcher::currentRelay() const {
  dispatch::MutexLock lock(relayMutex);
  return relay;
}

void ZmConfigFetcher::createRelay(rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  platform::writeLine(platform::Console::standardOutput, "createRelay after 0.5 second");
  // The delayed block holds this strong reference, so the module lives at least until the block
  // has run.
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
          // Applying the options and putting the new relay in place form one locked step. A
          // setRelayOptions call on another thread comes either before it, and its options are
          // applied here, or after it, and finds the new relay.
          dispatch::MutexLock lock(self->relayMutex);
          // Default options are skipped, as a new relay starts with them.
          if (self->relayOptions != RelayOptions{}) created->setOptions(self->relayOptions);
          replaced = std::exchange(self->relay, created);
        }
        // The replaced relay frees its port and answers its pending requests (503).
        if (replaced) replaced->shutdown();
        // Done before the promise resolves, because a relay without a delegate answers 500. The
        // relay keeps only a weak reference, so the module and its relay do not keep each other
        // alive.
        created->setDelegate(self);
        platform::writeLine(platform::Console::standardOutput, "createRelay success");
        resolve();
      });
}

void ZmConfigFetcher::stop() {
  DCHECK_ON_QUEUE(methodQueue());
  // The relay stays in place after its shutdown, so later conversions ask it, get no URL and are
  // rejected. A new createRelay replaces it.
  if (const auto relay = currentRelay()) relay->shutdown();
}

void ZmConfigFetcher::convertUrl(std::optional<foundation::Url> itemUrl,
                                 rn::PromiseResolveBlock resolve, rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  // No relay, no URL and a relay that cannot give an address all end in the same empty result and
  // the same rejection.
  const auto relayUrl = relay && itemUrl ? relay->makeRelayUrl(*itemUrl) : std::nullopt;
  if (!relayUrl) {
    reject(kUrlConversionCode, kUrlConversionMessage);
    return;
  }
  resolve(rn::Value(relayUrl->absoluteString()));
}

void ZmConfigFetcher::resolveRequestWithData(std::optional<std::string> uuid,
                                             std::optional<rn::TextOrBytes> data,
                                             std::optional<std::string> contentType) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  // There is no promise to reject here, so a call without a relay or with a malformed identifier
  // is dropped silently.
  if (!relay || !requestId) return;
  // Bytes are passed on as they are. Absent data gives null here and goes on to the Base64 branch.
  if (auto* bytes = data ? std::get_if<rn::Bytes>(&*data) : nullptr) {
    relay->respondWithData(*requestId, std::move(bytes->data), contentType.value_or(""));
    return;
  }
  // Absent data counts as invalid Base64, whereas an empty byte array was already sent above as an
  // empty body.
  auto body = data ? foundation::base64::decode(std::get<std::string>(*data)) : std::nullopt;
  if (!body) {
    rn::logWarning("ZmConfigFetcher: the data for request " + requestId->uuidString() +
                   " is not valid Base64; the request is completed with no response");
    // Completes the request with status 500, so the client is not left waiting for data that will
    // not come.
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
  // A missing redirect target still completes the request, for the same reason as undecodable
  // data.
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

void ZmConfigFetcher::setRelayOptions(rn::Value options, rn::PromiseResolveBlock resolve,
                                      rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  // Held until the relay has its options, so that createRelay's block cannot swap the relay
  // between storing them and passing them on.
  dispatch::MutexLock lock(relayMutex);
  if (auto error = applyRelayOptions(options, relayOptions)) {
    reject(kRelayOptionsCode, std::move(*error));
    return;
  }
  // Set but not cleared here, so turning the notices off later leaves the event in the list.
  // Listeners added earlier keep a known event name.
  if (relayOptions.cancelEvents) listsCancelEvent.store(true);
  // Without a relay the options just stay stored until createRelay applies them.
  if (relay) relay->setOptions(relayOptions);
  resolve();
}

void ZmConfigFetcher::beginResponse(std::optional<std::string> uuid, double statusCode,
                                    std::optional<rn::Object> headers,
                                    rn::PromiseResolveBlock resolve,
                                    rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  if (!relay || !requestId) {
    reject(kRequestGoneCode, kRequestGoneMessage);
    return;
  }
  network::StreamHead head;
  // Makes the cast well defined for every number: NaN becomes 0, 206.9 becomes 206 and 1e12
  // becomes 1000. Both ends of the range lie outside the valid HTTP statuses, so a code out of
  // range is not turned into a valid one.
  head.statusCode = static_cast<int>(
      std::clamp(std::trunc(std::isnan(statusCode) ? 0 : statusCode), -1.0, 1000.0));
  for (const auto& [name, value] : headers.value_or(rn::Object{})) {
    const auto text = headerValue(value);
    // Every header is checked before the answer begins, so a bad one later in the list cannot
    // leave a half-sent head behind.
    if (!network::isFieldName(name) || !text || !network::isFieldValue(*text)) {
      // The client gets 500, as for a body that cannot be sent.
      relay->respondWithNoResponse(*requestId);
      reject(kBadHeaderCode, "beginResponse: the header \"" + name + "\" cannot be sent");
      return;
    }
    head.fields.emplace_back(name, std::move(*text));
  }
  // Fails for a request that is unknown, already answered or already begun, so a second call for
  // the same identifier is rejected.
  if (!relay->beginResponse(*requestId, std::move(head))) {
    reject(kRequestGoneCode, kRequestGoneMessage);
    return;
  }
  resolve();
}

void ZmConfigFetcher::writeResponse(std::optional<std::string> uuid,
                                    std::optional<rn::TextOrBytes> data,
                                    rn::PromiseResolveBlock resolve,
                                    rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  if (!relay || !requestId) {
    reject(kRequestGoneCode, kRequestGoneMessage);
    return;
  }
  std::string piece;
  if (auto* bytes = data ? std::get_if<rn::Bytes>(&*data) : nullptr) {
    piece = std::move(bytes->data);
  } else if (auto decoded =
                 data ? foundation::base64::decode(std::get<std::string>(*data)) : std::nullopt) {
    piece = std::move(*decoded);
  } else {
    // Unlike in resolveRequestWithData, bad data does not finish the request: nothing reaches the
    // relay, and JavaScript can still write another piece or end the answer.
    reject(kBadDataCode, "writeResponse: the data is neither Base64 text nor bytes");
    return;
  }
  // The promise settles only when the relay reports on the piece, so JavaScript can wait for it
  // before sending the next one.
  relay->writeResponse(*requestId, std::move(piece),
                       [resolve = std::move(resolve), reject = std::move(reject)](bool written) {
                         if (written) {
                           resolve();
                         } else {
                           reject(kRequestGoneCode, kRequestGoneMessage);
                         }
                       });
}

void ZmConfigFetcher::endResponse(std::optional<std::string> uuid, rn::PromiseResolveBlock resolve,
                                  rn::PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(methodQueue());
  const auto relay = currentRelay();
  const auto requestId = uuid ? foundation::Uuid::parse(*uuid) : std::nullopt;
  // Evaluated from left to right, so the relay is asked only when both it and the identifier
  // exist. A second end of the same answer is rejected as well.
  if (!relay || !requestId || !relay->endResponse(*requestId)) {
    reject(kRequestGoneCode, kRequestGoneMessage);
    return;
  }
  resolve();
}

void ZmConfigFetcher::relayDidReceiveRequest(const foundation::Uuid& requestId,
                                             const foundation::Url& upstreamUrl) {
  sendEventWithName(kRequestEvent, rn::Object{{"uuid", requestId.uuidString()},
                                              {"url", upstreamUrl.absoluteString()}});
}

void ZmConfigFetcher::relayDidReceiveRequest(const foundation::Uuid& requestId,
                                             const foundation::Url& upstreamUrl,
                                             const ZmRequestDetails& details) {
  rn::Object headers;
  for (const auto& [name, value] : details.headers) {
    // An object holds each name once, so repeated headers are joined in order: x-token with "a"
    // and then "b" becomes "a, b". try_emplace leaves an existing entry alone and returns it for
    // appending.
    auto [entry, added] = headers.try_emplace(name, value);
    if (!added) *entry->second.asString() += ", " + value;
  }
  sendEventWithName(kRequestEvent, rn::Object{{"uuid", requestId.uuidString()},
                                              {"url", upstreamUrl.absoluteString()},
                                              {"method", details.method},
                                              {"headers", std::move(headers)}});
}

// The request is no longer pending by now: a later plain answer is dropped, and the streaming
// calls reject with E_REQUEST_GONE.
void ZmConfigFetcher::relayDidCancelRequest(const foundation::Uuid& requestId) {
  sendEventWithName(kCancelledEvent, rn::Object{{"uuid", requestId.uuidString()}});
}
