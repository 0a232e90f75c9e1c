/*
 * Converts bytes and text between forms: hexadecimal, percent-encoding, UTF-8 and UTF-16, with a
 * UTF-8 check and a trim beside them. The check and both transcoders first pass over the leading
 * ASCII run in blocks, then go on character by character from the first non-ASCII one and do not
 * return to the block loops. Malformed input makes isValidUtf8 and percentDecode report failure,
 * while the transcoders put U+FFFD in its place and carry on. No function keeps state between
 * calls.
 */
#include "platform/foundation/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/url/grammar/string_token.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cstring>

namespace foundation::text {

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the ASCII prefix of `text`, sixteen bytes at a time where SSE2 is there,
// else eight.
std::size_t asciiPrefix(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    // The mask gathers the top bit of the sixteen bytes, so a nonzero value means a non-ASCII byte
    // somewhere in the block. The byte loop after the blocks then finds its exact position.
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) break;
  }
#else
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    // Tests the top bit of eight bytes at once; byte order does not matter, since any set bit ends
    // the loop.
    if ((word & 0x8080808080808080u) != 0) break;
  }
#endif
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Widens ASCII bytes to UTF-16 units.
void widenAscii(const char* p, std::size_t n, char16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Interleaving with zero bytes gives each character a zero high byte, which is its UTF-16 unit
    // in the little-endian order of x86.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

// Narrows the ASCII prefix of `p` into `out` and answers its length, sixteen units at a time
// where SSE2 is there.
std::size_t narrowAsciiPrefix(const char16_t* p, std::size_t n, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // A unit with any of these bits set is 0x80 or more, so not ASCII.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
    const __m128i nonAscii = _mm_and_si128(_mm_or_si128(a, b), high);
    // OR-ing the two halves tests sixteen units with one comparison. The mask is 0xFFFF only when
    // all eight combined lanes are zero under the high bits; otherwise the scalar loop takes over
    // and stops at the exact unit.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(nonAscii, _mm_setzero_si128())) != 0xFFFF) break;
    // The pack saturates to 0..255, which changes nothing here because the units are known to be
    // below 0x80.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && p[i] < 0x80; ++i) out[i] = static_cast<char>(p[i]);
  return i;
}

}  // namespace

void appendHex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letterCase) {
  const std::size_t start = out.size();
  // Grows the string once and writes through a pointer, leaving the caller's existing text in
  // front untouched.
  out.resize(start + 2 * bytes.size());
  char* o = out.data() + start;
  for (const std::uint8_t byte : bytes) {
    *o++ = hexDigit(byte >> 4, letterCase);
    *o++ = hexDigit(byte, letterCase);
  }
}

std::string toHex(std::span<const std::uint8_t> bytes, HexCase letterCase) {
  std::string out;
  appendHex(out, bytes, letterCase);
  return out;
}

void appendPercentEncoded(std::string& out, std::string_view text, const CharSet& allowed,
                          PercentSign percent) {
  // Room for one escape in about eight bytes (each adds two characters); text that needs more
  // makes the string grow again.
  out.reserve(out.size() + text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the '%' is decided by the look-ahead; its two digits come round as ordinary characters
    // and are tested against `allowed`. With keepWellFormedEscapes, "%2F" keeps its '%', but the
    // one in "100%" has no digits after it and becomes "%25".
    const bool keep = percent == PercentSign::keepWellFormedEscapes && c == '%'
                          ? i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                                hexDigitValue(text[i + 2]) >= 0
                          : allowed(c);
    if (keep) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      const char escape[3] = {'%', hexDigit(byte >> 4, HexCase::upper),
                              hexDigit(byte, HexCase::upper)};
      out.append(escape, 3);
    }
  }
}

std::string percentEncode(std::string_view text, const CharSet& allowed, PercentSign percent) {
  std::string out;
  appendPercentEncoded(out, text, allowed, percent);
  return out;
}

std::optional<std::string> percentDecode(std::string_view encoded) {
  const auto view = boost::urls::make_pct_string_view(encoded);
  if (!view) return std::nullopt;
  std::string out;
  view->decode({}, boost::urls::string_token::assign_to(out));
  return out;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + asciiPrefix(text);
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    // Narrowing the second byte is enough to refuse the bad forms: E0 80 would be overlong, ED A0
    // would start the surrogate U+D800, F0 80 would be overlong, and F4 90 would start U+110000.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length test comes first, so that p[1] and the bytes read by the loop below lie inside
    // the text.
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

std::size_t utf8ToUtf16(std::string_view utf8, char16_t* out) {
  const std::size_t ascii = asciiPrefix(utf8);
  widenAscii(utf8.data(), ascii, out);
  char16_t* o = out + ascii;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data()) + ascii;
  const auto* end = reinterpret_cast<const unsigned char*>(utf8.data()) + utf8.size();
  // Answers false at the end of the text too, so a truncated sequence takes the same path as a
  // broken one.
  auto continuation = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      *o++ = c;
      ++p;
      continue;
    }
    std::uint32_t cp = 0;
    int extra = 0;
    std::uint32_t min = 0;
    // C0 and C1 could start only overlong forms, and F5 and above only values past U+10FFFF, so
    // they fall to the last branch with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F, extra = 1, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F, extra = 2, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
      *o++ = 0xFFFD;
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
        // The smallest value the sequence can still reach, with the missing bits taken as zero.
        // For ED A0 it is 0x360 << 6 = 0xD800, a surrogate, so the sequence is refused before its
        // third byte is read.
        const std::uint32_t partial = cp << (6 * (extra - 1));
        if (partial < min || (partial >= 0xD800 && partial <= 0xDFFF) || partial > 0x10FFFF) {
          bad = true;
          break;
        }
      }
    }
    if (bad) {
      *o++ = 0xFFFD;
      // With no continuation byte accepted, just the lead is consumed and the next byte is looked
      // at afresh. Otherwise q stands on the offending byte: E2 82 41 gives one U+FFFD and then
      // "A".
      p = taken == 0 ? p + 1 : q;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    p = q;
  }
  return static_cast<std::size_t>(o - out);
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  // One unit per byte is the upper bound: four bytes give at most two units when valid, and at
  // most four U+FFFD when not.
  std::u16string out(utf8.size(), u'\0');
  out.resize(utf8ToUtf16(utf8, out.data()));
  return out;
}

// ASCII text (the usual case, Base64 bodies among it) is narrowed in one pass straight into the
// result; the rest of other text takes two passes, its exact size first.
std::string utf16ToUtf8(std::u16string_view utf16) {
  const char16_t* p = utf16.data();
  const std::size_t n = utf16.size();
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
  // The narrowed prefix survives the resize, but the storage may move, so the output pointer is
  // taken afterwards.
  out.resize(size);
  char* o = out.data() + ascii;
  std::size_t i = ascii;
  while (i < n) {
    // These branches must choose the same lengths as the counting loop above, or the writes would
    // not match the size of the result.
    std::uint32_t c = p[i++];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (isHighSurrogate(static_cast<char16_t>(c)) && i < n && isLowSurrogate(p[i])) {
      // i already stands on the low half here. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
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

std::string_view trim(std::string_view text, std::string_view blanks) {
  // The result is a view into the caller's characters, valid as long as they are. Text that is
  // empty or made up of blanks gives an empty view.
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace foundation::text
