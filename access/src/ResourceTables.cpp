// The resource tables of the image: one record per value resource of the
// project, with the links its value is passed on to and the events that
// fire on it.

#include <algorithm>
#include <array>

#include "ImageTables.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::access::image {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;
using kvo::link::ERR_ELEMENT_NOT_FOUND;
using kvo::link::ERR_TOO_MANY_EVENTS;
using kvo::link::ERR_TOO_MANY_LINKS;

// --- element readers ------------------------------------------------------------

std::optional<std::uint8_t> KindOfType(LONG type) {
  // CompileConditions chooses its codes by this kind, CompileActions by the kind of the record
  // found, so the numbers here and in SpecOf have to stay in step.
  static constexpr std::array<std::pair<LONG, std::uint8_t>, 22> kKinds = {{
      {9, 0}, {10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 6}, {16, 7}, {17, 8}, {18, 9}, {23, 10},
      {26, 11}, {27, 12}, {28, 13}, {113, 14}, {110, 15}, {111, 16}, {112, 17}, {127, 30}, {128, 31}, {135, 38},
  }};
  for (const auto& [t, kind] : kKinds) {
    if (t == type) return kind;
  }
  return std::nullopt;
}

// As with actions, the kind decides along with the MainType: 10 gives 76 for kind 1 but 81 for
// kind 2. An event without a row makes ResolveRecord fail with ERR_ELEMENT_NOT_FOUND.
std::optional<std::uint16_t> EventCode(int kind, LONG mainType) {
  struct Code {
    LONG mainType;
    std::uint16_t code;
  };
  auto pick = [mainType](std::initializer_list<Code> codes) -> std::optional<std::uint16_t> {
    for (const Code& c : codes) {
      if (c.mainType == mainType) return c.code;
    }
    return std::nullopt;
  };
  switch (kind) {
    case 1: case 8: case 9: case 11: case 12: case 25: case 26: case 27: case 29:
      return pick({{10, 76}, {20, 77}, {30, 2}, {40, 3}, {150, 114}, {155, 113}});
    case 2: case 3: case 22: return pick({{10, 81}, {30, 26}, {150, 118}, {155, 113}});
    case 4: return pick({{30, 64}, {150, 118}, {155, 113}});
    case 5: return pick({{30, 68}, {150, 120}, {155, 113}});
    case 6: return pick({{30, 8}, {150, 115}, {155, 113}});
    case 7: return pick({{10, 103}, {30, 101}, {150, 124}, {155, 113}});
    case 10: return pick({{30, 102}, {150, 121}, {155, 113}});
    case 14: return pick({{10, 76}});
    case 15: return pick({{5, 8}});
    case 16: return pick({{10, 68}});
    case 17: return pick({{10, 64}});
    case 38: return pick({{10, 107}, {20, 108}, {30, 109}, {40, 110}, {150, 114}, {155, 113}});
    default: return std::nullopt;
  }
}

LONG TypeOf(IBasic* e) {
  LONG v = 0;
  if (e) e->get_type(&v);
  return v;
}
LONG MainTypeOf(IBasic* e) {
  LONG v = 0;
  if (e) e->get_MainType(&v);
  return v;
}
LONG FlagsOf(IBasic* e) {
  LONG v = 0;
  if (e) e->get_flags(&v);
  return v;
}
std::uint32_t IdOf(IBasic* e) {
  LONG id = 0;
  if (auto ident = QueryAs<IIdent>(e)) ident->GetID(&id);
  return static_cast<std::uint32_t>(id);
}
std::string ValueTextOf(IBasic* e) {
  Bstr text;
  if (e && SUCCEEDED(e->get_Value(text.Out()))) return text.Ansi();
  return {};
}
ComPtr<IBasic> ParentOf(IBasic* e) {
  ComPtr<IBasic> p;
  if (e) e->get_Parent(p.ReleaseAndGetAddressOf());
  return p;
}
ComPtr<IBasic> LinkOf(IBasic* e) {
  ComPtr<IBasic> p;
  if (e) e->get_Link(p.ReleaseAndGetAddressOf());
  return p;
}
ComPtr<IBasic> Link2Of(IBasic* e) {
  ComPtr<IBasic> p;
  if (e) e->get_Link2(p.ReleaseAndGetAddressOf());
  return p;
}
std::vector<ComPtr<IBasic>> ChildrenOf(IBasic* e) {
  std::vector<ComPtr<IBasic>> out;
  LONG count = 0;
  if (!e || FAILED(e->GetChildCount(&count))) return out;
  ComPtr<IBasic> child;
  e->get_Child(child.ReleaseAndGetAddressOf());
  for (LONG i = 0; i < count && child; ++i) {
    // The sibling is fetched before child is moved into out, since the move leaves child empty.
    // The loop ends at the count or at the first missing sibling, whichever comes first, so the
    // result can be shorter than announced.
    ComPtr<IBasic> next;
    child->get_Sibling(next.ReleaseAndGetAddressOf());
    out.push_back(std::move(child));
    child = std::move(next);
  }
  return out;
}

