// Standard input of the test process becomes a pipe that a writer thread fills, as a person or a
// test would drive the app.
#include "platform/uikit/system_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace {

// Sends a short line, then 64 MiB without a newline, then another short line, and expects exactly
// the two short ones.
TEST(SystemEventsTest, AnOverlongLineIsDroppedInTimeAndTheNextLineIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Standard input has to be the pipe before `startSystemEvents` begins to read.
  ASSERT_GE(::dup2(fds[0], STDIN_FILENO), 0);
  ::close(fds[0]);
  std::vector<std::string> lines;  // main queue only
  uikit::setSystemEventHandler([&](const std::string& line) { lines.push_back(line); });
  uikit::startSystemEvents();

  // Writes from a thread of its own because a pipe holds far less than 64 MiB: writing here would
  // block before the main queue could run.
  std::thread writer([fd = fds[1]] {
    const auto put = [fd](std::string_view text) {
      while (!text.empty()) {
        // A write may take only part of the text, so the rest is tried again.
        const auto written = ::write(fd, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
      }
    };
    put("open-url https://example.com/first\n");
    const std::string mebibyte(std::size_t{1} << 20, 'x');
    for (int i = 0; i < 64; ++i) put(mebibyte);
    // The first newline ends the overlong line. The last line ends in CRLF, and its carriage
    // return must not reach the handler.
    put("\nopen-url https://example.com/next\r\n");
    ::close(fd);
  });
  const bool done =
      dispatch::runMainUntil([&] { return lines.size() >= 2; }, std::chrono::seconds(10));
  writer.join();
  EXPECT_TRUE(done) << "the lines did not arrive in time";
  EXPECT_EQ(lines, (std::vector<std::string>{"open-url https://example.com/first",
                                             "open-url https://example.com/next"}));
}

}  // namespace
