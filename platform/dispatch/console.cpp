/*
 * Gathers the pieces of one call into an iovec array and sends them to the descriptor with writev.
 * The array is built before the mutex is taken, so the lock covers only the stdio flush and the
 * write.
 */
#include "platform/dispatch/console.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constinit std::mutex consoleMutex;  // held for each call's whole write

// Writes every byte of `parts`, continuing after a partial write; stops at an error (or a
// descriptor that takes nothing).
void writeAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    auto rest = static_cast<std::size_t>(written);
    // Skips the parts written in full, then trims the one cut short. With parts of 5 and 3 bytes
    // and 6 written, the first is skipped, `rest` is 1, and the second continues at its second
    // byte with 2 left.
    while (count > 0 && rest >= parts->iov_len) {
      rest -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + rest;
      parts->iov_len -= rest;
    }
  }
}

void write(Console console, std::initializer_list<std::string_view> pieces, bool newline) {
  constexpr std::size_t kInlineParts = 16;
  iovec inlineParts[kInlineParts];
  std::vector<iovec> heapParts;
  // An upper bound, as empty pieces are dropped later: 15 pieces and a newline still fit inline,
  // 16 and a newline use the heap.
  const std::size_t count = pieces.size() + (newline ? 1 : 0);
  iovec* parts = inlineParts;
  if (count > kInlineParts) {
    heapParts.resize(count);
    parts = heapParts.data();
  }
  std::size_t n = 0;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // iovec has no const form; writev only reads the bytes, so the cast is harmless.
    parts[n++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  static constexpr char kNewline = '\n';
  if (newline) parts[n++] = {const_cast<char*>(&kNewline), 1};

  const bool toOutput = console == Console::standardOutput;
  std::lock_guard lock(consoleMutex);
  std::fflush(toOutput ? stdout : stderr);
  writeAll(toOutput ? STDOUT_FILENO : STDERR_FILENO, parts, static_cast<int>(n));
}

}  // namespace

void writeLine(Console console, std::initializer_list<std::string_view> pieces) {
  write(console, pieces, true);
}

void writeText(Console console, std::initializer_list<std::string_view> pieces) {
  write(console, pieces, false);
}

}  // namespace platform
