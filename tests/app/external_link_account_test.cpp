#include <gtest/gtest.h>

#include <atomic>

#include "app/rn_external_link_account.h"
#include "platform/concurrency/task.h"
#include "platform/react_native/bridge.h"
#include "platform/storekit/external_link_account.h"
#include "platform/storekit/system_version.h"
#include "tests/app/app_fixtures.h"

namespace {

// A store that answers as told, on the global queue, and counts the calls it gets.
class FakeStore : public storekit::ExternalLinkAccountFacility {
 public:
  FakeStore(bool canOpen, std::optional<std::string> error) : canOpen_(canOpen), error_(std::move(error)) {}
  void canOpen(std::function<void(bool)> completion) override {
    ++canOpenCalls;
    dispatch::async(dispatch::globalQueue(), [completion = std::move(completion), can = canOpen_] { completion(can); });
  }
  void open(std::function<void(std::optional<storekit::StoreKitError>)> completion) override {
    ++openCalls;
    std::optional<storekit::StoreKitError> error;
    if (error_) error = storekit::StoreKitError{*error_};
    dispatch::async(dispatch::globalQueue(), [completion = std::move(completion), error] { completion(error); });
  }
  std::atomic<int> canOpenCalls{0};
  std::atomic<int> openCalls{0};

 private:
  const bool canOpen_;
  const std::optional<std::string> error_;
};

class ExternalLinkAccountTest : public testing::Test {
 protected:
  void TearDown() override {
    storekit::setSystemVersion(storekit::kDefaultSystemVersion);
    storekit::setExternalLinkAccountFacility(nullptr);
  }
  std::shared_ptr<FakeStore> install(bool canOpen, std::optional<std::string> error = std::nullopt) {
    auto store = std::make_shared<FakeStore>(canOpen, std::move(error));
    storekit::setExternalLinkAccountFacility(store);
    return store;
  }
  static bool tasksDone() {
    return apptest::waitUntil([] { return concurrency::Task::liveCount() == 0; });
  }
  RNExternalLinkAccount module;
};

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
       "try to open external link account\nExternalLinkAccount.open() error StoreKitError.notEntitled\n"},
  };
  for (const auto& c : cases) {
    const auto store = install(c.canOpen, c.error);
    apptest::StdoutCapture output;
    module.open();
    ASSERT_TRUE(tasksDone()) << c.what;
    EXPECT_EQ(output.text(), c.output) << c.what;
    EXPECT_EQ(store->canOpenCalls, 1) << c.what;
    EXPECT_EQ(store->openCalls, c.opens) << c.what;
  }
}

TEST_F(ExternalLinkAccountTest, OlderSystemsDoNothing) {
  for (const auto version : {storekit::OperatingSystemVersion{15, 8, 0}, storekit::OperatingSystemVersion{9, 3, 0}}) {
    storekit::setSystemVersion(version);
    const auto store = install(true);
    apptest::StdoutCapture output;
    module.open();
    EXPECT_EQ(concurrency::Task::liveCount(), 0);  // no task was started
    EXPECT_EQ(store->canOpenCalls, 0);
    EXPECT_EQ(output.text(), "");
  }
  storekit::setSystemVersion({16, 0, 0});  // the first version that has the facility
  const auto store = install(false);
  apptest::StdoutCapture output;
  module.open();
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(store->canOpenCalls, 1);
}

TEST_F(ExternalLinkAccountTest, EachCallStartsItsOwnTask) {
  const auto store = install(true);
  apptest::StdoutCapture output;
  module.open();
  module.open();
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(store->canOpenCalls, 2);
  EXPECT_EQ(store->openCalls, 2);
  EXPECT_EQ(output.text(), "try to open external link account\ntry to open external link account\n");
}

TEST_F(ExternalLinkAccountTest, JavaScriptCallReturnsAtOnceWithNothing) {
  dispatch::drainMainQueue();  // the test thread is the main thread
  rn::ModuleRegistry registry;
  registry.add<RNExternalLinkAccount>("RNExternalLinkAccount");
  const auto bridge = rn::Bridge::create(registry);
  const auto descriptions = bridge->moduleDescriptions();
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[1].name, "RNExternalLinkAccount");
  ASSERT_EQ(descriptions[1].methods.size(), 1u);
  EXPECT_EQ(descriptions[1].methods[0].jsName, "open");
  EXPECT_EQ(descriptions[1].methods[0].argumentCount, 0u);

  // A store that has not answered yet: the call has returned, with no value, all the same.
  class SlowStore : public storekit::ExternalLinkAccountFacility {
   public:
    void canOpen(std::function<void(bool)> completion) override {
      std::lock_guard lock(mutex);
      pending = std::move(completion);
    }
    void open(std::function<void(std::optional<storekit::StoreKitError>)>) override {}
    std::function<void(bool)> answer() {
      std::lock_guard lock(mutex);
      return pending;
    }
    std::mutex mutex;
    std::function<void(bool)> pending;
  };
  auto slow = std::make_shared<SlowStore>();
  storekit::setExternalLinkAccountFacility(slow);
  apptest::StdoutCapture output;
  const auto result = bridge->callMethod("RNExternalLinkAccount", "open", {});
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.value.isUndefined());
  ASSERT_TRUE(apptest::waitUntil([&] { return static_cast<bool>(slow->answer()); }));
  EXPECT_EQ(output.text(), "");
  slow->answer()(false);
  ASSERT_TRUE(tasksDone());
  EXPECT_EQ(output.text(), "external link account can open: false\n");
  bridge->invalidate();
}

}  // namespace
