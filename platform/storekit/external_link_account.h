// ExternalLinkAccount: the store's entry point for linking an account outside the app, as the
// app's code sees it: two asynchronous class-level operations, awaited in a concurrency task.
//   - `canOpen()` yields whether the entry point can be opened for this app;
//   - `open()` opens it, and yields none when it opened or the error when it failed.
//
// What the store does is played by an ExternalLinkAccountFacility: an interface, the simulated
// store of the device (its outcome is the device setting `--store`), and whatever fake a test
// installs. The simulated store answers on the global queue, never inline.
//
// Threads: every function may be called from any thread; the facility may be replaced at any
// time (an operation already started keeps the facility it started with).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/concurrency/task.h"

namespace storekit {

// An error of a store operation; `description` is its textual description.
struct StoreKitError {
  std::string description;
};

class ExternalLinkAccountFacility {
 public:
  virtual ~ExternalLinkAccountFacility() = default;
  // Each operation calls its completion once, from any thread.
  virtual void canOpen(std::function<void(bool canOpen)> completion) = 0;
  virtual void open(std::function<void(std::optional<StoreKitError> error)> completion) = 0;
};

// What the simulated store does.
enum class ExternalLinkAccountOutcome {
  canOpen,     // it can open, and opening succeeds
  cannotOpen,  // it cannot open
  openFails,   // it can open, and opening fails with kSimulatedOpenError
};

// The textual description of the simulated store's failure (as the store's error enumeration
// describes its unknown case).
inline constexpr char kSimulatedOpenError[] = "unknown";

// "can-open", "cannot-open", "open-fails"; none for anything else.
std::optional<ExternalLinkAccountOutcome> parseExternalLinkAccountOutcome(std::string_view text);

std::shared_ptr<ExternalLinkAccountFacility> makeSimulatedExternalLinkAccountFacility(
    ExternalLinkAccountOutcome outcome);

// The facility the class-level operations use: the simulated store with outcome `canOpen`
// until replaced.
std::shared_ptr<ExternalLinkAccountFacility> externalLinkAccountFacility();
void setExternalLinkAccountFacility(std::shared_ptr<ExternalLinkAccountFacility> facility);

class ExternalLinkAccount {
 public:
  static concurrency::Async<bool> canOpen();
  static concurrency::Async<std::optional<StoreKitError>> open();
};

}  // namespace storekit
