/*
 * Passes the application's push-notification callbacks on to JavaScript and takes back its answer.
 * The class-level entry points convert their native arguments to rn values and send them as events
 * to the observing module instances. A remote notification also parks its completion handler under
 * a fresh id; JavaScript returns that id through onFinishRemoteNotification, which runs the
 * handler. Observers, parked handlers and settings share one mutex, which is released before
 * events are sent or handlers run.
 */
#include "platform/sdk/push_notification.h"

#include <map>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"

namespace sdk {

RN_EXPORT_MODULE(RNCPushNotificationIOS);

namespace {

// State shared by all module instances. Observers are weak so that this list does not keep a
// module alive after its bridge lets go; completionHandlers is keyed by the notificationId sent to
// JavaScript.
struct ClassState {
  dispatch::Mutex mutex;
  std::vector<std::weak_ptr<RNCPushNotificationIOS>> observers GUARDED_BY(mutex);
  std::map<std::string, uikit::FetchCompletionHandler> completionHandlers GUARDED_BY(mutex);
  std::shared_ptr<const uikit::UserNotificationSettings> settings GUARDED_BY(mutex);
};

ClassState& state() {
  // Never deleted, so a late callback during process exit still finds a working mutex.
  static auto* instance = new ClassState;
  return *instance;
}

// Takes a snapshot of strong pointers under the lock. Callers then send without holding the mutex,
// and no module in the snapshot can be destroyed midway.
std::vector<std::shared_ptr<RNCPushNotificationIOS>> liveObservers() {
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  std::vector<std::shared_ptr<RNCPushNotificationIOS>> live;
  for (const auto& weak : s.observers) {
    // An instance whose bridge was invalidated no longer hears anything.
    if (auto module = weak.lock(); module && module->bridge() && module->bridge()->isValid()) {
      live.push_back(std::move(module));
    }
  }
  return live;
}

void sendToObservers(const std::string& eventName, const rn::Value& body) {
  for (const auto& module : liveObservers()) module->sendEventWithName(eventName, body);
}

rn::Object toJavaScriptObject(const foundation::Dictionary& dictionary) {
  rn::Object object;
  for (const auto& [key, value] : dictionary) object.emplace(key, toJavaScriptValue(value));
  return object;
}

// Accepts the result as text or as a number: 0 gives newData, 2 gives failed. Everything else,
// such as 1, null or an unknown text, counts as noData, so the completion handler always gets a
// valid result.
uikit::BackgroundFetchResult fetchResultFrom(const rn::Value& value) {
  using uikit::BackgroundFetchResult;
  if (const auto* text = value.asString()) {
    if (*text == "UIBackgroundFetchResultNewData") return BackgroundFetchResult::newData;
    if (*text == "UIBackgroundFetchResultFailed") return BackgroundFetchResult::failed;
    return BackgroundFetchResult::noData;
  }
  if (const auto number = value.asNumber()) {
    if (*number == 0) return BackgroundFetchResult::newData;
    if (*number == 2) return BackgroundFetchResult::failed;
  }
  return BackgroundFetchResult::noData;
}

}  // namespace

// Tries the known types one by one. any_cast matches the exact type, so a bool is not taken for an
// int and the order of the tests does not change the result. Dictionaries and arrays recurse. Both
// integer types become doubles, so an int64 beyond 2^53 may be rounded. Binary data goes out as
// base64 text, not as rn::Bytes.
rn::Value toJavaScriptValue(const foundation::Object& object) {
  if (const auto* text = std::any_cast<std::string>(&object)) return *text;
  if (const auto* number = std::any_cast<double>(&object)) return *number;
  if (const auto* integer = std::any_cast<std::int64_t>(&object)) return *integer;
  if (const auto* integer = std::any_cast<int>(&object)) return *integer;
  if (const auto* boolean = std::any_cast<bool>(&object)) return *boolean;
  if (const auto* url = std::any_cast<foundation::Url>(&object)) return url->absoluteString();
  if (const auto* dictionary = std::any_cast<foundation::Dictionary>(&object))
    return toJavaScriptObject(*dictionary);
  if (const auto* array = std::any_cast<foundation::Array>(&object)) {
    rn::Array out;
    for (const auto& item : *array) out.push_back(toJavaScriptValue(item));
    return out;
  }
  if (const auto* data = std::any_cast<foundation::Data>(&object)) {
    return foundation::base64::encode(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
  // An unknown type or an empty object becomes JavaScript null, not undefined; inside an array it
  // keeps its place, so later indexes do not shift.
  return nullptr;
}

std::vector<rn::ExportedMethod> RNCPushNotificationIOS::exportedMethods() {
  return {rn::method({"",
                      "onFinishRemoteNotification:(NSString *)notificationId "
                      "fetchResult:(UIBackgroundFetchResult)result",
                      false},
                     &RNCPushNotificationIOS::onFinishRemoteNotification)};
}

// These are the event names that this file sends; a new event needs its name added here.
std::vector<std::string> RNCPushNotificationIOS::supportedEvents() const {
  return {kRegisteredEvent, kRegistrationErrorEvent, kRemoteNotificationEvent};
}

void RNCPushNotificationIOS::didRegisterUserNotificationSettings(
    std::shared_ptr<const uikit::UserNotificationSettings> notificationSettings) {
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  s.settings = std::move(notificationSettings);
}

// Null until the first settings arrive; after that, the latest ones, shared and not copied.
std::shared_ptr<const uikit::UserNotificationSettings>
RNCPushNotificationIOS::notificationSettings() {
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  return s.settings;
}

void RNCPushNotificationIOS::didRegisterForRemoteNotificationsWithDeviceToken(
    const foundation::Data& deviceToken) {
  // Two lower-case digits for each byte: the bytes 0A FF give "0aff".
  const std::string hex = foundation::text::toHex(deviceToken, foundation::text::HexCase::lower);
  sendToObservers(kRegisteredEvent, rn::Object{{"deviceToken", hex}});
}

void RNCPushNotificationIOS::didFailToRegisterForRemoteNotificationsWithError(
    const foundation::Error& error) {
  sendToObservers(kRegistrationErrorEvent,
                  rn::Object{{"message", error.localizedDescription()},
                             {"code", error.code},
                             {"details", toJavaScriptObject(error.userInfo)}});
}

// With several observers, each receives the same id, so the first one to finish the notification
// uses up the handler.
void RNCPushNotificationIOS::didReceiveRemoteNotification(
    const foundation::Dictionary& notification, uikit::FetchCompletionHandler completionHandler) {
  const auto observers = liveObservers();
  if (observers.empty()) return;  // nobody listens: the handler is dropped

  const std::string notificationId = foundation::Uuid::random().uuidString();
  {
    auto& s = state();
    dispatch::MutexLock lock(s.mutex);
    // Parked before any event is sent, because JavaScript may answer from another thread while the
    // loop below is still running.
    s.completionHandlers.emplace(notificationId, std::move(completionHandler));
  }
  rn::Object body = toJavaScriptObject(notification);
  // Overwrites a notificationId that the payload itself carries; otherwise JavaScript would return
  // an id that matches no parked handler.
  body.insert_or_assign("notificationId", notificationId);
  for (const auto& module : observers) module->sendEventWithName(kRemoteNotificationEvent, body);
}

std::size_t RNCPushNotificationIOS::pendingNotificationCount() {
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  return s.completionHandlers.size();
}

// Moves the handler out and erases its entry under one lock, so each handler runs at most once: a
// second call with the same id finds nothing and only logs a warning. A null id takes the same
// path. The result comes in as a raw value, which fetchResultFrom interprets.
void RNCPushNotificationIOS::onFinishRemoteNotification(std::optional<std::string> notificationId,
                                                        rn::Value fetchResult) {
  DCHECK_ON_QUEUE(methodQueue());
  uikit::FetchCompletionHandler handler;
  {
    auto& s = state();
    dispatch::MutexLock lock(s.mutex);
    const auto it =
        notificationId ? s.completionHandlers.find(*notificationId) : s.completionHandlers.end();
    if (it != s.completionHandlers.end()) {
      handler = std::move(it->second);
      s.completionHandlers.erase(it);
    }
  }
  if (!handler) {
    rn::logWarning("RNCPushNotificationIOS: there is no remote notification " +
                   notificationId.value_or("(null)") + " waiting to be finished");
    return;
  }
  // Called after the lock is released, so the handler may call back into this class, for example
  // pendingNotificationCount, without a deadlock.
  handler(fetchResultFrom(fetchResult));
}

void RNCPushNotificationIOS::startObserving() {
  // shared_from_this needs a shared_ptr that already owns the module, so this cannot be called
  // from a constructor.
  auto self = std::dynamic_pointer_cast<RNCPushNotificationIOS>(shared_from_this());
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  // Clears out entries of destroyed modules, so the list does not grow with each bridge reload.
  std::erase_if(s.observers, [](const auto& weak) { return weak.expired(); });
  s.observers.push_back(self);
}

// Removes this instance by address, along with any expired entries; harmless when the instance was
// not observing.
void RNCPushNotificationIOS::stopObserving() {
  auto& s = state();
  dispatch::MutexLock lock(s.mutex);
  std::erase_if(s.observers, [this](const auto& weak) {
    const auto module = weak.lock();
    return !module || module.get() == this;
  });
}

// Leaves the list as soon as the module is shut down, even if other owners still keep the object
// alive.
void RNCPushNotificationIOS::invalidate() { stopObserving(); }

}  // namespace sdk
