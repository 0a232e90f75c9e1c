/*
 * Bridges one JavaScript call to the store: `open` checks the system version on the method queue,
 * then leaves the waiting to a detached coroutine.
 */
#include "app/rn_external_link_account.h"

#include "platform/concurrency/task.h"
#include "platform/dispatch/console.h"
#include "platform/dispatch/queue_check.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/module_registry.h"
#include "platform/storekit/external_link_account.h"

RN_EXPORT_MODULE(RNExternalLinkAccount);

std::vector<rn::ExportedMethod> RNExternalLinkAccount::exportedMethods() {
  return {rn::method({"", "open", false}, &RNExternalLinkAccount::open)};
}

void RNExternalLinkAccount::open() {
  DCHECK_ON_QUEUE(methodQueue());
  const auto bridge = this->bridge();
  // Without a bridge the host device stands in, so `device` is set before the version test.
  const auto device = bridge ? bridge->device() : device::makeHostDevice();
  // Version 15.7 returns here without output; 16.0.0 itself passes.
  if (!device->isOperatingSystemAtLeast(kMinimumSystemVersion)) return;
  concurrency::Task::detached(
      [account = storekit::ExternalLinkAccount(device->store())]() -> concurrency::Task {
        const bool canOpen = co_await account.canOpen();
        if (!canOpen) {
          platform::writeLine(platform::Console::standardOutput, kCannotOpenLine);
          co_return;
        }
        platform::writeLine(platform::Console::standardOutput, kTryToOpenLine);
        const auto error = co_await account.open();
        // A successful opening yields no error and adds no line after the "try to open" one.
        if (error) {
          platform::writeLine(platform::Console::standardOutput,
                              {kOpenErrorPrefix, error->description});
        }
      });
}
