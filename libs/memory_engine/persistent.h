#pragma once
// Persistent containers for the recall index. A writer changes a draft copy
// that shares every node it does not touch with the published version.
// Each node carries the generation that made it: a draft changes in place
// only nodes of its own generation and copies any other first, so a
// published version never changes under its readers. The writer moves to a
// new generation after each publication.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace talvex::memory::persistent {

using Generation = std::uint64_t;

// The node itself when it is of this generation, else a copy of it put in
// its place.
template <typename Node>
Node& writable(std::shared_ptr<Node>& node, Generation gen) {
  if (node->gen != gen) {
    node = std::make_shared<Node>(*node);
    node->gen = gen;
  }
  return *node;
}

// An array indexed from 0, in chunks of 2^Bits elements, the chunks in
// groups of 64 under a top list: a write copies its chunk, its group and one
// pointer per group, so what it copies stays small as the array grows.
// Elements past the end read as T{} once the array has grown over them.
template <typename T, unsigned Bits = 6>
class Array {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << Bits;

  std::size_t size() const { return top_ ? top_->size : 0; }
  const T& operator[](std::size_t i) const { return chunk(i >> Bits)[i & (kChunk - 1)]; }
  // The kChunk elements from index c * kChunk on, for loops over many.
  const T* chunk(std::size_t c) const {
    return top_->groups[c >> kGroupBits]->chunks[c & (kGroupSize - 1)]->items.data();
  }

  // Grows the array to at least i + 1 elements.
  T& at(std::size_t i, Generation gen) {
    if (!top_) top_ = std::make_shared<Top>(Top{gen, 0, 0, {}});
    Top& top = writable(top_, gen);
    const std::size_t c = i >> Bits;
    while (top.chunk_count <= c) {
      const std::size_t g = top.chunk_count >> kGroupBits;
      if (top.groups.size() <= g) top.groups.push_back(std::make_shared<Group>(Group{gen, {}}));
      writable(top.groups[g], gen).chunks[top.chunk_count & (kGroupSize - 1)] = std::make_shared<Chunk>(Chunk{gen});
      ++top.chunk_count;
    }
    top.size = std::max(top.size, i + 1);
    Group& group = writable(top.groups[c >> kGroupBits], gen);
    return writable(group.chunks[c & (kGroupSize - 1)], gen).items[i & (kChunk - 1)];
  }
  void set(std::size_t i, T value, Generation gen) { at(i, gen) = std::move(value); }

 private:
  static constexpr unsigned kGroupBits = 6;
  static constexpr std::size_t kGroupSize = std::size_t{1} << kGroupBits;
  struct Chunk {
    Generation gen;
    std::vector<T> items = std::vector<T>(kChunk);
  };
  struct Group {
    Generation gen;
    std::array<std::shared_ptr<Chunk>, kGroupSize> chunks;
  };
  struct Top {
    Generation gen;
    std::size_t size;
    std::size_t chunk_count;
    std::vector<std::shared_ptr<Group>> groups;
  };
  std::shared_ptr<Top> top_;
};

// An ordered set kept as a B+ tree. The order is the caller's: every
// operation takes `less(a, b)` over elements, and lookups take
// `before(element, key)`, true while the element sorts before the key.
template <typename T>
class Tree {
  struct Node;

 public:
  std::size_t size() const { return root_ ? root_->count : 0; }

  template <typename Less>
  bool insert(const T& value, Less&& less, Generation gen) {
    if (!root_) root_ = std::make_shared<Node>(Node{gen, true, 0, {}, {}, {}});
    const bool added = insert_into(root_, value, less, gen);
    if (width(*root_) > kMaxWidth) {
      auto root = std::make_shared<Node>(Node{gen, false, root_->count, {}, {}, {}});
      root->children.push_back(root_);
      root->keys.push_back(last(*root_));
      split_child(*root, 0, gen);
      root_ = std::move(root);
    }
    return added;
  }

