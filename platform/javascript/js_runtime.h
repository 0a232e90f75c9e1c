// JsRuntime: the JavaScript engine of one React Native instance. It owns one JavaScriptCore
// global context, which lives on one JavaScript thread: the serial queue
// "com.facebook.react.JavaScript". Every JavaScript call, every timer, every fetch completion and
// every event delivery runs on that queue. The queue has a thread of its own: the engine's
// collector pauses every other thread that has ever entered the engine (by signal) to scan its
// stack, so one thread keeps collections cheap, and keeps them working under ThreadSanitizer,
// which holds signals back from threads blocked outside its interceptors.
//
// The context offers what a React Native bundle expects of its host: `require('react-native')`
// (prelude/*.js), console (to the log sink: standard error unless told otherwise),
// setTimeout / setInterval / clearTimeout / clearInterval, queueMicrotask, and fetch (on libcurl;
// transfers run off the JavaScript thread). Promise jobs run when the outermost call into the
// engine returns, that is after each script evaluation, timer, task or event, before the next one.
//
// Errors: an exception that escapes a timer, a callback, an event listener or a script, and a
// promise rejection that has no handler once promise jobs have run, are written to the log sink
// with their stacks. `evaluateScript` also reports the exception of the script to its completion,
// so that the caller may treat a failed first evaluation as fatal.
//
// Ownership: `create` hands out the only strong reference; queued work keeps the runtime alive
// until it has run, timers and transfers hold it weakly. After `shutdown` (or the last reference)
// the context is released on the JavaScript queue and later work is dropped.
//
// Threads: every member function may be called from any thread unless it says "JavaScript queue";
// those take a JSContextRef and are meant for tasks given to `post` and for native functions.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/javascript/js_refs.h"
#include "platform/react_native/value.h"

namespace js {

enum class JsLogLevel { log, info, warn, error, debug };

// An exception thrown by JavaScript code.
struct JsError {
  std::string message;  // ToString of the thrown value, e.g. "TypeError: x is not a function"
  std::string stack;    // one frame a line ("fn@url:line:column"); may be empty
  // The message followed by the stack frames, each on its own line and indented.
  std::string describe() const;
};

// Receives every console line and every error report, on the JavaScript queue. A report of
// several lines (an error with its stack) comes as one call.
using JsLogSink = std::function<void(JsLogLevel level, std::string_view text)>;

struct JsRuntimeOptions {
  // Platform.Version
  std::string systemVersion = "17.0";
  // Empty: each text goes to standard error as one line (console.warn and console.error lines
  // begin with "[warn] " and "[error] ").
  JsLogSink logSink;
};

class JsRuntime : public std::enable_shared_from_this<JsRuntime> {
 public:
  static constexpr char kQueueLabel[] = "com.facebook.react.JavaScript";

  using LogSink = JsLogSink;
  using Options = JsRuntimeOptions;

  // Runs on the JavaScript queue with the context.
  using Task = std::function<void(JSContextRef ctx)>;
  // Runs on the JavaScript queue; no error means the script ran to its end.
  using EvaluationCompletion = std::function<void(const std::optional<JsError>& error)>;

  // Makes the queue and queues the context's creation (the prelude cannot fail: a failure there
  // stops the process).
  static std::shared_ptr<JsRuntime> create(Options options = {});
  ~JsRuntime();
  JsRuntime(const JsRuntime&) = delete;
  JsRuntime& operator=(const JsRuntime&) = delete;

  const dispatch::QueuePtr& queue() const { return queue_; }

  // Queues `source` as a classic script; `sourceUrl` names it in stacks. An exception is written
  // to the log sink (as "Uncaught ...") and given to `completion`. After shutdown the completion
  // receives an error saying so.
  void evaluateScript(std::string source, std::string sourceUrl,
                      EvaluationCompletion completion = {});

  // Queues native code that needs the context. Dropped after shutdown.
  void post(Task task);

  // Calls `DeviceEventEmitter.emit(eventName, body)` on the JavaScript queue; events are
  // delivered in the order of these calls.
  void emitDeviceEvent(std::string eventName, rn::Value body);

  // Calls `AppRegistry.runApplication(appKey, {rootTag, initialProps})` on the JavaScript
  // queue; an unregistered key is reported to the log sink.
  void runApplication(std::string appKey, double rootTag, rn::Value initialProps);

  // Drops later work, stops transfers, and releases the context on the JavaScript queue.
  // Idempotent.
  void shutdown();

  // --- JavaScript queue ---

  // The context; null before set-up and after shutdown.
  JSGlobalContextRef context() const;

  // Calls `function`; an exception is reported ("Uncaught ...") and gives null.
  JSValueRef call(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                  std::span<const JSValueRef> arguments);
  // Writes `prefix` + the exception with its stack to the log sink.
  void reportException(JSContextRef ctx, JSValueRef exception,
                       std::string_view prefix = "Uncaught ");
  void log(JsLogLevel level, std::string_view text);
  // A line of JavaScript's console: to the sink, or else to standard error, "[warn] " or
  // "[error] " before the text of console.warn and console.error (and failed console.assert).
  void consoleLog(JsLogLevel level, std::string_view text);
  // A string for a name that comes up again and again (object keys of event bodies, event
  // names): the first few hundred short ones are made once and kept.
  JsString name(std::string_view text);
  // A function (object, limit) that answers an array of the names for...in visits on `object`,
  // stopping after limit + 1; it throws what a getter or Proxy trap throws on the way.
  JSObjectRef enumerableNames(JSContextRef ctx) const;
  // The object that require('react-native') returns.
  JSObjectRef reactNative(JSContextRef ctx) const;
  // What UIManager.getViewManagerConfig answers from now on: `configs` maps component names to
  // their configs ({Commands, NativeProps}).
  void setViewManagerConfigs(JSContextRef ctx, JSObjectRef configs);
  // A JsError for a thrown value.
  static JsError errorFromException(JSContextRef ctx, JSValueRef exception);

 private:
  struct Engine;
  explicit JsRuntime(Options options);

  void setUp();
  void installNatives(JSContextRef ctx, JSObjectRef natives);
  void setTimer(double id, double delayMs);
  void clearTimer(double id);
  void runDueTimers();
  void startFetch(JSContextRef ctx, std::span<const JSValueRef> arguments);

  const Options options_;
  const dispatch::QueuePtr queue_;
  // Everything that touches the engine; owned on the JavaScript queue, null once shut down.
  std::shared_ptr<Engine> engine_;
};

}  // namespace js
