/*
 * Derives the connection kind from the host's default route. The system monitor reads the route
 * table, the parser in interfaces.cpp names the interface, and that name selects the uevent file
 * which helps tell cellular from Wi-Fi. File reading stays in the monitor, while the rule itself
 * works on text and a callback, so it can run without the host's files.
 */
#include "platform/device/reachability.h"

#include <fstream>
#include <sstream>

#include "platform/device/interfaces.h"

namespace device {

namespace {

// A file that cannot be opened reads as empty text. For the route table that ends as no
// connection; for a uevent file it leaves the decision to the interface name alone.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class SystemReachabilityMonitor final : public ReachabilityMonitor {
 public:
  explicit SystemReachabilityMonitor(SystemNetworkPaths paths) : paths_(std::move(paths)) {}
  ConnectionKind currentStatus() const override {
    return connectionKindFor(readFile(paths_.routeTable), [this](const std::string& name) {
      return readFile(paths_.netClass + "/" + name + "/uevent");
    });
  }

 private:
  const SystemNetworkPaths paths_;
};

class FixedReachabilityMonitor final : public ReachabilityMonitor {
 public:
  explicit FixedReachabilityMonitor(ConnectionKind kind) : kind_(kind) {}
  ConnectionKind currentStatus() const override { return kind_; }

 private:
  const ConnectionKind kind_;
};

}  // namespace

bool isCellularInterface(std::string_view name, std::string_view uevent) {
  // "ww" covers "wwan0" and systemd's predictable names ("wwp0s20f0u6").
  for (std::string_view prefix : {"ww", "rmnet", "ppp"}) {
    // substr clamps to the length of the name, so a name shorter than the prefix simply fails to
    // match. "wwan0" matches "ww", "wlan0" does not.
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  std::istringstream lines{std::string(uevent)};
  std::string line;
  while (std::getline(lines, line)) {
    // The whole line must be equal; a longer value does not count.
    if (line == "DEVTYPE=wwan") return true;
  }
  return false;
}

ConnectionKind connectionKindFor(std::string_view routeTable,
                                 const std::function<std::string(const std::string&)>& ueventOf) {
  const auto name = parseDefaultRouteInterface(routeTable);
  if (!name) return ConnectionKind::none;
  return isCellularInterface(*name, ueventOf(*name)) ? ConnectionKind::cellular
                                                     : ConnectionKind::wifi;
}

std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor() {
  return makeSystemReachabilityMonitor(SystemNetworkPaths{});
}

std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor(SystemNetworkPaths paths) {
  return std::make_shared<SystemReachabilityMonitor>(std::move(paths));
}

std::shared_ptr<ReachabilityMonitor> makeFixedReachabilityMonitor(ConnectionKind kind) {
  return std::make_shared<FixedReachabilityMonitor>(kind);
}

}  // namespace device
