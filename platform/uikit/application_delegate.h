// ApplicationDelegate: the application-delegate protocol, the operations through which the
// system tells the app about its life and hands it system events. Each operation has the
// system's default when the delegate does not answer it (the comments give the selector of each).
//
// The delegate class is named to `applicationMain`, which makes the one delegate from the class
// registry (class_registry.h); the application holds it for the life of the process. The system
// calls every operation on the main thread. Completion handlers given to an operation may be
// called from any thread, and each at most once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application_keys.h"
#include "platform/uikit/interface_orientation.h"
#include "platform/uikit/responder.h"
#include "platform/uikit/user_activity.h"
#include "platform/uikit/user_notification_settings.h"

namespace uikit {

class Application;
class Window;

enum class BackgroundFetchResult { newData = 0, noData = 1, failed = 2 };

// Hands the system the objects that restore a continued activity (none: nothing to restore).
using RestorationHandler =
    std::function<void(std::optional<std::vector<std::shared_ptr<Responder>>> restoringObjects)>;
// Tells the system how a background fetch for a remote notification ended.
using FetchCompletionHandler = std::function<void(BackgroundFetchResult result)>;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  // window, setWindow: -- the app's window; none by default.
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<Window> window) {}

  // application:didFinishLaunchingWithOptions: -- once, when launching is done; the options are
  // none when the app was launched without a reason. The answer is ignored, as the system does
  // for a normal launch.
  virtual bool didFinishLaunchingWithOptions(const std::shared_ptr<Application>& application,
                                             const std::optional<LaunchOptions>& launchOptions) {
    return true;
  }

  // application:supportedInterfaceOrientationsForWindow: -- the orientations the window may take.
  virtual InterfaceOrientationMask supportedInterfaceOrientationsForWindow(
      const std::shared_ptr<Application>& application, const std::shared_ptr<Window>& window) {
    return InterfaceOrientationMask::allButUpsideDown;
  }

  // application:openURL:options: -- true when the app handled the URL.
  virtual bool openURL(const std::shared_ptr<Application>& application, const foundation::Url& url,
                       const OpenURLOptions& options) {
    return false;
  }

  // application:continueUserActivity:restorationHandler: -- true when the app continues it.
  virtual bool continueUserActivity(const std::shared_ptr<Application>& application,
                                    const std::shared_ptr<UserActivity>& userActivity,
                                    RestorationHandler restorationHandler) {
    return false;
  }

  // application:didRegisterUserNotificationSettings:
  virtual void didRegisterUserNotificationSettings(
      const std::shared_ptr<Application>& application,
      const std::shared_ptr<const UserNotificationSettings>& notificationSettings) {}

  // application:didRegisterForRemoteNotificationsWithDeviceToken:
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      const std::shared_ptr<Application>& application, const foundation::Data& deviceToken) {}

  // application:didReceiveRemoteNotification:fetchCompletionHandler: -- the handler must be
  // called once the fetch is done; by default the system is told there was no data.
  virtual void didReceiveRemoteNotification(const std::shared_ptr<Application>& application,
                                            const foundation::Dictionary& userInfo,
                                            FetchCompletionHandler completionHandler) {
    if (completionHandler) completionHandler(BackgroundFetchResult::noData);
  }

  // application:didFailToRegisterForRemoteNotificationsWithError:
  virtual void didFailToRegisterForRemoteNotificationsWithError(
      const std::shared_ptr<Application>& application, const foundation::Error& error) {}
};

}  // namespace uikit
