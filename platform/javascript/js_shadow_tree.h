// ShadowTree: the view tree that React Native's renderer builds through UIManager, kept as data:
// each view's React tag, view class and props, and its children in order. Root views (tag 1,
// 11, ...) are registered by the host; `createView` adds views, `updateView` merges props (a
// null prop is removed), `setChildren` and `manageChildren` place them, `removeSubviews` and
// `removeRootView` drop them with everything below.
//
// `describe()` gives one line per view, depth-first from each root, indented two blanks a
// level: `<tag> <class> {props as JSON, keys in order}`.
//
// Bad input (unknown tags, indexes out of range, a view put under itself) changes nothing and
// answers the reason.
//
// Threads: not synchronised; one owner (the host's UIManager) guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/react_native/value.h"

namespace js {

class ShadowTree {
 public:
  using Tag = std::int64_t;

  struct Node {
    std::string viewName;
    rn::Object props;
    std::vector<Tag> children;
    std::optional<Tag> parent;
  };

  // Each returns none on success, or why nothing was changed.
  std::optional<std::string> addRootView(Tag tag);
  std::optional<std::string> createView(Tag tag, std::string viewName, rn::Object props);
  std::optional<std::string> updateView(Tag tag, const rn::Object& props);
  std::optional<std::string> setChildren(Tag container, const std::vector<Tag>& children);
  std::optional<std::string> manageChildren(Tag container, const std::vector<std::size_t>& moveFrom,
                                            const std::vector<std::size_t>& moveTo,
                                            const std::vector<Tag>& addTags,
                                            const std::vector<std::size_t>& addAt,
                                            const std::vector<std::size_t>& removeAt);
  std::optional<std::string> removeRootView(Tag tag);

  const Node* find(Tag tag) const;
  std::size_t size() const { return nodes_.size(); }
  std::vector<std::string> describe() const;

 private:
  bool isAncestor(Tag ancestor, Tag tag) const;
  void drop(Tag tag);  // with its descendants
  void detach(Tag tag);

  std::map<Tag, Node> nodes_;
  std::vector<Tag> roots_;
};

}  // namespace js
