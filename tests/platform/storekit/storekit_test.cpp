/*
 * Runs the simulated external link store through both of its interfaces: awaited by a coroutine,
 * and directly with callbacks. The answers arrive on other threads, so the tests wait on a
 * condition variable for up to ten seconds.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/storekit/external_link_account.h"

using namespace storekit;
using namespace device;

namespace {

// What one task saw of the store.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> canOpen;
  // The outer optional tells whether open has answered at all; the inner one holds the error, or
  // is empty on success.
  std::optional<std::optional<StoreKitError>> openResult;
  bool done = false;
};

void runSteps(Seen& seen, const ExternalLinkAccount& account) {
  // Both answers are awaited into locals before the mutex is taken, so no lock is held across a
  // suspension. The task writes to seen by reference, which the wait below relies on to learn that
  // it is done.
  concurrency::Task::detached([&seen, account]() -> concurrency::Task {
    const bool can = co_await account.canOpen();
    auto result = co_await account.open();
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
    Seen seen;
    runSteps(seen, ExternalLinkAccount(makeSimulatedExternalLinkAccountFacility(*outcome)));
    EXPECT_EQ(seen.canOpen, c.canOpen) << c.setting;
    ASSERT_TRUE(seen.openResult);
    EXPECT_EQ(seen.openResult->has_value(), c.error.has_value()) << c.setting;
    // "cannot-open" fails in open as well, with the same text as "open-fails"; the two differ only
    // in what canOpen says.
    if (c.error && *seen.openResult) {
      EXPECT_EQ((*seen.openResult)->description, *c.error);
    }
  }
  EXPECT_FALSE(parseExternalLinkAccountOutcome("open"));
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
    // Waiting releases the mutex, and only then can the two callbacks count themselves.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers == 2; }));
  }
}

}  // namespace
