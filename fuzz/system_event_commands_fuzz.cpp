// The standard-input command reader: the input is cut into lines the way the system-event reader
// cuts standard input (at "\n", without a trailing "\r"), and each line goes through
// parseSystemEventCommand. Each command carries what its line said, and the command written
// back as a line parses to the same command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/uikit/system_event_commands.h"
#include "platform/uikit/user_activity.h"

namespace {

// Carriage return counts as a blank because the line cutter removes just one: a line ending in two
// still ends in one when it is parsed.
constexpr std::string_view kBlanks = " \t\r";

// Tests for emptiness first, since front() and back() need at least one character; an empty text
// has no outer blanks.
bool hasOuterBlanks(std::string_view text) {
  return !text.empty() && (kBlanks.find(text.front()) != std::string_view::npos ||
                           kBlanks.find(text.back()) != std::string_view::npos);
}

// Writes two lower-case digits per byte and keeps leading zeros, so the bytes 0x0A 0xFF give
// "0aff" and the token's length survives the trip.
std::string hex(const foundation::Data& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xF]);
  }
  return text;
}

// The command as a line, or empty for one that is not written back here (a notification's
// payload: its JSON is not kept).
std::string lineFor(const uikit::SystemEventCommand& command) {
  if (const auto* c = std::get_if<uikit::OpenUrlCommand>(&command)) {
    return "open-url " + c->url.absoluteString();
  }
  if (const auto* c = std::get_if<uikit::ContinueActivityCommand>(&command)) {
    std::string line = "continue-activity " + c->activityType;
    // The separating space is added with the URL, so a command without a page ends at its type.
    if (c->webpageURL) line += " " + c->webpageURL->absoluteString();
    return line;
  }
  if (const auto* c = std::get_if<uikit::DeviceTokenCommand>(&command)) {
    return "device-token " + hex(c->token);
  }
  if (const auto* c = std::get_if<uikit::RegisterFailedCommand>(&command)) {
    return "register-failed " + c->message;
  }
  if (std::holds_alternative<uikit::NotificationSettingsCommand>(command)) {
    return "notification-settings";
  }
  if (std::holds_alternative<uikit::OrientationsCommand>(command)) return "orientations";
  // Empty tells checkLine to skip the round trip; the lines built above start with a command word
  // and so cannot be empty.
  return {};
}

bool same(const uikit::SystemEventCommand& a, const uikit::SystemEventCommand& b) {
  // Equal indexes are what allow the std::get calls on `b` below, which would throw on another
  // kind.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<uikit::OpenUrlCommand>(&a)) {
    return x->url == std::get<uikit::OpenUrlCommand>(b).url;
  }
  if (const auto* x = std::get_if<uikit::ContinueActivityCommand>(&a)) {
    const auto& y = std::get<uikit::ContinueActivityCommand>(b);
    return x->activityType == y.activityType && x->webpageURL == y.webpageURL;
  }
  if (const auto* x = std::get_if<uikit::DeviceTokenCommand>(&a)) {
    return x->token == std::get<uikit::DeviceTokenCommand>(b).token;
  }
  if (const auto* x = std::get_if<uikit::RegisterFailedCommand>(&a)) {
    return x->message == std::get<uikit::RegisterFailedCommand>(b).message;
  }
  // The remaining kinds match by index alone; lineFor writes notification settings and
  // orientations as a bare word, without contents.
  return true;
}

// Parses one line, checks what the parsed command promises, then writes it with lineFor, parses
// that and compares the two with same.
void checkLine(std::string_view line) {
  const auto parsed = uikit::parseSystemEventCommand(line);
  if (const auto* error = std::get_if<uikit::CommandError>(&parsed)) {
    // A refused line has to say why; there is no command to write back.
    FUZZ_CHECK(!error->message.empty());
    return;
  }
  const auto& command = std::get<uikit::SystemEventCommand>(parsed);
  if (const auto* c = std::get_if<uikit::ContinueActivityCommand>(&command)) {
    FUZZ_CHECK(!c->activityType.empty());
    // lineFor puts a space between type and URL, so a space inside the type would move that border
    // on the second reading.
    FUZZ_CHECK(c->activityType.find(' ') == std::string::npos);
    // The short name has to be replaced during parsing and may not come out as the type.
    FUZZ_CHECK(c->activityType != "browsing-web");
  }
  if (const auto* c = std::get_if<uikit::DeviceTokenCommand>(&command)) {
    FUZZ_CHECK(!c->token.empty());
  }
  if (const auto* c = std::get_if<uikit::RegisterFailedCommand>(&command)) {
    // Blanks inside the message are allowed, only its two ends are checked.
    FUZZ_CHECK(!c->message.empty() && !hasOuterBlanks(c->message));
  }
  const std::string again = lineFor(command);
  if (again.empty()) return;
  const auto reparsed = uikit::parseSystemEventCommand(again);
  FUZZ_CHECK(std::holds_alternative<uikit::SystemEventCommand>(reparsed));
  const auto& second = std::get<uikit::SystemEventCommand>(reparsed);
  // The web-browsing type reads back under its full name.
  if (const auto* c = std::get_if<uikit::ContinueActivityCommand>(&command);
      c && c->activityType == uikit::kUserActivityTypeBrowsingWeb) {
    FUZZ_CHECK(std::get<uikit::ContinueActivityCommand>(second).activityType ==
               uikit::kUserActivityTypeBrowsingWeb);
  }
  FUZZ_CHECK(same(command, second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    // "a\r\n\nb" gives the lines "a", "" and "b". Without a newline `end` is npos and substr takes
    // all the rest; a final newline adds no empty line, because the loop then finds nothing left.
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    checkLine(line);
    // Has to come before the removal: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last line forever.
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
