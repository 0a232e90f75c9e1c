// Owners of JavaScriptCore references, following its Create Rule: a reference obtained from a
// function whose name holds "Create" or "Copy" is owned by the caller and released once.
//   - JsString: a JSStringRef (JSStringRelease);
//   - JsProtectedValue: a JSValueRef kept alive across garbage collection (JSValueProtect /
//     JSValueUnprotect), together with a retained reference to its global context;
//   - JsGlobalContext: a JSGlobalContextRef (JSGlobalContextRelease).
// And the string conversions between JavaScript and UTF-8 that the runtime uses everywhere.
//
// Threads: JsString may be made, copied and dropped on any thread. JsProtectedValue and
// JsGlobalContext hold the engine's lock while they change reference counts; they belong to the
// JavaScript thread, because releasing the engine's lock runs pending promise jobs on the thread
// that releases it.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace js {

class JsString {
 public:
  JsString() = default;
  // A new string from UTF-8 text (invalid sequences become U+FFFD; NUL bytes are kept).
  explicit JsString(std::string_view utf8);
  explicit JsString(const char* utf8) : JsString(std::string_view(utf8)) {}
  // Takes over a reference that the caller owns (from a Create or Copy function).
  static JsString adopt(JSStringRef ref) { return JsString(ref); }

  JsString(const JsString& other) : ref_(other.ref_ ? JSStringRetain(other.ref_) : nullptr) {}
  JsString(JsString&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  JsString& operator=(JsString other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~JsString() {
    if (ref_) JSStringRelease(ref_);
  }

  JSStringRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  std::string utf8() const;

 private:
  explicit JsString(JSStringRef ref) : ref_(ref) {}
  JSStringRef ref_ = nullptr;
};

// A string made once for the life of the process (property names on hot paths). It is never
// released: worker threads may still run JavaScript while static objects are destroyed at exit.
class JsStaticString {
 public:
  explicit JsStaticString(const char* ascii) : ref_(JSStringCreateWithUTF8CString(ascii)) {}
  JsStaticString(const JsStaticString&) = delete;
  JsStaticString& operator=(const JsStaticString&) = delete;
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

class JsProtectedValue {
 public:
  JsProtectedValue() = default;
  JsProtectedValue(JSContextRef ctx, JSValueRef value);
  JsProtectedValue(const JsProtectedValue& other) : JsProtectedValue(other.ctx_, other.value_) {}
  JsProtectedValue(JsProtectedValue&& other) noexcept
      : ctx_(std::exchange(other.ctx_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
  JsProtectedValue& operator=(JsProtectedValue other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(value_, other.value_);
    return *this;
  }
  ~JsProtectedValue() { reset(); }

  void reset();
  JSValueRef get() const { return value_; }
  // The value as an object; null when it is none.
  JSObjectRef object() const;
  explicit operator bool() const { return value_ != nullptr; }

 private:
  JSGlobalContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

// The arguments of a call into JavaScript, gathered one at a time. The collector finds values on
// the stack but not on the heap: the first kInline values live inside this object, which belongs
// on the stack; beyond that, every value is protected until the object goes. JavaScript thread.
class JsArguments {
 public:
  static constexpr std::size_t kInline = 8;
  explicit JsArguments(JSContextRef ctx) : ctx_(ctx) {}
  ~JsArguments();
  JsArguments(const JsArguments&) = delete;
  JsArguments& operator=(const JsArguments&) = delete;

  void push(JSValueRef value);
  const JSValueRef* data() const { return spilled_.empty() ? inline_ : spilled_.data(); }
  std::size_t size() const { return size_; }
  operator std::span<const JSValueRef>() const { return {data(), size_}; }

 private:
  JSContextRef ctx_;
  JSValueRef inline_[kInline] = {};
  std::vector<JSValueRef> spilled_;
  std::size_t size_ = 0;
};

// Holds the engine's lock for one unit of native work on the JavaScript thread (delivering an
// event, running a timer, settling a promise). Every engine call inside it then finds the lock
// already held, which is far cheaper than taking it per call; promise jobs run when the outermost
// scope ends, exactly as they would after a single call. JavaScript thread.
class JsLockScope {
 public:
  explicit JsLockScope(JSContextRef ctx);
  ~JsLockScope();
  JsLockScope(const JsLockScope&) = delete;
  JsLockScope& operator=(const JsLockScope&) = delete;

 private:
  JSContextRef ctx_;
};

class JsGlobalContext {
 public:
  JsGlobalContext() = default;
  static JsGlobalContext adopt(JSGlobalContextRef ref) { return JsGlobalContext(ref); }
  JsGlobalContext(const JsGlobalContext&) = delete;
  JsGlobalContext& operator=(const JsGlobalContext&) = delete;
  JsGlobalContext(JsGlobalContext&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  JsGlobalContext& operator=(JsGlobalContext&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~JsGlobalContext() { reset(); }

  void reset() {
    if (ref_) JSGlobalContextRelease(std::exchange(ref_, nullptr));
  }
  JSGlobalContextRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  explicit JsGlobalContext(JSGlobalContextRef ref) : ref_(ref) {}
  JSGlobalContextRef ref_ = nullptr;
};

// UTF-8 text of a JavaScript string; a lone surrogate becomes U+FFFD.
std::string toUtf8(JSStringRef string);
// ToString of a value as UTF-8; the empty text when ToString throws.
std::string toUtf8(JSContextRef ctx, JSValueRef value);
// A JavaScript string value holding UTF-8 text.
JSValueRef makeString(JSContextRef ctx, std::string_view utf8);

}  // namespace js
