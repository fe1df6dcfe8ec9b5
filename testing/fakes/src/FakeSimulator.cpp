/*
 * Acts as the simulator that elements subscribe and report to, while the test sets mode, clock and
 * switches. Subscribe enters elements into the input table, the time-dependent list or named event
 * lists, and SimHarness reads those lists to decide what to run. CheckPoint is where a running
 * update is let through, stepped or ended. Subscriptions are plain pointers without a reference,
 * so the elements must outlive them or Stop must clear them first.
 */
#include "kvo/fakes/FakeSimulator.h"

#include <cmath>

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/ElementTypes.h"

namespace kvo::fakes {

using kvo::com::Variant;

namespace {

LONG SecondsOfDay(DATE date) {
  auto parts = kvo::com::PartsFromDate(date);
  if (!parts) return 0;
  // 01:02:03 gives (1 * 60 + 2) * 60 + 3 = 3723.
  return (parts->wHour * 60 + parts->wMinute) * 60 + parts->wSecond;
}

LONG DayOfYear(DATE date) {
  auto parts = kvo::com::PartsFromDate(date);
  if (!parts) return 0;
  // The added 1 makes 1 January day 1. For 1 March 2024 the difference is 60, so the result is 61.
  return kvo::com::DaysFromCivil(parts->wYear, parts->wMonth, parts->wDay) -
         kvo::com::DaysFromCivil(parts->wYear, 1, 1) + 1;
}

std::string ValueText(IBasic* item) {
  kvo::com::Bstr value;
  if (item) item->get_Value(value.Out());
  return value.Ansi();
}

}  // namespace

// Takes no lock; the caller must hold mutex_.
void FakeSimulator::Record(const char* operation, IBasic* item, LONG a, LONG b) {
  calls_.push_back({operation, item, a, b});
}

void FakeSimulator::SetMode(LONG mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}
LONG FakeSimulator::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
void FakeSimulator::SetStepDelay(LONG milliseconds) {
  std::lock_guard lock(mutex_);
  stepDelay_ = milliseconds;
}
void FakeSimulator::SetLogging(bool on) {
  std::lock_guard lock(mutex_);
  logging_ = on;
}
void FakeSimulator::SetStepHandler(std::function<void(IBasic*, LONG)> handler) {
  std::lock_guard lock(mutex_);
  stepHandler_ = std::move(handler);
}
void FakeSimulator::SetTimes(DATE last, DATE current) {
  std::lock_guard lock(mutex_);
  last_ = last;
  current_ = current;
}
void FakeSimulator::SetModeSelect(bool on) {
  std::lock_guard lock(mutex_);
  modeSelect_ = on;
}
void FakeSimulator::SetInstallation(bool on) {
  std::lock_guard lock(mutex_);
  installation_ = on;
}
void FakeSimulator::Stop() {
  std::lock_guard lock(mutex_);
  mode_ = kvo::sim::ModeStopped;
  // Subscriptions are dropped, so elements have to subscribe again after a restart. Calls, log,
  // steps and outputs stay readable.
  inputs_.fill(nullptr);
  timeDependent_.clear();
  eventLists_.clear();
}

std::vector<FakeSimulator::Call> FakeSimulator::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
int FakeSimulator::CallCount(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& c : calls_) n += c.operation == operation;
  return n;
}
void FakeSimulator::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  log_.clear();
  messages_.clear();
  steps_.clear();
}
std::vector<FakeSimulator::LogLine> FakeSimulator::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::vector<UINT> FakeSimulator::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<FakeSimulator::Step> FakeSimulator::Steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}
IBasic* FakeSimulator::Input(LONG address) const {
  std::lock_guard lock(mutex_);
  // An address outside the table looks the same to the caller as an input nobody subscribed to.
  if (address < 0 || address >= kvo::sim::InputCount) return nullptr;
  return inputs_[static_cast<std::size_t>(address)];
}
std::vector<IBasic*> FakeSimulator::TimeDependent() const {
  std::lock_guard lock(mutex_);
  return timeDependent_;
}
std::vector<IBasic*> FakeSimulator::EventList(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = eventLists_.find(name);
  return it == eventLists_.end() ? std::vector<IBasic*>() : it->second;
}
std::vector<std::pair<LONG, LONG>> FakeSimulator::Outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

HRESULT FakeSimulator::Subscribe(IBasic* pItem, LONG address, LONG info) {
  // The element's Value is read before the lock: the element may be locked
  // by the caller's thread meanwhile.
  const std::string value = (info & kvo::sim::SubscribeSystemEvent) ? ValueText(pItem) : std::string();
  std::lock_guard lock(mutex_);
  Record("Subscribe", pItem, address, info);
  HRESULT hr = S_OK;
  if (info & kvo::sim::SubscribeInput) {
    // The table has one entry per controller input; anything else is refused.
    if (address >= 0 && address < kvo::sim::InputCount) {
      inputs_[static_cast<std::size_t>(address)] = pItem;
    } else {
      hr = E_INVALIDARG;
    }
  }
  // info is a set of bits, so one call can enter an element in several places, and a refused input
  // address does not stop the other entries.
  if (info & kvo::sim::SubscribeTimeDependent) timeDependent_.push_back(pItem);
  if (info & kvo::sim::SubscribeSystemEvent) {
    if (value == "WEEK" || value == "DATE" || value == "CLOCK" || value == "POWERUP") {
      eventLists_[value].push_back(pItem);
    } else if (value == "MSA" || value == "MSB") {
      // Both conditions share one list because they are opposites: turning the mode switch changes
      // both.
      eventLists_["MODESELECT"].push_back(pItem);
    }
  }
  return hr;
}

