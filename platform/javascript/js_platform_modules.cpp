/*
 * Provides the native modules that React Native's JavaScript expects from its host, among them
 * timers, networking, blobs, exception logging and view management. makePlatformModules builds
 * them for one BatchedBridge; the method lambdas share state objects such as Timing, Networking
 * and UiManager, which hold that bridge weakly and so do not keep it alive. Answers return through
 * callbacks, promises, function calls or device events. Timer, request and blob state belongs to
 * the JavaScript queue. View changes go into a locked ShadowTree first and then, for views with a
 * view manager, to the main queue.
 */
#include "platform/javascript/js_platform_modules.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "platform/device/system_version.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/base64.h"
#include "platform/javascript/js_fetch_client.h"
#include "platform/javascript/js_shadow_tree.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/log.h"
#include "platform/react_native/ui_manager.h"

namespace js {

using rn::Array;
using rn::MethodKind;
using rn::Object;
using rn::PromiseBlocks;
using rn::Value;

namespace {

using Clock = std::chrono::steady_clock;

// The react-native release whose JavaScript this host answers.
constexpr int kReactNativeMinor = 76;
constexpr int kReactNativePatch = 9;
// The screen's scale and the text scale that DeviceInfo reports.
constexpr double kScreenScale = 3;
constexpr double kFontScale = 1;
// How often idle callbacks are offered while JavaScript asks for them.
constexpr auto kIdleFrame = std::chrono::milliseconds(16);
// The shortest period of a repeating timer.
constexpr auto kMinimumTimerPeriod = std::chrono::milliseconds(1);

// A missing argument reads as undefined, so a method may be called with fewer arguments than it
// knows. The reference points into the array or at the static value and must not outlive the
// array.
const Value& argument(const Array& arguments, std::size_t i) {
  static const Value kUndefined;
  return i < arguments.size() ? arguments[i] : kUndefined;
}

// A missing argument, another type, NaN and infinity all give the fallback. Ids read this way can
// therefore serve as map keys, whose ordering NaN would break.
double number(const Array& arguments, std::size_t i, double fallback = 0) {
  const auto value = argument(arguments, i).asNumber();
  return value && std::isfinite(*value) ? *value : fallback;
}

std::optional<double> callback(const Array& arguments, std::size_t i) {
  return protocol::callbackId(argument(arguments, i));
}

// Wall-clock time rather than Clock, because createTimer compares it with a time taken by
// JavaScript, which does not share the steady clock's origin.
double epochMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fits a handler without a result to the form of HostMethod; the promise blocks are not passed on,
// and the returned value carries nothing.
HostMethod async(std::string name, std::function<void(Array)> run) {
  return HostMethod{std::move(name), MethodKind::async,
                    [run = std::move(run)](Array arguments, const PromiseBlocks&) {
                      run(std::move(arguments));
                      return Value();
                    }};
}

// The handler answers through the blocks, so the value returned here is no result.
HostMethod promise(std::string name, std::function<void(Array, const PromiseBlocks&)> run) {
  return HostMethod{std::move(name), MethodKind::promise,
                    [run = std::move(run)](Array arguments, const PromiseBlocks& blocks) {
                      run(std::move(arguments), blocks);
                      return Value();
                    }};
}

// addListener / removeListeners of a module that JavaScript wraps in a NativeEventEmitter; the
// host sends its events whether or not anyone listens.
void addListenerMethods(HostModule& module) {
  module.methods.push_back(async("addListener", [](Array) {}));
  module.methods.push_back(async("removeListeners", [](Array) {}));
}

// --- constants-only modules ---------------------------------------------------------------

HostModule platformConstants(const rn::Bridge* bridge) {
  // Without a bridge there is no device to ask, and a fixed version stands in.
  const std::string osVersion =
      bridge ? device::toString(bridge->device()->systemVersion()) : std::string("17.0");
  return HostModule{"PlatformConstants",
                    Value(Object{{"forceTouchAvailable", false},
                                 {"interfaceIdiom", "phone"},
                                 {"isTesting", false},
                                 {"osVersion", osVersion},
                                 {"reactNativeVersion", Value(Object{{"major", 0},
                                                                     {"minor", kReactNativeMinor},
                                                                     {"patch", kReactNativePatch},
                                                                     {"prerelease", nullptr}})},
                                 {"systemName", "iOS"},
                                 {"isMacCatalyst", false}}),
                    {}};
}

HostModule deviceInfo(const rn::Bridge* bridge) {
  const device::ScreenSize size =
      bridge ? bridge->device()->screenSize() : device::kDefaultScreenSize;
  // One set of dimensions serves as both window and screen, so the app is taken to fill the whole
  // screen.
  const Value dimensions(Object{{"width", static_cast<double>(size.width)},
                                {"height", static_cast<double>(size.height)},
                                {"scale", kScreenScale},
                                {"fontScale", kFontScale}});
  return HostModule{
      "DeviceInfo",
      Value(Object{{"Dimensions", Value(Object{{"window", dimensions}, {"screen", dimensions}})},
                   {"isIPhoneX_deprecated", false}}),
      {}};
}

HostModule sourceCode(const std::string& bundleUrl) {
  return HostModule{"SourceCode", Value(Object{{"scriptURL", bundleUrl}}), {}};
}

HostModule appState(const std::weak_ptr<BatchedBridge>& weak) {
  HostModule module{"AppState", Value(Object{{"initialAppState", "active"}}), {}};
  // The success callback is argument 0. It is invoked only when the id is valid and the bridge
  // still exists; the state reported is the same as in the constants.
  module.methods.push_back(async("getCurrentAppState", [weak](Array arguments) {
    auto bridge = weak.lock();
    if (const auto success = callback(arguments, 0); bridge && success) {
      bridge->invokeCallback(*success, Array{Value(Object{{"app_state", "active"}})});
    }
  }));
  addListenerMethods(module);
  return module;
}

HostModule i18nManager() {
  HostModule module{
      "I18nManager",
      Value(
          Object{{"isRTL", false}, {"doLeftAndRightSwapInRTL", true}, {"localeIdentifier", "en"}}),
      {}};
  // Accepted without effect: the direction reported in the constants does not change.
  for (const char* name : {"allowRTL", "forceRTL", "swapLeftAndRightInRTL"}) {
    module.methods.push_back(async(name, [](Array) {}));
  }
  return module;
}

// --- ExceptionsManager ----------------------------------------------------------------------

std::string frameNumber(const Value* value) {
  // A frame without a usable number still gets a place in the text, as "?".
  const auto n = value && value->isNumber() ? rn::toInteger(*value) : std::nullopt;
  return n ? std::to_string(*n) : std::string("?");
}

// Takes a pointer so that the result of Value::get can be passed straight in. A missing key and a
// value that is no string both read as an empty string.
std::string text(const Value* value) {
  const std::string* string = value ? value->asString() : nullptr;
  return string ? *string : std::string();
}

// "message" then one indented line per frame, "method@file:line:column", as uncaught errors are
// written.
std::string describeException(std::string message, const Value* stack) {
  if (const Array* frames = stack ? stack->asArray() : nullptr) {
    for (const Value& frame : *frames) {
      std::string method = text(frame.get("methodName"));
      message += "\n    " + (method.empty() ? std::string("<unknown>") : method) + "@" +
                 text(frame.get("file")) + ":" + frameNumber(frame.get("lineNumber")) + ":" +
                 frameNumber(frame.get("column"));
    }
  }
  return message;
}

HostModule exceptionsManager(const std::weak_ptr<BatchedBridge>& weak) {
  HostModule module{"ExceptionsManager", Value::null(), {}};
  // Each method gets its own copy of this lambda, and with it a weak pointer; a report that comes
  // after the bridge has gone is dropped.
  auto log = [weak](std::string text) {
    if (auto bridge = weak.lock()) bridge->runtime()->log(JsLogLevel::error, text);
  };
  module.methods.push_back(async("reportException", [log](Array arguments) {
    const Value& data = argument(arguments, 0);
    // A console.error has been written by the console already.
    if (text(data.get("name")) == "console.error") return;
    // A report without isFatal counts as not fatal and is logged without the "Uncaught" prefix.
    const Value* fatal = data.get("isFatal");
    const bool isFatal = fatal && fatal->truthy();
    log(describeException((isFatal ? "Uncaught " : "") + text(data.get("message")),
                          data.get("stack")));
  }));
  // Unlike reportException, this and the soft form below take the message and the stack as two
  // separate arguments.
  module.methods.push_back(async("reportFatalException", [log](Array arguments) {
    log(describeException("Uncaught " + text(&argument(arguments, 0)), &argument(arguments, 1)));
  }));
  module.methods.push_back(async("reportSoftException", [log](Array arguments) {
    log(describeException(text(&argument(arguments, 0)), &argument(arguments, 1)));
  }));
  // This and dismissRedbox do nothing, since errors are only written to the log and no box is
  // shown.
  module.methods.push_back(async("updateExceptionMessage", [](Array) {}));
  module.methods.push_back(async("dismissRedbox", [](Array) {}));
  return module;
}

// --- Timing ---------------------------------------------------------------------------------

class Timing : public std::enable_shared_from_this<Timing> {
 public:
  // queue must be the JavaScript queue of the bridge: the methods check that they run on it, and
  // the wake-ups are posted to it, so the timers need no lock.
  Timing(std::weak_ptr<BatchedBridge> bridge, dispatch::QueuePtr queue)
      : bridge_(std::move(bridge)), queue_(std::move(queue)) {}

