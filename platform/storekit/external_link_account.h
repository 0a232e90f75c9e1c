// ExternalLinkAccount: the store's entry point for linking an account outside the app, as the
// app's code sees it: two asynchronous operations, awaited in a concurrency task.
//   - `canOpen()` yields whether the entry point can be opened for this app;
//   - `open()` opens it, and yields none when it opened or the error when it failed.
//
// What the store does is played by the device's ExternalLinkAccountFacility
// (platform/device/store.h), given when the object is made.
//
// Threads: any thread; an operation keeps the facility alive until it completes.
#pragma once

#include <memory>
#include <optional>

#include "platform/concurrency/task.h"
#include "platform/device/store.h"

namespace storekit {

using device::StoreKitError;

class ExternalLinkAccount {
 public:
  explicit ExternalLinkAccount(std::shared_ptr<device::ExternalLinkAccountFacility> facility)
      : facility_(std::move(facility)) {}

  concurrency::Async<bool> canOpen() const;
  concurrency::Async<std::optional<StoreKitError>> open() const;

 private:
  std::shared_ptr<device::ExternalLinkAccountFacility> facility_;
};

}  // namespace storekit
