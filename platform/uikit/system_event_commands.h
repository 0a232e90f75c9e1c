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
//   views                           no delegate call: prints the view tree that React Native's
//                                   renderer built, one "[device]" line per view, indented by
//                                   depth, with its tag, class and props
//
// What the delegate answers, and what it later hands to the system's handlers, is reported on
// standard error as "[device] ..." lines. A line that is not a command is reported there too and
// changes nothing. Empty lines are ignored.
//
// Threads: main thread only, like every delegate call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
struct ViewsCommand {};
using SystemEventCommand =
    std::variant<OpenUrlCommand, ContinueActivityCommand, DeviceTokenCommand, RegisterFailedCommand,
                 RemoteNotificationCommand, NotificationSettingsCommand, OrientationsCommand,
                 ViewsCommand>;

// What the `views` command prints: the lines of the current view tree (none: no tree). Set by
// the JavaScript host; any thread.
using ViewTreeDescriber = std::function<std::vector<std::string>()>;
void setViewTreeDescriber(ViewTreeDescriber describer);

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
