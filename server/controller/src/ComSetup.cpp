// The communication set-up command: it owns the editor's controller
// connection. It keeps the port, holds kvolink's status object for it,
// turns the object's link indications into one connection state, shows it
// (status text and the connection animation) and passes it on to the
// commands and elements that subscribed.

#include "kvo/server/controller/ComSetup.h"

#include <algorithm>
#include <vector>

#include "ControllerDialogs.h"
#include "ControllerStrings.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/sys/Hooks.h"

namespace kvo::server {

using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

constexpr LONG kStartUp = 1;
constexpr LONG kShutDown = 2;
// The controller runs its Windows program from this type on (below it, its
// terminal program or its boot code).
constexpr LONG kWindowsProgram = 3;
// Firmware older than 1.0.0.0 must be upgraded: 0.9.9.9 is the newest
// too old, 1.0.0.0 the oldest good one. With four digits 1.0.0.0 numbers
// 1000; the first three digits alone number it 100.
constexpr LONG kOldestFirmware = 1000;
constexpr LONG kAnimationOn = 1;
constexpr LONG kAnimationOff = 0;
constexpr const char* kNoFirmware = "No connection to firmware";

class CCmdComSetup final : public kvo::com::ComExtend<CCmdBase, ICmdComSetup, IKVOStatusCallback> {
 public:
  ~CCmdComSetup() override { ReleaseStatus(); }

  // --- ICommand ---
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    kvo::sys::Trace("CCmdComSetup::SetupCmd(LPUNKNOWN pCmdStore,LPUNKNOWN pDocument, long baseId)");
    CCmdBase::SetupCmd(store, document, baseId);
    CallDocument(kvo::doc::RegisterObject,
                 {Variant::Ansi(kComSetupObjectName), Variant(static_cast<IUnknown*>(static_cast<ICmdComSetup*>(this)))});
    return S_OK;
  }

  HRESULT Notify(LONG event) override {
    if (event == kStartUp) {
      StartUp();
    } else if (event == kShutDown) {
      ReleaseStatus();
      // The subscribers hold this command in turn: let them go with it.
      subscribers_.clear();
    }
    return S_OK;
  }

  // --- ICmdComSetup ---
  HRESULT GetComPort(LONG* pComPort) override {
    if (!pComPort) return E_POINTER;
    *pComPort = port_;
    return S_OK;
  }

  HRESULT SetComPort(LONG comPort) override {
    port_ = comPort;
    if (status_) {
      status_->Uninitialize();
      const HRESULT hr = status_->Initialize(comPort, static_cast<IKVOStatusCallback*>(this));
      if (hr == S_OK)
        state_ = connection::NotConnected;  // the link indication follows
      else if (hr == kvo::link::E_KVO_PORT_IN_USE)
        state_ = connection::PortInUse;
      else
        state_ = connection::PortNotOpened;
    }
    CallDocument(kvo::doc::StartAnimation, {Variant(kAnimationOff)});
    AppProfile().WriteProfileInt(kComSetupSection, kComPortValue, comPort);
    return S_OK;
  }

  HRESULT GetConnectionState(LONG* connectionState) override {
    if (!connectionState) return E_POINTER;
    *connectionState = state_;
    return S_OK;
  }

  HRESULT ConnectCallback(IConnectionStateCallback* pCallBack) override {
    if (pCallBack) subscribers_.emplace_back(pCallBack);
    return S_OK;
  }

  // A subscriber that goes away says so: it is held until then.
  HRESULT DisConnectCallback(IConnectionStateCallback* pCallBack) override {
    const auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                                 [&](const ComPtr<IConnectionStateCallback>& s) { return s.Get() == pCallBack; });
    if (it != subscribers_.end()) subscribers_.erase(it);
    return S_OK;
  }

  HRESULT GetKVOStatusPtr(IUnknown** pKVOStatus) override {
    if (!pKVOStatus) return E_POINTER;
    *pKVOStatus = nullptr;
    if (!status_) return E_FAIL;
    *pKVOStatus = status_.Get();
    (*pKVOStatus)->AddRef();
    return S_OK;
  }

  // --- IKVOStatusCallback ---
  // kvolink calls from its own threads; the state belongs to the main thread.
  HRESULT Management_Indication(LONG P_Type, LONG /*P_Subype*/) override {
    if (kvo::com::IsMainThread()) {
      OnIndication(P_Type);
    } else {
      ComPtr<CCmdComSetup> self(this);
      kvo::com::PostToMain([self, P_Type] { self->OnIndication(P_Type); });
    }
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    CComSetupDlg dialog(this);
    if (dialog.DoModal() == kvo::ui::IDOK) ShowStatusText();
    return S_OK;
  }

 private:
  void StartUp() {
    ComPtr<IKVOStatus> status;
    if (FAILED(kvo::com::CreateInstance(kvo::link::CLSID_KVOStatus, &status, CLSCTX_ALL)) || !status) return;
    status_ = status;
    SetComPort(AppProfile().GetProfileInt(kComSetupSection, kComPortValue, 1));
  }

  void ReleaseStatus() {
    if (!status_) return;
    status_->Uninitialize();
    status_.Reset();
  }

  void OnIndication(LONG type) {
    if (type == kvo::link::STATUS_LINK_UP) {
      state_ = connection::Connected;
      StartAnimation(kAnimationOn);
      CheckFirmware();
    } else if (type == kvo::link::STATUS_LINK_DOWN) {
      state_ = connection::NotConnected;
      StartAnimation(kAnimationOff);
    }
    // A subscriber may subscribe or leave while it is told.
    const auto subscribers = subscribers_;
    for (const auto& s : subscribers) s->ConnectionChange(state_);
  }

  // Without a version the connection counts as made.
  void CheckFirmware() {
    const auto info = status_ ? status_.As<IKVOInfo>() : ComPtr<IKVOInfo>();
    T_KVO_ControllerVersion version{};
    if (!info || FAILED(info->GetKVOVersion(&version))) return;
    if (version.KVOType < kWindowsProgram) {
      state_ = connection::NotConnected;
      SetStatusText(kNoFirmware);
      StartAnimation(kAnimationOff);
      return;
    }
    const auto& v = version.KVO;
    if (((v.Major * 10 + v.Minor) * 10 + v.Revision) * 10 + v.Test < kOldestFirmware) {
      state_ = connection::FirmwareTooOld;
      const std::string text = LoadControllerString(ctrlstr::UpgradeFirmware);
      SetStatusText(text);
      ShowMessage(text, MbOk | MbIconInformation);
    }
  }

  void StartAnimation(LONG on) { CallDocument(kvo::doc::StartAnimation, {Variant(on)}); }

  LONG port_ = 1;
  LONG state_ = connection::NotConnected;
  ComPtr<IKVOStatus> status_;
  std::vector<ComPtr<IConnectionStateCallback>> subscribers_;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdComSetup, &kvo::com::CreateObject<CCmdComSetup>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
