#include "platform/dispatch/queue_check.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace {

// A step that runs only on `queue`.
void checkedStep(const dispatch::QueuePtr& queue) { DCHECK_ON_QUEUE(queue); }

class QueueCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!QUORVANEL_DCHECKS) GTEST_SKIP() << "queue checks are compiled out in this build";
    // The pool's threads already run: the child re-runs the test up to the death instead of forking
    // a copy of a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(QueueCheckTest, OnItsQueuePasses) {
  const auto queue = dispatch::makeSerialQueue("test.checked");
  dispatch::sync(queue, [&] { checkedStep(queue); });
  checkedStep(dispatch::mainQueue());  // the test thread is the main thread
}

TEST_F(QueueCheckTest, OffItsQueueStopsWithWhereAndWhichQueue) {
  const auto queue = dispatch::makeSerialQueue("test.checked");
  EXPECT_DEATH(checkedStep(queue),
               "DCHECK_ON_QUEUE failed at .*queue_check_test\\.cpp:[0-9]+ in checkedStep: not on "
               "queue \"test\\.checked\"");
  EXPECT_DEATH(dispatch::sync(dispatch::makeThreadQueue("test.other"),
                              [] { checkedStep(dispatch::mainQueue()); }),
               "in checkedStep: not on queue \"com\\.apple\\.main-thread\"");
}

}  // namespace
