/*
 * Checks the parsing and printing of version numbers and the comparison behind availability
 * checks.
 */
#include "platform/device/system_version.h"

#include <gtest/gtest.h>

#include "platform/device/fake_device.h"

using namespace device;

namespace {

TEST(SystemVersion, ParsesTwoOrThreeParts) {
  EXPECT_EQ(parseSystemVersion("16.0"), (OperatingSystemVersion{16, 0, 0}));
  EXPECT_EQ(parseSystemVersion("15.7.9"), (OperatingSystemVersion{15, 7, 9}));
  // The whole text must match: signs, spaces, empty parts and a number too large for its type are
  // refused, not trimmed or cut.
  for (const char* bad :
       {"", "16", "16.", ".1", "16.0.0.0", "a.b", "16.-1", "+16.0", "16.0 ", "99999999999.0"}) {
    EXPECT_FALSE(parseSystemVersion(bad)) << bad;
  }
  EXPECT_EQ(toString({16, 4, 1}), "16.4.1");
}

TEST(SystemVersion, AvailabilityCompares) {
  // The parts are compared from the left, as numbers: 9.99.0 is below 16.0.0 because 9 is less
  // than 16, whatever follows.
  const struct {
    OperatingSystemVersion running;
    bool atLeast16;
  } cases[] = {{{15, 9, 9}, false},
               {{16, 0, 0}, true},
               {{16, 0, 1}, true},
               {{17, 0, 0}, true},
               {{9, 99, 0}, false}};
  for (const auto& c : cases) {
    const auto device = makeFakeDevice({.systemVersion = c.running});
    EXPECT_EQ(device->isOperatingSystemAtLeast({16, 0, 0}), c.atLeast16) << toString(c.running);
  }
  EXPECT_EQ(makeFakeDevice()->systemVersion(), (OperatingSystemVersion{17, 0, 0}));
}

}  // namespace
