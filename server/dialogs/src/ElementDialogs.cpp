// The property dialogs of the value elements, the conditions container and
// the modem.

#include "kvo/server/dialogs/ElementDialogs.h"

#include <algorithm>

#include "kvo/server/FieldString.h"
#include "kvo/server/Guarded.h"
#include "kvo/server/Message.h"
#include "kvo/server/Modem.h"
#include "kvo/server/Strings.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;

// --- the value elements' dialogs ------------------------------------------------------------

CBoolPropDlg::CBoolPropDlg(kvo::ui::Window* parent)
    : CValuePropDlg(dlg::Bool, ctl::StateValue, parent) {}

// The control id passed here must be the one the template holds in its value group: StateValue for
// the combo boxes, ClockValue, DateValue and IntValue for the others.
CWeekDayPropDlg::CWeekDayPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::WeekDay, ctl::StateValue, parent) {}

CClockPropDlg::CClockPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::Clock, ctl::ClockValue, parent) {}

CDatePropDlg::CDatePropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::Date, ctl::DateValue, parent) {}

CIntPropDlg::CIntPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::Integer, ctl::IntValue, parent) {}

// --- dialog 215 ----------------------------------------------------------------------------

CEnumPropDlg::CEnumPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::Enum, ctl::StateValue, parent) {
  SetCommands({{ctl::EditStates, kvo::ui::BN_CLICKED, [this] { OnEditStates(); }}});
}

// Runs again after the states have been edited, so the combo box shows the new list. The button
// for editing states is handled here as well, which keeps it in step with whether the value may be
// changed.
void CEnumPropDlg::RefreshValue() {
  // The name and note typed so far stay as they are.
  CValuePropDlg::RefreshValue();
  DisableUnlessValueEditable(ctl::EditStates);
}

void CEnumPropDlg::OnEditStates() {
  CStatesDlg states;
  states.SetElement(Element());
  // CStatesDlg writes the new states to the element itself before it returns IDOK, so all that
  // remains is to reload the combo box. After Cancel it has written nothing and the shown value
  // stays.
  if (states.DoModal() == kvo::ui::IDOK) RefreshValue();
}

// --- dialog 222 ---------------------------------------------------------------------------------

CStatesDlg::CStatesDlg(kvo::ui::Window* parent) : Dialog(ServerResources(), dlg::States, parent) {
  SetCommands({
      {ctl::AddState, kvo::ui::BN_CLICKED, [this] { OnAdd(); }},
      {ctl::DeleteState, kvo::ui::BN_CLICKED, [this] { OnDelete(); }},
      {ctl::MoveStateDown, kvo::ui::BN_CLICKED, [this] { OnMoveDown(); }},
  });
}

bool CStatesDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* list = item<kvo::ui::ComboBox>(ctl::States);
  if (list && element_) {
    Bstr ini;
    element_->get_IniString(ini.Out());
    const CFieldString states(ini.Ansi());
    // Index -1 appends, so the list keeps the order of the fields. Without an element the list
    // starts out empty.
    for (int i = 0; i < states.GetCount(); ++i) list->InsertString(-1, states.GetField(i));
  }
  return true;
}

void CStatesDlg::OnAdd() {
  auto* list = item<kvo::ui::ComboBox>(ctl::States);
  if (!list) return;
  const std::string text = list->GetWindowText();
  if (!text.empty()) list->InsertString(-1, text);  // the same name twice is allowed
}

void CStatesDlg::OnDelete() {
  auto* list = item<kvo::ui::ComboBox>(ctl::States);
  if (!list) return;
  const int selected = list->GetCurSel();
  if (selected >= 0) list->DeleteString(selected);
}

void CStatesDlg::OnMoveDown() {
  auto* list = item<kvo::ui::ComboBox>(ctl::States);
  if (!list) return;
  const int selected = list->GetCurSel();
  if (selected < 0 || selected + 1 >= list->GetCount()) return;
  // The selected entry itself moves, whatever the edit field shows.
  const std::string text = list->GetItemText(selected);
  // Deleting first moves the next entry up into the freed place, so inserting at selected + 1 puts
  // the text behind it. From a, b, c with a selected: b, c after the delete, then b, a, c. The
  // text has to be read before the delete.
  list->DeleteString(selected);
  list->InsertString(selected + 1, text);
  // The selection follows the moved entry, so pressing the button again moves the same state
  // further down.
  list->SetCurSel(selected + 1);
}

