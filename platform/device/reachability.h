// ReachabilityMonitor: what kind of connection the device has. An interface, the Linux
// implementation and a fixed one for tests and for the `--network` setting, side by side; the
// device (device.h) decides which one its owner gets.
//
// Thread-safe: `currentStatus` may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace device {

enum class ConnectionKind { none, wifi, cellular };

class ReachabilityMonitor {
 public:
  virtual ~ReachabilityMonitor() = default;
  virtual ConnectionKind currentStatus() const = 0;
};

// Linux: no default route is no connection; a default route over a mobile-broadband interface
// (wwan*, ww*, rmnet*, ppp*, or a WWAN device type in sysfs) is cellular; any other is Wi-Fi.
// Each `currentStatus` reads the route table afresh; the monitor itself never fails to exist.
std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor();

// Where the system monitor looks; tests point it at files of their own.
struct SystemNetworkPaths {
  std::string routeTable = "/proc/net/route";
  std::string netClass = "/sys/class/net";  // NAME/uevent holds "DEVTYPE=wwan" for WWAN devices
};
std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor(SystemNetworkPaths paths);

// The detection rule of the system monitor. `uevent` is the text of the interface's sysfs
// uevent file (empty when there is none).
bool isCellularInterface(std::string_view name, std::string_view uevent);
ConnectionKind connectionKindFor(std::string_view routeTable,
                                 const std::function<std::string(const std::string&)>& ueventOf);
// Always reports `kind`.
std::shared_ptr<ReachabilityMonitor> makeFixedReachabilityMonitor(ConnectionKind kind);

}  // namespace device
