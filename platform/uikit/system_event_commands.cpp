/*
 * Turns one line of text into a typed command, and the command into a delegate call. The two steps
 * are separate: parseSystemEventCommand calls no delegate and returns either a command or an
 * error, and performSystemEventLine visits the command, makes the call and reports the answer on
 * standard error. The state shared between calls is the view-tree describer, which a mutex guards
 * because it may be set from any thread.
 */
#include "platform/uikit/system_event_commands.h"

#include <boost/json/src.hpp>  // Boost.JSON, compiled into this one file

#include "platform/dispatch/console.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/text.h"
#include "platform/uikit/interface_orientation.h"
#include "platform/uikit/user_activity.h"
#include "platform/uikit/user_notification_settings.h"

namespace uikit {

namespace {

// Every register-failed error carries this domain and code; only its message comes from the line.
constexpr char kErrorDomain[] = "NSCocoaErrorDomain";
constexpr std::int64_t kRegistrationErrorCode = 3000;

void report(const std::string& text) {
  platform::writeLine(platform::Console::standardError, {"[device] ", text});
}

// The carriage return is in the set, so a line that ended in CR LF parses like one that ended in
// LF.
std::string_view trim(std::string_view text) { return foundation::text::trim(text, " \t\r"); }

// Two digits make one byte, the high half first: "25" gives 2 << 4 | 5 = 37. Empty text, an odd
// length or a single bad digit rejects the whole text, so a caller never gets part of a token.
std::optional<foundation::Data> parseHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  foundation::Data bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = foundation::text::hexDigitValue(text[i]);
    const int low = foundation::text::hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// JSON as the platform's untyped values: integers stay integers, other numbers are doubles,
// null becomes an empty value.
foundation::Object toObject(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::bool_:
      return json.get_bool();
    case boost::json::kind::int64:
      return json.get_int64();
    case boost::json::kind::uint64:
      // The parser chooses uint64 only for integers above the int64 maximum, 9223372036854775807.
      // As doubles they lose low digits: 2^63 + 1 arrives as 2^63.
      return static_cast<double>(json.get_uint64());
    case boost::json::kind::double_:
      return json.get_double();
    case boost::json::kind::string:
      // boost::json::string is a type of its own, so the text is copied into a std::string, which
      // also outlives the parsed document.
      return std::string(json.get_string());
    case boost::json::kind::array: {
      foundation::Array array;
      for (const auto& item : json.get_array()) array.push_back(toObject(item));
      return array;
    }
    case boost::json::kind::object: {
      foundation::Dictionary dictionary;
      // The parser has already settled duplicate keys by keeping the last value, so no key comes
      // up twice here.
      for (const auto& [key, value] : json.get_object())
        dictionary.emplace(std::string(key), toObject(value));
      return dictionary;
    }
  }
  return {};
}

// Names follow the order of the table, not of the bits. For allButUpsideDown the bits are 2 | 8 |
// 16 = 26, which gives "portrait landscape-left landscape-right"; a mask with none of the four
// bits gives "none".
std::string orientationNames(InterfaceOrientationMask mask) {
  const auto bits = static_cast<std::uint32_t>(mask);
  const std::pair<InterfaceOrientationMask, const char*> names[] = {
      {InterfaceOrientationMask::portrait, "portrait"},
      {InterfaceOrientationMask::portraitUpsideDown, "portrait-upside-down"},
      {InterfaceOrientationMask::landscapeLeft, "landscape-left"},
      {InterfaceOrientationMask::landscapeRight, "landscape-right"},
  };
  std::string text;
  for (const auto& [orientation, name] : names) {
    if (bits & static_cast<std::uint32_t>(orientation))
      text += (text.empty() ? "" : " ") + std::string(name);
  }
  return text.empty() ? "none" : text;
}

const char* fetchResultName(BackgroundFetchResult result) {
  switch (result) {
    case BackgroundFetchResult::newData:
      return "new-data";
    case BackgroundFetchResult::noData:
      return "no-data";
    case BackgroundFetchResult::failed:
      return "failed";
  }
  // Reached only by a value that none of the cases names.
  return "unknown";
}

// The lock covers the std::function object, not a call of it; see the views branch below.
dispatch::Mutex describerMutex;
ViewTreeDescriber viewTreeDescriber GUARDED_BY(describerMutex);

}  // namespace

