/*
 * Checks the URL, UUID and base64 value types through their text forms. Most tests run a table of
 * inputs through parse or decode and compare the result, then feed in malformed strings that must
 * yield an empty result. URLs keep their original text while path() is percent-decoded, and UUIDs
 * compare and hash by value whatever the case of the text they came from.
 */
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "platform/foundation/base64.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

using foundation::Url;
using foundation::Uuid;
namespace base64 = foundation::base64;

namespace {

TEST(Url, ParsesAbsoluteUrlsAndRelativeReferences) {
  struct Case {
    const char* text;
    const char* path;
    // Tells an absent query from an empty one: "/list?" has the query "", while a URL without a
    // question mark has none.
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"http://example.com/a/b.m3u8?x=1&y=%20z", "/a/b.m3u8", "x=1&y=%20z"},
      {"https://example.com/%E2%82%AC/seg.ts", "/\xE2\x82\xAC/seg.ts", std::nullopt},
      {"http://example.com/list?", "/list", ""},
      {"seg-1.ts?token=abc", "seg-1.ts", "token=abc"},
      {"/absolute/path", "/absolute/path", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
  }
  // Covers a space in the host, raw non-ASCII bytes, a space in a relative reference and an
  // unclosed IPv6 bracket. Parsing refuses these rather than escaping them.
  for (const char* bad : {"http://exa mple.com/", "http://example.com/\xC3\xA9", "a b", "http://[::1/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

TEST(Url, ResolvesAgainstABase) {
  // The base carries a whole URL inside its path. Resolving must replace just the last segment,
  // index.m3u8, and leave the inner double slash alone.
  auto base = Url::parse("http://localhost:8080/key/https://cdn.example/v/index.m3u8");
  ASSERT_TRUE(base);
  EXPECT_EQ(Url::parse("seg1.ts?t=1", *base)->absoluteString(),
            "http://localhost:8080/key/https://cdn.example/v/seg1.ts?t=1");
  // A reference with its own scheme takes nothing from the base.
  EXPECT_EQ(Url::parse("https://other.example/x", *base)->absoluteString(), "https://other.example/x");
}

TEST(Url, AppendsOnePathComponentEscaped) {
  auto base = Url::parse("http://127.0.0.1:4000/");
  const auto appended =
      base->appendingPathComponent("https://cdn.example/a b/%41?q=1#frag\xE2\x82\xAC");
  EXPECT_EQ(appended.absoluteString(),
            "http://127.0.0.1:4000/https://cdn.example/a%20b/%2541%3Fq=1%23frag%E2%82%AC");
  EXPECT_FALSE(appended.query());
  EXPECT_EQ(appended.path(), "/https://cdn.example/a b/%41?q=1#frag\xE2\x82\xAC");
  // A base without a trailing slash gets one, whereas the base above already ends in a slash and
  // gains no second.
  EXPECT_EQ(Url::parse("http://h/dir")->appendingPathComponent("x").absoluteString(), "http://h/dir/x");
}

TEST(Url, FileUrl) {
  const auto url = Url::fileUrl("/opt/My App/main.jsbundle");
  EXPECT_EQ(url.absoluteString(), "file:///opt/My%20App/main.jsbundle");
  EXPECT_TRUE(url.isFileUrl());
  EXPECT_EQ(url.path(), "/opt/My App/main.jsbundle");
}

TEST(Uuid, RandomIsVersion4AndCanonicalUpperCase) {
  const auto a = Uuid::random();
  const auto b = Uuid::random();
  EXPECT_NE(a, b);
  // The high half of byte 6 holds the version, 4. The top two bits of byte 8 hold the variant,
  // binary 10, which reads as 2 after the shift.
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] >> 6, 2);
  const std::string text = a.uuidString();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The dashes separate groups of 8, 4, 4, 4 and 12 digits, which makes 32 digits and 36
    // characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
  }
}

TEST(Uuid, ParsesEitherCaseAndRejectsEverythingElse) {
  const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(upper);
  ASSERT_TRUE(lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Some entries have the right length of 36 and fail on other grounds: a G, a dash moved by one
  // place, or a leading space that hides a missing digit.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

// Equal values must hash alike, so an entry stored under upper-case text is found through
// lower-case text. Keys that differ in one end byte must stay separate.
TEST(Uuid, KeysAnUnorderedMapWhateverTheCaseOfItsText) {
  std::unordered_map<Uuid, int> table;
  table[*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")] = 1;
  table[*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60")] = 2;  // differs in the last byte
  table[*Uuid::parse("F621E1F8-C36C-495A-93FC-0C247A3E6E5F")] = 3;  // differs in the first byte
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), 1);
  EXPECT_EQ(table.count(Uuid::random()), 0u);
}

TEST(Base64, RoundTripsAndMatchesKnownVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"}};
  // The decoded side is compared as an optional against a string, so empty input must decode to an
  // empty string and not to a failure.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::decode(encoded), std::string(plain));
  }
  std::mt19937 random(7);
  for (std::size_t size : {1u, 2u, 3u, 1000u, 65537u}) {
    std::string bytes(size, '\0');
    // The cast keeps the low eight bits, so zero bytes can occur too, which the C-string pairs
    // above can't contain.
    for (auto& b : bytes) b = static_cast<char>(random());
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
  }
}

TEST(Base64, RejectsAnythingNotStrict) {
  // Covers missing, excess and misplaced padding, whitespace and line ends, the URL-safe
  // characters - and _, and data that follows padding.
  for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v\n", "Zm 9v", "Zm9v YmFy", "Zm-v", "Zm_v",
                          "Zg==Zg==", "=Zm9", "Zm=v", "Zm9vYmFy\r\n", "\xC3\xA9\xC3\xA9"}) {
    EXPECT_FALSE(base64::decode(bad)) << bad;
  }
}

}  // namespace
