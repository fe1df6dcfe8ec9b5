/*
 * Runs a simulation against a controller as a state machine of not initialised, stopped, running
 * and paused. A start opens a connection, receives the value table into store_ and lets input
 * events through; a stop encodes the store and sends it back over a second connection. Controllers
 * without the value exchange are switched to a message pump mode instead. The link's callbacks
 * feed the two transfers, on which start and stop wait step by step. operation_ serialises the
 * long operations, stateMutex_ guards state, callback, flags and last inputs, and storeMutex_
 * guards the values.
 */
#include "kvo/access/SimBridge.h"

#include <algorithm>

namespace kvo::access {

using kvo::com::ComPtr;
namespace link = kvo::link;

namespace {

// The update-mode select last reported to any client of this process; 2
// until the controller first reports one.
std::atomic<int> g_lastUpdateModeSelect{2};

// Null data or a length of zero or less gives an empty view. The bytes are not copied, so the view
// is valid no longer than the caller's buffer.
std::span<const BYTE> View(const BYTE* data, LONG length) {
  if (!data || length <= 0) return {};
  return {data, static_cast<std::size_t>(length)};
}

template <std::size_t N>
bool StartsWith(std::span<const BYTE> data, const std::array<BYTE, N>& head) {
  // The size test must come first, or a short message would be read past its end.
  return data.size() >= N && std::equal(head.begin(), head.end(), data.begin());
}

// Least significant byte first: 0x12345678 is appended as 78 56 34 12.
void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

T_KVO_GenerelVersion Generel(const VersionGroup& g) { return {g[2], g[3], g[4], g[5]}; }

bool OldApplicationManager(const VersionGroup& manager) {
  return CompareVersion(manager, MakeVersion(0, 1, 0, 0)) <= 0;
}

}  // namespace

int LastUpdateModeSelect() { return g_lastUpdateModeSelect.load(); }
void ResetLastUpdateModeSelectForTest() { g_lastUpdateModeSelect = 2; }

// ---- life --------------------------------------------------------------------------

CSim::CSim() {
  // Both entries must exist before the first request, since SetOutputValue and MessagePumpRequest
  // look them up by these ids.
  AddRequestEntry(kRequestIdSetOutput);
  AddRequestEntry(kRequestIdMessagePumpMode);
}

CSim::~CSim() {
  // Comes first, so the pump is reset and the link dropped before the transfers are closed.
  Uninitialize();
  startTransfer_.Close();
  stopTransfer_.Close();
}

CSim::State CSim::state() const {
  // Takes stateMutex_ itself, so code that already holds it reads state_ directly.
  std::lock_guard lock(stateMutex_);
  return state_;
}

bool CSim::valuesExchanged() const {
  std::lock_guard lock(stateMutex_);
  return valuesFlag_;
}

void CSim::SetState(State state) {
  std::lock_guard lock(stateMutex_);
  state_ = state;
}

// Returns its own reference, so a client being called stays alive even if SetCallback replaces it
// at that moment.
ComPtr<ISimCallback> CSim::Callback() const {
  std::lock_guard lock(stateMutex_);
  return callback_;
}

void CSim::SetCallback(ISimCallback* callback) {
  // Declared before the lock so that it is destroyed after it. The old client is thus released
  // with stateMutex_ free, and may call back in without a deadlock.
  ComPtr<ISimCallback> old;
  std::lock_guard lock(stateMutex_);
  old = std::exchange(callback_, ComPtr<ISimCallback>(callback));
}

HRESULT CSim::Initialize(LONG P_Comport, ISimCallback* P_Callback) {
  std::lock_guard op(operation_);
  if (state() != State::NotInitialised) return link::E_KVO_ALREADY_INITIALISED;
  SetCallback(P_Callback);  // before connecting: the first indication comes at once
  const HRESULT hr = Connect(P_Comport);
  if (hr != S_OK) {
    // After a failed connect the state is still NotInitialised, so Initialize can be tried again.
    SetCallback(nullptr);
    return hr;
  }
  SetState(State::Stopped);
  return S_OK;
}

HRESULT CSim::Uninitialize() {
  std::lock_guard op(operation_);
  {
    // The values are dropped in every state and not sent back; sending them is left to
    // StopSimulation.
    std::lock_guard lock(storeMutex_);
    store_.Clear();
  }
  const State was = state();
  if (was == State::NotInitialised) return S_OK;
  // Needs the link and a state other than NotInitialised, so it must come before both are given
  // up. Its result is ignored, so the teardown goes on when the controller does not answer.
  if (was == State::Running || was == State::Paused) SetMessagePumpMode(kMessagePumpNormal);
  Disconnect();
  SetCallback(nullptr);
  std::lock_guard lock(stateMutex_);
  state_ = State::NotInitialised;
  valuesFlag_ = false;
  return S_OK;
}

// ---- what the controller is ------------------------------------------------------------

HRESULT CSim::GetKVOVersionEx(T_KVO_Version* P_Version) {
  // All three groups are fetched before anything is written, so a failure leaves P_Version
  // untouched.
  if (state() == State::NotInitialised) return link::E_KVO_NOT_INITIALISED;
  if (!P_Version) return link::E_KVO_MISSING_OUTPUT;
  VersionGroup info{}, manager{}, pump{};
  if (HRESULT hr = GetControllerInfo(&info); hr != S_OK) return hr;
  if (HRESULT hr = GetVersionGroup(1, &manager); hr != S_OK) return hr;
  if (HRESULT hr = GetVersionGroup(4, &pump); hr != S_OK) return hr;
  P_Version->KVOType = info[0];
  P_Version->KVO = Generel(info);
  P_Version->ApplicationManager = Generel(manager);
  P_Version->MessagePump = Generel(pump);
  return S_OK;
}

HRESULT CSim::GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) {
  if (!P_State) return link::E_KVO_MISSING_OUTPUT;
  // Only reads: the editor asks while it updates its menus, and a question
  // must not change how the running simulation ends.
  const auto settled = [&] {
    // An empty result means that the local state does not settle the question and the controller
    // must be asked. That is the case while stopped.
    switch (state()) {
      case State::NotInitialised: return std::optional<HRESULT>(link::E_KVO_NOT_INITIALISED);
      case State::Running: *P_State = link::SIM_STATE_RUNNING; return std::optional<HRESULT>(S_OK);
      case State::Paused: *P_State = link::SIM_STATE_PAUSED; return std::optional<HRESULT>(S_OK);
      case State::Stopped: return std::optional<HRESULT>();
    }
    return std::optional<HRESULT>();
  };
  // Asked first without operation_, so a running or paused simulation answers without waiting for
  // another operation. The state can change while waiting for the lock, so it is asked again
  // afterwards.
  if (auto hr = settled()) return *hr;
  std::lock_guard op(operation_);
  if (auto hr = settled()) return *hr;

  VersionGroup manager{};
  if (HRESULT hr = GetVersionGroup(1, &manager); hr != S_OK) return hr;
  // An old manager is not asked for a project and is reported as having none.
  if (OldApplicationManager(manager)) {
    *P_State = link::SIM_STATE_NO_PROJECT;
    return S_OK;
  }
  ProjectIdInfo ids;
  if (HRESULT hr = RequestProjectId(&ids); hr != S_OK) return hr;
  if (!ids.runningValid) {
    *P_State = link::SIM_STATE_NO_PROJECT;
  } else {
    *P_State = SameProject(static_cast<std::uint32_t>(P_ProjectId1), static_cast<std::uint32_t>(P_ProjectId2),
                           ids.running1, ids.running2)
                   ? link::SIM_STATE_SAME_PROJECT
                   : link::SIM_STATE_OTHER_PROJECT;
  }
  return S_OK;
}

