#pragma once
// The timer element (coclass MyTimer, types 16 and 23): milliseconds after
// midnight as the run value (0 to 86399000), the initial time as the Value
// text "HHMMSSmmm", the IniString as the display format ("X" stands for
// the milliseconds). A running timer (flag bit 18, "System resource")
// counts up or down by the milliseconds of the simulator's rounds.

#include <atomic>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

namespace timermethod {
inline constexpr LONG Zero = 10;          // condition r = 0; action r := 0
inline constexpr LONG Restart = 25;       // action r := the initial value
inline constexpr LONG Passed = 30;        // condition: passed p in the last change; action r := p
inline constexpr LONG Flag = 40;          // action: the flag's action 40 on the low 16 bits
inline constexpr LONG Greater = 50;
inline constexpr LONG Less = 60;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Add = 90;           // action r + p, at most the last millisecond counted
inline constexpr LONG Subtract = 100;     // action r - p, at least 0
inline constexpr LONG Changed = 150;
inline constexpr LONG Always = 155;
inline constexpr LONG CountDownFromStart = 190;  // action: r := the initial value, counting down
inline constexpr LONG CountUp = 200;      // condition: counting up; action: start counting up
inline constexpr LONG CountDown = 210;    // condition: counting down; action: start counting down
inline constexpr LONG Stop = 220;         // condition: stopped; action: stop
}  // namespace timermethod

enum class TimerState : LONG { Stopped = 0, Up = 1, Down = 2 };

// The largest value of a timer: 23:59:59.000.
inline constexpr LONG kTimerMax = 86399000;

// "HHMMSSmmm" of a number of milliseconds (the hours within the day).
std::string TimerDigits(long long milliseconds);

class CMyTimer : public CValueRes, public XmlValueParts {
 public:
  CMyTimer();
  const CLSID& ClassId() const override { return CLSID_MyTimer; }

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Keeps the simulator; a running timer (flag bit 18) joins the
  // time-dependent resources, stopped.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;

  // --- IRes ---
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  HRESULT Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) override;
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;
  HRESULT GetResourceValues(VARIANT* initValue, VARIANT* runValue, VARIANT* stateValue) override;

  // --- IPersistElement ---
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  void SyncValue(LONG bits) override;

  // Hour, minute, second and millisecond of the Value text (0 unless it
  // has 9 characters).
  LONG ValuePart(LONG index) const override;
  TimerState State() const { return static_cast<TimerState>(state_.load(std::memory_order_relaxed)); }

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::Timer; }
  LONG StartingMainType() const override { return elem::TypeTimer; }

 private:
  void SetState(TimerState s) { state_.store(static_cast<LONG>(s), std::memory_order_relaxed); }
  // Moves a running timer by the elapsed milliseconds.
  void Tick(LONG elapsed);
  LONG ValueMilliseconds() const;
  std::atomic<LONG> state_{0};
};

}  // namespace kvo::server
