#pragma once
// The date element (coclass Date, type 14): a date as the run value
// (VT_DATE), the initial date as the Value text "DDMMYYYY", the IniString
// as the display format. It stands for a day of every year: conditions
// compare day and month only (month x 256 + day), against the simulator's
// calendar or an operand.

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

// The date of the parts at 0:00; parts that make no date give 1 January 2000.
DATE DateOf(LONG year, LONG month, LONG day);
// A VT_DATE of the date.
kvo::com::Variant DateValue(DATE d);
// The parts of a date value; none when it is no date.
std::optional<kvo::sys::LocalTime> PartsOf(const VARIANT& value);

namespace datemethod {
inline constexpr LONG Reached = 10;         // condition: the day came in the last step; action r := now
inline constexpr LONG Today = 15;           // condition: r is today
inline constexpr LONG Nothing = 20;         // never holds; action none
inline constexpr LONG Equal = 30;           // condition r = p; action r := p
inline constexpr LONG Silent = 40;          // action: none, without a beep
inline constexpr LONG BeforeNow = 45;
inline constexpr LONG Greater = 50;
inline constexpr LONG AfterNow = 55;
inline constexpr LONG Less = 60;
inline constexpr LONG NotAfterNow = 65;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG NotBeforeNow = 75;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Changed = 150;
inline constexpr LONG Always = 155;
}  // namespace datemethod

// Month x 256 + day of a date; 65535 for a value that is no date.
LONG DayMonthKey(const VARIANT& value);

class CDate : public kvo::com::ComExtend<CValueRes, IDate>, public XmlValueParts {
 public:
  CDate();
  const CLSID& ClassId() const override { return CLSID_Date; }

  // --- IDate ---
  HRESULT GetDateParts(LONG* pYear, LONG* pMonth, LONG* pDay) override;

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;

  // --- IRes ---
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMinValue(VARIANT* pValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;
  HRESULT GetValueString(BSTR* pValue, BSTR* pValueString) override;
  HRESULT IsValueEqual(VARIANT* pValue, LONG* pResult) override;
  HRESULT EditValue(BSTR* pCurrentValue, BSTR* pNewValue) override;
  HRESULT GetValueFromString(BSTR* valueStr, VARIANT* pValue) override;

  // --- IPersistElement ---
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  void SyncValue(LONG bits) override;

  // Year, month and day (in the order of the XML attributes) of the Value
  // text; 1 January 2000 unless it has 8 characters.
  LONG ValuePart(LONG index) const override;

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::Date; }
};

}  // namespace kvo::server
