#pragma once
// The resource value store: per resource of a project, the initial and run
// values that kvolink exchanges with the controller (and the extra state
// values of timers). It decodes and encodes the controller's packed
// resource value table, merges the controller's values into a compiled
// project's, and answers the editor's questions for values by id.
//
// The table: a header block of 4-byte entries [flavour][group][u16 length]
// ended by four zero bytes, then the groups' data in header order, cut into
// blocks. Every value holds the initial value first and the run value
// second, little-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::access {

using ValueBytes = std::vector<BYTE>;

// Group numbers run 0..38.
inline constexpr int kValueGroupCount = 39;
// kvolink's value blocks stay at or below this many bytes.
inline constexpr std::size_t kValueBlockLimit = 999;
// Flavours of a header entry.
inline constexpr BYTE kFlavourValues = 1;      // from the controller: {u32 id, value}; to it: values only
inline constexpr BYTE kFlavourPositioned = 2;  // to the controller: {u16 position, value}

// The value kind of a group number (0: not supported); -1 outside 0..38.
int GroupKind(int group);
// The packed bytes of one value (initial and run) of a kind; 0 for kinds
// that are not supported.
std::size_t KindValueBytes(int kind);

// The class of a variant type for the image compiler: 0 no number, 1 a
// 16- or 32-bit integer, 2 another number; empty for any other type.
std::optional<int> VariantTypeClass(VARTYPE vt);
// A value as the image holds it, for a resource of that element type: a
// time of day in milliseconds, a date as day + month * 256 (no year), any
// other value as its 32-bit integer. The VARIANT is cleared.
std::int32_t ValueToImageNumber(VARIANT* value, LONG resourceType);

struct ValueEntry {
  kvo::com::Variant initial;
  kvo::com::Variant run;
  kvo::com::Variant initialExtra;
  kvo::com::Variant runExtra;
  kvo::com::ComPtr<IBasic> element;  // the element that asked for the value, if any
  bool marked = false;
  std::size_t position = 0;  // of the id's first arrival in its group
};

// One packed value of a kind (KindValueBytes long) into an entry's
// initial and run values (and extras), and back, appended to `out`.
void DecodeKindValue(int kind, const BYTE* value, ValueEntry& entry);
void EncodeKindValue(int kind, const ValueEntry& entry, ValueBytes& out);

struct ValueGroup {
  int group = 0;
  int kind = 0;
  bool supported = false;
  std::size_t valueBytes = 0;
  std::size_t recordSize = 0;  // id + value
  std::size_t readPosition = 0;
  std::unordered_map<std::int32_t, ValueEntry> entries;
  std::vector<std::int32_t> order;  // ids in arrival order

  explicit ValueGroup(int groupNumber);
  ValueEntry* Find(std::int32_t id);
  // Appends a value under its id (the first value of an id is kept).
  ValueEntry& Add(std::int32_t id);
};

class CResourceValueStore {
 public:
  // Takes a header block: drops the groups, keeps the header and gives the
  // total length of the data that follows (0 when the block's length is no
  // multiple of 4).
  std::size_t Decode(std::span<const BYTE> header);
  // Decodes the data the header announced; false (nothing changed beyond
  // the dropped groups) when its length differs from the total. Unsupported
  // or malformed groups are left empty.
  bool Decode(std::span<const BYTE> data, std::size_t length);

  // A group from the image compiler: each value is both the initial and the
  // run value; the extras are integer 0.
  void AddGroup(int group, std::span<const std::pair<std::int32_t, kvo::com::Variant>> values);

  // The first group (in order) holding the id.
  ValueEntry* Find(std::int32_t id);
  const ValueEntry* Find(std::int32_t id) const;
  // 1: the values of resource 114; 2: the controller's clock (the date of
  // resource 111, the time of day of 112, checked against the weekday of
  // 110). Empty for other numbers or when a value is missing.
  std::optional<std::pair<kvo::com::Variant, kvo::com::Variant>> FindSpecial(int n) const;

  // Copies the values of the controller's store into this one, entry by
  // entry, where the initial values still agree (the project did not
  // change them); marks what it copied. Groups 13, 15, 16 and 17 (the
  // mode-select and system records) are left alone.
  void Merge(const CResourceValueStore& other);

  // All values as the controller takes them at a simulation stop: the
  // header block, then the data blocks. Values are first refreshed from the
  // elements that asked for them. Empty when a group does not fit the
  // header's 16-bit length.
  std::optional<std::vector<ValueBytes>> EncodeAll();
  // The run values to keep at a download of the same project: merges the
  // controller's store, then the header block and the marked values with
  // their positions. Empty when a group or a position does not fit its
  // 16-bit field.
  std::optional<std::vector<ValueBytes>> EncodeMarked(const CResourceValueStore& controller);

  // The run values of the first 128 system inputs (group 11) as 16 bytes,
  // bit i for input i. False when the group or an input is missing or not
  // boolean.
  bool InputBitmap(std::span<BYTE, 16> out) const;

  void Clear();

  // IResourceValueSet, answered from this store.
  HRESULT GetResourceValue(LONG id, IUnknown* element, VARIANT* ini, VARIANT* run, VARIANT* iniEx, VARIANT* runEx);
  HRESULT GetSpecialResourceValue(LONG n, VARIANT* ini, VARIANT* run) const;

  const std::vector<ValueGroup>& Groups() const { return groups_; }
  const ValueBytes& Header() const { return header_; }

 private:
  std::vector<ValueGroup> groups_;
  ValueBytes header_;
  std::size_t total_ = 0;
};

}  // namespace kvo::access
