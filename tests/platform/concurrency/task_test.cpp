/*
 * Checks that a detached coroutine starts on the global queue, resumes there after an awaited
 * callback, and frees its captures and itself when it ends. Tasks append to a shared, locked list
 * of steps, and the test thread waits until enough have arrived. The tasks refer to locals of the
 * test, so each test also waits for the live count to reach zero before it returns.
 */
#include "platform/concurrency/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using concurrency::Async;
using concurrency::Task;

namespace {

// Steps that tasks report from other threads; waits have deadlines.
class Steps {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying this object,
    // before the notification has been made.
    changed_.notify_all();
  }
  // Returns at once if the count was reached before the call, and false after ten seconds.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return steps_.size() >= count; });
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
};

// A task records its last step before it is gone, so seeing that step is not enough. The count
// covers all tasks, so one left over from another test would also make this time out.
bool waitUntilNoTasks() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Task::liveCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Reports its destruction, to see when a task lets go of its captures.
struct Witness {
  explicit Witness(Steps& steps) : steps(&steps) {}
  // Takes the pointer away from the source, so moved-from temporaries die silently and only the
  // last holder reports. It also makes the type, and any lambda that captures it, move-only.
  Witness(Witness&& other) noexcept : steps(std::exchange(other.steps, nullptr)) {}
  ~Witness() {
    if (steps) steps->add("captures released");
  }
  Steps* steps;
};

TEST(Task, StartsLaterOnTheGlobalQueueAndFreesItselfAtTheEnd) {
  Steps steps;
  std::mutex gate;
  std::unique_lock hold(gate);  // the task cannot take a step while the caller holds the gate
  // The captures live in the lambda object, not in the coroutine's frame, so the task must keep
  // the lambda until the body ends. The expected order, first the run and then the release, shows
  // that it does.
  Task::detached([&steps, &gate, witness = Witness(steps)]() -> Task {
    std::lock_guard wait(gate);
    steps.add(dispatch::isCurrent(dispatch::globalQueue()) ? "ran on the global queue"
                                                           : "ran elsewhere");
    // Without this the body has no coroutine keyword and the lambda would be an ordinary function.
    co_return;
  });
  EXPECT_TRUE(steps.get().empty());  // not inline
  EXPECT_EQ(Task::liveCount(), 1);
  hold.unlock();
  ASSERT_TRUE(steps.waitFor(2));
  EXPECT_EQ(steps.get(),
            (std::vector<std::string>{"ran on the global queue", "captures released"}));
  EXPECT_TRUE(waitUntilNoTasks());
}

TEST(Task, AwaitsCallbackOperationsAndGoesOnOnTheGlobalQueue) {
  Steps steps;
  std::function<void(int)> later;  // completed from the test's thread
  std::mutex laterMutex;
  Task::detached([&]() -> Task {
    // Completes inside the await itself, before the operation's start function has returned.
    const int inlineValue = co_await Async<int>([](auto done) { done(1); });
    steps.add("inline " + std::to_string(inlineValue));
    const int laterValue = co_await Async<int>([&](auto done) {
      std::lock_guard lock(laterMutex);
      // Stored before "waiting" is reported and under the lock, so the test thread, once woken by
      // that step, never calls an empty function.
      later = done;
      steps.add("waiting");
    });
    steps.add(std::string(dispatch::isCurrent(dispatch::globalQueue()) ? "global " : "elsewhere ") +
              std::to_string(laterValue));
  });
  ASSERT_TRUE(steps.waitFor(2));
  {
    std::lock_guard lock(laterMutex);
    // Called on the test's thread, yet the step must read "global 7": the completion only hands
    // over the value, and the body resumes on the queue.
    later(7);
    later(8);  // a second completion is ignored
  }
  ASSERT_TRUE(steps.waitFor(3));
  EXPECT_TRUE(waitUntilNoTasks());
  EXPECT_EQ(steps.get(), (std::vector<std::string>{"inline 1", "waiting", "global 7"}));
}

TEST(Task, TasksStartedTogetherRunIndependently) {
  Steps steps;
  constexpr int kTasks = 8;
  for (int i = 0; i < kTasks; ++i) {
    Task::detached([&steps, i]() -> Task {
      const int value = co_await Async<int>(
          [i](auto done) { dispatch::async(dispatch::globalQueue(), [done, i] { done(i); }); });
      steps.add(std::to_string(value));
    });
  }
  ASSERT_TRUE(steps.waitFor(kTasks));
  auto seen = steps.get();
  // The tasks may finish in any order. Sorting as text matches the numeric order only while the
  // numbers have one digit, since "10" would come before "2".
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_TRUE(waitUntilNoTasks());
}

}  // namespace
