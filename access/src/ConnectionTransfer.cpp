#include "kvo/access/ConnectionTransfer.h"

#include "kvo/access/KvoConnection.h"

namespace kvo::access {

namespace {
// kvogate takes a valid pointer also with no data.
const BYTE kNoData = 0;
}  // namespace

HRESULT ConnectionTransfer::Connect(IKVO* kvo, LONG clientId, LONG rxId, std::span<const BYTE> data) {
  {
    std::lock_guard lock(mutex_);
    events_.clear();
    signal_.Reset();
    awaitingConnect_ = true;
  }
  const HRESULT hr = kvo->Connect_Request(clientId, requestId_, rxId, static_cast<LONG>(data.size()), data.data());
  if (hr != S_OK) {
    std::lock_guard lock(mutex_);
    awaitingConnect_ = false;
  }
  return MapGateError(hr);
}

std::optional<LONG> ConnectionTransfer::OpenConnection() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  return connectionId_;
}

HRESULT ConnectionTransfer::SendData(IKVO* kvo, LONG clientId, std::span<const BYTE> data) {
  const auto id = OpenConnection();
  if (!id) return kvo::link::E_KVO_NO_SUCH_CONNECTION;
  return MapGateError(kvo->ConnectionData_Request(clientId, *id, static_cast<LONG>(data.size()), data.data()));
}

HRESULT ConnectionTransfer::Respond(IKVO* kvo, LONG clientId) {
  const auto id = OpenConnection();
  if (!id) return kvo::link::E_KVO_NO_SUCH_CONNECTION;
  return MapGateError(kvo->ConnectionData_Response(clientId, *id, 0, &kNoData));
}

HRESULT ConnectionTransfer::Disconnect(IKVO* kvo, LONG clientId) {
  const auto id = OpenConnection();
  if (!id) return kvo::link::E_KVO_NO_SUCH_CONNECTION;
  return MapGateError(kvo->Disconnect_Request(clientId, *id, 0, &kNoData));
}

void ConnectionTransfer::Abandon(IKVO* kvo, LONG clientId) {
  LONG id = 0;
  {
    std::lock_guard lock(mutex_);
    awaitingConnect_ = false;
    if (!open_) return;
    open_ = false;
    id = connectionId_;
  }
  if (kvo) kvo->Disconnect_Request(clientId, id, 0, &kNoData);
}

std::optional<TransferEventData> ConnectionTransfer::Wait(std::chrono::milliseconds timeout) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::nullopt;
      if (!events_.empty()) {
        TransferEventData e = std::move(events_.front());
        events_.pop_front();
        return e;
      }
    }
    if (!WaitOnClock(signal_, timeout)) {
      // A last look: the event may have come with the deadline.
      std::lock_guard lock(mutex_);
      if (closed_ || events_.empty()) return std::nullopt;
      TransferEventData e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
  }
}

bool ConnectionTransfer::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionTransfer::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  signal_.Set();
}

void ConnectionTransfer::Push(TransferEventData event) {
  events_.push_back(std::move(event));
  signal_.Set();
}

bool ConnectionTransfer::OnConnectConfirm(LONG requestId, LONG connectionId, LONG result, std::span<const BYTE> data,
                                          std::optional<LONG>* closeLate) {
  if (requestId != requestId_) return false;
  std::lock_guard lock(mutex_);
  if (!awaitingConnect_) {
    // Its worker gave up: a connection opened now would stay open for good.
    if (result == 0) *closeLate = connectionId;
    return true;
  }
  awaitingConnect_ = false;
  // A refused connect opens nothing.
  open_ = result == 0;
  connectionId_ = connectionId;
  Push({TransferEvent::ConnectConfirm, result, {data.begin(), data.end()}});
  return true;
}

bool ConnectionTransfer::OnConnectionEvent(TransferEvent kind, LONG connectionId, std::span<const BYTE> data) {
  std::lock_guard lock(mutex_);
  if (!open_ || connectionId != connectionId_) return false;
  if (kind == TransferEvent::DisconnectIndication || kind == TransferEvent::DisconnectedIndication ||
      kind == TransferEvent::DisconnectConfirm) {
    open_ = false;
  }
  Push({kind, 0, {data.begin(), data.end()}});
  return true;
}

}  // namespace kvo::access