  // A timer with an id already in use replaces the old one. Times are in milliseconds, and
  // jsSchedulingTime is wall-clock time.
  void createTimer(double id, double durationMs, double jsSchedulingTime, bool repeats) {
    DCHECK_ON_QUEUE(queue_);
    // Written as a negation so that NaN becomes zero together with negative durations.
    if (!(durationMs > 0)) durationMs = 0;
    if (durationMs == 0 && !repeats) {
      // As iOS does: a one-off timer of no duration is called at once.
      timers_.erase(id);
      if (auto bridge = bridge_.lock())
        bridge->callFunction("JSTimers", "callTimers", Array{Array{id}});
      return;
    }
    // The time since JavaScript scheduled it counts (clocks of the two sides may differ a little).
    const double elapsed = std::clamp(epochMilliseconds() - jsSchedulingTime, 0.0, durationMs);
    // The cap of 1e12 ms, about 31 years, keeps the conversion to clock ticks inside 64 bits. The
    // minimum keeps a repeating timer of 0 ms from being due again within the same instant.
    const auto period = std::max<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(std::min(durationMs, 1e12))),
        kMinimumTimerPeriod);
    // A 100 ms timer that arrives 30 ms after it was scheduled is due in 70 ms. A scheduling time
    // in the future counts as no time elapsed, and one long past makes the timer due now.
    const auto due =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(std::min(durationMs - elapsed, 1e12)));
    // Stored before the wake-up is posted, so fire finds it. A wake-up left from a replaced timer
    // still comes and simply calls whatever is due then.
    timers_[id] = Timer{due, period, repeats};
    wakeAt(due);
  }

  // The posted wake-up is not cancelled; fire finds nothing due for it and returns. An unknown id
  // is ignored.
  void deleteTimer(double id) {
    DCHECK_ON_QUEUE(queue_);
    timers_.erase(id);
  }

  // Turning events off lets the queued frame end the chain. The test of idleScheduled_ keeps a
  // quick off and on within one frame from starting a second chain beside the first.
  void setSendIdleEvents(bool send) {
    DCHECK_ON_QUEUE(queue_);
    sendIdleEvents_ = send;
    if (send && !idleScheduled_) scheduleIdleFrame();
  }

 private:
  // period matters only for a repeating timer.
  struct Timer {
    Clock::time_point due;
    Clock::duration period;
    bool repeats = false;
  };

  // Not tied to one timer: it asks fire to look at all of them at that time. A due time in the
  // past gives a delay of zero, and the weak pointer lets Timing go away while wake-ups are
  // pending.
  void wakeAt(Clock::time_point due) {
    dispatch::after(std::max<Clock::duration>(due - Clock::now(), Clock::duration::zero()), queue_,
                    [weak = weak_from_this()] {
                      if (auto self = weak.lock()) self->fire();
                    });
  }

  // Calls every timer that is due, all in one callTimers.
  void fire() {
    DCHECK_ON_QUEUE(queue_);
    // Read once, so that all timers of this pass are judged against the same time.
    const auto now = Clock::now();
    std::vector<double> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      Timer& timer = it->second;
      if (timer.due > now) {
        ++it;
        continue;
      }
      due.push_back(it->first);
      if (timer.repeats) {
        // Counting from the due time keeps the beat: due at 100 with a period of 16 and called at
        // 105, it is next due at 116. Called as late as 300, it is next due at 301, so missed
        // periods are skipped rather than made up one by one.
        timer.due = std::max(timer.due + timer.period, now + kMinimumTimerPeriod);
        wakeAt(timer.due);
        ++it;
      } else {
        // One-off timers leave the map before JavaScript is called.
        it = timers_.erase(it);
      }
    }
    // Happens when the timer behind this wake-up was deleted or replaced, or was already called by
    // an earlier pass.
    if (due.empty()) return;
    // In the order JavaScript made them (its ids grow), as callTimers runs them.
    std::sort(due.begin(), due.end());
    // callTimers takes one argument, the list of ids, which is why the list is wrapped in another
    // array. The call comes after the loop, so nothing it leads to can disturb the iteration.
    Array ids(due.begin(), due.end());
    if (auto bridge = bridge_.lock()) bridge->callFunction("JSTimers", "callTimers", Array{ids});
  }

  // Each frame queues the next, until sendIdleEvents_ is off or Timing or its queue's work ends.
  // At most one frame is pending.
  void scheduleIdleFrame() {
    idleScheduled_ = true;
    dispatch::after(kIdleFrame, queue_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before the test below, so that a chain which stops here can be started again by
      // setSendIdleEvents.
      self->idleScheduled_ = false;
      if (!self->sendIdleEvents_) return;
      if (auto bridge = self->bridge_.lock()) {
        // The argument is the wall-clock time at which this frame begins.
        bridge->callFunction("JSTimers", "callIdleCallbacks", Array{epochMilliseconds()});
      }
      // Queued even when the bridge has gone, for as long as Timing itself lives.
      self->scheduleIdleFrame();
    });
  }

  const std::weak_ptr<BatchedBridge> bridge_;
  const dispatch::QueuePtr queue_;
  // Keyed by the id as JavaScript gives it, a number. createTimer and deleteTimer receive ids
  // through number(), so they are finite.
  std::map<double, Timer> timers_;  // JavaScript queue
  bool sendIdleEvents_ = false;
  bool idleScheduled_ = false;
};

