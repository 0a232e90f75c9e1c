// RNCPushNotificationIOS: the push-notification module. The application delegate hands it the
// system's notification callbacks through the class-level entries (main thread); every live
// instance that JavaScript listens to (from its first listener until the count returns to zero)
// turns them into events:
//   - device token: "remoteNotificationsRegistered" {"deviceToken": the bytes as lower-case
//     hexadecimal, two digits per byte};
//   - registration failure: "remoteNotificationRegistrationError" {"message": the error's
//     localized description, "code": its code, "details": its user info};
//   - remote notification: "remoteNotificationReceived" with the payload plus "notificationId",
//     a fresh identifier under which the module keeps the system's fetch completion handler.
//     JavaScript's `onFinishRemoteNotification(notificationId, fetchResult)` calls that handler
//     once with the result ("UIBackgroundFetchResultNewData", "...NoData", "...Failed", or 0, 1,
//     2; anything else counts as no data) and drops it. When no instance listens, the handler is
//     dropped at once without being called.
//   - notification settings: kept as the latest settings; nothing is sent.
//
// Ownership: the bridge owns the instances; the class-level list of listening instances holds
// them weakly; the class-level table owns the waiting completion handlers.
// Threads: the class-level entries may be called from any thread (the system uses the main
// thread); exported methods run on the module's own serial queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/react_native/event_emitter.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/value.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/user_notification_settings.h"

namespace sdk {

class RNCPushNotificationIOS : public rn::EventEmitter {
 public:
  static constexpr char kRegisteredEvent[] = "remoteNotificationsRegistered";
  static constexpr char kRegistrationErrorEvent[] = "remoteNotificationRegistrationError";
  static constexpr char kRemoteNotificationEvent[] = "remoteNotificationReceived";

  static std::vector<rn::ExportedMethod> exportedMethods();

  // Class-level entries.
  static void didRegisterUserNotificationSettings(
      std::shared_ptr<const uikit::UserNotificationSettings> notificationSettings);
  static void didRegisterForRemoteNotificationsWithDeviceToken(const foundation::Data& deviceToken);
  static void didFailToRegisterForRemoteNotificationsWithError(const foundation::Error& error);
  static void didReceiveRemoteNotification(const foundation::Dictionary& notification,
                                           uikit::FetchCompletionHandler completionHandler);

  // The settings of the latest registration, or null.
  static std::shared_ptr<const uikit::UserNotificationSettings> notificationSettings();
  // How many completion handlers wait for JavaScript.
  static std::size_t pendingNotificationCount();

  std::vector<std::string> supportedEvents() const override;
  // Leaves the list of listening instances.
  void invalidate() override;

  // Exported method.
  void onFinishRemoteNotification(std::optional<std::string> notificationId, rn::Value fetchResult);

 protected:
  void startObserving() override;
  void stopObserving() override;
};

// The dictionaries' values as JavaScript values (text, numbers, booleans, URLs as their text,
// dictionaries, arrays, bytes as Base64; anything else null).
rn::Value toJavaScriptValue(const foundation::Object& object);

}  // namespace sdk
