// The program table: every action and condition of the project, and every
// simple program compiled into runs of steps with its branches and cases.

#include <algorithm>
#include <functional>

#include "ImageTables.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::access::image {

using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;
using kvo::link::ERR_BAD_LOGIC;
using kvo::link::ERR_ELEMENT_NOT_FOUND;
using kvo::link::ERR_NO_METHOD_CODE;
using kvo::link::ERR_PROGRAM_STRUCTURE;

namespace {

// The layouts fix the field order of the records. The value lists in WriteSections must follow it,
// one value per field with the Reserved ones left out: a step's {op, index} fills U8 and Index16,
// and Reserved(2) takes nothing.
constexpr FieldSpec kStepFields[] = {U8, Index16, Reserved(2)};
constexpr FieldSpec kActionFields[] = {U8, Index16, Reserved(1), U16, Reserved(2), Index16, Reserved(2)};
constexpr FieldSpec kBranchFields[] = {Index16, Reserved(2), Index16, Reserved(2), Index16, Reserved(2)};
constexpr FieldSpec kConditionFields[] = {U16, Reserved(2), Index16, Reserved(2)};
constexpr FieldSpec kGroupEntryFields[] = {U8, Index16, Reserved(2), U16, Reserved(2)};
constexpr FieldSpec kCaseFields[] = {U16, Reserved(2), Index16, Reserved(2), Index16, Reserved(2), U8, Index16, Reserved(2)};
constexpr FieldSpec kCase8Fields[] = {U16, Index16, Reserved(2), U8};
constexpr FieldSpec kCase16Fields[] = {U16, Index16, Reserved(2), U16};
constexpr FieldSpec kCase32Fields[] = {U16, Index16, Reserved(2), U32};
constexpr RecordLayout kStep{kStepFields}, kAction{kActionFields}, kBranch{kBranchFields},
    kCondition{kConditionFields}, kGroupEntry{kGroupEntryFields}, kCase{kCaseFields}, kCase8{kCase8Fields},
    kCase16{kCase16Fields}, kCase32{kCase32Fields};

struct Code {
  LONG mainType;
  std::uint16_t code;
};

std::optional<std::uint16_t> Pick(std::initializer_list<Code> codes, LONG mainType) {
  for (const Code& c : codes) {
    if (c.mainType == mainType) return c.code;
  }
  return std::nullopt;
}

// The code depends on the target's kind as well as the MainType: 30 gives 12 on kind 0 but 40 on
// kind 2. A pair without a row, such as kind 2 with MainType 20, makes CompileActions fail.
std::optional<std::uint16_t> ActionCode(int kind, LONG mainType) {
  switch (kind) {
    case 0: return Pick({{10, 15}, {30, 12}}, mainType);
    case 1: case 9: case 12: case 25: case 26: case 27: case 29:
      return Pick({{10, 1}, {20, 2}, {30, 4}, {35, 3}, {40, 5}}, mainType);
    case 8: case 11: return Pick({{10, 1}, {20, 2}, {30, 4}, {40, 5}}, mainType);
    case 2: case 22: return Pick({{10, 34}, {30, 40}, {90, 41}, {100, 42}}, mainType);
    case 3: return Pick({{10, 34}, {30, 40}, {84, 38}, {87, 39}, {90, 41}, {100, 42}}, mainType);
    case 4: return Pick({{10, 52}, {30, 49}, {90, 50}, {100, 51}, {200, 53}}, mainType);
    case 5: return Pick({{10, 54}, {30, 55}}, mainType);
    case 6: return Pick({{10, 8}, {20, 9}, {30, 12}, {84, 10}, {87, 11}}, mainType);
    case 7:
      return Pick({{10, 65}, {25, 66}, {30, 69}, {90, 70}, {100, 71}, {190, 72}, {200, 73}, {210, 74}, {220, 75}},
                  mainType);
    case 10: return Pick({{30, 62}, {90, 63}, {100, 64}}, mainType);
    default: return std::nullopt;
  }
}

// Where a condition's operand comes from.
enum class Src : std::uint8_t { None, L, L2, Clock, Week, Date, Mode };
struct ConditionCode {
  std::uint16_t code;
  Src first, second;
};

// Picks the code and also the operands it needs, in the order they are stored. MainTypes may share
// a code and differ in operands: for kind 5, 15 gives code 28 with the date and the link, 30 gives
// code 28 with the two links.
std::optional<ConditionCode> ConditionCodeOf(int kind, LONG mainType) {
  struct Row {
    LONG mainType;
    ConditionCode c;
  };
  auto pick = [mainType](std::initializer_list<Row> rows) -> std::optional<ConditionCode> {
    for (const Row& r : rows) {
      if (r.mainType == mainType) return r.c;
    }
    return std::nullopt;
  };
  using enum Src;
  // The compare families: the fixed operand (clock, calendar) or two links.
  auto compare = [&](Src fixed, std::initializer_list<std::pair<LONG, std::uint16_t>> withFixed,
                     std::initializer_list<std::pair<LONG, std::uint16_t>> withLinks) -> std::optional<ConditionCode> {
    for (const auto& [m, code] : withFixed) {
      if (m == mainType) return ConditionCode{code, fixed, L};
    }
    for (const auto& [m, code] : withLinks) {
      if (m == mainType) return ConditionCode{code, L, L2};
    }
    return std::nullopt;
  };
  switch (kind) {
    case 0:
      return compare(Week, {{10, 4}, {45, 6}, {55, 2}, {65, 7}, {75, 3}}, {{30, 4}, {50, 2}, {60, 6}, {70, 3}, {80, 7}});
    case 1: case 8: case 9: case 11: case 12: case 25: case 26: case 27: case 29:
      return pick({{10, {29, L, None}}, {20, {30, L, None}}, {30, {0, L, L2}}, {40, {1, L, L2}}});
    case 2: case 3: case 22:
      return pick({{10, {31, L, None}}, {30, {10, L, L2}}, {40, {11, L, L2}}, {50, {8, L, L2}}, {60, {12, L, L2}},
                   {70, {9, L, L2}}, {80, {13, L, L2}}});
    case 4:
      return compare(Clock, {{10, 27}, {45, 14}, {55, 16}, {65, 15}, {75, 17}},
                     {{30, 27}, {50, 14}, {60, 16}, {70, 15}, {80, 17}});
    case 5:
      return compare(Date, {{15, 28}, {45, 18}, {55, 20}, {65, 19}, {75, 21}},
                     {{30, 28}, {50, 18}, {60, 20}, {70, 19}, {80, 21}});
    case 6: return compare(None, {}, {{30, 4}, {40, 5}, {50, 2}, {60, 6}, {70, 3}, {80, 7}});
    case 7:
      return pick({{10, {49, L, None}}, {50, {45, L, L2}}, {60, {47, L, L2}}, {70, {46, L, L2}}, {80, {48, L, L2}},
                   {200, {50, L, None}}, {210, {51, L, None}}, {220, {52, L, None}}});
    case 10: return compare(None, {}, {{30, 24}, {50, 22}, {60, 25}, {70, 23}, {80, 26}});
    default: return std::nullopt;
  }
}

// op decides what index refers to: 1 is a run elsewhere in steps_, 2 an entry of actions_, 3 one
// of branches_, 4 one of cases_. Op 0 ends a run and its index is 0.
struct Step {
  std::uint8_t op;
  std::uint32_t index;
};
// target is a position in the table of its kind, parameter a position in actionOperands_. An
// action without a parameter also has 0 there, the same as the first operand's position.
struct ActionRecord {
  std::uint8_t kind;
  std::uint32_t target;
  std::uint16_t code;
  std::uint32_t parameter;
};
struct BranchRecord {
  std::uint32_t group, whenTrue, otherwise;
};
// Only the first operand's position is kept. A second operand is found right behind it in
// conditionOperands_, so the two must be appended together.
struct ConditionRecord {
  std::uint16_t code;
  std::uint32_t operand;
};
// type 2 makes index the start of a nested group in groupEntries_, type 3 makes it a position in
// conditions_. op is the group's operator, replaced by 0xFFFF in the last entry.
struct GroupEntry {
  std::uint8_t type;
  std::uint32_t index;
  std::uint16_t op;
};
// firstEntry counts within the value list of this width only, so it means nothing without width.
// variable is a position in caseVariables_ and otherwise one in steps_.
struct CaseRecord {
  std::uint16_t width;
  std::uint32_t variable, firstEntry, otherwise;
};
struct CaseEntry {
  std::uint16_t skip;
  std::uint32_t step;
  std::uint32_t value;
};

// The order the controller searches a case's values in: a binary tree laid
// out with each entry followed by its upper subtree, its skip leading to
// its lower subtree.
std::vector<CaseEntry> CaseOrder(const std::vector<CaseEntry>& sorted) {
  std::vector<CaseEntry> out;
  const int m = static_cast<int>(sorted.size());
  // One or two values need no tree: they stay in ascending order with skip 0 and the last is
  // repeated, so 5, 9 becomes 5, 9, 9.
  if (m <= 2) {
    out = sorted;
    if (!out.empty()) out.push_back(out.back());
    return out;
  }
  // Emits the values a to b and returns how many entries that made. Three values 1, 2, 3 come out
  // as 2, 3, 3, 1, 1 with the skips 3, 2, 0, 0, 0: three entries on from the 2 lies the 1.
  std::function<int(int, int)> emit = [&](int a, int b) -> int {
    const int c = a + (b - a) / 2;
    const std::size_t d = out.size();
    out.push_back(sorted[c]);
    int e = 0;
    // The range holds a single value here, since the middle is rounded down. Such a leaf is
    // written twice, the copy with skip 0.
    if (c + 1 > b) {
      CaseEntry copy = sorted[c];
      copy.skip = 0;
      out.push_back(copy);
      e = 2;
    } else {
      e = emit(c + 1, b) + 1;
    }
    // The skip covers the entry itself and its upper part, or a leaf and its copy, which is what e
    // counts. The lowest value has nothing below it and so gets 0.
    out[d].skip = c != 0 ? static_cast<std::uint16_t>(e) : 0;
    if (c - 1 < a) return e;
    return e + emit(a, c - 1);
  };
  emit(0, m - 1);
  // The list ends with a leaf and its copy, and a leaf's skip of 2 would point past the end. With
  // five values that leaf is the second value; with three it is the first, whose skip is 0
  // already.
  out[out.size() - 2].skip = 0;
  return out;
}

// Compiles in three passes into flat lists that refer to one another by position. Nothing may be
// reordered or removed once appended, because positions already handed out would then be wrong.
class CProgramTable : public CSectionTable {
 public:
  using CSectionTable::CSectionTable;