void CStatesDlg::OnOK() {
  auto* list = item<kvo::ui::ComboBox>(ctl::States);
  const int count = list ? list->GetCount() : 0;
  // With fewer than two states the dialog shows a message and stays open, and the element is left
  // untouched. A missing list counts as zero entries and ends here too.
  if (count < 2) {
    ShowMessage(LoadResString(str::TwoStates), MbOk | MbIconExclamation);
    return;
  }
  CFieldString states;
  // The list position becomes the field index, so the order on screen is the order stored in the
  // element.
  for (int i = 0; i < count; ++i) states.SetField(list->GetItemText(i), i);
  if (element_) {
    const Bstr text = Bstr::FromAnsi(states.GetText());
    element_->put_IniString(text.Get());
  }
  Dialog::OnOK();
}

// --- dialog 227 ----------------------------------------------------------------------------

CConditionsPropDlg::CConditionsPropDlg(kvo::ui::Window* parent) : CPropDlg(dlg::Conditions, parent) {}

bool CConditionsPropDlg::OnInitDialog() {
  CPropDlg::OnInitDialog();
  auto* logic = item<kvo::ui::ComboBox>(ctl::Logic);
  if (!logic || !Element()) return true;
  Bstr ini;
  Element()->get_IniString(ini.Out());
  const CFieldString names(ini.Ansi());
  const auto separators = std::count(names.GetText().begin(), names.GetText().end(), '|');
  // The names stand between separators, so there is one name fewer than separators: three of them
  // enclose two names. Text with fewer than two separators counts as a single name, and empty text
  // as none.
  const long fields = separators >= 2 ? separators - 1 : (names.GetText().empty() ? 0 : 1);
  for (long i = 0; i < fields; ++i) logic->AddString(names.GetField(static_cast<int>(i)));
  // The main type is used directly as a list index, which is why the names are added in their
  // stored order. A negative type leaves the box without a selection.
  logic->SetCurSel(MainTypeOf(Element()));
  return true;
}

void CConditionsPropDlg::OnOK() {
  DoDataExchange(true);
  // With no entry chosen the logic stays as it was, or becomes AND when
  // there was none: a container without one would combine nothing.
  if (auto* logic = item<kvo::ui::ComboBox>(ctl::Logic); logic && Element()) {
    LONG chosen = logic->GetCurSel();
    if (chosen < 0) chosen = std::max<LONG>(MainTypeOf(Element()), 0);
    // Written before the base class handles OK, because that closes the dialog.
    Element()->put_MainType(chosen);
  }
  CPropDlg::OnOK();
}

// --- the set-up dialog -----------------------------------------------------------------

CModemDlg::CModemDlg(kvo::ui::Window* parent)
    : CPropDlg(dlg::Modem, parent),
      notes_({ctl::NoteText, ctl::Location, ctl::Placement, ctl::CableData, ctl::Cable0V, ctl::Cable24V,
              ctl::CableRS485Plus, ctl::CableRS485Minus}),
      alarmFlags_({ctl::AlarmFlag1, ctl::AlarmFlag1 + 1, ctl::AlarmFlag1 + 2, ctl::AlarmFlag1 + 3, ctl::AlarmFlag1 + 4,
                   ctl::AlarmFlag1 + 5, ctl::AlarmFlag1 + 6, ctl::AlarmFlag1 + 7}) {
  std::vector<kvo::ui::CommandRow> rows;
  for (int k = 0; k < modemnote::PhoneNumbers; ++k)
    rows.push_back({ctl::PhoneNumber1 + k, kvo::ui::EN_CHANGE, [this] {
                      // Writing cleaned text back changes the boxes and raises this same
                      // notification. Without the flag the handler would call itself from within
                      // its own exchange.
                      if (!exchanging_) CleanPhoneNumbers();
                    }});
  SetCommands(std::move(rows));
}

