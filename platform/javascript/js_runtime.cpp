/*
 * Runs one JavaScriptCore context on its own queue and connects it to the prelude: natives let
 * scripts call out, hooks let native code call in. Public calls such as evaluateScript and
 * emitDeviceEvent may start elsewhere; they queue a task that holds the runtime, checks that the
 * engine still exists and then enters JavaScript. The state tied to the context sits in Engine,
 * which setUp builds as the first queued task and shutdown or the destructor releases on the same
 * queue. Timers and fetches leave JavaScript as numeric ids and return through the fireTimer and
 * fetchDone hooks. Exceptions from hooks end in the log instead of reaching the native caller.
 */
#include "platform/javascript/js_runtime.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/console.h"
#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_check.h"
#include "platform/javascript/js_fetch_client.h"
#include "platform/javascript/js_native_function.h"
#include "platform/javascript/js_prelude.h"
#include "platform/javascript/js_value_convert.h"

// Exported by JavaScriptCore but declared only in its private headers. Weak, so that an engine
// without it still links; rejections then go unreported.
extern "C" __attribute__((weak)) void JSGlobalContextSetUnhandledRejectionCallback(
    JSGlobalContextRef ctx, JSObjectRef function, JSValueRef* exception);

namespace js {

using rn::Value;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro and Clang through __has_feature. The latter is tested
// in a nested condition, because a compiler without __has_feature could not parse it in the same
// expression.
#define QUORVANEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANEL_TSAN 1
#endif
#endif
#ifdef QUORVANEL_TSAN
// Under ThreadSanitizer the engine collects on the JavaScript thread. Its concurrent collector
// pauses that thread by signal to scan its stack, and ThreadSanitizer holds a signal back from a
// thread blocked in the engine's own waits (interceptors called from the engine are ignored, see
// .ci/tsan.supp), so the pause never ends. It also marks alone: its marking helpers are threads
// it starts and ends by the thousand in a long run, each one uninstrumented code that
// ThreadSanitizer has to follow. Set at static initialisation, before any thread and before the
// engine reads its options; values set by the caller win.
[[maybe_unused]] const bool kSerialCollector =
    setenv("JSC_useConcurrentGC", "false", 0) == 0 && setenv("JSC_numberOfGCMarkers", "1", 0) == 0;
#endif

// Gives text for a string or number property and the empty text for anything else. A missing
// property therefore reads as empty and not as "undefined", which errorFromException relies on
// when it tests for an empty stack.
std::string stringProperty(JSContextRef ctx, JSObjectRef object, const JsStaticString& name) {
  JSValueRef value = getProperty(ctx, object, name.get());
  return JSValueIsString(ctx, value) || JSValueIsNumber(ctx, value) ? toUtf8(ctx, value)
                                                                    : std::string();
}

}  // namespace

// Puts the message first and then each non-empty line of the stack, indented by four spaces. A
// message "Error: x" with the stack "f\n\ng" gives three lines: "Error: x", "    f" and "    g".
std::string JsError::describe() const {
  std::string text = message;
  std::string_view rest = stack;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view frame = rest.substr(0, end);
    if (!frame.empty()) {
      text += "\n    ";
      text += frame;
    }
    // The last frame has no newline after it, so there is nothing left to cut off. A stack that
    // does end in a newline leaves an empty rest and stops at the loop's condition instead.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return text;
}

// Everything that touches the engine. Created, used and destroyed on the JavaScript queue.
struct JsRuntime::Engine {
  ~Engine() {
    // The destructor's body runs before the members go, so the fetch client is told to stop while
    // the context still exists. The client is null if setUp did not get as far as making one.
    if (fetchClient) fetchClient->shutdown();
    // The hooks go before the context they were protected in.
    hooks = {};
  }

  // Members are destroyed in reverse order of declaration, so this reference, being first, is
  // given up last.
  JsGlobalContext context;
  struct Hooks {
    // Each hook is protected, because the engine's collector does not look for values in C++
    // objects on the heap.
    JsProtectedValue fireTimer;
    JsProtectedValue fetchDone;
    JsProtectedValue emit;
    JsProtectedValue runApplication;
    JsProtectedValue reactNative;
    JsProtectedValue setViewManagerConfigs;
    JsProtectedValue enumerableNames;
  } hooks;

