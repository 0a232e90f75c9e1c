// The one writer of standard output and standard error for every layer: the system's lines on
// standard output, the stand-ins' warnings and `fatal` on standard error. Lives in the lowest
// layer so that `fatal` can use it.
//
// Guarantee: the text of one call reaches its file descriptor whole, never interleaved with the
// text of another call, from any thread: the pieces go out in one writev(2), under one
// process-wide mutex (should the kernel take only part of it, the rest follows under the same
// mutex). Calls from one thread keep their order.
//
// Nothing waits in a buffer: the text is on descriptor 1 or 2 when the call returns, so whatever
// the descriptor was pointed at (a pipe, a file a test put there with dup2) has it. What stdio
// still holds for the same stream is flushed first, so the order with stdio writers is kept.
// Errors of the descriptor (closed, full disk) are ignored, as stdio's were. The pieces are
// written as given, NUL bytes included.
//
// Any thread; not from a signal handler.
#pragma once

#include <initializer_list>
#include <string_view>

namespace platform {

enum class Console { standardOutput, standardError };

// Writes the pieces, then "\n", as one line.
void writeLine(Console console, std::initializer_list<std::string_view> pieces);
inline void writeLine(Console console, std::string_view text) { writeLine(console, {text}); }

// Writes the pieces as they are (text that ends its own lines, such as a usage message).
void writeText(Console console, std::initializer_list<std::string_view> pieces);

}  // namespace platform