ResourceValues ValuesOf(IBasic* e) {
  ResourceValues v;
  if (auto res = QueryAs<IRes>(e)) {
    res->GetInitValue(&v.initial);
    res->GetMinValue(&v.minimum);
    res->GetMaxValue(&v.maximum);
  }
  return v;
}

std::int64_t ControllerValue(LONG type, const Variant& v) {
  // Widened before the multiplication, so 3000000 gives 3000000000 instead of overflowing 32 bits.
  if (type == etype::TimeOfDay) return std::int64_t{v.ToI4().value_or(0)} * 1000;
  if (type == etype::Date) {
    SYSTEMTIME st;
    // The month goes above the low byte and the day into it, the year is dropped: 24 December is
    // 12 * 256 + 24 = 3096. A value that is no date gives 0.
    if (auto d = v.ToDate(); d && VariantTimeToSystemTime(*d, &st)) return st.wMonth * 256 + st.wDay;
    return 0;
  }
  return v.ToI4().value_or(0);
}

// --- resource groups ------------------------------------------------------------

void ResourceGroup::Reindex() {
  // index holds positions, so it must be rebuilt whenever records is sorted or refilled. Records
  // without an element, the empty slots of the system tables, can't be found through it.
  index.Clear();
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    if (records[i].element) index.Add(records[i].element.Get(), i);
  }
}

bool ResourceGroup::Find(IBasic* element, ElementRef* where) const {
  const auto position = index.Find(element);
  if (!position) return false;
  *where = {0, kind, *position};
  return true;
}

// The head is handed out by address, so the entry is valid only as long as records isn't resized
// or sorted.
bool ResourceGroup::Entry(int k, std::uint32_t i, EntryView* entry) const {
  if (k != kind || i >= records.size()) return false;
  *entry = {&records[i].head, links, events, operands};
  return true;
}

void ResourceGroup::InitialValues(image::InitialValues* values) const {
  values->clear();
  for (const ResourceRecord& r : records) values->emplace_back(static_cast<std::int32_t>(r.head.id), r.initial);
}

void ResourceGroup::WriteRecords(ImageLayout& out) const {
  out.BeginSection(static_cast<std::uint16_t>(kind * 256 + 13));
  for (const ResourceRecord& r : records) {
    const auto& v = r.values;
    // The layout's first field tells whether the record holds text. Otherwise the number of values
    // picks the call, as a braced list has a fixed length: one for a bit, three for initial value,
    // minimum and maximum.
    if (valueFields->fields()[0].kind == FieldKind::Text) {
      out.AppendHead(r.head, *valueFields, {std::string_view(r.text)});
    } else if (v.size() == 1) {
      out.AppendHead(r.head, *valueFields, {v[0]});
    } else if (v.size() == 3) {
      out.AppendHead(r.head, *valueFields, {v[0], v[1], v[2]});
    } else {
      out.AppendHead(r.head, *valueFields, {});  // refused by the layout: a record without its values
    }
  }
}