void CModemDlg::DoDataExchange(bool save) {
  CPropDlg::DoDataExchange(save);
  exchanging_ = true;
  auto exchange = [&](int id, std::string& field) {
    // A control that isn't there is skipped in both directions, so its field keeps the value it
    // had.
    if (!item(id)) return;
    if (save) {
      field = GetItemText(id);
    } else if (GetItemText(id) != field) {
      SetItemText(id, field);
    }
  };
  for (int k = 0; k < modemnote::PhoneNumbers; ++k) exchange(ctl::PhoneNumber1 + k, phones_[static_cast<std::size_t>(k)]);
  exchange(ctl::AccessCode, accessCode_);
  exchange(ctl::DialPause, pause_);
  exchange(ctl::DialDelay, delay_);
  exchange(ctl::IdCode, idCode_);
  exchanging_ = false;
}

bool CModemDlg::OnInitDialog() {
  CPropDlg::OnInitDialog();
  IBasic* modem = Element();
  const std::string dataFolder = DataFolderOf(Document());
  notes_.Fill(*this, dataFolder, modem);
  alarmFlags_.Fill(*this, dataFolder, modem);
  accessCode_ = SubNoteOf(modem, modemnote::AccessCode);
  pause_ = SubNoteOf(modem, modemnote::DialPause);
  delay_ = SubNoteOf(modem, modemnote::DialDelay);
  for (LONG k = 0; k < modemnote::PhoneNumbers; ++k) phones_[static_cast<std::size_t>(k)] = SubNoteOf(modem, modemnote::PhoneNumber1 + k);
  idCode_ = SubNoteOf(modem, modemnote::IdCode);
  for (int k = 0; k < modemnote::AlarmFlags; ++k) {
    // The table lists function 3 first and function 0 last.
    const LONG function = CFieldString::ToInt(SubNoteOf(modem, modemnote::AlarmFlag1 + k));
    // Entry and function run in opposite directions: function 1 selects entry 2, and OnOK turns
    // entry 2 back into 3 - 2 = 1. A stored function outside 0 to 3 selects nothing, and OnOK then
    // leaves it as it is.
    if (auto* box = item<kvo::ui::ComboBox>(ctl::AlarmFlag1 + k))
      box->SetCurSel(function >= 0 && function <= 3 ? 3 - function : -1);
  }
  // The fields must all be loaded before this line copies them to the controls. It also has to
  // come before the cleaning below, which starts by reading the controls back and would otherwise
  // overwrite the loaded numbers.
  DoDataExchange(false);
  // The boxes only ever hold dial characters, also a number read from a file.
  CleanPhoneNumbers();
  return true;
}

void CModemDlg::CleanPhoneNumbers() {
  DoDataExchange(true);
  // The other fields make the same round trip unchanged; just the phone numbers are filtered
  // between reading and writing.
  for (std::string& number : phones_) number = KeepDialChars(std::move(number));
  DoDataExchange(false);
}

void CModemDlg::OnOK() {
  DoDataExchange(true);
  IBasic* modem = Element();
  notes_.Store();
  PutSubNoteOf(modem, modemnote::AccessCode, accessCode_);
  // The pause and the delay pass through AtLeastOne on their way to the element, while the codes
  // and phone numbers are stored as they stand in the fields.
  PutSubNoteOf(modem, modemnote::DialPause, AtLeastOne(pause_));
  PutSubNoteOf(modem, modemnote::DialDelay, AtLeastOne(delay_));
  for (LONG k = 0; k < modemnote::PhoneNumbers; ++k) PutSubNoteOf(modem, modemnote::PhoneNumber1 + k, phones_[static_cast<std::size_t>(k)]);
  for (int k = 0; k < modemnote::AlarmFlags; ++k) {
    auto* box = item<kvo::ui::ComboBox>(ctl::AlarmFlag1 + k);
    const int entry = box ? box->GetCurSel() : -1;
    // The controller takes the function unchecked: a flag without a
    // chosen function (or with an entry beyond the four) keeps its own.
    if (entry < 0 || entry > 3) continue;
    PutSubNoteOf(modem, modemnote::AlarmFlag1 + k, std::to_string(3 - entry));
  }
  PutSubNoteOf(modem, modemnote::IdCode, idCode_);
  // Goes straight to the plain dialog's OnOK and skips the one in CPropDlg, so whatever should be
  // saved has to be written above.
  kvo::ui::Dialog::OnOK();
}

void CModemDlg::OnDestroy() {
  // The note and flag controls are detached first, while the window they are attached to still
  // exists.
  notes_.Detach();
  alarmFlags_.Detach();
  CPropDlg::OnDestroy();
}

}  // namespace kvo::server
