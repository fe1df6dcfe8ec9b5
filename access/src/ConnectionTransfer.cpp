/*
 * Runs one connection at a time over kvogate and turns its callbacks into records that a worker
 * takes in order. A connect arms a fresh tag, and the phase goes from Connecting to Open, Closing
 * and back to Idle. The callbacks check the tag or the connection id, move the phase and push a
 * record; Next and Wait take the records off the queue. Phase, ids and queue share one mutex,
 * which is not held during requests to kvogate, while event_ wakes the worker. The Route functions
 * offer a callback to several transfers until one claims it.
 */
#include "kvo/access/ConnectionTransfer.h"

#include "kvo/sys/Clock.h"

namespace kvo::access {

using namespace std::chrono_literals;

namespace {
// kvogate takes a valid pointer also with no data.
const BYTE kNoData = 0;

bool EndsConnection(TransferEvent kind) {
  return kind == TransferEvent::DisconnectIndication || kind == TransferEvent::DisconnectedIndication ||
         kind == TransferEvent::DisconnectConfirm;
}
}  // namespace

// Gives the index of the set event, or a negative number once the time is up; without a timeout it
// waits with no limit. A timeout of 50 ms becomes waits of about 20, 20 and 10 ms, then a last
// poll.
int WaitAnyOnClock(std::span<kvo::com::Event* const> events, std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return kvo::com::Event::WaitAny(events);
  // Short real waits, the deadline on the process clock (as WaitOnClock).
  const std::uint64_t deadline = kvo::sys::TickCount() + static_cast<std::uint64_t>(timeout->count());
  for (;;) {
    const std::uint64_t now = kvo::sys::TickCount();
    if (now >= deadline) return kvo::com::Event::WaitAny(events, 0ms);
    const auto left = std::chrono::milliseconds(deadline - now);
    const int index = kvo::com::Event::WaitAny(events, std::min<std::chrono::milliseconds>(left, 20ms));
    if (index >= 0) return index;
  }
}

// ---- requests through kvogate -------------------------------------------------------------

HRESULT ConnectionTransfer::Connect(IKVO* kvo, LONG clientId, LONG rxId, std::span<const BYTE> data) {
  // The tag is armed before the request goes out, because the confirm may arrive on another thread
  // before Connect_Request returns.
  const LONG tag = Begin();
  const HRESULT hr = kvo->Connect_Request(clientId, tag, rxId, static_cast<LONG>(data.size()),
                                          data.empty() ? &kNoData : data.data());
  if (hr != S_OK) Forget();
  return MapGateError(hr);
}

std::optional<LONG> ConnectionTransfer::OpenConnection() const {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Open) return std::nullopt;
  return connectionId_;
}

HRESULT ConnectionTransfer::NotOpenResult() const {
  std::lock_guard lock(mutex_);
  // A connection that kvogate ended (a lost link) while this side was
  // about to use it ends for the reason kvogate gave.
  for (const TransferRecord& r : queue_) {
    if (r.kind == TransferEvent::DisconnectedIndication && r.result != 0) return MapGateError(r.result);
  }
  return kvo::link::E_KVO_NO_SUCH_CONNECTION;
}

HRESULT ConnectionTransfer::SendData(IKVO* kvo, LONG clientId, std::span<const BYTE> data) {
  const auto id = OpenConnection();
  if (!id) return NotOpenResult();
  return MapGateError(kvo->ConnectionData_Request(clientId, *id, static_cast<LONG>(data.size()),
                                                  data.empty() ? &kNoData : data.data()));
}

HRESULT ConnectionTransfer::Respond(IKVO* kvo, LONG clientId) {
  const auto id = OpenConnection();
  if (!id) return NotOpenResult();
  return MapGateError(kvo->ConnectionData_Response(clientId, *id, 0, &kNoData));
}

HRESULT ConnectionTransfer::Disconnect(IKVO* kvo, LONG clientId) {
  LONG id = 0;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Open) return kvo::link::E_KVO_NO_SUCH_CONNECTION;
    // Closing is set before the request is sent, so data that arrives from here on is dropped
    // while the confirm is still accepted.
    phase_ = Phase::Closing;
    id = connectionId_;
  }
  return MapGateError(kvo->Disconnect_Request(clientId, id, 0, &kNoData));
}

// Gives the connection up without waiting for a confirm. Only an open one is disconnected here; a
// connect still under way has its tag wiped, and OnConnectConfirm hands its late connection back
// through closeLate.
void ConnectionTransfer::Abandon(IKVO* kvo, LONG clientId) {
  std::optional<LONG> open;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Open) open = connectionId_;
    ForgetLocked();
  }
  if (open && kvo) kvo->Disconnect_Request(clientId, *open, 0, &kNoData);
}

// ---- the state ------------------------------------------------------------------------------

LONG ConnectionTransfer::Begin() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  event_.Reset();
  phase_ = Phase::Connecting;
  connectionId_ = 0;
  tag_ = NextTag(&serial_, requestId_);
  return tag_;
}

bool ConnectionTransfer::open() const { return OpenConnection().has_value(); }

