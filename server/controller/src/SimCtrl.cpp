/*
 * Runs a simulation of the open project on a worker thread and ties it to the document, the views
 * and, when asked, a connected controller. SetMode drives it: a start prepares the elements and
 * launches the thread, a stop ends the thread before the values go to the controller and the lists
 * are cleared. Input from outside goes through a queue to the thread, which applies it, ticks the
 * time-dependent elements and evaluates the clock lists in rounds. While they run, elements call
 * back through CheckPoint, where single stepping and stopping take hold. The atomic mode and the
 * step event link the two threads; separate locks cover the clock, the lists, the log and the
 * queue.
 */
#include "SimCtrl.h"

#include <chrono>

#include "LocalTimes.h"
#include "SimDialogs.h"
#include "SimStrings.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Clock.h"
#include <optional>
#include <thread>

#include "kvo/com/Threads.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Strings.h"
#include "kvo/ui/Wait.h"
#include "kvo/ui/WaitCursor.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;
namespace sim = kvo::sim;

// ---- the queue ---------------------------------------------------------------

void CSimEventQueue::Push(IBasic* element, const VARIANT& value) {
  // The copy is made before the lock is taken, so a long string or array in the value does not
  // hold up the other thread.
  Variant copy(value);
  std::lock_guard lock(lock_);
  entries_.emplace_back(ComPtr<IBasic>(element), std::move(copy));
}

// Returns false on an empty queue and leaves both outputs as they were. Otherwise the oldest entry
// moves out, and its reference to the element passes to the caller.
bool CSimEventQueue::Pop(ComPtr<IBasic>& element, Variant& value) {
  std::lock_guard lock(lock_);
  if (entries_.empty()) return false;
  element = std::move(entries_.front().first);
  value = std::move(entries_.front().second);
  entries_.pop_front();
  return true;
}

// The entries are swapped out under the lock and destroyed when the function returns, after the
// lock is released. Releasing the last reference to an element can run its destructor, which must
// not happen while the queue is locked.
void CSimEventQueue::Clear() {
  decltype(entries_) gone;
  {
    std::lock_guard lock(lock_);
    gone.swap(entries_);
  }
}

std::size_t CSimEventQueue::Size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

// ---- the clock -----------------------------------------------------------------