  // Timers in the order they are due: by deadline, then by creation.
  using TimerKey = std::pair<Clock::time_point, std::uint64_t>;
  // Maps each key to the id of its timer, so the first entry is the next one due. It must hold the
  // same timers as timerKeys: whatever adds to or erases from one does so to the other.
  std::map<TimerKey, double> timers;
  // The way back from an id to its place in `timers`, so that clearing needs no search through the
  // deadlines.
  std::unordered_map<double, TimerKey> timerKeys;
  // Grows by one for each timer set. It keeps keys distinct when two deadlines are equal, and it
  // tells runDueTimers which timers were added after its pass began.
  std::uint64_t timerSequence = 0;

  std::shared_ptr<FetchClient> fetchClient;

  // Engine strings already made for short names, filled by name(). The transparent comparison lets
  // a string_view be looked up without building a std::string first.
  std::map<std::string, JsString, std::less<>> names;
};

// Queues setUp here and not in the constructor, since no shared pointer owns the object until
// construction is over. The task is queued before the caller gets the pointer, so it stands ahead
// of whatever the caller posts, and its copy of the pointer keeps the runtime alive until set-up
// is done.
std::shared_ptr<JsRuntime> JsRuntime::create(Options options) {
  std::shared_ptr<JsRuntime> runtime(new JsRuntime(std::move(options)));
  dispatch::async(runtime->queue_, [runtime] { runtime->setUp(); });
  return runtime;
}

JsRuntime::JsRuntime(Options options)
    : options_(std::move(options)), queue_(dispatch::makeThreadQueue(kQueueLabel)) {}

// The last reference may be dropped on any thread, while the engine has to be released on its
// queue. The pointer is moved into the task, because the members of this object are gone by the
// time the task runs. After shutdown there is no engine left and nothing is queued.
JsRuntime::~JsRuntime() {
  // Nothing else refers to the runtime now; the engine is released where it lives.
  if (engine_) dispatch::async(queue_, [engine = std::move(engine_)]() mutable { engine.reset(); });
}

// Null before setUp and after shutdown. Queued tasks use this as their test for a living engine.
JSGlobalContextRef JsRuntime::context() const {
  DCHECK_ON_QUEUE(queue_);
  return engine_ ? engine_->context.get() : nullptr;
}

// Builds the engine in a fixed order: context, natives, prelude, hooks, rejection callback. The
// prelude needs the natives as its argument, and the hooks exist only once it has returned.
void JsRuntime::setUp() {
  DCHECK_ON_QUEUE(queue_);
  auto engine = std::make_shared<Engine>();
  engine->context = JsGlobalContext::adopt(JSGlobalContextCreate(nullptr));
  engine->fetchClient = FetchClient::create();
  // Set before any script runs, because natives such as setTimer and fetch use engine_ without
  // testing it.
  engine_ = engine;
  JSGlobalContextRef ctx = engine->context.get();
  JSGlobalContextSetName(ctx, JsString("React Native").get());

  JSObjectRef natives = JSObjectMake(ctx, nullptr, nullptr);
  installNatives(ctx, natives);

  JSValueRef exception = nullptr;
  const JsString source(jsPrelude());
  const JsString sourceUrl(kPreludeSourceUrl);
  JSValueRef prelude = JSEvaluateScript(ctx, source.get(), nullptr, sourceUrl.get(), 1, &exception);
  JSObjectRef hooks = nullptr;
  if (!exception) {
    // Evaluating the prelude only yields its function. This call runs the body, which installs the
    // globals and returns the object that holds the hooks.
    JSValueRef argument = natives;
    JSValueRef result =
        JSObjectCallAsFunction(ctx, asFunction(ctx, prelude), nullptr, 1, &argument, &exception);
    if (!exception) hooks = asObject(ctx, result);
  }
  // Reached when the prelude fails to parse, when it throws, or when it returns something other
  // than an object. Without hooks no timer, event or application could run, so this is fatal
  // instead of being reported as a script error.
  if (!hooks) {
    platform::fatal("the React Native prelude failed: " +
                    (exception ? errorFromException(ctx, exception).describe() : "no hooks"));
  }
  // Protects each function by itself, since nothing keeps the hooks object alive after setUp
  // returns.
  auto hook = [&](std::string_view name) {
    return JsProtectedValue(ctx, getProperty(ctx, hooks, name));
  };
  engine->hooks.fireTimer = hook("fireTimer");
  engine->hooks.fetchDone = hook("fetchDone");
  engine->hooks.emit = hook("emit");
  engine->hooks.runApplication = hook("runApplication");
  engine->hooks.reactNative = hook("reactNative");
  engine->hooks.setViewManagerConfigs = hook("setViewManagerConfigs");
  engine->hooks.enumerableNames = hook("enumerableNames");

  // The symbol is weak, so its address is null in an engine that lacks it and has to be tested
  // before the call.
  if (JSGlobalContextSetUnhandledRejectionCallback) {
    JSObjectRef onRejection = makeFunction(
        ctx, "onUnhandledRejection",
        [this](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments, JSValueRef*) {
          // The engine passes the promise first and the rejection reason second; the reason is
          // what gets reported. If it is missing, undefined is reported in its place.
          reportException(ctx, arguments.size() > 1 ? arguments[1] : JSValueMakeUndefined(ctx),
                          "Unhandled promise rejection: ");
          return nullptr;
        });
    JSGlobalContextSetUnhandledRejectionCallback(ctx, onRejection, nullptr);
  }
}

