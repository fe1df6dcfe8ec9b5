#include "SimRig.h"

#include "CommandRig.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Project.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/ui/Application.h"

namespace kvo::simtest {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;

// ---- journal ---------------------------------------------------------------------

void Journal::Add(Entry e) {
  std::lock_guard lock(lock_);
  entries_.push_back(std::move(e));
}
std::vector<Entry> Journal::Entries() const {
  std::lock_guard lock(lock_);
  return entries_;
}
std::vector<Entry> Journal::Of(const std::string& probe, const std::string& call) const {
  std::vector<Entry> out;
  // Entries() takes the lock and returns a copy, so this method must not lock as well: the mutex
  // is not recursive.
  for (auto& e : Entries()) {
    if (e.probe == probe && (call.empty() || e.call == call)) out.push_back(e);
  }
  return out;
}
std::size_t Journal::Size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}
void Journal::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

// ---- probe -------------------------------------------------------------------------

ComPtr<Probe> Probe::Make(Journal& journal, const std::string& name, LONG type, LONG subscription,
                          const std::string& value) {
  auto p = kvo::com::MakeObject<Probe>();
  p->journal_ = &journal;
  p->name_ = name;
  p->subscription_ = subscription;
  p->SetText(name);
  p->SetType(type);
  if (!value.empty()) p->put_Value(Bstr::FromAnsi(value).Get());
  return p;
}

HRESULT Probe::SetSimPtr(ISimulator* simulator) {
  CBasic::SetSimPtr(simulator);
  // The address is passed on here, so SetAddress has to come before the probe gets its simulator.
  // A subscription of 0 leaves the probe unsubscribed.
  if (simulator && subscription_) simulator->Subscribe(this, address_, subscription_);
  return S_OK;
}

HRESULT Probe::Update(IBasic*, VARIANT* value, LONG* updateinfo, LONG* counter) {
  const LONG word = *updateinfo;
  // Recorded before any return and before the checkpoint can change the word or the counter, so
  // the journal holds the values on entry. A null value is recorded as an empty Variant.
  journal_->Add({name_, "Update", word, *counter, value ? Variant(*value) : Variant(), std::this_thread::get_id()});
  if (!value || !(word & kvo::elem::UpdateSetValue)) return S_OK;
  Variant old;
  {
    // The lock covers only the swap. CheckPoint runs without it, so a call back into GetRunValue,
    // SetRunValue or ForceSetValues, which take the same lock, does not deadlock.
    std::lock_guard lock(lock_);
    old = run_;
    run_ = *value;
  }
  if ((word & kvo::elem::UpdateCheckpoints) && Simulator()) {
    // The checkpoint sees one less than the journal: a counter of 3 on entry is recorded as 3 and
    // passed on as 2.
    --*counter;
    Simulator()->CheckPoint(this, value, &old, updateinfo, counter);
    ++passed;
    if (afterCheckpoint) afterCheckpoint(*updateinfo);
    // A word of 0 after the checkpoint ends the update with no log entry and no output. The new
    // run value stays in place.
    if (*updateinfo == 0) return S_OK;
    Simulator()->LogPoint(this, value, &old, Bstr::FromAnsi(name_).Get());
    // Reads the stored value again instead of using the argument, so a value forced during the
    // checkpoint is the one sent. A value that does not convert to a bool goes out as 0.
    if (output_ >= 0) Simulator()->SetSysOutput(this, output_, RunValue().ToBool().value_or(false) ? 1 : 0);
  }
  return S_OK;
}

HRESULT Probe::GetRunValue(VARIANT* pValue) {
  std::lock_guard lock(lock_);
  // VariantCopy clears the destination first, so the caller must pass an initialised VARIANT, and
  // it owns the copy.
  return VariantCopy(pValue, &run_);
}

HRESULT Probe::SetRunValue(VARIANT* pValue) {
  std::lock_guard lock(lock_);
  run_ = *pValue;
  return S_OK;
}

