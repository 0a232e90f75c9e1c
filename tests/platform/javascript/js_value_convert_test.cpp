// Strings and values as they cross between JavaScript and native code.
#include "platform/javascript/js_value_convert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/javascript/js_test_harness.h"

namespace js {
namespace {

using rn::Array;
using rn::Function;
using rn::Object;
using rn::Value;

using namespace std::chrono_literals;
using testing::JsHarness;

// The lengths show how many replacement characters a bad sequence yields. E0 80 cannot begin any
// character together, so each byte is replaced: 9 letters and spaces plus 2 make 11. F0 9F 98 is a
// valid beginning that breaks off, so it becomes one: 4 plus 1 make 5.
TEST(JsString, KeepsUtf8TextAndReplacesInvalidSequences) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
    // Counted in UTF-16 units, not bytes or characters. The third row has 8 units up to its last
    // space, and the character beyond U+FFFF adds a surrogate pair, which makes 10.
    std::size_t utf16Length;
  } cases[] = {
      {"", "", 0},
      {"plain ascii", "plain ascii", 11},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E",
       10},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10), 10},
      {"bad \xFF byte", "bad " + replacement + " byte", 10},
      {"overlong \xE0\x80", "overlong " + replacement + replacement, 11},
      {"surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + replacement, 13},
      {"cut \xF0\x9F\x98", "cut " + replacement, 5},
      {"lone \x80 continuation", "lone " + replacement + " continuation", 19},
      {std::string(1000, 'x'), std::string(1000, 'x'), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The view takes its length from the std::string, so the text with a NUL inside arrives with
    // all 10 characters instead of ending after "nul".
    const JsString string(std::string_view(c.in));
    EXPECT_EQ(JSStringGetLength(string.get()), c.utf16Length);
    EXPECT_EQ(string.utf8(), c.out);
  }
}

TEST(JsValueConvert, JavaScriptValuesBecomeValues) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    __report([undefined, null, true, 0.5, 'text', [1, [2]], {b: 1, a: {c: 'd'}, skipped: undefined}]);
    __report([Symbol('s'), 10n, new Date(0) instanceof Date]);
    const deep = []; let inner = deep; for (let i = 0; i < 100; ++i) { const next = []; inner.push(next); inner = next; }
    __report(deep);
  )"));
  const auto reports = h.waitForReports(3);
  // An undefined element keeps its place in an array, while a property holding undefined
  // disappears from its object. The text lists a before b although the script wrote b first.
  EXPECT_EQ(reports[0].toString(),
            R"([undefined,null,true,0.5,"text",[1,[2]],{"a":{"c":"d"},"b":1}])");
  // Symbols and BigInts arrive as undefined. The last element is the boolean result of instanceof,
  // not a converted Date.
  EXPECT_EQ(reports[1].toString(), "[undefined,undefined,true]");
  // Arrays nested deeper than kMaxDepth levels hold undefined.
  int depth = 0;
  // Follows the first element down and counts the arrays that hold something. The script nests 101
  // arrays, the innermost empty, so without the cut the count would be 100.
  for (const Value* v = &reports[2]; v->isArray() && !v->asArray()->empty();
       v = &(*v->asArray())[0])
    ++depth;
  EXPECT_EQ(depth, kMaxDepth);
}

