#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/storekit/external_link_account.h"
#include "platform/storekit/system_version.h"

using namespace storekit;

namespace {

TEST(SystemVersion, ParsesTwoOrThreeParts) {
  EXPECT_EQ(parseSystemVersion("16.0"), (OperatingSystemVersion{16, 0, 0}));
  EXPECT_EQ(parseSystemVersion("15.7.9"), (OperatingSystemVersion{15, 7, 9}));
  for (const char* bad : {"", "16", "16.", ".1", "16.0.0.0", "a.b", "16.-1", "+16.0", "16.0 ", "99999999999.0"}) {
    EXPECT_FALSE(parseSystemVersion(bad)) << bad;
  }
  EXPECT_EQ(toString({16, 4, 1}), "16.4.1");
}

TEST(SystemVersion, AvailabilityCompares) {
  const struct {
    OperatingSystemVersion running;
    bool atLeast16;
  } cases[] = {{{15, 9, 9}, false}, {{16, 0, 0}, true}, {{16, 0, 1}, true}, {{17, 0, 0}, true}, {{9, 99, 0}, false}};
  for (const auto& c : cases) {
    setSystemVersion(c.running);
    EXPECT_EQ(isOperatingSystemAtLeast({16, 0, 0}), c.atLeast16) << toString(c.running);
  }
  setSystemVersion(kDefaultSystemVersion);
  EXPECT_EQ(systemVersion(), (OperatingSystemVersion{17, 0, 0}));
}

// What one task saw of the store.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> canOpen;
  std::optional<std::optional<StoreKitError>> openResult;
  bool done = false;
};

void runSteps(Seen& seen) {
  concurrency::Task::detached([&seen]() -> concurrency::Task {
    const bool can = co_await ExternalLinkAccount::canOpen();
    auto result = co_await ExternalLinkAccount::open();
    std::lock_guard lock(seen.mutex);
    seen.canOpen = can;
    seen.openResult = std::move(result);
    seen.done = true;
    seen.changed.notify_all();
  });
  std::unique_lock lock(seen.mutex);
  ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.done; }));
}

TEST(ExternalLinkAccount, SimulatedStoreAnswersAsConfigured) {
  const struct {
    const char* setting;
    bool canOpen;
    std::optional<std::string> error;
  } cases[] = {{"can-open", true, std::nullopt},
               {"cannot-open", false, kSimulatedOpenError},
               {"open-fails", true, kSimulatedOpenError}};
  for (const auto& c : cases) {
    const auto outcome = parseExternalLinkAccountOutcome(c.setting);
    ASSERT_TRUE(outcome) << c.setting;
    setExternalLinkAccountFacility(makeSimulatedExternalLinkAccountFacility(*outcome));
    Seen seen;
    runSteps(seen);
    EXPECT_EQ(seen.canOpen, c.canOpen) << c.setting;
    ASSERT_TRUE(seen.openResult);
    EXPECT_EQ(seen.openResult->has_value(), c.error.has_value()) << c.setting;
    if (c.error && *seen.openResult) {
      EXPECT_EQ((*seen.openResult)->description, *c.error);
    }
  }
  EXPECT_FALSE(parseExternalLinkAccountOutcome("open"));
  setExternalLinkAccountFacility(nullptr);
}

TEST(ExternalLinkAccount, SimulatedStoreNeverAnswersInline) {
  auto facility = makeSimulatedExternalLinkAccountFacility(ExternalLinkAccountOutcome::canOpen);
  std::mutex mutex;
  std::condition_variable changed;
  int answers = 0;
  auto answer = [&] {
    std::lock_guard lock(mutex);
    ++answers;
    changed.notify_all();
  };
  {
    std::unique_lock lock(mutex);  // an inline answer would deadlock here; none comes
    facility->canOpen([&](bool) { answer(); });
    facility->open([&](std::optional<StoreKitError>) { answer(); });
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers == 2; }));
  }
}

}  // namespace
