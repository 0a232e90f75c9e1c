/*
 * Runs small scripts through a JsHarness and checks what comes back: the error returned by
 * evaluate, the values passed to __report and the lines given to the log sink. evaluate returns
 * once the script's completion has fired, but timers and posted tasks may still be outstanding
 * then, so checks on them go through the waitFor helpers. Those count from the start of the
 * harness, so a longer test asks for a running total at each step. Table cases get a fresh harness
 * each, which keeps reports and log lines from leaking between them.
 */
#include "platform/javascript/js_runtime.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/platform/javascript/js_test_harness.h"

namespace js {
namespace {

using rn::Array;
using rn::Function;
using rn::Object;
using rn::Value;

using testing::JsHarness;

// Searches a copy of the lines collected so far and does not wait, so a negative answer means
// little until related log output has been awaited.
bool hasLog(const JsHarness& h, std::string_view text) {
  for (const auto& [level, line] : h.logLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(JsRuntime, EvaluatesScriptsInOrderOnTheJavaScriptQueue) {
  JsHarness h;
  std::atomic<bool> onQueue{false};
  // Posted ahead of both scripts, so once the second script's report has arrived this task has run
  // too and onQueue needs no wait of its own.
  h.runtime->post([&](JSContextRef) { onQueue = dispatch::isCurrent(h.runtime->queue()); });
  EXPECT_FALSE(h.evaluate("var total = 40;"));
  // The reporter converts its first argument and drops the rest, hence [42] below and not a pair.
  EXPECT_FALSE(h.evaluate("__report(total + 2, 'ignored')"));
  EXPECT_EQ(h.waitForReportText(1), "[42]");
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(dispatch::label(h.runtime->queue()), "com.facebook.react.JavaScript");
}

TEST(JsRuntime, ReportsTheExceptionOfAScriptToItsCompletionAndTheLog) {
  JsHarness h;
  const auto error = h.evaluate("function boom() {\n  throw new Error('bad bundle');\n}\nboom();",
                                "main.jsbundle");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Error: bad bundle");
  EXPECT_NE(error->stack.find("boom@main.jsbundle:2"), std::string::npos) << error->stack;
  const auto line = h.waitForLog("Uncaught Error: bad bundle");
  ASSERT_TRUE(line);
  // In the log the stack follows the message, with the frame on a new line indented by four
  // spaces.
  EXPECT_NE(line->find("\n    boom@main.jsbundle:2"), std::string::npos) << *line;

  const auto syntax = h.evaluate("var = ;", "broken.js");
  ASSERT_TRUE(syntax);
  EXPECT_EQ(syntax->message.rfind("SyntaxError", 0), 0u) << syntax->message;
  // A script that fails to parse never ran and has no call frames, so the stack names just the
  // place of the error.
  EXPECT_EQ(syntax->stack, "at broken.js:1");

  // The context survives a failed script.
  EXPECT_FALSE(h.evaluate("__report('still here')"));
  EXPECT_EQ(h.waitForReportText(1), R"(["still here"])");
}

TEST(JsRuntime, PromiseJobsRunWhenTheOutermostCallIntoTheEngineReturns) {
  JsHarness h;
  // After a script, before anything else.
  EXPECT_FALSE(h.evaluate(R"(
    setTimeout(() => __report('timeout'), 0);
    Promise.resolve().then(() => __report('promise'));
    queueMicrotask(() => __report('microtask'));
    __report('script');
  )"));
  // Both jobs run in the order they were queued once the script has ended; the timer comes after
  // them even with a delay of 0.
  EXPECT_EQ(h.waitForReportText(4), R"(["script","promise","microtask","timeout"])");

  // After a call made by native code, before that call's task ends.
  EXPECT_FALSE(
      h.evaluate("function schedule() { Promise.resolve().then(() => __report('job')); }"));
  std::atomic<std::size_t> afterCall{0};
  h.runtime->post([&](JSContextRef ctx) {
    JSObjectRef schedule =
        asFunction(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), "schedule"));
    h.runtime->call(ctx, schedule, nullptr, {});
    // Counted inside the same task, right after call returns: four reports from the first script
    // plus 'job' make 5. Were the jobs left until the task ended, this would read 4.
    afterCall = h.reports().size();
  });
  h.waitForReports(5);
  EXPECT_EQ(afterCall, 5u);

  // Not inside a nested call: a native function that calls back into JavaScript.
  h.runtime->post([&](JSContextRef ctx) {
    setProperty(ctx, JSContextGetGlobalObject(ctx), "nested",
                makeFunction(ctx, "nested",
                             [&](JSContextRef ctx, JSObjectRef, auto arguments, JSValueRef*) {
                               // This call returns while the script that invoked nested is still
                               // on the stack, so it is not the outermost one and must leave the
                               // promise job queued.
                               h.runtime->call(ctx, asFunction(ctx, arguments[0]), nullptr, {});
                               return nullptr;
                             }));
  });
  EXPECT_FALSE(h.evaluate(R"(
    nested(() => Promise.resolve().then(() => __report('nested job')));
    __report('after nested');
  )"));
  const auto reports = h.waitForReports(7);
  // Five earlier reports fill indexes 0 to 4, so the two from this script are at 5 and 6.
  EXPECT_EQ(reports[5].toString(), R"("after nested")");
  EXPECT_EQ(reports[6].toString(), R"("nested job")");

  // After each event delivered from native code, before the next one.
  EXPECT_FALSE(h.evaluate(R"(
    require('react-native').DeviceEventEmitter.addListener('e', n => {
      __report('event ' + n);
      Promise.resolve().then(() => __report('job ' + n));
    });
  )"));
  // Both events are sent without a wait between them, so 'job 1' arriving ahead of 'event 2' shows
  // that jobs are drained per event.
  h.runtime->emitDeviceEvent("e", Value(1));
  h.runtime->emitDeviceEvent("e", Value(2));
  const auto events = h.waitForReports(11);
  // Skips the 7 earlier reports, leaving two for each event. waitForReports pads a short result up
  // to 11 entries, so the iterator stays in range even after a failed wait.
  EXPECT_EQ(Value(Array(events.begin() + 7, events.end())).toString(),
            R"(["event 1","job 1","event 2","job 2"])");
}

TEST(JsRuntime, TimersRunByDeadlineThenCreationWithPromiseJobsBetween) {
  JsHarness h;
  // 'late' is created first but due last. 'first' and 'second' share a delay of 0 and keep their
  // creation order, with the job queued by 'first' running between them. The extra arguments 'x'
  // and 'y' are handed to the callback.
  EXPECT_FALSE(h.evaluate(R"(
    setTimeout((a, b) => __report('late ' + a + b), 30, 'x', 'y');
    setTimeout(() => {
      __report('first');
      Promise.resolve().then(() => __report('first job'));
    }, 0);
    setTimeout(() => __report('second'), 0);
    setTimeout(() => __report('third'), 1);
  )"));
  EXPECT_EQ(h.waitForReportText(5), R"(["first","first job","second","third","late xy"])");
}

// A callback may name a timer declared further down, as a does with b, because it runs after the
// script has finished and b is set by then.
TEST(JsRuntime, ClearedTimersNeverRun) {
  // Each case reports "end" from a later timer; a cleared timer would have come first.
  const struct {
    const char* name;
    const char* script;
    // Reports to wait for, the closing "end" included; a report from a cleared timer would shift
    // the text and fail the comparison.
    std::size_t count;
    const char* expected;
  } cases[] = {
      {"cleared before it is due",
       "const t = setTimeout(() => __report('cleared'), 5); clearTimeout(t);"
       "setTimeout(() => __report('end'), 30);",
       1, R"(["end"])"},
      {"cleared by a timer due at the same time",
       "const a = setTimeout(() => { __report('a'); clearTimeout(b); }, 0);"
       "const b = setTimeout(() => __report('b'), 0); setTimeout(() => __report('end'), 20);",
       2, R"(["a","end"])"},
      {"interval cleared from its own callback",
       "let n = 0; const i = setInterval(() => { __report(++n);"
       "  if (n === 3) { clearInterval(i); setTimeout(() => __report('end'), 30); } }, 2);",
       4, R"([1,2,3,"end"])"},
      {"interval keeps going after its callback threw",
       "let m = 0; const j = setInterval(() => { __report(++m); if (m === 2) clearInterval(j);"
       "  if (m === 1) throw new Error('tick failed'); }, 1);"
       "setTimeout(() => __report('end'), 40);",
       3, R"([1,2,"end"])"},
      {"clearing unknown ids does nothing",
       "clearTimeout(12345); clearInterval(undefined); clearTimeout(null);"
       "setTimeout(() => __report('end'), 0);",
       1, R"(["end"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsHarness one;
    EXPECT_FALSE(one.evaluate(c.script));
    EXPECT_EQ(one.waitForReportText(c.count), c.expected);
  }
}

TEST(JsRuntime, TimerCallbacksMustBeFunctions) {
  JsHarness h;
  // The string is refused during the setTimeout call itself, so the error reaches the script's
  // completion instead of surfacing later from the timer.
  const auto error = h.evaluate("setTimeout('alert(1)', 0)");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "TypeError: The callback of a timer must be a function");
}

TEST(JsRuntime, ConsoleWritesOneLinePerCall) {
  const struct {
    const char* script;
    JsLogLevel level;
    const char* line;
  } cases[] = {
      {"console.log('a', 1, true, null, undefined)", JsLogLevel::log, "a 1 true null undefined"},
      {"console.info({x: 1, y: [1, 'two']})", JsLogLevel::info, R"({"x":1,"y":[1,"two"]})"},
      {"console.warn(new TypeError('bad'))", JsLogLevel::warn, "TypeError: bad"},
      {"const o = {}; o.self = o; console.error('cyclic', o)", JsLogLevel::error,
       "cyclic [object Object]"},
      {"console.debug(function named() {}, Symbol('s'))", JsLogLevel::debug,
       "[Function: named] Symbol(s)"},
      {"console.log()", JsLogLevel::log, ""},
      {"console.log('h\\u00e9llo \\u20ac')", JsLogLevel::log, "h\xC3\xA9llo \xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    JsHarness h;
    EXPECT_FALSE(h.evaluate(c.script));
    // Read without waiting: the test relies on the sink having been called before the script's
    // completion fires. The exact size also covers console.log() with no arguments, which must
    // still write one empty line.
    const auto lines = h.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, c.level);
    EXPECT_EQ(lines[0].second, c.line);
  }
}

TEST(JsRuntime, UncaughtExceptionsAndUnhandledRejectionsAreReportedWithStacks) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    function fromTimer() { throw new Error('timer failed'); }
    setTimeout(fromTimer, 0);
    async function failing() { await null; throw new Error('rejected'); }
    failing();
    Promise.reject(new Error('handled')).catch(() => __report('caught'));
  )",
                          "app.js"));
  const auto uncaught = h.waitForLog("Uncaught Error: timer failed");
  ASSERT_TRUE(uncaught);
  EXPECT_NE(uncaught->find("\n    fromTimer@app.js:2"), std::string::npos) << *uncaught;
  const auto rejection = h.waitForLog("Unhandled promise rejection: Error: rejected");
  ASSERT_TRUE(rejection);
  EXPECT_NE(rejection->find("failing@app.js:4"), std::string::npos) << *rejection;
  EXPECT_EQ(h.waitForReportText(1), R"(["caught"])");
  // Checked last, after the unhandled rejection was logged and the catch handler reported, because
  // hasLog does not wait.
  EXPECT_FALSE(hasLog(h, "Error: handled"));
}

TEST(JsRuntime, AfterShutdownWorkIsDropped) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate("setInterval(() => __report('tick'), 1)"));
  h.runtime->shutdown();
  // The completion is still called after shutdown, with an error, so evaluate returns that error
  // instead of running into its timeout.
  const auto error = h.evaluate("__report('late')");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "the JavaScript runtime is shut down");
  // Taken after shutdown because the interval may have ticked any number of times before it; what
  // matters is that the count stops growing.
  const auto count = h.reports().size();
  std::atomic<bool> ran{false};
  h.runtime->post([&](JSContextRef) { ran = true; });
  h.runtime->emitDeviceEvent("event", Value(1));
  // A task queued behind them has run: they were dropped, not delayed.
  std::atomic<bool> behind{false};
  dispatch::async(h.runtime->queue(), [&] { behind = true; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return behind.load(); }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(h.reports().size(), count);
}

TEST(JsRuntime, ReleasingTheRuntimeWithPendingTimersIsSafe) {
  auto h = std::make_unique<JsHarness>();
  EXPECT_FALSE(h->evaluate("setTimeout(() => __report('never'), 5); setInterval(() => {}, 1);"));
  // Kept apart from the harness so that work can still be put on the queue once the runtime has
  // been released.
  auto queue = h->runtime->queue();
  h.reset();
  std::atomic<bool> drained{false};
  // 20 ms is past the first deadline of both timers, 5 ms and 1 ms, so they would have come due
  // before this task runs.
  dispatch::after(std::chrono::milliseconds(20), queue, [&] { drained = true; });
  EXPECT_TRUE(dispatch::runMainUntil([&] { return drained.load(); }));
}

}  // namespace
}  // namespace js
