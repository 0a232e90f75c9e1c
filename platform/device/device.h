// Device: the simulated phone that the process runs on, built once from the command line by the
// process entry (device_settings.h) and handed to what needs it: the application (screen), the
// React Native bridge and through it the modules (reachability, interfaces, system version,
// store), the relay's HTTP server (interfaces).
//
// Each part is a stand-in of its own with an interface, the real implementation and a fake side
// by side (reachability.h, interfaces.h, store.h); the device only holds the chosen ones.
// `makeHostDevice` is the device of the Linux host with the default settings; `makeFakeDevice`
// (fake_device.h) builds one for tests.
//
// Immutable once made: shared through std::shared_ptr<const Device>, read from any thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/device/interfaces.h"
#include "platform/device/reachability.h"
#include "platform/device/store.h"
#include "platform/device/system_version.h"

namespace device {

// The main screen's size in points.
struct ScreenSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};
inline constexpr ScreenSize kDefaultScreenSize{390, 844};

class Device {
 public:
  // Makes a monitor of general reachability; null when the monitor cannot be created.
  using ReachabilityFactory = std::function<std::shared_ptr<ReachabilityMonitor>()>;

  struct Parts {
    ReachabilityFactory reachability;
    std::shared_ptr<const InterfaceTable> interfaces;
    OperatingSystemVersion systemVersion = kDefaultSystemVersion;
    std::shared_ptr<ExternalLinkAccountFacility> store;
    ScreenSize screenSize = kDefaultScreenSize;
  };

  // Parts left empty get the host's: the system reachability monitor and interface table, and
  // the simulated store that can open.
  explicit Device(Parts parts);

  // A new monitor of general reachability (not tied to a host); null when it cannot be created.
  std::shared_ptr<ReachabilityMonitor> makeReachabilityMonitor() const;
  const std::shared_ptr<const InterfaceTable>& interfaces() const { return parts_.interfaces; }
  const OperatingSystemVersion& systemVersion() const { return parts_.systemVersion; }
  // True when the device runs `version` or later.
  bool isOperatingSystemAtLeast(const OperatingSystemVersion& version) const {
    return parts_.systemVersion >= version;
  }
  const std::shared_ptr<ExternalLinkAccountFacility>& store() const { return parts_.store; }
  ScreenSize screenSize() const { return parts_.screenSize; }

 private:
  Parts parts_;
};

// The Linux host with every setting at its default; one instance for the process.
std::shared_ptr<const Device> makeHostDevice();

}  // namespace device
