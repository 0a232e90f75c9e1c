/*
 * Checks how the default network interface is found in the text of a Linux route table, and how
 * interface tables give the first IPv4 address for a device name. The fake table answers from
 * given data, the system table from the host, where en0 stands for a chosen host interface.
 */
#include "platform/device/interfaces.h"

#include <gtest/gtest.h>

using namespace device;

namespace {

constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRoute, ParsesTheRouteTable) {
  struct Case {
    std::string table;
    std::optional<std::string> interface;
  };
  // A default route has destination 00000000 and the up bit, 1, set in its hexadecimal flags. In
  // the second table tun0 has flags 0002, so it is down and skipped; wwan0 with 0003 is up and
  // wins. Its metric of 600 is worse than eth0's 100, but the order of the rows decides, not the
  // metric.
  const std::vector<Case> cases = {
      {std::string(kHeader) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      // The first default route that is up wins; other destinations are no default.
      {std::string(kHeader) + "wlan0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
           "tun0\t00000000\t00000000\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
           "wwan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
           "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "wwan0"},
      {std::string(kHeader) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       std::nullopt},
      {"", std::nullopt},
      {"garbage\nmore garbage here\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseDefaultRouteInterface(c.table), c.interface) << c.table;
}

TEST(InterfaceTable, FakeTableMapsDeviceNamesDirectly) {
  // An interface that is known but has no address answers like an unknown one, with nullopt.
  auto table = makeFakeInterfaceTable({{"en0", {"127.0.0.5", "127.0.0.6"}}, {"en1", {}}});
  EXPECT_EQ(table->firstIPv4Address("en0"), "127.0.0.5");
  EXPECT_EQ(table->firstIPv4Address("en1"), std::nullopt);
  EXPECT_EQ(table->firstIPv4Address("lo"), std::nullopt);
}

TEST(InterfaceTable, SystemTableMapsEn0ToTheWifiInterface) {
  auto table = makeSystemInterfaceTable();
  EXPECT_EQ(table->firstIPv4Address("lo"), "127.0.0.1");
  EXPECT_EQ(table->firstIPv4Address("no-such-interface"), std::nullopt);
  EXPECT_EQ(makeSystemInterfaceTable("lo")->firstIPv4Address("en0"), "127.0.0.1");
  // A chosen interface that does not exist gives no address; the table does not fall back to
  // another one.
  EXPECT_EQ(makeSystemInterfaceTable("no-such-interface")->firstIPv4Address("en0"), std::nullopt);
}

}  // namespace
