// The tables the project does not list as resources: the controller's own
// event records (POWERUP, mode select, WEEK, DATE, CLOCK), the constants,
// the mirrors of the 128 system outputs and inputs, the events reachable
// from each system input, and the reference index, which is not sent.

#include <algorithm>
#include <unordered_set>

#include "ImageTables.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::access::image {

using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::link::ERR_ELEMENT_NOT_FOUND;
using kvo::link::ERR_TOO_MANY_EVENTS;

namespace {

const RecordLayout &kBit = kBitValue, &kByte = kByteRange, &kLong = kLongRange;

// --- the five system records ------------------------------------------------------

struct SystemRecordSpec {
  // Goes to the base class as the group's kind and to EventCode to find the code of an event.
  std::uint8_t kind;
  std::uint32_t id;
  std::uint8_t attribute;
  const RecordLayout* fields;
  // Has to match fields in number and order: one value for the bit layout, three for the range
  // layouts.
  std::vector<std::int64_t> values;
  bool initialFalse;  // the value handed to the store: false, else empty
  const char* text;   // the events' Value text; null for mode select
  bool limited;       // more than 256 events is an error
};

SystemRecordSpec SystemRecordOf(TableId id) {
  switch (id) {
    case TableId::PowerupRecord: return {14, 113, 0, &kBit, {0}, true, "POWERUP", false};
    case TableId::ModeSelectRecord: return {13, 114, 3, &kBit, {0}, true, nullptr, true};
    case TableId::WeekRecord: return {15, 110, 2, &kByte, {0, 0, 6}, false, "WEEK", true};
    case TableId::DateRecord: return {16, 111, 2, &kLong, {0, 257, 0x270F0C1F}, false, "DATE", true};
    // Stands for the clock record: MakeSystemTable calls this with the five record ids alone, and
    // the other four have their own case.
    default: return {17, 112, 2, &kLong, {0, 0, 86399000}, false, "CLOCK", false};
  }
}

// The record has no element: nothing finds it, while conditions name it
// by its kind code.
class CSystemRecordTable : public CGroupTable {
 public:
  // Bases are initialised before members, so spec.kind and spec.fields are read before spec is
  // moved into spec_.
  CSystemRecordTable(CImageBuilder& builder, IBasic* root, SystemRecordSpec spec)
      : CGroupTable(builder, root, spec.kind, spec.fields), spec_(std::move(spec)) {
    // The one record is made here, not in a Collect, and Resolve relies on it when it takes
    // records.front().
    ResourceRecord r;
    r.head.id = spec_.id;
    r.head.attribute = spec_.attribute;
    r.values = spec_.values;
    if (spec_.initialFalse) r.initial = Variant(false);
    group_.records.push_back(std::move(r));
  }

  // Walks the event elements, keeps those whose Value text belongs to this record and appends them
  // to the group one after the other. The record then needs no more than the index of the first
  // and the count.
  HRESULT Resolve() override {
    std::vector<ComPtr<IBasic>> events;
    if (HRESULT hr = Walk(WalkRule({etype::Event}), &events); FAILED(hr)) return hr;
    ResourceHead& head = group_.records.front().head;
    std::size_t count = 0;
    for (const auto& event : events) {
      const std::string text = ValueTextOf(event.Get());
      std::uint16_t code = 0;
      if (!spec_.text) {
        // Mode select has two texts and so two codes, MSA 77 and MSB 76; its events carry no
        // parameter and keep operand 0.
        if (text != "MSA" && text != "MSB") continue;
        code = text == "MSA" ? 77 : 76;
      } else {
        if (text != spec_.text) continue;
        // The record has one event of its own; the controller raises it
        // whatever method the event element names, as the simulator does.
        code = EventCode(spec_.kind, MainTypeOf(event.Get())).value_or(*EventCode(spec_.kind, DefaultMainType()));
      }
      EventEntry entry{code, 0, 0};
      if (spec_.text) {
        // Results other than S_OK, success codes included, end the whole resolve and go back to
        // the caller.
        if (HRESULT hr = AppendParameter(LinkOf(event.Get()).Get(), group_.operands, &entry.operand); hr != S_OK) {
          return hr;
        }
      }
      entry.firstStep = ProgramStepOf(event.Get());
      // Set at the first match, while the list still ends where this record's run begins. With no
      // match it keeps its default and eventCount is 0.
      if (count == 0) head.firstEvent = static_cast<std::uint32_t>(group_.events.size());
      group_.events.push_back(entry);
      ++count;
    }
    // 256 events pass and 257 fail. The check comes before eventCount is written, so a failed
    // resolve leaves the count as it was.
    if (spec_.limited && count > 256) return ERR_TOO_MANY_EVENTS;
    head.eventCount = count;
    return S_OK;
  }

