#include "platform/javascript/js_refs.h"

#include <memory>

#include "platform/foundation/text.h"

// Exported by JavaScriptCore but declared only in its private headers: take and release the
// context group's lock (recursive). Weak, so that an engine without them still links; the scope
// then does nothing and every call takes the lock itself.
extern "C" __attribute__((weak)) void JSLock(JSContextRef ctx);
extern "C" __attribute__((weak)) void JSUnlock(JSContextRef ctx);

namespace js {

namespace {

// The engine's UTF-8 entry point converts every text to UTF-16 before it looks at it, and stops at
// a NUL; converting here (ASCII sixteen bytes at a time) is several times faster and keeps NUL
// bytes. The UTF-16 text is never longer than the UTF-8 one, so a short text needs no allocation.
JSStringRef createString(std::string_view utf8) {
  constexpr std::size_t kInline = 256;
  if (utf8.size() <= kInline) {
    char16_t buffer[kInline];
    const std::size_t length = foundation::text::utf8ToUtf16(utf8, buffer);
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(buffer), length);
  }
  auto buffer = std::make_unique_for_overwrite<char16_t[]>(utf8.size());
  const std::size_t length = foundation::text::utf8ToUtf16(utf8, buffer.get());
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(buffer.get()), length);
}

}  // namespace

JsString::JsString(std::string_view utf8) : ref_(createString(utf8)) {}

std::string JsString::utf8() const { return ref_ ? toUtf8(ref_) : std::string(); }

JsProtectedValue::JsProtectedValue(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value) return;
  ctx_ = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
  value_ = value;
  JSValueProtect(ctx_, value_);
}

void JsProtectedValue::reset() {
  if (!ctx_) return;
  JSValueUnprotect(ctx_, value_);
  JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  value_ = nullptr;
}

JSObjectRef JsProtectedValue::object() const {
  if (!value_ || !JSValueIsObject(ctx_, value_)) return nullptr;
  return const_cast<JSObjectRef>(value_);
}

JsLockScope::JsLockScope(JSContextRef ctx) : ctx_(ctx) {
  if (JSLock && ctx_) JSLock(ctx_);
}

JsLockScope::~JsLockScope() {
  if (JSUnlock && ctx_) JSUnlock(ctx_);
}

JsArguments::~JsArguments() {
  for (JSValueRef value : spilled_) JSValueUnprotect(ctx_, value);
}

void JsArguments::push(JSValueRef value) {
  if (size_ < kInline && spilled_.empty()) {
    inline_[size_++] = value;
    return;
  }
  if (spilled_.empty()) {
    spilled_.assign(inline_, inline_ + size_);
    for (JSValueRef held : spilled_) JSValueProtect(ctx_, held);
  }
  JSValueProtect(ctx_, value);
  spilled_.push_back(value);
  ++size_;
}

// The engine's own UTF-8 conversion goes character by character and is several times slower on
// large texts.
std::string toUtf8(JSStringRef string) {
  const std::size_t length = JSStringGetLength(string);
  if (length == 0) return std::string();
  return foundation::text::utf16ToUtf8(std::u16string_view(
      reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), length));
}

std::string toUtf8(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JsString string = JsString::adopt(JSValueToStringCopy(ctx, value, &exception));
  if (exception || !string) return std::string();
  return string.utf8();
}

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  const JsString string(utf8);
  return JSValueMakeString(ctx, string.get());
}

}  // namespace js
