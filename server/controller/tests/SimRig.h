#pragma once
// The simulator as the editor sets it up: a document over a project, the
// communication set-up, a controller bridge that records what it is asked,
// a main window that receives the step messages, and the process's clock
// moved by hand. Probe elements record every update and evaluation the
// simulator hands them, in one journal, with the thread that made it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCtrl.h"
#include "TestElements.h"
#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/server/Basic.h"
#include "kvo/sys/Clock.h"
#include "kvo/ui/Window.h"

namespace kvo::simtest {

// One call a probe received.
struct Entry {
  std::string probe;
  std::string call;  // "Update" or "Evaluate"
  LONG word = 0;     // the update-information word on entry
  LONG counter = 0;  // the counter on entry
  kvo::com::Variant value;
  std::thread::id thread;
};

class Journal {
 public:
  void Add(Entry e);
  std::vector<Entry> Entries() const;
  // The entries of one probe, or of one call of it.
  std::vector<Entry> Of(const std::string& probe, const std::string& call = {}) const;
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

// An element the simulator drives: it subscribes with the bits it is given
// (its Value text names its system event), records what it receives and,
// like a real element, takes a checkpoint at a value change.
class Probe : public kvo::com::ComExtend<kvo::testkit::Element<kvo::server::CBasic>, IRes, IMethod, IIoAddress> {
 public:
  // Made with a reference; the journal outlives it.
  static kvo::com::ComPtr<Probe> Make(Journal& journal, const std::string& name, LONG type, LONG subscription = 0,
                                      const std::string& value = {});
  void SetAddress(LONG address) { address_ = address; }
  // The id the controller's values are looked up by.
  void SetId(LONG id) { SetID(id); }
  // Sends its new value as an output (SetSysOutput) at each value change.
  void SetOutputAddress(LONG address) { output_ = address; }
  // Forced values (ForceSetValues) received.
  std::vector<kvo::com::Variant> Forced() const;
  kvo::com::Variant RunValue() const;
  // The checkpoints it came back from.
  std::atomic<int> passed{0};
  // Called at each checkpoint's return with the word it left.
  std::function<void(LONG word)> afterCheckpoint;

  HRESULT SetSimPtr(ISimulator* simulator) override;