// The three lambdas own the Timing object together, so it lives as long as the module's methods
// do.
HostModule timing(const std::weak_ptr<BatchedBridge>& weak, const dispatch::QueuePtr& queue) {
  auto state = std::make_shared<Timing>(weak, queue);
  HostModule module{"Timing", Value::null(), {}};
  module.methods.push_back(async("createTimer", [state](Array arguments) {
    // The order of the arguments is id, duration, scheduling time, repeats.
    state->createTimer(number(arguments, 0), number(arguments, 1), number(arguments, 2),
                       argument(arguments, 3).truthy());
  }));
  module.methods.push_back(
      async("deleteTimer", [state](Array arguments) { state->deleteTimer(number(arguments, 0)); }));
  module.methods.push_back(async("setSendIdleEvents", [state](Array arguments) {
    state->setSendIdleEvents(argument(arguments, 0).truthy());
  }));
  return module;
}

// --- BlobModule and FileReaderModule --------------------------------------------------------

// The bytes behind React Native's Blob objects, by blob id. JavaScript queue.
class BlobStore {
 public:
  // An existing blob with the same id is replaced.
  void put(std::string id, std::string bytes) {
    blobs_.insert_or_assign(std::move(id), std::make_shared<const std::string>(std::move(bytes)));
  }
  void release(const std::string& id) { blobs_.erase(id); }
  // The bytes a blob object ({blobId, offset, size}) stands for; none for an unknown blob or a
  // range outside it.
  std::optional<std::string> read(const Value& blob) const {
    // Of 10 bytes, offset 4 with size 100 gives the last 6, as a size that is too long is cut. No
    // size gives the rest, offset 10 gives an empty string, and offset 11 gives none.
    const auto found = blobs_.find(text(blob.get("blobId")));
    if (found == blobs_.end()) return std::nullopt;
    const std::string& bytes = *found->second;
    const double offset = blob.get("offset") ? blob.get("offset")->asNumber().value_or(0) : 0;
    const double size = blob.get("size") ? blob.get("size")->asNumber().value_or(-1) : -1;
    // The negated test refuses NaN as well. It comes before the cast below, because converting a
    // negative or too large double to an unsigned integer is undefined.
    if (!(offset >= 0) || offset > static_cast<double>(bytes.size())) return std::nullopt;
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t length = size < 0
                                   ? bytes.size() - start
                                   : std::min(bytes.size() - start, static_cast<std::size_t>(size));
    return bytes.substr(start, length);
  }
  // The counter only grows, so an id made here is not handed out twice by the same store, even
  // after a release.
  std::string newId() { return "quorvanel-blob-" + std::to_string(++lastId_); }

