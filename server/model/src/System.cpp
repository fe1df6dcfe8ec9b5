// System events and the mode-select condition.

#include "kvo/server/System.h"

#include "kvo/server/Guarded.h"
#include "LogicRun.h"
#include "kvo/server/DialogProvider.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;

namespace {

// Gives system events and the mode-select condition one stored value word and decides whether the
// state it names holds now. In XML the word appears as a short attribute value, translated both
// ways by a pair of matching arrays. Both Evaluate methods take their answer from StateHolds,
// which asks the simulator when there is one. The event then runs the methods of its parent, while
// the condition hands its answer to DecideChain.
constexpr const char* kModeA = "MSA";
constexpr const char* kModeB = "MSB";
constexpr const char* kPowerUp = "POWERUP";
constexpr const char* kPowerDown = "POWERDOWN";

// An attribute that names one of two states by a word of its own.
template <const char* const* Words, const char* const* Values>
std::string_view GetState(CBasic& e, bool& present, LONG, std::string&) {
  // With the mode arrays, the stored value "MSB" matches index 1 and is given out as "B". A value
  // from the other pair, such as "POWERUP", matches neither entry and leaves the attribute marked
  // as not present.
  const std::string_view value = e.ValueView();
  for (int i = 0; i < 2; ++i) {
    if (value == Values[i]) {
      present = true;
      return Words[i];
    }
  }
  present = false;
  return {};
}

// The reverse of GetState: "DOWN" is stored as "POWERDOWN". A word outside the pair returns false
// and leaves the element's value as it was.
template <const char* const* Words, const char* const* Values>
bool SetState(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  if (a.parsedText.empty()) return true;  // left out: no state named
  for (int i = 0; i < 2; ++i) {
    if (a.parsedText == Words[i]) {
      e.SetValueText(Values[i]);
      return true;
    }
  }
  return false;
}

// Words and values are paired by position, and both loops run over exactly two entries, so an
// array and its partner must keep the same order and length.
constexpr const char* kModeWords[] = {"A", "B"};
constexpr const char* kModeValues[] = {kModeA, kModeB};
constexpr const char* kPowerWords[] = {"UP", "DOWN"};
constexpr const char* kPowerValues[] = {kPowerUp, kPowerDown};

void DeclareMode(TagRow& row) {
  xmlattr::Common(row.descriptor);
  row.descriptor.DeclareEnumeration("mode", "(A | B)", &GetState<kModeWords, kModeValues>,
                                    &SetState<kModeWords, kModeValues>);
}

void DeclareSysEvent(TagRow& row) {
  // One declare function serves both rows of the event's table, so the tag decides which attribute
  // the row gets.
  if (row.tag == "event_modeselect") return DeclareMode(row);
  xmlattr::Common(row.descriptor);
  row.descriptor.DeclareEnumeration("type", "(UP | DOWN)", &GetState<kPowerWords, kPowerValues>,
                                    &SetState<kPowerWords, kPowerValues>);
}

}  // namespace

// --- the shared part -----------------------------------------------------------------

HRESULT CSysLogic::EditProperties(IUnknown* pCmd, LONG) {
  return editing_.EditInEditingMode(*this, pCmd, dlg::Generic);
}

// With a simulator, r starts at 1, so the state counts as holding if the call leaves it untouched.
// Without one, "MSB" alone answers 0; "MSA" and both power words answer 1.
LONG CSysLogic::StateHolds() {
  const std::string value = Value();
  if (ISimulator* sim = Simulator()) {
    Bstr condition = Bstr::FromAnsi(value);
    LONG r = 1;
    sim->EvaluateSysCondition(condition.Get(), &r);
    return r;
  }
  return value == kModeB ? 0 : 1;
}

// --- the system event ----------------------------------------------------------------

ElementTagTable& CSysEvent::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_SysEvent), &DeclareSysEvent);
  return table;
}

CSysEvent::CSysEvent() {
  SetType(elem::TypeEvent);
  SetTagTable(Tags());
}

// The row numbers follow the order of kSysEvent: 0 is event_modeselect and 1 is event_power. Both
// rows have type 200, so the value has to tell them apart. For other values *row is not written.
bool CSysEvent::FindTagRowByType(std::size_t* row) const {
  const std::string value = Value();
  if (value == kModeA || value == kModeB) {
    *row = 0;
  } else if (value == kPowerUp || value == kPowerDown) {
    *row = 1;
  } else {
    return false;
  }
  return true;
}

HRESULT CSysEvent::SetSimPtr(ISimulator* pSimulator) {
  CMethod::SetSimPtr(pSimulator);
  // An event without a value names no state to wait for, so it is not subscribed.
  if (pSimulator && !Value().empty()) pSimulator->Subscribe(Self(), 0, kvo::sim::SubscribeSystemEvent);
  return S_OK;
}

HRESULT CSysEvent::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    CountStep(info, counter);
    // The program runs with a word of the event's own, not the caller's.
    LONG word = elem::UpdateCheckpoints;
    *pVal = StateHolds();
    // A zero word from the caller asks for the answer alone: *pVal is already set, and nothing is
    // logged or executed.
    if (*info == 0) return S_OK;
    if ((*info & elem::UpdateCheckpoints) != 0) {
      if (*pVal == 0) return S_OK;
      // The checkpoint gets the address of word and can clear it, which ends the evaluation before
      // the parent's methods run. What it leaves there otherwise is passed on to Execute.
      if (ISimulator* sim = Simulator()) sim->CheckPoint(Self(), nullptr, nullptr, &word, counter);
      if (word == 0) return S_OK;
    }
    if (*pVal == 0) return S_OK;
    LogChange();
    if (auto events = MethodOf(ParentPtr())) events->Execute(&word, counter);
    return S_OK;
  });
}

HRESULT CSysEvent::EditProperties(IUnknown*, LONG) {
  DocumentMode(Document());
  return E_FAIL;
}

// --- the mode-select condition -------------------------------------------------------------

ElementTagTable& CSysCondition::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_SysCondition), &DeclareMode);
  return table;
}

CSysCondition::CSysCondition() {
  SetType(elem::TypeCondition);
  SetTagTable(Tags());
}

HRESULT CSysCondition::GetTipText(LONG tipFlags, BSTR* pVal) {
  // Bit 8 swaps the usual tip for a sentence about the state at the moment of the call.
  if (!(tipFlags & 8)) return CMethod::GetTipText(tipFlags, pVal);
  return Guarded([&] { return CopyOut(LoadResString(StateHolds() ? str::ConditionHolds : str::ConditionFails), pVal); });
}

HRESULT CSysCondition::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    // When EnterRun refuses, the call still succeeds but *pVal is left unwritten.
    if (!EnterRun(*this, info, counter)) return S_OK;
    const LONG r = StateHolds();
    // Only an answer of exactly 1 holds, and the decision is always logged.
    return DecideChain(r, r == 1, false, info, counter, pVal);
  });
}

}  // namespace kvo::server
