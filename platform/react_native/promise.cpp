/*
 * Lets a promise settle once. Both blocks point to one shared state; the first call sets its flag
 * and runs the matching host callback, and later calls only log a warning.
 */
#include "platform/react_native/promise.h"

#include "platform/react_native/log.h"

namespace rn {

namespace {

// True for the first caller only.
bool settle(detail::PromiseState& state, std::string_view what) {
  // The exchange reads and sets the flag in one step, so of two threads racing here just one sees
  // false.
  if (state.settled.exchange(true)) {
    logWarning(std::string("Tried to ") + std::string(what) +
               " a promise that has already been settled; the call is ignored.");
    return false;
  }
  return true;
}

}  // namespace

void PromiseResolveBlock::operator()(std::optional<Value> value) const {
  // A default-constructed block has no state and returns without a warning.
  if (!state_ || !settle(*state_, "resolve")) return;
  if (state_->callbacks.resolve) state_->callbacks.resolve(value ? std::move(*value) : Value());
}

void PromiseRejectBlock::operator()(std::string code, std::string message,
                                    std::optional<PromiseError> error) const {
  if (!state_ || !settle(*state_, "reject")) return;
  // Keeps the rule that a rejection's code is never empty.
  if (code.empty()) code = kUnspecifiedErrorCode;
  if (state_->callbacks.reject) {
    state_->callbacks.reject(
        PromiseRejection{std::move(code), std::move(message), std::move(error)});
  }
}

PromiseBlocks PromiseBlocks::make(PromiseCallbacks callbacks) {
  auto state = std::make_shared<detail::PromiseState>(std::move(callbacks));
  return PromiseBlocks{PromiseResolveBlock(state), PromiseRejectBlock(state)};
}

}  // namespace rn
