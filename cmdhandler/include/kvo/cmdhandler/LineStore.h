#pragma once
// One store of the command handler: a list of text lines with a read index.
// Each line keeps its kind: a pointer line holds the object itself (and
// its reference until a reader takes it over), so a text that merely
// begins with "$PTR" is never taken for a pointer.

#include <cstddef>
#include <string>
#include <vector>

#include "kvo/com/Unknown.h"

namespace kvo::cmdhandler {

class LineStore {
 public:
  struct Line {
    std::string text;             // as the store shows it ("$PTR" + decimal for a pointer)
    bool pointer = false;         // written by StorePtr
    IUnknown* object = nullptr;   // the pointer of a pointer line
    bool holdsReference = false;  // until a reader takes the reference over
  };

  LineStore() = default;
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  std::size_t Size() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const Line& At(std::size_t index) const { return lines_[index]; }

  void Reserve(std::size_t lines) { lines_.reserve(lines); }
  void AppendText(std::string text);
  // Takes over one reference the caller holds (none for a null object).
  void AppendPointer(IUnknown* object);

  // The line at the read index, which moves on in any case; null past the end.
  Line* Next();
  std::size_t ReadIndex() const { return read_; }
  void SetReadIndex(std::size_t index) { read_ = index; }

  // Removes the lines from `first` to the end, giving up the references
  // their pointer lines still hold.
  void Truncate(std::size_t first);
  void Clear() { Truncate(0); }

 private:
  std::vector<Line> lines_;
  std::size_t read_ = 0;
};

// The text of a pointer line: "$PTR" and the pointer's value in decimal, at
// the full width of a pointer.
std::string PointerText(const IUnknown* object);

}  // namespace kvo::cmdhandler