 private:
  std::map<std::string, std::shared_ptr<const std::string>> blobs_;
  std::uint64_t lastId_ = 0;
};

HostModule blobModule(const std::shared_ptr<BlobStore>& store) {
  HostModule module{
      "BlobModule", Value(Object{{"BLOB_URI_SCHEME", "blob"}, {"BLOB_URI_HOST", nullptr}}), {}};
  // Accepted without effect. Blob bodies and blob responses work without a handler, because
  // Networking uses the store directly.
  for (const char* name : {"addNetworkingHandler", "addWebSocketHandler", "removeWebSocketHandler",
                           "sendOverSocket"}) {
    module.methods.push_back(async(name, [](Array) {}));
  }
  // Joins the parts in order and stores them under the id that JavaScript chose in argument 1. No
  // parts give an empty blob.
  module.methods.push_back(async("createFromParts", [store](Array arguments) {
    std::string bytes;
    if (const Array* parts = argument(arguments, 0).asArray()) {
      for (const Value& part : *parts) {
        const Value* data = part.get("data");
        // A part of type "string" carries its text in data; for another type data is a blob
        // object, read with its own offset and size.
        if (text(part.get("type")) == "string") {
          bytes += text(data);
        } else if (data) {
          // A blob that cannot be read adds nothing, and the remaining parts are still joined.
          bytes += store->read(*data).value_or(std::string());
        }
      }
    }
    store->put(text(&argument(arguments, 1)), std::move(bytes));
  }));
  module.methods.push_back(async(
      "release", [store](Array arguments) { store->release(text(&argument(arguments, 0))); }));
  return module;
}

// Works on the same store as BlobModule and Networking, so a response body kept as a blob can be
// read here by its id.
HostModule fileReaderModule(const std::shared_ptr<BlobStore>& store) {
  HostModule module{"FileReaderModule", Value::null(), {}};
  module.methods.push_back(promise("readAsText", [store](Array arguments, const PromiseBlocks& p) {
    auto bytes = store->read(argument(arguments, 0));
    if (!bytes) return p.reject("EUNSPECIFIED", "The blob is not readable");
    p.resolve(Value(std::move(*bytes)));
  }));
  module.methods.push_back(
      promise("readAsDataURL", [store](Array arguments, const PromiseBlocks& p) {
        const Value& blob = argument(arguments, 0);
        auto bytes = store->read(blob);
        if (!bytes) return p.reject("EUNSPECIFIED", "The blob is not readable");
        const std::string type = text(blob.get("type"));
        // The bytes "Hi" with type text/plain give "data:text/plain;base64,SGk=". A blob without a
        // type is labelled as plain bytes.
        p.resolve(Value("data:" + (type.empty() ? std::string("application/octet-stream") : type) +
                        ";base64," + foundation::base64::encode(*bytes)));
      }));
  return module;
}

// --- Networking -----------------------------------------------------------------------------

class Networking : public std::enable_shared_from_this<Networking> {
 public:
  Networking(std::weak_ptr<BatchedBridge> bridge, dispatch::QueuePtr queue,
             std::shared_ptr<BlobStore> blobs)
      : bridge_(std::move(bridge)),
        queue_(std::move(queue)),
        blobs_(std::move(blobs)),
        client_(FetchClient::create()) {}
  // Drops the transfers still running. A result that is already on its way to the JavaScript queue
  // finds the weak pointer empty and is ignored.
  ~Networking() { client_->shutdown(); }

  // Turns JavaScript's query into a FetchRequest and starts it. A request that cannot be built
  // still gets its id and then a completion event with the reason, so JavaScript is not left
  // waiting.
  void sendRequest(const Value& query, std::optional<double> callbackId) {
    DCHECK_ON_QUEUE(queue_);
    auto bridge = bridge_.lock();
    if (!bridge) return;
    const double requestId = nextRequestId_++;
    // JavaScript learns the id before any event of this request is sent, so it can match those
    // events to the request.
    if (callbackId) bridge->invokeCallback(*callbackId, Array{requestId});

    FetchRequest request;
    request.url = text(query.get("url"));
    const std::string method = text(query.get("method"));
    request.method = method.empty() ? std::string("GET") : method;
    if (const Object* headers = query.get("headers") ? query.get("headers")->asObject() : nullptr) {
      for (const auto& [name, value] : *headers) {
        // Header values that are not strings are left out.
        if (const std::string* string = value.asString())
          request.headers.emplace_back(name, *string);
      }
    }
    // The first kind found decides, in the order string, base64, blob; without data the request
    // has no body. Form data and file URIs are refused here rather than sent as an empty body.
    const Value* data = query.get("data");
    if (const std::string* body =
            data && data->get("string") ? data->get("string")->asString() : nullptr) {
      request.body = *body;
    } else if (const std::string* encoded =
                   data && data->get("base64") ? data->get("base64")->asString() : nullptr) {
      auto bytes = foundation::base64::decode(*encoded);
      if (!bytes) return complete(requestId, "The request body is not valid Base64");
      request.body = std::move(*bytes);
    } else if (const Value* blob = data ? data->get("blob") : nullptr) {
      // The blob's bytes are copied into the request, so releasing the blob afterwards does not
      // affect the upload.
      auto bytes = blobs_->read(*blob);
      if (!bytes) return complete(requestId, "The request body's blob is not readable");
      request.body = std::move(*bytes);
    } else if (data && (data->get("formData") || data->get("uri"))) {
      return complete(requestId, "Request bodies of this kind are not supported");
    }
    const std::string responseType = text(query.get("responseType"));
    // Checked before anything is sent. A query without a response type is refused as well.
    if (responseType != "text" && responseType != "base64" && responseType != "blob") {
      return complete(requestId, "Responses of type " + responseType + " are not supported");
    }
    const Value* incremental = query.get("incrementalUpdates");
    // Incremental updates apply to text alone; the other types are delivered whole as they are
    // encoded or stored in one piece.
    const bool incrementalText = responseType == "text" && incremental && incremental->truthy();

    // The completion runs on the client's queue, so it touches no member and only posts the result
    // to the JavaScript queue. The weak pointer is locked there, which keeps a last reference from
    // being dropped on the client's queue.
    client_->start(std::move(request), [weak = weak_from_this(), queue = queue_, requestId,
                                        responseType, incrementalText](FetchResult result) {
      dispatch::async(queue, [weak, requestId, responseType, incrementalText,
                              result = std::move(result)]() mutable {
        if (auto self = weak.lock()) {
          self->finish(requestId, responseType, incrementalText, std::move(result));
        }
      });
    });
  }

