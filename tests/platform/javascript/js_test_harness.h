// A JsRuntime for tests: its log sink collects lines, and the global `__report(value)` collects
// values (converted to rn::Value). Waits serve the main queue and fail at a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/javascript/js_native_function.h"
#include "platform/javascript/js_runtime.h"
#include "platform/javascript/js_value_convert.h"

namespace js::testing {

using namespace std::chrono_literals;

class JsHarness {
 public:
  explicit JsHarness(JsRuntimeOptions options = {}) {
    options.logSink = [state = state_](JsLogLevel level, std::string_view text) {
      std::lock_guard lock(state->mutex);
      state->lines.emplace_back(level, std::string(text));
    };
    runtime = JsRuntime::create(std::move(options));
    runtime->post([state = state_, runtime = runtime.get()](JSContextRef ctx) {
      JSObjectRef report = makeFunction(
          ctx, "__report",
          [state, runtime](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                           JSValueRef*) -> JSValueRef {
            rn::Value value =
                arguments.empty() ? rn::Value() : toValue(ctx, arguments[0], *runtime);
            std::lock_guard lock(state->mutex);
            state->reports.push_back(std::move(value));
            return nullptr;
          });
      setProperty(ctx, JSContextGetGlobalObject(ctx), "__report", report);
    });
  }
  ~JsHarness() {
    if (runtime) runtime->shutdown();
  }

  // Evaluates `script` and waits for it to finish; its exception, if any.
  std::optional<JsError> evaluate(std::string script, std::string url = "test.js",
                                  std::chrono::milliseconds timeout = 10s) {
    auto done = std::make_shared<std::optional<std::optional<JsError>>>();
    auto mutex = std::make_shared<std::mutex>();
    runtime->evaluateScript(std::move(script), std::move(url),
                            [done, mutex](const std::optional<JsError>& error) {
                              std::lock_guard lock(*mutex);
                              *done = error;
                            });
    const bool finished = dispatch::runMainUntil(
        [&] {
          std::lock_guard lock(*mutex);
          return done->has_value();
        },
        timeout);
    EXPECT_TRUE(finished) << "the script did not finish in time";
    std::lock_guard lock(*mutex);
    return done->has_value() ? **done : std::optional<JsError>(JsError{"timed out", ""});
  }

  // Waits until at least `count` values were reported; all reports so far (at least `count`).
  std::vector<rn::Value> waitForReports(std::size_t count,
                                        std::chrono::milliseconds timeout = 10s) {
    const bool arrived = dispatch::runMainUntil(
        [&] {
          std::lock_guard lock(state_->mutex);
          return state_->reports.size() >= count;
        },
        timeout);
    EXPECT_TRUE(arrived) << "expected " << count << " reports, have " << reports().size();
    auto all = reports();
    // Missing reports read as undefined, so that a failed wait fails the checks that follow it.
    if (all.size() < count) all.resize(count);
    return all;
  }

  // The reports, once there are `count`, as one JSON-like array text (rn::Value::toString).
  std::string waitForReportText(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    return rn::Value(rn::Array(waitForReports(count, timeout))).toString();
  }

  std::vector<rn::Value> reports() const {
    std::lock_guard lock(state_->mutex);
    return state_->reports;
  }

  // Waits for a log text that contains `text`; the first such text, or none.
  std::optional<std::string> waitForLog(std::string_view text,
                                        std::chrono::milliseconds timeout = 10s) {
    std::optional<std::string> found;
    dispatch::runMainUntil(
        [&] {
          std::lock_guard lock(state_->mutex);
          for (const auto& [level, line] : state_->lines) {
            if (line.find(text) != std::string::npos) {
              found = line;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  std::vector<std::pair<JsLogLevel, std::string>> logLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }

  std::shared_ptr<JsRuntime> runtime;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<rn::Value> reports;
    std::vector<std::pair<JsLogLevel, std::string>> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace js::testing