namespace {
constexpr SimSeconds kDay = 86400;

// Rounds towards minus infinity, where plain division rounds towards zero. For -1 and 86400 the
// quotient is 0 with remainder -1; the signs differ, so 1 is taken off and the result is -1, the
// day before the origin.
SimSeconds FloorDiv(SimSeconds a, SimSeconds b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Counts seconds from the day that DaysFromCivil calls 0. Day 1 at 01:01:01 gives 86400 + 3661 =
// 90061. The day count is cast before the multiplication, so the product is formed in SimSeconds.
SimSeconds SimSecondsOf(const kvo::sys::LocalTime& t) {
  return static_cast<SimSeconds>(kvo::com::DaysFromCivil(t.year, t.month, t.day)) * kDay + t.hour * 3600 +
         t.minute * 60 + t.second;
}

// Reverses SimSecondsOf. Thanks to the floor division the rest stays within 0 to 86399 for
// negative times too: -1 gives day -1 with rest 86399, which is 23:59:59, and a day of week of 5,
// a Friday.
kvo::sys::LocalTime LocalTimeOfSim(SimSeconds s) {
  const SimSeconds days = FloorDiv(s, kDay);
  const SimSeconds rest = s - days * kDay;
  kvo::sys::LocalTime t;
  kvo::com::CivilFromDays(static_cast<long>(days), &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  // 30 December 1899 was a Saturday.
  t.dayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
  return t;
}

// Builds an automation date, whose fraction is a time of day without regard to the sign. 129600
// seconds gives day 1 and 0.5, so 1.5; -64800 gives day -1 and 0.25, so -1.25, which means 06:00
// on the day before the origin.
DATE DateOf(SimSeconds s) {
  const SimSeconds days = FloorDiv(s, kDay);
  const double fraction = static_cast<double>(s - days * kDay) / kDay;
  // Before the origin the day counts backwards while the time goes forwards.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// A date that cannot be split into parts gives 0, the origin, and not an error, so callers cannot
// tell the two apart.
SimSeconds SimSecondsOfDate(DATE d) {
  if (!kvo::com::PartsFromDate(d)) return 0;
  return SimSecondsOf(LocalTimeOf(d));
}

// ---- the simulator ---------------------------------------------------------------

namespace {

constexpr LONG kNotifyStarted = 1;
constexpr LONG kNotifyEnding = 2;
constexpr LONG kDocModeSim = 8;
constexpr LONG kDocModeEdit = 4;
constexpr LONG kRefreshAfterStop = 1;
constexpr LONG kStopWithValues = 1;
// Resources, programs, links, event containers, events, conditions, actions.
constexpr const char* kSimulatedTypes =
    "{(T='9'10'11'12'13'14'15'16'17'18'23'26'27'28'30'31'32'33'44'45'46'47'48'100'101'105'102'200'201'202'203')}";
constexpr LONG kResetCounter = 5000;
constexpr LONG kSpecialModeSelect = 1;
constexpr LONG kSpecialClock = 2;
// Bounds the thread to about 100 rounds a second, which also sets how fast the queue drains.
constexpr auto kRoundSleep = std::chrono::milliseconds(10);
constexpr auto kBreakpointPause = std::chrono::milliseconds(100);

LONG TypeOf(IBasic* e) {
  LONG t = 0;
  if (e) e->get_type(&t);
  return t;
}

// Of the types in the filter above, those from 9 to 28 pass this test and get Update calls; those
// from 30 up are walked but not updated directly.
bool IsResourceType(LONG t) { return t >= 9 && t <= 29; }

// The word is passed by value, so what Update writes to it is lost here. The counter is the
// caller's, so consecutive calls can share one run-away budget. An element without IRes is
// skipped.
void UpdateRes(IBasic* e, VARIANT* value, LONG word, LONG* counter) {
  if (auto res = QueryAs<IRes>(e)) res->Update(nullptr, value, &word, counter);
}

// Each evaluation starts with a fresh run-away counter, so a long list of methods does not use up
// a common budget. The result of the method is dropped.
void EvaluateMethod(IBasic* e) {
  if (auto method = QueryAs<IMethod>(e)) {
    LONG info = kvo::elem::UpdateCheckpoints, counter = kvo::elem::RunAwayCounterStart, result = 0;
    method->Evaluate(&info, &counter, &result);
  }
}

}  // namespace

CCmdSimCtrl::CCmdSimCtrl() = default;

CCmdSimCtrl::~CCmdSimCtrl() {
  if (simCookie_) kvo::com::GlobalInterfaceTable::Instance().RevokeInterfaceFromGlobal(simCookie_);
  // Destroying a std::thread that is still joinable terminates the program, so the thread is ended
  // here, before the bridge it may call is disconnected.
  StopThread();
  DisconnectSim();
}

HRESULT CCmdSimCtrl::SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) {
  if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
  RegisterCLSID(CLSID_CmdSimCtrl);
  // The cast goes through ICmdSimSetup to pick one IUnknown, since a class with several COM
  // interfaces has more than one such base.
  CallDocument(kvo::doc::RegisterObject,
               {Variant::Ansi(simctrl::kObjectName), Variant(static_cast<IUnknown*>(static_cast<ICmdSimSetup*>(this)))});
  mainWindow_ = kvo::ui::GetMainWindow();
  // The event is auto-reset: one Set lets one waiting checkpoint through, which is what makes a
  // single step single.
  stepEvent_ = kvo::com::Event::Create(sim::StepEventName, kvo::com::Event::Mode::Auto, false);
  Variant object;
  CallDocument(kvo::doc::GetObject, {Variant::Ansi(kComSetupObjectName)}, &object);
  if (object.vt == VT_UNKNOWN && object.punkVal) comSetup_ = QueryAs<ICmdComSetup>(object.punkVal);
  installation_ = false;
  return S_OK;
}

HRESULT CCmdSimCtrl::ExecuteCmd(LONG, LONG* result) {
  CSimTimeDlg dialog(*this);
  dialog.DoModal();
  if (result) *result = 0;
  return S_OK;
}

HRESULT CCmdSimCtrl::Notify(LONG event) {
  if (event == kNotifyStarted) {
    // The bridge is created once and kept after an ending, so a later start notification only
    // connects it again.
    if (!sim_) {
      kvo::com::CreateInstance(kvo::link::CLSID_Sim, &sim_,
                               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER |
                                   CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER);
      if (sim_ && !simCookie_) {
        // The cookie lets ThreadSim fetch the bridge for another thread's apartment.
        kvo::com::GlobalInterfaceTable::Instance().RegisterInterfaceInGlobal(sim_.Get(), ISim::iid, &simCookie_);
      }
    }
    ConnectSim();
  } else if (event == kNotifyEnding) {
    // The simulation stops before the disconnect, because the stop may still have to send its
    // values through the bridge.
    SetMode(sim::ModeStopped, installation_ ? 1 : 0);
    DisconnectSim();
  }
  return S_OK;
}

void CCmdSimCtrl::ConnectSim() {
  if (!sim_) return;
  Variant object;
  CallDocument(kvo::doc::GetObject, {Variant::Ansi(kComSetupObjectName)}, &object);
  auto comSetup = object.vt == VT_UNKNOWN && object.punkVal ? QueryAs<ICmdComSetup>(object.punkVal)
                                                            : ComPtr<ICmdComSetup>();
  LONG port = 0;
  if (!comSetup || FAILED(comSetup->GetComPort(&port))) return;
  // The port that was last initialised is remembered, so repeated calls with an unchanged port
  // cost nothing and leave the connection alone.
  if (port_ && *port_ == port) return;
  HRESULT hr = sim_->Initialize(port, static_cast<ISimCallback*>(this));
  // A bridge that reports an earlier initialisation is released and tried once more, so that it
  // takes the current port and this callback.
  if (hr == kvo::link::E_KVO_ALREADY_INITIALISED) {
    sim_->Uninitialize();
    hr = sim_->Initialize(port, static_cast<ISimCallback*>(this));
  }
  // A port that failed is tried again at the next check.
  if (SUCCEEDED(hr)) port_ = port;
}

void CCmdSimCtrl::DisconnectSim() {
  if (sim_ && port_) sim_->Uninitialize();
  port_.reset();
}

// ---- modes ----------------------------------------------------------------------

HRESULT CCmdSimCtrl::SetMode(LONG mode, LONG installationOn) {
  // Read once, because the cases below change mode_ and a breakpoint on the simulation thread can
  // change it too.
  const LONG current = mode_;
  controllerRefused_ = false;
  switch (mode) {
    case sim::ModeStopped:
      if (current != sim::ModeStopped) StopSimulation();
      break;
    case sim::ModeSingleStep:
      if (current == sim::ModeStopped) {
        // The mode is set before Prepare and StartThread: the thread leaves its loop at once when
        // it finds the stopped mode, and CheckPoint would cut short the evaluations that Prepare
        // makes.
        mode_ = sim::ModeSingleStep;
        // Outputs reach the controller only when this start asks for it.
        installation_ = installationOn != 0;
        Prepare();
        StartThread();
        CallDocument(kvo::doc::SetMode, {Variant(std::int32_t{kDocModeSim})});
        SendEvent("SIMMODE_SINGLE");
        SendEvent("MODE_SIM");
      } else if (current == sim::ModeSingleStep) {
        // Already stepping: the signal releases the checkpoint that waits, and the thread runs on
        // to the next one.
        stepEvent_->Set();
        SendEvent("SIMMODE_SINGLE");
      } else {
        // No signal is given here. The running thread finds the new mode at its next checkpoint
        // and waits there for a step.
        mode_ = sim::ModeSingleStep;
        SendEvent("SIMMODE_SINGLE");
      }
      break;
    case sim::ModeFollow:
      if (current == sim::ModeStopped) {
        mode_ = sim::ModeFollow;
        installation_ = installationOn != 0;
        Prepare();
        StartThread();
        CallDocument(kvo::doc::SetMode, {Variant(std::int32_t{kDocModeSim})});
        SendEvent("SIMMODE_FOLLOW");
        SendEvent("MODE_SIM");
      } else {
        // The mode changes before the signal, so a checkpoint that wakes up already sees the
        // follow mode. If none was waiting, the signal stays set until a later checkpoint takes
        // it.
        mode_ = sim::ModeFollow;
        stepEvent_->Set();
        SendEvent("SIMMODE_FOLLOW");
      }
      break;
    default:
      break;
  }
  // A start whose installation simulation the controller refused runs
  // without the controller: S_FALSE, so the command does not say it runs.
  return controllerRefused_ ? S_FALSE : S_OK;
}

kvo::ui::FrameWindow* CCmdSimCtrl::MainFrame() const {
  // Falls back to the current main window when none was found during setup. The result is null if
  // that window is not a FrameWindow.
  const kvo::ui::WindowRef window = mainWindow_ ? mainWindow_ : kvo::ui::GetMainWindow();
  return dynamic_cast<kvo::ui::FrameWindow*>(window.get());
}

void CCmdSimCtrl::StopSimulation() {
  const kvo::ui::WaitCursor wait;
  // The editor takes no commands while the stop waits for the thread and
  // the controller: a start given meanwhile would run inside this stop.
  std::optional<kvo::ui::CommandsOff> busy;
  if (kvo::ui::FrameWindow* frame = MainFrame()) busy.emplace(*frame);
  const LONG was = mode_;
  // Ending the thread first keeps the simulation from changing elements while their values go to
  // the controller.
  mode_ = sim::ModeStopped;
  StopThread();
  if (installation_ && sim_) {
    if (const HRESULT hr = StopController(); FAILED(hr)) {
      // The controller did not take the values: the simulation goes on,
      // and the next stop sends them again.
      busy.reset();
      // StopThread has left the mode at stopped, so it is restored before the new thread starts.
      // The lists and the queue are still filled because EndSimulation has not run.
      mode_ = was;
      StartThread();
      ShowMessage(kvo::ui::Format(LoadSimString(simstr::StopNotTaken), static_cast<unsigned>(hr)),
                  MbOk | MbIconExclamation);
      return;
    }
  }
  EndSimulation();
  CallDocument(kvo::doc::SetMode, {Variant(std::int32_t{kDocModeEdit})});
  RefreshViews(kRefreshAfterStop);
  SendEvent("SIMMODE_STOP");
  SendEvent("MODE_EDIT");
}

HRESULT CCmdSimCtrl::GetMode(LONG* mode) {
  if (!mode) return E_POINTER;
  *mode = mode_;
  return S_OK;
}

void CCmdSimCtrl::SendEvent(const char* name) {
  // Works on a copy, so a subscriber that adds or removes subscriptions inside its SimEvent does
  // not disturb the loop.
  const std::vector<IUnknown*> subscribers = subscribers_;
  const Bstr text = Bstr::FromAnsi(name);
  for (IUnknown* s : subscribers) {
    if (auto sink = QueryAs<ISimEventSink>(s)) sink->SimEvent(text.Get());
  }
}

ComPtr<IResourceValueSet> CCmdSimCtrl::Values() { return sim_ ? QueryAs<IResourceValueSet>(sim_.Get()) : nullptr; }

// Readies the elements for a run on the calling thread, before the simulation thread exists. The
// order is: collect and link the elements, start the controller, give start updates and controller
// values, set the clock, evaluate the power-up list, then give the after-start updates.
void CCmdSimCtrl::Prepare() {
  const kvo::ui::WaitCursor wait;
  const ComPtr<IBasic> root = GetRootObject();
  // walk_ holds a reference to each element it collects, and it is filled again at the next start;
  // EndSimulation still needs it.
  walk_.clear();
  IVisitAll* visit = GetVisitAll();
  if (root && visit && SUCCEEDED(visit->start(root.Get(), 1, Bstr::FromAnsi(kSimulatedTypes).Get()))) {
    LONG count = 0;
    visit->GetCount(&count);
    walk_.reserve(static_cast<std::size_t>(count));
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> e;
      if (SUCCEEDED(visit->GetItem(i, e.ReleaseAndGetAddressOf())) && e) walk_.push_back(std::move(e));
    }
  }

  inputs_.clear();
  for (const auto& e : walk_) {
    // Elements get the ISimulator pointer before their first Update, since Subscribe, CheckPoint
    // and the clock calls are reached through it.
    e->SetSimPtr(static_cast<ISimulator*>(this));
    const LONG t = TypeOf(e.Get());
    if (t == kvo::elem::TypeSystemInput || t == kvo::elem::TypeModeSelect) {
      LONG address = 0;
      // Maps an address to its element for InputEvent_Indication. When two elements share an
      // address, the later one in the walk wins.
      if (auto io = QueryAs<IIoAddress>(e.Get()); io && SUCCEEDED(io->GetAddress(&address))) inputs_[address] = e.Get();
    }
  }

  bool controllerStarted = false;
  if (installation_ && sim_) {
    const HRESULT hr = sim_->StartSimulation(root.Get());
    controllerStarted = SUCCEEDED(hr);
    if (!controllerStarted) {
      // The simulation runs without the controller; the person is told,
      // and the status says so instead of the installation simulation.
      controllerRefused_ = true;
      ShowMessage(kvo::ui::Format(LoadSimString(simstr::StartRefused), static_cast<unsigned>(hr)),
                  MbOk | MbIconExclamation);
      CallDocument(kvo::doc::SetStatusText, {Variant::Ansi(LoadSimString(simstr::WithoutController))});
    }
  }
  if (!controllerStarted) CallDocument(kvo::doc::StartAnimation, {Variant(std::int32_t{simctrl::kSimulationAnimation})});

  // Values and clock from the controller only when it took the start: what
  // the bridge still holds is from an earlier run.
  const ComPtr<IResourceValueSet> values = controllerStarted ? Values() : nullptr;
  {
    LONG info = kvo::elem::UpdateWordStart, counter = kResetCounter;
    for (const auto& e : walk_) {
      if (!IsResourceType(TypeOf(e.Get()))) continue;
      auto res = QueryAs<IRes>(e.Get());
      if (!res) continue;
      res->Update(nullptr, nullptr, &info, &counter);
      if (!values) continue;
      LONG id = 0;
      if (auto ident = QueryAs<IIdent>(e.Get())) ident->GetID(&id);
      Variant ini, run, iniEx, runEx;
      // A resource whose value the controller does not supply keeps what the start update gave it.
      if (SUCCEEDED(values->GetResourceValue(id, e.Get(), &ini, &run, &iniEx, &runEx))) {
        res->ForceSetValues(&ini, &run, &runEx);
      }
    }
  }

  // One reading of the PC clock serves both the default start time and lastPcTime_, so no seconds
  // are lost or counted twice between them.
  const SimSeconds pcNow = SimSecondsOf(kvo::sys::Now());
  SimSeconds start = pcNow;
  if (values) {
    Variant a, b;
    if (SUCCEEDED(values->GetSpecialResourceValue(kSpecialClock, &a, &b))) {
      if (auto d = b.ToDate()) start = SimSecondsOfDate(*d);
    }
  }
  {
    std::lock_guard lock(lock_);
    // Both times start equal, so ClockStep finds no change until the clock moves. With a
    // controller at 08:00 and the PC at 10:00, simulated time starts at 08:00 and stays two hours
    // behind, because later rounds add only the PC time that has passed.
    time_ = previousTime_ = start;
    lastPcTime_ = pcNow;
  }
  if (values) {
    Variant a, b;
    if (SUCCEEDED(values->GetSpecialResourceValue(kSpecialModeSelect, &a, &b))) {
      // Sets the state without raising modeSelectChanged_, so taking it over does not by itself
      // evaluate the mode-select list.
      modeSelect_ = b.ToBool().value_or(false);
    }
  }

  // Runs before the thread starts, and between the two update passes. On the main thread the
  // checkpoints inside these methods do not wait for a step.
  for (std::size_t i = 0; IBasic* e = ListItem(List::PowerUp, i); ++i) EvaluateMethod(e);

  LONG info = kvo::elem::UpdateWordAfterStart, counter = kvo::elem::RunAwayCounterStart;
  for (const auto& e : walk_) {
    if (IsResourceType(TypeOf(e.Get()))) {
      if (auto res = QueryAs<IRes>(e.Get())) res->Update(nullptr, nullptr, &info, &counter);
    }
  }
}

// Relies on the simulation thread having ended, as StopSimulation ensures. Values still queued are
// dropped, and subscriptions are cleared, so the next run builds its lists anew.
void CCmdSimCtrl::EndSimulation() {
  const kvo::ui::WaitCursor wait;
  queue_.Clear();
  ClearLists();
  LONG info = kvo::elem::UpdateWordEnd, counter = kResetCounter;
  for (const auto& e : walk_) {
    if (IsResourceType(TypeOf(e.Get()))) {
      if (auto res = QueryAs<IRes>(e.Get())) res->Update(nullptr, nullptr, &info, &counter);
    }
  }
  if (comSetup_) {
    LONG state = 0;
    comSetup_->GetConnectionState(&state);
    // Without a simulation the animation follows the real connection: 1 when there is one, 0 when
    // not.
    CallDocument(kvo::doc::StartAnimation, {Variant(std::int32_t{state != connection::NotConnected ? 1 : 0})});
  }
}

// ---- the thread -----------------------------------------------------------------

void CCmdSimCtrl::StartThread() {
  if (thread_.joinable()) {
    // StopThread sets the mode to stopped, so the wanted mode is saved around it. The old thread
    // must be joined, as assigning to a joinable std::thread terminates the program.
    const LONG mode = mode_;
    StopThread();
    mode_ = mode;
  }
  // A step given after the last checkpoint of the previous run must not
  // let the first checkpoint of this one pass.
  stepEvent_->Reset();
  // Taken at the start of the thread so that the first tick does not include the time spent in
  // Prepare.
  lastTick_ = static_cast<std::uint32_t>(kvo::sys::TickCount());
  // Cleared before the thread is created; done afterwards, it could wipe out the flag of a thread
  // that ends quickly.
  threadEnded_ = false;
  thread_ = std::thread([this] { ThreadMain(); });
}

void CCmdSimCtrl::StopThread() {
  // The mode is set before the signal, so a checkpoint released by it sees the stop and ends its
  // evaluation. Callers that want to keep the mode must restore it themselves.
  mode_ = sim::ModeStopped;
  if (stepEvent_) stepEvent_->Set();
  if (!thread_.joinable()) return;
  // The thread may be waiting for the main thread (a message box, a log
  // row): keep serving it until the thread says it has finished.
  if (kvo::com::IsMainThread()) {
    while (!kvo::ui::WaitOnMain([this] { return threadEnded_.load(); }, std::chrono::seconds(1))) {
    }
  }
  thread_.join();
}

HRESULT CCmdSimCtrl::StopController() {
  // The value transfer waits for the controller: it runs on a thread of
  // its own while the main thread serves posted work but no input.
  const ComPtr<ISim> sim = sim_;
  const ComPtr<IBasic> root = GetRootObject();
  // The worker captures these locals by reference, so the function must not return before the
  // join. The join also makes hr readable here.
  std::atomic<bool> done{false};
  HRESULT hr = S_OK;
  std::thread worker([&] {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = sim->StopSimulation(root.Get(), kStopWithValues);
    ::CoUninitialize();
    done = true;
  });
  if (kvo::com::IsMainThread()) {
    while (!kvo::ui::WaitOnMain([&] { return done.load(); }, std::chrono::seconds(1))) {
    }
  }
  worker.join();
  return hr;
}

void CCmdSimCtrl::ThreadMain() {
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The mode is tested again between the steps, so a stop takes effect within a round and not only
  // at its end.
  while (mode_ != sim::ModeStopped) {
    QueueStep();
    if (mode_ != sim::ModeStopped) TimeStep();
    if (mode_ != sim::ModeStopped) ClockStep();
    std::this_thread::sleep_for(kRoundSleep);
    // The callback only raises this flag; the methods run here, on the simulation thread, where
    // their checkpoints can wait for steps.
    if (modeSelectChanged_ && mode_ != sim::ModeStopped) {
      for (std::size_t i = 0; IBasic* e = ListItem(List::ModeSelect, i); ++i) EvaluateMethod(e);
      modeSelectChanged_ = false;
    }
    ++rounds_;
  }
  ::CoUninitialize();
  // Set after the COM clean-up, because StopThread stops serving the main thread and goes on to
  // join once it sees this.
  threadEnded_ = true;
  // Wakes a main thread that waits for the end.
  kvo::com::PostToMain([] {});
}

// Takes one entry a round, in single step as well as in follow mode. With a 10 ms sleep in each
// round, 100 queued values need at least one second.
void CCmdSimCtrl::QueueStep() {
  ComPtr<IBasic> element;
  Variant value;
  if (!queue_.Pop(element, value)) return;
  LONG counter = kvo::elem::RunAwayCounterStart;
  UpdateRes(element.Get(), &value, kvo::elem::UpdateWordSetValue, &counter);
  // The events follow in a second update, after the value is set, with the same counter, so both
  // draw on one run-away budget.
  if (mode_ != sim::ModeStopped) UpdateRes(element.Get(), nullptr, kvo::elem::UpdateWordEvents, &counter);
}

void CCmdSimCtrl::TimeStep() {
  const auto now = static_cast<std::uint32_t>(kvo::sys::TickCount());
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  const std::uint32_t elapsed = now - lastTick_;
  // Moves on even when the loop below does nothing, so the ticks of single-step rounds are dropped
  // and not saved up.
  lastTick_ = now;
  for (std::size_t i = 0;; ++i) {
    if (mode_ != sim::ModeFollow) break;
    IBasic* e = ListItem(List::TimeDependent, i);
    if (!e) break;
    Variant ms(static_cast<std::int32_t>(elapsed));
    LONG counter = kvo::elem::RunAwayCounterStart;
    UpdateRes(e, &ms, kvo::elem::UpdateWordTick, &counter);
    if (mode_ != sim::ModeStopped) UpdateRes(e, nullptr, kvo::elem::UpdateWordEvents, &counter);
  }
}

void CCmdSimCtrl::ClockStep() {
  SimSeconds time = 0;
  bool changed = false;
  std::string text;
  {
    std::lock_guard lock(lock_);
    const SimSeconds pcNow = SimSecondsOf(kvo::sys::Now());
    // Adds the PC time passed since the last round, so a time set by SetSimulatedTime or
    // SetSystemTime is kept and runs on from there.
    time_ += pcNow - lastPcTime_;
    lastPcTime_ = pcNow;
    time = time_;
    changed = time_ != previousTime_;
    if (changed) {
      text = kvo::ui::FormatTime(LoadSimString(simstr::InfoFormat), LocalTimeOfSim(time_));
      // An unchanged text is not sent again. The document is called further down, outside the lock
      // that GetSimInfoStr and the clock methods also take.
      if (text == infoText_) text.clear();
      else infoText_ = text;
    }
  }
  if (!changed) return;
  if (!text.empty()) CallDocument(kvo::doc::SetSimInfoText, {Variant::Ansi(text)});
  const auto following = [this] { return mode_ == sim::ModeFollow; };
  for (List list : {List::Week, List::Clock, List::Date}) {
    // Outside follow mode this returns at once and previousTime_ stays put while time_ runs on.
    // Back in follow mode, the lists see the whole interval since the last complete pass.
    if (!EvaluateList(list, following)) return;
  }
  std::lock_guard lock(lock_);
  // A time set while the events ran is seen in the next round.
  previousTime_ = time;
}

template <class Pred>
bool CCmdSimCtrl::EvaluateList(List list, Pred keepGoing) {
  // Items are fetched one at a time, so no list lock is held while a method runs and may call
  // Subscribe; an item added meanwhile is reached in the same pass. False means the pass was
  // broken off, true that the end was reached.
  for (std::size_t i = 0;; ++i) {
    if (!keepGoing()) return false;
    IBasic* e = ListItem(list, i);
    if (!e) return true;
    EvaluateMethod(e);
  }
}

IBasic* CCmdSimCtrl::ListItem(List list, std::size_t index) const {
  std::lock_guard lock(listsLock_);
  const auto& items = lists_[static_cast<int>(list)];
  // Null past the end is what ends the loops over the lists.
  return index < items.size() ? items[index] : nullptr;
}

void CCmdSimCtrl::ClearLists() {
  std::lock_guard lock(listsLock_);
  for (auto& items : lists_) items.clear();
}

// The global interface table hands out a pointer that fits the calling thread's apartment. The
// result is null when no cookie was registered or the lookup fails.
ComPtr<ISim> CCmdSimCtrl::ThreadSim() {
  ComPtr<ISim> sim;
  if (simCookie_) kvo::com::GlobalInterfaceTable::Instance().Get(simCookie_, &sim);
  return sim;
}

// ---- ICmdSimSetup ------------------------------------------------------------------

HRESULT CCmdSimCtrl::SetLog(IUnknown* pLog) {
  // No reference is kept; a log that goes away first takes itself out
  // with SetLog(null).
  std::lock_guard lock(sinkMutex_);
  if (!pLog) {
    logSink_ = nullptr;
  } else if (auto sink = QueryAs<ISimLogSink>(pLog)) {
    // An object without ISimLogSink leaves the previous log in place.
    logSink_ = sink.Get();
  }
  return S_OK;
}

HRESULT CCmdSimCtrl::GetLog(IUnknown**) { return S_OK; }

HRESULT CCmdSimCtrl::SubscribeEvent(IUnknown* pSubscriber, BSTR) {
  // The event name is not used: a subscriber gets every event. Subscribing twice means getting
  // each event twice, while one UnSubscribeEvent removes both entries.
  if (pSubscriber) subscribers_.push_back(pSubscriber);
  return S_OK;
}

// A subscriber that goes away takes itself out, so no event reaches it
// after it has gone.
HRESULT CCmdSimCtrl::UnSubscribeEvent(IUnknown* pSubscriber) {
  std::erase(subscribers_, pSubscriber);
  return S_OK;
}

HRESULT CCmdSimCtrl::SetVariabelValue(IBasic* pItem, VARIANT value) {
  // The value is only queued; QueueStep applies it on the simulation thread, so S_OK does not mean
  // that the element has it yet.
  queue_.Push(pItem, value);
  return S_OK;
}

HRESULT CCmdSimCtrl::SetSystemEvent(BSTR) { return S_OK; }
HRESULT CCmdSimCtrl::SetSystemValue(BSTR, VARIANT) { return S_OK; }

HRESULT CCmdSimCtrl::GetSimInfoStr(BSTR* infoStr) {
  if (!infoStr) return E_POINTER;
  std::lock_guard lock(lock_);
  *infoStr = Bstr::FromAnsi(infoText_).Detach();
  return S_OK;
}

HRESULT CCmdSimCtrl::IsInstallationSimulationPossible(LONG* pResult) {
  if (!pResult) return E_POINTER;
  *pResult = 0;
  const ComPtr<IBasic> root = GetRootObject();
  auto project = QueryAs<IProject>(root.Get());
  if (!project) return E_FAIL;
  // Connects first, as the port may have been changed since the last check. The answer is 1 when
  // the controller holds this project or none; on failure it stays 0.
  ConnectSim();
  if (!sim_) return E_FAIL;
  LONG id1 = 0, id2 = 0, state = 0;
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  if (FAILED(sim_->GetSimulationState(id1, id2, &state))) return E_FAIL;
  *pResult = state == kvo::link::SIM_STATE_SAME_PROJECT || state == kvo::link::SIM_STATE_NO_PROJECT ? 1 : 0;
  return S_OK;
}

SimSeconds CCmdSimCtrl::SimulatedTime() const {
  std::lock_guard lock(lock_);
  return time_;
}

void CCmdSimCtrl::SetSimulatedTime(SimSeconds t) {
  std::lock_guard lock(lock_);
  // previousTime_ is left alone, so the next ClockStep sees the jump as a change and evaluates the
  // lists across it.
  time_ = t;
}

// ---- ISimulator --------------------------------------------------------------------

HRESULT CCmdSimCtrl::Subscribe(IBasic* pItem, LONG, LONG info) {
  // The element is asked for its text before the lock is taken, which keeps foreign code out of
  // the locked section.
  std::string value;
  if ((info & sim::SubscribeSystemEvent) && pItem) {
    Bstr text;
    pItem->get_Value(text.Out());
    value = text.Ansi();
  }
  std::lock_guard lock(listsLock_);
  if (info & sim::SubscribeTimeDependent) lists_[static_cast<int>(List::TimeDependent)].push_back(pItem);
  if (info & sim::SubscribeSystemEvent) {
    List list = List::Count;
    if (value == "WEEK") list = List::Week;
    else if (value == "DATE") list = List::Date;
    else if (value == "CLOCK") list = List::Clock;
    else if (value == "POWERUP") list = List::PowerUp;
    else if (value == "MSA" || value == "MSB") list = List::ModeSelect;
    // Text that matches none of the names enters no list, and the call still succeeds. An element
    // with both flags can stand in two lists.
    if (list != List::Count) lists_[static_cast<int>(list)].push_back(pItem);
  }
  return S_OK;
}

// Elements call this during an evaluation. It breaks the evaluation off by setting *updateinfo to
// 0, which also makes later checkpoints with the same word return at once. It ends run-away
// evaluations, turns breakpoints into single steps and holds the thread until a step is given.
HRESULT CCmdSimCtrl::CheckPoint(IBasic* pItem, VARIANT*, VARIANT*, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  if (*updateinfo == 0) return S_OK;
  if (*counter < kvo::elem::RunAwayCounterLimit) {
    ShowMessage(LoadResString(str::RunAway), MbOk);
    *updateinfo = 0;
    return S_OK;
  }
  if (mode_ == sim::ModeStopped) {
    *updateinfo = 0;
    return S_OK;
  }
  LONG flags = 0;
  if (pItem) pItem->get_flags(&flags);
  const bool breakpoint = (static_cast<ULONG>(flags) & kvo::elem::FlagBreakpoint) != 0;
  if (breakpoint) {
    // A stop given meanwhile stays a stop.
    LONG running = mode_;
    // A failed exchange writes the mode it found into running, so each retry tests the latest
    // mode.
    while (running != sim::ModeStopped && !mode_.compare_exchange_weak(running, sim::ModeSingleStep)) {
    }
  }
  // The start runs on the main thread, which also serves the step
  // handshake: there the checkpoints neither post nor wait.
  if (kvo::com::IsMainThread()) {
    if (mode_ == sim::ModeStopped) *updateinfo = 0;
    return S_OK;
  }
  if (mode_ == sim::ModeSingleStep) {
    kvo::ui::WindowRef window = mainWindow_ ? mainWindow_ : kvo::ui::GetMainWindow();
    // The message keeps its element alive until the window has seen it.
    kvo::com::PostToMain([window, element = ComPtr<IBasic>(pItem)] {
      window.SendMessage(sim::WM_SIMCHECKPOINT, reinterpret_cast<std::uintptr_t>(element.Get()), 0);
    });
  }
  if (breakpoint) std::this_thread::sleep_for(kBreakpointPause);
  // Read again, because the mode may have changed while the message was posted or during the
  // pause.
  if (mode_ == sim::ModeSingleStep) {
    // Waits without a limit; a step, a change to follow mode or StopThread ends it by setting the
    // event.
    stepEvent_->Wait();
  } else {
    // A wait of zero takes up a signal left over from a mode change, which would otherwise let a
    // later single step pass unasked.
    stepEvent_->Wait(std::chrono::milliseconds(0));
  }
  if (mode_ == sim::ModeStopped) *updateinfo = 0;
  return S_OK;
}

HRESULT CCmdSimCtrl::GetSystemDateTime(DATE* pLastDate, DATE* pCurrentDate) {
  if (!pLastDate || !pCurrentDate) return E_POINTER;
  std::lock_guard lock(lock_);
  *pLastDate = DateOf(previousTime_);
  *pCurrentDate = DateOf(time_);
  return S_OK;
}

HRESULT CCmdSimCtrl::GetSystemTime(LONG* lastTime, LONG* currentTime) {
  if (!lastTime || !currentTime) return E_POINTER;
  std::lock_guard lock(lock_);
  // Seconds since midnight, also for negative times: 90061 gives 90061 - 86400 = 3661.
  const auto secondsOfDay = [](SimSeconds s) { return static_cast<LONG>(s - FloorDiv(s, kDay) * kDay); };
  *lastTime = secondsOfDay(previousTime_);
  *currentTime = secondsOfDay(time_);
  return S_OK;
}

HRESULT CCmdSimCtrl::SetSystemTime(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard lock(lock_);
  // Keeps the date and replaces the time of day: at 90061, a value of 7200 gives 86400 + 7200 =
  // 93600. A value of 86400 or more moves on into a following day.
  time_ = FloorDiv(time_, kDay) * kDay + *seconds;
  return S_OK;
}

HRESULT CCmdSimCtrl::LogPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR logTxt) {
  if (mode_ == sim::ModeStopped) return S_OK;
  // Held for the call: the log cannot go away while it takes the entry.
  ComPtr<ISimLogSink> sink;
  {
    std::lock_guard lock(sinkMutex_);
    sink = ComPtr<ISimLogSink>(logSink_);
  }
  if (sink) sink->LogEntry(pItem, newValue, oldValue, &logTxt);
  return S_OK;
}

HRESULT CCmdSimCtrl::GetSystemDayOffYear(LONG* lastDayOffYear, LONG* currentDayOffYear) {
  if (!lastDayOffYear || !currentDayOffYear) return E_POINTER;
  std::lock_guard lock(lock_);
  // Counts from 1: 1 January gives 1 and 1 February gives 31 + 1 = 32.
  const auto dayOfYear = [](SimSeconds s) {
    const auto t = LocalTimeOfSim(s);
    return static_cast<LONG>(kvo::com::DaysFromCivil(t.year, t.month, t.day) - kvo::com::DaysFromCivil(t.year, 1, 1) + 1);
  };
  *lastDayOffYear = dayOfYear(previousTime_);
  *currentDayOffYear = dayOfYear(time_);
  return S_OK;
}

HRESULT CCmdSimCtrl::SetSysOutput(IBasic*, LONG address, LONG value) {
  // Outputs reach the controller only in an installation simulation; otherwise the call succeeds
  // without effect.
  if (!installation_) return S_OK;
  if (auto s = ThreadSim()) s->SetOutputValue(address, value);
  return S_OK;
}

HRESULT CCmdSimCtrl::EvaluateSysCondition(BSTR condition, LONG* pVal) {
  if (!pVal) return E_POINTER;
  const std::string text = kvo::com::BstrToAnsi(condition);
  *pVal = 1;
  // The two conditions are opposites, so exactly one of them holds at a time. Other text counts as
  // true.
  if (text == "MSA") *pVal = modeSelect_ ? 0 : 1;
  else if (text == "MSB") *pVal = modeSelect_ ? 1 : 0;
  return S_OK;
}

// ---- ISimCallback -------------------------------------------------------------------

HRESULT CCmdSimCtrl::InputEvent_Indication(LONG P_InputNo, LONG P_InputValue) {
  if (mode_ == sim::ModeStopped) return S_OK;
  if (P_InputNo == sim::ModeSelectInput) {
    // The state is stored before the flag is raised, so the round that sees the flag evaluates
    // with the new state.
    modeSelect_ = P_InputValue != 0;
    modeSelectChanged_ = true;
    return S_OK;
  }
  // An address that no collected input has is answered with E_FAIL. For a known one the value goes
  // into the queue and not straight to the element.
  const auto it = inputs_.find(P_InputNo);
  if (it == inputs_.end()) return E_FAIL;
  Variant value;
  value.vt = VT_BOOL;
  value.boolVal = static_cast<VARIANT_BOOL>(P_InputValue == 1 ? 1 : 0);
  return SetVariabelValue(it->second, value);
}

HRESULT CCmdSimCtrl::Event_Indication(LONG, VARIANT) { return S_OK; }
HRESULT CCmdSimCtrl::Management_Indication(LONG, LONG) { return S_OK; }

namespace {
const ClassCreator kCreators[] = {
    {CLSID_CmdSimCtrl, &kvo::com::CreateObject<CCmdSimCtrl>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdSimCtrl, {}, {}, 1, {CLSID_CmdComSetup}},
};
// Registration runs while static objects are initialised. The formats are added only if the
// creators were accepted.
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);
}  // namespace

}  // namespace kvo::server
