#include "kvo/access/ConnectionTransfer.h"

#include "kvo/sys/Clock.h"

namespace kvo::access {

using namespace std::chrono_literals;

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

LONG ConnectionTransfer::Begin() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  event_.Reset();
  phase_ = Phase::Connecting;
  connectionId_ = 0;
  serial_ = (serial_ + 1) & 0x7FFF;
  tag_ = static_cast<LONG>((serial_ << 16) | (static_cast<std::uint32_t>(requestId_) & 0xFFFF));
  return tag_;
}

void ConnectionTransfer::Abandon() { Forget(); }

bool ConnectionTransfer::open() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Open;
}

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
  phase_ = Phase::Idle;
  tag_ = 0;
  queue_.clear();
}

void ConnectionTransfer::Push(TransferRecord record) {
  queue_.push_back(std::move(record));
  event_.Set();
}

bool ConnectionTransfer::OnConnectConfirm(LONG tag, LONG connectionId, LONG result, std::span<const BYTE> data,
                                          bool* stray) {
  *stray = false;
  if ((tag & 0xFFFF) != (requestId_ & 0xFFFF)) return false;
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Connecting || tag != tag_) {
    // A connect given up before: the controller may have opened it anyway.
    *stray = result == 0;
    return true;
  }
  if (result == 0) {
    phase_ = Phase::Open;
    connectionId_ = connectionId;
  } else {
    phase_ = Phase::Idle;
  }
  Push({TransferEvent::ConnectConfirm, result, Bytes(data.begin(), data.end())});
  return true;
}

bool ConnectionTransfer::OnConnectionEvent(TransferEvent kind, LONG connectionId, LONG result,
                                           std::span<const BYTE> data) {
  std::lock_guard lock(mutex_);
  if (connectionId != connectionId_) return false;
  const bool ends = kind == TransferEvent::DisconnectIndication || kind == TransferEvent::DisconnectedIndication ||
                    kind == TransferEvent::DisconnectConfirm;
  // While closing, only the end of the connection counts; the data of a
  // step given up is dropped.
  if (phase_ == Phase::Open || (phase_ == Phase::Closing && ends)) {
    if (ends) phase_ = Phase::Idle;
    Push({kind, result, Bytes(data.begin(), data.end())});
    return true;
  }
  return false;
}

std::optional<TransferRecord> ConnectionTransfer::Next(kvo::com::Event* cancel,
                                                       std::optional<std::chrono::milliseconds> timeout,
                                                       bool* cancelled) {
  *cancelled = false;
  const std::uint64_t start = kvo::sys::TickCount();
  for (;;) {
    if (cancel && cancel->IsSet()) {
      *cancelled = true;
      return std::nullopt;
    }
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        TransferRecord record = std::move(queue_.front());
        queue_.pop_front();
        return record;
      }
    }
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
      if (queue_.empty()) return std::nullopt;
    }
  }
}

}  // namespace kvo::access