 private:
  // The fallback for an event whose own main type has no code. Resolve evaluates it for each
  // matching event, needed or not, and dereferences the result, so EventCode must know 5 for kind
  // 15 and 10 for kinds 14, 16 and 17.
  LONG DefaultMainType() const { return spec_.kind == 15 ? 5 : 10; }

  SystemRecordSpec spec_;
};

// --- constants --------------------------------------------------------------------

constexpr FieldSpec kConst8Fields[] = {U8};
constexpr FieldSpec kConst16Fields[] = {U16};
constexpr FieldSpec kConst32Fields[] = {U32};
constexpr RecordLayout kConst8{kConst8Fields}, kConst16{kConst16Fields}, kConst32{kConst32Fields};

// Holds the constants of one width. The selector (0, 1 or 2) decides which element types are
// walked, which layout is written and which section it goes to. values_ and index_ grow in step,
// so an element's index is the position of its value in the section.
class CConstTable : public CSectionTable {
 public:
  CConstTable(CImageBuilder& builder, IBasic* root, std::uint8_t selector) : CSectionTable(builder, root), selector_(selector) {}

  HRESULT Collect() override {
    static constexpr LONG kConstant = 1;
    const WalkRule rule = selector_ == 0   ? WalkRule({9, 15}, {kConstant})
                                : selector_ == 1 ? WalkRule({11, 12}, {kConstant})
                                                 : WalkRule({13, 14, 16, 23}, {kConstant});
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(rule, &found); FAILED(hr)) return hr;
    for (auto& element : found) {
      const std::int64_t v = ControllerValue(TypeOf(element.Get()), ValuesOf(element.Get()).initial);
      // Added before the push, while values_.size() is still the position the new value will take:
      // 0 for the first constant, 1 for the second.
      index_.Add(element.Get(), static_cast<std::uint32_t>(values_.size()));
      values_.push_back(v);
    }
    return S_OK;
  }

  bool FindElement(IBasic* element, ElementRef* where) override {
    // An element that is not a constant of this width gives false and leaves *where untouched.
    const auto position = index_.Find(element);
    if (!position) return false;
    *where = {1, selector_, *position};
    return true;
  }

 protected:
  void WriteSections(ImageLayout& out) override {
    // With no constants the section is left out altogether rather than written empty.
    if (values_.empty()) return;
    const RecordLayout& layout = selector_ == 0 ? kConst8 : selector_ == 1 ? kConst16 : kConst32;
    // Sections count from 1 and selectors from 0, so the 8-bit constants go to section 1 and the
    // 32-bit ones to section 3.
    out.BeginSection(static_cast<std::uint16_t>(selector_ + 1));
    for (std::int64_t v : values_) out.Append(layout, {v});
  }

 private:
  std::uint8_t selector_;
  std::vector<std::int64_t> values_;
  ElementIndex index_;
};

// --- mirrors and the input event closure ---------------------------------------------

class CMirrorTable : public CGroupTable {
 public:
  // type: 127 system-output mirror, 128 system-input mirror, 135 closure.
  CMirrorTable(CImageBuilder& builder, IBasic* root, LONG type)
      : CGroupTable(builder, root, *KindOfType(type), &kBit), type_(type) {}

