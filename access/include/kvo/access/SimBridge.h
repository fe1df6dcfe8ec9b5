#pragma once
// The simulation bridge (installation simulation): while the editor's
// simulation runs, the controller reports its inputs to the PC and takes
// the simulation's outputs; at start and stop the project's resource values
// are exchanged.
//
// SimHandler (CSim) does the work on the caller's thread and on kvogate's
// callback thread. Sim (CSimRelay) is what the editor creates on its main
// thread: it forwards every call to a SimHandler and posts the handler's
// callbacks to the main thread, in order, without waiting for them.

#include <array>
#include <atomic>
#include <mutex>

#include "kvo/access/ConnectionTransfer.h"
#include "kvo/access/KvoConnection.h"
#include "kvo/access/ResourceValueStore.h"

namespace kvo::access {

// Messages of the bridge to the application manager (RxId 2).
inline constexpr BYTE SimulationMode_CMD = 2;  // answer 0x22
inline constexpr BYTE NormalMode_CMD = 3;      // answer 0x23
inline constexpr BYTE SimStartRecord_CMD = 12;
inline constexpr BYTE SimValuesStartRecord_CMD = 9;
inline constexpr BYTE kSimRecordTail = 10;        // last byte of the mode and start records
inline constexpr BYTE kSimValuesRecordTail = 2;   // last byte of the values record
// A refused start connect whose reason is this: the controller has no value
// exchange and runs the simulation in message-pump mode.
inline constexpr BYTE kStartReasonMessagePump = 2;

// Datagrams with the simulated inputs and outputs (RxId / TxId 3).
inline constexpr std::array<BYTE, 7> kSetOutputHeader{0x08, 0x06, 0x01, 0x01, 0x07, 0x10, 0x01};
inline constexpr std::array<BYTE, 8> kInputStatusHeader{0x08, 0x06, 0x01, 0x01, 0x06, 0x10, 0x80, 0x00};
inline constexpr std::size_t kInputStatusSize = 24;
inline constexpr std::array<BYTE, 6> kUpdateModeSelectHeader{0x06, 0x06, 0x01, 0x01, 0x22, 0x00};
inline constexpr std::size_t kUpdateModeSelectSize = 7;

// Request ids of the bridge.
inline constexpr LONG kRequestIdSetOutput = 0x801;
inline constexpr LONG kRequestIdMessagePumpMode = 0x802;
inline constexpr LONG kRequestIdStartTransfer = 0x805;
inline constexpr LONG kRequestIdStopTransfer = 0x806;

// Message-pump modes.
inline constexpr LONG kMessagePumpNormal = 1;
inline constexpr LONG kMessagePumpSimulation = 2;

// Time a transfer step waits for the controller.
inline constexpr std::chrono::milliseconds kTransferStepTimeout{5000};

// The process-wide update-mode select last reported (2: none yet). Kept
// across simulations and handlers.
int LastUpdateModeSelect();
// Tests start from "none".
void ResetLastUpdateModeSelectForTest();

class CSim final : public ConnectedObject<ISim, IResourceValueSet> {
 public:
  enum class State { NotInitialised = 0, Running = 1, Paused = 2, Stopped = 3 };

  CSim();
  ~CSim() override;

