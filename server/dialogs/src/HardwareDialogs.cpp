// The property dialogs of the I/O modules and their terminals.

#include "kvo/server/dialogs/HardwareDialogs.h"

#include <algorithm>

#include "kvo/server/Guarded.h"
#include "kvo/server/Controller.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

namespace {

// Addresses count points, places count groups of eight: address 24 is place 3.
constexpr LONG kSlotSize = 8;

// Marks the places an element takes: one, two for a 16-point element.
// An address outside the sixteen places takes none.
void Take(SlotTable& slots, IBasic* e) {
  const auto address = IoAddressOf(e);
  // The test for negative values has to come before the division, which rounds towards zero: -3 /
  // 8 would give place 0 and block it.
  if (!address || *address < 0) return;
  const LONG first = *address / kSlotSize;
  const LONG last = MainTypeOf(e) == 16 ? first + 1 : first;
  for (LONG s = first; s <= last; ++s) {
    // Checked for each place, since a 16-point element on the last place would reach one beyond
    // the table; the part that fits is still marked.
    if (s < static_cast<LONG>(slots.size())) slots[static_cast<std::size_t>(s)] = e;
  }
}

// A 16-point module needs an even place and the one after it free.
bool BothHalvesFree(const SlotTable& slots, int slot) {
  // The range is tested before the slots are read, so the last place never leads to a read past
  // the end.
  return slot % 2 == 0 && slot + 1 < static_cast<int>(slots.size()) && !slots[slot] && !slots[slot + 1];
}

}  // namespace

// --- the module dialogs ----------------------------------------------------------------

CModuleDlg::CModuleDlg(int templateId, kvo::ui::Window* parent)
    : CPropDlg(templateId, parent),
      notes_({ctl::NoteText, ctl::Location, ctl::Placement, ctl::CableType, ctl::CableNumber, ctl::CableData,
              ctl::Cable0V, ctl::Cable24V}) {}

std::vector<AddressItem> CModuleDlg::AddressList() const {
  IBasic* self = Element();
  if (!self) return {};
  const LONG type = TypeOf(self);
  // The lists know modules of 8 points and of 16.
  const LONG count = MainTypeOf(self) == 8 ? 8 : 16;
  const LONG own = IoAddressOf(self).value_or(0);
  SlotTable slots{};
  // All modules in the same folder mark their places, this one included. Without a folder it marks
  // just its own, which keeps its address out of the loop below; it is added once afterwards.
  if (ComPtr<IBasic> parent = ParentOf(self)) {
    for (ComPtr<IBasic> e = ChildOf(parent.Get()); e; e = SiblingOf(e.Get())) Take(slots, e.Get());
  } else {
    Take(slots, self);
  }
  std::vector<AddressItem> items;
  for (int slot = 0; slot < static_cast<int>(slots.size()); ++slot) {
    if (!Offered(slots, slot, count)) continue;
    const LONG address = slot * kSlotSize;
    items.push_back({ModuleNumber(type, address, count).value_or(""), address});
  }
  // The module's own address goes in before the first higher one, so the list stays sorted. With 0
  // and 24 free and 16 its own, the list becomes 0, 16, 24. If none is higher it goes last.
  const auto at = std::find_if(items.begin(), items.end(), [&](const AddressItem& i) { return i.address >= own; });
  items.insert(at, {ModuleNumber(type, own, count).value_or(""), own});
  return items;
}

void CModuleDlg::FillAddressList() {
  auto* box = item<kvo::ui::ComboBox>(ctl::ModuleAddress);
  if (!box) return;
  const LONG own = IoAddressOf(Element()).value_or(0);
  int selected = -1;
  for (const AddressItem& i : AddressList()) {
    const int index = box->AddString(i.text);
    // The address travels with the entry as item data, so ApplyAddress needn't work it out from
    // the displayed number.
    box->SetItemData(index, i.address);
    if (selected < 0 && i.address >= own) selected = index;
  }
  box->SetCurSel(selected);
}