// Fills the object that the prelude receives as `natives`. The names and the order of arguments
// here must match the calls in the prelude, since nothing checks them against each other.
void JsRuntime::installNatives(JSContextRef ctx, JSObjectRef natives) {
  DCHECK_ON_QUEUE(queue_);
  // The functions run only while JavaScript runs, which is only inside work that holds the
  // runtime; `this` outlives them.
  auto add = [&](std::string_view name, JsNativeFunction function) {
    setProperty(ctx, natives, name, makeFunction(ctx, name, std::move(function)));
  };
  auto number = [](JSContextRef ctx, std::span<const JSValueRef> arguments, std::size_t i) {
    // A missing argument becomes NaN, which fails every comparison. The range test in `log` then
    // falls back to the plain level, and setTimer takes the delay as 0.
    return i < arguments.size() ? JSValueToNumber(ctx, arguments[i], nullptr) : NAN;
  };

  add("log",
      [this, number](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                     JSValueRef*) -> JSValueRef {
        const double level = number(ctx, arguments, 0);
        // The range is tested before the cast, since converting NaN or a number too large for int
        // is undefined in C++. Level 2 becomes warn, while 7 or NaN becomes log. The enum's values
        // must follow the order in which the prelude lists the console methods: log, info, warn,
        // error, debug.
        const auto value = level >= 0 && level <= 4
                               ? static_cast<JsLogLevel>(static_cast<int>(level))
                               : JsLogLevel::log;
        consoleLog(value, arguments.size() > 1 ? toUtf8(ctx, arguments[1]) : std::string());
        return nullptr;
      });
  add("setTimer",
      [this, number](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                     JSValueRef*) -> JSValueRef {
        setTimer(number(ctx, arguments, 0), number(ctx, arguments, 1));
        return nullptr;
      });
  add("clearTimer",
      [this, number](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
                     JSValueRef*) -> JSValueRef {
        clearTimer(number(ctx, arguments, 0));
        return nullptr;
      });
  add("fetch",
      [this](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
             JSValueRef*) -> JSValueRef {
        startFetch(ctx, arguments);
        return nullptr;
      });
  add("decodeUtf8",
      [](JSContextRef ctx, JSObjectRef, std::span<const JSValueRef> arguments,
         JSValueRef*) -> JSValueRef {
        if (arguments.empty()) return makeString(ctx, "");
        JSObjectRef buffer = asObject(ctx, arguments[0]);
        // Anything but an ArrayBuffer goes through ToString, so a body that is already a string
        // comes back unchanged.
        if (!buffer ||
            JSValueGetTypedArrayType(ctx, buffer, nullptr) != kJSTypedArrayTypeArrayBuffer) {
          return JSValueMakeString(
              ctx, JsString::adopt(JSValueToStringCopy(ctx, arguments[0], nullptr)).get());
        }
        // The pointer is valid only while the buffer lives, so the text is made from it at once.
        // It may be null, for example for an empty buffer, and then an empty text stands in for
        // it.
        const auto* bytes =
            static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
        const std::size_t size = JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr);
        return makeString(ctx, std::string_view(bytes ? bytes : "", bytes ? size : 0));
      });
  // A plain value, not a function. The prelude copies it into Platform.Version while its body
  // runs, so it has to be set before the prelude is called.
  setProperty(ctx, natives, "systemVersion", makeString(ctx, options_.systemVersion));
}

