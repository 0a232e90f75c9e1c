// The device's network interfaces, as the system's code sees them. The interface that plays the
// part of the phone's Wi-Fi interface "en0" is a device setting (`setWifiInterfaceName`); by
// default it is the interface of the host's default route.
//
// An interface table is an interface plus a real implementation (getifaddrs) plus a fake for
// tests. The process-wide table may be replaced at any time (tests do); reads are thread-safe.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace network {

class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // The first IPv4 address, in dotted form, of the interface with this device name ("en0" is
  // mapped to the Wi-Fi interface), while it is up; none otherwise.
  virtual std::optional<std::string> firstIPv4Address(const std::string& name) const = 0;
};

// Reads the host's interfaces on every call.
std::shared_ptr<InterfaceTable> makeSystemInterfaceTable();

// A fixed table: device name to its IPv4 addresses, in order.
std::shared_ptr<InterfaceTable> makeFakeInterfaceTable(
    std::map<std::string, std::vector<std::string>> addresses);

// The process-wide table (the system table unless replaced; replacing it with null restores the
// system table).
std::shared_ptr<InterfaceTable> interfaceTable();
void setInterfaceTable(std::shared_ptr<InterfaceTable> table);

// The host interface that stands for "en0"; empty means the default route's interface.
void setWifiInterfaceName(std::string name);
std::string wifiInterfaceName();

// The interface of the host's default IPv4 route (from /proc/net/route), if there is one.
std::optional<std::string> defaultRouteInterface();

// The interface of the first default route in a table in the form of /proc/net/route: a line
// whose destination is 00000000 and whose flags have RTF_UP (0x1) set. The header line and lines
// that do not parse are skipped.
std::optional<std::string> parseDefaultRouteInterface(std::string_view routeTable);

}  // namespace network
