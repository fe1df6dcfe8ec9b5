#pragma once
// kvogate as its clients see it (IKVOPool, IKVO), in the test's own
// process: offered by class identifier while a FakeLinkServer lives, so a
// client that creates KVOPool gets this pool. Every call is recorded; a
// responder may answer data requests at once (as kvogate's callback
// thread would), or a test confirms them itself, late or never, and sends
// link indications when it likes.

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::fakes {

struct DataRequestCall {
  LONG clientId = 0;
  LONG rxId = 0;
  std::vector<BYTE> data;
  BYTE l7ResponseRequired = 0;
  LONG requestId = 0;
};

// A confirm the fake sends for a data request: result and answer.
struct Confirm {
  LONG result = 0;
  std::vector<BYTE> data;
};

// A call of the connection group: Connect_Request (id: the request id),
// ConnectionData_Request, ConnectionData_Response, Disconnect_Request and
// Disconnect_Response (id: the connection id).
struct ConnectionCall {
  enum Kind { Connect, Data, DataResponse, Disconnect, DisconnectResponse } kind = Connect;
  LONG clientId = 0;
  LONG id = 0;
  LONG rxId = 0;  // Connect only
  std::vector<BYTE> data;
};

class FakeKvo final : public kvo::com::ComObject<IKVO> {
 public:
  using Responder = std::function<std::optional<Confirm>(const DataRequestCall&)>;
  using ConnectionResponder = std::function<void(const ConnectionCall&)>;

  // ---- scripting -----------------------------------------------------------
  // The answer of Client_AddEx's P_ConnectionToKVO and its own result.
  void SetConnected(bool connected);
  void SetAddResult(HRESULT result);
  // Data_Request's own result (0: accepted).
  void SetDataRequestResult(HRESULT result);
  // Answers accepted data requests on the caller's thread before
  // Data_Request returns; without an answer (or a responder) nothing is
  // confirmed.
  void SetResponder(Responder responder);
  // Runs inside Client_AddEx once the callback is known, before it
  // returns (as kvogate's first indication can).
  void SetOnAdd(std::function<void()> hook);
  // Management_Request: its result and the reply to GET_OWN_ADDRESS.
  void SetManagementReply(HRESULT result, LONG dataType, std::vector<BYTE> data);
  // Answers every management command when set (instead of the reply
  // above): its result, with P_Result, P_DataType and the data filled in.
  struct ManagementReply {
    LONG result = 0;
    LONG dataType = 0;
    std::vector<BYTE> data;
  };
  using ManagementHandler = std::function<HRESULT(LONG command, ManagementReply& reply)>;
  void SetManagementHandler(ManagementHandler handler);
  // Runs on the caller's thread for every call of the connection group,
  // after it was recorded (the controller's side of a transfer).
  void SetConnectionResponder(ConnectionResponder responder);

  // ---- acting as kvogate's callback thread ------------------------------------
  void SendConfirm(LONG requestId, LONG result, const std::vector<BYTE>& data);
  void SendIndication(LONG type, LONG subtype, const std::vector<BYTE>& data);
  void LinkUp(BYTE type, std::array<BYTE, 4> version, BYTE extra = 0);
  void LinkDown();
  void SendConnectConfirm(LONG requestId, LONG connectionId, LONG result, const std::vector<BYTE>& data);
  void SendConnectionData(LONG connectionId, const std::vector<BYTE>& data);
  void SendConnectionDataConfirm(LONG connectionId);
  void SendDisconnectIndication(LONG connectionId);
  void SendDisconnectConfirm(LONG connectionId);
  void SendDisconnected(LONG connectionId, LONG reason);
  // A datagram from the controller's sender `txId`.
  void SendDataIndication(LONG txId, const std::vector<BYTE>& data);

  // ---- observing -----------------------------------------------------------
  std::vector<DataRequestCall> Requests() const;
  // Waits (real time, generous) until `count` data requests came.
  bool WaitForRequests(std::size_t count) const;
  std::vector<LONG> RemovedClients() const;
  // The management commands asked, in order.
  std::vector<LONG> ManagementCommands() const;
  std::vector<ConnectionCall> ConnectionCalls() const;
  // Waits (real time, generous) until `count` calls of the connection group came.
  bool WaitForConnectionCalls(std::size_t count) const;
  bool HasCallback() const;

  // IKVO.
  HRESULT Client_Add(IKVOCallback* P_Callback, LONG* P_ClientId) override;
  HRESULT Client_Remove(LONG P_ClientId) override;
  HRESULT Data_Request(LONG P_ClientId, LONG P_RxId, LONG P_DataLength, const BYTE* P_Data,
                       BYTE P_L7ResponseRequired, LONG P_RequestId) override;
  HRESULT Data_Response(LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Connect_Request(LONG P_ClientId, LONG P_RequestId, LONG P_RxId, LONG P_DataLength,
                          const BYTE* P_Data) override;
  HRESULT Management_Request(LONG P_ClientId, LONG P_Command, LONG* P_Result, LONG* P_DataType, LONG* P_DataSize,
                             BYTE** P_Data) override;
  HRESULT Connect_Response(LONG, LONG, BYTE, LONG, const BYTE*) override { return kvo::gate::CommandFailed_Other; }
  HRESULT Management_SetupBackoff(LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT Disconnect_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Disconnect_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                 const BYTE* P_Data) override;
  HRESULT ConnectionData_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                  const BYTE* P_Data) override;
  HRESULT Client_AddEx(IKVOCallback* P_Callback, LONG* P_ClientId, LONG* P_ConnectionToKVO) override;

 private:
  kvo::com::ComPtr<IKVOCallback> Callback() const;
  HRESULT RecordConnectionCall(ConnectionCall call, LONG length, const BYTE* data);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  kvo::com::ComPtr<IKVOCallback> callback_;
  LONG nextClientId_ = 7;
  bool connected_ = false;
  HRESULT addResult_ = 0;
  HRESULT dataResult_ = 0;
  Responder responder_;
  std::function<void()> onAdd_;
  HRESULT managementResult_ = 0;
  LONG managementType_ = kvo::gate::kDataOwnAddress;
  std::vector<BYTE> managementData_{1, 0, 0, 0};
  ManagementHandler managementHandler_;
  std::vector<LONG> managementCommands_;
  std::vector<DataRequestCall> requests_;
  std::vector<LONG> removed_;
  ConnectionResponder connectionResponder_;
  std::vector<ConnectionCall> connectionCalls_;
};

class FakeKvoPool final : public kvo::com::ComObject<IKVOPool> {
 public:
  explicit FakeKvoPool(kvo::com::ComPtr<FakeKvo> kvo) : kvo_(std::move(kvo)) {}
  HRESULT GetKVOInterface(LONG P_CommId, LONG P_Reserved, IKVO** P_KVO) override;
  // A result for GetKVOInterface instead of the port object (0: none).
  HRESULT failure = 0;
  std::vector<LONG> ports;

 private:
  kvo::com::ComPtr<FakeKvo> kvo_;
};

// Offers the fake pool as KVOPool to this process while it lives.
class FakeLinkServer {
 public:
  FakeLinkServer();
  ~FakeLinkServer();
  FakeLinkServer(const FakeLinkServer&) = delete;
  FakeLinkServer& operator=(const FakeLinkServer&) = delete;

  FakeKvo& kvo() { return *kvo_; }
  FakeKvoPool& pool() { return *pool_; }

 private:
  kvo::com::ComPtr<FakeKvo> kvo_;
  kvo::com::ComPtr<FakeKvoPool> pool_;
  DWORD cookie_ = 0;
};

}  // namespace kvo::fakes
