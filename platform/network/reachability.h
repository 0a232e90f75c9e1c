// ReachabilityMonitor: what kind of connection the device has. Interface plus a Linux
// implementation plus a fake for tests; the process-wide factory decides which one `create`
// gives (the device setting `--network` chooses, tests inject a fake).
//
// Thread-safe: `currentStatus` may be called from any thread.
#pragma once

#include <functional>
#include <memory>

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
std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor();
// Always reports `kind`.
std::shared_ptr<ReachabilityMonitor> makeFixedReachabilityMonitor(ConnectionKind kind);

// Replaces what `create` gives; an empty factory restores the system monitor. A factory that
// returns null makes creation fail.
using ReachabilityFactory = std::function<std::shared_ptr<ReachabilityMonitor>()>;
void setReachabilityFactory(ReachabilityFactory factory);

}  // namespace network