// Each kind owns four sections, numbered from its own base: kind 2 writes 525 to 528. The link,
// event and operand positions stored in the entries count within these lists of the group.
void ResourceGroup::Write(ImageLayout& out) const {
  WriteRecords(out);
  out.BeginSection(static_cast<std::uint16_t>(kind * 256 + 14));
  for (const LinkEntry& e : links) out.Append(e);
  out.BeginSection(static_cast<std::uint16_t>(kind * 256 + 15));
  for (const EventEntry& e : events) out.Append(e);
  out.BeginSection(static_cast<std::uint16_t>(kind * 256 + 16));
  for (const OperandEntry& e : operands) out.Append(e);
}

// --- links and events -----------------------------------------------------------

HRESULT CResourceTableBase::AppendParameter(IBasic* parameter, std::vector<OperandEntry>& operands,
                                            std::uint32_t* index) {
  *index = 0;
  // No parameter is no error. The index stays 0, which is also the position of the first operand.
  if (!parameter) return S_OK;
  ElementRef where;
  if (!builder().FindElement(parameter, &where) || where.isConstant > 1) return ERR_ELEMENT_NOT_FOUND;
  *index = static_cast<std::uint32_t>(operands.size());
  operands.push_back(where);
  return S_OK;
}

// Goes up two levels, from the event to its events list and on to the program. The program table
// must have been prepared by then, or no program is found and the event gets step 0.
std::uint32_t CResourceTableBase::ProgramStepOf(IBasic* event) {
  std::uint32_t step = 0;
  // An event outside a simple program of the program table points at step 0.
  if (!builder().FindProgram(ParentOf(ParentOf(event).Get()).Get(), &step)) return 0;
  return step;
}

// Fills the link and event counts and starts of one record. Everything appended for the record
// must lie together in group.links and group.events, because the head keeps just a start and a
// count.
HRESULT CResourceTableBase::ResolveRecord(ResourceGroup& group, std::size_t i, const ResolveRules& rules) {
  ResourceRecord& record = group.records[i];
  std::vector<ComPtr<IBasic>> sources{record.element};
  std::vector<ComPtr<IBasic>> refs;
  if (builder().FindReferences(record.element.Get(), &refs)) {
    sources.insert(sources.end(), refs.begin(), refs.end());
  }

  // Resolve may have stored a mirror link already. Then links starts at 1, firstLink keeps
  // pointing at the mirror, and the mirror counts towards the limit of 256.
  std::size_t links = record.head.linkCount;  // the seed, when there is one
  if (links == 0) record.head.firstLink = 0;
  std::vector<ComPtr<IBasic>> found;
  for (const auto& source : sources) {
    if (HRESULT hr = Walk(WalkRule({etype::LinkOut, etype::DoubleLink}), &found, 5, source.Get()); FAILED(hr)) return hr;
    for (const auto& link : found) {
      const ComPtr<IBasic> target = ParentOf(Link2Of(link.Get()).Get());
      ElementRef where;
      if (!target || !builder().FindElement(target.Get(), &where)) return ERR_ELEMENT_NOT_FOUND;
      if (links == 0) record.head.firstLink = static_cast<std::uint32_t>(group.links.size());
      group.links.push_back({where.kind, where.index});
      ++links;
    }
  }
  if (rules.limited && links > 256) return ERR_TOO_MANY_LINKS;
  record.head.linkCount = links;

  std::size_t events = 0;
  record.head.firstEvent = 0;
  for (const auto& source : sources) {
    auto res = QueryAs<IRes>(source.Get());
    if (!res) continue;
    ComPtr<IBasic> method;
    // GetMethodLink takes the current method in and puts the next one in the same variable; the
    // first call passes null. Attach takes over the returned reference without adding one, and the
    // old method is released only once its successor is held.
    for (;;) {
      IBasic* next = method.Get();
      if (FAILED(res->GetMethodLink(&next)) || !next) break;
      ComPtr<IBasic> held;
      held.Attach(next);
      method = std::move(held);
      // method has already moved on, so skipping a method here doesn't stop the walk.
      if (TypeOf(method.Get()) != etype::Event) continue;
      if (!rules.anyEventText && !ValueTextOf(method.Get()).empty()) continue;
      const auto code = EventCode(group.kind, MainTypeOf(method.Get()));
      if (!code) return ERR_ELEMENT_NOT_FOUND;
      EventEntry entry{*code, 0, 0};
      if (HRESULT hr = AppendParameter(Link2Of(method.Get()).Get(), group.operands, &entry.operand); hr != S_OK) {
        return hr;
      }
      entry.firstStep = ProgramStepOf(method.Get());
      if (events == 0) record.head.firstEvent = static_cast<std::uint32_t>(group.events.size());
      group.events.push_back(entry);
      ++events;
    }
  }
  if (rules.limited && events > 256) return ERR_TOO_MANY_EVENTS;
  record.head.eventCount = events;
  return S_OK;
}

