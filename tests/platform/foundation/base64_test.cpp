/*
 * Checks that base64 encoding and decoding invert each other and that the decoder accepts strict
 * padded input alone, using fixed pairs, random bytes and a list of malformed strings.
 */
#include "platform/foundation/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace base64 = foundation::base64;

namespace {

TEST(Base64, RoundTripsAndMatchesKnownVectors) {
  // Covers each padding length. The last pair reaches the end of the alphabet: FF FE FD splits
  // into 63, 63, 59, 61, which is //79.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xFF\xFE\xFD", "//79"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::decode(encoded), std::string(plain));
  }
  // The fixed seed repeats the same bytes on each run. The larger sizes leave one and two bytes
  // over after groups of three.
  std::mt19937 random(7);
  for (std::size_t size : {1u, 2u, 3u, 1000u, 65537u}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
  }
}

TEST(Base64, RejectsAnythingNotStrict) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v\n", "Zm 9v", "Zm9v YmFy", "Zm-v",
                          "Zm_v", "Zg==Zg==", "=Zm9", "Zm=v", "Zm9vYmFy\r\n", "\xC3\xA9\xC3\xA9"}) {
    EXPECT_FALSE(base64::decode(bad)) << bad;
  }
}

}  // namespace
