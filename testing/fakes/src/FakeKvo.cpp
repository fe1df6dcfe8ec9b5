/*
 * Plays the gateway side of the IKVO interface inside the test process. Requests are recorded
 * under mutex_, waiting tests are woken, and an optional responder then decides on the reply,
 * which goes back through the callback registered with Client_Add. The Send and Link methods push
 * confirms and indications through the same callback and do nothing while none is registered.
 * Hooks and callbacks are called with the lock released, since they may call straight back in.
 * FakeLinkServer puts one such object behind a pool and a class factory, so that ordinary COM
 * activation reaches it.
 */
#include "kvo/fakes/FakeKvo.h"

#include <chrono>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"

namespace kvo::fakes {

using kvo::com::ComPtr;
namespace gate = kvo::gate;

void FakeKvo::SetConnected(bool connected) {
  std::lock_guard lock(mutex_);
  // Read when a client registers; changing it sends no indication to a client that is already
  // there.
  connected_ = connected;
}
void FakeKvo::SetAddResult(HRESULT result) {
  std::lock_guard lock(mutex_);
  addResult_ = result;
}
void FakeKvo::SetDataRequestResult(HRESULT result) {
  std::lock_guard lock(mutex_);
  dataResult_ = result;
}
void FakeKvo::SetResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}
void FakeKvo::SetOnAdd(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onAdd_ = std::move(hook);
}
// This reply is used only while no management handler is set, and its data only for
// GET_OWN_ADDRESS.
void FakeKvo::SetManagementReply(HRESULT result, LONG dataType, std::vector<BYTE> data) {
  std::lock_guard lock(mutex_);
  managementResult_ = result;
  managementType_ = dataType;
  managementData_ = std::move(data);
}

// Returns a counted copy. The callback object therefore survives a Client_Remove on another
// thread, and the senders can call it without holding mutex_.
ComPtr<IKVOCallback> FakeKvo::Callback() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

bool FakeKvo::HasCallback() const { return static_cast<bool>(Callback()); }

void FakeKvo::SendConfirm(LONG requestId, LONG result, const std::vector<BYTE>& data) {
  if (auto cb = Callback()) cb->Data_Confirm(requestId, result, static_cast<LONG>(data.size()), data.data());
}

void FakeKvo::SendIndication(LONG type, LONG subtype, const std::vector<BYTE>& data) {
  if (auto cb = Callback()) cb->Management_Indication(type, subtype, static_cast<LONG>(data.size()), data.data());
}

void FakeKvo::LinkUp(BYTE type, std::array<BYTE, 4> version, BYTE extra) {
  // The payload is six bytes: type, the four version bytes in order, then extra. Type 1, version 2
  // 3 4 5 and extra 0 give 1 2 3 4 5 0.
  SendIndication(gate::LINK_UP, 1, {type, version[0], version[1], version[2], version[3], extra});
}

void FakeKvo::LinkDown() { SendIndication(gate::LINK_DOWN, 0, {}); }

std::vector<DataRequestCall> FakeKvo::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeKvo::WaitForRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The count covers everything recorded so far, not just what arrives after the call, so a
  // request that came early returns true at once. After 30 seconds without enough requests the
  // result is false.
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
}

std::vector<LONG> FakeKvo::RemovedClients() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

HRESULT FakeKvo::Client_Add(IKVOCallback* P_Callback, LONG* P_ClientId) {
  // This variant has no way to report the connection state, so the flag is dropped.
  LONG ignored = 0;
  return Client_AddEx(P_Callback, P_ClientId, &ignored);
}

HRESULT FakeKvo::Client_AddEx(IKVOCallback* P_Callback, LONG* P_ClientId, LONG* P_ConnectionToKVO) {
  std::function<void()> onAdd;
  {
    std::lock_guard lock(mutex_);
    // A planted failure leaves the previous callback, the client id counter and the hook
    // untouched.
    if (addResult_ != 0) return addResult_;
    if (!P_Callback || !P_ClientId) return gate::CommandFailed_ClientNotRegistered;
    // There is one callback slot: a second registration replaces the first, though it gets a new
    // id.
    callback_ = P_Callback;
    *P_ClientId = nextClientId_++;
    if (P_ConnectionToKVO) *P_ConnectionToKVO = connected_ ? 1 : 0;
    onAdd = onAdd_;
  }
  // Runs after the callback is stored and the lock released, so the hook can already send
  // indications to the new client.
  if (onAdd) onAdd();
  return S_OK;
}

