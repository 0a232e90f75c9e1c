/*
 * Carries text and values between C++ and JavaScriptCore. Text going in passes as a C string when
 * it is plain ASCII and is otherwise decoded to UTF-16 first; text coming out is written into a
 * buffer sized by JavaScriptCore's own upper bound. Values held by JsProtectedValue, or spilled to
 * the heap by JsArguments, are protected from the garbage collector until they are let go.
 */
#include "platform/react_native/js_refs.h"

#include <cstring>
#include <memory>
#include <vector>

namespace rn {

namespace {

// ORs the bytes together, so one byte with its top bit set brings the result to 0x80 or more: C3
// A9 gives EB. A NUL fails too, because a C string would end there.
bool isPlainAscii(std::string_view text) {
  unsigned char any = 0;
  bool nul = false;
  for (const char c : text) {
    any |= static_cast<unsigned char>(c);
    nul |= c == '\0';
  }
  return any < 0x80 && !nul;
}

// UTF-8 to UTF-16; each invalid or truncated sequence becomes one U+FFFD, as TextDecoder does.
std::vector<JSChar> decodeUtf8(std::string_view text) {
  std::vector<JSChar> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto continuation = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(c);
      ++p;
      continue;
    }
    std::uint32_t cp = 0;
    int extra = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F, extra = 1, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F, extra = 2, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    const unsigned char* q = p + 1;
    int taken = 0;
    bool bad = false;
    for (; taken < extra; ++taken, ++q) {
      if (!continuation(q)) {
        bad = true;
        break;
      }
      cp = (cp << 6) | (*q & 0x3F);
      // Reject overlong forms, surrogates and values past U+10FFFF as soon as they show.
      if (taken == 0) {
        // The first continuation byte already settles the range, so the bits still to come count
        // as zero: ED A0 gives 0x360, shifted to 0xD800, a surrogate.
        const std::uint32_t partial = cp << (6 * (extra - 1));
        if (partial < min || (partial >= 0xD800 && partial <= 0xDFFF) || partial > 0x10FFFF) {
          bad = true;
          break;
        }
      }
    }
    if (bad) {
      out.push_back(0xFFFD);
      // A failure on the first continuation byte skips the lead byte alone; a later one skips the
      // valid part as well. E2 82 41 gives one U+FFFD, then "A".
      p = taken == 0 ? p + 1 : q;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      out.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<JSChar>(cp));
    }
    p = q;
  }
  return out;
}

JSStringRef createString(std::string_view utf8) {
  if (isPlainAscii(utf8)) {
    // A view need not end in a NUL, so both branches copy; 255 bytes plus the terminator just fill
    // this buffer.
    if (utf8.size() < 256) {
      char buffer[256];
      std::memcpy(buffer, utf8.data(), utf8.size());
      buffer[utf8.size()] = '\0';
      return JSStringCreateWithUTF8CString(buffer);
    }
    return JSStringCreateWithUTF8CString(std::string(utf8).c_str());
  }
  const std::vector<JSChar> chars = decodeUtf8(utf8);
  return JSStringCreateWithCharacters(chars.data(), chars.size());
}

}  // namespace

JsString::JsString(std::string_view utf8) : ref_(createString(utf8)) {}

std::string JsString::utf8() const { return ref_ ? toUtf8(ref_) : std::string(); }

JsProtectedValue::JsProtectedValue(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value) return;
  // Retains the global context so that reset() still has a live one for the unprotect, which must
  // come before the release.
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

JsArguments::~JsArguments() {
  for (JSValueRef value : spilled_) JSValueUnprotect(ctx_, value);
}

void JsArguments::push(JSValueRef value) {
  if (size_ < kInline && spilled_.empty()) {
    inline_[size_++] = value;
    return;
  }
  // The collector does not scan the vector's heap memory, so on the first overflow the inline
  // values move there and are protected too. The destructor undoes one protect per entry.
  if (spilled_.empty()) {
    spilled_.assign(inline_, inline_ + size_);
    for (JSValueRef held : spilled_) JSValueProtect(ctx_, held);
  }
  JSValueProtect(ctx_, value);
  spilled_.push_back(value);
  ++size_;
}

std::string toUtf8(JSStringRef string) {
  const std::size_t bound = JSStringGetMaximumUTF8CStringSize(string);
  if (bound <= 512) {
    char buffer[512];
    // The count includes the terminator; zero gives an empty string.
    const std::size_t written = JSStringGetUTF8CString(string, buffer, bound);
    return std::string(buffer, written ? written - 1 : 0);
  }
  // The bound is three bytes per UTF-16 unit: write into uninitialised memory, then copy only
  // what was written.
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t written = JSStringGetUTF8CString(string, buffer.get(), bound);
  return std::string(buffer.get(), written ? written - 1 : 0);
}

std::string toUtf8(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // The copy is already owned, so it is adopted. If the conversion throws, as for a Symbol, the
  // caller gets an empty string and the exception stops here.
  JsString string = JsString::adopt(JSValueToStringCopy(ctx, value, &exception));
  if (exception || !string) return std::string();
  return string.utf8();
}

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  const JsString string(utf8);
  return JSValueMakeString(ctx, string.get());
}

}  // namespace rn
