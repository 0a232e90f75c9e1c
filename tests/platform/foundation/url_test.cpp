/*
 * Checks how URLs are parsed, resolved against a base, extended by a path component and made from
 * file paths. Each result is compared with its exact text, and where it matters with the decoded
 * path.
 */
#include "platform/foundation/url.h"

#include <gtest/gtest.h>

using foundation::Url;

namespace {

TEST(Url, ParsesAbsoluteUrlsAndRelativeReferences) {
  struct Case {
    const char* text;
    const char* path;
    std::optional<std::string> query;
  };
  // The expected path is decoded, so %E2%82%AC turns into three raw bytes, while the query keeps
  // its %20 as written.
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
  for (const char* bad :
       {"http://exa mple.com/", "http://example.com/\xC3\xA9", "a b", "http://[::1/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

TEST(Url, ResolvesAgainstABase) {
  auto base = Url::parse("http://localhost:8080/key/https://cdn.example/v/index.m3u8");
  ASSERT_TRUE(base);
  // The relative reference replaces index.m3u8, the base's last segment, and brings its own query.
  EXPECT_EQ(Url::parse("seg1.ts?t=1", *base)->absoluteString(),
            "http://localhost:8080/key/https://cdn.example/v/seg1.ts?t=1");
  EXPECT_EQ(Url::parse("https://other.example/x", *base)->absoluteString(),
            "https://other.example/x");
}

TEST(Url, AppendsOnePathComponentEscaped) {
  auto base = Url::parse("http://127.0.0.1:4000/");
  const auto appended =
      base->appendingPathComponent("https://cdn.example/a b/%41?q=1#frag\xE2\x82\xAC");
  // The whole argument counts as path: its ? and # are escaped, so the result has no query, and
  // path() returns the argument unescaped after the leading slash.
  EXPECT_EQ(appended.absoluteString(),
            "http://127.0.0.1:4000/https://cdn.example/a%20b/%2541%3Fq=1%23frag%E2%82%AC");
  EXPECT_FALSE(appended.query());
  EXPECT_EQ(appended.path(), "/https://cdn.example/a b/%41?q=1#frag\xE2\x82\xAC");
  EXPECT_EQ(Url::parse("http://h/dir")->appendingPathComponent("x").absoluteString(),
            "http://h/dir/x");
}

TEST(Url, FileUrl) {
  // The space is escaped in the URL text and comes back as a space from path(), so the path
  // survives the round trip.
  const auto url = Url::fileUrl("/opt/My App/main.jsbundle");
  EXPECT_EQ(url.absoluteString(), "file:///opt/My%20App/main.jsbundle");
  EXPECT_TRUE(url.isFileUrl());
  EXPECT_EQ(url.path(), "/opt/My App/main.jsbundle");
}

}  // namespace
