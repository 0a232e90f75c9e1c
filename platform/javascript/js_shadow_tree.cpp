/*
 * Keeps a tree of views in memory, keyed by tag, and renders it as indented text. Nodes live in
 * one map and refer to each other by tag: a parent holds an ordered child list, a child holds its
 * parent's tag, and both sides must change together. Calls that return an optional string give no
 * value on success, or else the reason for refusal; they check their arguments before changing
 * anything, so a refused call leaves the tree as it was. A view is created without a parent, then
 * placed by setChildren or manageChildren, and shows up in describe once a root leads to it.
 */
#include "platform/javascript/js_shadow_tree.h"

#include <algorithm>
#include <set>

namespace js {

namespace {

// JSON text of a value for `describe`: functions and undefined as null.
void appendJson(std::string& out, const rn::Value& value);

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendJson(std::string& out, const rn::Value& value) {
  if (const auto* object = value.asObject()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : *object) {
      if (!first) out += ',';
      first = false;
      appendString(out, key);
      out += ':';
      appendJson(out, member);
    }
    out += '}';
  } else if (const auto* array = value.asArray()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i) out += ',';
      appendJson(out, (*array)[i]);
    }
    out += ']';
  } else if (const auto* text = value.asString()) {
    appendString(out, *text);
  } else if (value.isBool() || value.isNumber()) {
    out += value.toString();
  } else {
    out += "null";
  }
}

std::string tagText(ShadowTree::Tag tag) { return std::to_string(tag); }

}  // namespace

// The pointer refers into the map, so it must not be used after the node is dropped.
const ShadowTree::Node* ShadowTree::find(Tag tag) const {
  const auto found = nodes_.find(tag);
  return found == nodes_.end() ? nullptr : &found->second;
}

std::optional<std::string> ShadowTree::addRootView(Tag tag) {
  if (nodes_.contains(tag)) return "the tag " + tagText(tag) + " is taken";
  nodes_.emplace(tag, Node{"RCTRootView", {}, {}, std::nullopt});
  roots_.push_back(tag);
  return std::nullopt;
}

std::optional<std::string> ShadowTree::createView(Tag tag, std::string viewName, rn::Object props) {
  if (nodes_.contains(tag)) return "the tag " + tagText(tag) + " is taken";
  // Null and undefined props are left out, matching updateView, where such a value removes the
  // key. Nulls nested inside a prop's value stay.
  for (auto it = props.begin(); it != props.end();) {
    it = it->second.isNullish() ? props.erase(it) : std::next(it);
  }
  nodes_.emplace(tag, Node{std::move(viewName), std::move(props), {}, std::nullopt});
  return std::nullopt;
}

// Merges rather than replaces: keys absent from `props` keep their old values.
std::optional<std::string> ShadowTree::updateView(Tag tag, const rn::Object& props) {
  const auto found = nodes_.find(tag);
  if (found == nodes_.end()) return "no view has the tag " + tagText(tag);
  for (const auto& [key, value] : props) {
    if (value.isNullish()) {
      found->second.props.erase(key);
    } else {
      found->second.props.insert_or_assign(key, value);
    }
  }
  return std::nullopt;
}

// Walks up from `tag` through the parents. A view counts as its own ancestor, which also stops it
// from being placed under itself. The walk ends only because the tree has no cycles, so callers
// check here before they link.
bool ShadowTree::isAncestor(Tag ancestor, Tag tag) const {
  for (std::optional<Tag> current = tag; current;) {
    if (*current == ancestor) return true;
    const Node* node = find(*current);
    current = node ? node->parent : std::nullopt;
  }
  return false;
}

// Unlinks both sides, keeping the order of the remaining siblings. The tag must exist, as `at`
// throws otherwise.
void ShadowTree::detach(Tag tag) {
  Node& node = nodes_.at(tag);
  if (!node.parent) return;
  auto& siblings = nodes_.at(*node.parent).children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), tag), siblings.end());
  node.parent.reset();
}

// Erases the whole subtree with an explicit stack instead of recursion. It does not touch the
// parent's child list, so the caller must have taken the tag out of it.
void ShadowTree::drop(Tag tag) {
  std::vector<Tag> pending{tag};
  while (!pending.empty()) {
    const Tag current = pending.back();
    pending.pop_back();
    const auto found = nodes_.find(current);
    if (found == nodes_.end()) continue;
    // Copy the child tags before the erase, which destroys the list.
    pending.insert(pending.end(), found->second.children.begin(), found->second.children.end());
    nodes_.erase(found);
  }
}

std::optional<std::string> ShadowTree::setChildren(Tag container,
                                                   const std::vector<Tag>& children) {
  if (!nodes_.contains(container)) return "no view has the tag " + tagText(container);
  std::set<Tag> seen;
  for (const Tag child : children) {
    const Node* node = find(child);
    if (!node) return "no view has the tag " + tagText(child);
    if (!seen.insert(child).second) return "the tag " + tagText(child) + " is given twice";
    // With 5 under 3, putting 3 under 5 would close a loop and isAncestor would never end.
    if (isAncestor(child, container)) {
      return "the view " + tagText(child) + " cannot go under itself";
    }
  }
  // Detaching first means a child already in this container moves to the end instead of being
  // listed twice. Existing children stay; the new ones are appended.
  for (const Tag child : children) {
    detach(child);
    nodes_.at(child).parent = container;
  }
  auto& list = nodes_.at(container).children;
  list.insert(list.end(), children.begin(), children.end());
  return std::nullopt;
}

