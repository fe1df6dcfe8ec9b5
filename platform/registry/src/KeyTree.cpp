/*
 * Finds, adds, changes and removes keys and values in a hive tree. Paths are walked from the root
 * one name at a time through the child lists, whose index needs the hash and the comparison here
 * to fold case alike. Lookups give null once a name is missing, while MakeKey fills the gaps.
 * Results point into those lists, so adding or removing a sibling can invalidate them.
 */
#include "KeyTree.h"

#include <bit>
#include <cstdint>

#include "Bytes.h"

namespace kvo::reg::detail {

using bytes::FoldCase;
using bytes::Load;
using bytes::LoadPart;
using bytes::Word;

std::size_t NoCaseHash::operator()(std::string_view s) const noexcept {
  // Multiply and rotate over the folded words, the length mixed in so that
  // the zeros that fill the last word tell nothing apart by themselves.
  constexpr Word kMul = 0x9E3779B97F4A7C15ull;
  Word h = s.size() * kMul;
  const char* p = s.data();
  const char* end = p + s.size();
  for (; end - p >= 8; p += 8) h = std::rotl((h ^ FoldCase(Load(p))) * kMul, 29);
  if (p != end) h = std::rotl((h ^ FoldCase(LoadPart(p, static_cast<std::size_t>(end - p)))) * kMul, 29);
  // NamedList keeps only the low bits as a slot number, so the high half is mixed into them.
  return static_cast<std::size_t>(h ^ (h >> 32));
}

bool NoCaseEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::size_t n = a.size();
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    const Word x = Load(p);
    const Word y = Load(q);
    if (x != y && FoldCase(x) != FoldCase(y)) return false;
  }
  if (n == 0) return true;
  const Word x = LoadPart(p, n);
  const Word y = LoadPart(q, n);
  return x == y || FoldCase(x) == FoldCase(y);
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  ForEachPathPart(path, [&](std::string_view part) { out.push_back(part); });
  return out;
}

const Key* FindKey(const Key& root, const Path& path) {
  const Key* key = &root;
  for (std::string_view part : path) {
    key = key->children.Find(part);
    if (!key) return nullptr;
  }
  return key;
}

const Key* FindKey(const Key& root, std::string_view path) {
  const Key* key = &root;
  ForEachPathPart(path, [&](std::string_view part) {
    // The walk cannot stop early, so after a miss the remaining names are passed over with key
    // still null.
    if (key) key = key->children.Find(part);
  });
  return key;
}

Key* FindKey(Key& root, const Path& path) {
  return const_cast<Key*>(FindKey(static_cast<const Key&>(root), path));
}

Key& MakeChild(Key& parent, std::string_view name, bool* created) {
  if (Key* child = parent.children.Find(name)) return *child;
  // Set only on an addition and never cleared, so the caller must start it at false; MakeKey
  // relies on this to gather one answer over several levels.
  if (created) *created = true;
  return parent.children.Add(Key{std::string(name), {}, {}});
}

Key& MakeKey(Key& root, const Path& path, bool* created) {
  Key* key = &root;
  for (std::string_view part : path) key = &MakeChild(*key, part, created);
  return *key;
}

bool PutValue(Key& key, std::string_view name, Value value) {
  if (NamedValue* existing = key.values.Find(name)) {
    // The type counts too: the string "1" and the DWORD 1 differ, so one replaces the other.
    if (existing->value == value) return false;
    existing->value = std::move(value);
    return true;
  }
  key.values.Add(std::string(name), std::move(value));
  return true;
}

bool RemoveKey(Key& root, const Path& path) {
  if (path.empty()) return false;
  // For A\B\C this finds A\B, then C is removed from its children; for a single name the shortened
  // path is empty and yields the root.
  Key* parent = FindKey(root, Path(path.begin(), path.end() - 1));
  return parent && parent->children.Remove(path.back());
}

}  // namespace kvo::reg::detail
