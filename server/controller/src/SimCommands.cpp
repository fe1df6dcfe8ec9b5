// The commands that drive the simulator: start, step, follow and stop;
// the breakpoint of an element; the inversion of a boolean's value while
// a simulation runs; the power-failure placeholder; and the simulation log.

#include <atomic>
#include <memory>

#include "SimCtrl.h"
#include "SimDialogs.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/controller/ComSetup.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;

namespace {

constexpr LONG kShutDown = 2;

// An object the document publishes under a name, as interface I.
template <class I>
ComPtr<I> PublishedObject(IDispatch* document, const char* name) {
  Variant object;
  if (!document || FAILED(kvo::com::CallMethod(document, kvo::doc::GetObject, {Variant::Ansi(name)}, &object))) {
    return {};
  }
  return object.vt == VT_UNKNOWN && object.punkVal ? QueryAs<I>(object.punkVal) : ComPtr<I>();
}

class CCmdSimSetMode final : public kvo::com::ComExtend<CCmdBase, IConnectionStateCallback> {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    LONG installation = 0;
    // The settings are read in the order in which kFormats declares them: first the mode, then the
    // installation flag.
    LoadSettingNumber(modeToSet_);
    LoadSettingNumber(installation);
    installation_ = installation != 0;
    simulator_ = PublishedObject<ICmdSimSetup>(Document(), simctrl::kObjectName);
    comSetup_ = PublishedObject<ICmdComSetup>(Document(), kComSetupObjectName);
    if (comSetup_) {
      // Subscribe before reading the state, so that a change in between is not missed. The set-up
      // command holds a reference to this one from here on and lets it go when it is told of the
      // shut-down.
      comSetup_->ConnectCallback(this);
      LONG state = 0;
      if (SUCCEEDED(comSetup_->GetConnectionState(&state))) connection_ = state;
    }
    return S_OK;
  }

  HRESULT ConnectionChange(LONG connectionState) override {
    connection_ = connectionState;
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    HRESULT hr = S_OK;
    if (simulator_) {
      // A single step from the menu releases the waiting checkpoint itself;
      // the simulator's own step signal is then kept for the next one.
      if (modeToSet_ % 2 != 0 && SimulatorMode() % 2 != 0) {
        if (auto step = kvo::com::Event::Open(kvo::sim::StepEventName)) step->Set();
      }
      hr = simulator_->SetMode(modeToSet_, installation_ ? 1 : 0);
    }
    // S_FALSE: the controller refused the installation simulation, and the
    // simulator has said how the simulation runs instead.
    if (hr == S_OK) ShowStatusText();
    return S_OK;
  }

  // Rules are matched by their beginning, so text may follow the word. Without a simulator the
  // mode counts as 0, which makes SIMMODE_STOP true and the other modes false. Words not known
  // here go to the base class.
  bool TestRule(std::string_view rule) override {
    struct ModeWord {
      const char* word;
      LONG mode;
    };
    static constexpr ModeWord kModes[] = {
        {"SIMMODE_FOLLOW", 2}, {"SIMMODE_SINGLE", 1}, {"SIMMODE_STOP", 0}, {"SIMMODE_FAST", 3}};
    for (const ModeWord& m : kModes) {
      if (rule.starts_with(m.word)) return SimulatorMode() == m.mode;
    }
    if (rule.starts_with("INSTAPOSSIBLE")) {
      LONG possible = 0;
      if (simulator_) simulator_->IsInstallationSimulationPossible(&possible);
      return possible != 0;
    }
    // Answered from the state last passed to ConnectionChange, without a call to the set-up
    // command.
    if (rule.starts_with("CTRLPRESENT")) return connection_ == connection::Connected;
    return CCmdBase::TestRule(rule);
  }

 private:
  LONG SimulatorMode() const {
    LONG mode = 0;
    if (simulator_) simulator_->GetMode(&mode);
    return mode;
  }

  LONG modeToSet_ = 0;
  bool installation_ = false;
  ComPtr<ICmdSimSetup> simulator_;
  ComPtr<ICmdComSetup> comSetup_;
  std::atomic<LONG> connection_{0};
};

class CCmdSimBreakpoint final : public CCmdBase {
 protected:
  // ExecuteCmd uses Primary() without a null test, so it depends on this requirement.
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    LONG flags = 0;
    Primary()->get_flags(&flags);
    constexpr LONG kBreakpoint = static_cast<LONG>(kvo::elem::FlagBreakpoint);
    // Toggles the flag: one run of the command sets the breakpoint and the next removes it, and
    // the element's other flags are not passed on.
    if (flags & kBreakpoint) {
      Primary()->ResetFlag(kBreakpoint);
    } else {
      Primary()->SetFlag(kBreakpoint);
    }
    ShowStatusText();
    return S_OK;
  }
};

class CCmdSimInvertBool final : public CCmdBase {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    simulator_ = PublishedObject<ICmdSimSetup>(Document(), simctrl::kObjectName);
    return S_OK;
  }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  // Reads the running value from the element's IRes interface but writes it through the simulator.
  // Without a simulator, or for an element with no boolean value, only the status text is shown.
  HRESULT ExecuteCmd(LONG, LONG*) override {
    Variant value;
    auto res = QueryAs<IRes>(Primary());
    // Only a boolean has a value to invert.
    if (simulator_ && res && SUCCEEDED(res->GetRunValue(&value)) && value.vt == VT_BOOL) {
      value.boolVal = static_cast<VARIANT_BOOL>(value.boolVal == 0 ? 1 : 0);
      simulator_->SetVariabelValue(Primary(), value);
    }
    ShowStatusText();
    return S_OK;
  }

 private:
  ComPtr<ICmdSimSetup> simulator_;
};

