/*
 * Pins down how JavaScript values are stored, compared and turned into native arguments. Most
 * conversions return an optional, and none means that the value has the wrong type, not that it is
 * zero or empty. The tables pair an input with its expected result and name the failing row by its
 * printed value. URL conversion also takes a base directory, against which relative file paths are
 * resolved.
 */
#include "platform/react_native/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/react_native/method_record.h"
#include "platform/react_native/value.h"

using rn::Array;
using rn::Object;
using rn::Value;

namespace {

TEST(Value, BuildsReadsAndCompares) {
  Value object = Object{{"b", Array{1, "x", nullptr, Value()}}, {"a", true}};
  ASSERT_TRUE(object.isObject());
  // Keys print in sorted order, so a comes before b, and undefined prints as a word of its own
  // beside null.
  EXPECT_EQ(object.toString(), R"({"a":true,"b":[1,"x",null,undefined]})");
  ASSERT_NE(object.get("b"), nullptr);
  EXPECT_EQ(object.get("b")->asArray()->size(), 4u);
  // A missing key gives a null pointer, which differs from a stored null or undefined value.
  EXPECT_EQ(object.get("c"), nullptr);
  EXPECT_EQ(Value(3).asNumber(), 3.0);
  EXPECT_EQ(Value("x").asNumber(), std::nullopt);
  EXPECT_EQ(object, Value(Object{{"a", true}, {"b", Array{1, "x", nullptr, Value()}}}));
  // Comparison is strict: null is not undefined, and the number 1 is not the text "1".
  EXPECT_NE(Value(nullptr), Value());
  EXPECT_NE(Value(1), Value("1"));
  Value fn = rn::Function([](std::vector<Value>) {});
  EXPECT_TRUE(fn.isFunction());
  EXPECT_NE(fn, fn);  // functions never compare equal

  Value moved = std::move(object);
  EXPECT_TRUE(moved.isObject());
  EXPECT_EQ(Value("q\"\n").toString(), R"("q\"\u000a")");
}

TEST(Value, FollowsJavaScriptTruthiness) {
  const Value falsy[] = {Value(), nullptr, false, 0, -0.0, std::nan(""), ""};
  // Text counts by its length, not its meaning, so "0" and "false" are true; empty arrays and
  // objects are true as well.
  const Value truthy[] = {true,    1,       -0.5,     "0",
                          "false", Array{}, Object{}, rn::Function([](std::vector<Value>) {})};
  for (const auto& v : falsy) EXPECT_FALSE(v.truthy()) << v.toString();
  for (const auto& v : truthy) EXPECT_TRUE(v.truthy()) << v.toString();
}

TEST(Convert, NumbersIntegersAndBooleans) {
  struct Case {
    Value value;
    std::optional<std::int64_t> integer;
  };
  // Fractions are cut towards zero: 404.6 gives 404 and -2.5 gives -2. NaN gives 0, and numbers
  // beyond the 64-bit range stop at its ends. Text and booleans are not converted, not even "12".
  const Case cases[] = {
      {301.9, 301},
      {404.6, 404},
      {-2.5, -2},
      {-0.9, 0},
      {0, 0},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {nullptr, std::nullopt},
      {Value(), std::nullopt},
      {"12", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rn::toInteger(c.value), c.integer) << c.value.toString();

  EXPECT_EQ(rn::toNumber(2.5), 2.5);
  EXPECT_EQ(rn::toNumber(nullptr), std::nullopt);
  EXPECT_EQ(rn::toNumber("2.5"), std::nullopt);

  EXPECT_EQ(rn::toBool(nullptr), std::nullopt);
  EXPECT_EQ(rn::toBool(Value()), std::nullopt);
  // Null and undefined give none; any other value goes by its truthiness, so 0 is false rather
  // than missing.
  EXPECT_EQ(rn::toBool(0), false);
  EXPECT_EQ(rn::toBool("x"), true);
  EXPECT_EQ(rn::toBool(""), false);
  EXPECT_EQ(rn::toBool(Object{}), true);
}

TEST(Convert, TextDictionaryAndArrayGiveNoneForOtherValues) {
  EXPECT_EQ(rn::toText("a"), "a");
  EXPECT_EQ(rn::toText(nullptr), std::nullopt);
  EXPECT_EQ(rn::toText(5), std::nullopt);
  EXPECT_EQ(rn::toDictionary(Object{{"k", 1}}), (Object{{"k", 1}}));
  // An array is not taken for a dictionary, even when it is empty.
  EXPECT_EQ(rn::toDictionary(Array{}), std::nullopt);
  EXPECT_EQ(rn::toArray(Array{1}), (Array{1}));
  EXPECT_EQ(rn::toArray(nullptr), std::nullopt);
}

TEST(Convert, TextToUrlByTheStandardConversion) {
  struct Case {
    Value value;
    std::optional<std::string> url;
  };
  // Escaping leaves valid escapes alone: in "50%/x%41" the lone percent sign becomes %25 while %41
  // stays. Only the first # starts the fragment, so the second becomes %23. A space in the scheme
  // cannot be escaped away, hence none for "ht tp". Text without a scheme is a file path, and a
  // relative one is joined to the base directory.
  const Case cases[] = {
      {"https://cdn.example.com/a/b.m3u8?x=1#t", "https://cdn.example.com/a/b.m3u8?x=1#t"},
      {"http://example.com/already%20escaped", "http://example.com/already%20escaped"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // Contains "://" but does not parse: escaped per component, then parsed.
      {"http://example.com/a b/c d.ts?q=x y#f g",
       "http://example.com/a%20b/c%20d.ts?q=x%20y#f%20g"},
      {"http://example.com/caf\xC3\xA9?\xE2\x82\xAC", "http://example.com/caf%C3%A9?%E2%82%AC"},
      {"http://example.com/50%/x%41", "http://example.com/50%25/x%41"},
      {"http://example.com/a#b#c", "http://example.com/a#b%23c"},
      {"ht tp://example.com/", std::nullopt},
      // File paths.
      {"/var/media/clip one.mp4", "file:///var/media/clip%20one.mp4"},
      {"sample/index.m3u8", "file:///app/Quorvanel.app/sample/index.m3u8"},
      {"a b", "file:///app/Quorvanel.app/a%20b"},
      // No URL.
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {Value(), std::nullopt},
      {42, std::nullopt},
      {Object{{"uri", "http://x/"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = rn::toUrl(c.value, "/app/Quorvanel.app");
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.url)
        << c.value.toString();
  }
  // Without a base directory, a relative path is resolved against the current working directory.
  EXPECT_EQ(rn::toUrl("x.ts", {})->absoluteString(),
            foundation::Url::fileUrl((std::filesystem::current_path() / "x.ts").string())
                .absoluteString());
}

TEST(Convert, ANullableBooleanArgumentIsNoneForNullElseItsTruthiness) {
  struct Case {
    Value value;
    std::optional<bool> flag;
  };
  const Case cases[] = {
      {Value(), std::nullopt},
      {nullptr, std::nullopt},
      {false, false},
      {0, false},
      {"", false},
      {"0", true},
      {1, true},
      {Object{}, true},
  };
  for (const auto& c : cases) {
    // There are two optionals here: the outer one says whether the conversion worked, the inner
    // one is the argument itself. A null must fill the outer and leave the inner empty, or the
    // call would be refused.
    const auto converted = rn::detail::Argument<std::optional<bool>>::convert(c.value);
    ASSERT_TRUE(converted.has_value()) << c.value.toString();  // it always converts
    EXPECT_EQ(*converted, c.flag) << c.value.toString();
  }
}

}  // namespace
