/*
 * Checks the text helpers for hex, percent-encoding and conversion between UTF-8 and UTF-16
 * against tables of inputs and exact outputs. Functions that return a string are checked beside
 * their appending or buffer-writing forms, which must agree. Malformed hex digits and escapes are
 * reported as failures, while UTF conversion carries on and puts U+FFFD in place of what it can't
 * read. The UTF cases run alone and again after a run of ASCII, so both short input and longer
 * blocks are covered.
 */
#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <boost/url/grammar/alnum_chars.hpp>
#include <vector>

namespace text = foundation::text;

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Long enough that the vector loops take a full block before the case's own bytes.
const std::string kAsciiRun(37, 'x');

// Letters, digits and -._~ pass unescaped. The set is built at compile time, and the percent sign
// is left out, so it gets escaped unless the mode or another set keeps it.
constexpr text::CharSet kUnreserved =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-._~";
constexpr text::CharSet kUnreservedAndPercent = kUnreserved + "%";

TEST(TextHex, EncodesInBothCases) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0F, 0xA0, 0xFF}, "0FA0FF", "0fa0ff"},
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, "123456789ABCDEF0", "123456789abcdef0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::toHex(c.bytes, text::HexCase::upper), c.upper);
    EXPECT_EQ(text::toHex(c.bytes, text::HexCase::lower), c.lower);
    // Starts with text in place, to show that the appending form adds to the string and does not
    // overwrite it.
    std::string appended = "pre:";
    text::appendHex(appended, c.bytes, text::HexCase::lower);
    EXPECT_EQ(appended, "pre:"s + c.lower);
  }
}

TEST(TextHex, DecodesEveryDigitOfEitherCase) {
  const std::string_view digits = "0123456789abcdef";
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(text::hexDigitValue(digits[value]), value);
    EXPECT_EQ(text::hexDigitValue(static_cast<char>(std::toupper(digits[value]))), value);
    EXPECT_EQ(text::hexDigit(value, text::HexCase::lower), digits[value]);
  }
}

TEST(TextHex, RejectsNonDigits) {
  // Holds the direct neighbours of the digit ranges: / and : around 0-9, @ and G around A-F, ` and
  // g around a-f. The bytes 80 and FF are negative where char is signed, so they catch a table
  // indexed without a cast.
  for (const char c : "/:@`gGzZ \x7F\x80\xFF"sv) {
    EXPECT_EQ(text::hexDigitValue(c), -1) << static_cast<int>(c);
  }
  EXPECT_EQ(text::hexDigitValue('\0'), -1);
}

TEST(TextPercent, EncodesWhatTheSetDoesNotHold) {
  struct Case {
    // A std::string rather than a C string, because one case contains a zero byte.
    std::string text;
    const text::CharSet* allowed;
    text::PercentSign percent;
    std::string encoded;
  };
  constexpr auto bySet = text::PercentSign::byAllowedSet;
  constexpr auto keep = text::PercentSign::keepWellFormedEscapes;
  // The same percent sign fares differently by mode. By set, %41% becomes %2541%25, or stays as it
  // is when the set holds the percent sign. When keeping escapes, %41%2f stays whole, but %4g is
  // no escape and becomes %254g.
  const Case cases[] = {
      {"", &kUnreserved, bySet, ""},
      {"Az09-._~", &kUnreserved, bySet, "Az09-._~"},
      {"a b/c?", &kUnreserved, bySet, "a%20b%2Fc%3F"},
      {"\xC3\xA9", &kUnreserved, bySet, "%C3%A9"},
      {"\0\x7F\xFF"s, &kUnreserved, bySet, "%00%7F%FF"},
      {"%41%", &kUnreserved, bySet, "%2541%25"},
      {"%41%", &kUnreservedAndPercent, bySet, "%41%"},
      {"%41%2f", &kUnreserved, keep, "%41%2f"},
      {"%", &kUnreserved, keep, "%25"},
      {"%4", &kUnreserved, keep, "%254"},
      {"%4g%g4", &kUnreserved, keep, "%254g%25g4"},
      {"a %41", &kUnreserved, keep, "a%20%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percentEncode(c.text, *c.allowed, c.percent), c.encoded) << c.text;
    std::string appended = "x";
    text::appendPercentEncoded(appended, c.text, *c.allowed, c.percent);
    EXPECT_EQ(appended, "x" + c.encoded);
  }
}

TEST(TextPercent, DecodesEscapesOfEitherCase) {
  // Decoding makes a single pass, so %2541 gives %41 and not A. A plus sign stays a plus, since
  // this is not form encoding.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain/text", "plain/text"},
      {"%41%62", "Ab"},
      {"%c3%A9", "\xC3\xA9"},
      {"a+b", "a+b"},
      {"%2B%20", "+ "},
      {"%00%FF", "\0\xFF"s},
      {"%2541", "%41"},
  };
  for (const auto& [encoded, decoded] : cases) {
    EXPECT_EQ(text::percentDecode(encoded), decoded) << encoded;
  }
}

