#include "platform/storekit/external_link_account.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace storekit {

namespace {

class SimulatedFacility : public ExternalLinkAccountFacility {
 public:
  explicit SimulatedFacility(ExternalLinkAccountOutcome outcome) : outcome_(outcome) {}

  void canOpen(std::function<void(bool)> completion) override {
    const bool can = outcome_ != ExternalLinkAccountOutcome::cannotOpen;
    dispatch::async(dispatch::globalQueue(), [completion = std::move(completion), can] { completion(can); });
  }

  void open(std::function<void(std::optional<StoreKitError>)> completion) override {
    std::optional<StoreKitError> error;
    if (outcome_ != ExternalLinkAccountOutcome::canOpen) error = StoreKitError{kSimulatedOpenError};
    dispatch::async(dispatch::globalQueue(),
                    [completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

 private:
  const ExternalLinkAccountOutcome outcome_;
};

std::mutex facilityMutex;
std::shared_ptr<ExternalLinkAccountFacility> currentFacility;  // guarded by facilityMutex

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

std::shared_ptr<ExternalLinkAccountFacility> externalLinkAccountFacility() {
  std::lock_guard lock(facilityMutex);
  if (!currentFacility) currentFacility = makeSimulatedExternalLinkAccountFacility(ExternalLinkAccountOutcome::canOpen);
  return currentFacility;
}

void setExternalLinkAccountFacility(std::shared_ptr<ExternalLinkAccountFacility> facility) {
  std::lock_guard lock(facilityMutex);
  currentFacility = std::move(facility);
}

concurrency::Async<bool> ExternalLinkAccount::canOpen() {
  return concurrency::Async<bool>([facility = externalLinkAccountFacility()](auto completion) {
    facility->canOpen(std::move(completion));
  });
}

concurrency::Async<std::optional<StoreKitError>> ExternalLinkAccount::open() {
  return concurrency::Async<std::optional<StoreKitError>>(
      [facility = externalLinkAccountFacility()](auto completion) { facility->open(std::move(completion)); });
}

}  // namespace storekit