// ---- the message pump -------------------------------------------------------------------

HRESULT CSim::SetMessagePumpMode(LONG mode) {
  // StartSimulation, StopSimulation and Uninitialize reach this line with operation_ already held,
  // so that mutex must be recursive.
  std::lock_guard op(operation_);
  const HRESULT hr = state() == State::NotInitialised ? link::E_KVO_NOT_INITIALISED : MessagePumpRequest(mode);
  if (hr != S_OK) WriteLogF("SetMessagePumpMode(%d) failed: 0x%X", static_cast<int>(mode), static_cast<unsigned>(hr));
  return hr;
}

HRESULT CSim::MessagePumpRequest(LONG mode) {
  Bytes request;
  if (mode == kMessagePumpNormal) {
    request = {NormalMode_CMD};
  } else if (mode == kMessagePumpSimulation) {
    std::uint32_t address = 0;
    if (HRESULT hr = GetOwnAddress(&address); hr != S_OK) return hr;
    // Just the low byte of the own address is sent.
    request = {SimulationMode_CMD, static_cast<BYTE>(address), 0, kSimRecordTail};
  } else {
    // An unknown mode is refused before anything is sent.
    return link::E_KVO_UNKNOWN_SIMULATION_MODE;
  }
  Bytes answer;
  if (HRESULT hr = Request(Entry(kRequestIdMessagePumpMode), kRxApplication, request, &answer); hr != S_OK) {
    return hr;
  }
  // The controller answers with the command byte plus the answer bit. An empty answer or another
  // first byte counts as an unexpected event.
  const BYTE expected = static_cast<BYTE>(request[0] | kAnswerBit);
  return !answer.empty() && answer[0] == expected ? S_OK : link::E_KVO_UNEXPECTED_EVENT;
}