// Replaces the earlier describer. An empty one is allowed and makes `views` report zero lines.
void setViewTreeDescriber(ViewTreeDescriber describer) {
  dispatch::MutexLock lock(describerMutex);
  viewTreeDescriber = std::move(describer);
}

// The name ends at the first space, and the rest is trimmed again, so extra spaces between them do
// no harm. Without a space, find returns npos, the whole line is the name and the rest is empty. A
// tab does not end the name.
std::variant<SystemEventCommand, CommandError> parseSystemEventCommand(std::string_view line) {
  line = trim(line);
  const auto space = line.find(' ');
  const std::string_view name = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : trim(line.substr(space + 1));

  if (name == "open-url") {
    auto url = foundation::Url::parse(rest);
    // An empty rest is refused here whatever Url::parse makes of it.
    if (rest.empty() || !url) return CommandError{"open-url needs a URL"};
    return OpenUrlCommand{std::move(*url)};
  }
  if (name == "continue-activity") {
    const auto urlStart = rest.find(' ');
    std::string type(rest.substr(0, urlStart));
    if (type.empty()) return CommandError{"continue-activity needs an activity type"};
    if (type == "browsing-web") type = kUserActivityTypeBrowsingWeb;
    std::optional<foundation::Url> webpageURL;
    // The rest is already trimmed, so a space in it means that more text follows. That text must
    // be a URL, or the whole command is refused.
    if (urlStart != std::string_view::npos) {
      webpageURL = foundation::Url::parse(trim(rest.substr(urlStart + 1)));
      if (!webpageURL) return CommandError{"continue-activity: the web-page URL is not a URL"};
    }
    return ContinueActivityCommand{std::move(type), std::move(webpageURL)};
  }
  if (name == "device-token") {
    auto token = parseHex(rest);
    if (!token) return CommandError{"device-token needs an even number of hexadecimal digits"};
    return DeviceTokenCommand{std::move(*token)};
  }
  if (name == "register-failed") {
    if (rest.empty()) return CommandError{"register-failed needs a message"};
    // The command owns a copy, because `rest` only points into the caller's line.
    return RegisterFailedCommand{std::string(rest)};
  }
  if (name == "remote-notification") {
    boost::system::error_code error;
    // With an error code passed in, malformed JSON sets `error` instead of throwing.
    const auto json = boost::json::parse(rest, error);
    if (error || !json.is_object()) return CommandError{"remote-notification needs a JSON object"};
    // The is_object check above is what makes this cast hold: toObject returns a Dictionary for an
    // object, and any_cast throws on another type.
    return RemoteNotificationCommand{std::any_cast<foundation::Dictionary>(toObject(json))};
  }
  // These three take no argument: "orientations now" matches none of them and ends as an unknown
  // command.
  if (name == "notification-settings" && rest.empty()) return NotificationSettingsCommand{};
  if (name == "orientations" && rest.empty()) return OrientationsCommand{};
  if (name == "views" && rest.empty()) return ViewsCommand{};
  return CommandError{"unknown command '" + std::string(name) +
                      "' (open-url, continue-activity, device-token, register-failed, "
                      "remote-notification, notification-settings, orientations)"};
}