  // The transfer itself goes on; its id is remembered so that finish drops the result without
  // sending any event.
  void abortRequest(double requestId) {
    DCHECK_ON_QUEUE(queue_);
    aborted_.insert(requestId);
  }

 private:
  // The body is an array that holds the values the JavaScript listener unpacks by position. After
  // the bridge has gone, events are dropped.
  void emit(const char* event, Array body) {
    if (auto bridge = bridge_.lock()) bridge->emitDeviceEvent(event, Value(std::move(body)));
  }

  // The way every failure, whether before or during the transfer, is reported to JavaScript.
  void complete(double requestId, std::string error) {
    emit("didCompleteNetworkResponse", Array{requestId, std::move(error), false});
  }

  // Sends the events of a finished transfer in a fixed order: response, then data, then
  // completion. A failed transfer sends the completion alone.
  void finish(double requestId, const std::string& responseType, bool incrementalText,
              FetchResult result) {
    DCHECK_ON_QUEUE(queue_);
    // erase tells whether the id was there and forgets it in the same step.
    if (aborted_.erase(requestId)) return;
    if (auto* failure = std::get_if<std::string>(&result)) return complete(requestId, *failure);
    auto& response = std::get<FetchResponse>(result);
    Object headers;
    std::string contentType;
    for (auto& [name, value] : response.headers) {
      // The first Content-Type found, in whatever letter case, becomes the type of a blob
      // response.
      if (contentType.empty() && strcasecmp(name.c_str(), "content-type") == 0) contentType = value;
      // A header that occurs twice is joined: Vary with "a" and then "b" becomes "a, b", since the
      // object can hold a name only once.
      auto [it, inserted] = headers.try_emplace(name, value);
      if (!inserted) *it->second.asString() += ", " + value;
    }
    emit("didReceiveNetworkResponse", Array{requestId, static_cast<double>(response.status),
                                            Value(std::move(headers)), response.url});
    // Taken before the body is moved away in the branches below.
    const double length = static_cast<double>(response.body.size());
    if (responseType == "blob") {
      const std::string blobId = blobs_->newId();
      // Stored before the event goes out, so that the blob is readable when JavaScript hears of
      // it.
      blobs_->put(blobId, std::move(response.body));
      emit("didReceiveNetworkData",
           Array{requestId,
                 Value(Object{
                     {"blobId", blobId}, {"offset", 0}, {"size", length}, {"type", contentType}})});
    } else if (responseType == "base64") {
      emit("didReceiveNetworkData", Array{requestId, foundation::base64::encode(response.body)});
    } else if (incrementalText) {
      // All of the text arrives in one piece, so progress and total are both the full length.
      emit("didReceiveNetworkIncrementalData",
           Array{requestId, std::move(response.body), length, length});
    } else {
      emit("didReceiveNetworkData", Array{requestId, std::move(response.body)});
    }
    emit("didCompleteNetworkResponse", Array{requestId, "", false});
  }

  const std::weak_ptr<BatchedBridge> bridge_;
  const dispatch::QueuePtr queue_;
  const std::shared_ptr<BlobStore> blobs_;
  const std::shared_ptr<FetchClient> client_;
  double nextRequestId_ = 1;  // JavaScript queue
  std::set<double> aborted_;  // JavaScript queue
};

HostModule networking(const std::weak_ptr<BatchedBridge>& weak, const dispatch::QueuePtr& queue,
                      const std::shared_ptr<BlobStore>& blobs) {
  auto state = std::make_shared<Networking>(weak, queue, blobs);
  HostModule module{"Networking", Value::null(), {}};
  module.methods.push_back(async("sendRequest", [state](Array arguments) {
    state->sendRequest(argument(arguments, 0), callback(arguments, 1));
  }));
  module.methods.push_back(async(
      "abortRequest", [state](Array arguments) { state->abortRequest(number(arguments, 0)); }));
  // FetchClient does not switch on curl's cookie handling, so there is nothing to clear and the
  // answer is false.
  module.methods.push_back(async("clearCookies", [weak](Array arguments) {
    auto bridge = weak.lock();
    if (const auto done = callback(arguments, 0); bridge && done) {
      bridge->invokeCallback(*done, Array{false});
    }
  }));
  addListenerMethods(module);
  return module;
}

// --- UIManager ------------------------------------------------------------------------------

// onX -> topX, as React Native names the native side of an event prop.
std::string topEventName(const std::string& prop) {
  // onChange becomes topChange, and so does change, whose first letter is raised below. A bare
  // "on" is too short to be a prefix and becomes topOn.
  if (prop.size() > 2 && prop.compare(0, 2, "on") == 0) return "top" + prop.substr(2);
  std::string name = prop;
  // The cast is needed because toupper is undefined for a negative char.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "top" + name;
}

// The property type by which a view manager marks an event prop; constants and withEventHandlers
// treat such props apart from plain ones.
constexpr char kDirectEventType[] = "RCTDirectEventBlock";

// A React tag or an index from JavaScript: a number, clamped to the integers; -1 for anything
// else (no view has it, no list reaches it).
ShadowTree::Tag tagOf(const Value& value) {
  const auto tag = value.isNumber() ? rn::toInteger(value) : std::nullopt;
  return tag.value_or(-1);
}

