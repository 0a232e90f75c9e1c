/*
 * Checks how one line of text becomes a typed command or an error. `describe` flattens either
 * result into a single string, which lets the first test compare a whole table of input lines with
 * expected texts. That string shows only the keys of a notification payload, so the second test
 * opens the payload itself and checks the type stored for each JSON value.
 */
#include "platform/uikit/system_event_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/uikit/user_activity.h"

using namespace uikit;

namespace {

// One line of text per parse result, so that a table can say what each input line gives.
std::string describe(const std::variant<SystemEventCommand, CommandError>& parsed) {
  // Errors get the prefix "error: ", which the table test relies on to tell them from commands.
  if (const auto* error = std::get_if<CommandError>(&parsed)) return "error: " + error->message;
  return std::visit(
      [](const auto& command) -> std::string {
        using Command = std::decay_t<decltype(command)>;
        // `if constexpr` drops the branches for other types, which is what lets each branch name
        // fields that only its own command has. The final `else` answers "views" for whatever is
        // left, so a new command type needs its own branch ahead of it.
        if constexpr (std::is_same_v<Command, OpenUrlCommand>) {
          return "open-url " + command.url.absoluteString();
        } else if constexpr (std::is_same_v<Command, ContinueActivityCommand>) {
          // A missing web page shows as "-", which keeps it apart from a URL in the expected
          // texts.
          return "continue-activity " + command.activityType + " " +
                 (command.webpageURL ? command.webpageURL->absoluteString() : "-");
        } else if constexpr (std::is_same_v<Command, DeviceTokenCommand>) {
          std::string text = "device-token";
          for (const auto byte : command.token) {
            // Room for a blank, two hex digits and the terminating null: byte 0xab becomes " ab".
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            text += hex;
          }
          return text;
        } else if constexpr (std::is_same_v<Command, RegisterFailedCommand>) {
          return "register-failed " + command.message;
        } else if constexpr (std::is_same_v<Command, RemoteNotificationCommand>) {
          std::string text = "remote-notification";
          // Adds the keys alone; an empty object therefore gives just "remote-notification".
          for (const auto& entry : command.payload) text += " " + entry.first;
          return text;
        } else if constexpr (std::is_same_v<Command, NotificationSettingsCommand>) {
          return "notification-settings";
        } else if constexpr (std::is_same_v<Command, OrientationsCommand>) {
          return "orientations";
        } else {
          return "views";
        }
      },
      std::get<SystemEventCommand>(parsed));
}

TEST(SystemEventCommandsTest, EveryCommandAndEveryMalformedLine) {
  const std::string browsing = kUserActivityTypeBrowsingWeb;
  struct Case {
    std::string line;
    std::string expected;  // the description, or for errors its beginning
  };
  // Blanks and a carriage return around a line are dropped, but command names are matched with
  // their case. Token digits may be of either case and must pair up: 00aBfF10 gives the four bytes
  // 00 ab ff 10, while abc has an odd digit left and 0g has a character that is not hex.
  // `register-failed` keeps the blanks inside its message, whereas `open-url` refuses them. Text
  // after a command that takes no argument makes it unknown, so "views all" is reported under the
  // name 'views'.
  const std::vector<Case> cases = {
      {"open-url quorvanel://x", "open-url quorvanel://x"},
      {"  open-url   https://a.example/p?q=1#f \r", "open-url https://a.example/p?q=1#f"},
      {"open-url", "error: open-url needs a URL"},
      {"open-url has blanks inside", "error: open-url needs a URL"},
      {"continue-activity browsing-web https://a.example/w",
       "continue-activity " + browsing + " https://a.example/w"},
      {"continue-activity browsing-web", "continue-activity " + browsing + " -"},
      {"continue-activity com.example.handoff", "continue-activity com.example.handoff -"},
      {"continue-activity browsing-web not a url",
       "error: continue-activity: the web-page URL is not a URL"},
      {"continue-activity", "error: continue-activity needs an activity type"},
      {"device-token 00aBfF10", "device-token 00 ab ff 10"},
      {"device-token abc", "error: device-token needs"},
      {"device-token 0g", "error: device-token needs"},
      {"device-token", "error: device-token needs"},
      {"register-failed no network here", "register-failed no network here"},
      {"register-failed", "error: register-failed needs a message"},
      {R"(remote-notification {"aps":{"alert":"hi"},"id":7})", "remote-notification aps id"},
      {"remote-notification {}", "remote-notification"},
      {"remote-notification [1,2]", "error: remote-notification needs a JSON object"},
      {R"(remote-notification {"aps":)", "error: remote-notification needs a JSON object"},
      {"remote-notification", "error: remote-notification needs a JSON object"},
      {"notification-settings", "notification-settings"},
      {"orientations", "orientations"},
      {"orientations now", "error: unknown command 'orientations'"},
      {"views", "views"},
      {" views \r", "views"},
      {"views all", "error: unknown command 'views'"},
      {"launch-rocket now", "error: unknown command 'launch-rocket'"},
      {"OPEN-URL quorvanel://x", "error: unknown command 'OPEN-URL'"},
  };
  for (const auto& c : cases) {
    const std::string description = describe(parseSystemEventCommand(c.line));
    // Errors are compared by their beginning, so a row may leave out the rest of the message;
    // commands must match in full.
    if (c.expected.starts_with("error: ")) {
      EXPECT_TRUE(description.starts_with(c.expected))
          << "line: " << c.line << "\ngave: " << description;
    } else {
      EXPECT_EQ(description, c.expected) << "line: " << c.line;
    }
  }
}

TEST(SystemEventCommandsTest, NotificationPayloadKeepsJsonTypes) {
  const auto parsed = parseSystemEventCommand(
      R"(remote-notification {"n":3,"x":1.5,"s":"text","b":true,"z":null,"list":[1,"two"],"aps":{"badge":2}})");
  ASSERT_TRUE(std::holds_alternative<SystemEventCommand>(parsed)) << describe(parsed);
  // Refers into `parsed`, as do `list` and `aps` below, so `parsed` has to outlive them.
  const auto& payload =
      std::get<RemoteNotificationCommand>(std::get<SystemEventCommand>(parsed)).payload;
  // Seven counts the null entry "z" as well: it stays in the payload as a key with an empty value.
  ASSERT_EQ(payload.size(), 7u);
  // `any_cast` needs the exact stored type, so this fixes whole numbers as `std::int64_t`; asking
  // for `int` would throw. 1.5 is stored as a double.
  EXPECT_EQ(std::any_cast<std::int64_t>(payload.at("n")), 3);
  EXPECT_EQ(std::any_cast<double>(payload.at("x")), 1.5);
  EXPECT_EQ(std::any_cast<std::string>(payload.at("s")), "text");
  EXPECT_TRUE(std::any_cast<bool>(payload.at("b")));
  EXPECT_FALSE(payload.at("z").has_value());
  // Casting to a const reference reads the nested array in place instead of copying it. Its
  // elements follow the same type rules as the top level.
  const auto& list = std::any_cast<const foundation::Array&>(payload.at("list"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::any_cast<std::int64_t>(list[0]), 1);
  EXPECT_EQ(std::any_cast<std::string>(list[1]), "two");
  const auto& aps = std::any_cast<const foundation::Dictionary&>(payload.at("aps"));
  EXPECT_EQ(std::any_cast<std::int64_t>(aps.at("badge")), 2);
}

}  // namespace
