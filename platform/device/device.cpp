/*
 * Completes a device's parts with the host's when it is made, and after that only hands them out.
 */
#include "platform/device/device.h"

namespace device {

Device::Device(Parts parts) : parts_(std::move(parts)) {
  // A factory, so each request gets its own monitor, while the interface table and the store are
  // made once and shared.
  if (!parts_.reachability) parts_.reachability = [] { return makeSystemReachabilityMonitor(); };
  if (!parts_.interfaces) parts_.interfaces = makeSystemInterfaceTable();
  if (!parts_.store) {
    parts_.store = makeSimulatedExternalLinkAccountFacility(ExternalLinkAccountOutcome::canOpen);
  }
}

std::shared_ptr<ReachabilityMonitor> Device::makeReachabilityMonitor() const {
  return parts_.reachability();
}

std::shared_ptr<const Device> makeHostDevice() {
  // Never destroyed: read from any thread until the process exits.
  static const auto* host =
      new std::shared_ptr<const Device>(std::make_shared<Device>(Device::Parts{}));
  return *host;
}

}  // namespace device
