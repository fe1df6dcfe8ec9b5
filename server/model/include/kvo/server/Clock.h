#pragma once
// The time-of-day element (coclass Clock, type 13): seconds after midnight
// as the run value, the initial time as the Value text "HHMMSS", and the
// IniString as the display format. Its conditions and actions compare with
// and set the simulator's clock.

#include <atomic>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

// Condition and action method ids of the time of day; now and last are
// the simulated time of day now and at the previous step.
namespace clockmethod {
inline constexpr LONG Passed = 10;          // condition: passed in the last step; action r := now
inline constexpr LONG Nothing = 25;         // action: none
inline constexpr LONG Equal = 30;           // condition r = p; action r := p
inline constexpr LONG Flag = 40;            // action: the flag's action 40 on the low 16 bits
inline constexpr LONG BeforeNow = 45;
inline constexpr LONG Greater = 50;
inline constexpr LONG AfterNow = 55;
inline constexpr LONG Less = 60;
inline constexpr LONG NotAfterNow = 65;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG NotBeforeNow = 75;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Add = 90;             // action (r + p) modulo a day
inline constexpr LONG Subtract = 100;       // action (r - p) modulo a day
inline constexpr LONG Changed = 150;
inline constexpr LONG Always = 155;
inline constexpr LONG SetSimulatedTime = 200;  // action: the simulated clock := r
}  // namespace clockmethod

inline constexpr LONG kSecondsPerDay = 86400;

class CClock : public CValueRes, public XmlValueParts {
 public:
  CClock();
  const CLSID& ClassId() const override { return CLSID_Clock; }

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;

  // --- IRes ---
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;

  // --- IPersistElement ---
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  void SyncValue(LONG bits) override;

  // Hour, minute and second of the Value text (0 unless it has 6 characters).
  LONG ValuePart(LONG index) const override;
  // The seconds after midnight of the Value text.
  LONG ValueSeconds() const;

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::Clock; }
};

// The seconds after midnight of a time of day.
LONG SecondsOf(const kvo::sys::LocalTime& t);

// "HHMMSS" of a time `seconds` after midnight (wrapped into the day).
std::string TimeDigits(long long seconds);

}  // namespace kvo::server
