/*
 * Holds the one shared cast context behind a mutex; a set-up swaps in a new context, and callers
 * still holding the old one keep it alive.
 */
#include "platform/sdk/cast.h"

#include "platform/dispatch/mutex.h"
#include "platform/sdk/call_journal.h"

namespace sdk::cast {

namespace {

dispatch::Mutex contextMutex;
std::shared_ptr<CastContext> sharedContext GUARDED_BY(contextMutex);

}  // namespace

void CastContext::setSharedInstanceWithOptions(std::shared_ptr<const CastOptions> options) {
  auto context = std::make_shared<CastContext>(std::move(options));
  {
    dispatch::MutexLock lock(contextMutex);
    sharedContext = std::move(context);
  }
  // Recorded once the context is in place and its mutex released, so this mutex and the journal's
  // are not held together.
  recordCall(kCastContextSetSharedInstanceCall);
}

std::shared_ptr<CastContext> CastContext::sharedInstance() {
  dispatch::MutexLock lock(contextMutex);
  return sharedContext;
}

void CastContext::resetSharedInstance() {
  dispatch::MutexLock lock(contextMutex);
  sharedContext.reset();
}

}  // namespace sdk::cast
