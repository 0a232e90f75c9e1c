// ShadowTree: the view tree the renderer builds through UIManager, as data.
#include "platform/javascript/js_shadow_tree.h"

#include <gtest/gtest.h>

namespace js {
namespace {

using rn::Object;
using Tag = ShadowTree::Tag;

// Root 1 with the container 7 holding 10, 11 and 12; 13 and 14 made but not placed.
ShadowTree makeTree() {
  ShadowTree tree;
  // Each change returns a reason when it is refused, so an empty result means it was accepted.
  EXPECT_FALSE(tree.addRootView(1));
  for (const Tag tag : {7, 10, 11, 12, 13, 14}) {
    EXPECT_FALSE(tree.createView(tag, "RCTView", {}));
  }
  // Puts 7 below 1, which makes 1 an ancestor of 7; the refusal case that adds 1 to 7 depends on
  // this.
  EXPECT_FALSE(tree.setChildren(1, {7}));
  EXPECT_FALSE(tree.setChildren(7, {10, 11, 12}));
  return tree;
}

// Sources count in the old list and destinations in the finished one. In "all at once", 10, 11, 12
// loses 12 (moved from 2) and 10 (removed at 0), leaving 11; then 12 goes to 0 and 13 to 2, giving
// 12, 11, 13.
TEST(ShadowTree, ManageChildrenMovesAddsAndRemovesWithTheIndexesBeforeTheChange) {
  const struct {
    const char* what;
    std::vector<std::size_t> moveFrom, moveTo;
    std::vector<Tag> addTags;
    // addAt pairs with addTags by position and need not be sorted: tags 13, 14 at 4, 3 end up as
    // 14, 13.
    std::vector<std::size_t> addAt, removeAt;
    std::vector<Tag> children;
    // Tags that must no longer be found at all, since removing a child drops its view from the
    // tree and does not merely detach it.
    std::vector<Tag> gone;
  } cases[] = {
      {"move", {0}, {2}, {}, {}, {}, {11, 12, 10}, {}},
      {"add", {}, {}, {13}, {1}, {}, {10, 13, 11, 12}, {}},
      {"add at the end", {}, {}, {13, 14}, {4, 3}, {}, {10, 11, 12, 14, 13}, {}},
      {"remove", {}, {}, {}, {}, {1}, {10, 12}, {11}},
      {"all at once", {2}, {0}, {13}, {2}, {0}, {12, 11, 13}, {10}},
      {"swap", {0, 1}, {1, 0}, {}, {}, {}, {11, 10, 12}, {}},
      {"nothing", {}, {}, {}, {}, {}, {10, 11, 12}, {}},
  };
  for (const auto& c : cases) {
    ShadowTree tree = makeTree();
    EXPECT_FALSE(tree.manageChildren(7, c.moveFrom, c.moveTo, c.addTags, c.addAt, c.removeAt))
        << c.what;
    EXPECT_EQ(tree.find(7)->children, c.children) << c.what;
    // Moved and added views must point back to the container, not just appear in its list.
    for (const Tag tag : c.children) EXPECT_EQ(tree.find(tag)->parent, Tag{7}) << c.what;
    for (const Tag tag : c.gone) EXPECT_EQ(tree.find(tag), nullptr) << c.what;
  }
}

// Bounds follow from makeTree: 7 has three children, so 3 is no valid index to remove, and adding
// one view gives four places, so 5 is past the end. An index both moved and removed, or a place
// used by both a move and an add, is refused as well.
TEST(ShadowTree, BadChangesAreRefusedAndChangeNothing) {
  const struct {
    const char* what;
    std::function<std::optional<std::string>(ShadowTree&)> change;
    // A part of the expected message, matched as a substring.
    const char* reason;
  } cases[] = {
      {"index out of range", [](ShadowTree& t) { return t.manageChildren(7, {}, {}, {}, {}, {3}); },
       "index 3 is out of range"},
      {"index twice", [](ShadowTree& t) { return t.manageChildren(7, {1}, {0}, {}, {}, {1}); },
       "index 1 is given twice"},
      {"two to one place",
       [](ShadowTree& t) { return t.manageChildren(7, {0}, {1}, {13}, {1}, {}); },
       "two views go to index 1"},
      {"past the end", [](ShadowTree& t) { return t.manageChildren(7, {}, {}, {13}, {5}, {}); },
       "index 5 is out of range"},
      {"lengths", [](ShadowTree& t) { return t.manageChildren(7, {0}, {}, {}, {}, {}); },
       "differ in length"},
      {"unknown child", [](ShadowTree& t) { return t.manageChildren(7, {}, {}, {99}, {0}, {}); },
       "no view has the tag 99"},
      {"unknown container", [](ShadowTree& t) { return t.setChildren(99, {13}); },
       "no view has the tag 99"},
      {"under itself", [](ShadowTree& t) { return t.setChildren(10, {7}); },
       "the view 7 cannot go under itself"},
      {"ancestor added", [](ShadowTree& t) { return t.manageChildren(7, {}, {}, {1}, {0}, {}); },
       "the view 1 cannot go under itself"},
      {"child twice",
       [](ShadowTree& t) {
         return t.setChildren(13, {14, 14});
       },
       "the tag 14 is given twice"},
      {"tag taken", [](ShadowTree& t) { return t.createView(10, "RCTText", {}); },
       "the tag 10 is taken"},
      {"no root", [](ShadowTree& t) { return t.removeRootView(7); }, "no root view has the tag 7"},
  };
  for (const auto& c : cases) {
    ShadowTree tree = makeTree();
    // Compared with the text after the refused change, so a change applied halfway to the
    // described views would show up.
    const auto before = tree.describe();
    const auto reason = c.change(tree);
    ASSERT_TRUE(reason) << c.what;
    EXPECT_NE(reason->find(c.reason), std::string::npos) << c.what << ": " << *reason;
    EXPECT_EQ(tree.describe(), before) << c.what;
  }
}

TEST(ShadowTree, DescribesEachViewIndentedWithItsProps) {
  ShadowTree tree;
  ASSERT_FALSE(tree.addRootView(1));
  // The quote and the newline come out escaped, which keeps the view on one line of the
  // description.
  ASSERT_FALSE(tree.createView(3, "RCTRawText", Object{{"text", "say \"hi\"\n"}}));
  ASSERT_FALSE(tree.createView(5, "RCTText", Object{{"b", true}, {"a", 1.5}, {"gone", nullptr}}));
  ASSERT_FALSE(tree.setChildren(5, {3}));
  ASSERT_FALSE(tree.setChildren(1, {5}));
  // Props are merged: the null takes b away, c is added and a stays at 1.5. The null given for
  // gone at creation leaves no entry either.
  ASSERT_FALSE(tree.updateView(5, Object{{"b", nullptr}, {"c", rn::Array{1, "x"}}}));
  EXPECT_EQ(tree.describe(), (std::vector<std::string>{
                                 R"(1 RCTRootView {})",
                                 R"(  5 RCTText {"a":1.5,"c":[1,"x"]})",
                                 R"(    3 RCTRawText {"text":"say \"hi\"\n"})",
                             }));
  // Removing the root takes the views below it along, so 5 and 3 are gone too and the size drops
  // to 0.
  ASSERT_FALSE(tree.removeRootView(1));
  EXPECT_TRUE(tree.describe().empty());
  EXPECT_EQ(tree.size(), 0u);
}

}  // namespace
}  // namespace js
