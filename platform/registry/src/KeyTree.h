#pragma once
// The in-memory form of one hive: a tree of keys, each with its values.
// Names are found without ASCII case, keep their first spelling, and
// children and values stay in creation order (enumeration order).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvo/registry/Registry.h"

namespace kvo::reg::detail {

// Calls `f` with each component of a "\"-separated key path; empty
// components (a leading, trailing or doubled separator) are passed over.
template <typename F>
void ForEachPathPart(std::string_view path, F&& f) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) f(path.substr(start, end - start));
    start = end + 1;
  }
}

// The components of a key path, as ForEachPathPart passes them.
std::vector<std::string_view> SplitPath(std::string_view path);

// Hashing and comparison of names without ASCII case.
struct NoCaseHash {
  std::size_t operator()(std::string_view s) const noexcept;
};
struct NoCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Items with a `name`, in the order they were added, found by name without
// case. Long lists get an index (open addressing over positions): hives
// hold thousands of values under one key, every change re-reads the file,
// and a linear search per line made that quadratic.
template <typename T>
class NamedList {
 public:
  T* Find(std::string_view name) {
    const std::size_t i = IndexOf(name);
    return i == kNone ? nullptr : &items_[i];
  }
  const T* Find(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    return i == kNone ? nullptr : &items_[i];
  }
  // Constructs an item in place; the caller has checked that no item of
  // that name exists.
  template <typename... Args>
  T& Add(Args&&... args) {
    // Aggregates are built with braces: not every compiler takes
    // parentheses for them yet.
    if constexpr (std::is_constructible_v<T, Args&&...>) {
      items_.emplace_back(std::forward<Args>(args)...);
    } else {
      items_.push_back(T{std::forward<Args>(args)...});
    }
    if (!slots_.empty() && items_.size() * 2 <= slots_.size()) {
      Place(items_.size() - 1);
    } else if (items_.size() >= kIndexFrom) {
      Rebuild(std::max<std::size_t>(slots_.size() * 2, 4 * kIndexFrom));
    }
    return items_.back();
  }
  bool Remove(std::string_view name) {
    const std::size_t i = IndexOf(name);
    if (i == kNone) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    if (items_.size() < kIndexFrom) {
      slots_.clear();
    } else {
      Rebuild(slots_.size());
    }
    return true;
  }
  const std::vector<T>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::uint32_t kFree = static_cast<std::uint32_t>(-1);
  static constexpr std::size_t kIndexFrom = 8;  // shorter lists are searched in order

  std::size_t IndexOf(std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (NoCaseEqual{}(items_[i].name, name)) return i;
      }
      return kNone;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = NoCaseHash{}(name) & mask;; s = (s + 1) & mask) {
      const std::uint32_t i = slots_[s];
      if (i == kFree) return kNone;
      if (NoCaseEqual{}(items_[i].name, name)) return i;
    }
  }
  void Place(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = NoCaseHash{}(items_[i].name) & mask;
    while (slots_[s] != kFree) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i);
  }
  // `size` is a power of two at least twice the number of items.
  void Rebuild(std::size_t size) {
    slots_.assign(size, kFree);
    for (std::size_t i = 0; i < items_.size(); ++i) Place(i);
  }

  std::vector<T> items_;
  std::vector<std::uint32_t> slots_;  // positions in items_, or kFree
};

struct Key {
  std::string name;
  NamedList<NamedValue> values;
  NamedList<Key> children;
};

using Path = std::vector<std::string_view>;

// Deeper paths are refused: the tree's copy, output and destruction
// recurse once per level, and no real key comes near this.
constexpr std::size_t kMaxDepth = 512;

const Key* FindKey(const Key& root, const Path& path);
// The key at a "\\"-separated path, split as ForEachPathPart does, without
// a list of its names: reads look up a key on every call.
const Key* FindKey(const Key& root, std::string_view path);
Key* FindKey(Key& root, const Path& path);
// Finds or creates the child of that name; `created` tells whether it
// was added (adding moves the parent's other children, nothing else).
Key& MakeChild(Key& parent, std::string_view name, bool* created = nullptr);
// Finds or creates the key and its missing parents; `created` tells
// whether anything was added.
Key& MakeKey(Key& root, const Path& path, bool* created = nullptr);

// Sets a value (adding it, or replacing the data of an existing one while
// keeping its spelling and place). Returns whether anything changed.
bool PutValue(Key& key, std::string_view name, Value value);

// Removes the key at `path` (not the root) with everything below it.
bool RemoveKey(Key& root, const Path& path);

}  // namespace kvo::reg::detail
