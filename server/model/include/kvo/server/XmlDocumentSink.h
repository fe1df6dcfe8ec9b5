#pragma once
// What the file manager offers the XML project writer beyond IArchive: the
// document's text, into which lines are put together in place as
// Windows-1252 bytes (no string of its own per line, no round trip through
// UTF-16), and which elements the document holds. The writer asks the
// archive it is handed for it; any other archive gets its lines through
// WriteString and is taken to hold every element. Private to the library:
// it carries C++ types and never crosses a library boundary.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/Basic.h"

namespace kvo::server {

// Copies the first and the last word of n bytes, which for
// sizeof(Word) <= n <= 2 * sizeof(Word) is all of them.
template <class Word>
void CopyHeadAndTail(char* p, const char* s, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, s, sizeof(Word));
  std::memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
  std::memcpy(p, &head, sizeof(Word));
  std::memcpy(p + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n bytes from s to p. A document line is made of short pieces (an
// indent, a tag, an attribute's name and value), each copied without a
// call into the library for it; longer ones go to memcpy.
inline void CopyShort(char* p, const char* s, std::size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(p, s, n);
    } else {
      CopyHeadAndTail<std::uint64_t>(p, s, n);
    }
  } else if (n >= 4) {
    CopyHeadAndTail<std::uint32_t>(p, s, n);
  } else if (n != 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
}

// Bytes put together in place: room is made once per piece, then the bytes
// go in without further checks. Fresh room is not filled first: what is
// put there is written right after, and a document's worth of zeros would
// cost a pass over a megabyte before every save.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  void Clear() { size_ = 0; }
  // Room for n more bytes; Done(end) takes what was written there.
  char* Room(std::size_t n) {
    if (n > capacity_ - size_) Grow(std::max(size_ + n, 2 * capacity_));
    return bytes_.get() + size_;
  }
  void Done(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  void Put(std::string_view text) {
    if (text.empty()) return;  // its data may be null, which memcpy must not get
    char* p = Room(text.size());
    CopyShort(p, text.data(), text.size());
    size_ += text.size();
  }
  void Reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  std::size_t Size() const { return size_; }
  std::string_view View() const { return {bytes_.get(), size_}; }

 private:
  void Grow(std::size_t capacity) {
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;  // the room
  std::size_t size_ = 0;      // the bytes in use
};

// An XML document as the file holds it: every line ended by CR LF, and a
// line break inside a line (a declaration block's) written as CR LF too.
// Where each line ends is kept, so that the lines can be told apart again.
class XmlDocumentText {
 public:
  TextBuffer& Bytes() { return bytes_; }
  // Ends the line put together in the bytes.
  void EndLine() {
    bytes_.Put("\r\n");
    ends_.push_back(bytes_.Size());
  }
  // A whole line; its own line breaks become CR LF.
  void AddLine(std::string_view line) {
    for (std::size_t nl; (nl = line.find('\n')) != std::string_view::npos; line.remove_prefix(nl + 1)) {
      bytes_.Put(line.substr(0, nl));
      bytes_.Put("\r\n");
    }
    bytes_.Put(line);
    EndLine();
  }
  // Another document's lines after these.
  void Append(const XmlDocumentText& more) {
    const std::size_t offset = bytes_.Size();
    bytes_.Put(more.View());
    for (std::size_t end : more.ends_) ends_.push_back(offset + end);
  }
  void Clear() {
    bytes_.Clear();
    ends_.clear();
  }
  std::string_view View() const { return bytes_.View(); }
  std::size_t LineCount() const { return ends_.size(); }
  // One past the CR LF of each line.
  const std::vector<std::size_t>& LineEnds() const { return ends_; }

 private:
  TextBuffer bytes_;
  std::vector<std::size_t> ends_;
};

// The identifiers of a document's elements, asked once for every reference
// written: a hash set, open and probed in a row, at most half full.
class XmlIdSet {
 public:
  void Assign(const std::vector<LONG>& ids) {
    slots_.clear();
    holdsMark_ = false;
    if (ids.empty()) return;
    std::size_t capacity = 16;
    int bits = 4;
    while (capacity < 2 * ids.size()) {
      capacity *= 2;
      ++bits;
    }
    slots_.assign(capacity, kFree);
    shift_ = 32 - bits;
    for (LONG id : ids) {
      const auto key = static_cast<std::uint32_t>(id);
      if (key == kFree) {
        holdsMark_ = true;
        continue;
      }
      std::size_t i = Slot(key);
      while (slots_[i] != kFree && slots_[i] != key) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = key;
    }
  }
  bool Holds(LONG id) const {
    if (slots_.empty()) return false;
    const auto key = static_cast<std::uint32_t>(id);
    if (key == kFree) return holdsMark_;
    for (std::size_t i = Slot(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return true;
      if (slots_[i] == kFree) return false;
    }
  }

 private:
  static constexpr std::uint32_t kFree = 0x80000000u;  // a free slot; the identifier itself is kept aside
  std::size_t Slot(std::uint32_t key) const { return static_cast<std::uint32_t>(key * 0x9E3779B1u) >> shift_; }
  std::vector<std::uint32_t> slots_;
  int shift_ = 28;
  bool holdsMark_ = false;
};

class CBasic;

// An element of a stored subtree, with its CBasic when it is one of this
// library's.
struct StoredElement {
  IBasic* element;
  CBasic* basic;
};

// The elements of a stored subtree in store order, which is the order in
// which each walk of the writer (declarations, then elements) meets those
// the document holds: the writer takes an element's CBasic from here
// instead of asking the element for it again.
class XmlStoreOrder {
 public:
  std::vector<StoredElement> elements;
  // A walk starts below the root.
  void Restart() { next_ = 1; }
  // True, with its CBasic, when c is the element the walk meets next.
  bool Next(IBasic* c, CBasic*& basic) {
    if (next_ >= elements.size() || elements[next_].element != c) return false;
    basic = elements[next_++].basic;
    // The one met a few steps on is fetched while these are written.
    if (next_ + kAhead < elements.size()) {
      if (const CBasic* ahead = elements[next_ + kAhead].basic) PrefetchElement(ahead);
    }
    return true;
  }

 private:
  static constexpr std::size_t kAhead = 8;
  std::size_t next_ = 0;
};

struct IXmlDocumentSink : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{E30CACBD-C6B2-4C81-8227-59F379F596D3}");
  using Base = IUnknown;
  // The document being stored.
  virtual XmlDocumentText& XmlText() = 0;
  // The elements collected for the document: a link whose far end lies
  // outside the stored subtree is not among them, nor what hangs below it.
  virtual bool HoldsElement(IBasic* element) = 0;
  // Whether the document holds every element of the subtree: HoldsElement
  // need not be asked then.
  virtual bool HoldsAll() = 0;
  // The identifiers of the document's elements, so that a reference never
  // names an element the document lacks; null when any may be named.
  virtual const XmlIdSet* HeldIds() = 0;
  // The elements in store order; null when not storing.
  virtual XmlStoreOrder* StoreOrder() = 0;

 protected:
  ~IXmlDocumentSink() = default;
};

}  // namespace kvo::server
