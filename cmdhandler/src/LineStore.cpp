#include "kvo/cmdhandler/LineStore.h"

#include <cstdint>

#include "kvo/interfaces/CmdStore.h"

namespace kvo::cmdhandler {

LineStore::~LineStore() { Clear(); }

void LineStore::AppendText(std::string text) { lines_.push_back({std::move(text), false, nullptr, false}); }

void LineStore::AppendPointer(IUnknown* object) {
  lines_.push_back({PointerText(object), true, object, object != nullptr});
}

LineStore::Line* LineStore::Next() {
  const std::size_t index = read_++;
  return index < lines_.size() ? &lines_[index] : nullptr;
}

void LineStore::Truncate(std::size_t first) {
  if (first >= lines_.size()) return;
  const auto from = lines_.begin() + static_cast<std::ptrdiff_t>(first);
  // The references are given up once the lines are gone: a release may
  // destroy an object whose destructor reaches the store again.
  std::vector<IUnknown*> held;
  for (auto it = from; it != lines_.end(); ++it) {
    if (it->holdsReference) held.push_back(it->object);
  }
  lines_.erase(from, lines_.end());
  if (read_ > lines_.size()) read_ = lines_.size();
  for (IUnknown* object : held) object->Release();
}

std::string PointerText(const IUnknown* object) {
  return kvo::cmdstore::PtrPrefix + std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace kvo::cmdhandler
