// The property dialog base and the value-control base.

#include "kvo/server/dialogs/PropDlg.h"

#include "kvo/server/Guarded.h"
#include "kvo/com/Dispatch.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;
namespace elem = kvo::elem;

// --- IValueCtrl ----------------------------------------------------------------

void IValueCtrl::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  // The three fields are kept even when the element is null, as the StoreValue overrides of the
  // derived controls later read them through Element() and Document().
  element_ = element;
  document_ = document;  // the new one referenced before the old one goes
  option_ = option;
}

// --- CPropDlg ----------------------------------------------------------------------

CPropDlg::CPropDlg(int templateId, kvo::ui::Window* parent) : Dialog(ServerResources(), templateId, parent) {}

CPropDlg::~CPropDlg() = default;

// Moves the three fields between members and controls: true reads the controls, false fills them.
// A template may lack any of the controls; the member then keeps what OnInitDialog loaded, and
// OnOK writes that back unchanged.
void CPropDlg::DoDataExchange(bool save) {
  if (save) {
    if (item(ctl::KeepValue)) keepOnPowerFailure_ = IsChecked(ctl::KeepValue) == kvo::ui::BST_CHECKED;
    if (item(ctl::Name)) name_ = GetItemText(ctl::Name);
    if (item(ctl::Note)) note_ = GetItemText(ctl::Note);
    return;
  }
  if (item(ctl::KeepValue)) SetCheck(ctl::KeepValue, keepOnPowerFailure_ ? kvo::ui::BST_CHECKED : kvo::ui::BST_UNCHECKED);
  if (item(ctl::Name)) SetItemText(ctl::Name, name_);
  if (item(ctl::Note)) SetItemText(ctl::Note, note_);
}

bool CPropDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  if (element_) {
    LONG flags = 0;
    element_->get_flags(&flags);
    elementFlags_ = static_cast<ULONG>(flags);
    Bstr name, note;
    element_->GetFormattedText(0, name.Out());
    element_->GetSubNote(0, note.Out());
    name_ = name.Ansi();
    note_ = note.Ansi();
  }
  // The check box state has to be set before the DoDataExchange(false) below, which copies it to
  // the control together with the name and note.
  keepOnPowerFailure_ = (elementFlags_ & elem::FlagStaticData) != 0;
  if (!(elementFlags_ & elem::FlagEditStaticData)) EnableItem(ctl::KeepValue, false);
  if (!(elementFlags_ & elem::FlagEditText)) EnableItem(ctl::Name, false);
  if (!(elementFlags_ & elem::FlagEditNote)) EnableItem(ctl::Note, false);
  // One pass over the template's caption: a name holding "%P" goes in as it is.
  std::string caption = GetWindowText();
  ReplaceAll(caption, "%P", name_);
  SetWindowText(caption);
  // A nonzero option marks the group as holding the current value; with option 0 the template's
  // own group text stays.
  if (option_ != 0 && item(ctl::ValueGroup)) SetItemText(ctl::ValueGroup, LoadResString(str::CurrentValue));
  DoDataExchange(false);
  return true;
}

// The controls are read first, while the window still exists, and the base class ends the dialog
// last.
void CPropDlg::OnOK() {
  DoDataExchange(true);
  if (element_) {
    // Written whether or not the fields could be edited.
    const Bstr name = Bstr::FromAnsi(name_);
    const Bstr note = Bstr::FromAnsi(note_);
    element_->put_Text(name.Get());
    element_->PutSubNote(0, note.Get());
    // Both ways are written, so clearing the check box also clears a flag that was set before.
    if (keepOnPowerFailure_) {
      element_->SetFlag(elem::FlagStaticData);
    } else {
      element_->ResetFlag(elem::FlagStaticData);
    }
  }
  Dialog::OnOK();
}

// Asks the element afresh instead of using elementFlags_, so it does not depend on OnInitDialog.
// Without an element the flags stay 0 and the control is disabled. It never enables a control.
void CPropDlg::DisableUnlessValueEditable(int controlId) {
  LONG flags = 0;
  if (element_) element_->get_flags(&flags);
  if (!(static_cast<ULONG>(flags) & elem::FlagEditValue)) EnableItem(controlId, false);
}

void CPropDlg::LoadValueControl(IValueCtrl& control) { control.LoadValue(element_, document_.Get(), 0); }

}  // namespace kvo::server
