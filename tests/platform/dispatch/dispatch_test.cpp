/*
 * Drives serial, main, global and thread-bound queues through async, sync and after, and checks
 * order, exclusion, the thread a task runs on, and shutdown. The tests run on the main thread:
 * they post closures that capture test locals by reference, then block in waitFor, which keeps
 * serving the main queue until a flag or counter shows the work is done. Those locals must
 * therefore outlive the closures. Plain variables are written by tasks and read after an atomic, a
 * join or a sync has ordered the accesses.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits on a condition set by other threads, failing the test at the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // Serves the main queue on the calling thread while waiting, so tasks posted to it run inside
  // this call. A plain sleep here would leave such tasks waiting until the deadline.
  return dispatch::runMainUntil(done, timeout);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATimeAndNeverInline) {
  auto queue = dispatch::makeSerialQueue("test.serial");
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> done{0};
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) {
    dispatch::async(queue, [&, i] {
      // A nonzero old value means another task is between the add and the sub, so two tasks
      // overlapped. The vector has no lock of its own and relies on that never happening.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
      done.fetch_add(1);
    });
  }
  // Each task raises done last, so once it reads 1000 every push_back has finished and order can
  // be read here.
  ASSERT_TRUE(waitFor([&] { return done == kTasks; }));
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(Dispatch, SyncRunsAfterQueuedWorkOnTheCallersThread) {
  auto queue = dispatch::makeSerialQueue("test.sync");
  std::vector<int> order;
  std::atomic<bool> release{false};
  // Holds the queue busy until release is set, so the second task and the sync have to line up
  // behind this one instead of finding an idle queue.
  dispatch::async(queue, [&] {
    while (!release) std::this_thread::yield();
    order.push_back(1);
  });
  dispatch::async(queue, [&] { order.push_back(2); });
  std::thread releaser([&] { release = true; });
  std::thread::id ranOn;
  dispatch::sync(queue, [&] {
    // Being current follows the queue, not the thread: it is true inside the block and false again
    // after sync returns, although both run on the same thread.
    EXPECT_TRUE(dispatch::isCurrent(queue));
    ranOn = std::this_thread::get_id();
    order.push_back(3);
  });
  releaser.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(dispatch::isCurrent(queue));
  // The queue keeps serving async work after a sync.
  std::atomic<bool> later{false};
  dispatch::async(queue, [&] { later = true; });
  EXPECT_TRUE(waitFor([&] { return later.load(); }));
}

TEST(Dispatch, ManyThreadsSyncingOnOneQueueAreSerialised) {
  auto queue = dispatch::makeSerialQueue("test.contended");
  long counter = 0;  // guarded by the queue alone
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread makes 1000 sync and 1000 async increments, so both ways into the queue
        // compete for the same unlocked counter.
        if (i % 2) {
          dispatch::sync(queue, [&] { ++counter; });
        } else {
          dispatch::async(queue, [&] { ++counter; });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  long seen = 0;
  // Joining the threads does not mean their async increments have run. Each poll reads the counter
  // through the queue, which keeps the read exclusive, until it reaches 16000.
  ASSERT_TRUE(waitFor([&] {
    dispatch::sync(queue, [&] { seen = counter; });
    return seen == 8 * 2000;
  }));
}

TEST(Dispatch, MainQueueRunsOnlyWhenTheLoopServesIt) {
  // Runs whatever is already waiting on the main queue, so the test starts without leftovers.
  dispatch::drainMainQueue();
  bool ran = false;
  std::thread::id ranOn;
  std::thread poster([&] {
    dispatch::async(dispatch::mainQueue(), [&] {
      ran = true;
      ranOn = std::this_thread::get_id();
      EXPECT_TRUE(dispatch::isCurrent(dispatch::mainQueue()));
    });
  });
  // After the join the task has surely been posted, so ran being false shows that posting alone
  // does not run it. A plain bool is enough because the task and the checks share the main thread.
  poster.join();
  EXPECT_FALSE(ran);  // not yet: nothing served the main queue
  ASSERT_TRUE(waitFor([&] { return ran; }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Dispatch, SyncOnMainFromAnotherThreadRunsOnTheMainThread) {
  dispatch::drainMainQueue();
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> finished{false};
  std::thread other([&] {
    dispatch::sync(dispatch::mainQueue(), [&] { EXPECT_EQ(std::this_thread::get_id(), mainId); });
    finished = true;
  });
  // The main thread must serve its queue before joining: other is blocked in sync until its block
  // runs here, so joining first would deadlock.
  EXPECT_TRUE(waitFor([&] { return finished.load(); }));
  other.join();
}

TEST(Dispatch, AfterWaitsForItsDelay) {
  // Taken before the call to after, so the measured gap can't come out shorter than the delay. The
  // steady clock is immune to changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt;
  bool ran = false;
  dispatch::after(100ms, dispatch::mainQueue(), [&] {
    ranAt = std::chrono::steady_clock::now();
    ran = true;
  });
  ASSERT_TRUE(waitFor([&] { return ran; }));
  EXPECT_GE(ranAt - start, 100ms);
}

TEST(Dispatch, GlobalQueueRunsTasksConcurrently) {
  // Two tasks that each wait for the other can only finish when they overlap.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    dispatch::async(dispatch::globalQueue(), [&] {
      arrived.fetch_add(1);
      // Lets a task leave the loop if its partner never starts, so a failure ends instead of
      // spinning forever.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(waitFor([&] { return finished == 2; }));
  EXPECT_EQ(arrived, 2);
}

TEST(Dispatch, ThreadQueueRunsEveryTaskOnItsOwnThreadInOrder) {
  auto queue = dispatch::makeThreadQueue("test.thread");
  std::mutex mutex;
  std::vector<std::thread::id> threads;  // guarded by mutex
  std::vector<int> order;                // guarded by mutex
  std::atomic<int> done{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    dispatch::async(queue, [&, i] {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
      order.push_back(i);
      done.fetch_add(1);
    });
  }
  std::thread::id syncThread;
  std::thread other([&] {
    // Unlike sync on a serial queue, the block runs on the queue's own thread while other waits.
    // The join below makes syncThread readable here.
    dispatch::sync(queue, [&] {
      EXPECT_TRUE(dispatch::isCurrent(queue));
      syncThread = std::this_thread::get_id();
    });
  });
  other.join();
  dispatch::after(1ms, queue, [&] {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    done.fetch_add(1);
  });
  // Counts the 200 async tasks and the delayed one, so threads ends with 201 ids while order holds
  // 200 entries.
  ASSERT_TRUE(waitFor([&] { return done == kTasks + 1; }));
  std::lock_guard lock(mutex);
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads[0], std::this_thread::get_id());
  for (const auto& id : threads) ASSERT_EQ(id, threads[0]);
  EXPECT_EQ(syncThread, threads[0]);  // sync runs there too, not on the caller's thread
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  EXPECT_FALSE(dispatch::isCurrent(queue));
}

TEST(Dispatch, ThreadQueueReleasedByItsOwnLastTaskWindsDown) {
  std::atomic<bool> ran{false};
  {
    auto queue = dispatch::makeThreadQueue("test.thread.release");
    // The copy in keep makes the closure an owner of the queue, so the queue outlives the scope.
    // Its teardown then happens on its own thread, which cannot join itself.
    dispatch::async(queue, [&ran, keep = queue] { ran = true; });
  }  // the task now holds the last reference, and drops it on the queue's thread
  ASSERT_TRUE(waitFor([&] { return ran.load(); }));
  // Released from another thread: joins its thread.
  auto queue = dispatch::makeThreadQueue("test.thread.join");
  std::atomic<bool> second{false};
  dispatch::sync(queue, [&] { second = true; });
  queue.reset();
  EXPECT_TRUE(second);
}

TEST(Dispatch, RunMainLoopReturnsAfterStop) {
  // Posted before the loop starts, so the stop request is handled as the loop's own task.
  dispatch::async(dispatch::mainQueue(), [] { dispatch::stopMainLoop(); });
  dispatch::runMainLoop();  // returns: the test would time out otherwise
  SUCCEED();
}

TEST(DispatchDeathTest, SyncOnTheRunningSerialQueueStops) {
  // The child process starts the test binary afresh instead of forking this one, where queue
  // threads may be running and would not exist in the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = dispatch::makeSerialQueue("test.self");
  // The inner sync would wait for a queue that is busy with the outer block, which can't end
  // first. The process must die with a message rather than hang, and the two queue kinds word it
  // differently.
  EXPECT_DEATH(dispatch::sync(queue, [&] { dispatch::sync(queue, [] {}); }), "from itself");
  auto bound = dispatch::makeThreadQueue("test.self.thread");
  EXPECT_DEATH(dispatch::sync(bound, [&] { dispatch::sync(bound, [] {}); }), "from its own thread");
}

}  // namespace
