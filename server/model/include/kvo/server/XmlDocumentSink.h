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
#include <string>
#include <string_view>
#include <vector>

#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

// Bytes put together in place: room is made once per piece, then the bytes
// go in without further checks.
class TextBuffer {
 public:
  void Clear() { size_ = 0; }
  // Room for n more bytes; Done(end) takes what was written there.
  char* Room(std::size_t n) {
    if (size_ + n > bytes_.size()) bytes_.resize(std::max(size_ + n, 2 * bytes_.size()));
    return bytes_.data() + size_;
  }
  void Done(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.data()); }
  void Put(std::string_view text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    size_ += text.size();
  }
  void Reserve(std::size_t n) {
    if (n > bytes_.size()) bytes_.resize(n);
  }
  std::size_t Size() const { return size_; }
  std::string_view View() const { return {bytes_.data(), size_}; }
  // The bytes as a string of their own size (the buffer is left empty).
  std::string Take() {
    bytes_.resize(size_);
    size_ = 0;
    return std::move(bytes_);
  }

 private:
  std::string bytes_;  // its size is the room; size_ the bytes in use
  std::size_t size_ = 0;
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
// written: a bitmap over their range when they lie close together, as
// identifiers handed out one after another do, else a sorted list.
class XmlIdSet {
 public:
  void Assign(std::vector<LONG> ids) {
    bits_.clear();
    sorted_.clear();
    if (ids.empty()) return;
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    first_ = *low;
    const std::uint64_t range = static_cast<std::uint64_t>(std::int64_t{*high} - *low) + 1;
    if (range <= 64 * static_cast<std::uint64_t>(ids.size()) + 64) {
      bits_.assign(static_cast<std::size_t>((range + 63) / 64), 0);
      for (LONG id : ids) {
        const std::uint64_t k = Offset(id);
        bits_[k / 64] |= std::uint64_t{1} << (k % 64);
      }
    } else {
      if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
      sorted_ = std::move(ids);
    }
  }
  bool Holds(LONG id) const {
    if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), id);
    const std::uint64_t k = Offset(id);  // below the range: beyond it too
    return k / 64 < bits_.size() && ((bits_[k / 64] >> (k % 64)) & 1) != 0;
  }

 private:
  std::uint64_t Offset(LONG id) const { return static_cast<std::uint64_t>(std::int64_t{id} - first_); }
  std::vector<std::uint64_t> bits_;
  std::vector<LONG> sorted_;
  LONG first_ = 0;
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

 protected:
  ~IXmlDocumentSink() = default;
};

}  // namespace kvo::server
