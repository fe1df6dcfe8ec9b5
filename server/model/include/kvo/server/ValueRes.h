#pragma once
// The layer shared by the value elements whose value lives in the Value
// text and is shown through the IniString (flags, clock times, dates,
// enumerations, week days, timers): after a text record or a project file
// is read the value texts are rebuilt from the Value text, and the
// properties show the class's dialog while the editor edits and the
// run-value dialog otherwise (which leaves no undo record).

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kvo/server/Properties.h"
#include "kvo/server/Res.h"
#include "kvo/server/TagTable.h"
#include "kvo/sys/Clock.h"

namespace kvo::server {

class CValueRes : public CEditable<CRes> {
 public:
  // --- IPersistElement ---
  HRESULT Load(IArchive* archive) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

 protected:
  // The template id of the class's property dialog; 0 for none.
  virtual int PropDlgTemplate() const = 0;
  // The property dialog while the editor edits (S_OK and the undo record
  // on OK); the run-value dialog otherwise, E_FAIL whatever it returns.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
  // Runs the property dialog with the undo record on OK.
  HRESULT RunPropDlg(IUnknown* pCmd);
  // Versions 1 and 2 of the records of state elements held the state's
  // name in the Value text: it becomes the state's index (-1 when the
  // IniString has no such state). Version 3 adds the unique id.
  HRESULT LoadStateFields(IArchive* archive, LONG version);
};

// The value a control shows of the element: the initial value while the
// editor edits, else the run value (empty without a value).
kvo::com::Variant ValueToShow(IBasic* element, IDomaroDoc* document);
// Stores a value the way ValueToShow took it: the initial value while the
// editor edits (SetInitValue), else the run value.
void StoreShownValue(IBasic* element, IDomaroDoc* document, kvo::com::Variant value);

// The XML attributes of a value element, in order: "id", "name", "flags",
// "icon", "note", the value ("inivalue", the Value text, or the Value
// text's parts as decimal numbers), "inistring", "helpid", "access".
void DeclareValueAttributes(CXmlElementDesc& d, std::initializer_list<const char*> parts = {});
// The row of an element whose Value text holds its value ("inivalue").
void DeclareInitialValueRow(TagRow& row);

// Conditions that compare the value r with the operand's value p (none
// when there is no operand, which never holds): 30 r = p, 40 r != p, 50
// r > p, 60 r < p, 70 r >= p, 80 r <= p.
bool CompareWithOperand(LONG methodId, LONG r, std::optional<LONG> p);
// Conditions that compare r with the simulated now: 45 r < now, 55 r >
// now, 65 r <= now, 75 r >= now.
bool CompareWithNow(LONG methodId, LONG r, LONG now);
// Whether the step from last to now passed r (last < r <= now). A step
// that wrapped (last above now: midnight, New Year) passed what lies
// after last and what lies up to now.
bool PassedInStep(LONG r, LONG last, LONG now);

// The elements whose XML form carries the parts of the Value text as
// decimal numbers (hour, minute, ...): writing takes them from the Value
// text, reading keeps them here until the project is resolved.
class XmlValueParts {
 public:
  virtual ~XmlValueParts() = default;
  // Part `index` (in the order of the attributes) of the Value text.
  virtual LONG ValuePart(LONG index) const = 0;
  LONG XmlPart(LONG index) const { return xmlParts_.at(static_cast<std::size_t>(index)); }
  void SetXmlPart(LONG index, LONG value) { xmlParts_.at(static_cast<std::size_t>(index)) = value; }
  // The Value text made of the parts read: each part (index, digits)
  // written with at least that many digits, in the order given; nothing
  // when a part needs more digits (the others would shift).
  std::optional<std::string> JoinedParts(std::initializer_list<std::pair<LONG, std::size_t>> order) const;

 protected:
  std::array<LONG, 4> xmlParts_{};
};

// Lets the user edit a value of the element in the edit-constant dialog:
// the Value text is set to *pCurrentValue while the dialog runs; on OK
// *pNewValue receives the Value text as the dialog left it (else null);
// the element's own Value text is put back in every case.
HRESULT EditValueAsConstant(CRes& element, BSTR* pCurrentValue, BSTR* pNewValue);

// A method id a value class does not know: a beep of 100 Hz for 100 ms.
void UnknownMethodBeep();
// The same for the classes that say so in a message box instead.
void UnknownMethodMessage(std::string_view text, unsigned flags);

// The run value of an operand element as a 32-bit integer; none when the
// element is missing or has no value.
std::optional<LONG> OperandOf(IBasic* param);
LONG I4Of(const kvo::com::Variant& v);

// The flag's action 40 on the low 16 bits of a value r with the operand
// p: when they are equal they become 1 if p's are 0, else 0; none when
// they differ.
std::optional<LONG> FlagInversion(LONG r, LONG p);

// The value texts of the state elements (flags, enumerations, week days):
// field n of the IniString names state n.
std::string StateName(const std::string& iniString, LONG index);

// Texts of times and dates in a display format that comes from a file:
// the Danish names and formats of the built-in tables, unknown "%"
// sequences copied as they stand, at most 255 characters.
std::string FormatShownTime(std::string_view format, const kvo::sys::LocalTime& t);
// The time of day `seconds` after midnight of 1 January 2000 (wrapped
// into the day).
kvo::sys::LocalTime TimeOfDay2000(long long seconds);
// Two-digit and longer parts of a fixed-width digit text ("HHMMSS" ...):
// the decimal number of characters [from, from + count).
LONG DigitsAt(std::string_view text, std::size_t from, std::size_t count);

}  // namespace kvo::server