  // The tree of elements already in its order, built at once: leaves and
  // branches filled evenly, with room left for later inserts.
  static Tree from_sorted(std::vector<T> items, Generation gen) {
    Tree tree;
    if (items.empty()) return tree;
    constexpr std::size_t kFill = kMaxWidth * 3 / 4;
    // Splits n into the fewest parts of at most kFill, as even as they go.
    const auto parts = [](std::size_t n, auto&& part) {
      const std::size_t k = (n + kFill - 1) / kFill;
      for (std::size_t i = 0, begin = 0; i < k; ++i) {
        const std::size_t end = begin + n / k + (i < n % k ? 1 : 0);
        part(begin, end);
        begin = end;
      }
    };
    std::vector<std::shared_ptr<Node>> level;
    parts(items.size(), [&](std::size_t begin, std::size_t end) {
      auto leaf = std::make_shared<Node>(Node{gen, true, end - begin, {}, {}, {}});
      leaf->items.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(begin)),
                         std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
      level.push_back(std::move(leaf));
    });
    while (level.size() > 1) {
      std::vector<std::shared_ptr<Node>> up;
      parts(level.size(), [&](std::size_t begin, std::size_t end) {
        auto branch = std::make_shared<Node>(Node{gen, false, 0, {}, {}, {}});
        for (std::size_t i = begin; i < end; ++i) {
          branch->keys.push_back(last(*level[i]));
          branch->count += level[i]->count;
          branch->children.push_back(std::move(level[i]));
        }
        up.push_back(std::move(branch));
      });
      level = std::move(up);
    }
    tree.root_ = std::move(level.front());
    return tree;
  }

  template <typename Less>
  bool erase(const T& value, Less&& less, Generation gen) {
    if (!root_) return false;
    const bool removed = erase_from(root_, value, less, gen);
    if (!root_->leaf && root_->children.size() == 1) root_ = root_->children.front();
    if (root_->count == 0) root_.reset();
    return removed;
  }

  // A position in the tree, or past either end. Valid while the version it
  // came from is alive.
  class Cursor {
   public:
    bool valid() const { return !path_.empty(); }
    const T& operator*() const { return path_.back().node->items[path_.back().index]; }
    const T* operator->() const { return &**this; }
    void next() { step(+1); }
    void prev() { step(-1); }

   private:
    friend class Tree;
    struct Step {
      const Node* node;
      std::size_t index;
    };
    // Moves to the neighbouring element; past the end the cursor is invalid.
    void step(int direction) {
      while (!path_.empty()) {
        Step& s = path_.back();
        const std::size_t w = width(*s.node);
        if (direction > 0 ? s.index + 1 < w : s.index > 0) {
          s.index = direction > 0 ? s.index + 1 : s.index - 1;
          descend(direction > 0);
          return;
        }
        path_.pop_back();
      }
    }
    // From the child at the back of the path down to its first (or last)
    // element.
    void descend(bool first) {
      while (!path_.back().node->leaf) {
        const Node* child = path_.back().node->children[path_.back().index].get();
        path_.push_back({child, first ? 0 : width(*child) - 1});
      }
    }
    std::vector<Step> path_;
  };

  Cursor begin() const { return edge(true); }
  Cursor last() const { return edge(false); }

  // The first element not before the key.
  template <typename Key, typename Before>
  Cursor lower_bound(const Key& key, Before&& before) const {
    Cursor c;
    const Node* node = root_.get();
    if (!node) return c;
    while (!node->leaf) {
      const auto it = std::partition_point(node->keys.begin(), node->keys.end(),
                                           [&](const T& max) { return before(max, key); });
      if (it == node->keys.end()) return Cursor{};
      const auto i = static_cast<std::size_t>(it - node->keys.begin());
      c.path_.push_back({node, i});
      node = node->children[i].get();
    }
    const auto it = std::partition_point(node->items.begin(), node->items.end(),
                                         [&](const T& item) { return before(item, key); });
    if (it == node->items.end()) return Cursor{};
    c.path_.push_back({node, static_cast<std::size_t>(it - node->items.begin())});
    return c;
  }

 private:
  static constexpr std::size_t kMaxWidth = 64;
  static constexpr std::size_t kMinWidth = 16;

  // A leaf holds items; a branch holds children and, beside each, the
  // largest element under it.
  struct Node {
    Generation gen;
    bool leaf;
    std::size_t count;  // elements under it
    std::vector<T> items;
    std::vector<T> keys;
    std::vector<std::shared_ptr<Node>> children;
  };

  static std::size_t width(const Node& n) { return n.leaf ? n.items.size() : n.children.size(); }
  static const T& last(const Node& n) { return n.leaf ? n.items.back() : n.keys.back(); }

  Cursor edge(bool first) const {
    Cursor c;
    if (!root_) return c;
    c.path_.push_back({root_.get(), first ? 0 : width(*root_) - 1});
    c.descend(first);
    return c;
  }

  // The child an element belongs under: the first whose largest element is
  // not below it, else the last.
  template <typename Less>
  static std::size_t child_for(const Node& n, const T& value, Less& less) {
    const auto it = std::partition_point(n.keys.begin(), n.keys.end(), [&](const T& max) { return less(max, value); });
    return it == n.keys.end() ? n.keys.size() - 1 : static_cast<std::size_t>(it - n.keys.begin());
  }

  static void split_child(Node& parent, std::size_t i, Generation gen) {
    Node& child = writable(parent.children[i], gen);
    auto right = std::make_shared<Node>(Node{gen, child.leaf, 0, {}, {}, {}});
    const std::size_t half = width(child) / 2;
    if (child.leaf) {
      right->items.assign(child.items.begin() + static_cast<std::ptrdiff_t>(half), child.items.end());
      child.items.resize(half);
      right->count = right->items.size();
    } else {
      right->keys.assign(child.keys.begin() + static_cast<std::ptrdiff_t>(half), child.keys.end());
      right->children.assign(child.children.begin() + static_cast<std::ptrdiff_t>(half), child.children.end());
      child.keys.resize(half);
      child.children.resize(half);
      for (const auto& c : right->children) right->count += c->count;
    }
    child.count -= right->count;
    parent.keys[i] = last(child);
    parent.keys.insert(parent.keys.begin() + static_cast<std::ptrdiff_t>(i) + 1, last(*right));
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
  }

  template <typename Less>
  static bool insert_into(std::shared_ptr<Node>& ptr, const T& value, Less& less, Generation gen) {
    Node& n = writable(ptr, gen);
    if (n.leaf) {
      const auto it = std::lower_bound(n.items.begin(), n.items.end(), value, less);
      if (it != n.items.end() && !less(value, *it)) return false;
      n.items.insert(it, value);
      ++n.count;
      return true;
    }
    const std::size_t i = child_for(n, value, less);
    if (!insert_into(n.children[i], value, less, gen)) return false;
    ++n.count;
    n.keys[i] = last(*n.children[i]);
    if (width(*n.children[i]) > kMaxWidth) split_child(n, i, gen);
    return true;
  }

  template <typename Less>
  static bool erase_from(std::shared_ptr<Node>& ptr, const T& value, Less& less, Generation gen) {
    if (ptr->leaf) {
      const auto it = std::lower_bound(ptr->items.begin(), ptr->items.end(), value, less);
      if (it == ptr->items.end() || less(value, *it)) return false;
      const auto at = it - ptr->items.begin();
      Node& n = writable(ptr, gen);
      n.items.erase(n.items.begin() + at);
      --n.count;
      return true;
    }
    const std::size_t i = child_for(*ptr, value, less);
    if (less(ptr->keys[i], value)) return false;
    // Only a node on the path of a real removal is copied.
    std::shared_ptr<Node> child = ptr->children[i];
    if (!erase_from(child, value, less, gen)) return false;
    Node& n = writable(ptr, gen);
    n.children[i] = std::move(child);
    --n.count;
    if (n.children[i]->count == 0) {
      n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(i));
      n.keys.erase(n.keys.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    n.keys[i] = last(*n.children[i]);
    // A thin child joins a neighbour when both fit in one node.
    if (width(*n.children[i]) < kMinWidth && n.children.size() > 1) {
      const std::size_t left = i + 1 < n.children.size() ? i : i - 1;
      if (width(*n.children[left]) + width(*n.children[left + 1]) <= kMaxWidth) {
        Node& a = writable(n.children[left], gen);
        const Node& b = *n.children[left + 1];
        if (a.leaf) {
          a.items.insert(a.items.end(), b.items.begin(), b.items.end());
        } else {
          a.keys.insert(a.keys.end(), b.keys.begin(), b.keys.end());
          a.children.insert(a.children.end(), b.children.begin(), b.children.end());
        }
        a.count += b.count;
        n.keys[left] = last(a);
        n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(left) + 1);
        n.keys.erase(n.keys.begin() + static_cast<std::ptrdiff_t>(left) + 1);
      }
    }
    return true;
  }

  std::shared_ptr<Node> root_;
};

}  // namespace talvex::memory::persistent
