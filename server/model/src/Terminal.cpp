// The input and output terminals of the I/O modules.

#include "kvo/server/Terminal.h"

#include <cstdio>

#include "kvo/server/Guarded.h"
#include "kvo/server/Controller.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {

// Models input and output terminals, whose address, id and shown number all derive from their
// place under a parent module. The place can change in the editor, so the number is worked out
// again on loading, on resolving links and before a label is built. Inputs subscribe to the
// simulator, while outputs send it their state after a method has run and before a step of their
// children. Both kinds share the XML attributes declared here.
void DeclareTerminal(TagRow& row) {
  auto& d = row.descriptor;
  DeclareValueAttributes(d);
  xmlattr::SubNote(d, "location", 1);
  xmlattr::SubNote(d, "position", 2);
  xmlattr::SubNote(d, "component_type", 3);
  xmlattr::SubNote(d, "component_terminal", 4);
  xmlattr::SubNote(d, "cable_type", 5);
  xmlattr::SubNote(d, "cable_colour", 6);
  xmlattr::SubNote(d, "cable_number", 7);
}

// The place of `child` under `parent`; none without a parent.
std::optional<LONG> IndexUnder(IBasic* parent, IBasic* child) {
  // A call that succeeds but leaves the index negative counts as no place, just like a missing
  // parent or a failed call.
  LONG index = -1;
  if (!parent || FAILED(parent->GetChildIndex(child, &index)) || index < 0) return std::nullopt;
  return index;
}

// "%.2d" of a terminal number.
std::string TwoDigits(LONG n) {
  // Sixteen bytes hold any 32-bit number with its sign and end mark. 7 gives "07", and 123 keeps
  // its three digits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2d", static_cast<int>(n));
  return buf;
}

// A true VT_BOOL is -1, not 1, so callers compare the result with 0. Other types are converted
// through a copy, which leaves v as it was, and a value that cannot be converted counts as 0.
SHORT Word(const Variant& v) {
  if (v.vt == VT_BOOL) return v.boolVal;
  return static_cast<SHORT>(Variant(v).ToI4().value_or(0));
}

}  // namespace

// Numbers 9 and 10 are left out: indexes 0 to 7 give 1 to 8, and index 8 goes on at 11, so index
// 15 gives 18.
LONG TerminalNumberOf(LONG index) { return index < 8 ? index + 1 : index + 3; }

// --- both terminals ---------------------------------------------------------------------

CSysTerminal::CSysTerminal(LONG type) { SetType(type); }

// The module's address plus the terminal's zero-based place: a module at 16 with the terminal at
// index 3 gives 19.
HRESULT CSysTerminal::GetAddress(LONG* address) {
  if (!address) return E_POINTER;
  // Without a module above it a terminal has no address of its own: it
  // answers its place alone (0 when it has none).
  IBasic* parent = ParentPtr();
  *address = IoAddressOf(parent).value_or(0) + IndexUnder(parent, Self()).value_or(0);
  return S_OK;
}

HRESULT CSysTerminal::GetID(LONG* id) {
  if (!id) return E_POINTER;
  // A document asks for it with the terminal's own tag and again for every
  // link to it; its place cannot change while the document is written.
  const std::uint64_t round = StillRound();
  // A round of 0 means the place may change between calls, so the id is derived afresh. Within one
  // non-zero round the id stored by the first call is reused.
  if (round != 0 && idRound_.load(std::memory_order_relaxed) == round) return CBasic::GetID(id);
  LONG address = 0;
  GetAddress(&address);
  // The type fills the low eight bits and the address the bits above: address 3 with type 26 gives
  // 3 * 256 + 26 = 794. The shift is done unsigned so that the sign bit causes no trouble.
  const LONG derived = static_cast<LONG>((static_cast<ULONG>(address) << 8) | static_cast<ULONG>(Type()));
  SetID(derived);
  // The round is recorded after SetID, because a match on it makes later calls answer with the
  // stored id.
  if (round != 0) idRound_.store(round, std::memory_order_relaxed);
  *id = derived;
  return S_OK;
}

// A terminal that has no place keeps the number it had.
void CSysTerminal::ComputeTerminalNumber() {
  if (auto index = IndexUnder(ParentPtr(), Self()))
    terminalNumber_.store(TerminalNumberOf(*index), std::memory_order_relaxed);
}

std::string CSysTerminal::ModuleNumberText() const {
  IBasic* parent = ParentPtr();
  if (!parent) return {};
  Bstr value;
  if (FAILED(parent->get_Value(value.Out()))) return {};
  return value.Ansi();
}

// The label contains the module's value, so a change in the module must alter the terminal's stamp
// too. A parent that is not a CBasic has no stamp to mix in, so a fresh one is taken instead.
std::uint64_t CSysTerminal::ShownStamp() {
  IBasic* parent = ParentPtr();
  CBasic* module = AsBasic(parent);
  if (parent && !module) return FreshShownStamp();
  return MixShownStamps(OwnTreeStamp(), module ? module->OwnTreeStamp() : 0);
}

HRESULT CSysTerminal::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::TerminalTip)), pVal); });
}