// Runs a script on the queue and reports to `completion`, if there is one, on that same queue. An
// uncaught exception is both logged and passed on; success passes an empty optional.
void JsRuntime::evaluateScript(std::string source, std::string sourceUrl,
                               EvaluationCompletion completion) {
  dispatch::async(queue_, [self = shared_from_this(), source = std::move(source),
                           sourceUrl = std::move(sourceUrl), completion = std::move(completion)] {
    JSGlobalContextRef ctx = self->context();
    std::optional<JsError> error;
    // The runtime may have been shut down while this task waited. The caller still gets its
    // completion, with an error in place of a result.
    if (!ctx) {
      error = JsError{"the JavaScript runtime is shut down", ""};
    } else {
      const JsString script(source);
      const JsString url(sourceUrl);
      // The scope ends with this block, before the completion is called. Promise jobs that the
      // script queued have therefore run by the time the caller hears of the result.
      JsLockScope lock(ctx);
      JSValueRef exception = nullptr;
      JSEvaluateScript(ctx, script.get(), nullptr, url.get(), 1, &exception);
      if (exception) {
        error = errorFromException(ctx, exception);
        self->log(JsLogLevel::error, "Uncaught " + error->describe());
      }
    }
    if (completion) completion(error);
  });
}

// If the engine is gone when its turn comes, the task is dropped and its owner is not told. No
// lock scope is opened here, so a task that makes many engine calls should open one itself.
void JsRuntime::post(Task task) {
  dispatch::async(queue_, [self = shared_from_this(), task = std::move(task)] {
    if (JSGlobalContextRef ctx = self->context()) task(ctx);
  });
}

// Delivers an event to the listeners of DeviceEventEmitter through the emit hook. An event for a
// runtime that has been shut down is dropped.
void JsRuntime::emitDeviceEvent(std::string eventName, Value body) {
  dispatch::async(queue_, [self = shared_from_this(), eventName = std::move(eventName),
                           body = std::move(body)] {
    JSGlobalContextRef ctx = self->context();
    if (!ctx) return;
    JsLockScope lock(ctx);
    // The array lies on the stack, where the collector finds values, so the event name stays alive
    // while toJsValue allocates the body. Event names repeat, hence the cached string.
    JSValueRef arguments[2] = {JSValueMakeString(ctx, self->name(eventName).get()), nullptr};
    arguments[1] = toJsValue(ctx, body, *self);
    self->call(ctx, self->engine_->hooks.emit.object(), nullptr, arguments);
  });
}

// Starts a component registered under `appKey`. The prelude throws when the key is unknown; call()
// logs that, and the caller gets no answer either way.
void JsRuntime::runApplication(std::string appKey, double rootTag, Value initialProps) {
  dispatch::async(queue_, [self = shared_from_this(), appKey = std::move(appKey), rootTag,
                           initialProps = std::move(initialProps)] {
    JSGlobalContextRef ctx = self->context();
    if (!ctx) return;
    JsLockScope lock(ctx);
    JSValueRef arguments[3] = {makeString(ctx, appKey), JSValueMakeNumber(ctx, rootTag), nullptr};
    arguments[2] = toJsValue(ctx, initialProps, *self);
    self->call(ctx, self->engine_->hooks.runApplication.object(), nullptr, arguments);
  });
}

// Takes its turn behind work already queued, so that work still finds an engine. Later tasks see a
// null context and give up. A second call resets an empty pointer and does nothing.
void JsRuntime::shutdown() {
  dispatch::async(queue_, [self = shared_from_this()] { self->engine_.reset(); });
}

// The way from native code into the hooks. The result is null both when there is no function and
// when it threw, and the exception has been logged by then. A JavaScript undefined is a non-null
// reference, so the two can be told apart.
JSValueRef JsRuntime::call(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                           std::span<const JSValueRef> arguments) {
  DCHECK_ON_QUEUE(queue_);
  if (!function) return nullptr;
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, function, thisObject, arguments.size(),
                                             arguments.data(), &exception);
  if (exception) {
    reportException(ctx, exception);
    return nullptr;
  }
  return result;
}

