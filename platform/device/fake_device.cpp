/*
 * Fills a `Device::Parts` from the options and builds the device from it; reachability goes in as
 * a callable, so a failed monitor is modelled by one that returns null.
 */
#include "platform/device/fake_device.h"

namespace device {

std::shared_ptr<const Device> makeFakeDevice(FakeDeviceOptions options) {
  Device::Parts parts;
  if (options.reachabilityFails) {
    parts.reachability = [] { return std::shared_ptr<ReachabilityMonitor>(); };
  } else {
    parts.reachability = [kind = options.connection] { return makeFixedReachabilityMonitor(kind); };
  }
  parts.interfaces = makeFakeInterfaceTable(std::move(options.interfaces));
  parts.systemVersion = options.systemVersion;
  // A given store wins, and `storeOutcome` is then ignored.
  parts.store = options.store ? std::move(options.store)
                              : makeSimulatedExternalLinkAccountFacility(options.storeOutcome);
  parts.screenSize = options.screenSize;
  return std::make_shared<Device>(std::move(parts));
}

}  // namespace device
