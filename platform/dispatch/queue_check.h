// DCHECK_ON_QUEUE(queue): states that the enclosing function runs only on `queue` (for the main
// queue: on the main thread), and checks it in debug and sanitizer builds. When the check fails
// it stops the process through platform::fatal with the file, line and function of the check and
// the label of the queue it expected. In other builds it compiles to nothing and `queue` is not
// evaluated.
//
// QUORVANEL_DCHECKS is 1 where the checks are live: the build defines it for Debug and sanitizer
// builds; otherwise it follows NDEBUG.
#pragma once

#include "platform/dispatch/dispatch.h"

#ifndef QUORVANEL_DCHECKS
#ifdef NDEBUG
#define QUORVANEL_DCHECKS 0
#else
#define QUORVANEL_DCHECKS 1
#endif
#endif

namespace dispatch {

// Stops the process: the calling code runs off `expected`. Used by DCHECK_ON_QUEUE.
[[noreturn]] void failQueueCheck(const QueuePtr& expected, const char* file, int line,
                                 const char* function);

// What DCHECK_ON_QUEUE runs where it is live. A null queue (a module not yet given its method
// queue) is never current.
inline void checkOnQueue(const QueuePtr& expected, const char* file, int line,
                         const char* function) {
  if (!expected || !isCurrent(expected)) failQueueCheck(expected, file, line, function);
}

}  // namespace dispatch

#if QUORVANEL_DCHECKS
#define DCHECK_ON_QUEUE(queue) \
  ::dispatch::checkOnQueue(queue, __FILE__, __LINE__, static_cast<const char*>(__func__))
#else
#define DCHECK_ON_QUEUE(queue) \
  do {                         \
    (void)sizeof(queue);       \
  } while (false)
#endif
