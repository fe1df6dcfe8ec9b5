// The RS485 modem element and its set-up dialog.

#include "kvo/server/Modem.h"

#include <algorithm>

#include "Guarded.h"
#include "kvo/server/Dialogs.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;

namespace {

constexpr int kAlarmFlags = 8;
constexpr int kPhones = 4;

void DeclareModem(TagRow& row) {
  auto& d = row.descriptor;
  xmlattr::Id(d);
  xmlattr::Name(d);
  xmlattr::Flags(d);
  xmlattr::Icon(d);
  xmlattr::HelpId(d);
  xmlattr::Note(d);
  xmlattr::SubNote(d, "location", 1);
  xmlattr::SubNote(d, "position", 2);
  xmlattr::SubNote(d, "cablecolour_0V", 4);
  xmlattr::SubNote(d, "cablecolour_24V", 6);
  xmlattr::SubNote(d, "cablecolour_RS485Minus", 22);
  xmlattr::SubNote(d, "cablecolour_RS485Plus", 23);
  for (LONG k = 0; k < kPhones; ++k)
    xmlattr::SubNote(d, "phonenumber_" + std::to_string(k + 1), modemnote::PhoneNumber1 + k);
  xmlattr::SubNote(d, "password", modemnote::AccessCode);
  xmlattr::SubNote(d, "dialpause", modemnote::DialPause);
  xmlattr::SubNote(d, "dialdelay", modemnote::DialDelay);
  xmlattr::SubNote(d, "idcode", modemnote::IdCode);
  for (LONG k = 0; k < kAlarmFlags; ++k)
    xmlattr::SubNote(d, "alarmflagfunction_" + std::to_string(k + 1), modemnote::AlarmFlag1 + k);
}

// A call pause or delay of nought would make the modem call without end.
std::string AtLeastOne(std::string minutes) { return minutes == "0" || minutes == "00" ? "1" : minutes; }

bool IsDialChar(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

}  // namespace

std::string KeepDialChars(std::string number) {
  // One character at a time, as the box reports each change: every
  // occurrence of the first character that does not belong goes.
  for (auto bad = std::find_if_not(number.begin(), number.end(), IsDialChar); bad != number.end();
       bad = std::find_if_not(number.begin(), number.end(), IsDialChar)) {
    const char gone = *bad;  // a copy: the string moves under the erase
    std::erase(number, gone);
  }
  return number;
}

// --- the element ---------------------------------------------------------------------

ElementTagTable& CModem::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Modem), &DeclareModem);
  return table;
}

CModem::CModem() { SetTagTable(Tags()); }

HRESULT CModem::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ModemTip)), pVal); });
}

HRESULT CModem::GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                            IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    return PutTreeInfo(Text(), Icon(), static_cast<LONG>(Overlay()), pType, pFlags, pIcon, pOverlay, pTreeText,
                       pChild, pSibling);
  });
}

HRESULT CModem::EditProperties(IUnknown* pCmd, LONG) {
  if (!IsEditing(Document())) return E_FAIL;
  CModemDlg dialog;
  dialog.SetElement(Self());
  dialog.SetDocument(Document());
  return editing_.RunDialog(dialog, *this, pCmd, Self());
}

// --- the set-up dialog -----------------------------------------------------------------

CModemDlg::CModemDlg(kvo::ui::Window* parent)
    : CPropDlg(dlg::Modem, parent),
      notes_({ctl::NoteText, ctl::Location, ctl::Placement, ctl::CableData, ctl::Cable0V, ctl::Cable24V,
              ctl::CableRS485Plus, ctl::CableRS485Minus}),
      alarmFlags_({ctl::AlarmFlag1, ctl::AlarmFlag1 + 1, ctl::AlarmFlag1 + 2, ctl::AlarmFlag1 + 3, ctl::AlarmFlag1 + 4,
                   ctl::AlarmFlag1 + 5, ctl::AlarmFlag1 + 6, ctl::AlarmFlag1 + 7}) {}

void CModemDlg::DoDataExchange(bool save) {
  CPropDlg::DoDataExchange(save);
  exchanging_ = true;
  auto exchange = [&](int id, std::string& field) {
    if (!item(id)) return;
    if (save) {
      field = GetItemText(id);
    } else if (GetItemText(id) != field) {
      SetItemText(id, field);
    }
  };
  for (int k = 0; k < kPhones; ++k) exchange(ctl::PhoneNumber1 + k, phones_[static_cast<std::size_t>(k)]);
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
  for (LONG k = 0; k < kPhones; ++k) phones_[static_cast<std::size_t>(k)] = SubNoteOf(modem, modemnote::PhoneNumber1 + k);
  idCode_ = SubNoteOf(modem, modemnote::IdCode);
  for (int k = 0; k < kAlarmFlags; ++k) {
    // The table lists function 3 first and function 0 last.
    const LONG function = CFieldString::ToInt(SubNoteOf(modem, modemnote::AlarmFlag1 + k));
    if (auto* box = item<kvo::ui::ComboBox>(ctl::AlarmFlag1 + k))
      box->SetCurSel(function >= 0 && function <= 3 ? 3 - function : -1);
  }
  DoDataExchange(false);
  // The boxes only ever hold dial characters, also a number read from a file.
  CleanPhoneNumbers();
  return true;
}

void CModemDlg::CleanPhoneNumbers() {
  DoDataExchange(true);
  for (std::string& number : phones_) number = KeepDialChars(std::move(number));
  DoDataExchange(false);
}

bool CModemDlg::OnCommand(int id, int code) {
  if (id >= ctl::PhoneNumber1 && id < ctl::PhoneNumber1 + kPhones && code == kvo::ui::EN_CHANGE) {
    if (!exchanging_) CleanPhoneNumbers();
    return true;
  }
  return CPropDlg::OnCommand(id, code);
}

void CModemDlg::OnOK() {
  DoDataExchange(true);
  IBasic* modem = Element();
  notes_.Store();
  PutSubNoteOf(modem, modemnote::AccessCode, accessCode_);
  PutSubNoteOf(modem, modemnote::DialPause, AtLeastOne(pause_));
  PutSubNoteOf(modem, modemnote::DialDelay, AtLeastOne(delay_));
  for (LONG k = 0; k < kPhones; ++k) PutSubNoteOf(modem, modemnote::PhoneNumber1 + k, phones_[static_cast<std::size_t>(k)]);
  for (int k = 0; k < kAlarmFlags; ++k) {
    auto* box = item<kvo::ui::ComboBox>(ctl::AlarmFlag1 + k);
    const int entry = box ? box->GetCurSel() : -1;
    // The controller takes the function unchecked: a flag without a
    // chosen function (or with an entry beyond the four) keeps its own.
    if (entry < 0 || entry > 3) continue;
    PutSubNoteOf(modem, modemnote::AlarmFlag1 + k, std::to_string(3 - entry));
  }
  PutSubNoteOf(modem, modemnote::IdCode, idCode_);
  kvo::ui::Dialog::OnOK();
}

void CModemDlg::OnDestroy() {
  notes_.Detach();
  alarmFlags_.Detach();
  CPropDlg::OnDestroy();
}

}  // namespace kvo::server