namespace {

constexpr FieldSpec kTimerFields[] = {U32, Reserved(1), U32, Reserved(1), U32, Reserved(1)};
constexpr RecordLayout kTimer{kTimerFields};
const RecordLayout &kBool = kBitValue, &kByte = kByteRange, &kWord = kWordRange, &kLong = kLongRange;

struct TableSpec {
  LONG type;
  LONG mainType;
  std::uint8_t kind;
  const RecordLayout* fields;
};

std::optional<TableSpec> SpecOf(TableId id) {
  switch (id) {
    case TableId::SystemInputs: return TableSpec{etype::SystemInput, 10, 11, &kBool};
    case TableId::Inputs: return TableSpec{etype::Input, 10, 8, &kBool};
    case TableId::SystemOutputs: return TableSpec{etype::SystemOutput, 10, 12, &kBool};
    case TableId::Outputs: return TableSpec{etype::Output, 10, 9, &kBool};
    case TableId::Timers: return TableSpec{etype::Timer, 16, 7, &kTimer};
    case TableId::TimerTimes: return TableSpec{etype::TimerTime, 16, 10, &kLong};
    case TableId::Flags: return TableSpec{etype::Flag, 10, 1, &kBool};
    case TableId::Integers: return TableSpec{etype::Integer, 11, 2, &kWord};
    case TableId::Counters: return TableSpec{etype::Counter, 11, 3, &kWord};
    case TableId::TimesOfDay: return TableSpec{etype::TimeOfDay, 13, 4, &kLong};
    case TableId::Dates: return TableSpec{etype::Date, 14, 5, &kLong};
    case TableId::WeekDays: return TableSpec{etype::WeekDay, 9, 0, &kByte};
    case TableId::Enumerations: return TableSpec{etype::Enumeration, 15, 6, &kByte};
    default: return std::nullopt;
  }
}

// The value fields of a resource's record, by its family.
std::vector<std::int64_t> ValueFields(const TableSpec& spec, const ResourceValues& v) {
  // A bit record has one value, and anything other than 0 becomes 1. The number of values returned
  // here is what WriteRecords goes by.
  if (spec.fields == &kBool) return {v.initial.ToI4().value_or(0) != 0 ? 1 : 0};
  // A date's limits are fixed; the element's own minimum and maximum are not used.
  if (spec.type == etype::Date) return {ControllerValue(spec.type, v.initial), 257, 0x270F0C1F};
  return {ControllerValue(spec.type, v.initial), ControllerValue(spec.type, v.minimum),
          ControllerValue(spec.type, v.maximum)};
}

bool InSkippedContainer(IBasic* e) {
  const LONG parentType = TypeOf(ParentOf(e).Get());
  return parentType >= 65 && parentType <= 69;
}

// Collect settles the records and their positions, Resolve then fills in links and events. Links
// may lead into other tables, so those must be collected before this one is resolved.
class CResourceTable : public CGroupTable {
 public:
  CResourceTable(CImageBuilder& builder, IBasic* root, const TableSpec& spec)
      : CGroupTable(builder, root, spec.kind, spec.fields), spec_(spec) {}