class CCmdSimPowerfail final : public CCmdBase {
 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    // \xE6 is the Windows-1252 letter æ. The escape ends by itself at the "r", which is not a
    // hexadecimal digit.
    ShowMessage("Endnu ikke f\xE6rdigt", MbOk);
    ShowStatusText();
    return S_OK;
  }
};

class CCmdSimLog final : public kvo::com::ComExtend<CCmdBase, ISimLogSink, ISimEventSink> {
 public:
  // The order matters: first the simulator lets go of this command, then the shared pointer is
  // cleared, and only then is the window it pointed to destroyed.
  ~CCmdSimLog() override {
    Leave();
    window_ = nullptr;
    owned_.reset();
  }

  HRESULT Notify(LONG event) override {
    // The main window closes: the simulator no longer reaches this command.
    if (event == kShutDown) Leave();
    return S_OK;
  }

  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    simulator_ = PublishedObject<ICmdSimSetup>(Document(), simctrl::kObjectName);
    if (simulator_) {
      // The casts choose which of the two sink interfaces is handed over. Leave passes the same
      // ISimEventSink pointer to end the subscription.
      simulator_->SubscribeEvent(static_cast<ISimEventSink*>(this), Bstr::FromAnsi("").Get());
      simulator_->SetLog(static_cast<ISimLogSink*>(this));
    }
    return S_OK;
  }

  HRESULT LogEntry(IBasic* pItem, VARIANT*, VARIANT*, BSTR*) override {
    // The pointer is read once, so the test and the call use the same window. Entries that arrive
    // before a window exists are dropped; it is not created here.
    if (CSimLogWnd* window = window_) window->AddRow(pItem);
    return S_OK;
  }

  HRESULT SimEvent(BSTR eventName) override {
    const std::string name = kvo::com::BstrToAnsi(eventName);
    if (name == "MODE_SIM") {
      if (AppProfile().GetProfileInt(kLogSection, "Visible", 1) != 0) {
        if (CSimLogWnd* window = Window()) window->ShowWindow(true);
      }
    } else if (name == "MODE_EDIT") {
      // Uses window_ and not Window(), so that no window is created just to be hidden. Its
      // visibility is saved first: a log closed during the simulation stores 0 and stays hidden at
      // the next MODE_SIM.
      if (CSimLogWnd* window = window_) {
        AppProfile().WriteProfileInt(kLogSection, "Visible", window->IsWindowVisible() ? 1 : 0);
        window->ShowWindow(false);
      }
    }
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (CSimLogWnd* window = Window()) window->ShowWindow(!window->IsWindowVisible());
    ShowStatusText();
    return S_OK;
  }

 private:
  // Takes the command out of the simulator's log and event subscribers, so
  // the simulator never reaches it once it has gone.
  void Leave() {
    // Runs at shut-down and again in the destructor; the second run ends here because the pointer
    // was reset.
    if (!simulator_) return;
    simulator_->SetLog(nullptr);
    simulator_->UnSubscribeEvent(static_cast<ISimEventSink*>(this));
    simulator_.Reset();
  }

  // The window, made on first need.
  CSimLogWnd* Window() {
    if (!owned_) {
      ComPtr<ISimulator> simulator = QueryAs<ISimulator>(simulator_.Get());
      owned_ = std::make_unique<CSimLogWnd>(Document(), simulator.Get());
      // If creation fails the object is discarded, so the next call tries again. window_ is set
      // only after success, so the simulation thread does not see a window that is still being
      // made.
      if (!owned_->Create()) {
        owned_.reset();
        return nullptr;
      }
      window_ = owned_.get();
    }
    return owned_.get();
  }

  ComPtr<ICmdSimSetup> simulator_;
  std::unique_ptr<CSimLogWnd> owned_;
  // What the simulation thread sees of the window.
  std::atomic<CSimLogWnd*> window_{nullptr};
};

const ClassCreator kCreators[] = {
    {CLSID_CmdSimSetMode, &kvo::com::CreateObject<CCmdSimSetMode>},
    {CLSID_CmdSimBreakpoint, &kvo::com::CreateObject<CCmdSimBreakpoint>},
    {CLSID_CmdSimInvertBool, &kvo::com::CreateObject<CCmdSimInvertBool>},
    {CLSID_CmdSimPowerfail, &kvo::com::CreateObject<CCmdSimPowerfail>},
    {CLSID_CmdSimLog, &kvo::com::CreateObject<CCmdSimLog>},
};
// The words listed for CmdSimSetMode are the ones its TestRule answers itself, so a new rule word
// has to be added in both places.
const CommandFormat kFormats[] = {
    {CLSID_CmdSimSetMode,
     {SettingKind::Number, SettingKind::Number},
     {"SIMMODE_FOLLOW", "SIMMODE_SINGLE", "SIMMODE_STOP", "SIMMODE_FAST", "INSTAPOSSIBLE", "CTRLPRESENT"},
     1,
     {CLSID_CmdSimCtrl, CLSID_CmdComSetup}},
    {CLSID_CmdSimInvertBool, {}, {}, 1, {CLSID_CmdSimCtrl}},
    {CLSID_CmdSimLog, {}, {}, 1, {CLSID_CmdSimCtrl}},
};
// The initializer does the registration while the program's static objects are set up; the value
// itself is not used. The formats are added only if the class creators were accepted.
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