  // The order matters: CompilePrograms looks actions and conditions up in the indexes the first
  // two passes fill, and an element absent there ends in ERR_BAD_LOGIC.
  HRESULT Prepare() override {
    if (HRESULT hr = CompileActions(); hr != S_OK) return hr;
    if (HRESULT hr = CompileConditions(); hr != S_OK) return hr;
    return CompilePrograms();
  }

  // Compares by interface pointer against the programs compiled so far, so it finds nothing until
  // Prepare has run. Without a match *step is left as it was.
  bool FindProgram(IBasic* program, std::uint32_t* step) override {
    for (const auto& [element, first] : programs_) {
      if (element.Get() == program) {
        *step = first;
        return true;
      }
    }
    return false;
  }

 protected:
  void WriteSections(ImageLayout& out) override {
    out.BeginSection(4);
    for (const Step& s : steps_) out.Append(kStep, {s.op, s.index});
    out.BeginSection(9);
    for (const ActionRecord& a : actions_) out.Append(kAction, {a.kind, a.target, a.code, a.parameter});
    out.BeginSection(10);
    for (const OperandEntry& o : actionOperands_) out.Append(o);
    out.BeginSection(5);
    for (const BranchRecord& b : branches_) out.Append(kBranch, {b.group, b.whenTrue, b.otherwise});
    out.BeginSection(8);
    for (const OperandEntry& o : conditionOperands_) out.Append(o);
    out.BeginSection(7);
    for (const ConditionRecord& c : conditions_) out.Append(kCondition, {c.code, c.operand});
    out.BeginSection(6);
    for (const GroupEntry& g : groupEntries_) out.Append(kGroupEntry, {g.type, g.index, g.op});
    out.BeginSection(19);
    // The literal 1 fills the U8 field that kCase has between the first entry and the default's
    // step; without it otherwise would land in the wrong field.
    for (const CaseRecord& c : cases_) out.Append(kCase, {c.width, c.variable, c.firstEntry, 1, c.otherwise});
    out.BeginSection(20);
    for (const OperandEntry& o : caseVariables_) out.Append(o);
    out.BeginSection(21);
    out.BeginSection(22);
    const RecordLayout* layouts[] = {&kCase8, &kCase16, &kCase32};
    for (int w = 0; w < 3; ++w) {
      out.BeginSection(static_cast<std::uint16_t>(23 + w));
      for (const CaseEntry& e : caseEntries_[w]) out.Append(*layouts[w], {e.skip, e.step, e.value});
    }
  }
  bool SentWhenEmpty() const override { return true; }

