/*
 * Checks that Uuid makes random version 4 values, reads its text in either case, writes it in
 * upper case, and works as an unordered_map key. Parsed values are compared and looked up by
 * value, so the case of the text must not affect equality or hash.
 */
#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <unordered_map>

using foundation::Uuid;

namespace {

TEST(Uuid, RandomIsVersion4AndCanonicalUpperCase) {
  const auto a = Uuid::random();
  const auto b = Uuid::random();
  EXPECT_NE(a, b);
  // The version is the high half of byte 6, and the variant is the top two bits of byte 8: 0x93 >>
  // 6 is 2.
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] >> 6, 2);
  const std::string text = a.uuidString();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  // The misplaced dash and the leading space keep the length at 36, so a length check alone would
  // let them through.
  for (const char* bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, KeysAnUnorderedMapWhateverTheCaseOfItsText) {
  std::unordered_map<Uuid, int> table;
  table[*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")] = 1;
  table[*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60")] = 2;  // differs in the last byte
  table[*Uuid::parse("F621E1F8-C36C-495A-93FC-0C247A3E6E5F")] = 3;  // differs in the first byte
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), 1);
  EXPECT_EQ(table.count(Uuid::random()), 0u);
}

}  // namespace
