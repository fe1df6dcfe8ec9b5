#include "KeyTree.h"

#include <cstdint>

namespace kvo::reg::detail {

namespace {

constexpr unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

std::size_t NoCaseHash::operator()(std::string_view s) const noexcept {
  // FNV-1a over the folded bytes.
  std::uint64_t h = 1469598103934665603ull;
  for (const char* p = s.data(), *end = p + s.size(); p != end; ++p) {
    h = (h ^ Lower(static_cast<unsigned char>(*p))) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

bool NoCaseEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a.data()[i])) != Lower(static_cast<unsigned char>(b.data()[i]))) {
      return false;
    }
  }
  return true;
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

Key* FindKey(Key& root, const Path& path) {
  return const_cast<Key*>(FindKey(static_cast<const Key&>(root), path));
}

Key& MakeChild(Key& parent, std::string_view name, bool* created) {
  if (Key* child = parent.children.Find(name)) return *child;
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
    if (existing->value == value) return false;
    existing->value = std::move(value);
    return true;
  }
  key.values.Add(std::string(name), std::move(value));
  return true;
}

bool RemoveKey(Key& root, const Path& path) {
  if (path.empty()) return false;
  Key* parent = FindKey(root, Path(path.begin(), path.end() - 1));
  return parent && parent->children.Remove(path.back());
}

}  // namespace kvo::reg::detail