  // ISim.
  HRESULT Uninitialize() override;
  HRESULT GetKVOVersionEx(T_KVO_Version* P_Version) override;
  HRESULT Initialize(LONG P_Comport, ISimCallback* P_Callback) override;
  HRESULT StartSimulation(IUnknown* P_Unknown) override;
  HRESULT StopSimulation(IUnknown* P_Unknown, LONG P_DownloadOrNot) override;
  HRESULT PauseSimulation() override;
  HRESULT SetResourceValue(LONG P_ResourceId, LONG P_ResourceType, VARIANT P_Value) override;
  HRESULT SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) override;
  // ISim and IResourceValueSet alike.
  HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                           VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) override;
  HRESULT GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) override;

  // IResourceValueSet.
  HRESULT GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) override;

  // IKVOCallback: the transfers' connections and the datagrams.
  HRESULT Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult, LONG P_DataLength,
                          const BYTE* P_Data) override;
  HRESULT Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) override;
  HRESULT Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Data_Indication(LONG P_TxId, LONG P_DataLength, const BYTE* P_Data, BYTE P_L7ResponseRequired,
                          LONG P_ResponseId) override;

  // 1 normal, 2 simulation; kvolink codes.
  HRESULT SetMessagePumpMode(LONG mode);

  State state() const;
  // Whether the running simulation exchanged values at its start.
  bool valuesExchanged() const;

 protected:
  void OnLinkState(LONG status) override;

 private:
  HRESULT StartStopped(IUnknown* root);
  HRESULT StartInMessagePumpMode();
  HRESULT ReceiveStartValues();
  HRESULT SendStopValues();
  HRESULT MessagePumpRequest(LONG mode);
  HRESULT AwaitConnect(ConnectionTransfer& transfer, IKVO* kvo, LONG clientId, LONG* result, Bytes* data);
  bool TakeConnectionEvent(TransferEvent kind, LONG connectionId, LONG result, std::span<const BYTE> data);
  void UpdateInputStatus(std::span<const BYTE> bitmap);
  void UpdateUpdateModeSelect(BYTE value);
  kvo::com::ComPtr<ISimCallback> Callback() const;
  void SetCallback(ISimCallback* callback);
  void SetState(State state);

  std::recursive_mutex operation_;  // the ISim methods that talk to the controller, one at a time
  std::mutex outputMutex_;          // SetOutputValue, one at a time

  mutable std::mutex stateMutex_;  // the state below
  State state_ = State::NotInitialised;
  bool valuesFlag_ = false;
  std::array<BYTE, 16> previousInputs_{};
  std::uint32_t running1_ = 0, running2_ = 0;
  bool noRunningProject_ = false;
  kvo::com::ComPtr<ISimCallback> callback_;

  std::mutex storeMutex_;
  CResourceValueStore store_;

  ConnectionTransfer startTransfer_{kRequestIdStartTransfer};
  ConnectionTransfer stopTransfer_{kRequestIdStopTransfer};
};

// Sim: lives in the main thread's apartment. Every ISim and
// IResourceValueSet call goes to its SimHandler unchanged; the handler's
// callbacks reach the client on the main thread, posted.
class CSimRelay final : public kvo::com::ComObject<ISim, ISimCallback, IResourceValueSet> {
 public:
  // With a handler of the caller's (tests); without one FinalConstruct
  // creates SimHandler by class identifier.
  CSimRelay() = default;
  explicit CSimRelay(kvo::com::ComPtr<ISim> handler);
  ~CSimRelay() override;
  HRESULT FinalConstruct() override;

  // ISim.
  HRESULT Uninitialize() override;
  HRESULT GetKVOVersionEx(T_KVO_Version* P_Version) override;
  HRESULT Initialize(LONG P_Comport, ISimCallback* P_Callback) override;
  HRESULT StartSimulation(IUnknown* P_Unknown) override;
  HRESULT StopSimulation(IUnknown* P_Unknown, LONG P_DownloadOrNot) override;
  HRESULT PauseSimulation() override;
  HRESULT SetResourceValue(LONG P_ResourceId, LONG P_ResourceType, VARIANT P_Value) override;
  HRESULT SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) override;
  HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                           VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) override;
  HRESULT GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) override;

  // ISimCallback: from the handler, on any thread; posted to the main thread.
  HRESULT InputEvent_Indication(LONG P_InputNo, LONG P_InputValue) override;
  HRESULT Event_Indication(LONG P_ResourceId, VARIANT P_Value) override;
  HRESULT Management_Indication(LONG P_Type, LONG P_Subype) override;

  // IResourceValueSet.
  HRESULT GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) override;

  // 1: no client callback held; 2: holding one.
  int relayState() const;

 private:
  kvo::com::ComPtr<ISimCallback> Client() const;
  // Posts `call` to the main thread, where it reaches the client held then.
  template <class F>
  void Post(F call);

  kvo::com::ComPtr<ISim> handler_;
  kvo::com::ComPtr<IResourceValueSet> handlerValues_;
  mutable std::mutex mutex_;
  kvo::com::ComPtr<ISimCallback> client_;
};

}  // namespace kvo::access
