/*
 * Prefixes the message and writes it before std::abort, which runs no destructors or atexit
 * handlers.
 */
#include "platform/dispatch/fatal.h"

#include <cstdlib>

#include "platform/dispatch/console.h"

namespace platform {

void fatal(std::string_view message) {
  writeLine(Console::standardError, {"Fatal error: ", message});
  std::abort();
}

}  // namespace platform