// ---- start, pause, stop -------------------------------------------------------------------

HRESULT CSim::StartSimulation(IUnknown* P_Unknown) {
  std::lock_guard op(operation_);
  {
    // Held for the switch alone. StartStopped waits for the controller, and the link's callbacks
    // need this mutex meanwhile.
    std::lock_guard lock(stateMutex_);
    switch (state_) {
      case State::NotInitialised: return link::E_KVO_NOT_INITIALISED;
      case State::Running: return S_OK;
      // Resuming is local: nothing is sent, and Data_Indication simply lets events through again.
      case State::Paused: state_ = State::Running; return S_OK;
      case State::Stopped: break;
    }
  }
  return StartStopped(P_Unknown);
}

HRESULT CSim::StartInMessagePumpMode() {
  if (HRESULT hr = SetMessagePumpMode(kMessagePumpSimulation); hr != S_OK) return hr;
  std::lock_guard lock(stateMutex_);
  // With the flag off, StopSimulation just sets the pump back to normal and sends no values.
  valuesFlag_ = false;
  state_ = State::Running;
  return S_OK;
}

// Runs with operation_ held by StartSimulation. Every failing path leaves the state at Stopped,
// because Running is set at the very end or in StartInMessagePumpMode.
HRESULT CSim::StartStopped(IUnknown* root) {
  VersionGroup manager{};
  if (HRESULT hr = GetVersionGroup(1, &manager); hr != S_OK) return hr;
  if (OldApplicationManager(manager)) return StartInMessagePumpMode();

  ComPtr<IProject> project;
  // The root object is needed from here on, so a start with an old manager works without one.
  if (!root || FAILED(root->QueryInterface(IProject::iid, project.PutVoid())) || !project) return E_INVALIDARG;
  LONG id1 = 0, id2 = 0;
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  ProjectIdInfo ids;
  if (HRESULT hr = RequestProjectId(&ids); hr != S_OK) return hr;
  {
    std::lock_guard lock(stateMutex_);
    // Kept beyond this start: SendStopValues puts running1_ and running2_ into its record.
    noRunningProject_ = !ids.runningValid;
    running1_ = ids.running1;
    running2_ = ids.running2;
  }
  // A controller that reports no running project is not refused here; only a different one is.
  if (ids.runningValid &&
      !SameProject(static_cast<std::uint32_t>(id1), static_cast<std::uint32_t>(id2), ids.running1, ids.running2)) {
    return link::E_KVO_OTHER_PROJECT;
  }

  std::uint32_t address = 0;
  if (HRESULT hr = GetOwnAddress(&address); hr != S_OK) return hr;
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  const BYTE record[] = {SimStartRecord_CMD, static_cast<BYTE>(address), 0, kSimRecordTail};
  if (HRESULT hr = startTransfer_.Connect(kvo.Get(), clientId, kRxApplication, record); hr != S_OK) return hr;
  LONG result = 0;
  Bytes confirm;
  if (HRESULT hr = AwaitConnect(startTransfer_, kvo.Get(), clientId, &result, &confirm); hr != S_OK) return hr;
  // AwaitConnect returns S_OK for a refusal too, so the result has to be checked separately.
  if (result != 0) {
    // A controller without the value exchange refuses the start with
    // reason 2 and simulates through its message pump.
    if (confirm.size() > 1 && confirm[1] == kStartReasonMessagePump) return StartInMessagePumpMode();
    return MapGateError(result);
  }

  // Filled apart from store_, so a broken transfer leaves the stored values as they were.
  CResourceValueStore received;
  HRESULT hr = S_OK;
  {
    // The values arrive as a value table: a header block that announces the
    // total, then data blocks, each answered, until the controller ends the
    // connection.
    const auto header = startTransfer_.Wait(kTransferStepTimeout);
    if (!header) {
      hr = link::E_KVO_TIMEOUT;
    } else if (header->kind != TransferEvent::DataIndication) {
      hr = link::E_KVO_UNEXPECTED_EVENT;
    } else {
      // The total limits all data blocks that follow. A malformed header gives 0, and then any
      // block with content is refused.
      const std::size_t total = received.Decode(header->data);
      startTransfer_.Respond(kvo.Get(), clientId);
      Bytes data;
      for (;;) {
        const auto block = startTransfer_.Wait(kTransferStepTimeout);
        if (!block) {
          hr = link::E_KVO_TIMEOUT;
          break;
        }
        // The controller's disconnect is the regular end of the table. It counts as complete only
        // if exactly the announced bytes came; a table that ends short gets the same error code as
        // one that is too long.
        if (block->kind == TransferEvent::DisconnectIndication) {
          if (data.size() != total || !received.Decode(data, total)) hr = link::E_KVO_TOO_MUCH_DATA;
          break;
        }
        if (block->kind != TransferEvent::DataIndication) {
          hr = link::E_KVO_UNEXPECTED_EVENT;
          break;
        }
        // Tested before appending, so the buffer never outgrows the announced total: with 80 of
        // 100 bytes received, a block of 30 is refused.
        if (data.size() + block->data.size() > total) {
          hr = link::E_KVO_TOO_MUCH_DATA;
          break;
        }
        data.insert(data.end(), block->data.begin(), block->data.end());
        // The block is answered once it has been stored, not in the callback that delivered it.
        startTransfer_.Respond(kvo.Get(), clientId);
      }
    }
  }
  if (hr != S_OK) {
    // Every failure in the transfer comes through here, so the connection is not left open for the
    // next start.
    startTransfer_.Abandon(kvo.Get(), clientId);
    return hr;
  }

  // The values are taken only once the whole table came.
  std::array<BYTE, 16> inputs{};
  // Must be read before the store is moved away below.
  const bool haveInputs = received.InputBitmap(inputs);
  {
    std::lock_guard lock(storeMutex_);
    store_ = std::move(received);
  }
  std::lock_guard lock(stateMutex_);
  // The start values become the base for comparison, so the first input status reports just what
  // changed since. Without a usable bitmap the earlier base stays.
  if (haveInputs) previousInputs_ = inputs;
  // Tells StopSimulation that there are values to send back.
  valuesFlag_ = true;
  state_ = State::Running;
  return S_OK;
}

