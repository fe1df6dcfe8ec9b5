// The RS485 modem element.

#include "kvo/server/Modem.h"

#include <algorithm>

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;

namespace {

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
  // Attribute names count from 1 and the offsets from 0, so phonenumber_1 uses PhoneNumber1 + 0;
  // the note fields must therefore lie next to each other.
  for (LONG k = 0; k < modemnote::PhoneNumbers; ++k)
    xmlattr::SubNote(d, "phonenumber_" + std::to_string(k + 1), modemnote::PhoneNumber1 + k);
  xmlattr::SubNote(d, "password", modemnote::AccessCode);
  xmlattr::SubNote(d, "dialpause", modemnote::DialPause);
  xmlattr::SubNote(d, "dialdelay", modemnote::DialDelay);
  xmlattr::SubNote(d, "idcode", modemnote::IdCode);
  for (LONG k = 0; k < modemnote::AlarmFlags; ++k)
    xmlattr::SubNote(d, "alarmflagfunction_" + std::to_string(k + 1), modemnote::AlarmFlag1 + k);
}

// A plus sign, a space and a letter are all rejected.
bool IsDialChar(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

}  // namespace

// Exactly "0" and "00" become "1"; an empty text or "05" comes back unchanged.
std::string AtLeastOne(std::string minutes) { return minutes == "0" || minutes == "00" ? "1" : minutes; }

// Each pass removes one distinct character wherever it stands, so the loop ends. "0-30/4-1" first
// loses both hyphens, then the slash, and gives "03041".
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
  // One table for all modems, built on the first call from the class's tag rows and DeclareModem.
  static ElementTagTable table(ClassTagRows(CLSID_Modem), &DeclareModem);
  return table;
}

CModem::CModem() { SetTagTable(Tags()); }

HRESULT CModem::GetTipText(LONG, BSTR* pVal) {
  // The template is loaded from the resources on each call and expanded with the element's note
  // fields; the flags play no part.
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
  // Outside editing this answers E_FAIL, where COperandLogic::EditProperties answers S_OK in the
  // same case.
  if (!IsEditing(Document())) return E_FAIL;
  return editing_.RunDialog(dlg::Modem, *this, pCmd, Self());
}

}  // namespace kvo::server
