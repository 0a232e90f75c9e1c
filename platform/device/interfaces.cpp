/*
 * Finds an interface's first IPv4 address, either on the host through getifaddrs or in a fixed
 * map. The system table first translates "en0" to the configured host interface or, when none is
 * configured, to the interface that the parser picks from /proc/net/route; other names are looked
 * up as given. Both tables hold only const members set at construction, so concurrent lookups need
 * no lock.
 */
#include "platform/device/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace device {

namespace {

constexpr char kWifiName[] = "en0";

class SystemInterfaceTable final : public InterfaceTable {
 public:
  explicit SystemInterfaceTable(std::string wifiInterface)
      : wifiInterface_(std::move(wifiInterface)) {}

  std::optional<std::string> firstIPv4Address(const std::string& name) const override {
    std::string hostName = name;
    if (name == kWifiName) {
      hostName = wifiInterface_;
      if (hostName.empty()) {
        auto route = defaultRouteInterface();
        if (!route) return std::nullopt;
        hostName = std::move(*route);
      }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An entry may carry no address at all, so the pointer is tested before the family is read
      // through it.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((entry->ifa_flags & IFF_UP) == 0 || hostName != entry->ifa_name) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
        found = text;
        // Leaves the loop instead of returning, so that the list is still freed below.
        break;
      }
    }
    freeifaddrs(list);
    return found;
  }

 private:
  const std::string wifiInterface_;  // empty: the default route's
};

class FakeInterfaceTable final : public InterfaceTable {
 public:
  explicit FakeInterfaceTable(std::map<std::string, std::vector<std::string>> addresses)
      : addresses_(std::move(addresses)) {}
  std::optional<std::string> firstIPv4Address(const std::string& name) const override {
    auto it = addresses_.find(name);
    // A known name with an empty list also gives none; `front()` on an empty vector would be
    // undefined.
    if (it == addresses_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }

 private:
  const std::map<std::string, std::vector<std::string>> addresses_;
};

// Succeeds only if the whole text is hexadecimal: "0003" gives 3, but "Destination" fails because
// from_chars stops at the "s" after reading "De". Empty text fails too.
std::optional<unsigned long> parseHex(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::shared_ptr<const InterfaceTable> makeSystemInterfaceTable(std::string wifiInterface) {
  return std::make_shared<SystemInterfaceTable>(std::move(wifiInterface));
}

std::shared_ptr<const InterfaceTable> makeFakeInterfaceTable(
    std::map<std::string, std::vector<std::string>> addresses) {
  return std::make_shared<FakeInterfaceTable>(std::move(addresses));
}

std::optional<std::string> parseDefaultRouteInterface(std::string_view routeTable) {
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    const auto destinationValue = parseHex(destination);
    const auto flagsValue = parseHex(flags);
    if (!destinationValue || !flagsValue) continue;  // e.g. the header line
    // For example, destination 00000000 with flags 0003 matches, since 3 & RTF_UP is 1. The first
    // match wins; the columns after the flags, such as the metric, are not read.
    if (*destinationValue == 0 && (*flagsValue & RTF_UP) != 0) return name;
  }
  return std::nullopt;
}

std::optional<std::string> defaultRouteInterface() {
  std::ifstream file("/proc/net/route");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parseDefaultRouteInterface(text.str());
}

}  // namespace device