// Waits for the answer to a connect request and abandons the transfer on a timeout or a wrong
// event. A nonzero *result is a refusal by the other side, which the caller has to handle.
HRESULT CSim::AwaitConnect(ConnectionTransfer& transfer, IKVO* kvo, LONG clientId, LONG* result, Bytes* data) {
  const auto confirm = transfer.Wait(kTransferStepTimeout);
  if (!confirm) {
    transfer.Abandon(kvo, clientId);
    return link::E_KVO_TIMEOUT;
  }
  if (confirm->kind != TransferEvent::ConnectConfirm) {
    transfer.Abandon(kvo, clientId);
    return link::E_KVO_UNEXPECTED_EVENT;
  }
  *result = confirm->result;
  *data = confirm->data;
  return S_OK;
}

// Nothing is sent to the controller; Data_Indication ignores its messages while paused. The last
// inputs stay as they were, so after resuming the next input status reports what differs from
// before the pause. Pausing while stopped succeeds without effect.
HRESULT CSim::PauseSimulation() {
  std::lock_guard lock(stateMutex_);
  if (state_ == State::NotInitialised) return link::E_KVO_NOT_INITIALISED;
  if (state_ == State::Running) state_ = State::Paused;
  return S_OK;
}

HRESULT CSim::StopSimulation(IUnknown*, LONG) {
  std::lock_guard op(operation_);
  bool withValues = false;
  State was = State::Stopped;
  {
    std::lock_guard lock(stateMutex_);
    if (state_ == State::NotInitialised) return link::E_KVO_NOT_INITIALISED;
    if (state_ == State::Stopped) return S_OK;
    // The state changes before the values are sent, so input events stop at once. State and flag
    // are taken under one lock, and the old state is kept for the case that sending fails.
    was = std::exchange(state_, State::Stopped);
    withValues = std::exchange(valuesFlag_, false);
  }
  // Here the state stays Stopped even if the request fails, unlike the path with values below.
  if (!withValues) return SetMessagePumpMode(kMessagePumpNormal);
  const HRESULT hr = SendStopValues();
  if (hr != S_OK) {
    // The controller did not take the values: it still simulates, and the
    // next stop sends them again instead of dropping them.
    std::lock_guard lock(stateMutex_);
    if (state_ == State::Stopped) {
      state_ = was;
      valuesFlag_ = true;
    }
  }
  return hr;
}