// Shared between a UiManager and describeViews, which may run on another thread; hence the mutex
// beside the tree.
struct ViewTreeState {
  dispatch::Mutex mutex;
  ShadowTree tree GUARDED_BY(mutex);
};

dispatch::Mutex latestTreeMutex;
// Follows the UiManager made last. Being weak, it does not keep the tree of a discarded manager
// alive.
std::weak_ptr<ViewTreeState> latestTree GUARDED_BY(latestTreeMutex);

// Carries out JavaScript's view operations. The shadow tree records every view, while the views of
// known view managers are also created, updated and removed through rn::UIManager on the main
// queue. managers_ is filled once in the constructor; managed_ says which tags exist on the native
// side.
class UiManager {
 public:
  UiManager(std::weak_ptr<BatchedBridge> bridge, std::shared_ptr<rn::Bridge> rnBridge)
      : bridge_(std::move(bridge)),
        rnBridge_(std::move(rnBridge)),
        tree_(std::make_shared<ViewTreeState>()) {
    if (rnBridge_) {
      for (auto& description : rnBridge_->moduleDescriptions()) {
        if (description.viewManager) {
          const std::string component = description.viewManager->componentName;
          // The descriptions are read at this moment, so a view manager registered later is not
          // seen. If two claim one component name, the first is kept.
          managers_.emplace(component, Manager{description.name, *description.viewManager});
        }
      }
    }
    dispatch::MutexLock lock(latestTreeMutex);
    latestTree = tree_;
  }

  // One view config per view manager, as iOS exports them.
  Value constants() const {
    Object constants;
    for (const auto& [component, manager] : managers_) {
      Object nativeProps;
      Object directEvents;
      for (const auto& property : manager.description.properties) {
        // An event prop is listed twice. For onTap, NativeProps says BOOL, so JavaScript passes a
        // flag instead of a function, and directEventTypes maps topTap back to onTap.
        if (property.typeName == kDirectEventType) {
          nativeProps.emplace(property.name, "BOOL");
          directEvents.emplace(topEventName(property.name),
                               Value(Object{{"registrationName", property.name}}));
        } else {
          nativeProps.emplace(property.name, property.typeName);
        }
      }
      constants.emplace(component,
                        Value(Object{{"Manager", manager.moduleName},
                                     {"NativeProps", Value(std::move(nativeProps))},
                                     {"baseModuleName", "RCTView"},
                                     {"bubblingEventTypes", Value(Object{})},
                                     {"directEventTypes", Value(std::move(directEvents))}}));
    }
    return Value(std::move(constants));
  }

  // The tree gets the props as JavaScript gave them, before handlers replace the event flags. If
  // the tree refuses the view, nothing is sent to the main queue.
  void createView(ShadowTree::Tag tag, const std::string& viewName, Object props) {
    if (const auto error =
            withTree([&](ShadowTree& tree) { return tree.createView(tag, viewName, props); })) {
      return rn::logWarning("createView: " + *error);
    }
    const auto manager = managers_.find(viewName);
    // A component without a view manager exists in the shadow tree alone.
    if (manager == managers_.end()) return;
    // Remembered so that later updates and the removal reach the native view too.
    managed_.emplace(tag, viewName);
    Object nativeProps = withEventHandlers(tag, manager->second, std::move(props));
    onMain([tag, viewName, nativeProps = std::move(nativeProps)](rn::UIManager& ui) {
      ui.createView(tag, viewName, nativeProps);
    });
  }

  void updateView(ShadowTree::Tag tag, Object props) {
    if (const auto error =
            withTree([&](ShadowTree& tree) { return tree.updateView(tag, props); })) {
      return rn::logWarning("updateView: " + *error);
    }
    const auto managed = managed_.find(tag);
    if (managed == managed_.end()) return;
    // at() finds the manager without a check, because managed_ holds only names that createView
    // found in managers_, and managers_ does not change after construction.
    Object nativeProps = withEventHandlers(tag, managers_.at(managed->second), std::move(props));
    onMain([tag, nativeProps = std::move(nativeProps)](rn::UIManager& ui) {
      ui.updateView(tag, nativeProps);
    });
  }

  void setChildren(ShadowTree::Tag container, std::vector<ShadowTree::Tag> children) {
    if (const auto error = withTree([&](ShadowTree& tree) {
          // The root must exist before children can be put under it, and JavaScript does not
          // announce it by a call of its own here.
          ensureRoot(tree, container);
          return tree.setChildren(container, children);
        })) {
      rn::logWarning("setChildren: " + *error);
    }
  }

  // After the container come the indexes moved from, the indexes moved to, the tags to add, the
  // places for them and the indexes to remove, in arguments 1 to 5.
  void manageChildren(ShadowTree::Tag container, const Array& arguments) {
    // A missing list or one that is no array counts as empty.
    auto tags = [&](std::size_t i) {
      std::vector<ShadowTree::Tag> list;
      if (const Array* array = argument(arguments, i).asArray()) {
        for (const Value& v : *array) list.push_back(tagOf(v));
      }
      return list;
    };
    auto indexes = [&](std::size_t i) {
      std::vector<std::size_t> list;
      // A negative index becomes the largest size_t, which lies outside every list, instead of
      // passing for a small position.
      for (const auto tag : tags(i))
        list.push_back(tag < 0 ? SIZE_MAX : static_cast<std::size_t>(tag));
      return list;
    };
    if (const auto error = withTree([&](ShadowTree& tree) {
          ensureRoot(tree, container);
          return tree.manageChildren(container, indexes(1), indexes(2), tags(3), indexes(4),
                                     indexes(5));
        })) {
      return rn::logWarning(*error);
    }
    // Removed children may have native views, which have to be taken away as well.
    forgetRemovedViews();
  }