 private:
  // A resource or constant as an operand: found, and a record or a constant.
  HRESULT Operand(IBasic* element, OperandEntry* operand) {
    if (!element || !builder().FindElement(element, operand) || operand->isConstant > 1) return ERR_ELEMENT_NOT_FOUND;
    return S_OK;
  }

  HRESULT CompileActions() {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({etype::Action}), &found); FAILED(hr)) return hr;
    for (const auto& action : found) {
      ActionRecord record{};
      const LONG mainType = MainTypeOf(action.Get());
      // These three MainTypes act on no element, so the link isn't read: kind is 15 and the code
      // counts up from 76, 0x10000002 giving 77.
      if (mainType >= 0x10000001 && mainType <= 0x10000003) {
        record = {15, 0, static_cast<std::uint16_t>(76 + (mainType - 0x10000001)), 0};
      } else {
        ElementRef target;
        const ComPtr<IBasic> link = LinkOf(action.Get());
        if (!link || !builder().FindElement(link.Get(), &target)) return ERR_ELEMENT_NOT_FOUND;
        const auto code = ActionCode(target.kind, mainType);
        if (!code) return ERR_NO_METHOD_CODE;
        record = {target.kind, target.index, *code, 0};
      }
      if (const ComPtr<IBasic> parameter = Link2Of(action.Get())) {
        OperandEntry operand;
        if (HRESULT hr = Operand(parameter.Get(), &operand); hr != S_OK) return hr;
        record.parameter = static_cast<std::uint32_t>(actionOperands_.size());
        actionOperands_.push_back(operand);
      }
      actionIndex_.Add(action.Get(), static_cast<std::uint32_t>(actions_.size()));
      actions_.push_back(record);
    }
    return S_OK;
  }

  HRESULT CompileConditions() {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({etype::Condition}), &found); FAILED(hr)) return hr;
    for (const auto& condition : found) {
      ConditionCode code{};
      const std::string text = ValueTextOf(condition.Get());
      const ComPtr<IBasic> link = LinkOf(condition.Get());
      // MSA and MSB need no link: their operand is the fixed Mode entry, and their codes 30 and 29
      // are those a kind 1 resource gets for MainType 20 and 10. Another text is refused.
      if (!text.empty()) {
        if (text != "MSA" && text != "MSB") return ERR_NO_METHOD_CODE;
        code = {static_cast<std::uint16_t>(text == "MSA" ? 30 : 29), Src::Mode, Src::None};
      } else {
        const auto kind = KindOfType(TypeOf(link.Get()));
        if (!link || !kind) return ERR_ELEMENT_NOT_FOUND;
        const auto found_code = ConditionCodeOf(*kind, MainTypeOf(condition.Get()));
        if (!found_code) return ERR_NO_METHOD_CODE;
        code = *found_code;
      }
      ConditionRecord record{code.code, 0};
      bool first = true;
      // Appends up to two operands and records where the first one went. With five entries already
      // in the list, L and L2 take positions 5 and 6 and the record holds 5.
      for (Src src : {code.first, code.second}) {
        OperandEntry operand;
        switch (src) {
          case Src::None: continue;
          case Src::L:
            if (HRESULT hr = Operand(link.Get(), &operand); hr != S_OK) return hr;
            break;
          case Src::L2:
            if (HRESULT hr = Operand(Link2Of(condition.Get()).Get(), &operand); hr != S_OK) return hr;
            break;
          case Src::Clock: operand = {0, 17, 0}; break;
          case Src::Week: operand = {0, 15, 0}; break;
          case Src::Date: operand = {0, 16, 0}; break;
          case Src::Mode: operand = {0, 13, 0}; break;
        }
        if (first) record.operand = static_cast<std::uint32_t>(conditionOperands_.size());
        first = false;
        conditionOperands_.push_back(operand);
      }
      conditionIndex_.Add(condition.Get(), static_cast<std::uint32_t>(conditions_.size()));
      conditions_.push_back(record);
    }
    return S_OK;
  }

  // A program's first child must be its events list and the second its actions; later children are
  // not looked at. Only the actions are compiled here; the resource tables connect the events
  // through FindProgram.
  HRESULT CompilePrograms() {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({etype::Program}), &found); FAILED(hr)) return hr;
    for (const auto& program : found) {
      std::vector<ComPtr<IBasic>> children;
      if (HRESULT hr = Children(program.Get(), &children); hr != S_OK) return hr;
      if (children.size() < 2 || TypeOf(children[0].Get()) != etype::Events ||
          TypeOf(children[1].Get()) != etype::Actions) {
        return ERR_PROGRAM_STRUCTURE;
      }
      std::uint32_t first = 0;
      if (HRESULT hr = CompileRun(children[1].Get(), &first); hr != S_OK) return hr;
      // Holding the ComPtr keeps the element alive, so its address can't be reused while
      // FindProgram still compares against it.
      programs_.emplace_back(program, first);
    }
    return S_OK;
  }

  // All the children GetChildCount announces; a missing one is a fault of
  // the program's structure.
  static HRESULT Children(IBasic* e, std::vector<ComPtr<IBasic>>* out) {
    LONG count = 0;
    if (FAILED(e->GetChildCount(&count))) return ERR_PROGRAM_STRUCTURE;
    *out = ChildrenOf(e);
    // ChildrenOf stops quietly at the first missing sibling; comparing with the count turns that
    // into an error. A negative count is treated as 0.
    return out->size() == static_cast<std::size_t>(std::max<LONG>(count, 0)) ? S_OK : ERR_PROGRAM_STRUCTURE;
  }

  // An actions list into a run of steps ended by an end step.
  HRESULT CompileRun(IBasic* list, std::uint32_t* first) {
    std::vector<ComPtr<IBasic>> children;
    if (HRESULT hr = Children(list, &children); hr != S_OK) return hr;
    // The run is gathered locally because compiling a branch or case appends its own steps to
    // steps_. Written there directly, the steps of this list would be torn apart.
    std::vector<Step> run;
    for (const auto& child : children) {
      switch (TypeOf(child.Get())) {
        case etype::Action: {
          const auto index = actionIndex_.Find(child.Get());
          if (!index) return ERR_BAD_LOGIC;
          run.push_back({2, *index});
          break;
        }
        case etype::Branch: {
          std::uint32_t step = 0;
          if (HRESULT hr = CompileBranch(child.Get(), &step); hr != S_OK) return hr;
          // The branch is not placed inline: this step leads to the run CompileBranch has already
          // stored. A list with action 4 and a branch stored at 10 becomes {2, 4}, {1, 10}, {0,
          // 0}.
          run.push_back({1, step});
          break;
        }
        case etype::Case: {
          std::uint32_t step = 0;
          if (HRESULT hr = CompileCase(child.Get(), &step); hr != S_OK) return hr;
          run.push_back({1, step});
          break;
        }
        default: return ERR_PROGRAM_STRUCTURE;
      }
    }
    run.push_back({0, 0});
    *first = static_cast<std::uint32_t>(steps_.size());
    steps_.insert(steps_.end(), run.begin(), run.end());
    return S_OK;
  }

  // A branch: its conditions group, the run taken when the group holds and
  // the run taken otherwise. The run taken when the group holds is an
  // actions list of MainType 1 or 2, or the holder the text format gives
  // it; the simulator takes each container by its type wherever it stands,
  // so the image does too.
  HRESULT CompileBranch(IBasic* branch, std::uint32_t* step) {
    std::vector<ComPtr<IBasic>> children;
    if (HRESULT hr = Children(branch, &children); hr != S_OK) return hr;
    IBasic *group = nullptr, *whenTrue = nullptr, *otherwise = nullptr;
    for (const auto& child : children) {
      const LONG type = TypeOf(child.Get()), mainType = MainTypeOf(child.Get());
      IBasic** slot = nullptr;
      if (type == etype::Conditions || type == etype::Conditions2) {
        slot = &group;
      } else if (type == etype::CaseLinkHolder || (type == etype::Actions && (mainType == 1 || mainType == 2))) {
        slot = &whenTrue;
      } else if (type == etype::Actions && mainType == 0) {
        slot = &otherwise;
      }
      // An unknown child and a second child for a filled slot are both refused; the order of the
      // children doesn't matter.
      if (!slot || *slot) return ERR_PROGRAM_STRUCTURE;
      *slot = child.Get();
    }
    if (!group || !whenTrue) return ERR_PROGRAM_STRUCTURE;
    LONG members = 0;
    group->GetChildCount(&members);
    std::uint32_t groupIndex = 0;
    if (members > 0) {
      if (HRESULT hr = CompileGroup(group, &groupIndex); hr != S_OK) return hr;
    }
    std::uint32_t trueStep = 0;
    if (HRESULT hr = CompileRun(whenTrue, &trueStep); hr != S_OK) return hr;
    // A branch without conditions is just its true run: no BranchRecord is made, and the other
    // list is neither needed nor compiled.
    if (members <= 0) {
      *step = trueStep;
      return S_OK;
    }
    if (!otherwise) return ERR_PROGRAM_STRUCTURE;
    std::uint32_t otherStep = 0;
    if (HRESULT hr = CompileRun(otherwise, &otherStep); hr != S_OK) return hr;
    // Taken only after both runs are compiled, because nested branches add records of their own to
    // branches_ first.
    const auto index = static_cast<std::uint32_t>(branches_.size());
    branches_.push_back({groupIndex, trueStep, otherStep});
    *step = static_cast<std::uint32_t>(steps_.size());
    steps_.push_back({3, index});
    steps_.push_back({0, 0});
    return S_OK;
  }

  HRESULT CompileGroup(IBasic* group, std::uint32_t* first) {
    const LONG mainType = MainTypeOf(group);
    if (mainType != 0 && mainType != 1) return ERR_BAD_LOGIC;
    const std::uint16_t op = mainType == 0 ? 48 : 49;
    std::vector<ComPtr<IBasic>> members;
    if (HRESULT hr = Children(group, &members); hr != S_OK) return hr;
    // Gathered locally as in CompileRun: nested groups put their entries into groupEntries_ first,
    // and a group's own entries must lie together.
    std::vector<GroupEntry> entries;
    for (const auto& member : members) {
      const LONG type = TypeOf(member.Get());
      if (type == etype::Conditions || type == etype::Conditions2) {
        std::uint32_t nested = 0;
        if (HRESULT hr = CompileGroup(member.Get(), &nested); hr != S_OK) return hr;
        entries.push_back({2, nested, op});
      } else {
        const auto index = conditionIndex_.Find(member.Get());
        if (!index) return ERR_BAD_LOGIC;
        entries.push_back({3, *index, op});
      }
    }
    // The end mark takes the operator's place in the last entry, so three conditions under
    // MainType 0 carry 48, 48, 0xFFFF.
    if (!entries.empty()) entries.back().op = 0xFFFF;
    *first = static_cast<std::uint32_t>(groupEntries_.size());
    groupEntries_.insert(groupEntries_.end(), entries.begin(), entries.end());
    return S_OK;
  }

  // The last branch is the default, the ones before it belong to values. All runs are compiled
  // before this case's entries are appended, so cases nested in them can't split those entries.
  HRESULT CompileCase(IBasic* element, std::uint32_t* step) {
    std::vector<ComPtr<IBasic>> branches;
    if (HRESULT hr = Children(element, &branches); hr != S_OK) return hr;
    if (branches.empty()) return ERR_PROGRAM_STRUCTURE;
    for (const auto& b : branches) {
      if (TypeOf(b.Get()) != etype::Actions) return ERR_PROGRAM_STRUCTURE;
    }
    // Only the default: the simulator runs it whatever the variable holds.
    if (branches.size() == 1) return CompileRun(branches.front().Get(), step);

    const ComPtr<IBasic> variable = LinkOf(element);
    if (!variable) return ERR_BAD_LOGIC;
    OperandEntry operand;
    if (HRESULT hr = Operand(variable.Get(), &operand); hr != S_OK) return hr;
    // width is the position in caseEntries_, not a size: 0 for 8-bit values, 1 for 16, 2 for 32.
    // It follows from the variable's kind, and a kind outside the lists can't be switched on.
    int width = 0;
    switch (operand.kind) {
      case 0: case 6: case 15: case 20: case 21: case 22: case 23: width = 0; break;
      case 2: case 3: case 19: width = 1; break;
      case 4: case 5: case 10: case 16: case 17: width = 2; break;
      default: return ERR_ELEMENT_NOT_FOUND;
    }
    const LONG variableType = TypeOf(variable.Get());
    std::vector<CaseEntry> entries;
    for (std::size_t i = 0; i + 1 < branches.size(); ++i) {
      CaseEntry entry{0, 0, 0};
      if (HRESULT hr = CompileRun(branches[i].Get(), &entry.step); hr != S_OK) return hr;
      Variant value;
      if (auto caseValue = QueryAs<ICaseValue>(branches[i].Get())) caseValue->GetValue(&value);
      // The value is converted by the variable's type, as the resource tables convert their own
      // values: 60 for a time of day is stored as 60000.
      entry.value = static_cast<std::uint32_t>(ControllerValue(variableType, value));
      entries.push_back(entry);
    }
    std::uint32_t otherwise = 0;
    if (HRESULT hr = CompileRun(branches.back().Get(), &otherwise); hr != S_OK) return hr;
    // CaseOrder needs ascending values. The comparison is unsigned, so -1, stored as 4294967295,
    // comes after 1; equal values keep the order of the project.
    std::stable_sort(entries.begin(), entries.end(), [](const CaseEntry& a, const CaseEntry& b) { return a.value < b.value; });
    const std::vector<CaseEntry> ordered = CaseOrder(entries);
    auto& section = caseEntries_[width];
    const auto firstEntry = static_cast<std::uint32_t>(section.size());
    section.insert(section.end(), ordered.begin(), ordered.end());
    const auto variableIndex = static_cast<std::uint32_t>(caseVariables_.size());
    caseVariables_.push_back(operand);
    const auto index = static_cast<std::uint32_t>(cases_.size());
    cases_.push_back({static_cast<std::uint16_t>(width), variableIndex, firstEntry, otherwise});
    *step = static_cast<std::uint32_t>(steps_.size());
    steps_.push_back({4, index});
    steps_.push_back({0, 0});
    return S_OK;
  }

  std::vector<Step> steps_;
  std::vector<ActionRecord> actions_;
  std::vector<OperandEntry> actionOperands_;
  std::vector<BranchRecord> branches_;
  std::vector<OperandEntry> conditionOperands_;
  std::vector<ConditionRecord> conditions_;
  std::vector<GroupEntry> groupEntries_;
  std::vector<CaseRecord> cases_;
  std::vector<OperandEntry> caseVariables_;
  // One list for each width 0 to 2, written to sections 23 to 25.
  std::vector<CaseEntry> caseEntries_[3];
  ElementIndex actionIndex_, conditionIndex_;
  std::vector<std::pair<ComPtr<IBasic>, std::uint32_t>> programs_;
};

}  // namespace

std::unique_ptr<CImageTable> MakeProgramTable(CImageBuilder& builder, IBasic* root) {
  return std::make_unique<CProgramTable>(builder, root);
}

}  // namespace kvo::access::image