HRESULT CSim::SendStopValues() {
  std::optional<std::vector<ValueBytes>> blocks;
  {
    std::lock_guard lock(storeMutex_);
    // Encoded before connecting, so no connection is open while the linked elements are asked for
    // their values.
    blocks = store_.EncodeAll();
  }
  // Happens when a group is too long for its header entry. The values are then not sent, and the
  // result of the pump request decides the stop.
  if (!blocks) return SetMessagePumpMode(kMessagePumpNormal);

  // The record has ten bytes: the command, two project ids of four bytes each and the tail.
  Bytes record{SimValuesStartRecord_CMD};
  {
    std::lock_guard lock(stateMutex_);
    PutU32(record, running1_);
    PutU32(record, running2_);
  }
  record.push_back(kSimValuesRecordTail);

  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  if (HRESULT hr = stopTransfer_.Connect(kvo.Get(), clientId, kRxApplication, record); hr != S_OK) return hr;
  LONG result = 0;
  Bytes confirm;
  if (HRESULT hr = AwaitConnect(stopTransfer_, kvo.Get(), clientId, &result, &confirm); hr != S_OK) return hr;
  if (result != 0) {
    // The refusal's reason, when it carries one; else kvogate's code.
    const HRESULT reason = confirm.size() > 1 ? MapNakReason(confirm[1]) : S_OK;
    return reason != S_OK ? reason : MapGateError(result);
  }
  // Once the connection is accepted, failures must leave through here, so that it is abandoned and
  // StopSimulation can try again with a new one.
  const auto fail = [&](HRESULT hr) {
    stopTransfer_.Abandon(kvo.Get(), clientId);
    return hr;
  };
  // The header block comes first, as EncodeAll puts it. The next block is sent only after the
  // controller has confirmed the one before.
  for (const auto& block : *blocks) {
    if (HRESULT hr = stopTransfer_.SendData(kvo.Get(), clientId, block); hr != S_OK) return fail(hr);
    const auto answer = stopTransfer_.Wait(kTransferStepTimeout);
    if (!answer) return fail(link::E_KVO_TIMEOUT);
    if (answer->kind != TransferEvent::DataConfirm) return fail(link::E_KVO_UNEXPECTED_EVENT);
  }
  if (HRESULT hr = stopTransfer_.Disconnect(kvo.Get(), clientId); hr != S_OK) return fail(hr);
  const auto closed = stopTransfer_.Wait(kTransferStepTimeout);
  // Success needs the controller's confirmation of the disconnect. No answer in time is reported
  // as an unexpected event here, and StopSimulation then keeps the values for another try.
  if (!closed || closed->kind != TransferEvent::DisconnectConfirm) return fail(link::E_KVO_UNEXPECTED_EVENT);
  return S_OK;
}

