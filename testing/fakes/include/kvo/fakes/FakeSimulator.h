#pragma once
// The simulator as the elements see it (ISimulator): its checkpoints with
// the run-away guard, breakpoints and step modes, its log points, its
// subscription tables and its clock, with every call recorded. Safe to call
// from a simulation thread while a test's main thread looks on.
//
// Where the real simulator posts a step message to the editor and waits for
// the step event, the fake records the step and calls the step handler a
// test may set (which may change the mode); it never blocks.

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::fakes {

class FakeSimulator : public kvo::com::ComObject<ISimulator> {
 public:
  struct Call {
    std::string operation;  // "CheckPoint", "LogPoint", "Subscribe", ...
    IBasic* item;
    LONG updateinfo;  // CheckPoint: the word on entry
    LONG counter;     // CheckPoint: the counter on entry; Subscribe: the address
  };
  struct LogLine {
    IBasic* item;
    kvo::com::Variant newValue, oldValue;
    std::string text;  // Windows-1252
  };
  struct Step {
    IBasic* item;
    LONG delay;
  };

  // --- what a test sets ---
  void SetMode(LONG mode);  // kvo::sim::ModeStopped, ModeSingleStep, ModeFollow
  LONG Mode() const;
  void SetStepDelay(LONG milliseconds);
  void SetLogging(bool on);
  void SetStepHandler(std::function<void(IBasic* item, LONG delay)> handler);
  void SetTimes(DATE last, DATE current);
  void SetModeSelect(bool on);
  void SetInstallation(bool on);
  // Ends a simulation: mode 0, every table and list emptied.
  void Stop();

  // --- what a test reads ---
  std::vector<Call> Calls() const;
  int CallCount(const std::string& operation) const;
  void ClearCalls();
  std::vector<LogLine> Log() const;
  std::vector<UINT> Messages() const;  // message ids shown (57401: run-away)
  std::vector<Step> Steps() const;
  IBasic* Input(LONG address) const;
  std::vector<IBasic*> TimeDependent() const;
  // "WEEK", "DATE", "CLOCK", "POWERUP" or "MODESELECT" (for "MSA" and "MSB").
  std::vector<IBasic*> EventList(const std::string& name) const;
  std::vector<std::pair<LONG, LONG>> Outputs() const;  // (address, value) passed on

  // --- ISimulator ---
  HRESULT Subscribe(IBasic* pItem, LONG address, LONG subscribtionInfo) override;
  HRESULT CheckPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, LONG* updateinfo,
                     LONG* counter) override;
  HRESULT GetSystemDateTime(DATE* pLastDate, DATE* pCurrentDate) override;
  HRESULT GetSystemTime(LONG* lastTime, LONG* currentTime) override;
  HRESULT SetSystemTime(LONG* seconds) override;
  HRESULT LogPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR logTxt) override;
  HRESULT GetSystemDayOffYear(LONG* lastDayOffYear, LONG* currentDayOffYear) override;
  HRESULT SetSysOutput(IBasic* pItem, LONG address, LONG value) override;
  HRESULT EvaluateSysCondition(BSTR condition, LONG* pVal) override;

 private:
  void Record(const char* operation, IBasic* item, LONG a = 0, LONG b = 0);

  mutable std::mutex mutex_;
  LONG mode_ = kvo::sim::ModeStopped;
  LONG stepDelay_ = 0;
  bool logging_ = false;
  bool modeSelect_ = false;
  bool installation_ = false;
  DATE last_ = 0, current_ = 0;
  std::function<void(IBasic*, LONG)> stepHandler_;
  std::vector<Call> calls_;
  std::vector<LogLine> log_;
  std::vector<UINT> messages_;
  std::vector<Step> steps_;
  std::array<IBasic*, kvo::sim::InputCount> inputs_{};
  std::vector<IBasic*> timeDependent_;
  std::map<std::string, std::vector<IBasic*>> eventLists_;
  std::vector<std::pair<LONG, LONG>> outputs_;
};

}  // namespace kvo::fakes