void JsRuntime::reportException(JSContextRef ctx, JSValueRef exception, std::string_view prefix) {
  DCHECK_ON_QUEUE(queue_);
  log(JsLogLevel::error, std::string(prefix) + errorFromException(ctx, exception).describe());
}

// For the runtime's own messages, whose text already says what they are. Script output goes
// through consoleLog, which marks the level when there is no sink.
void JsRuntime::log(JsLogLevel level, std::string_view text) {
  DCHECK_ON_QUEUE(queue_);
  if (options_.logSink) {
    options_.logSink(level, text);
  } else {
    platform::writeLine(platform::Console::standardError, text);
  }
}

void JsRuntime::consoleLog(JsLogLevel level, std::string_view text) {
  DCHECK_ON_QUEUE(queue_);
  // A sink receives the level as a separate argument, so the text is passed without a marker.
  if (options_.logSink) return options_.logSink(level, text);
  // console.log, info and debug as they are; warn and error marked with their level.
  const std::string_view marker = level == JsLogLevel::warn    ? "[warn] "
                                  : level == JsLogLevel::error ? "[error] "
                                                               : "";
  platform::writeLine(platform::Console::standardError, {marker, text});
}

// Returns an engine string for a name, reusing one made earlier. The cache takes at most 512 names
// of up to 64 bytes and drops none before the engine goes; a text of 65 bytes, or a new name once
// the cache is full, gets a string of its own. Callers see no difference, and an endless variety
// of names cannot make the cache grow without bound.
JsString JsRuntime::name(std::string_view text) {
  DCHECK_ON_QUEUE(queue_);
  constexpr std::size_t kMaxNames = 512;
  constexpr std::size_t kMaxNameLength = 64;
  if (!engine_ || text.size() > kMaxNameLength) return JsString(text);
  auto& names = engine_->names;
  if (const auto found = names.find(text); found != names.end()) return found->second;
  JsString string(text);
  if (names.size() < kMaxNames) names.emplace(std::string(text), string);
  return string;
}

JSObjectRef JsRuntime::enumerableNames(JSContextRef) const {
  DCHECK_ON_QUEUE(queue_);
  return engine_ ? engine_->hooks.enumerableNames.object() : nullptr;
}

JSObjectRef JsRuntime::reactNative(JSContextRef) const {
  DCHECK_ON_QUEUE(queue_);
  return engine_ ? engine_->hooks.reactNative.object() : nullptr;
}

// Replaces the whole table that UIManager.getViewManagerConfig reads in the prelude; it does not
// merge with an earlier one. Call it only while the engine exists, since engine_ is not tested
// here.
void JsRuntime::setViewManagerConfigs(JSContextRef ctx, JSObjectRef configs) {
  DCHECK_ON_QUEUE(queue_);
  JSValueRef argument = configs;
  call(ctx, engine_->hooks.setViewManagerConfigs.object(), nullptr, std::span(&argument, 1));
}

// Turns whatever was thrown into text. The message comes from ToString, so an Error gives
// "TypeError: x". A thrown string or number is no object and leaves the stack empty.
JsError JsRuntime::errorFromException(JSContextRef ctx, JSValueRef exception) {
  static const JsStaticString kStack("stack");
  static const JsStaticString kLine("line");
  static const JsStaticString kSourceUrl("sourceURL");
  JsError error;
  error.message = toUtf8(ctx, exception);
  if (JSObjectRef object = asObject(ctx, exception)) {
    error.stack = stringProperty(ctx, object, kStack);
    if (error.stack.empty()) {
      // A syntax error has no stack, only the place where the script failed to parse.
      const std::string url = stringProperty(ctx, object, kSourceUrl);
      const std::string line = stringProperty(ctx, object, kLine);
      if (!url.empty() || !line.empty()) error.stack = "at " + url + ":" + line;
    }
  }
  return error;
}

