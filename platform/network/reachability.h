// ReachabilityMonitor: what kind of connection the device has. Interface plus a Linux
// implementation plus a fake for tests; the process-wide factory decides which one `create`
// gives (the device setting `--network` chooses, tests inject a fake).
//
// Thread-safe: `currentStatus` may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace network {

enum class ConnectionKind { none, wifi, cellular };

class ReachabilityMonitor {
 public:
  virtual ~ReachabilityMonitor() = default;
  // General reachability, not tied to a host. None when the monitor cannot be created.
  static std::shared_ptr<ReachabilityMonitor> create();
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

// Replaces what `create` gives; an empty factory restores the system monitor. A factory that
// returns null makes creation fail.
using ReachabilityFactory = std::function<std::shared_ptr<ReachabilityMonitor>()>;
void setReachabilityFactory(ReachabilityFactory factory);

}  // namespace network
