/*
 * Drives the external link account module through a bridge on a fake device and checks what it
 * prints and asks of the store. Each test picks a store and a system version, builds the bridge
 * with them, and calls `open` either on the module's method queue or by name as JavaScript would.
 * The work goes on in a task after that call, so tests wait until no task is alive before they
 * compare standard output and the store's counts. Capture of the output has to begin before the
 * call.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/rn_external_link_account.h"
#include "platform/concurrency/task.h"
#include "platform/device/fake_device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/react_native/bridge.h"
#include "tests/app/app_fixtures.h"

namespace {

// A store that answers as told, on the global queue, and counts the calls it gets.
class FakeStore : public device::ExternalLinkAccountFacility {
 public:
  // With `error` absent `open` succeeds; otherwise its text becomes the StoreKitError that `open`
  // reports.
  FakeStore(bool canOpen, std::optional<std::string> error)
      : canOpen_(canOpen), error_(std::move(error)) {}
  void canOpen(std::function<void(bool)> completion) override {
    ++canOpenCalls;
    // The answer is given from a queue rather than inside the call, so the module has to wait for
    // it. The block holds copies of the completion and the answer and does not touch the store.
    dispatch::async(dispatch::globalQueue(),
                    [completion = std::move(completion), can = canOpen_] { completion(can); });
  }
  void open(std::function<void(std::optional<device::StoreKitError>)> completion) override {
    ++openCalls;
    std::optional<device::StoreKitError> error;
    if (error_) error = device::StoreKitError{*error_};
    dispatch::async(dispatch::globalQueue(),
                    [completion = std::move(completion), error] { completion(error); });
  }
  // Atomic, since the module may call from another thread than the test thread that reads the
  // counts.
  std::atomic<int> canOpenCalls{0};
  std::atomic<int> openCalls{0};

 private:
  const bool canOpen_;
  const std::optional<std::string> error_;
};

// The module on a bridge whose device has `store` and runs `version`.
class ExternalLinkAccountTest : public testing::Test {
 protected:
  ExternalLinkAccountTest() { registry_.add<RNExternalLinkAccount>("RNExternalLinkAccount"); }
  ~ExternalLinkAccountTest() override {
    if (bridge_) bridge_->invalidate();
  }

  std::shared_ptr<rn::Bridge> bridgeOn(
      std::shared_ptr<device::ExternalLinkAccountFacility> store,
      device::OperatingSystemVersion version = device::kDefaultSystemVersion) {
    dispatch::drainMainQueue();  // the test thread is the main thread
    // A test may come here several times, as the loops over cases do; the earlier bridge is shut
    // down before the new one takes its place.
    if (bridge_) bridge_->invalidate();
    bridge_ = rn::Bridge::create(
        registry_, device::makeFakeDevice({.systemVersion = version, .store = std::move(store)}));
    return bridge_;
  }
  std::shared_ptr<FakeStore> install(
      bool canOpen, std::optional<std::string> error = std::nullopt,
      device::OperatingSystemVersion version = device::kDefaultSystemVersion) {
    auto store = std::make_shared<FakeStore>(canOpen, std::move(error));
    // Replaces `module_` too, so the next `openOnMethodQueue` acts on the newest bridge. The store
    // is returned for its counts.
    module_ = bridgeOn(store, version)->module<RNExternalLinkAccount>("RNExternalLinkAccount");
    return store;
  }
  // The count covers the whole process, not one module. It is meaningful only after
  // `openOnMethodQueue` has returned: before that, zero could mean that the task has not started
  // yet. False at the deadline.
  static bool tasksDone() {
    return apptest::waitUntil([] { return concurrency::Task::liveCount() == 0; });
  }
  // Calls `open` on the module's method queue, as the bridge does, and returns once it has run.
  void openOnMethodQueue() {
    dispatch::sync(module_->methodQueue(), [this] { module_->open(); });
  }

 private:
  rn::ModuleRegistry registry_;
  std::shared_ptr<rn::Bridge> bridge_;
  std::shared_ptr<RNExternalLinkAccount> module_;
};

// In the "open fails" row the store allows opening, so the first line is printed and `open` is
// called once; its error then adds the second line. In the "cannot open" row the false answer ends
// the task with 0 calls of `open`.
TEST_F(ExternalLinkAccountTest, StoreOutcomesPrintTheirLines) {
  const struct {
    const char* what;
    bool canOpen;
    std::optional<std::string> error;
    int opens;
    std::string output;
  } cases[] = {
      {"cannot open", false, std::nullopt, 0, "external link account can open: false\n"},
      {"opens", true, std::nullopt, 1, "try to open external link account\n"},
      {"open fails", true, "StoreKitError.notEntitled", 1,
       "try to open external link account\nExternalLinkAccount.open() error "
       "StoreKitError.notEntitled\n"},
  };
  for (const auto& c : cases) {
    const auto store = install(c.canOpen, c.error);
    apptest::StdoutCapture output;
    openOnMethodQueue();
    ASSERT_TRUE(tasksDone()) << c.what;
    EXPECT_EQ(output.text(), c.output) << c.what;
    EXPECT_EQ(store->canOpenCalls, 1) << c.what;
    EXPECT_EQ(store->openCalls, c.opens) << c.what;
  }
}

// 15.8.0 and 9.3.0 lie below the limit and 16.0.0 is on it. The store would allow opening in the
// first two, so silence there comes from the version alone.
TEST_F(ExternalLinkAccountTest, OlderSystemsDoNothing) {
  for (const auto version :
       {device::OperatingSystemVersion{15, 8, 0}, device::OperatingSystemVersion{9, 3, 0}}) {
    const auto store = install(true, std::nullopt, version);
    apptest::StdoutCapture output;
    openOnMethodQueue();
    EXPECT_EQ(concurrency::Task::liveCount(), 0);  // no task was started
    EXPECT_EQ(store->canOpenCalls, 0);
    EXPECT_EQ(output.text(), "");
  }
  const auto store = install(false, std::nullopt, {16, 0, 0});  // the first version that has it
  apptest::StdoutCapture output;
  openOnMethodQueue();
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(store->canOpenCalls, 1);
}

// Two calls in a row are not merged: each asks the store, opens and prints for itself.
TEST_F(ExternalLinkAccountTest, EachCallStartsItsOwnTask) {
  const auto store = install(true);
  apptest::StdoutCapture output;
  openOnMethodQueue();
  openOnMethodQueue();
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(store->canOpenCalls, 2);
  EXPECT_EQ(store->openCalls, 2);
  EXPECT_EQ(output.text(),
            "try to open external link account\ntry to open external link account\n");
}

TEST_F(ExternalLinkAccountTest, JavaScriptCallReturnsAtOnceWithNothing) {
  // A store that has not answered yet: the call has returned, with no value, all the same.
  class SlowStore : public device::ExternalLinkAccountFacility {
   public:
    void canOpen(std::function<void(bool)> completion) override {
      std::lock_guard lock(mutex);
      // Kept but not called, which holds the module's task open until the test answers.
      pending = std::move(completion);
    }
    void open(std::function<void(std::optional<device::StoreKitError>)>) override {}
    // Hands out a copy, so the test calls the completion without holding the mutex. Empty until
    // `canOpen` has been called.
    std::function<void(bool)> answer() {
      std::lock_guard lock(mutex);
      return pending;
    }
    std::mutex mutex;
    std::function<void(bool)> pending;
  };
  auto slow = std::make_shared<SlowStore>();
  const auto bridge = bridgeOn(slow);
  const auto descriptions = bridge->moduleDescriptions();
  // The registry was given one module, yet the bridge describes two; the module under test is the
  // second.
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[1].name, "RNExternalLinkAccount");
  ASSERT_EQ(descriptions[1].methods.size(), 1u);
  EXPECT_EQ(descriptions[1].methods[0].jsName, "open");
  EXPECT_EQ(descriptions[1].methods[0].argumentCount, 0u);

  apptest::StdoutCapture output;
  const auto result = bridge->callMethod("RNExternalLinkAccount", "open", {});
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.value.isUndefined());
  // The call's return does not show that the store has been asked, so wait for its completion to
  // arrive. Nothing may be printed up to then.
  ASSERT_TRUE(apptest::waitUntil([&] { return static_cast<bool>(slow->answer()); }));
  EXPECT_EQ(output.text(), "");
  slow->answer()(false);
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(output.text(), "external link account can open: false\n");
}

}  // namespace