  // --- IRes ---
  HRESULT AddLink(IBasic*, LONG) override { return E_NOTIMPL; }
  HRESULT RemoveLink(IBasic*) override { return E_NOTIMPL; }
  HRESULT GetMethodLink(IBasic**) override { return E_NOTIMPL; }
  HRESULT GetParLink(IBasic**) override { return E_NOTIMPL; }
  HRESULT GetLinkLinks(IBasic**) override { return E_NOTIMPL; }
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  HRESULT Execute(LONG*, LONG, IBasic*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetRunValue(VARIANT* pValue) override;
  HRESULT Evaluate(LONG*, LONG, IBasic*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetRunValue(VARIANT* pValue) override;
  HRESULT GetInitValue(VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetValueStr(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetInitValue(VARIANT*) override { return E_NOTIMPL; }
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMinValue(VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetMaxValue(VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetResourceValues(VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetValueString(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT IsValueEqual(VARIANT*, LONG*) override { return E_NOTIMPL; }
  HRESULT EditValue(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetValueFromString(BSTR*, VARIANT*) override { return E_NOTIMPL; }
  // --- IMethod ---
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  HRESULT Execute(LONG*, LONG*) override { return E_NOTIMPL; }
  // --- IIoAddress ---
  HRESULT GetAddress(LONG* address) override;

 private:
  Journal* journal_ = nullptr;
  std::string name_;
  LONG subscription_ = 0;
  LONG address_ = -1;
  LONG output_ = -1;
  mutable std::mutex lock_;
  kvo::com::Variant run_;
  std::vector<kvo::com::Variant> forced_;
};

// The controller bridge, as kvolink's Sim answers: it records the calls
// and hands out the values a test gives it.
class FakeSim : public kvo::com::ComObject<ISim, IResourceValueSet> {
 public:
  std::vector<std::string> Calls() const;
  std::vector<std::pair<LONG, LONG>> Outputs() const;
  void SetValue(LONG id, kvo::com::Variant ini, kvo::com::Variant run);
  void SetClock(DATE clock) { clock_ = clock; }
  void SetModeSelect(bool on) { modeSelect_ = on; }
  void SetState(HRESULT result, LONG state) { stateResult_ = result, state_ = state; }
  void SetStartResult(HRESULT hr) { startResult_ = hr; }
  // The answers of the next stops, in order; then success.
  void SetStopResults(std::vector<HRESULT> results) {
    std::lock_guard lock(lock_);
    stopResults_ = std::move(results);
  }
  // Called (on the caller's thread) inside every stop.
  std::function<void()> onStop;
  ISimCallback* Callback() const { return callback_.Get(); }

  HRESULT Uninitialize() override;
  HRESULT GetKVOVersionEx(T_KVO_Version*) override { return E_NOTIMPL; }
  HRESULT Initialize(LONG P_Comport, ISimCallback* P_Callback) override;
  HRESULT StartSimulation(IUnknown* P_Unknown) override;
  HRESULT StopSimulation(IUnknown* P_Unknown, LONG P_DownloadOrNot) override;
  HRESULT PauseSimulation() override { return S_OK; }
  HRESULT SetResourceValue(LONG, LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) override;
  HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                           VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) override;
  HRESULT GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) override;
  HRESULT GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) override;

 private:
  void Record(std::string call);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<std::pair<LONG, LONG>> outputs_;
  std::map<LONG, std::pair<kvo::com::Variant, kvo::com::Variant>> values_;
  std::optional<DATE> clock_;
  std::optional<bool> modeSelect_;
  HRESULT stateResult_ = S_OK;
  LONG state_ = kvo::link::SIM_STATE_SAME_PROJECT;
  HRESULT startResult_ = S_OK;
  std::vector<HRESULT> stopResults_;
  bool initialised_ = false;
  kvo::com::ComPtr<ISimCallback> callback_;
};

// The communication set-up as the simulator reads it.
class FakeComSetup : public kvo::com::ComObject<ICmdComSetup> {
 public:
  LONG port = 3;
  LONG state = 0;
  std::vector<IConnectionStateCallback*> callbacks;
  HRESULT GetComPort(LONG* p) override { return *p = port, S_OK; }
  HRESULT SetComPort(LONG p) override { return port = p, S_OK; }
  HRESULT GetConnectionState(LONG* s) override { return *s = state, S_OK; }
  HRESULT ConnectCallback(IConnectionStateCallback* c) override { return callbacks.push_back(c), S_OK; }
  HRESULT DisConnectCallback(IConnectionStateCallback*) override { return S_OK; }
  HRESULT GetKVOStatusPtr(IUnknown**) override { return E_NOTIMPL; }
};

// The editor's main window as the simulator reaches it: it records the
// step messages and, when told, releases each checkpoint at once.
class StepWindow : public kvo::ui::Window {
 public:
  bool releaseAtOnce = false;
  std::vector<IBasic*> steps;
  bool OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
};

// Records the event names the simulator sends to its subscribers.
class EventSink : public kvo::com::ComObject<ISimEventSink> {
 public:
  std::vector<std::string> names;
  HRESULT SimEvent(BSTR name) override;
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes the simulator and, with `withSim`, offers the fake bridge as
  // kvolink's Sim before the start notification.
  void Setup(bool withSim = true);
  ICmdSimSetup* Setup_() { return static_cast<ICmdSimSetup*>(sim.Get()); }
  ISimulator* Simulator() { return static_cast<ISimulator*>(sim.Get()); }
  // Adds an element below the root.
  void Add(IBasic* element);
  LONG Mode();
  // Waits (serving the main thread) until pred holds; false after a long time.
  static bool WaitFor(const std::function<bool()>& pred);
  // Waits for this many more tick updates of a probe.
  bool WaitRounds(const std::string& probe, std::size_t rounds = 2);
  void Stop() { Setup_()->SetMode(kvo::sim::ModeStopped, 0); }

  kvo::sys::ManualClock clock;
  Journal journal;
  kvo::com::ComPtr<IBasic> root;
  kvo::com::ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  kvo::com::ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  kvo::com::ComPtr<FakeComSetup> comSetup = kvo::com::MakeObject<FakeComSetup>();
  kvo::com::ComPtr<FakeSim> bridge = kvo::com::MakeObject<FakeSim>();
  kvo::com::ComPtr<EventSink> events = kvo::com::MakeObject<EventSink>();
  kvo::com::ComPtr<kvo::server::CCmdSimCtrl> sim;
  std::unique_ptr<StepWindow> window;
  std::vector<std::string> messages;

 private:
  DWORD simClassCookie_ = 0;
};

}  // namespace kvo::simtest