TEST(TextPercent, RejectsMalformedEscapes) {
  // One bad escape rejects the whole text: %41% gives no result rather than a partly decoded A%.
  for (const char* encoded : {"%", "%4", "%4g", "%g4", "a%", "ab%1", "%%41", "%41%", "%41%x"}) {
    EXPECT_EQ(text::percentDecode(encoded), std::nullopt) << encoded;
  }
}

// Valid UTF-8 (each case alone and after a run of ASCII) with its UTF-16 form.
const std::pair<std::string, std::u16string> kValidTexts[] = {
    {"", u""},
    {"ascii", u"ascii"},
    {"a\0b"s, std::u16string(u"a\0b", 3)},
    {"\xC2\x80", u"\u0080"},
    {"\xDF\xBF", u"\u07FF"},
    {"\xE0\xA0\x80", u"\u0800"},
    {"\xE2\x82\xAC", u"\u20AC"},
    {"\xED\x9F\xBF", u"\uD7FF"},
    {"\xEE\x80\x80", u"\uE000"},
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"\xF0\x90\x80\x80", u"\U00010000"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80!", u"caf\u00E9 \U0001F600!"},
};

TEST(TextUtf8, AcceptsAndTranscodesValidText) {
  for (const auto& [utf8, utf16] : kValidTexts) {
    // The second input puts 37 ASCII bytes in front, which widen to one UTF-16 unit each. For the
    // case itself, F0 9F 98 80 is U+1F600 and becomes the pair D83D DE00.
    for (const std::string& input : {utf8, kAsciiRun + utf8}) {
      const std::u16string expected = std::u16string(kAsciiRun.begin(), kAsciiRun.end()) + utf16;
      const std::u16string& want = input == utf8 ? utf16 : expected;
      EXPECT_TRUE(text::isValidUtf8(input)) << input;
      EXPECT_EQ(text::utf8ToUtf16(input), want) << input;
      EXPECT_EQ(text::utf16ToUtf8(want), input) << input;
    }
  }
}

TEST(TextUtf8, RejectsInvalidTextAndReplacesEachBadSequence) {
  constexpr char16_t r = u'\uFFFD';
  // A truncated sequence that could still have become valid gives one replacement, so E2 82 gives
  // one. A byte that can't continue its lead is replaced separately, so E0 80 80 gives three. Some
  // literals are split because a hex escape would otherwise swallow the letter after it.
  const std::pair<std::string, std::u16string> cases[] = {
      {"\x80", {r}},
      {"\xBF\x80", {r, r}},
      {"\xC0\x80", {r, r}},                // overlong
      {"\xC1\xBF", {r, r}},                // overlong
      {"\xE0\x80\x80", {r, r, r}},         // overlong
      {"\xE0\x9F\xBF", {r, r, r}},         // overlong
      {"\xED\xA0\x80", {r, r, r}},         // surrogate
      {"\xF0\x8F\xBF\xBF", {r, r, r, r}},  // overlong
      {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
      {"\xF5\x80\x80\x80", {r, r, r, r}},
      {"\xFE\xFF", {r, r}},
      {"\xC2", {r}},          // truncated
      {"\xE2\x82", {r}},      // truncated
      {"\xF0\x9F\x98", {r}},  // truncated
      {"\xE2\x82"
       "a",
       {r, u'a'}},
      {"\xE2\x28\xA1", {r, u'(', r}},  // bad continuation
      {"a\xFF"
       "b",
       {u'a', r, u'b'}},
      {"\xF0\x9F\x98\x80\x80", {0xD83D, 0xDE00, r}},
  };
  for (const auto& [utf8, utf16] : cases) {
    for (const std::string& input : {utf8, kAsciiRun + utf8}) {
      const std::u16string want =
          input == utf8 ? utf16 : std::u16string(kAsciiRun.begin(), kAsciiRun.end()) + utf16;
      EXPECT_FALSE(text::isValidUtf8(input)) << input;
      EXPECT_EQ(text::utf8ToUtf16(input), want) << input;
      // One unit per input byte suffices: ASCII needs one unit for one byte, a four-byte character
      // needs two, and a replacement stands for at least one byte.
      std::vector<char16_t> buffer(input.size());  // the promised room is enough
      EXPECT_EQ(text::utf8ToUtf16(input, buffer.data()), want.size());
    }
  }
}

TEST(TextUtf16, ReplacesLoneSurrogates) {
  const std::string r = "\xEF\xBF\xBD";
  // A high surrogate counts only with a low one right after it. In D83D D83D DE00 the first is
  // replaced and the next two still form a pair; in reversed order both are replaced.
  const std::pair<std::u16string, std::string> cases[] = {
      {{0xD83D}, r},
      {{0xDE00}, r},
      {{0xD83D, u'a'}, r + "a"},
      {{0xDE00, 0xD83D}, r + r},
      {{0xD83D, 0xD83D, 0xDE00}, r + "\xF0\x9F\x98\x80"},
  };
  const std::u16string run(kAsciiRun.begin(), kAsciiRun.end());
  for (const auto& [utf16, utf8] : cases) {
    EXPECT_EQ(text::utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(text::utf16ToUtf8(run + utf16), kAsciiRun + utf8);
  }
}

}  // namespace
