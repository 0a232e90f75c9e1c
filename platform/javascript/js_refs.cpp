#include "platform/javascript/js_refs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Exported by JavaScriptCore but declared only in its private headers: take and release the
// context group's lock (recursive). Weak, so that an engine without them still links; the scope
// then does nothing and every call takes the lock itself.
extern "C" __attribute__((weak)) void JSLock(JSContextRef ctx);
extern "C" __attribute__((weak)) void JSUnlock(JSContextRef ctx);

namespace js {

namespace {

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
        const std::uint32_t partial = cp << (6 * (extra - 1));
        if (partial < min || (partial >= 0xD800 && partial <= 0xDFFF) || partial > 0x10FFFF) {
          bad = true;
          break;
        }
      }
    }
    if (bad) {
      out.push_back(0xFFFD);
      p = taken == 0 ? p + 1 : q;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<JSChar>(cp));
    }
    p = q;
  }
  return out;
}

// The length of the ASCII prefix of UTF-8 text, sixteen bytes at a time where SSE2 is there.
std::size_t asciiBytePrefix(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) break;
  }
#endif
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Widens ASCII bytes to UTF-16 units.
void widenAscii(const char* p, std::size_t n, JSChar* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

// The engine's UTF-8 entry point converts every text to UTF-16 before it looks at it, and stops at
// a NUL; widening ASCII here is several times faster and keeps NUL bytes.
JSStringRef createString(std::string_view utf8) {
  if (asciiBytePrefix(utf8) != utf8.size()) {
    const std::vector<JSChar> chars = decodeUtf8(utf8);
    return JSStringCreateWithCharacters(chars.data(), chars.size());
  }
  constexpr std::size_t kInline = 256;
  if (utf8.size() <= kInline) {
    JSChar buffer[kInline];
    widenAscii(utf8.data(), utf8.size(), buffer);
    return JSStringCreateWithCharacters(buffer, utf8.size());
  }
  auto buffer = std::make_unique_for_overwrite<JSChar[]>(utf8.size());
  widenAscii(utf8.data(), utf8.size(), buffer.get());
  return JSStringCreateWithCharacters(buffer.get(), utf8.size());
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }


// Narrows the ASCII prefix of `p` into `out` and answers its length, sixteen units at a time
// where SSE2 is there.
std::size_t narrowAsciiPrefix(const char16_t* p, std::size_t n, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
    const __m128i nonAscii = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(nonAscii, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && p[i] < 0x80; ++i) out[i] = static_cast<char>(p[i]);
  return i;
}

}  // namespace

// ASCII text (the usual case, Base64 bodies among it) is narrowed in one pass straight into the
// result; the rest of other text takes two passes, its exact size first. The engine's own UTF-8
// conversion goes character by character and is several times slower on large texts.
std::string utf16ToUtf8(std::u16string_view text) {
  const char16_t* p = text.data();
  const std::size_t n = text.size();
  std::string out(n, '\0');
  const std::size_t ascii = narrowAsciiPrefix(p, n, out.data());
  if (ascii == n) return out;

  std::size_t size = ascii;
  for (std::size_t i = ascii; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(p[i + 1])) {
      size += 4;
      ++i;
    } else {
      size += 3;  // a lone surrogate becomes U+FFFD, also three bytes
    }
  }
  out.resize(size);
  char* o = out.data() + ascii;
  std::size_t i = ascii;
  while (i < n) {
    std::uint32_t c = p[i++];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (isHighSurrogate(static_cast<char16_t>(c)) && i < n && isLowSurrogate(p[i])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i++] - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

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

std::string toUtf8(JSStringRef string) {
  const std::size_t length = JSStringGetLength(string);
  if (length == 0) return std::string();
  return utf16ToUtf8(std::u16string_view(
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
