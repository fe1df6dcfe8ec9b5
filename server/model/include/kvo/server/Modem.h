#pragma once
// The telephone modem on the controller's RS485 line (coclass Modem, type
// 66): telephone numbers, access code, call pause and delay, an
// identification code and the function of each of eight alarm flags, with
// the placement and cabling notes, all kept in sub-notes of the note. The
// set-up dialog 243 edits them.
//
// The access code (sub-note 7) goes to the controller with the project and
// stays in the project files; nothing shows it in clear, logs, reports or
// prints it.

#include <array>
#include <string>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

// The modem's sub-notes.
namespace modemnote {
inline constexpr LONG AccessCode = 7;
inline constexpr LONG DialPause = 8;
inline constexpr LONG DialDelay = 9;
inline constexpr LONG PhoneNumber1 = 10;  // to 13
inline constexpr LONG AlarmFlag1 = 14;    // to 21: functions 0 to 3
inline constexpr LONG IdCode = 24;
inline constexpr int PhoneNumbers = 4;
inline constexpr int AlarmFlags = 8;
}  // namespace modemnote

class CModem : public CEditable<CBasic> {
 public:
  CModem();
  const CLSID& ClassId() const override { return CLSID_Modem; }

  // Sub-note 0 only.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // The bare name and the icon, whatever the mode.
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;

  static ElementTagTable& Tags();

 protected:
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
};

// A call pause or delay of nought would make the modem call without end:
// it becomes 1.
std::string AtLeastOne(std::string minutes);

// Only digits, "#" and "*": every other character goes.
std::string KeepDialChars(std::string number);

}  // namespace kvo::server