  HRESULT Collect() override {
    // The 128 records exist whether or not the project has the elements; a slot without one keeps
    // value 0 and initial false.
    group_.records.resize(128);
    for (std::uint32_t n = 0; n < 128; ++n) {
      ResourceRecord& r = group_.records[n];
      // The type sits in the low byte and the slot above it: slot 2 of the output mirror has id
      // 127 + 512 = 639.
      r.head.id = static_cast<std::uint32_t>(type_) + 256 * n;
      r.values = {0};
      r.initial = Variant(false);
      if (type_ == 127) {
        // One link is pushed per record in slot order, so link n belongs to record n and the index
        // can be written before the push.
        r.head.firstLink = n;
        r.head.linkCount = 1;
        group_.links.push_back({12, n});
      }
    }
    std::vector<ComPtr<IBasic>> found;
    const LONG source = type_ == 127 ? etype::SystemOutput : etype::SystemInput;
    if (HRESULT hr = Walk(WalkRule({source}, {10}), &found); FAILED(hr)) return hr;
    for (auto& element : found) {
      // Drops the low byte of the id and leaves the slot: id 0x0305 belongs to slot 3. If two
      // elements share a slot, the one walked last wins.
      const std::uint32_t slot = IdOf(element.Get()) >> 8;
      if (slot >= 128) continue;  // no mirror beyond the controller's slots
      ResourceRecord& r = group_.records[slot];
      const ResourceValues values = ValuesOf(element.Get());
      r.head.attribute = (FlagsOf(element.Get()) >> 1) & 1;
      // A value that cannot be read as a number counts as 0 and a nonzero one as 1. The initial
      // value below is kept as it came.
      r.values = {values.initial.ToI4().value_or(0) != 0 ? 1 : 0};
      r.initial = values.initial;
      // The move empties element, so it has to come after the reads of its flags and values above.
      r.element = std::move(element);
    }
    group_.Reindex();
    return S_OK;
  }

  // The closure: every event reachable from a system input through links.
  HRESULT Complete() override {
    // Mirrors are finished after Collect. The closure reads the events, operands and links of
    // other tables through the builder, so those must be resolved before this runs.
    if (type_ != 135) return S_OK;
    for (std::uint32_t n = 0; n < group_.records.size(); ++n) {
      ResourceRecord& r = group_.records[n];
      if (!r.element) continue;
      // Kept per input: links that form a circle end, yet two inputs that lead to the same record
      // both get its events.
      std::unordered_set<std::uint32_t> visited;
      std::size_t count = 0;
      r.head.firstEvent = 0;
      // Depth first, each record's events before those of its targets.
      std::vector<LinkEntry> pending{{11, n}};
      while (!pending.empty()) {
        const LinkEntry at = pending.back();
        pending.pop_back();
        // Packs kind and index into one key, with the kind in the low byte: kind 11, index 2 gives
        // 523. Keys stay distinct as long as kinds are below 256.
        if (!visited.insert(at.kind + at.index * 256).second) continue;
        EntryView view;
        if (!builder().FindEntry(at.kind, at.index, &view) || !view.record) continue;
        // The view's lists belong to another table; copy what is needed first.
        const ResourceHead head = *view.record;
        const std::vector<EventEntry> events(view.events.begin(), view.events.end());
        const std::vector<OperandEntry> operands(view.operands.begin(), view.operands.end());
        const std::vector<LinkEntry> links(view.links.begin(), view.links.end());
        // Bounded by the record's count and by the list's real length, so a run that goes past the
        // end is cut short.
        for (std::size_t e = 0; e < head.eventCount && head.firstEvent + e < events.size(); ++e) {
          EventEntry copy = events[head.firstEvent + e];
          const auto code = ClosureCode(copy.code);
          if (!code) continue;
          copy.code = *code;
          // These two codes carry a parameter. Its index counts in the source table's operands, so
          // the operand is copied over and renumbered: with 9 operands here already, the copy
          // becomes number 9.
          if (copy.code == 109 || copy.code == 110) {
            if (copy.operand < operands.size()) {
              const OperandEntry parameter = operands[copy.operand];
              copy.operand = static_cast<std::uint32_t>(group_.operands.size());
              group_.operands.push_back(parameter);
            }
          } else {
            copy.operand = 0;
          }
          if (count == 0) r.head.firstEvent = static_cast<std::uint32_t>(group_.events.size());
          group_.events.push_back(copy);
          ++count;
        }
        // Pushed from last to first because the stack is popped from its end: of links A and B, A
        // is followed first, with what lies behind it, and then B.
        for (std::size_t l = head.linkCount; l > 0; --l) {
          const std::size_t at_link = head.firstLink + l - 1;
          if (at_link < links.size()) pending.push_back(links[at_link]);
        }
      }
      r.head.eventCount = count;
    }
    return S_OK;
  }

