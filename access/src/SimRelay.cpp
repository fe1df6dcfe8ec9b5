/*
 * Stands between a simulation client and the handler object: the client's calls go straight
 * through to the handler, and the handler's callbacks are packed into closures and posted to the
 * main thread. The relay gives itself to the handler as the callback and holds the real client in
 * client_, guarded by mutex_. FinalConstruct has to succeed before a call is forwarded, because
 * the forwarding methods use handler_ without a check.
 */
#include "kvo/com/Activation.h"
#include "kvo/access/SimBridge.h"

namespace kvo::access {

using kvo::com::ComPtr;

CSimRelay::CSimRelay(ComPtr<ISim> handler) : handler_(std::move(handler)) {}

CSimRelay::~CSimRelay() {
  if (handler_) handler_->Uninitialize();
}

HRESULT CSimRelay::FinalConstruct() {
  // A handler passed to the constructor is kept; otherwise one is created here. A success code
  // that comes with a null pointer is turned into E_FAIL.
  if (!handler_) {
    const HRESULT hr = kvo::com::CreateInstance(kvo::link::CLSID_SimHandler, &handler_, CLSCTX_ALL);
    if (FAILED(hr)) return hr;
    if (!handler_) return E_FAIL;
  }
  // May stay null. GetResourceValue then falls back to the handler itself, while
  // GetSpecialResourceValue returns E_FAIL.
  handlerValues_ = handler_.As<IResourceValueSet>();
  return S_OK;
}

int CSimRelay::relayState() const {
  std::lock_guard lock(mutex_);
  return client_ ? 2 : 1;
}

ComPtr<ISimCallback> CSimRelay::Client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

template <class F>
void CSimRelay::Post(F call) {
  // The handler calls on kvogate's callback thread; the client lives on
  // the main thread. Posting keeps the order and never waits: the main
  // thread may itself be waiting for the handler. The client held when the
  // call runs gets it, so nothing reaches a client after Uninitialize.
  ComPtr<CSimRelay> self(this);
  // The captured self keeps the relay alive until the closure has run. Client() gives back its own
  // reference, so mutex_ is free again while the client is being called.
  kvo::com::PostToMain([self, call = std::move(call)] {
    if (auto client = self->Client()) call(client.Get());
  });
}

// ---- ISim: forwarded ------------------------------------------------------------------

HRESULT CSimRelay::Initialize(LONG P_Comport, ISimCallback* P_Callback) {
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    // A client already held is not replaced by a second Initialize; kept records whether this call
    // stored one.
    if (!client_ && P_Callback) {
      client_ = P_Callback;
      kept = true;
    }
  }
  // The client is stored before this call, so a callback raised during the handler's Initialize
  // already finds it.
  const HRESULT hr = handler_->Initialize(P_Comport, this);
  // Results other than S_OK, S_FALSE included, undo the store, but a client from an earlier call
  // stays.
  if (hr != S_OK && kept) {
    // Declared before the lock and so destroyed after it: the client's reference is released with
    // mutex_ free.
    ComPtr<ISimCallback> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::move(client_);
  }
  return hr;
}

HRESULT CSimRelay::Uninitialize() {
  // The client is dropped whatever the handler returns.
  const HRESULT hr = handler_->Uninitialize();
  ComPtr<ISimCallback> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(client_);
  }
  return hr;
}

HRESULT CSimRelay::GetKVOVersionEx(T_KVO_Version* P_Version) { return handler_->GetKVOVersionEx(P_Version); }
HRESULT CSimRelay::StartSimulation(IUnknown* P_Unknown) { return handler_->StartSimulation(P_Unknown); }
HRESULT CSimRelay::StopSimulation(IUnknown* P_Unknown, LONG P_DownloadOrNot) {
  return handler_->StopSimulation(P_Unknown, P_DownloadOrNot);
}
HRESULT CSimRelay::PauseSimulation() { return handler_->PauseSimulation(); }
HRESULT CSimRelay::SetResourceValue(LONG P_ResourceId, LONG P_ResourceType, VARIANT P_Value) {
  return handler_->SetResourceValue(P_ResourceId, P_ResourceType, P_Value);
}
HRESULT CSimRelay::SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) {
  return handler_->SetOutputValue(P_OutputNo, P_OutputValue);
}
HRESULT CSimRelay::GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) {
  return handler_->GetSimulationState(P_ProjectId1, P_ProjectId2, P_State);
}

// ISim and IResourceValueSet: the handler's value store.
HRESULT CSimRelay::GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue,
                                    VARIANT* P_RunValue, VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) {
  if (handlerValues_) {
    return handlerValues_->GetResourceValue(P_ResourceId, P_Unknown, P_IniValue, P_RunValue, P_IniValueEx,
                                            P_RunValueEx);
  }
  return handler_->GetResourceValue(P_ResourceId, P_Unknown, P_IniValue, P_RunValue, P_IniValueEx, P_RunValueEx);
}

HRESULT CSimRelay::GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) {
  if (!handlerValues_) return E_FAIL;
  return handlerValues_->GetSpecialResourceValue(P_ResourceId, P_IniValue, P_RunValue);
}

// ---- ISimCallback: posted to the main thread ---------------------------------------------

HRESULT CSimRelay::InputEvent_Indication(LONG P_InputNo, LONG P_InputValue) {
  Post([P_InputNo, P_InputValue](ISimCallback* client) { client->InputEvent_Indication(P_InputNo, P_InputValue); });
  return S_OK;
}

HRESULT CSimRelay::Event_Indication(LONG P_ResourceId, VARIANT P_Value) {
  // The closure holds the value in a Variant of its own, because this method returns before the
  // client is called.
  Post([P_ResourceId, value = kvo::com::Variant(P_Value)](ISimCallback* client) {
    client->Event_Indication(P_ResourceId, value);
  });
  return S_OK;
}

HRESULT CSimRelay::Management_Indication(LONG P_Type, LONG P_Subype) {
  Post([P_Type, P_Subype](ISimCallback* client) { client->Management_Indication(P_Type, P_Subype); });
  return S_OK;
}

}  // namespace kvo::access