HRESULT FakeKvo::Client_Remove(LONG P_ClientId) {
  // Declared before the lock so that it is destroyed after it. The last Release of the callback
  // may run client code, which must not happen while mutex_ is held.
  ComPtr<IKVOCallback> released;
  std::lock_guard lock(mutex_);
  removed_.push_back(P_ClientId);
  released = std::move(callback_);
  return S_OK;
}

HRESULT FakeKvo::Data_Request(LONG P_ClientId, LONG P_RxId, LONG P_DataLength, const BYTE* P_Data,
                              BYTE P_L7ResponseRequired, LONG P_RequestId) {
  DataRequestCall call{P_ClientId, P_RxId, {}, P_L7ResponseRequired, P_RequestId};
  // The bytes are copied because the record outlives the caller's buffer. A null pointer or a
  // length of zero or less gives empty data.
  if (P_Data && P_DataLength > 0) call.data.assign(P_Data, P_Data + P_DataLength);
  Responder responder;
  HRESULT result = 0;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the planted result is looked at, so refused requests also appear in
    // Requests().
    requests_.push_back(call);
    responder = responder_;
    result = dataResult_;
  }
  // Wakes all waiters, because those waiting for requests and those waiting for connection calls
  // share this condition variable and check different counts.
  changed_.notify_all();
  if (result != 0) return result;
  if (responder) {
    // The confirm reaches the client on its own thread, before Data_Request has returned. A
    // responder that returns nothing leaves the request unanswered, and the test can call
    // SendConfirm later.
    if (auto confirm = responder(call)) SendConfirm(P_RequestId, confirm->result, confirm->data);
  }
  return S_OK;
}

// Answers from the handler if one is set, otherwise from the planted reply. The outputs are zeroed
// first, so the early failure returns leave them in a defined state.
HRESULT FakeKvo::Management_Request(LONG P_ClientId, LONG P_Command, LONG* P_Result, LONG* P_DataType,
                                    LONG* P_DataSize, BYTE** P_Data) {
  *P_Result = 0;
  *P_DataType = 0;
  *P_DataSize = 0;
  *P_Data = nullptr;
  ManagementHandler handler;
  ManagementReply reply;
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(mutex_);
    managementCommands_.push_back(P_Command);
    handler = managementHandler_;
    if (!handler) {
      // The planted failure is tested first and so applies to every command, not only to
      // GET_OWN_ADDRESS.
      if (managementResult_ != 0) return managementResult_;
      if (P_Command != gate::GET_OWN_ADDRESS) return gate::CommandFailed_UnknownCommand;
      reply.dataType = managementType_;
      reply.data = managementData_;
    }
  }
  // Called without the lock: it may send indications as kvogate would.
  if (handler) hr = handler(P_Command, reply);
  *P_Result = reply.result;
  *P_DataType = reply.dataType;
  *P_DataSize = static_cast<LONG>(reply.data.size());
  // An empty reply leaves the pointer null. Otherwise the caller owns the buffer and frees it with
  // CoTaskMemFree.
  if (!reply.data.empty()) {
    *P_Data = static_cast<BYTE*>(CoTaskMemAlloc(reply.data.size()));
    std::copy(reply.data.begin(), reply.data.end(), *P_Data);
  }
  // The outputs have been filled from the reply even if the handler returned a failure.
  return hr;
}

void FakeKvo::SetManagementHandler(ManagementHandler handler) {
  std::lock_guard lock(mutex_);
  managementHandler_ = std::move(handler);
}

std::vector<LONG> FakeKvo::ManagementCommands() const {
  std::lock_guard lock(mutex_);
  return managementCommands_;
}

void FakeKvo::SetConnectionResponder(ConnectionResponder responder) {
  std::lock_guard lock(mutex_);
  connectionResponder_ = std::move(responder);
}

std::vector<ConnectionCall> FakeKvo::ConnectionCalls() const {
  std::lock_guard lock(mutex_);
  return connectionCalls_;
}

bool FakeKvo::WaitForConnectionCalls(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return connectionCalls_.size() >= count; });
}

// Common path of the five connection requests. The responder runs on the calling thread without
// the lock, so it can answer at once through the Send methods; the request itself always succeeds.
HRESULT FakeKvo::RecordConnectionCall(ConnectionCall call, LONG length, const BYTE* data) {
  if (data && length > 0) call.data.assign(data, data + length);
  ConnectionResponder responder;
  {
    std::lock_guard lock(mutex_);
    connectionCalls_.push_back(call);
    responder = connectionResponder_;
  }
  changed_.notify_all();
  if (responder) responder(call);
  return S_OK;
}

