#pragma once
// The record conventions of the controller's program image: records are
// byte-packed without padding, little-endian; indexes from one record to
// another are 16-bit positions in the target section; reserved bytes are
// zero. A record's layout is data (a list of fields), so every table writes
// its records the same way and a value that does not fit its field is
// caught instead of wrapping.
//
// A table's data is a list of sections, each announced in the table's
// header by a descriptor {u16 section id, u16 length in bytes}; the data
// follows in header order and is cut into blocks of at most 999 bytes
// without splitting a record.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kvo/access/Blocks.h"
#include "kvo/com/Types.h"

namespace kvo::access::image {

using Bytes = std::vector<BYTE>;

inline constexpr std::size_t kBlockLimit = 999;
inline constexpr std::size_t kFirstBlockLimit = 1020;
inline constexpr std::size_t kSectionLimit = 0xFFFF;  // bytes in one section (16-bit length)
inline constexpr std::int64_t kIndexLimit = 0xFFFF;   // a 16-bit index
inline constexpr std::int64_t kCountLimit = 0xFF;     // an 8-bit count

enum class FieldKind : std::uint8_t {
  Value,     // a number stored in its low bits (1, 2 or 4 bytes)
  Index,     // a 16-bit index into another section; must fit
  Count,     // an 8-bit count; must fit
  Reserved,  // zero bytes; takes no value
  Text,      // ANSI bytes cut to the width, padded with zeros
};

struct FieldSpec {
  FieldKind kind;
  std::uint8_t width;
};

inline constexpr FieldSpec U8{FieldKind::Value, 1};
inline constexpr FieldSpec U16{FieldKind::Value, 2};
inline constexpr FieldSpec U32{FieldKind::Value, 4};
inline constexpr FieldSpec Index16{FieldKind::Index, 2};
inline constexpr FieldSpec Count8{FieldKind::Count, 1};
constexpr FieldSpec Reserved(std::uint8_t n) { return {FieldKind::Reserved, n}; }
constexpr FieldSpec Text(std::uint8_t n) { return {FieldKind::Text, n}; }

// A record's fields in order; its size is the sum of their widths.
class RecordLayout {
 public:
  constexpr RecordLayout(std::span<const FieldSpec> fields) : fields_(fields) {
    for (const FieldSpec& f : fields) {
      size_ += f.width;
      if (f.kind != FieldKind::Reserved) ++values_;
    }
  }
  constexpr std::span<const FieldSpec> fields() const { return fields_; }
  constexpr std::size_t size() const { return size_; }
  // The number of values a record of this layout takes.
  constexpr std::size_t values() const { return values_; }

 private:
  std::span<const FieldSpec> fields_;
  std::size_t size_ = 0;
  std::size_t values_ = 0;
};

// One value of a record: a number or a text.
struct FieldValue {
  std::int64_t number = 0;
  std::string_view text;
  template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  constexpr FieldValue(T n) : number(static_cast<std::int64_t>(n)) {}
  constexpr FieldValue(std::string_view t) : text(t) {}
  constexpr FieldValue(const char* t) : text(t) {}
};

// The entries shared by the tables (the record layouts of the resource
// tables, the program table and the system records).

// Where a table holds an element: a resource record (isConstant 0) of a
// kind code, or a value of a constant table (1, width selector).
struct ElementRef {
  std::uint8_t isConstant = 0;
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  bool operator==(const ElementRef&) const = default;
};

// A resource a record's value is passed on to.
struct LinkEntry {
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  bool operator==(const LinkEntry&) const = default;
};
// An event that fires on a resource.
struct EventEntry {
  std::uint16_t code = 0;
  std::uint32_t operand = 0;    // index of the parameter's operand entry, 0 without
  std::uint32_t firstStep = 0;  // of the program holding the event
  bool operator==(const EventEntry&) const = default;
};
// A parameter: a resource record or a constant.
using OperandEntry = ElementRef;

// Bytes 0 to 14 of every resource record; the value fields follow.
struct ResourceHead {
  std::uint32_t firstLink = 0;
  std::size_t linkCount = 0;
  std::uint32_t firstEvent = 0;
  std::size_t eventCount = 0;
  std::uint32_t id = 0;
  std::uint8_t attribute = 0;
};

inline constexpr FieldSpec kLinkEntryFields[] = {U8, Index16, Reserved(1)};
inline constexpr FieldSpec kEventEntryFields[] = {U16, Reserved(2), Index16, Reserved(2), Index16, Reserved(2)};
inline constexpr FieldSpec kOperandEntryFields[] = {U8, U8, Index16, Reserved(1)};
inline constexpr FieldSpec kResourceHeadFields[] = {Index16, Reserved(2), Count8, Index16,
                                                    Reserved(2), Count8, U32, U8};
inline constexpr RecordLayout kLinkEntry{kLinkEntryFields};
inline constexpr RecordLayout kEventEntry{kEventEntryFields};
inline constexpr RecordLayout kOperandEntry{kOperandEntryFields};
inline constexpr RecordLayout kResourceHead{kResourceHeadFields};

// A table's sections as it lays them out: the header's descriptors, the
// data, and the blocks the data is cut into. The first value or section
// that does not fit its field makes the layout too big (`error()`); the
// bytes are then not to be sent.
class ImageLayout {
 public:
  // A new section; the records that follow belong to it.
  void BeginSection(std::uint16_t id);
  // One record of the current section.
  void Append(const RecordLayout& layout, std::initializer_list<FieldValue> values);
  void Append(const LinkEntry& e) { Append(kLinkEntry, {e.kind, e.index}); }
  void Append(const EventEntry& e) { Append(kEventEntry, {e.code, e.operand, e.firstStep}); }
  void Append(const OperandEntry& e) { Append(kOperandEntry, {e.isConstant, e.kind, e.index}); }
  // A resource record: the common head, then the family's value fields.
  void AppendHead(const ResourceHead& h, const RecordLayout& valueFields, std::initializer_list<FieldValue> values);

  // 0, ERR_PROGRAM_TOO_BIG, or E_INVALIDARG for a record given the wrong
  // number of values.
  HRESULT error() const { return error_; }
  // Whether any section holds data.
  bool empty() const { return data_.empty(); }
  std::size_t sections() const { return header_.size() / 4; }
  const Bytes& header() const { return header_; }
  const Bytes& data() const { return data_; }
  // Closes the last block; the blocks of the data.
  std::vector<BlockSpan> Cut();

 private:
  void Encode(const RecordLayout& layout, std::initializer_list<FieldValue> values);
  // Ends the record that started at that offset.
  void Close(std::size_t recordStart);
  void Fail(HRESULT hr) {
    if (error_ == S_OK) error_ = hr;
  }

  Bytes header_;
  Bytes data_;
  std::size_t sectionStart_ = 0;  // offset of the current section's data
  BlockCutter cutter_{kBlockLimit};
  HRESULT error_ = S_OK;
};

// Reads the header back into descriptors {section id, length}.
struct SectionDescriptor {
  std::uint16_t id = 0;
  std::uint16_t length = 0;
  bool operator==(const SectionDescriptor&) const = default;
};
std::vector<SectionDescriptor> ReadDescriptors(std::span<const BYTE> header);

}  // namespace kvo::access::image
