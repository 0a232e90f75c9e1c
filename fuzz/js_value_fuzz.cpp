// The conversion of JavaScript values to native values, fed hostile values: the input is read as
// a small program that builds a call's arguments out of literals, arrays, objects, children shared
// by every level of a tower, cycles, huge array lengths, getters and Proxy traps that throw, deep
// nests, symbols, BigInts and functions. Every call must end; it either converts every argument
// or throws an Error that names the callee and an argument, and the next call still converts.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/javascript/js_native_function.h"
#include "platform/javascript/js_runtime.h"
#include "platform/javascript/js_value_convert.h"

namespace {

constexpr int kMaxExpressionDepth = 4;
constexpr int kMaxArguments = 4;
constexpr int kMaxChildren = 4;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + "'";
}

std::string expression(FuzzedDataProvider& input, int depth);

std::string children(FuzzedDataProvider& input, int depth) {
  std::string out;
  const int count = input.ConsumeIntegralInRange(0, kMaxChildren);
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + expression(input, depth + 1);
  return out;
}

std::string expression(FuzzedDataProvider& input, int depth) {
  static const char* const kLengths[] = {"0", "3", "2 ** 20", "2 ** 20 + 1", "2 ** 32 - 1", "1e9"};
  static const char* const kTraps[] = {"ownKeys", "get", "getOwnPropertyDescriptor", "has",
                                       "getPrototypeOf"};
  const int leaves = 6;
  switch (input.ConsumeIntegralInRange(0, depth < kMaxExpressionDepth ? 15 : leaves)) {
    case 0:
      return std::to_string(input.ConsumeIntegral<std::int32_t>() / 4.0);
    case 1:
      return quoted(input.ConsumeRandomLengthString(24));
    case 2:
      return input.PickValueInArray({"null", "undefined", "true", "NaN", "-0"});
    case 3:
      return input.PickValueInArray({"Symbol('s')", "10n", "(() => 1)", "new Date(0)"});
    case 4:  // one long string, shared
      return "'x'.repeat(" + std::to_string(input.ConsumeIntegralInRange(0, 1 << 22)) + ")";
    case 5:
      return std::string("(() => { const v = []; v.length = ") + input.PickValueInArray(kLengths) +
             "; return v; })()";
    case 6:
      return "{get x() { throw new Error('getter'); }}";
    case 7:
      return "[" + children(input, depth) + "]";
    case 8: {
      std::string out = "{";
      const int count = input.ConsumeIntegralInRange(0, kMaxChildren);
      for (int i = 0; i < count; ++i) {
        out += (i ? ", " : "") + quoted(input.ConsumeRandomLengthString(8)) + ": " +
               expression(input, depth + 1);
      }
      return out + "}";
    }
    case 9:  // a tower whose levels share their children
      return "(() => { let v = " + expression(input, depth + 1) + "; for (let i = 0; i < " +
             std::to_string(input.ConsumeIntegralInRange(0, 48)) +
             "; ++i) v = {a: v, b: v}; return v; })()";
    case 10:  // a value that contains itself
      return "(() => { const v = [" + children(input, depth) + "]; v.push({v}); return v; })()";
    case 11:  // a nest of arrays
      return "(() => { let v = " + expression(input, depth + 1) + "; for (let i = 0; i < " +
             std::to_string(input.ConsumeIntegralInRange(0, 200)) +
             "; ++i) v = [v]; return v; })()";
    case 12:
      return "new Proxy(" + expression(input, depth + 1) + ", {" + input.PickValueInArray(kTraps) +
             "() { throw new Error('trap'); }})";
    case 13:  // a Proxy that claims many names
      // (the engine asks the traps about every name before the conversion can count them, so a
      // million names cost seconds in an instrumented build whatever the conversion does; the
      // limit on the number of values is crossed cheaply by the sparse arrays above)
      return std::string("new Proxy({}, {ownKeys() { return Array.from({length: ") +
             input.PickValueInArray({"0", "3", "4096", "65536"}) +
             "}, (_, i) => 'k' + i); }, getOwnPropertyDescriptor() { return {value: 1, "
             "enumerable: true, configurable: true}; }})";
    case 14:  // an array with a throwing element
      return "(() => { const v = [" + children(input, depth) +
             "]; Object.defineProperty(v, 0, {get() { throw new Error('element'); }}); "
             "return v; })()";
    default:  // a Proxy of an array whose length throws
      return "new Proxy([], {get(t, k) { if (k === 'length') throw new Error('length'); return "
             "t[k]; }})";
  }
}

struct Host {
  Host() {
    runtime = js::JsRuntime::create({});
    std::promise<void> ready;
    runtime->post([this, &ready](JSContextRef ctx) {
      js::JsRuntime* host = runtime.get();
      js::setProperty(
          ctx, JSContextGetGlobalObject(ctx), "__convert",
          js::makeFunction(
              ctx, "__convert",
              [host](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                     JSValueRef* exception) -> JSValueRef {
                auto values = js::argumentsToValues(ctx, arguments, *host, "Fuzz.call", exception);
                FUZZ_CHECK(values.has_value() == !*exception);
                if (values) {
                  FUZZ_CHECK(values->size() == arguments.size());
                } else {
                  const std::string message = js::toUtf8(ctx, *exception);
                  FUZZ_CHECK(message.rfind("Error: Fuzz.call: argument ", 0) == 0);
                }
                // The lenient conversion ends as well.
                for (JSValueRef argument : arguments) js::toValue(ctx, argument, *host);
                return JSValueMakeBoolean(ctx, values.has_value());
              }));
      ready.set_value();
    });
    ready.get_future().wait();
  }
  // Runs `script`; true when it ran to its end.
  bool run(std::string script) {
    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();
    runtime->evaluateScript(
        std::move(script), "fuzz.js",
        [done](const std::optional<js::JsError>& error) { done->set_value(!error); });
    return finished.get();
  }
  std::shared_ptr<js::JsRuntime> runtime;
};

}  // namespace

// JavaScriptCore keeps allocations of its own that it never frees while a context lives (see
// .ci/lsan.supp); libFuzzer checks for leaks without that file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host* const host = new Host();
  FuzzedDataProvider input(data, size);
  std::string arguments;
  const int count = input.ConsumeIntegralInRange(0, kMaxArguments);
  for (int i = 0; i < count; ++i) arguments += (i ? ", " : "") + expression(input, 0);
  // A script that cannot even build its arguments (out of memory in the engine) is no failure of
  // the conversion; the ordinary call after it must convert.
  host->run("try { __convert(" + arguments + "); } catch (e) {}");
  FUZZ_CHECK(host->run("if (__convert(1, 'two', [3], {four: {five: 5}}) !== true) throw 0;"));
  return 0;
}
