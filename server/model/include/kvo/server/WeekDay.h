#pragma once
// The week-day element (coclass WeekDay, type 9): a day index (0 Monday ..
// 6 Sunday) named by the IniString's fields, compared with the day of the
// simulated date. Property dialog 221 with the enumeration's combo box.

#include "kvo/server/Enum.h"

namespace kvo::server {

namespace weekdaymethod {
inline constexpr LONG Begun = 5;            // condition: the simulated date just passed into this day
inline constexpr LONG Today = 10;           // condition r = today; action r := today
inline constexpr LONG Equal = 30;           // condition r = p; action r := p
inline constexpr LONG AfterToday = 45;
inline constexpr LONG Greater = 50;
inline constexpr LONG BeforeToday = 55;
inline constexpr LONG Less = 60;
inline constexpr LONG NotBeforeToday = 65;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG NotAfterToday = 75;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Changed = 150;
inline constexpr LONG Never = 155;          // unlike the other value elements
}  // namespace weekdaymethod

// The day index (0 Monday .. 6 Sunday) of an automation date.
LONG WeekDayIndex(DATE date);

class CWeekDay : public CStateRes {
 public:
  CWeekDay();
  const CLSID& ClassId() const override { return CLSID_WeekDay; }

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;

  // --- IRes ---
  // A day beyond the named days becomes the first.
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::WeekDay; }
  LONG StartingMainType() const override { return elem::TypeWeekDay; }
};

}  // namespace kvo::server