  void removeSubviews(ShadowTree::Tag container) {
    withTree([&](ShadowTree& tree) -> std::optional<std::string> {
      const auto* node = tree.find(container);
      if (!node) return std::nullopt;
      // Names every child for removal: with three children the list is 0, 1, 2. It is built under
      // the same lock as the removal, so the count cannot change in between. An unknown container
      // is ignored.
      std::vector<std::size_t> all(node->children.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      return tree.manageChildren(container, {}, {}, {}, {}, all);
    });
    forgetRemovedViews();
  }

  // An error from the tree is not logged here; the clean-up afterwards runs in either case.
  void removeRootView(ShadowTree::Tag tag) {
    withTree([&](ShadowTree& tree) { return tree.removeRootView(tag); });
    forgetRemovedViews();
  }

  // Sent for any tag, whether or not the view is in managed_; the native side decides what to do
  // with it.
  void dispatchCommand(ShadowTree::Tag tag, Value command, Array arguments) {
    // After the views made before it, which the main queue makes in order.
    onMain([tag, command = std::move(command),
            arguments = std::move(arguments)](rn::UIManager& ui) mutable {
      ui.dispatchViewManagerCommand(tag, command, std::move(arguments));
    });
  }

  // width and height props, for measure answers.
  std::pair<double, double> size(ShadowTree::Tag tag) {
    // An unknown view measures 0 by 0, and a width or height that is missing or no number, such as
    // "50%", reads as 0.
    dispatch::MutexLock lock(tree_->mutex);
    const auto* node = tree_->tree.find(tag);
    if (!node) return {0, 0};
    auto read = [&](const char* key) {
      const auto found = node->props.find(key);
      return found == node->props.end() ? 0.0 : found->second.asNumber().value_or(0);
    };
    return {read("width"), read("height")};
  }

 private:
  struct Manager {
    std::string moduleName;
    rn::ViewManagerDescription description;
  };

  template <class F>
  std::optional<std::string> withTree(F f) {
    // f runs with the mutex held, so it must not call a method that takes it again, such as size
    // or forgetRemovedViews.
    dispatch::MutexLock lock(tree_->mutex);
    return f(tree_->tree);
  }

  // Tag 21 is made a root on first use, while 22 is not. The invalid tag -1 has the remainder -1
  // and is passed over too.
  static void ensureRoot(ShadowTree& tree, ShadowTree::Tag tag) {
    // Root views have the tags 1, 11, 21, ...
    if (!tree.find(tag) && tag % 10 == 1) tree.addRootView(tag);
  }

  // The props with each direct-event prop that is set replaced by a handler that sends the
  // event to RCTEventEmitter.receiveEvent.
  Object withEventHandlers(ShadowTree::Tag tag, const Manager& manager, Object props) const {
    for (const auto& property : manager.description.properties) {
      if (property.typeName != kDirectEventType) continue;
      const auto found = props.find(property.name);
      // A prop that is absent or false means JavaScript does not listen, so it stays as it is.
      if (found == props.end() || !found->second.truthy()) continue;
      // Captures the tag, the event name and a weak bridge but not this, because the native view
      // may keep the handler longer than the UiManager lives.
      found->second = Value(rn::Function(
          [weak = bridge_, tag, name = topEventName(property.name)](std::vector<Value> arguments) {
            auto bridge = weak.lock();
            if (!bridge) return;
            // Only the first argument is sent; an event without one sends an empty object, so the
            // receiver always gets a body.
            Value body = arguments.empty() ? Value(Object{}) : std::move(arguments[0]);
            bridge->callFunction("RCTEventEmitter", "receiveEvent",
                                 Array{static_cast<double>(tag), name, std::move(body)});
          }));
    }
    return props;
  }

  // Compares managed_ with the tree instead of following each removal, so a view counts as gone
  // whatever operation took it out. It must run after the tree has changed and without the lock
  // held.
  void forgetRemovedViews() {
    std::vector<ShadowTree::Tag> gone;
    {
      dispatch::MutexLock lock(tree_->mutex);
      // The tags are collected first, because erasing from managed_ inside this loop would
      // invalidate its iterator.
      for (const auto& [tag, component] : managed_) {
        if (!tree_->tree.find(tag)) gone.push_back(tag);
      }
    }
    for (const auto tag : gone) {
      managed_.erase(tag);
      onMain([tag](rn::UIManager& ui) { ui.removeView(tag); });
    }
  }

  // The main queue runs the work in the order it was posted, so a view is created before it is
  // updated, commanded or removed. Work is dropped when there is no bridge, or when the bridge or
  // its UI manager has gone by then.
  void onMain(std::function<void(rn::UIManager&)> work) {
    if (!rnBridge_) return;
    // The weak pointer keeps pending work from prolonging the bridge's life.
    dispatch::async(dispatch::mainQueue(),
                    [bridge = std::weak_ptr<rn::Bridge>(rnBridge_), work = std::move(work)] {
                      auto strong = bridge.lock();
                      if (auto ui = strong ? strong->uiManager() : nullptr) work(*ui);
                    });
  }

  const std::weak_ptr<BatchedBridge> bridge_;
  const std::shared_ptr<rn::Bridge> rnBridge_;
  // The owning reference; latestTree only watches it.
  const std::shared_ptr<ViewTreeState> tree_;
  std::map<std::string, Manager> managers_;         // by component name
  std::map<ShadowTree::Tag, std::string> managed_;  // JavaScript queue: views of view managers
};

ShadowTree::Tag tagArgument(const Array& arguments, std::size_t i) {
  return tagOf(argument(arguments, i));
}

HostModule uiManager(const std::weak_ptr<BatchedBridge>& weak,
                     const std::shared_ptr<rn::Bridge>& rnBridge) {
  // The lambdas below share this state. The constants are computed once, when the module is made.
  auto state = std::make_shared<UiManager>(weak, rnBridge);
  HostModule module{"UIManager", state->constants(), {}};
  auto& methods = module.methods;
  // Moves the object out of the arguments, so each one can be taken only once. An argument that is
  // missing or no object gives empty props.
  auto objectArgument = [](Array& arguments, std::size_t i) {
    Object* object = i < arguments.size() ? arguments[i].asObject() : nullptr;
    return object ? std::move(*object) : Object{};
  };
  methods.push_back(async("createView", [state, objectArgument](Array arguments) {
    // Argument 2, the root's tag, is not needed, and the props follow it.
    state->createView(tagArgument(arguments, 0), text(&argument(arguments, 1)),
                      objectArgument(arguments, 3));
  }));
  methods.push_back(async("updateView", [state, objectArgument](Array arguments) {
    // Argument 1, the view's name, is passed over, because managed_ already knows the component of
    // the tag.
    state->updateView(tagArgument(arguments, 0), objectArgument(arguments, 2));
  }));
  methods.push_back(async("setChildren", [state](Array arguments) {
    std::vector<ShadowTree::Tag> children;
    if (const Array* list = argument(arguments, 1).asArray()) {
      for (const Value& v : *list) children.push_back(tagOf(v));
    }
    state->setChildren(tagArgument(arguments, 0), std::move(children));
  }));
  methods.push_back(async("manageChildren", [state](Array arguments) {
    state->manageChildren(tagArgument(arguments, 0), arguments);
  }));
  methods.push_back(async("removeSubviewsFromContainerWithID", [state](Array arguments) {
    state->removeSubviews(tagArgument(arguments, 0));
  }));
  methods.push_back(async("removeRootView", [state](Array arguments) {
    state->removeRootView(tagArgument(arguments, 0));
  }));
  methods.push_back(async("dispatchViewManagerCommand", [state](Array arguments) {
    Value command = argument(arguments, 1);
    const Array* list = argument(arguments, 2).asArray();
    // Command arguments that are missing or no array become an empty list, so the command is still
    // sent.
    state->dispatchCommand(tagArgument(arguments, 0), std::move(command), list ? *list : Array{});
  }));
  // Measurements: the view's width and height props at the origin (nothing is laid out).
  auto answer = [weak](std::optional<double> id, Array values) {
    if (auto bridge = weak.lock(); bridge && id) bridge->invokeCallback(*id, std::move(values));
  };
  methods.push_back(async("measure", [state, answer](Array arguments) {
    const auto [w, h] = state->size(tagArgument(arguments, 0));
    // Six numbers: position, width, height and position on the page. The other two measuring
    // methods answer with the first four.
    answer(callback(arguments, 1), Array{0, 0, w, h, 0, 0});
  }));
  methods.push_back(async("measureInWindow", [state, answer](Array arguments) {
    const auto [w, h] = state->size(tagArgument(arguments, 0));
    answer(callback(arguments, 1), Array{0, 0, w, h});
  }));
  methods.push_back(async("measureLayout", [state, answer](Array arguments) {
    const auto [w, h] = state->size(tagArgument(arguments, 0));
    // The callback for success is argument 3 here; argument 2 is the one for errors, which is not
    // used because an unknown view measures zero.
    answer(callback(arguments, 3), Array{0, 0, w, h});
  }));
  // Present so that JavaScript can call them, but without effect.
  for (const char* name : {"setJSResponder", "clearJSResponder", "configureNextLayoutAnimation",
                           "setLayoutAnimationEnabledExperimental", "blur", "focus",
                           "findSubviewIn", "replaceExistingNonRootView"}) {
    methods.push_back(async(name, [](Array) {}));
  }
  // A sync method, so JavaScript gets its answer as the return value: null, as no view config is
  // loaded later than the constants.
  methods.push_back(HostMethod{"lazilyLoadView", MethodKind::sync,
                               [](Array, const PromiseBlocks&) { return Value::null(); }});
  return module;
}

}  // namespace