// The id outlives the connection: it stays until the next Begin sets it to 0, so it does not tell
// whether the connection is open.
LONG ConnectionTransfer::connectionId() const {
  std::lock_guard lock(mutex_);
  return connectionId_;
}

void ConnectionTransfer::Closing() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Open) phase_ = Phase::Closing;
}

void ConnectionTransfer::Forget() {
  std::lock_guard lock(mutex_);
  ForgetLocked();
}

// The caller holds mutex_. Clearing the phase and the tag makes a confirm still on its way count
// as late.
void ConnectionTransfer::ForgetLocked() {
  phase_ = Phase::Idle;
  tag_ = 0;
  queue_.clear();
}

void ConnectionTransfer::Push(TransferRecord record) {
  queue_.push_back(std::move(record));
  event_.Set();
}

// ---- kvogate's callbacks --------------------------------------------------------------------

bool ConnectionTransfer::OnConnectConfirm(LONG tag, LONG connectionId, LONG result, std::span<const BYTE> data,
                                          std::optional<LONG>* closeLate) {
  // False means the tag belongs to another transfer. A late confirm is still claimed with true, so
  // that no other transfer is asked about it.
  if (TagRequestId(tag) != TagRequestId(requestId_)) return false;
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Connecting || tag != tag_) {
    // A connect given up before: the controller may have opened it anyway,
    // and a connection nobody uses would stay open for good.
    if (result == 0) *closeLate = connectionId;
    return true;
  }
  if (result == 0) {
    phase_ = Phase::Open;
    connectionId_ = connectionId;
  } else {
    // A refused connect opens nothing.
    phase_ = Phase::Idle;
  }
  Push({TransferEvent::ConnectConfirm, result, Bytes(data.begin(), data.end())});
  return true;
}

bool ConnectionTransfer::OnConnectionEvent(TransferEvent kind, LONG connectionId, LONG result,
                                           std::span<const BYTE> data) {
  std::lock_guard lock(mutex_);
  if (connectionId != connectionId_) return false;
  const bool ends = EndsConnection(kind);
  // While closing, only the end of the connection counts; the data of a
  // step given up is dropped.
  if (phase_ == Phase::Open || (phase_ == Phase::Closing && ends)) {
    // The phase turns Idle before the worker has read the record, so open() can be false while
    // data records received earlier still wait in the queue.
    if (ends) phase_ = Phase::Idle;
    Push({kind, result, Bytes(data.begin(), data.end())});
    return true;
  }
  return false;
}

// ---- the worker -------------------------------------------------------------------------------

std::optional<TransferRecord> ConnectionTransfer::Next(kvo::com::Event* cancel,
                                                       std::optional<std::chrono::milliseconds> timeout,
                                                       bool* cancelled) {
  *cancelled = false;
  const std::uint64_t start = kvo::sys::TickCount();
  for (;;) {
    // Cancel and close are looked at before the queue, so they win over records that are already
    // waiting.
    if (cancel && cancel->IsSet()) {
      *cancelled = true;
      return std::nullopt;
    }
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        *cancelled = true;
        return std::nullopt;
      }
      if (!queue_.empty()) {
        TransferRecord record = std::move(queue_.front());
        queue_.pop_front();
        return record;
      }
    }
    // The time left is worked out from the start on each round, so wake-ups without a record do
    // not stretch the wait: of 1000 ms with 300 spent, 700 remain.
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
      const std::uint64_t spent = kvo::sys::TickCount() - start;
      if (spent >= static_cast<std::uint64_t>(timeout->count())) return std::nullopt;
      left = *timeout - std::chrono::milliseconds(spent);
    }
    kvo::com::Event* events[] = {&event_, cancel};
    const int index = WaitAnyOnClock(std::span(events, cancel ? 2 : 1), left);
    if (index < 0) {
      // Time-out: an event that came at the last moment still counts.
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.empty()) return std::nullopt;
    }
  }
}

// An empty result stands for a time-out and for a closed transfer alike.
std::optional<TransferRecord> ConnectionTransfer::Wait(std::chrono::milliseconds timeout) {
  bool cancelled = false;
  return Next(nullptr, timeout, &cancelled);
}

// Final for this object: Begin does not clear closed_, so later calls of Next return at once as
// cancelled.
void ConnectionTransfer::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  event_.Set();
}

bool RouteConnectConfirm(std::initializer_list<ConnectionTransfer*> transfers, LONG tag, LONG connectionId,
                         LONG result, std::span<const BYTE> data, std::optional<LONG>* closeLate) {
  for (ConnectionTransfer* transfer : transfers) {
    if (transfer->OnConnectConfirm(tag, connectionId, result, data, closeLate)) return true;
  }
  return false;
}

bool RouteConnectionEvent(std::initializer_list<ConnectionTransfer*> transfers, TransferEvent kind,
                          LONG connectionId, LONG result, std::span<const BYTE> data) {
  for (ConnectionTransfer* transfer : transfers) {
    if (transfer->OnConnectionEvent(kind, connectionId, result, data)) return true;
  }
  return false;
}

}  // namespace kvo::access