 private:
  // Translates a record's event code into the code used in the closure, for example 76 into 107.
  // Codes without an entry give nullopt, and Complete leaves their events out.
  static std::optional<std::uint16_t> ClosureCode(std::uint16_t code) {
    switch (code) {
      case 2: return 109;
      case 3: return 110;
      case 76: return 107;
      case 77: return 108;
      case 113: return 113;
      case 114: return 114;
      default: return std::nullopt;
    }
  }

  LONG type_;
};

// --- the reference index ------------------------------------------------------------

class CReferenceIndex : public CImageTable {
 public:
  using CImageTable::CImageTable;

  HRESULT Collect() override {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 23, 26, 27, 28}, {3, 4}), &found); FAILED(hr)) {
      return hr;
    }
    for (auto& element : found) {
      // The target is the parent of the element behind the second link. It may be null; the pair
      // is stored all the same, and FindElement then answers false.
      ComPtr<IBasic> target = ParentOf(Link2Of(element.Get()).Get());
      pairs_.push_back({std::move(element), std::move(target)});
    }
    return S_OK;
  }

  bool FindElement(IBasic* element, ElementRef* where) override {
    // A reference whose target is a reference again would ask back here
    // without end; such a chain names no resource.
    if (searching_) return false;
    for (const Pair& p : pairs_) {
      if (p.reference.Get() != element) continue;
      if (!p.target) return false;
      // The builder may ask this table again during the lookup; the flag makes that inner call
      // fail. It is cleared before returning, so the next lookup starts fresh.
      searching_ = true;
      const bool found = builder().FindElement(p.target.Get(), where);
      searching_ = false;
      return found;
    }
    return false;
  }

  bool FindReferences(IBasic* resource, std::vector<ComPtr<IBasic>>* refs) override {
    refs->clear();
    for (const Pair& p : pairs_) {
      if (p.target.Get() == resource) refs->push_back(p.reference);
    }
    // True even when nothing refers to the resource: an empty list is an answer too.
    return true;
  }

 private:
  struct Pair {
    ComPtr<IBasic> reference, target;
  };
  std::vector<Pair> pairs_;
  bool searching_ = false;
};

}  // namespace

// The constants differ in their selector and the mirrors in their type number, so one class serves
// several ids. An id that belongs to none of these tables gives null, which the caller has to
// expect.
std::unique_ptr<CImageTable> MakeSystemTable(TableId id, CImageBuilder& builder, IBasic* root) {
  switch (id) {
    case TableId::PowerupRecord:
    case TableId::ModeSelectRecord:
    case TableId::WeekRecord:
    case TableId::DateRecord:
    case TableId::ClockRecord: return std::make_unique<CSystemRecordTable>(builder, root, SystemRecordOf(id));
    case TableId::Constants8: return std::make_unique<CConstTable>(builder, root, 0);
    case TableId::Constants16: return std::make_unique<CConstTable>(builder, root, 1);
    case TableId::Constants32: return std::make_unique<CConstTable>(builder, root, 2);
    case TableId::SystemOutputMirror: return std::make_unique<CMirrorTable>(builder, root, 127);
    case TableId::SystemInputMirror: return std::make_unique<CMirrorTable>(builder, root, 128);
    case TableId::InputEventClosure: return std::make_unique<CMirrorTable>(builder, root, 135);
    case TableId::ReferenceIndex: return std::make_unique<CReferenceIndex>(builder, root);
    default: return nullptr;
  }
}

}  // namespace kvo::access::image