// Sets or resets the timer `id`. The old entry goes first, so an id has at most one deadline; an
// interval uses this to set itself again under the same id.
void JsRuntime::setTimer(double id, double delayMs) {
  DCHECK_ON_QUEUE(queue_);
  Engine& engine = *engine_;
  clearTimer(id);
  // Written as a negated test so that NaN, like a negative delay, becomes 0.
  if (!(delayMs > 0)) delayMs = 0;
  // The cap keeps the cast in range. 1e12 ms is about 31 years, or 1e18 ns, which fits a signed
  // 64-bit count; an infinite delay would overflow it.
  const auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(std::min(delayMs, 1e12)));
  const Engine::TimerKey key{Clock::now() + delay, ++engine.timerSequence};
  engine.timers.emplace(key, id);
  engine.timerKeys.emplace(id, key);
  // Each timer brings a wake-up of its own, which clearTimer does not cancel; a wake-up whose
  // timer is gone finds nothing due and returns. The weak pointer keeps a distant timer from
  // holding the runtime alive.
  dispatch::after(delay, queue_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->runDueTimers();
  });
}

void JsRuntime::clearTimer(double id) {
  DCHECK_ON_QUEUE(queue_);
  Engine& engine = *engine_;
  const auto it = engine.timerKeys.find(id);
  if (it == engine.timerKeys.end()) return;
  // The entry in `timers` has to go first, because its key is read from the entry that the next
  // line erases. An unknown or already fired id was turned away above.
  engine.timers.erase(it->second);
  engine.timerKeys.erase(it);
}

void JsRuntime::runDueTimers() {
  DCHECK_ON_QUEUE(queue_);
  // Runs every timer that is due now, earliest first; timers that their callbacks add wait for
  // their own turn. Promise jobs run after each callback, as each call returns.
  if (!engine_) return;
  const auto now = Clock::now();
  // Timers set from here on get a higher number. If this is 7 and a callback calls setTimeout(f,
  // 0), the new timer gets 8, stops the loop at the test below and runs on its own wake-up. A
  // timer that keeps setting itself again thus cannot hold the queue.
  const std::uint64_t last = engine_->timerSequence;
  while (engine_ && !engine_->timers.empty()) {
    // The first entry is looked up afresh each time, since a callback may have added or cleared
    // timers. Keys are sorted, so once the first is not due, none behind it is.
    const auto it = engine_->timers.begin();
    if (it->first.first > now || it->first.second > last) break;
    // The id is copied and both entries are erased before the callback. An interval sets itself
    // again under the same id inside fireTimer, and that new entry must survive.
    const double id = it->second;
    engine_->timerKeys.erase(id);
    engine_->timers.erase(it);
    JSGlobalContextRef ctx = engine_->context.get();
    // Opened inside the loop, not around it, because promise jobs wait for the outermost scope to
    // end. One scope for the whole pass would hold them back until the last timer had run.
    JsLockScope lock(ctx);
    JSValueRef argument = JSValueMakeNumber(ctx, id);
    call(ctx, engine_->hooks.fireTimer.object(), nullptr, std::span(&argument, 1));
  }
}

