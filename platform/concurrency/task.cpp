/*
 * Ends the process with a message about an exception that left a task; the bare rethrow needs that
 * exception to be still in handling.
 */
#include "platform/concurrency/task.h"

#include "platform/dispatch/fatal.h"

namespace concurrency::detail {

void taskFailed() {
  try {
    throw;
  } catch (const std::exception& e) {
    platform::fatal(std::string("concurrency: an exception left a task: ") + e.what());
  } catch (...) {
    platform::fatal("concurrency: an exception left a task");
  }
}

}  // namespace concurrency::detail