// ---- outputs and values -----------------------------------------------------------------

HRESULT CSim::SetResourceValue(LONG, LONG, VARIANT) { return E_NOTIMPL; }

HRESULT CSim::SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) {
  if (state() == State::NotInitialised) return link::E_KVO_NOT_INITIALISED;
  // Numbers run from 0 to kSimInputCount - 1 and a value must be 0 or 1. This is tested before the
  // casts below, which would cut larger numbers to one byte.
  if (P_OutputNo < 0 || P_OutputNo >= link::kSimInputCount || (P_OutputValue != 0 && P_OutputValue != 1)) {
    return link::E_KVO_OUT_OF_RANGE;
  }
  Bytes message(kSetOutputHeader.begin(), kSetOutputHeader.end());
  message.push_back(static_cast<BYTE>(P_OutputNo));
  message.push_back(static_cast<BYTE>(P_OutputValue));
  // A mutex of its own orders the output requests, so they do not wait for operation_ during a
  // long start or stop.
  std::lock_guard lock(outputMutex_);
  Bytes none;
  return Request(Entry(kRequestIdSetOutput), kRxSimulation, message, &none, 0);
}

HRESULT CSim::GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                               VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) {
  // A start can replace the store at any time. The element passed here is linked to the entry and
  // is asked for its values when the simulation stops.
  std::lock_guard lock(storeMutex_);
  return store_.GetResourceValue(P_ResourceId, P_Unknown, P_IniValue, P_RunValue, P_IniValueEx, P_RunValueEx);
}

HRESULT CSim::GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) {
  std::lock_guard lock(storeMutex_);
  return store_.GetSpecialResourceValue(P_ResourceId, P_IniValue, P_RunValue);
}

// ---- kvogate's callbacks ------------------------------------------------------------------

void CSim::OnLinkState(LONG status) {
  // The client is called through a reference taken under the lock, with the lock already released,
  // so it may call back into this object.
  if (auto callback = Callback()) callback->Management_Indication(status, 0);
}

HRESULT CSim::Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult, LONG P_DataLength,
                              const BYTE* P_Data) {
  const auto data = View(P_Data, P_DataLength);
  std::optional<LONG> closeLate;
  RouteConnectConfirm({&startTransfer_, &stopTransfer_}, P_RequestId, P_ConnectionId, P_ConfirmResult, data,
                      &closeLate);
  // A connection id left here by the routing is closed again at once, with an empty message; the
  // static byte merely provides a valid pointer for the length 0.
  if (closeLate) {
    ComPtr<IKVO> kvo;
    LONG clientId = 0;
    static const BYTE none = 0;
    if (CurrentKvo(&kvo, &clientId) == S_OK) kvo->Disconnect_Request(clientId, *closeLate, 0, &none);
  }
  return S_OK;
}

// The result tells Disconnect_Indication whether one of the two transfers took the event.
bool CSim::TakeConnectionEvent(TransferEvent kind, LONG connectionId, LONG result, std::span<const BYTE> data) {
  return RouteConnectionEvent({&startTransfer_, &stopTransfer_}, kind, connectionId, result, data);
}

HRESULT CSim::Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  // The disconnect is answered only if it belongs to one of the transfers here. StartStopped sees
  // the event as the end of the value table.
  if (TakeConnectionEvent(TransferEvent::DisconnectIndication, P_ConnectionId, 0, View(P_Data, P_DataLength))) {
    ComPtr<IKVO> kvo;
    LONG clientId = 0;
    static const BYTE none = 0;
    if (CurrentKvo(&kvo, &clientId) == S_OK) kvo->Disconnect_Response(clientId, P_ConnectionId, 0, &none);
  }
  return S_OK;
}

