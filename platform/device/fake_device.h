// makeFakeDevice: a device for tests, made of the fakes that sit beside each real part: a fixed
// reachability (cellular unless told otherwise), a fixed interface table (no interfaces unless
// given), the system version and store outcome asked for, and the screen size.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace device {

struct FakeDeviceOptions {
  ConnectionKind connection = ConnectionKind::cellular;
  // True: the reachability monitor cannot be created.
  bool reachabilityFails = false;
  // Device interface name ("en0") to its IPv4 addresses, in order.
  std::map<std::string, std::vector<std::string>> interfaces;
  OperatingSystemVersion systemVersion = kDefaultSystemVersion;
  // The store; null: the simulated store with `storeOutcome`.
  std::shared_ptr<ExternalLinkAccountFacility> store;
  ExternalLinkAccountOutcome storeOutcome = ExternalLinkAccountOutcome::canOpen;
  ScreenSize screenSize = kDefaultScreenSize;
};

std::shared_ptr<const Device> makeFakeDevice(FakeDeviceOptions options = {});

}  // namespace device
