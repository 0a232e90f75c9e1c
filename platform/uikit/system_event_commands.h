// The system-event commands that a person or a test types on the app's standard input, one a
// line, each turned into the application-delegate call that the OS would make:
//
//   open-url URL                    application:openURL:options: (no options)
//   continue-activity TYPE [URL]    application:continueUserActivity:restorationHandler:
//                                   ("browsing-web" stands for the web-browsing activity type)
//   device-token HEX                application:didRegisterForRemoteNotificationsWithDeviceToken:
//   register-failed MESSAGE         application:didFailToRegisterForRemoteNotificationsWithError:
//   remote-notification JSON application:didReceiveRemoteNotification:fetchCompletionHandler:
//                                   (JSON: an object, the notification payload)
//   notification-settings           application:didRegisterUserNotificationSettings: (alert,
//                                   badge and sound)
//   orientations                    application:supportedInterfaceOrientationsForWindow:
//
// What the delegate answers, and what it later hands to the system's handlers, is reported on
// standard error as "[device] ..." lines. A line that is not a command is reported there too and
// changes nothing. Empty lines are ignored.
//
// Threads: main thread only, like every delegate call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/object.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"

namespace uikit {

// One parsed command.
struct OpenUrlCommand {
  foundation::Url url;
};
struct ContinueActivityCommand {
  std::string activityType;
  std::optional<foundation::Url> webpageURL;
};
struct DeviceTokenCommand {
  foundation::Data token;
};
struct RegisterFailedCommand {
  std::string message;
};
struct RemoteNotificationCommand {
  foundation::Dictionary payload;
};
struct NotificationSettingsCommand {};
struct OrientationsCommand {};
using SystemEventCommand =
    std::variant<OpenUrlCommand, ContinueActivityCommand, DeviceTokenCommand, RegisterFailedCommand,
                 RemoteNotificationCommand, NotificationSettingsCommand, OrientationsCommand>;

// A command, or why the line is none (one line of text for people).
struct CommandError {
  std::string message;
};
std::variant<SystemEventCommand, CommandError> parseSystemEventCommand(std::string_view line);

// The commands above as the usage text lists them, several lines.
std::string systemEventCommandsUsage();

// Parses `line` and makes its delegate call; reports answers and errors on standard error.
void performSystemEventLine(std::string_view line, const std::shared_ptr<Application>& application,
                            const std::shared_ptr<ApplicationDelegate>& delegate);

}  // namespace uikit