TEST(JsValueConvert, ValuesBecomeJavaScriptValues) {
  JsHarness h;
  std::atomic<bool> called{false};
  std::vector<Value> received;
  const Value value(Object{
      {"list", Array{Value(), nullptr, false, 3, "four", Object{{"five", 5}}}},
      {"text", "h\xC3\xA9"},
      {"call", Function([&](std::vector<Value> arguments) {
         // The arguments are stored before the flag is set, so a thread that sees called as true
         // may read received.
         received = std::move(arguments);
         called = true;
       })},
  });
  // The script below reads the global "given", so this job has to run before it.
  h.runtime->post([&](JSContextRef ctx) {
    setProperty(ctx, JSContextGetGlobalObject(ctx), "given", toJsValue(ctx, value, *h.runtime));
  });
  EXPECT_FALSE(h.evaluate(R"(
    __report([JSON.stringify(given.list), given.list[0], given.text.length, typeof given.call]);
    given.call(1, 'two', {three: [3]});
  )"));
  // JSON.stringify writes undefined as null inside an array, so list[0] is reported on its own to
  // tell Value() from nullptr. The text is 3 bytes of UTF-8 but has length 2 in JavaScript.
  EXPECT_EQ(h.waitForReportText(1),
            R"([["[null,null,false,3,\"four\",{\"five\":5}]",undefined,2,"function"]])");
  // Nothing waits for the flag here: the native function must have run by the time the script and
  // its report are done.
  ASSERT_TRUE(called);
  EXPECT_EQ(Value(received).toString(), R"([1,"two",{"three":[3]}])");
}

TEST(JsValueConvert, JavaScriptFunctionsRunOnTheJavaScriptQueueFromAnyThread) {
  JsHarness h;
  std::mutex mutex;
  std::optional<Value> callback;
  h.runtime->post([&](JSContextRef ctx) {
    setProperty(
        ctx, JSContextGetGlobalObject(ctx), "keep",
        makeFunction(ctx, "keep", [&](JSContextRef ctx, JSObjectRef, auto arguments, JSValueRef*) {
          std::lock_guard lock(mutex);
          callback = toValue(ctx, arguments[0], *h.runtime);
          return nullptr;
        }));
  });
  EXPECT_FALSE(h.evaluate("keep((a, b) => __report([a, b]))"));
  Function function;
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(callback && callback->isFunction());
    // The function is taken out and callback emptied, so that no other handle kept by the test
    // stands in the way when the function is dropped at the end.
    function = *callback->asFunction();
    callback.reset();
  }
  std::thread caller([function] {
    for (int i = 0; i < 3; ++i) function({Value(i), Value("from a thread")});
  });
  caller.join();
  EXPECT_EQ(h.waitForReportText(3),
            R"([[0,"from a thread"],[1,"from a thread"],[2,"from a thread"]])");

  // Once the runtime is gone, calling and dropping the function does nothing, on any thread.
  auto queue = h.runtime->queue();
  h.runtime->shutdown();
  h.runtime.reset();
  std::thread late([function = std::move(function)]() mutable {
    function({Value(9)});
    function = nullptr;
  });
  late.join();
  // The marker is queued after the late thread has ended, behind anything that thread may have
  // left there. Counting the reports before it ran could miss a late fourth one.
  std::atomic<bool> drained{false};
  dispatch::async(queue, [&] { drained = true; });
  EXPECT_TRUE(dispatch::runMainUntil([&] { return drained.load(); }));
  EXPECT_EQ(h.reports().size(), 3u);
}

TEST(JsValueConvert, LargeStringsCrossInOnePiece) {
  JsHarness h;
  // Generous deadlines: under ThreadSanitizer every byte of these texts is checked.
  EXPECT_FALSE(h.evaluate(R"(
    let chunk = 'QUJD'; while (chunk.length < 4 * 1024 * 1024) chunk += chunk;
    __report(chunk);
    __report(chunk + '\u00e9');
  )",
                          "test.js", 120s));
  const auto reports = h.waitForReports(2, 120s);
  ASSERT_TRUE(reports[0].isString() && reports[1].isString());
  // Doubling 4 characters 20 times gives 4194304, one byte each in UTF-8.
  EXPECT_EQ(reports[0].asString()->size(), 4u * 1024 * 1024);
  EXPECT_EQ(reports[0].asString()->substr(0, 8), "QUJDQUJD");
  // The added character is one UTF-16 unit but two bytes, so a size taken from the JavaScript
  // length would come out one byte short.
  EXPECT_EQ(reports[1].asString()->size(), 4u * 1024 * 1024 + 2);
  EXPECT_EQ(reports[1].asString()->substr(4u * 1024 * 1024), "\xC3\xA9");
}

