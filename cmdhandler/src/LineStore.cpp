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
  // Take the lines out before releasing: a release may destroy an object
  // whose destructor reaches the store again.
  std::vector<Line> removed(std::make_move_iterator(lines_.begin() + static_cast<std::ptrdiff_t>(first)),
                            std::make_move_iterator(lines_.end()));
  lines_.resize(first);
  if (read_ > lines_.size()) read_ = lines_.size();
  for (Line& line : removed) {
    if (line.holdsReference) line.object->Release();
  }
}

std::string PointerText(const IUnknown* object) {
  return kvo::cmdstore::PtrPrefix + std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace kvo::cmdhandler