// Blank lines return before parsing, which would report them as an unknown command. The delegate
// is used without a null check, so callers must pass one.
void performSystemEventLine(std::string_view line, const std::shared_ptr<Application>& application,
                            const std::shared_ptr<ApplicationDelegate>& delegate) {
  if (trim(line).empty()) return;
  auto parsed = parseSystemEventCommand(line);
  if (const auto* error = std::get_if<CommandError>(&parsed)) {
    report(error->message);
    return;
  }
  // Each command type compiles to its own branch. The chain has no final else, so a new command
  // type without a branch would compile and silently do nothing.
  std::visit(
      [&](auto& command) {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, OpenUrlCommand>) {
          const bool handled = delegate->openURL(application, command.url, {});
          report(std::string("open-url answered ") + (handled ? "true" : "false"));
        } else if constexpr (std::is_same_v<Command, ContinueActivityCommand>) {
          auto activity = std::make_shared<UserActivity>(command.activityType);
          activity->setWebpageURL(command.webpageURL);
          // The handler captures nothing, so the delegate may keep it and call it after this
          // function has returned. It ignores its argument and only reports the call.
          const bool continued = delegate->continueUserActivity(application, activity, [](auto) {
            report("continue-activity: the restoration handler was called");
          });
          report(std::string("continue-activity answered ") + (continued ? "true" : "false"));
        } else if constexpr (std::is_same_v<Command, DeviceTokenCommand>) {
          delegate->didRegisterForRemoteNotificationsWithDeviceToken(application, command.token);
        } else if constexpr (std::is_same_v<Command, RegisterFailedCommand>) {
          foundation::Error error{kErrorDomain, kRegistrationErrorCode, {}};
          error.userInfo.emplace(foundation::kLocalizedDescriptionKey, command.message);
          delegate->didFailToRegisterForRemoteNotificationsWithError(application, error);
        } else if constexpr (std::is_same_v<Command, RemoteNotificationCommand>) {
          delegate->didReceiveRemoteNotification(
              application, command.payload, [](BackgroundFetchResult result) {
                report(std::string("remote-notification fetch completed: ") +
                       fetchResultName(result));
              });
        } else if constexpr (std::is_same_v<Command, NotificationSettingsCommand>) {
          // The types are 4 | 1 | 2 = 7, so contains() is true for alert, badge and sound alike;
          // the category list is empty.
          auto settings = std::make_shared<const UserNotificationSettings>(
              UserNotificationSettings{UserNotificationType::alert | UserNotificationType::badge |
                                           UserNotificationType::sound,
                                       {}});
          delegate->didRegisterUserNotificationSettings(application, settings);
        } else if constexpr (std::is_same_v<Command, ViewsCommand>) {
          // The describer is copied under the lock and called after its release, so a slow one
          // does not hold up setViewTreeDescriber, and one that calls it does not wait on a lock
          // its own thread holds.
          ViewTreeDescriber describer;
          {
            dispatch::MutexLock lock(describerMutex);
            describer = viewTreeDescriber;
          }
          // No describer and an empty tree look the same to the reader: both report "views: 0".
          const auto lines = describer ? describer() : std::vector<std::string>();
          report("views: " + std::to_string(lines.size()));
          for (const auto& line : lines) report("  " + line);
        } else if constexpr (std::is_same_v<Command, OrientationsCommand>) {
          report("orientations: " +
                 orientationNames(delegate->supportedInterfaceOrientationsForWindow(
                     application, delegate->window())));
        }
      },
      std::get<SystemEventCommand>(parsed));
}

// The adjacent literals join into one string, and only a \n ends a printed line, so one printed
// line may span several literals.
std::string systemEventCommandsUsage() {
  return "System events, one a line on standard input (answers on standard error as [device] "
         "...):\n"
         "  open-url URL                  application:openURL:options:\n"
         "  continue-activity TYPE [URL]  application:continueUserActivity:restorationHandler: "
         "(TYPE\n"
         "                                browsing-web is the web-browsing activity)\n"
         "  device-token HEX              "
         "application:didRegisterForRemoteNotificationsWithDeviceToken:\n"
         "  register-failed MESSAGE       "
         "application:didFailToRegisterForRemoteNotificationsWithError:\n"
         "  remote-notification JSON      "
         "application:didReceiveRemoteNotification:fetchCompletionHandler:\n"
         "  notification-settings         application:didRegisterUserNotificationSettings:\n"
         "  orientations                  application:supportedInterfaceOrientationsForWindow:\n"
         "End of input is not an end of the app; SIGINT or SIGTERM end it with status 0.\n";
}

}  // namespace uikit
