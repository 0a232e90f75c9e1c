/*
 * Builds the failed check's message from its location and the expected queue; a null queue prints
 * as "(none)", so label is never called on it.
 */
#include "platform/dispatch/queue_check.h"

#include <string>

#include "platform/dispatch/fatal.h"

namespace dispatch {

void failQueueCheck(const QueuePtr& expected, const char* file, int line, const char* function) {
  platform::fatal(std::string("DCHECK_ON_QUEUE failed at ") + file + ":" + std::to_string(line) +
                  " in " + function + ": not on queue \"" +
                  (expected ? label(expected) : std::string("(none)")) + "\"");
}

}  // namespace dispatch