// Creates new state with each call, so the modules of two bridges share no timers, requests, blobs
// or views.
std::vector<HostModule> makePlatformModules(const std::shared_ptr<BatchedBridge>& bridge) {
  const std::weak_ptr<BatchedBridge> weak = bridge;
  // The raw pointer is used during this call only. It may be null, and the modules then fall back
  // to default values.
  const rn::Bridge* rnBridge = bridge->bridge().get();
  const dispatch::QueuePtr& queue = bridge->runtime()->queue();
  std::vector<HostModule> modules;
  modules.push_back(platformConstants(rnBridge));
  modules.push_back(deviceInfo(rnBridge));
  modules.push_back(timing(weak, queue));
  modules.push_back(exceptionsManager(weak));
  modules.push_back(appState(weak));
  modules.push_back(sourceCode(bridge->bundleUrl()));
  // One store for the three modules that follow, so a blob made by one can be read or released
  // through another.
  auto blobs = std::make_shared<BlobStore>();
  modules.push_back(networking(weak, queue, blobs));
  modules.push_back(blobModule(blobs));
  modules.push_back(fileReaderModule(blobs));
  modules.push_back(uiManager(weak, bridge->bridge()));
  // An I18nManager that the app registers itself takes precedence over the fixed one.
  if (!rnBridge || !rnBridge->moduleForName("I18nManager")) modules.push_back(i18nManager());
  return modules;
}

// Describes the tree of the latest UiManager; empty when there is none. The shared pointer keeps
// the state alive while it is read, and the first mutex is released before the tree's own is
// taken, so the two are not held together here.
std::vector<std::string> describeViews() {
  std::shared_ptr<ViewTreeState> state;
  {
    dispatch::MutexLock lock(latestTreeMutex);
    state = latestTree.lock();
  }
  if (!state) return {};
  dispatch::MutexLock lock(state->mutex);
  return state->tree.describe();
}

}  // namespace js
