// ExternalLinkAccountFacility: what the store does when the app asks for its external link
// account entry point. An interface, the simulated store of the device (its outcome is the device
// setting `--store`) and, in tests, whatever fake they build, side by side. The system's code
// reaches it through storekit::ExternalLinkAccount, with the facility of its device.
//
// Threads: both operations may be called from any thread, and call their completion once, from
// any thread. The simulated store answers on the global queue, never inline.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace device {

// An error of a store operation; `description` is its textual description.
struct StoreKitError {
  std::string description;
};

class ExternalLinkAccountFacility {
 public:
  virtual ~ExternalLinkAccountFacility() = default;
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

}  // namespace device