void CModuleDlg::ApplyAddress() {
  auto* box = item<kvo::ui::ComboBox>(ctl::ModuleAddress);
  IBasic* module = Element();
  if (!box || !module) return;
  const int selected = box->GetCurSel();
  if (selected < 0) return;
  const auto address = static_cast<LONG>(box->GetItemData(selected));
  // An unchanged address ends here, so the module is not taken out and put back for nothing. A
  // module without an address compares unequal and is given the chosen one.
  if (IoAddressOf(module) == address) return;
  const Bstr ini = Bstr::FromAnsi(std::to_string(address));
  const Bstr number = Bstr::FromAnsi(box->GetItemText(selected));
  module->put_IniString(ini.Get());
  module->put_Value(number.Get());
  // Placed again so that the folder's modules stay sorted by address.
  ComPtr<IBasic> parent = ParentOf(module);
  if (!parent) return;
  // Holds a reference while the module is outside the tree, as Remove may give up the one the
  // folder held.
  ComPtr<IBasic> keep(module);
  if (FAILED(module->Remove())) return;
  for (ComPtr<IBasic> e = ChildOf(parent.Get()); e; e = SiblingOf(e.Get())) {
    const auto other = IoAddressOf(e.Get());
    // The module goes in front of the first one with a higher address. With 0, 8 and 32 in the
    // folder, address 16 is placed before 32. Elements without an address are passed over.
    if (other && *other > address) {
      parent->InsertChild(module, e.Get());
      return;
    }
  }
  parent->InsertChild(module, nullptr);
}

bool CModuleDlg::OnInitDialog() {
  CPropDlg::OnInitDialog();
  notes_.Fill(*this, DataFolderOf(Document()), Element());
  FillAddressList();
  return true;
}

void CModuleDlg::OnOK() {
  DoDataExchange(true);
  notes_.Store();
  // Comes after the notes are stored, since it may take the module out of its folder and insert it
  // again.
  ApplyAddress();
  kvo::ui::Dialog::OnOK();
}

void CModuleDlg::OnDestroy() {
  notes_.Detach();
  CPropDlg::OnDestroy();
}

CInputModuleDlg::CInputModuleDlg(kvo::ui::Window* parent) : CModuleDlg(dlg::InputModule, parent) {}

bool CInputModuleDlg::Offered(const SlotTable& slots, int slot, LONG count) const {
  // A 16-input module is offered a number only when neither of its halves
  // is taken, as for the outputs: a "B" half left alone must not be
  // overlapped.
  if (count != 8) return BothHalvesFree(slots, slot);
  if (slots[slot]) return false;
  if (slot % 2 == 0) return true;
  IBasic* firstHalf = slots[slot - 1];
  // An odd place is the second half of a pair and is offered only if another module holds the
  // first. If this module holds it, moving would leave the second half occupied alone.
  return firstHalf && firstHalf != Element();
}

COutputModuleDlg::COutputModuleDlg(kvo::ui::Window* parent) : CModuleDlg(dlg::OutputModule, parent) {}

bool COutputModuleDlg::Offered(const SlotTable& slots, int slot, LONG count) const {
  // An 8-point output module may take any free place, odd ones included, unlike the inputs.
  return count == 8 ? !slots[slot] : BothHalvesFree(slots, slot);
}

// --- the terminal dialogs --------------------------------------------------------------

CTerminalDlg::CTerminalDlg(int templateId, kvo::ui::Window* parent)
    : CValuePropDlg(templateId, ctl::StateValue, parent),
      notes_({ctl::NoteText, ctl::Location, ctl::Placement, ctl::ComponentType, ctl::ComponentTerminal,
              ctl::CableType, ctl::CableNumber, ctl::CableColour}) {}

bool CTerminalDlg::OnInitDialog() {
  CValuePropDlg::OnInitDialog();
  notes_.Fill(*this, DataFolderOf(Document()), Element());
  return true;
}

void CTerminalDlg::OnOK() {
  DoDataExchange(true);
  if (IBasic* element = Element()) {
    // The flag is written in both cases, so clearing the check box also removes a flag set
    // earlier.
    if (KeepOnPowerFailure()) {
      element->SetFlag(elem::FlagStaticData);
    } else {
      element->ResetFlag(elem::FlagStaticData);
    }
  }
  // The flag, value and notes are saved here one by one because the call below goes to the plain
  // dialog's OnOK and passes over the one in CValuePropDlg.
  ValueControl().StoreValue();
  notes_.Store();
  kvo::ui::Dialog::OnOK();
}

void CTerminalDlg::OnDestroy() {
  notes_.Detach();
  CValuePropDlg::OnDestroy();
}

CInputTerminalDlg::CInputTerminalDlg(kvo::ui::Window* parent) : CTerminalDlg(dlg::InputTerminal, parent) {}

COutputTerminalDlg::COutputTerminalDlg(kvo::ui::Window* parent) : CTerminalDlg(dlg::OutputTerminal, parent) {}

}  // namespace kvo::server
