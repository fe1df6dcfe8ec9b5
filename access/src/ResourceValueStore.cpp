/*
 * Holds a controller's value table as groups of entries, each with an initial and a run value, and
 * converts it between bytes and Variants. The header Decode comes first: it stores the header and
 * the announced total, and the data Decode then cuts the bytes into groups by that header.
 * EncodeAll writes the values back in the received order, while EncodeMarked first merges another
 * store and writes just the entries the merge marked. GetResourceValue links an element to its
 * entry, and EncodeAll later asks that element for newer values. The store takes no lock, so
 * callers must serialise access.
 */
#include "kvo/access/ResourceValueStore.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kvo/access/Blocks.h"
#include "kvo/com/Date.h"

namespace kvo::access {

using kvo::com::Variant;

namespace {

// The value kind of each group number.
constexpr std::array<int, kValueGroupCount> kGroupKinds = {
    2, 1, 5, 5, 12, 13, 2, 8, 1, 1,   // 0..9
    11, 1, 1, 1, 1, 2, 13, 12, 0, 0,  // 10..19
    0, 0, 2, 0, 0, 1, 1, 1, 0, 1,     // 20..29
    0, 0, 0, 0, 0, 0, 0, 0, 0,        // 30..38
};

// Groups whose values the controller keeps for itself at a download.
bool KeptByController(int group) { return group == 13 || group == 15 || group == 16 || group == 17; }

// Least significant byte first: the bytes 34 12 give 0x1234. With n above 4 the shift would exceed
// the 32-bit result.
std::uint32_t ReadLe(const BYTE* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
// Bytes of v above n are dropped, so a negative number in two bytes keeps its low 16 bits: -1
// becomes FF FF.
void WriteLe(BYTE* p, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// True is stored as 1, not as VARIANT_TRUE (-1), so readers must test against zero.
Variant Bool01(bool on) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = on ? 1 : 0;
  return v;
}

bool IsNull(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// A value that does not convert counts as 0, so encoding writes a zero instead of failing.
std::int32_t NumberOf(const Variant& v) { return v.ToI4().value_or(0); }

// Day and month of a date value.
std::optional<std::pair<int, int>> DayMonth(const Variant& v) {
  const auto date = v.ToDate();
  if (!date) return std::nullopt;
  const auto parts = kvo::com::PartsFromDate(*date);
  if (!parts) return std::nullopt;
  return std::pair<int, int>(parts->wDay, parts->wMonth);
}

// The current UTC time of day as a fraction of a day.
double UtcTimeOfDay() {
  using namespace std::chrono;
  // Whole seconds since midnight, so 12:00:00 is 43200 / 86400 = 0.5.
  const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(now % 86400) / 86400.0;
}

// Half of a value: the initial or the run value (with its state byte for
// kind 8).
Variant DecodeHalf(int kind, const BYTE* p, std::size_t half, Variant* extra) {
  Variant v;
  switch (kind) {
    case 1: return Bool01(p[0] != 0);
    case 2: return Variant(static_cast<std::int32_t>(p[0]));
    // The cast through a signed byte keeps the sign: 0xFF reads as -1 here and as 255 in kind 2.
    // Kinds 5 and 4 differ in the same way for two bytes.
    case 3: return Variant(static_cast<std::int32_t>(static_cast<std::int8_t>(p[0])));
    case 4: return Variant(static_cast<std::int32_t>(ReadLe(p, 2)));
    case 5: return Variant(static_cast<std::int32_t>(static_cast<std::int16_t>(ReadLe(p, 2))));
    case 6: case 7: case 11: return Variant(static_cast<std::int32_t>(ReadLe(p, 4)));
    case 8: {
      // A half of kind 8 has five bytes, the number and then its state. States other than 1 and 2
      // are read as 0, so such a byte comes back as 0 when the entry is encoded again.
      const BYTE state = p[4];
      *extra = Variant(static_cast<std::int32_t>(state == 1 || state == 2 ? state : 0));
      return Variant(static_cast<std::int32_t>(ReadLe(p, 4)));
    }
    case 9: case 10: {
      // Text may fill its half without a terminating zero, so the length is bounded by half: 16
      // bytes for kind 9, 32 for kind 10.
      const auto* end = static_cast<const BYTE*>(std::memchr(p, 0, half));
      const std::size_t n = end ? static_cast<std::size_t>(end - p) : half;
      return Variant::Ansi(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    // The remainder is lost: 2500 reads as 2 and is written back as 2000.
    case 12: return Variant(static_cast<std::int32_t>(ReadLe(p, 4) / 1000));
    case 13: {
      // The bytes are day, month and a two-byte year: 0F 03 E8 07 is 15 March 2024.
      const auto date = kvo::com::DateFromParts(static_cast<int>(ReadLe(p + 2, 2)), p[1], p[0]);
      if (!date) return v;  // no calendar day: no value
      return Variant::Date(*date + UtcTimeOfDay());
    }
    default: return v;
  }
}

// Expects p to be zeroed, as EncodeKindValue does. Short text is padded that way, and a date that
// does not convert leaves four zero bytes.
void EncodeHalf(int kind, const Variant& value, const Variant& extra, BYTE* p, std::size_t half) {
  switch (kind) {
    case 1: p[0] = NumberOf(value) != 0 ? 1 : 0; return;
    case 2: case 3: p[0] = static_cast<BYTE>(NumberOf(value)); return;
    case 4: case 5: WriteLe(p, 2, static_cast<std::uint32_t>(NumberOf(value))); return;
    case 6: case 7: case 11: WriteLe(p, 4, static_cast<std::uint32_t>(NumberOf(value))); return;
    case 8:
      WriteLe(p, 4, static_cast<std::uint32_t>(NumberOf(value)));
      p[4] = static_cast<BYTE>(NumberOf(extra));
      return;
    case 9: case 10: {
      const std::string text = value.ToAnsi().value_or(std::string());
      // Longer text is cut at half, and text of exactly that length gets no terminator, which
      // DecodeHalf accepts.
      std::memcpy(p, text.data(), std::min(text.size(), half));
      return;
    }
    // The product is unsigned, so a large number wraps around instead of overflowing a signed
    // type.
    case 12: WriteLe(p, 4, static_cast<std::uint32_t>(NumberOf(value)) * 1000u); return;
    // Day and month go into the low two bytes and the year bytes stay zero: 15 March is 15 + 3 *
    // 256 = 783, written 0F 03 00 00.
    case 13:
      // The controller keeps its own year.
      if (const auto dm = DayMonth(value)) WriteLe(p, 4, static_cast<std::uint32_t>(dm->first + dm->second * 256));
      return;
    default: return;
  }
}

// Whether the project still starts the resource where the controller's
// copy started it: booleans by truth value, dates by day and month (the
// controller's copy carries its own year), the rest by value.
bool SameInitialValue(int kind, const Variant& a, const Variant& b) {
  // A missing value equals another missing value, but never a present one.
  if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
  if (kind == 1) {
    // If either side does not convert to a number the values count as different, even when both
    // fail.
    const auto x = a.ToI4(), y = b.ToI4();
    return x && y && (*x != 0) == (*y != 0);
  }
  if (kind == 13) {
    const auto x = DayMonth(a), y = DayMonth(b);
    return x && y && *x == *y;
  }
  // Anything but VARCMP_EQ, a failed comparison included, counts as different, and Merge then
  // leaves the entry alone.
  return VarCmp(&a, &b, 0, 0) == VARCMP_EQ;
}

}  // namespace

// The first half of the bytes is the initial value and the second the run value. p must have
// KindValueBytes(kind) readable bytes; a kind without a size leaves the entry untouched. The
// extras are set for kind 8 alone.
void DecodeKindValue(int kind, const BYTE* p, ValueEntry& e) {
  const std::size_t half = KindValueBytes(kind) / 2;
  if (half == 0) return;
  e.initial = DecodeHalf(kind, p, half, &e.initialExtra);
  e.run = DecodeHalf(kind, p + half, half, &e.runExtra);
}

void EncodeKindValue(int kind, const ValueEntry& e, ValueBytes& out) {
  const std::size_t bytes = KindValueBytes(kind);
  const std::size_t at = out.size();
  // The new bytes must be zero because EncodeHalf does not write all of them. The pointers below
  // are taken after this call, since growing may move the buffer.
  out.resize(at + bytes, 0);
  const std::size_t half = bytes / 2;
  if (half == 0) return;
  EncodeHalf(kind, e.initial, e.initialExtra, out.data() + at, half);
  EncodeHalf(kind, e.run, e.runExtra, out.data() + at + half, half);
}

// Both -1 and the table's 0 have no size in KindValueBytes, so either makes a group unsupported.
int GroupKind(int group) { return group >= 0 && group < kValueGroupCount ? kGroupKinds[group] : -1; }

// The size covers both halves, initial and run, so it must stay even. Kind 8 has 2 * (4 + 1) = 10
// bytes.
std::size_t KindValueBytes(int kind) {
  switch (kind) {
    case 1: case 2: case 3: return 2;
    case 4: case 5: return 4;
    case 6: case 7: case 11: case 12: case 13: return 8;
    case 8: return 10;
    case 9: return 32;
    case 10: return 64;
    default: return 0;
  }
}

// A type that is not listed, such as VT_BOOL or VT_BSTR, gives no class at all, which callers must
// tell apart from class 0.
std::optional<int> VariantTypeClass(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_CY: case 15: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: return 0;
    case VT_I2: case VT_I4: case VT_UI4: return 1;
    case VT_R4: case VT_R8: case VT_ERROR: case VT_I1: case VT_UI1: return 2;
    default: return std::nullopt;
  }
}

// Resource types 13 and 14 yield the number forms that EncodeHalf writes for kinds 12 and 13, so
// 15 March becomes 783. A value of type 14 without a valid date gives 0.
std::int32_t ValueToImageNumber(VARIANT* value, LONG resourceType) {
  Variant v;
  if (value) v.Attach(value);
  switch (resourceType) {
    case 13: return static_cast<std::int32_t>(static_cast<std::uint32_t>(NumberOf(v)) * 1000u);
    case 14: {
      const auto dm = DayMonth(v);
      return dm ? dm->first + dm->second * 256 : 0;
    }
    default: return NumberOf(v);
  }
}

// --- ValueGroup -----------------------------------------------------------

ValueGroup::ValueGroup(int groupNumber) : group(groupNumber), kind(GroupKind(groupNumber)) {
  valueBytes = KindValueBytes(kind);
  supported = valueBytes > 0;
  // Each received record starts with a four-byte id, so a group of kind 5 has records of 4 + 4 = 8
  // bytes. The size is never zero, even for an unsupported group.
  recordSize = valueBytes + 4;
}

ValueEntry* ValueGroup::Find(std::int32_t id) {
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : &it->second;
}

// A repeated id gets another place in order but keeps its one entry and its first position. For
// the ids 7, 9, 7 the order has three places and entry 7 has position 0. Callers detect the repeat
// because position + 1 is then not the size of order.
ValueEntry& ValueGroup::Add(std::int32_t id) {
  auto [it, fresh] = entries.try_emplace(id);
  // Must run before the push, while the size of order is still the index this id will get.
  if (fresh) it->second.position = order.size();
  order.push_back(id);
  return it->second;
}

// --- CResourceValueStore ----------------------------------------------------

std::size_t CResourceValueStore::Decode(std::span<const BYTE> header) {
  groups_.clear();
  header_.assign(header.begin(), header.end());
  total_ = 0;
  // Such a header announces 0 bytes, so the data Decode accepts nothing but a length of 0 after
  // it.
  if (header.size() % 4 != 0) return 0;
  for (std::size_t i = 0; i < header.size(); i += 4) total_ += ReadLe(&header[i + 2], 2);
  return total_;
}

bool CResourceValueStore::Decode(std::span<const BYTE> data, std::size_t length) {
  // The length must equal the sum from the header Decode. Groups are emptied there and not here,
  // so each table needs its own header Decode first.
  if (length != total_ || data.size() < length) return false;
  // A header that is no whole number of entries announces nothing: its
  // lengths do not describe the data.
  if (header_.size() % 4 != 0) return true;
  std::size_t offset = 0;
  int group = 0;
  const std::size_t entries = header_.size() / 4;
  // The last header entry closes the list and makes no group, matching the zero entry
  // HeaderAndBlocks appends. Writing i + 1 keeps an empty header from wrapping below zero.
  for (std::size_t i = 0; i + 1 < entries; ++i) {
    const BYTE* h = &header_[4 * i];
    const std::size_t share = ReadLe(h + 2, 2);
    const std::span<const BYTE> bytes = data.subspan(offset, share);
    // Advanced before any skip below, so the shares of later groups stay aligned.
    offset += share;
    // An entry of another flavour keeps the group number of the entry before it.
    if (h[0] == kFlavourValues) group = h[1];
    if (group > kValueGroupCount - 1) continue;
    ValueGroup& g = groups_.emplace_back(group);
    // The group stays in the list without entries, so it keeps its place in the header when the
    // store is encoded.
    if (!g.supported || bytes.size() % g.recordSize != 0) continue;
    for (std::size_t at = 0; at < bytes.size(); at += g.recordSize) {
      const auto id = static_cast<std::int32_t>(ReadLe(&bytes[at], 4));
      ValueEntry& e = g.Add(id);
      // For a repeated id the first record's value stays.
      if (e.position + 1 == g.order.size()) DecodeKindValue(g.kind, &bytes[at + 4], e);
    }
  }
  return true;
}

void CResourceValueStore::AddGroup(int group, std::span<const std::pair<std::int32_t, Variant>> values) {
  ValueGroup& g = groups_.emplace_back(group);
  g.entries.reserve(values.size());
  g.order.reserve(values.size());
  for (const auto& [id, value] : values) {
    ValueEntry& e = g.Add(id);
    // The first value given for an id wins; a repeat only adds a place in the order.
    if (e.position + 1 != g.order.size()) continue;
    e.initial = value;
    e.run = value;
    e.initialExtra = Variant(std::int32_t{0});
    e.runExtra = Variant(std::int32_t{0});
  }
}

// If several groups hold the id, the one earliest in the list answers.
ValueEntry* CResourceValueStore::Find(std::int32_t id) {
  for (ValueGroup& g : groups_) {
    if (ValueEntry* e = g.Find(id)) return e;
  }
  return nullptr;
}

const ValueEntry* CResourceValueStore::Find(std::int32_t id) const {
  return const_cast<CResourceValueStore*>(this)->Find(id);
}

// Number 1 is the entry 114 as it stands. Number 2 is a point in time built from the run values of
// 111 and 112, and it also requires a weekday from 0 to 6 in 110. Any other number, or a missing
// part, gives nothing.
std::optional<std::pair<Variant, Variant>> CResourceValueStore::FindSpecial(int n) const {
  if (n == 1) {
    const ValueEntry* e = Find(114);
    if (!e) return std::nullopt;
    return std::pair<Variant, Variant>(e->initial, e->run);
  }
  if (n != 2) return std::nullopt;
  const ValueEntry* date = Find(111);
  const ValueEntry* time = Find(112);
  const ValueEntry* weekday = Find(110);
  if (!date || !time || !weekday) return std::nullopt;
  const auto day = date->run.ToDate();
  const auto seconds = time->run.ToI4();
  const auto wd = weekday->run.ToI4();
  if (!day || !seconds || !wd || *wd < 0 || *wd > 6 || *seconds < 0) return std::nullopt;
  const auto parts = kvo::com::PartsFromDate(*day);
  if (!parts) return std::nullopt;
  // Just the calendar day of the date is used, so the time of day added at decoding drops out. The
  // seconds are split: 45296 becomes 12:34:56.
  const auto clock = kvo::com::DateFromParts(parts->wYear, parts->wMonth, parts->wDay, *seconds / 3600,
                                             *seconds / 60 % 60, *seconds % 60);
  if (!clock) return std::nullopt;
  const Variant value = Variant::Date(*clock);
  return std::pair<Variant, Variant>(value, value);
}

// Takes over the other store's run values where both start from the same initial value. An entry
// whose initial value differs keeps its own run value and gets no mark here.
void CResourceValueStore::Merge(const CResourceValueStore& other) {
  for (const ValueGroup& og : other.groups_) {
    if (KeptByController(og.group)) continue;
    for (std::int32_t id : og.order) {
      const ValueEntry& theirs = og.entries.at(id);
      for (ValueGroup& g : groups_) {
        ValueEntry* mine = g.Find(id);
        if (!mine) continue;
        if (!KeptByController(g.group) && SameInitialValue(g.kind, mine->initial, theirs.initial)) {
          mine->run = theirs.run;
          mine->runExtra = theirs.runExtra;
          mine->marked = true;
        }
        // The first group with this id decides, even when its values were not taken.
        break;
      }
    }
  }
}

namespace {

// The header entry of a group; false when its length does not fit.
bool PutHeaderEntry(ValueBytes& header, BYTE flavour, int group, std::size_t length) {
  // The length field has 16 bits. A group above 65535 bytes makes the whole encoding fail instead
  // of announcing a wrong length.
  if (length > 0xFFFF) return false;
  header.push_back(flavour);
  header.push_back(static_cast<BYTE>(group));
  PutU16(header, static_cast<unsigned>(length));
  return true;
}

std::vector<ValueBytes> HeaderAndBlocks(ValueBytes header, const ValueBytes& data, BlockCutter& cutter) {
  // The closing zero entry, which the data Decode leaves out of its groups.
  PutU32(header, 0);
  std::vector<ValueBytes> out;
  out.push_back(std::move(header));
  for (ValueBytes& block : CopyBlocks(data, cutter.Finish())) out.push_back(std::move(block));
  return out;
}

}  // namespace

std::optional<std::vector<ValueBytes>> CResourceValueStore::EncodeAll() {
  for (ValueGroup& g : groups_) {
    for (auto& [id, e] : g.entries) {
      auto res = kvo::com::QueryAs<IRes>(e.element.Get());
      if (!res) continue;
      Variant ini, run, state;
      // The results go into locals first, so a failing element leaves the stored values as they
      // were.
      if (SUCCEEDED(res->GetResourceValues(&ini, &run, &state))) {
        e.initial = std::move(ini);
        e.run = std::move(run);
        e.runExtra = std::move(state);
      }
    }
  }
  ValueBytes header, data;
  BlockCutter cutter(kValueBlockLimit);
  for (const ValueGroup& g : groups_) {
    const std::size_t bytes = g.supported ? g.valueBytes : 0;
    // The length counts places in order, repeats included, because the loop below writes each of
    // them. The records carry no id, so their order alone says which value is whose.
    if (!PutHeaderEntry(header, kFlavourValues, g.group, g.order.size() * bytes)) return std::nullopt;
    if (!g.supported) continue;
    for (std::int32_t id : g.order) {
      EncodeKindValue(g.kind, g.entries.at(id), data);
      cutter.Entry(bytes);
    }
  }
  return HeaderAndBlocks(std::move(header), data, cutter);
}

std::optional<std::vector<ValueBytes>> CResourceValueStore::EncodeMarked(const CResourceValueStore& controller) {
  // The merge sets the marks counted below, so it must come first.
  Merge(controller);
  ValueBytes header, data;
  BlockCutter cutter(kValueBlockLimit);
  for (const ValueGroup& g : groups_) {
    std::size_t marked = 0;
    if (g.supported) {
      // Entries are counted once per id, and the loop below skips repeated places, so the
      // announced length fits: three marked entries of kind 5 take 3 * (4 + 2) = 18 bytes.
      for (const auto& [id, e] : g.entries) marked += e.marked ? 1 : 0;
    }
    if (!PutHeaderEntry(header, kFlavourPositioned, g.group, marked * (g.valueBytes + 2))) return std::nullopt;
    if (marked == 0) continue;
    for (std::size_t pos = 0; pos < g.order.size(); ++pos) {
      const ValueEntry& e = g.entries.at(g.order[pos]);
      if (!e.marked || e.position != pos) continue;
      // A position is sent in two bytes.
      if (pos > 0xFFFF) return std::nullopt;
      PutU16(data, static_cast<unsigned>(pos));
      EncodeKindValue(g.kind, e, data);
      cutter.Entry(g.valueBytes + 2);
    }
  }
  return HeaderAndBlocks(std::move(header), data, cutter);
}

// The place in the group's order is the bit number: place 10 sets bit 2 of byte 1. The first group
// 11 must hold at least 128 booleans; on false, out may be partly filled and must not be used.
bool CResourceValueStore::InputBitmap(std::span<BYTE, 16> out) const {
  std::fill(out.begin(), out.end(), BYTE{0});
  for (const ValueGroup& g : groups_) {
    if (g.group != 11) continue;
    if (g.order.size() < 128) return false;
    for (std::size_t i = 0; i < 128; ++i) {
      const ValueEntry& e = g.entries.at(g.order[i]);
      if (e.run.vt != VT_BOOL) return false;
      if (e.run.boolVal != 0) out[i / 8] |= static_cast<BYTE>(1u << (i % 8));
    }
    return true;
  }
  return false;
}

void CResourceValueStore::Clear() {
  groups_.clear();
  header_.clear();
  total_ = 0;
}

HRESULT CResourceValueStore::GetResourceValue(LONG id, IUnknown* element, VARIANT* ini, VARIANT* run,
                                              VARIANT* iniEx, VARIANT* runEx) {
  ValueEntry* e = Find(id);
  if (!e) return E_FAIL;
  if (ini) e->initial.CopyTo(ini);
  if (run) e->run.CopyTo(run);
  if (iniEx) e->initialExtra.CopyTo(iniEx);
  if (runEx) e->runExtra.CopyTo(runEx);
  // Remembered so that EncodeAll can ask this element for its current values.
  e->element = kvo::com::QueryAs<IBasic>(element);
  return S_OK;
}

HRESULT CResourceValueStore::GetSpecialResourceValue(LONG n, VARIANT* ini, VARIANT* run) const {
  auto values = FindSpecial(n);
  if (!values) return E_FAIL;
  if (ini) values->first.CopyTo(ini);
  if (run) values->second.CopyTo(run);
  return S_OK;
}

}  // namespace kvo::access