// updateinfo works in both directions: setting it to 0 tells the element to end its update. The
// return value stays S_OK in that case, so the caller has to look at updateinfo.
HRESULT FakeSimulator::CheckPoint(IBasic* pItem, VARIANT*, VARIANT*, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  LONG flags = 0;
  // Read before locking, for the same reason as the Value in Subscribe.
  if (pItem) pItem->get_flags(&flags);
  std::function<void(IBasic*, LONG)> handler;
  LONG delay = 0;
  {
    std::lock_guard lock(mutex_);
    Record("CheckPoint", pItem, *updateinfo, *counter);
    if (*updateinfo == 0) return S_OK;
    // A counter below the limit is taken as a runaway chain of updates: a message is recorded and
    // this update ends, but the mode is left as it is.
    if (*counter < kvo::elem::RunAwayCounterLimit) {
      messages_.push_back(kvo::sim::RunAwayMessageId);
      *updateinfo = 0;
      return S_OK;
    }
    if (mode_ == kvo::sim::ModeStopped) {
      *updateinfo = 0;
      return S_OK;
    }
    // A breakpoint switches the whole simulator to single step until the mode is set again. It
    // comes before the next test, so this checkpoint is already handled as a step.
    if (flags & kvo::elem::FlagBreakpoint) mode_ = kvo::sim::ModeSingleStep;
    if (mode_ == kvo::sim::ModeSingleStep || (mode_ == kvo::sim::ModeFollow && stepDelay_ > 0)) {
      // A delay of 0 marks a single step. Follow mode with a step delay of 200 records 200, and
      // with a delay of 0 it records no step at all.
      delay = mode_ == kvo::sim::ModeSingleStep ? 0 : stepDelay_;
      steps_.push_back({pItem, delay});
      handler = stepHandler_;
    }
  }
  // In place of waiting for the step event.
  if (handler) handler(pItem, delay);
  // The handler ran without the lock and may have called Stop or SetMode, so the mode is read
  // again.
  std::lock_guard lock(mutex_);
  if (mode_ == kvo::sim::ModeStopped) *updateinfo = 0;
  return S_OK;
}

HRESULT FakeSimulator::GetSystemDateTime(DATE* pLastDate, DATE* pCurrentDate) {
  if (!pLastDate || !pCurrentDate) return E_POINTER;
  std::lock_guard lock(mutex_);
  *pLastDate = last_;
  *pCurrentDate = current_;
  return S_OK;
}

HRESULT FakeSimulator::GetSystemTime(LONG* lastTime, LONG* currentTime) {
  if (!lastTime || !currentTime) return E_POINTER;
  std::lock_guard lock(mutex_);
  *lastTime = SecondsOfDay(last_);
  *currentTime = SecondsOfDay(current_);
  return S_OK;
}

HRESULT FakeSimulator::SetSystemTime(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Keeps the day and replaces the time: 45000.75 with 21600 seconds becomes 45000 + 0.25 =
  // 45000.25. The last time is not moved.
  current_ = std::floor(current_) + *seconds / 86400.0;
  return S_OK;
}

HRESULT FakeSimulator::LogPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR logTxt) {
  std::lock_guard lock(mutex_);
  Record("LogPoint", pItem);
  // The call has been recorded by now; only the log line depends on the logging switch.
  if (!logging_) return S_OK;
  LogLine line{pItem, {}, {}, kvo::com::BstrToAnsi(logTxt)};
  if (newValue) line.newValue = *newValue;
  if (oldValue) line.oldValue = *oldValue;
  log_.push_back(std::move(line));
  return S_OK;
}

HRESULT FakeSimulator::GetSystemDayOffYear(LONG* lastDay, LONG* currentDay) {
  if (!lastDay || !currentDay) return E_POINTER;
  std::lock_guard lock(mutex_);
  *lastDay = DayOfYear(last_);
  *currentDay = DayOfYear(current_);
  return S_OK;
}

HRESULT FakeSimulator::SetSysOutput(IBasic* pItem, LONG address, LONG value) {
  std::lock_guard lock(mutex_);
  Record("SetSysOutput", pItem, address, value);
  // Values reach the outputs only with the installation switched on, while the call is recorded
  // either way.
  if (installation_) outputs_.emplace_back(address, value);
  return S_OK;
}

HRESULT FakeSimulator::EvaluateSysCondition(BSTR condition, LONG* pVal) {
  if (!pVal) return E_POINTER;
  const std::string text = kvo::com::BstrToAnsi(condition);
  std::lock_guard lock(mutex_);
  *pVal = 1;
  // Any other condition keeps the 1 set above. With the mode switch off MSA is 1 and MSB is 0;
  // switching it on swaps them.
  if (text == "MSA") *pVal = modeSelect_ ? 0 : 1;
  if (text == "MSB") *pVal = modeSelect_ ? 1 : 0;
  return S_OK;
}

}  // namespace kvo::fakes
