/*
 * Passes incoming links to the listening module instances and answers JavaScript's link requests
 * through promises. A link reaches sendURL from either class-level entry, which takes a snapshot
 * of the live observers and sends each one the event. Instances join and leave the shared observer
 * list through startObserving and stopObserving, under observersMutex. The launch link takes
 * another path: it is stored with setLaunchOptions and worked out anew on each getInitialURL call,
 * so the options must be set before JavaScript asks.
 */
#include "platform/react_native/linking_manager.h"

#include <algorithm>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_check.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/module_registry.h"

namespace rn {

RN_EXPORT_MODULE(LinkingManager);

namespace {

dispatch::Mutex observersMutex;
std::vector<std::weak_ptr<LinkingManager>> observers GUARDED_BY(observersMutex);

// Turns the weak entries into strong pointers, so that the caller can use the instances after the
// lock is released without them being destroyed midway. Expired entries are skipped here but not
// erased; startObserving and stopObserving do that.
std::vector<std::shared_ptr<LinkingManager>> liveObservers() {
  dispatch::MutexLock lock(observersMutex);
  std::vector<std::shared_ptr<LinkingManager>> live;
  for (const auto& weak : observers) {
    // An instance whose bridge was invalidated no longer hears anything.
    if (auto manager = weak.lock(); manager && manager->bridge() && manager->bridge()->isValid()) {
      live.push_back(std::move(manager));
    }
  }
  return live;
}

}  // namespace

std::vector<ExportedMethod> LinkingManager::exportedMethods() {
  // The empty first field leaves the JavaScript name to jsMethodName, which cuts the native text
  // at its first colon, giving "openURL" for the second record. The last two parameters make each
  // a promise method, so openURL takes one JavaScript argument.
  return {
      method(
          {"", "getInitialURL:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject",
           false},
          &LinkingManager::getInitialURL),
      method({"",
              "openURL:(NSURL *)URL resolve:(RCTPromiseResolveBlock)resolve "
              "reject:(RCTPromiseRejectBlock)reject",
              false},
             &LinkingManager::openURL),
      method({"",
              "canOpenURL:(NSURL *)URL resolve:(RCTPromiseResolveBlock)resolve "
              "reject:(RCTPromiseRejectBlock)reject",
              false},
             &LinkingManager::canOpenURL),
      method(
          {"", "openSettings:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject",
           false},
          &LinkingManager::openSettings),
  };
}

void LinkingManager::sendURL(const foundation::Url& url) {
  // Events go out with observersMutex free, so a call that leads back to startObserving or
  // stopObserving does not deadlock.
  for (const auto& manager : liveObservers()) {
    manager->sendEventWithName(kUrlEvent, Object{{"url", url.absoluteString()}});
  }
}

bool LinkingManager::applicationOpenURL(const std::shared_ptr<uikit::Application>&,
                                        const foundation::Url& url, const uikit::OpenURLOptions&) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  sendURL(url);
  return true;
}

bool LinkingManager::applicationContinueUserActivity(
    const std::shared_ptr<uikit::Application>&,
    const std::shared_ptr<uikit::UserActivity>& userActivity, uikit::RestorationHandler) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  if (userActivity && userActivity->activityType() == uikit::kUserActivityTypeBrowsingWeb &&
      userActivity->webpageURL()) {
    sendURL(*userActivity->webpageURL());
  }
  return true;
}

std::optional<foundation::Url> LinkingManager::initialURL(
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  if (!launchOptions) return std::nullopt;
  // A plain URL wins over a user activity when the options hold both.
  if (const auto* url =
          foundation::valueFor<foundation::Url>(*launchOptions, uikit::kLaunchOptionsURLKey)) {
    return *url;
  }
  const auto* activityDictionary = foundation::valueFor<foundation::Dictionary>(
      *launchOptions, uikit::kLaunchOptionsUserActivityDictionaryKey);
  if (!activityDictionary) return std::nullopt;
  const auto* type = foundation::valueFor<std::string>(*activityDictionary,
                                                       uikit::kLaunchOptionsUserActivityTypeKey);
  if (!type || *type != uikit::kUserActivityTypeBrowsingWeb) return std::nullopt;
  const auto* activity = foundation::valueFor<std::shared_ptr<uikit::UserActivity>>(
      *activityDictionary, uikit::kLaunchOptionsUserActivityKey);
  // The first test covers an absent entry, the second an entry that holds a null pointer.
  if (!activity || !*activity) return std::nullopt;
  return (*activity)->webpageURL();
}

void LinkingManager::setLaunchOptions(std::optional<uikit::LaunchOptions> launchOptions) {
  dispatch::MutexLock lock(launchOptionsMutex_);
  launchOptions_ = std::move(launchOptions);
}

void LinkingManager::getInitialURL(PromiseResolveBlock resolve, PromiseRejectBlock) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  std::optional<foundation::Url> url;
  {
    // The lock covers only the lookup, so resolve runs without it. The options are left in place,
    // and a repeated call gives the same answer.
    dispatch::MutexLock lock(launchOptionsMutex_);
    url = initialURL(launchOptions_);
  }
  resolve(url ? Value(url->absoluteString()) : Value(nullptr));
}

void LinkingManager::openURL(std::optional<foundation::Url> url, PromiseResolveBlock resolve,
                             PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  if (!url) {
    reject("EUNSPECIFIED", "Unable to open URL: the value is not a URL");
    return;
  }
  // The completion may run after this call has returned, so it holds its own copies of both blocks
  // and of the URL text for the error message.
  uikit::Application::sharedApplication()->openURL(
      *url, [resolve, reject, text = url->absoluteString()](bool success) {
        if (success) {
          resolve(Value(true));
        } else {
          reject("EUNSPECIFIED", "Unable to open URL: " + text);
        }
      });
}

void LinkingManager::canOpenURL(std::optional<foundation::Url> url, PromiseResolveBlock resolve,
                                PromiseRejectBlock) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The simulated device opens every URL that has a scheme (see Application::openURL).
  resolve(Value(url.has_value() && !url->scheme().empty()));
}

void LinkingManager::openSettings(PromiseResolveBlock resolve, PromiseRejectBlock reject) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // Goes through openURL, so success and failure settle the promise just as they do for any other
  // link.
  openURL(foundation::Url::parse("app-settings:"), std::move(resolve), std::move(reject));
}

void LinkingManager::startObserving() {
  // shared_from_this() yields a base-class pointer, hence the cast; it also requires that a
  // shared_ptr already owns the instance.
  auto self = std::dynamic_pointer_cast<LinkingManager>(shared_from_this());
  dispatch::MutexLock lock(observersMutex);
  std::erase_if(observers, [](const auto& weak) { return weak.expired(); });
  // Nothing checks for duplicates: a second call without stopObserving in between would deliver
  // each link twice.
  observers.push_back(self);
}

void LinkingManager::stopObserving() {
  dispatch::MutexLock lock(observersMutex);
  // Drops expired entries along with this instance. When the instance is not listed, nothing else
  // changes, so invalidate() may follow an earlier stop.
  std::erase_if(observers, [this](const auto& weak) {
    const auto manager = weak.lock();
    return !manager || manager.get() == this;
  });
}

void LinkingManager::invalidate() { stopObserving(); }

}  // namespace rn
