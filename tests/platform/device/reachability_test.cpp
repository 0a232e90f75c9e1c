/*
 * Checks how the kind of connection is derived: the route table names the default interface, and
 * that interface's name and uevent text decide between cellular and wifi, with none when there is
 * no default route. The rule is tested first on plain strings, then through a monitor that reads
 * files, and last through the devices that hand out monitors.
 */
#include "platform/device/reachability.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/device/fake_device.h"

using namespace device;

namespace {

std::string routeTable(const std::string& defaultInterface) {
  std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
  // This row is present in each table and is no default route, so the case without a default is
  // tested on a table that still has a route.
  table += "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n";
  if (!defaultInterface.empty()) {
    table += defaultInterface + "\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n";
  }
  return table;
}

TEST(Reachability, ConnectionKindFollowsTheDefaultRoute) {
  struct Case {
    std::string defaultInterface;
    std::string uevent;
    ConnectionKind kind;
  };
  // What is not recognised as cellular counts as wifi, Ethernet included. Four cases are cellular
  // by name alone, with an empty uevent; usb0 is cellular only through its DEVTYPE, which need not
  // be on the first line. "wwan_like" must not match, so the whole value is compared and not its
  // beginning.
  const std::vector<Case> cases = {
      {"", "", ConnectionKind::none},
      {"eth0", "DEVTYPE=ethernet\nINTERFACE=eth0\n", ConnectionKind::wifi},
      {"wlan0", "DEVTYPE=wlan\n", ConnectionKind::wifi},
      {"wwan0", "", ConnectionKind::cellular},
      {"wwp0s20f0u6", "", ConnectionKind::cellular},
      {"rmnet_data0", "", ConnectionKind::cellular},
      {"ppp0", "", ConnectionKind::cellular},
      {"usb0", "INTERFACE=usb0\nDEVTYPE=wwan\n", ConnectionKind::cellular},
      {"enp0s3", "DEVTYPE=wwan_like\n", ConnectionKind::wifi},
  };
  for (const auto& c : cases) {
    std::string asked;
    const auto kind =
        connectionKindFor(routeTable(c.defaultInterface), [&](const std::string& name) {
          asked = name;
          return c.uevent;
        });
    EXPECT_EQ(kind, c.kind) << c.defaultInterface;
    // Shows that the uevent was asked for the default interface and not for the eth0 row that
    // comes first in the table.
    EXPECT_EQ(asked, c.defaultInterface);
  }
}

TEST(Reachability, SystemMonitorReadsTheRouteTableOnEveryCall) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("reachability-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "net" / "usb0");
  std::ofstream(dir / "net" / "usb0" / "uevent") << "DEVTYPE=wwan\n";
  auto writeRoutes = [&](const std::string& interface) {
    // The temporary stream is closed at the end of this statement, so the whole table is on disk
    // before the monitor reads it.
    std::ofstream(dir / "route", std::ios::trunc) << routeTable(interface);
  };
  // Made before the route file exists, so the monitor cannot rely on anything read at
  // construction.
  auto monitor = makeSystemReachabilityMonitor({(dir / "route").string(), (dir / "net").string()});
  writeRoutes("usb0");
  EXPECT_EQ(monitor->currentStatus(), ConnectionKind::cellular);
  writeRoutes("eth1");
  // There is no uevent file for eth1; a missing one is no failure and leaves the name to decide.
  EXPECT_EQ(monitor->currentStatus(), ConnectionKind::wifi);
  writeRoutes("");
  EXPECT_EQ(monitor->currentStatus(), ConnectionKind::none);
  std::filesystem::remove(dir / "route");
  // A route table that cannot be opened counts as no connection.
  EXPECT_EQ(monitor->currentStatus(), ConnectionKind::none);
  std::filesystem::remove_all(dir);
}

TEST(Reachability, TheDeviceMakesTheMonitorItWasBuiltWith) {
  for (auto kind : {ConnectionKind::none, ConnectionKind::wifi, ConnectionKind::cellular}) {
    EXPECT_EQ(makeFixedReachabilityMonitor(kind)->currentStatus(), kind);
    auto monitor = makeFakeDevice({.connection = kind})->makeReachabilityMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->currentStatus(), kind);
  }
  // A device can fail to make a monitor, and callers then get null.
  EXPECT_FALSE(makeFakeDevice({.reachabilityFails = true})->makeReachabilityMonitor());

  auto monitor = makeHostDevice()->makeReachabilityMonitor();  // the system monitor
  ASSERT_TRUE(monitor);
  const auto kind = monitor->currentStatus();
  // The answer depends on the machine running the test, so any valid kind is accepted.
  EXPECT_TRUE(kind == ConnectionKind::none || kind == ConnectionKind::wifi ||
              kind == ConnectionKind::cellular);
}

}  // namespace
