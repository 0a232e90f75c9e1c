// LinkingManager: the module "LinkingManager" that hands the app's incoming links to JavaScript
// and answers its link requests.
//
// Incoming links arrive at the class-level entries, which the application delegate calls on the
// main thread:
//   - `applicationOpenURL` (application:openURL:options:): every live instance with JavaScript
//     listeners sends the event "url" with the body {"url": the URL's absolute text}; the answer
//     is true for every URL;
//   - `applicationContinueUserActivity` (application:continueUserActivity:restorationHandler:):
//     the same with the web-page URL of a web-browsing activity; any other activity, or one
//     without a web-page URL, sends nothing. The answer is true in every case, and the
//     restoration handler is never called.
// An instance hears the entries while JavaScript listens to it (from its first listener until
// the count returns to zero).
//
// Exported methods (promises): `getInitialURL` (the launch URL, or the web-page URL of the
// web-browsing activity the app was launched for, else null), `openURL(url)`, `canOpenURL(url)`,
// `openSettings`.
//
// Ownership: the bridge owns the instances; the class-level list of listening instances holds
// them weakly. Threads: the method queue is the main queue; the class-level entries run on the
// main thread; `setLaunchOptions` is called by the factory before JavaScript starts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/object.h"
#include "platform/foundation/url.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/promise.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/user_activity.h"

namespace rn {

class LinkingManager : public EventEmitter {
 public:
  static constexpr char kUrlEvent[] = "url";

  static bool requiresMainQueueSetup() { return true; }
  static std::vector<ExportedMethod> exportedMethods();

  // Class-level entries.
  static bool applicationOpenURL(const std::shared_ptr<uikit::Application>& application,
                                 const foundation::Url& url, const uikit::OpenURLOptions& options);
  static bool applicationContinueUserActivity(
      const std::shared_ptr<uikit::Application>& application,
      const std::shared_ptr<uikit::UserActivity>& userActivity,
      uikit::RestorationHandler restorationHandler);

  // The URL that `getInitialURL` answers for these launch options.
  static std::optional<foundation::Url> initialURL(
      const std::optional<uikit::LaunchOptions>& launchOptions);

  dispatch::QueuePtr methodQueue() const override { return dispatch::mainQueue(); }
  std::vector<std::string> supportedEvents() const override { return {kUrlEvent}; }
  // Leaves the list of listening instances.
  void invalidate() override;

  // The options of the launch, which `getInitialURL` reads.
  void setLaunchOptions(std::optional<uikit::LaunchOptions> launchOptions);

  // Exported methods.
  void getInitialURL(PromiseResolveBlock resolve, PromiseRejectBlock reject);
  void openURL(std::optional<foundation::Url> url, PromiseResolveBlock resolve,
               PromiseRejectBlock reject);
  void canOpenURL(std::optional<foundation::Url> url, PromiseResolveBlock resolve,
                  PromiseRejectBlock reject);
  void openSettings(PromiseResolveBlock resolve, PromiseRejectBlock reject);

 protected:
  void startObserving() override;
  void stopObserving() override;

 private:
  static void sendURL(const foundation::Url& url);

  mutable dispatch::Mutex launchOptionsMutex_;
  std::optional<uikit::LaunchOptions> launchOptions_ GUARDED_BY(launchOptionsMutex_);
};

}  // namespace rn
