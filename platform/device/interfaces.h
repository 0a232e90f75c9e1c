// The device's network interfaces, as the system's code sees them. An interface table is an
// interface, the real implementation (getifaddrs) and a fake for tests, side by side. The host
// interface that plays the part of the phone's Wi-Fi interface "en0" is given when the system
// table is made (the device setting `--interface`); by default it is the interface of the host's
// default route.
//
// Tables are immutable; reads are thread-safe.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // The first IPv4 address, in dotted form, of the interface with this device name ("en0" is
  // mapped to the Wi-Fi interface), while it is up; none otherwise.
  virtual std::optional<std::string> firstIPv4Address(const std::string& name) const = 0;
};

// Reads the host's interfaces on every call. `wifiInterface` is the host interface that stands
// for "en0"; empty means the default route's interface, looked up on every call.
std::shared_ptr<const InterfaceTable> makeSystemInterfaceTable(std::string wifiInterface = "");

// A fixed table: device name to its IPv4 addresses, in order.
std::shared_ptr<const InterfaceTable> makeFakeInterfaceTable(
    std::map<std::string, std::vector<std::string>> addresses);

// The interface of the host's default IPv4 route (from /proc/net/route), if there is one.
std::optional<std::string> defaultRouteInterface();

// The interface of the first default route in a table in the form of /proc/net/route: a line
// whose destination is 00000000 and whose flags have RTF_UP (0x1) set. The header line and lines
// that do not parse are skipped.
std::optional<std::string> parseDefaultRouteInterface(std::string_view routeTable);

}  // namespace device
