/*
 * Simulates the store's two operations from one fixed outcome. Each works out its answer on the
 * calling thread and posts the completion to the global queue, so the caller gets control back
 * without its callback having run on its own stack.
 */
#include "platform/device/store.h"

#include "platform/dispatch/dispatch.h"

namespace device {

namespace {

class SimulatedFacility final : public ExternalLinkAccountFacility {
 public:
  explicit SimulatedFacility(ExternalLinkAccountOutcome outcome) : outcome_(outcome) {}

  void canOpen(std::function<void(bool)> completion) override {
    // `openFails` still answers true here; that outcome shows up only in `open`.
    const bool can = outcome_ != ExternalLinkAccountOutcome::cannotOpen;
    // The task captures the answer by value and not `this`, so the facility may be destroyed
    // before the completion runs.
    dispatch::async(dispatch::globalQueue(),
                    [completion = std::move(completion), can] { completion(can); });
  }

  void open(std::function<void(std::optional<StoreKitError>)> completion) override {
    std::optional<StoreKitError> error;
    // An empty error means success, so both other outcomes, `cannotOpen` included, report the
    // simulated error.
    if (outcome_ != ExternalLinkAccountOutcome::canOpen) error = StoreKitError{kSimulatedOpenError};
    dispatch::async(dispatch::globalQueue(), [completion = std::move(completion),
                                              error = std::move(error)] { completion(error); });
  }

 private:
  const ExternalLinkAccountOutcome outcome_;
};

}  // namespace

std::optional<ExternalLinkAccountOutcome> parseExternalLinkAccountOutcome(std::string_view text) {
  if (text == "can-open") return ExternalLinkAccountOutcome::canOpen;
  if (text == "cannot-open") return ExternalLinkAccountOutcome::cannotOpen;
  if (text == "open-fails") return ExternalLinkAccountOutcome::openFails;
  return std::nullopt;
}

std::shared_ptr<ExternalLinkAccountFacility> makeSimulatedExternalLinkAccountFacility(
    ExternalLinkAccountOutcome outcome) {
  return std::make_shared<SimulatedFacility>(outcome);
}

}  // namespace device
