// Small probes for tests of bridge modules: a condition to wait on with a deadline, and the
// host's side of one promise. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/react_native/promise.h"
#include "platform/react_native/value.h"
#include "tests/support/wait.h"

namespace rntest {

using namespace std::chrono_literals;

using testsupport::waitUntil;

// Records how one promise settled, and when. Copies share the record; the callbacks keep it
// alive, so a late settlement never outlives it.
class PromiseProbe {
 public:
  rn::PromiseCallbacks callbacks() const {
    return rn::PromiseCallbacks{[state = state_](rn::Value value) {
                                  std::lock_guard lock(state->mutex);
                                  state->resolved.push_back(std::move(value));
                                  state->settledAt = std::chrono::steady_clock::now();
                                },
                                [state = state_](rn::PromiseRejection rejection) {
                                  std::lock_guard lock(state->mutex);
                                  state->rejected.push_back(std::move(rejection));
                                  state->settledAt = std::chrono::steady_clock::now();
                                }};
  }
  bool settled() const {
    std::lock_guard lock(state_->mutex);
    return !state_->resolved.empty() || !state_->rejected.empty();
  }
  bool waitSettled(std::chrono::milliseconds timeout = 10s) const {
    return waitUntil([this] { return settled(); }, timeout);
  }
  std::vector<rn::Value> resolved() const {
    std::lock_guard lock(state_->mutex);
    return state_->resolved;
  }
  std::vector<rn::PromiseRejection> rejected() const {
    std::lock_guard lock(state_->mutex);
    return state_->rejected;
  }
  std::chrono::steady_clock::time_point settledAt() const {
    std::lock_guard lock(state_->mutex);
    return state_->settledAt;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<rn::Value> resolved;
    std::vector<rn::PromiseRejection> rejected;
    std::chrono::steady_clock::time_point settledAt;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A flag that one thread raises and another waits for.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return open_; });
  }
  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace rntest
