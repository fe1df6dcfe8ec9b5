#pragma once
// The editor's simulator: it runs the open project's logic on a thread of
// its own, one queued value change per round, ticks the time-dependent
// resources by the milliseconds between rounds, keeps a simulated clock and
// raises the system events. With installation simulation the controller's
// inputs drive the simulation and the simulated outputs go to the
// controller through kvolink's Sim.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/sys/Clock.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {
class FrameWindow;
}

namespace kvo::server {

// Value changes waiting for the simulation thread: pushed on the main
// thread, popped on the simulation thread.
class CSimEventQueue {
 public:
  void Push(IBasic* element, const VARIANT& value);
  // The oldest entry, when there is one.
  bool Pop(kvo::com::ComPtr<IBasic>& element, kvo::com::Variant& value);
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex lock_;
  // Each entry keeps its element alive until the thread has handed it on.
  std::deque<std::pair<kvo::com::ComPtr<IBasic>, kvo::com::Variant>> entries_;
};

// The simulated clock: whole seconds of local calendar time counted from
// 30 December 1899, the origin of automation dates.
using SimSeconds = std::int64_t;
SimSeconds SimSecondsOf(const kvo::sys::LocalTime& t);
kvo::sys::LocalTime LocalTimeOfSim(SimSeconds s);
DATE DateOf(SimSeconds s);
// Whole seconds of a date (the fraction of a second dropped).
SimSeconds SimSecondsOfDate(DATE d);

namespace simctrl {
inline constexpr const char* kObjectName = "CMDSIMCTRL";
// The document's animation of a running simulation.
inline constexpr LONG kSimulationAnimation = 184;
}  // namespace simctrl

class CCmdSimCtrl : public kvo::com::ComExtend<CCmdBase, ICmdSimSetup, ISimulator, ISimCallback> {
 public:
  CCmdSimCtrl();
  ~CCmdSimCtrl() override;

  // --- ICommand ---
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override;
  HRESULT Notify(LONG event) override;

  // --- ICmdSimSetup ---
  HRESULT SetMode(LONG mode, LONG installationOn) override;
  HRESULT GetMode(LONG* mode) override;
  HRESULT SetLog(IUnknown* pLog) override;
  HRESULT GetLog(IUnknown** pLog) override;
  HRESULT SubscribeEvent(IUnknown* pSubscriber, BSTR event) override;
  HRESULT UnSubscribeEvent(IUnknown* pSubscriber) override;
  HRESULT SetVariabelValue(IBasic* pItem, VARIANT value) override;
  HRESULT SetSystemEvent(BSTR event) override;
  HRESULT SetSystemValue(BSTR systemValue, VARIANT value) override;
  HRESULT GetSimInfoStr(BSTR* infoStr) override;
  HRESULT IsInstallationSimulationPossible(LONG* pResult) override;

  // --- ISimulator ---
  HRESULT Subscribe(IBasic* pItem, LONG address, LONG subscribtionInfo) override;
  HRESULT CheckPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, LONG* updateinfo, LONG* counter) override;
  HRESULT GetSystemDateTime(DATE* pLastDate, DATE* pCurrentDate) override;
  HRESULT GetSystemTime(LONG* lastTime, LONG* currentTime) override;
  HRESULT SetSystemTime(LONG* seconds) override;
  HRESULT LogPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR logTxt) override;
  HRESULT GetSystemDayOffYear(LONG* lastDayOffYear, LONG* currentDayOffYear) override;
  HRESULT SetSysOutput(IBasic* pItem, LONG address, LONG value) override;
  HRESULT EvaluateSysCondition(BSTR condition, LONG* pVal) override;

  // --- ISimCallback ---
  HRESULT InputEvent_Indication(LONG P_InputNo, LONG P_InputValue) override;
  HRESULT Event_Indication(LONG P_ResourceId, VARIANT P_Value) override;
  HRESULT Management_Indication(LONG P_Type, LONG P_Subype) override;

  // The simulated time, under the simulator's lock (the date and time
  // dialog reads and sets it so).
  SimSeconds SimulatedTime() const;
  // Sets the simulated time; the previous time stays, so the next clock
  // step shows the new time and raises the clock events.
  void SetSimulatedTime(SimSeconds t);
  // Rounds the simulation thread has made since the simulator was made.
  std::uint64_t Rounds() const { return rounds_; }

 protected:
  // Opens the simulated date and time dialog.
  HRESULT ExecuteCmd(LONG commandId, LONG* result) override;

 private:
  enum class List { Week, Clock, Date, PowerUp, ModeSelect, TimeDependent, Count };

  // The Sim on the port of the communication set-up.
  void ConnectSim();
  void DisconnectSim();
  void Prepare();
  // From a running simulation back to editing.
  void StopSimulation();
  void StartThread();
  void StopThread();
  // The controller's stop with the values, waited for without input.
  HRESULT StopController();
  // The editor's main frame, when the main window is one.
  kvo::ui::FrameWindow* MainFrame() const;
  void EndSimulation();
  void SendEvent(const char* name);
  void ThreadMain();
  void QueueStep();
  void TimeStep();
  void ClockStep();
  // Evaluates the elements of a list, each with a fresh counter; stops
  // early when `keepGoing` fails before an element. False when it stopped.
  template <class Pred>
  bool EvaluateList(List list, Pred keepGoing);
  // The element at `index` of a list, or null past its end.
  IBasic* ListItem(List list, std::size_t index) const;
  void ClearLists();
  kvo::com::ComPtr<ISim> ThreadSim();
  kvo::com::ComPtr<IResourceValueSet> Values();

  std::atomic<LONG> mode_{kvo::sim::ModeStopped};
  std::atomic<bool> installation_{false};
  kvo::com::ComPtr<ISim> sim_;
  DWORD simCookie_ = 0;
  std::optional<LONG> port_;
  std::shared_ptr<kvo::com::Event> stepEvent_;
  kvo::ui::WindowRef mainWindow_;
  CSimEventQueue queue_;
  std::uint32_t lastTick_ = 0;

  // The clock and the info text.
  mutable std::mutex lock_;
  SimSeconds previousTime_ = 0, time_ = 0, lastPcTime_ = 0;
  std::string infoText_;

  std::thread thread_;
  std::atomic<bool> threadEnded_{true};
  std::atomic<std::uint64_t> rounds_{0};

  // Elements subscribe on the main thread at the start and on the
  // simulation thread while it runs; the lists hold no references.
  mutable std::mutex listsLock_;
  std::vector<IBasic*> lists_[static_cast<int>(List::Count)];

  std::map<LONG, IBasic*> inputs_;
  std::vector<kvo::com::ComPtr<IBasic>> walk_;  // the last preparation's elements
  std::vector<IUnknown*> subscribers_;
  std::mutex sinkMutex_;
  ISimLogSink* logSink_ = nullptr;  // under sinkMutex_
  // The controller refused the installation simulation of this start.
  bool controllerRefused_ = false;
  std::atomic<bool> modeSelect_{false};
  std::atomic<bool> modeSelectChanged_{false};
  kvo::com::ComPtr<ICmdComSetup> comSetup_;
};

}  // namespace kvo::server