// moveFrom and removeAt index the old list, moveTo and addAt the finished one. For [A,B,C,D] with
// a move 0 to 2, B removed at 1 and E added at 0, [C,D] remain, the inserts are 0:E and 2:A, and
// the result is [E,C,A,D].
std::optional<std::string> ShadowTree::manageChildren(Tag container,
                                                      const std::vector<std::size_t>& moveFrom,
                                                      const std::vector<std::size_t>& moveTo,
                                                      const std::vector<Tag>& addTags,
                                                      const std::vector<std::size_t>& addAt,
                                                      const std::vector<std::size_t>& removeAt) {
  const auto found = nodes_.find(container);
  if (found == nodes_.end()) return "no view has the tag " + tagText(container);
  if (moveFrom.size() != moveTo.size() || addTags.size() != addAt.size()) {
    return "manageChildren: the index lists differ in length";
  }
  const std::vector<Tag>& current = found->second.children;
  // Every index that leaves its place: moved ones and removed ones, each at most once.
  std::set<std::size_t> leaving;
  for (const auto* list : {&moveFrom, &removeAt}) {
    for (const std::size_t i : *list) {
      if (i >= current.size())
        return "manageChildren: index " + std::to_string(i) + " is out of range";
      if (!leaving.insert(i).second)
        return "manageChildren: index " + std::to_string(i) + " is given twice";
    }
  }
  for (const Tag tag : addTags) {
    const Node* node = find(tag);
    if (!node) return "no view has the tag " + tagText(tag);
    if (isAncestor(tag, container)) return "the view " + tagText(tag) + " cannot go under itself";
  }
  // What goes in, by final index: moved children and added ones.
  std::map<std::size_t, Tag> inserts;
  for (std::size_t i = 0; i < moveFrom.size(); ++i) inserts[moveTo[i]] = current[moveFrom[i]];
  for (std::size_t i = 0; i < addTags.size(); ++i) {
    // emplace keeps an existing entry, so an added view cannot displace one already bound for that
    // index.
    if (!inserts.emplace(addAt[i], addTags[i]).second) {
      return "manageChildren: two views go to index " + std::to_string(addAt[i]);
    }
  }
  std::vector<Tag> remaining;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (!leaving.contains(i)) remaining.push_back(current[i]);
  }
  const std::size_t total = remaining.size() + inserts.size();
  for (const auto& [index, tag] : inserts) {
    // With every insert index below `total`, the free slots number exactly remaining.size(), so
    // `rest` cannot run past its end below.
    if (index >= total)
      return "manageChildren: index " + std::to_string(index) + " is out of range";
  }
  // Taken as tags now, because the indices mean nothing once the list is replaced.
  std::vector<Tag> removed;
  for (const std::size_t i : removeAt) removed.push_back(current[i]);

  std::vector<Tag> next;
  next.reserve(total);
  auto rest = remaining.begin();
  for (std::size_t i = 0; i < total; ++i) {
    if (const auto insert = inserts.find(i); insert != inserts.end()) {
      next.push_back(insert->second);
    } else {
      next.push_back(*rest++);
    }
  }
  // Views from other parents leave them before anything is dropped, so one that sat inside a
  // removed view survives.
  for (const auto& [index, tag] : inserts) {
    if (nodes_.at(tag).parent != container) detach(tag);
  }
  // Clear the removed views' parents first, then set those of the new list. A view both removed
  // and added back has a parent again and is kept; the others are dropped with their subtrees.
  for (const Tag tag : removed) nodes_.at(tag).parent.reset();
  found->second.children = std::move(next);
  for (const Tag tag : found->second.children) nodes_.at(tag).parent = container;
  for (const Tag tag : removed) {
    if (!nodes_.at(tag).parent) drop(tag);
  }
  return std::nullopt;
}

std::optional<std::string> ShadowTree::removeRootView(Tag tag) {
  const auto root = std::find(roots_.begin(), roots_.end(), tag);
  if (root == roots_.end()) return "no root view has the tag " + tagText(tag);
  roots_.erase(root);
  drop(tag);
  return std::nullopt;
}

// Depth-first, parents before children, two spaces a level, such as `  2 RCTText {"text":"hi"}`
// under a root. Roots and children are pushed in reverse because the stack pops the last one
// first.
std::vector<std::string> ShadowTree::describe() const {
  std::vector<std::string> lines;
  std::vector<std::pair<Tag, std::size_t>> pending;
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) pending.emplace_back(*it, 0);
  while (!pending.empty()) {
    const auto [tag, depth] = pending.back();
    pending.pop_back();
    const Node* node = find(tag);
    if (!node) continue;
    std::string line(depth * 2, ' ');
    line += tagText(tag) + " " + node->viewName + " ";
    appendJson(line, rn::Value(node->props));
    lines.push_back(std::move(line));
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.emplace_back(*it, depth + 1);
    }
  }
  return lines;
}

}  // namespace js
