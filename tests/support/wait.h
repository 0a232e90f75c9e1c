// Waiting on a condition with a deadline, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace testsupport {

// Waits for `done()` to become true, serving the main queue meanwhile when called on the main
// thread. False when the deadline passed first.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (dispatch::isCurrent(dispatch::mainQueue())) return dispatch::runMainUntil(done, timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testsupport