HRESULT CSim::Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) {
  // The reason travels as the event's result, and no answer is sent. To StartStopped and
  // SendStopValues this is an unexpected event, not the regular end.
  TakeConnectionEvent(TransferEvent::DisconnectedIndication, P_ConnectionId, P_Reason, {});
  return S_OK;
}

HRESULT CSim::Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  TakeConnectionEvent(TransferEvent::DisconnectConfirm, P_ConnectionId, 0, View(P_Data, P_DataLength));
  return S_OK;
}

HRESULT CSim::ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  // Just hands the block over. StartStopped answers it after storing it, which keeps the waiting
  // out of the link's thread.
  TakeConnectionEvent(TransferEvent::DataIndication, P_ConnectionId, 0, View(P_Data, P_DataLength));
  return S_OK;
}

HRESULT CSim::ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  TakeConnectionEvent(TransferEvent::DataConfirm, P_ConnectionId, 0, View(P_Data, P_DataLength));
  return S_OK;
}

HRESULT CSim::Data_Indication(LONG P_TxId, LONG P_DataLength, const BYTE* P_Data, BYTE, LONG) {
  // Messages outside the running state are dropped, so a client gets no input events while stopped
  // or paused.
  if (P_TxId != kRxSimulation || state() != State::Running) return S_OK;
  const auto data = View(P_Data, P_DataLength);
  // The exact size is tested together with the header, so the 16 bitmap bytes and the select byte
  // below lie inside the message. Other messages are ignored.
  if (data.size() == kInputStatusSize && StartsWith(data, kInputStatusHeader)) {
    UpdateInputStatus(data.subspan(kInputStatusHeader.size(), 16));
  } else if (data.size() == kUpdateModeSelectSize && StartsWith(data, kUpdateModeSelectHeader)) {
    UpdateUpdateModeSelect(data[kUpdateModeSelectHeader.size()]);
  }
  return S_OK;
}

void CSim::UpdateInputStatus(std::span<const BYTE> bitmap) {
  std::array<BYTE, 16> previous{};
  {
    // The old bitmap is copied and the new one stored in one step. The comparison and the client
    // calls follow without the lock, so a client may call back in.
    std::lock_guard lock(stateMutex_);
    previous = previousInputs_;
    std::copy(bitmap.begin(), bitmap.end(), previousInputs_.begin());
  }
  const auto callback = Callback();
  if (!callback) return;
  for (int input = 0; input < link::kSimInputCount; ++input) {
    const int byte = input / 8, bit = input % 8;
    // Same bit order as the store's InputBitmap: input 10 is bit 2 of byte 1.
    const int now = (bitmap[byte] >> bit) & 1;
    if (now == ((previous[byte] >> bit) & 1)) continue;
    try {
      callback->InputEvent_Indication(input, now);
    } catch (...) {
      // A faulty client must not stop the scan, nor kvogate's thread.
      WriteLog("CSim::UpdateInputStatus() - EXCEPTION_ACCESS_VIOLATION");
    }
  }
}

void CSim::UpdateUpdateModeSelect(BYTE value) {
  if (value > 1) return;
  // A failed exchange reloads last, so the loop tests again whether the value is still new. When
  // several threads report the same change, one gets through and the others return. The start
  // value 2 differs from both valid values, so the first report always passes.
  int last = g_lastUpdateModeSelect.load();
  do {
    if (last == value) return;
  } while (!g_lastUpdateModeSelect.compare_exchange_weak(last, value));
  const auto callback = Callback();
  if (!callback) return;
  try {
    callback->InputEvent_Indication(link::kUpdateModeSelectInput, value);
  } catch (...) {
    WriteLog("CSim::UpdateUpdateModeSelect() - EXCEPTION_ACCESS_VIOLATION");
  }
}

}  // namespace kvo::access
