// Promise callbacks of an exported method whose last two parameters are a resolve and a reject
// block. The host (the JavaScript runtime) gives the bridge a PromiseCallbacks pair for each call
// of such a method; the bridge hands the method a PromiseResolveBlock and a PromiseRejectBlock
// that share one settled flag, so that the promise settles once: whichever block is called first
// settles it, later calls are dropped with a warning in the React Native log.
//
// The blocks are copyable values (copies share the promise) and may be called from any thread;
// the host's callbacks run on that thread, so the host moves the settlement to its JavaScript
// thread itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/react_native/value.h"

namespace rn {

// The optional error object of a rejection.
struct PromiseError {
  std::string domain;
  std::int64_t code = 0;
  Object userInfo;
};

// What JavaScript receives when a promise is rejected: an Error whose `code` is `code`, whose
// `message` is `message`, and, when `error` is given, with `domain` and `userInfo` from it.
struct PromiseRejection {
  std::string code;  // never empty: "EUNSPECIFIED" when the module gave none
  std::string message;
  std::optional<PromiseError> error;
};

inline constexpr char kUnspecifiedErrorCode[] = "EUNSPECIFIED";

// The host's side of one promise.
struct PromiseCallbacks {
  std::function<void(Value value)> resolve;  // undefined when resolved with no value
  std::function<void(PromiseRejection rejection)> reject;
};

namespace detail {
struct PromiseState {
  explicit PromiseState(PromiseCallbacks callbacks) : callbacks(std::move(callbacks)) {}
  PromiseCallbacks callbacks;
  std::atomic<bool> settled{false};
};
}  // namespace detail

class PromiseResolveBlock {
 public:
  // A block that settles nothing (a call without host callbacks).
  PromiseResolveBlock() = default;
  // Resolves with `value`; no value is undefined in JavaScript.
  void operator()(std::optional<Value> value = std::nullopt) const;

 private:
  friend struct PromiseBlocks;
  explicit PromiseResolveBlock(std::shared_ptr<detail::PromiseState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::PromiseState> state_;
};

class PromiseRejectBlock {
 public:
  PromiseRejectBlock() = default;
  // Rejects with `code` (empty: "EUNSPECIFIED"), `message` and an optional error object.
  void operator()(std::string code, std::string message,
                  std::optional<PromiseError> error = std::nullopt) const;

 private:
  friend struct PromiseBlocks;
  explicit PromiseRejectBlock(std::shared_ptr<detail::PromiseState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::PromiseState> state_;
};

// The two blocks of one promise.
struct PromiseBlocks {
  PromiseResolveBlock resolve;
  PromiseRejectBlock reject;
  // Blocks that settle `callbacks` once. Empty callbacks are never called.
  static PromiseBlocks make(PromiseCallbacks callbacks);
};

}  // namespace rn