HRESULT Probe::ForceSetValues(VARIANT*, VARIANT* pRunValue, VARIANT*) {
  std::lock_guard lock(lock_);
  run_ = *pRunValue;
  // Each call is appended, repeats included, so Forced() gives the values in the order they came.
  forced_.emplace_back(*pRunValue);
  return S_OK;
}

std::vector<Variant> Probe::Forced() const {
  std::lock_guard lock(lock_);
  return forced_;
}

Variant Probe::RunValue() const {
  std::lock_guard lock(lock_);
  return run_;
}

HRESULT Probe::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  journal_->Add({name_, "Evaluate", *info, *counter, Variant(), std::this_thread::get_id()});
  if (pVal) *pVal = 1;
  return S_OK;
}

HRESULT Probe::GetAddress(LONG* address) {
  *address = address_;
  return S_OK;
}

// ---- bridge ------------------------------------------------------------------------

void FakeSim::Record(std::string call) {
  std::lock_guard lock(lock_);
  calls_.push_back(std::move(call));
}
std::vector<std::string> FakeSim::Calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}
std::vector<std::pair<LONG, LONG>> FakeSim::Outputs() const {
  std::lock_guard lock(lock_);
  return outputs_;
}
void FakeSim::SetValue(LONG id, Variant ini, Variant run) { values_[id] = {std::move(ini), std::move(run)}; }

HRESULT FakeSim::Uninitialize() {
  Record("Uninitialize");
  initialised_ = false;
  callback_ = nullptr;
  return S_OK;
}
HRESULT FakeSim::Initialize(LONG port, ISimCallback* callback) {
  Record("Initialize " + std::to_string(port));
  // A second Initialize without Uninitialize between is recorded but refused, and the first
  // callback stays.
  if (initialised_) return kvo::link::E_KVO_ALREADY_INITIALISED;
  initialised_ = true;
  callback_ = callback;
  return S_OK;
}
HRESULT FakeSim::StartSimulation(IUnknown*) {
  Record("StartSimulation");
  return startResult_;
}
HRESULT FakeSim::StopSimulation(IUnknown*, LONG withValues) {
  Record("StopSimulation " + std::to_string(withValues));
  // Runs before the lock is taken, so the hook may itself call Calls() or SetStopResults().
  if (onStop) onStop();
  std::lock_guard lock(lock_);
  if (stopResults_.empty()) return S_OK;
  // Answers are used up from the front: with {E_FAIL, S_OK} set, the first stop fails, and the
  // second and later ones succeed.
  const HRESULT hr = stopResults_.front();
  stopResults_.erase(stopResults_.begin());
  return hr;
}
HRESULT FakeSim::SetOutputValue(LONG output, LONG value) {
  Record("SetOutputValue");
  std::lock_guard lock(lock_);
  outputs_.emplace_back(output, value);
  return S_OK;
}
HRESULT FakeSim::GetResourceValue(LONG id, IUnknown*, VARIANT* ini, VARIANT* run, VARIANT*, VARIANT*) {
  auto it = values_.find(id);
  // An id without values fails and leaves the caller's variants untouched.
  if (it == values_.end()) return E_FAIL;
  VariantCopy(ini, &it->second.first);
  VariantCopy(run, &it->second.second);
  return S_OK;
}
HRESULT FakeSim::GetSimulationState(LONG id1, LONG id2, LONG* state) {
  Record("GetSimulationState " + std::to_string(id1) + " " + std::to_string(id2));
  if (FAILED(stateResult_)) return stateResult_;
  *state = state_;
  return S_OK;
}
HRESULT FakeSim::GetSpecialResourceValue(LONG id, VARIANT*, VARIANT* run) {
  // The clock and the mode switch answer only once a test has set them; until then both ids fail
  // like an unknown one.
  if (id == 2 && clock_) {
    Variant d = Variant::Date(*clock_);
    return VariantCopy(run, &d);
  }
  if (id == 1 && modeSelect_) {
    Variant b(*modeSelect_);
    return VariantCopy(run, &b);
  }
  return E_FAIL;
}