  HRESULT Collect() override {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({spec_.type}, {spec_.mainType}), &found); FAILED(hr)) return hr;
    // The system tables have a fixed number of slots, so they are neither filtered by container
    // nor sorted.
    if (IsSystemTable()) return CollectSlots(found);
    for (auto& element : found) {
      if (InSkippedContainer(element.Get())) continue;
      group_.records.push_back(MakeRecord(std::move(element)));
    }
    // Elements with equal ids keep the order of the walk. The index is built after the sort, since
    // sorting changes the positions.
    std::stable_sort(group_.records.begin(), group_.records.end(),
                     [](const ResourceRecord& a, const ResourceRecord& b) { return a.head.id < b.head.id; });
    group_.Reindex();
    return S_OK;
  }

  HRESULT Resolve() override {
    const ResolveRules rules{.limited = spec_.kind != 7};  // the timer table has no limits
    for (std::size_t i = 0; i < group_.records.size(); ++i) {
      ResourceRecord& r = group_.records[i];
      // An empty slot gets no links, not even the mirror.
      if (!r.element) continue;
      if (IsSystemTable()) {
        // The record's mirror comes first.
        r.head.firstLink = static_cast<std::uint32_t>(group_.links.size());
        // linkCount must be 1 before ResolveRecord runs, or it would reset firstLink. The mirror
        // has the record's own position: slot 5 of kind 12 links to position 5 of kind 30, and
        // kind 11 links to kind 31.
        r.head.linkCount = 1;
        group_.links.push_back({static_cast<std::uint8_t>(spec_.kind == 12 ? 30 : 31), static_cast<std::uint32_t>(i)});
      }
      if (HRESULT hr = ResolveRecord(group_, i, rules); hr != S_OK) return hr;
    }
    return S_OK;
  }

 private:
  bool IsSystemTable() const { return spec_.kind == 11 || spec_.kind == 12; }

  ResourceRecord MakeRecord(ComPtr<IBasic> element) {
    ResourceRecord r;
    const ResourceValues values = ValuesOf(element.Get());
    r.head.id = IdOf(element.Get());
    // Bit 1 of the flags: 2 and 3 give 1, while 1 gives 0.
    r.head.attribute = (FlagsOf(element.Get()) >> 1) & 1;
    r.initial = values.initial;
    r.values = ValueFields(spec_, values);
    r.element = std::move(element);
    return r;
  }

  // 128 slots in slot order; an element goes to the slot its id names.
  HRESULT CollectSlots(std::vector<ComPtr<IBasic>>& found) {
    group_.records.resize(128);
    for (std::uint32_t n = 0; n < 128; ++n) {
      ResourceRecord& r = group_.records[n];
      // The counterpart of the slot computation below: the slot number sits above the low byte, so
      // an id of 0x031A belongs to slot 3. Slots without an element are written too, with the
      // value 0.
      r.head.id = static_cast<std::uint32_t>(spec_.type) + 256 * n;
      r.initial = Variant(false);
      r.values = {0};
    }
    for (auto& element : found) {
      const std::uint32_t slot = IdOf(element.Get()) >> 8;
      // A slot beyond the controller's 128 has no record: it is left out
      // rather than written past the table.
      if (slot >= 128) continue;
      // Replaces the whole placeholder, its id included. If two elements name one slot, the later
      // one stays.
      group_.records[slot] = MakeRecord(std::move(element));
    }
    group_.Reindex();
    return S_OK;
  }

  TableSpec spec_;
};

}  // namespace

std::unique_ptr<CImageTable> MakeResourceTable(TableId id, CImageBuilder& builder, IBasic* root) {
  const auto spec = SpecOf(id);
  // An id without a row in SpecOf gives null, which the caller has to test.
  if (!spec) return nullptr;
  return std::make_unique<CResourceTable>(builder, root, *spec);
}

}  // namespace kvo::access::image
