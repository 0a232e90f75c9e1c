#include "platform/sdk/cast.h"

#include <mutex>

#include "platform/sdk/call_journal.h"

namespace sdk::cast {

namespace {

std::mutex contextMutex;
std::shared_ptr<CastContext> sharedContext;  // guarded by contextMutex

}  // namespace

void CastContext::setSharedInstanceWithOptions(std::shared_ptr<const CastOptions> options) {
  auto context = std::make_shared<CastContext>(std::move(options));
  {
    std::lock_guard lock(contextMutex);
    sharedContext = std::move(context);
  }
  recordCall(kCastContextSetSharedInstanceCall);
}

std::shared_ptr<CastContext> CastContext::sharedInstance() {
  std::lock_guard lock(contextMutex);
  return sharedContext;
}

void CastContext::resetSharedInstance() {
  std::lock_guard lock(contextMutex);
  sharedContext.reset();
}

}  // namespace sdk::cast