// ---- window and sink ----------------------------------------------------------------

bool StepWindow::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t) {
  if (msg != kvo::sim::WM_SIMCHECKPOINT) return false;
  steps.push_back(reinterpret_cast<IBasic*>(wParam));
  if (releaseAtOnce) kvo::com::Event::Open(kvo::sim::StepEventName)->Set();
  return true;
}

HRESULT EventSink::SimEvent(BSTR name) {
  names.push_back(kvo::com::BstrToAnsi(name));
  return S_OK;
}

// ---- fixture -----------------------------------------------------------------------

namespace {

// Hands out the test's bridge as kvolink's Sim.
class BridgeFactory : public kvo::com::ComObject<IClassFactory> {
 public:
  explicit BridgeFactory(ISim* sim) : sim_(sim) {}
  // Every request gets the same bridge object, so what the simulator calls shows up in the test's
  // own instance.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return sim_->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<ISim> sim_;
};

}  // namespace

void SimTest::SetUp() {
  kvo::sys::SetClock(&clock);
  // The hook captures the fixture, so TearDown has to remove it before the fixture is gone.
  // Returning 1 answers each message at once.
  kvo::server::SetMessageHook([this](const std::string& text, const std::string&, unsigned) {
    messages.push_back(text);
    return 1;
  });
  root = kvo::com::ComPtr<IBasic>(kvo::com::MakeObject<kvo::server::CProject>()->Self());
  doc->SetRoot(root.Get());
  doc->SetObject(kvo::server::kComSetupObjectName, static_cast<ICmdComSetup*>(comSetup.Get()));
  window = std::make_unique<StepWindow>();
  kvo::ui::SetMainWindow(window.get());
}

// The simulator is stopped, notified and released while the window, hook and clock it may use
// still exist.
void SimTest::TearDown() {
  if (sim) {
    Stop();
    sim->Notify(2);
  }
  sim = nullptr;
  // The cookie is still 0 when Setup ran without the bridge, and then there is nothing to revoke.
  if (simClassCookie_) CoRevokeClassObject(simClassCookie_);
  window.reset();
  kvo::server::SetMessageHook({});
  kvo::sys::SetClock(nullptr);
}

void SimTest::Setup(bool withSim) {
  if (withSim) {
    auto factory = kvo::com::MakeObject<BridgeFactory>(static_cast<ISim*>(bridge.Get()));
    ASSERT_EQ(CoRegisterClassObject(kvo::link::CLSID_Sim, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &simClassCookie_),
              S_OK);
  }
  kvo::cmdtest::CommandLines lines;
  lines.name = "Simulator";
  store->SetSettings(lines.Lines());
  sim = kvo::com::MakeObject<kvo::server::CCmdSimCtrl>();
  ASSERT_EQ(sim->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6000), S_OK);
  // Subscribed before the start notification, so events sent during the start are recorded too.
  Setup_()->SubscribeEvent(static_cast<ISimEventSink*>(events.Get()), nullptr);
  ASSERT_EQ(sim->Notify(1), S_OK);
}

void SimTest::Add(IBasic* element) { ASSERT_EQ(root->InsertChild(element, nullptr), S_OK); }

LONG SimTest::Mode() {
  LONG mode = -1;
  Setup_()->GetMode(&mode);
  return mode;
}

// Long enough for a run under ThreadSanitizer on a loaded machine; only a failure waits it out.
bool SimTest::WaitFor(const std::function<bool()>& pred) { return kvo::ui::PumpUntil(pred, std::chrono::seconds(90)); }

bool SimTest::WaitRounds(const std::string& probe, std::size_t rounds) {
  const std::size_t seen = journal.Of(probe, "Update").size();
  // A round counts as two Update entries: with 5 seen and 2 rounds, it waits for 9. Clearing the
  // journal meanwhile makes the wait longer, since the target stays fixed.
  return WaitFor([&] { return journal.Of(probe, "Update").size() >= seen + 2 * rounds; });
}

}  // namespace kvo::simtest