HRESULT FakeKvo::Connect_Request(LONG P_ClientId, LONG P_RequestId, LONG P_RxId, LONG P_DataLength,
                                 const BYTE* P_Data) {
  // The third field holds the request id here and the connection id in the other four kinds, which
  // also leave the receiver field 0.
  return RecordConnectionCall({ConnectionCall::Connect, P_ClientId, P_RequestId, P_RxId, {}}, P_DataLength, P_Data);
}
HRESULT FakeKvo::ConnectionData_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  return RecordConnectionCall({ConnectionCall::Data, P_ClientId, P_ConnectionId, 0, {}}, P_DataLength, P_Data);
}
HRESULT FakeKvo::ConnectionData_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                         const BYTE* P_Data) {
  return RecordConnectionCall({ConnectionCall::DataResponse, P_ClientId, P_ConnectionId, 0, {}}, P_DataLength,
                              P_Data);
}
HRESULT FakeKvo::Disconnect_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  return RecordConnectionCall({ConnectionCall::Disconnect, P_ClientId, P_ConnectionId, 0, {}}, P_DataLength, P_Data);
}
HRESULT FakeKvo::Disconnect_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  return RecordConnectionCall({ConnectionCall::DisconnectResponse, P_ClientId, P_ConnectionId, 0, {}}, P_DataLength,
                              P_Data);
}

void FakeKvo::SendConnectConfirm(LONG requestId, LONG connectionId, LONG result, const std::vector<BYTE>& data) {
  if (auto cb = Callback()) {
    cb->Connect_Confirm(requestId, connectionId, result, static_cast<LONG>(data.size()), data.data());
  }
}
void FakeKvo::SendConnectionData(LONG connectionId, const std::vector<BYTE>& data) {
  if (auto cb = Callback()) cb->ConnectionData_Indication(connectionId, static_cast<LONG>(data.size()), data.data());
}
void FakeKvo::SendConnectionDataConfirm(LONG connectionId) {
  // Gives the callback a valid address to go with the length 0, where an empty vector's data()
  // could be null.
  static const BYTE none = 0;
  if (auto cb = Callback()) cb->ConnectionData_Confirm(connectionId, 0, &none);
}
void FakeKvo::SendDisconnectIndication(LONG connectionId) {
  static const BYTE none = 0;
  if (auto cb = Callback()) cb->Disconnect_Indication(connectionId, 0, &none);
}
void FakeKvo::SendDisconnectConfirm(LONG connectionId) {
  static const BYTE none = 0;
  if (auto cb = Callback()) cb->Disconnect_Confirm(connectionId, 0, &none);
}
void FakeKvo::SendDisconnected(LONG connectionId, LONG reason) {
  if (auto cb = Callback()) cb->Disconnected_Indication(connectionId, reason);
}
void FakeKvo::SendDataIndication(LONG txId, const std::vector<BYTE>& data) {
  if (auto cb = Callback()) cb->Data_Indication(txId, static_cast<LONG>(data.size()), data.data(), 0, 0);
}

HRESULT FakeKvoPool::GetKVOInterface(LONG P_CommId, LONG, IKVO** P_KVO) {
  // Noted before the checks, so refused ports are listed too.
  ports.push_back(P_CommId);
  if (failure != 0) return failure;
  if (P_CommId < 0 || P_CommId >= gate::kPortCount) return E_FAIL;
  // Each port from 0 to kPortCount - 1 leads to the same FakeKvo. CopyTo gives the caller its own
  // reference.
  return ComPtr<IKVO>(kvo_.Get()).CopyTo(P_KVO);
}

namespace {

// Hands out the one fake pool.
class PoolFactory final : public kvo::com::ComObject<IClassFactory> {
 public:
  explicit PoolFactory(ComPtr<FakeKvoPool> pool) : pool_(std::move(pool)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return pool_->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<FakeKvoPool> pool_;
};

}  // namespace

// kvo_ must be declared ahead of pool_ in the class, since members are built in declaration order
// and the pool is built from kvo_.
FakeLinkServer::FakeLinkServer()
    : kvo_(kvo::com::MakeObject<FakeKvo>()), pool_(kvo::com::MakeObject<FakeKvoPool>(kvo_)) {
  auto factory = kvo::com::MakeObject<PoolFactory>(pool_);
  // COM keeps its own reference to the factory, so the local one may go; multiple use lets one
  // registration serve repeated activations.
  CoRegisterClassObject(gate::CLSID_KVOPool, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FakeLinkServer::~FakeLinkServer() { CoRevokeClassObject(cookie_); }

}  // namespace kvo::fakes
