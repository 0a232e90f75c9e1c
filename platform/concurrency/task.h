// Task: a top-level asynchronous task of the concurrency runtime, written as a C++ coroutine that
// returns `Task`. `Task::detached(body)` starts `body()` on the global queue (the shared
// background executor) and returns at once, before the task runs; nobody keeps a handle, so
// nobody awaits or cancels the task. The task ends when its body returns and frees itself then.
// A task is bound to no thread: each step after an `await` runs on some worker of the global
// queue.
//
// Inside a task, `co_await Async<T>` waits, without holding a thread, for a callback-style
// operation to deliver its value; the task goes on, on the global queue, with that value.
//
//   concurrency::Task::detached([]() -> concurrency::Task {
//     const bool ready = co_await someOperation();   // Async<bool>
//     ...
//   });
//
// The task keeps the callable `body` (and so its captures) alive until it ends. Priorities and
// task-local values do not exist in this runtime. An exception leaving a task stops the process.
//
// Threads: `detached` may be called from any thread.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch.h"

namespace concurrency {

namespace detail {
// Tasks started and not yet ended, for tests and diagnostics.
inline std::atomic<long> liveTasks{0};
[[noreturn]] void taskFailed();
}  // namespace detail

class Task {
 public:
  struct promise_type {
    promise_type() { detail::liveTasks.fetch_add(1); }
    ~promise_type() { detail::liveTasks.fetch_sub(1); }
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    // A task waits for `detached` to start it; at its end it frees itself.
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { detail::taskFailed(); }

    std::shared_ptr<void> body;  // the callable that made the task, kept alive until it ends
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  // A task that was made but never started is freed without running.
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Starts `body()`, a callable that returns Task, as a new top-level task on the global queue.
  template <class F>
  requires std::is_same_v<std::invoke_result_t<F&>, Task>
  static void detached(F body) {
    auto holder = std::make_shared<F>(std::move(body));
    Task task = (*holder)();
    task.handle_.promise().body = std::move(holder);
    auto handle = std::exchange(task.handle_, {});
    dispatch::async(dispatch::globalQueue(), [handle] { handle.resume(); });
  }

  // How many tasks have started and not yet ended.
  static long liveCount() { return detail::liveTasks.load(); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// The value of a callback-style operation, awaited in a task. `start` begins the operation and is
// given a completion that the operation calls once, from any thread, with the value; later calls
// are ignored. A completion that is never called leaves the task waiting forever.
template <class T>
class Async {
 public:
  using Completion = std::function<void(T value)>;
  using Start = std::function<void(Completion completion)>;

  explicit Async(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // Once the completion is called the task may go on and free this awaiter; nothing here
    // touches it after `start` has been given the completion.
    auto start = std::move(start_);
    auto called = std::make_shared<std::atomic<bool>>(false);
    start([this, handle, called](T value) {
      if (called->exchange(true)) return;
      result_.emplace(std::move(value));
      dispatch::async(dispatch::globalQueue(), [handle] { handle.resume(); });
    });
  }
  T await_resume() { return std::move(*result_); }

 private:
  Start start_;
  std::optional<T> result_;
};

}  // namespace concurrency
