/*
 * Adapts the facility's callback operations to awaitable ones; each lambda holds its own shared
 * pointer, so an operation does not depend on the ExternalLinkAccount that began it.
 */
#include "platform/storekit/external_link_account.h"

namespace storekit {

concurrency::Async<bool> ExternalLinkAccount::canOpen() const {
  return concurrency::Async<bool>(
      [facility = facility_](auto completion) { facility->canOpen(std::move(completion)); });
}

concurrency::Async<std::optional<StoreKitError>> ExternalLinkAccount::open() const {
  return concurrency::Async<std::optional<StoreKitError>>(
      [facility = facility_](auto completion) { facility->open(std::move(completion)); });
}

}  // namespace storekit