TEST(JsValueConvert, BuffersAndViewsBecomeTheirBytesAsTheyLieAtTheCall) {
  JsHarness h;
  EXPECT_FALSE(h.evaluate(R"(
    const buffer = new ArrayBuffer(6);
    const all = new Uint8Array(buffer);
    all.set([0, 1, 2, 255, 4, 5]);
    const lying = new DataView(buffer, 1, 2);
    Object.defineProperty(lying, 'byteLength', {value: 1e9});
    __report([buffer, all.subarray(2, 5), new DataView(buffer, 1, 2), new Uint16Array(buffer, 2, 2),
              new ArrayBuffer(0), lying, {nested: [all.subarray(5)]}, 'AAEC']);
    all[0] = 9;  // after the call: what was taken stays as it was
  )"));
  const auto reports = h.waitForReports(1);
  ASSERT_TRUE(reports[0].isArray());
  const Array& got = *reports[0].asArray();
  ASSERT_EQ(got.size(), 8u);
  // The size is passed separately because the expected bytes contain NULs, at which a plain C
  // string would end.
  const auto bytes = [](const char* data, std::size_t size) {
    return Value(rn::Bytes{std::string(data, size)});
  };
  // The first byte is still 0, although the script sets it to 9 after the report.
  EXPECT_EQ(got[0], bytes("\0\1\2\xFF\4\5", 6));
  EXPECT_EQ(got[1], bytes("\2\xFF\4", 3));
  EXPECT_EQ(got[2], bytes("\1\2", 2));
  // Two 16-bit elements from offset 2 are four bytes, taken in memory order and not as numbers.
  EXPECT_EQ(got[3], bytes("\2\xFF\4\5", 4));
  EXPECT_EQ(got[4], bytes("", 0));
  EXPECT_EQ(got[5], bytes("", 0));  // a window outside its buffer is not read
  EXPECT_EQ(got[6].toString(), R"({"nested":[bytes(1)]})");
  EXPECT_EQ(got[7], Value("AAEC"));  // text stays text
}

TEST(JsValueConvert, BytesBecomeAnArrayBufferAndCallArgumentsShareTheByteBudget) {
  JsHarness h;
  const std::string data("\0\x80z", 3);
  h.runtime->post([&](JSContextRef ctx) {
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    setProperty(ctx, global, "given", toJsValue(ctx, Value(rn::Bytes{data}), *h.runtime));
    setProperty(ctx, global, "__args",
                makeFunction(ctx, "__args",
                             [runtime = h.runtime.get()](JSContextRef ctx, JSObjectRef,
                                                         std::span<const JSValueRef> arguments,
                                                         JSValueRef* exception) -> JSValueRef {
                               // Over the budget, the result is empty and the exception is filled
                               // in, so the script lands in its catch instead of receiving false.
                               const auto values = argumentsToValues(ctx, arguments, *runtime,
                                                                     "Probe.send", exception);
                               return JSValueMakeBoolean(ctx, values.has_value());
                             }));
  });
  EXPECT_FALSE(h.evaluate(R"(
    __report([given instanceof ArrayBuffer, Array.from(new Uint8Array(given))]);
    const half = new Uint8Array(64 * 1024 * 1024 + 1);
    __report(__args(half, 'text'));
    try { __args(half, half); __report('no error'); } catch (e) { __report(e.message); }
  )",
                          "test.js", 60s));
  // Each half is 67108865 bytes and fits alone, but two make 134217730, which is 2 over the limit.
  // The raw string needs its own delimiter because the message contains a parenthesis followed by
  // a quote.
  EXPECT_EQ(
      h.waitForReportText(3, 60s),
      R"x([[true,[0,128,122]],true,"Probe.send: argument 2 is too large (more than 134217728 bytes)"])x");
}

}  // namespace
}  // namespace js