HRESULT CSysTerminal::GetFormattedText(LONG, BSTR* pText) {
  return Guarded([&] {
    // A terminal inserted or moved in the editor has never been read from a
    // file: its number follows its present place.
    ComputeTerminalNumber();
    // With the text "Lampe", a module value of "2" and number 3, this gives "Lampe 2.03".
    return CopyOut(Text() + " " + ModuleNumberText() + "." + TwoDigits(TerminalNumber()), pText);
  });
}

HRESULT CSysTerminal::GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay,
                                  BSTR* pTreeText, IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    ComputeTerminalNumber();
    std::string text = Text() + " " + ModuleNumberText() + "." + TwoDigits(TerminalNumber());
    // Field 0 of the note goes in brackets after the label; when it is empty, the brackets are
    // dropped too.
    const std::string note = CFieldString(Note()).GetField(0);
    if (!note.empty()) text += " (" + note + ")";
    if (HasFlag(elem::FlagPrependDefaultText))
      text = FormatText(LoadResString(str::DefaultTextFormat), DefaultText()) + text;
    // Bit 8 of the mode adds the log suffix even without the flag, and below it also shifts the
    // icon.
    if (HasFlag(elem::FlagShowValueAlways) || (mode & 8)) text += LogSuffix();
    const ULONG overlay = RefreshOverlay();
    LONG icon = Icon();
    if (mode & 8) icon += IconOffset();
    return PutTreeInfo(text, icon, static_cast<LONG>(overlay), pType, pFlags, pIcon, pOverlay, pTreeText, pChild,
                       pSibling);
  });
}

HRESULT CSysTerminal::Load(IArchive* archive) {
  const HRESULT hr = CBool::Load(archive);
  // Runs even when the base load failed, but the base result is what the caller gets. If the
  // terminal has no parent yet, no number is set here, and ResolveLinks tries again.
  ComputeTerminalNumber();
  return hr;
}

HRESULT CSysTerminal::ResolveLinks(IXmlIdMap* map) {
  ComputeTerminalNumber();
  return CBool::ResolveLinks(map);
}

bool CSysTerminal::EvaluateMethod(LONG methodId, IBasic* pParam) {
  if (methodId == boolmethod::Always) {
    UnknownMethodBeep();
    return false;
  }
  return CBool::EvaluateMethod(methodId, pParam);
}

int CSysTerminal::PropDlgTemplate() const {
  switch (Type()) {
    case elem::TypeSystemInput:
      return dlg::InputTerminal;
    case elem::TypeSystemOutput:
      return dlg::OutputTerminal;
    default:
      return 0;
  }
}

// --- the input terminal -------------------------------------------------------------------

ElementTagTable& CSysInput::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_SysInput), &DeclareTerminal);
  return table;
}

CSysInput::CSysInput() : CSysTerminal(elem::TypeSystemInput) { SetTagTable(Tags()); }

HRESULT CSysInput::SetSimPtr(ISimulator* pSimulator) {
  CBasic::SetSimPtr(pSimulator);
  if (Type() == elem::TypeSystemInput && HasFlag(elem::FlagSystemResource) && pSimulator) {
    // The key is the parent's main type plus the terminal's own; without a parent the first part
    // stays 0.
    LONG parentMainType = 0;
    if (IBasic* parent = ParentPtr()) parent->get_MainType(&parentMainType);
    pSimulator->Subscribe(Self(), parentMainType + MainType(), kvo::sim::SubscribeInput);
  }
  return S_OK;
}

// --- the output terminal ------------------------------------------------------------------

ElementTagTable& CSysOutput::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_SysOutput), &DeclareTerminal);
  return table;
}

CSysOutput::CSysOutput() : CSysTerminal(elem::TypeSystemOutput) { SetTagTable(Tags()); }

HRESULT CSysOutput::SetSimPtr(ISimulator* pSimulator) { return CBasic::SetSimPtr(pSimulator); }

void CSysOutput::SendState() {
  ISimulator* sim = Simulator();
  if (!sim) return;
  LONG address = 0;
  GetAddress(&address);
  // Any non-zero word is sent as 1, so a true value of -1 reaches the simulator as plain on.
  sim->SetSysOutput(Self(), address, Word(RunValue()) != 0 ? 1 : 0);
}

bool CSysOutput::EvaluateMethod(LONG methodId, IBasic* pParam) {
  if (methodId == boolmethod::Changed) {
    UnknownMethodBeep();
    return false;
  }
  return CSysTerminal::EvaluateMethod(methodId, pParam);
}

bool CSysOutput::ExecuteMethod(LONG methodId, IBasic* pParam) {
  bool changed;
  if (methodId == boolmethod::Off) {
    // Any state that is not off counts as on here.
    changed = Word(RunValue()) != 0;
    // Switching off a terminal that is already off leaves the value alone and reports no change.
    if (changed) {
      Variant off;
      off.vt = VT_BOOL;
      off.boolVal = 0;
      ChangeRunValue(std::move(off));
    }
  } else {
    changed = CBool::ExecuteMethod(methodId, pParam);
  }
  // The state is sent after the value has been updated, and also when nothing changed.
  SendState();
  return changed;
}

void CSysOutput::BeforeChildrenStep(LONG word) {
  // Repeats the current state to the simulator in steps whose word has the UpdateChildren bit.
  if (word & elem::UpdateChildren) SendState();
}

}  // namespace kvo::server