// Expects the arguments in the prelude's order: id, url, method, header pairs, body. They are
// copied into a FetchRequest, so the transfer does not depend on JavaScript values after this
// returns.
void JsRuntime::startFetch(JSContextRef ctx, std::span<const JSValueRef> arguments) {
  DCHECK_ON_QUEUE(queue_);
  if (arguments.size() < 5) return;
  const double id = JSValueToNumber(ctx, arguments[0], nullptr);
  FetchRequest request;
  request.url = toUtf8(ctx, arguments[1]);
  request.method = toUtf8(ctx, arguments[2]);
  if (JSObjectRef list = asObject(ctx, arguments[3])) {
    static const JsStaticString kLength("length");
    const double count = JSValueToNumber(ctx, getProperty(ctx, list, kLength.get()), nullptr);
    // The count is tested before the cast, since a NaN or negative double cannot be converted to
    // unsigned. Pairs keep their order, and a name that occurs twice is sent on twice.
    for (unsigned i = 0; count > 0 && i < static_cast<unsigned>(count); ++i) {
      JSObjectRef pair = asObject(ctx, JSObjectGetPropertyAtIndex(ctx, list, i, nullptr));
      if (!pair) continue;
      request.headers.emplace_back(toUtf8(ctx, JSObjectGetPropertyAtIndex(ctx, pair, 0, nullptr)),
                                   toUtf8(ctx, JSObjectGetPropertyAtIndex(ctx, pair, 1, nullptr)));
    }
  }
  // A string is sent as UTF-8 and an ArrayBuffer byte for byte. A null body matches neither branch
  // and leaves the request's body as it was constructed.
  if (JSValueIsString(ctx, arguments[4])) {
    request.body = toUtf8(ctx, arguments[4]);
  } else if (JSObjectRef buffer = asObject(ctx, arguments[4]);
             buffer &&
             JSValueGetTypedArrayType(ctx, buffer, nullptr) == kJSTypedArrayTypeArrayBuffer) {
    const auto* bytes =
        static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
    const std::size_t size = JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr);
    // The bytes are copied, because the script may change the buffer, or the engine collect it,
    // while the transfer is still under way.
    request.body = std::string(bytes ? bytes : "", bytes ? size : 0);
  }

  // Settles the promise kept under `id`, on the JavaScript queue. It holds the runtime weakly, so
  // a slow transfer does not keep it alive, and a result that arrives after shutdown is dropped.
  auto finish = [weak = weak_from_this(), id](FetchResult result) {
    auto self = weak.lock();
    JSGlobalContextRef ctx = self ? self->context() : nullptr;
    if (!ctx) return;
    JsLockScope lock(ctx);
    JSObjectRef done = self->engine_->hooks.fetchDone.object();
    JSValueRef arguments[7] = {JSValueMakeNumber(ctx, id)};
    if (auto* failure = std::get_if<std::string>(&result)) {
      arguments[1] = makeString(ctx, *failure);
      // Two arguments are enough for a failure, as fetchDone rejects on a non-null error before it
      // looks at the rest.
      self->call(ctx, done, nullptr, std::span(arguments, 2));
      return;
    }
    auto& response = std::get<FetchResponse>(result);
    // Must be a JavaScript null. fetchDone compares with `!== null`, so an undefined here would
    // reject a successful response.
    arguments[1] = JSValueMakeNull(ctx);
    arguments[2] = JSValueMakeNumber(ctx, static_cast<double>(response.status));
    arguments[3] = makeString(ctx, response.statusText);
    arguments[4] = makeString(ctx, response.url);
    JSObjectRef headers = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
    // Stored in the argument array before it is filled, so that it stays reachable from the stack
    // while the pairs are allocated.
    arguments[5] = headers;
    unsigned index = 0;
    // Repeated names stay separate pairs here; Headers.get in the prelude joins them, so the
    // values "a" and "b" read as "a, b".
    for (const auto& [name, value] : response.headers) {
      JSObjectRef pair = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      JSObjectSetPropertyAtIndex(ctx, pair, 0, makeString(ctx, name), nullptr);
      JSObjectSetPropertyAtIndex(ctx, pair, 1, makeString(ctx, value), nullptr);
      JSObjectSetPropertyAtIndex(ctx, headers, index++, pair, nullptr);
    }
    // The buffer takes the body's bytes over; the engine gives them back when it collects it.
    auto body = std::make_unique<std::string>(std::move(response.body));
    // The engine keeps a pointer to the bytes instead of a copy. The std::string itself has to
    // live on the heap, because a short text is stored inside the string object and would change
    // its address if that were moved.
    JSObjectRef buffer = JSObjectMakeArrayBufferWithBytesNoCopy(
        ctx, body->data(), body->size(),
        [](void*, void* owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); },
        body.get(), nullptr);
    // Ownership passes on only once the buffer exists; from then on the callback above deletes the
    // string.
    if (buffer) body.release();
    arguments[6] = buffer ? static_cast<JSValueRef>(buffer) : JSValueMakeNull(ctx);
    self->call(ctx, done, nullptr, arguments);
  };
  // The client may call back on another thread, so the result is moved into a task for the
  // JavaScript queue. The queue is captured by itself, not through the runtime, so posting works
  // even when the runtime is gone; `finish` then finds that out.
  engine_->fetchClient->start(
      std::move(request), [queue = queue_, finish = std::move(finish)](FetchResult result) {
        dispatch::async(
            queue, [finish, result = std::move(result)]() mutable { finish(std::move(result)); });
      });
}

}  // namespace js
