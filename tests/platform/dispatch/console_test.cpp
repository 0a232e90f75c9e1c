/*
 * Checks what console calls really put on standard output and standard error, by redirecting the
 * descriptor and reading back the bytes. The cases cover joined pieces, the newline that writeLine
 * adds and writeText does not, the order relative to stdio's own buffer, and lines from several
 * threads at once.
 */
#include "platform/dispatch/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/descriptor_capture.h"

namespace {

using platform::Console;
using namespace std::string_literals;

using Redirect = testsupport::DescriptorCapture;

TEST(Console, WritesEachCallAsGiven) {
  struct Case {
    Console console;
    int fd;
    bool line;
    std::initializer_list<std::string_view> pieces;
    std::string written;
  };
  // The cases hold only views of this string and the next, so both must be declared first and
  // outlive them.
  const std::string longPiece(100000, 'x');
  // The length is given because the text contains a NUL, at which a plain C string would end: 3 +
  // 1 + 6 = 10 bytes.
  const std::string withNul("nul\0inside", 10);
  const Case cases[] = {
      {Console::standardOutput, STDOUT_FILENO, true, {"createRelay"}, "createRelay\n"},
      {Console::standardOutput, STDOUT_FILENO, true, {}, "\n"},
      {Console::standardError,
       STDERR_FILENO,
       true,
       {"[device] ", "", "open-url answered true"},
       "[device] open-url answered true\n"},
      {Console::standardError, STDERR_FILENO, true, {withNul}, "nul\0inside\n"s},
      {Console::standardError,
       STDERR_FILENO,
       false,
       {"usage:\n", "  --app DIR\n"},
       "usage:\n  --app DIR\n"},
      {Console::standardOutput, STDOUT_FILENO, false, {}, ""},
      {Console::standardOutput,
       STDOUT_FILENO,
       true,
       {longPiece, longPiece},
       longPiece + longPiece + "\n"},
  };
  for (const auto& c : cases) {
    Redirect redirect(c.fd);
    if (c.line) {
      platform::writeLine(c.console, c.pieces);
    } else {
      platform::writeText(c.console, c.pieces);
    }
    const std::string written = redirect.text();
    // Restored before the check, so that a failure message goes to the real output and not into
    // the capture.
    redirect.restore();
    EXPECT_EQ(written, c.written);
  }
}

TEST(Console, ManyPiecesMakeOneLine) {
  std::vector<std::string> words;
  for (int i = 0; i < 20; ++i) words.push_back(std::to_string(i));
  Redirect redirect(STDOUT_FILENO);
  // Written out one by one because an initializer list cannot be built from a vector at run time.
  platform::writeLine(Console::standardOutput,
                      {words[0],  words[1],  words[2],  words[3],  words[4],  words[5],  words[6],
                       words[7],  words[8],  words[9],  words[10], words[11], words[12], words[13],
                       words[14], words[15], words[16], words[17], words[18], words[19]});
  EXPECT_EQ(redirect.text(), "012345678910111213141516171819\n");
}

TEST(Console, WhatStdioStillHoldsGoesFirst) {
  Redirect redirect(STDOUT_FILENO);
  std::fputs("buffered by stdio, ", stdout);  // a file: fully buffered, not yet written
  // Stdio keeps its text in a buffer above the descriptor, so a direct write would overtake it
  // unless that buffer is flushed first.
  platform::writeLine(Console::standardOutput, "then the line");
  EXPECT_EQ(redirect.text(), "buffered by stdio, then the line\n");
}

TEST(Console, LinesOfConcurrentWritersStayWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  Redirect redirect(STDERR_FILENO);
  {
    // The inner scope joins the threads as the vector is destroyed, so all lines are written
    // before the capture is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread has its own letter and length, from 200 times 'a' to 550 times 'h', so a
        // line mixed from two writers shows up as wrong padding.
        const std::string padding(200 + t * 50, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          platform::writeLine(Console::standardError,
                              {std::to_string(t), " ", std::to_string(i), " ", padding});
        }
      });
    }
  }
  std::istringstream lines(redirect.text());
  redirect.restore();
  // Holds the next line number expected from each thread. Lines of different threads may alternate
  // freely, but within one thread they must run 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream fields(line);
    int t = -1, i = -1;
    std::string padding;
    ASSERT_TRUE(fields >> t >> i >> padding) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    EXPECT_EQ(padding, std::string(200 + t * 50, static_cast<char>('a' + t))) << line;
  }
  // Catches lines missing at a thread's end, which the checks on single lines cannot notice: 8
  // threads of 500 lines make 4000.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
