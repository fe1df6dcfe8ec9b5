#pragma once
// One connection that a kvolink object opens to a receiver in the
// controller, as its worker thread sees it: kvogate's callbacks for the
// connection (its confirm, the data, the disconnects) are queued here in
// the order they came, and the worker takes them one at a time, waiting
// for the next one together with its cancel event.
//
// Each connect gets a tag of its own (the fixed request id in the low 16
// bits, a running number above), and the connection's events count only
// from its confirm until it is closed: a confirm or a disconnect that
// comes late, from a connection given up before, never reaches the next
// one.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "kvo/access/KvoConnection.h"

namespace kvo::access {

// The kinds of the events of a connection.
enum class TransferEvent : int {
  ConnectConfirm = 1,
  DataConfirm = 2,          // ConnectionData_Confirm
  DisconnectIndication = 3,
  DisconnectedIndication = 4,
  DisconnectConfirm = 5,
  DataIndication = 6,       // ConnectionData_Indication
};

struct TransferRecord {
  TransferEvent kind = TransferEvent::ConnectConfirm;
  LONG result = 0;  // the confirm result of a ConnectConfirm, the reason of a DisconnectedIndication
  Bytes data;
};

class ConnectionTransfer {
 public:
  explicit ConnectionTransfer(LONG requestId) : requestId_(requestId) {}
  ConnectionTransfer(const ConnectionTransfer&) = delete;
  ConnectionTransfer& operator=(const ConnectionTransfer&) = delete;

  LONG requestId() const { return requestId_; }

  // Starts a connect: forgets the previous connection and its events, and
  // gives the tag for Connect_Request.
  LONG Begin();
  // The connect could not be sent.
  void Abandon();

  bool open() const;
  LONG connectionId() const;
  // The connection is being closed by this side (after Disconnect_Request):
  // only its Disconnect_Confirm and the disconnects still count.
  void Closing();
  // Forgets the connection: nothing of it counts any more.
  void Forget();

  // ---- kvogate's callbacks (any thread) --------------------------------------
  // A Connect_Confirm: taken when it answers the open connect. A confirm
  // with result 0 that comes for a connect given up is reported through
  // `stray`, so the caller can close that connection.
  bool OnConnectConfirm(LONG tag, LONG connectionId, LONG result, std::span<const BYTE> data, bool* stray);
  // An event of a connection, by its id: taken when it is this transfer's.
  bool OnConnectionEvent(TransferEvent kind, LONG connectionId, LONG result, std::span<const BYTE> data);

  // ---- the worker -------------------------------------------------------------
  // The next event, waiting for it together with `cancel` up to `timeout`
  // of the process clock (forever when empty). Empty when the cancel event
  // is set (`*cancelled` then true) or at the time-out.
  std::optional<TransferRecord> Next(kvo::com::Event* cancel, std::optional<std::chrono::milliseconds> timeout,
                                     bool* cancelled);

 private:
  enum class Phase { Idle, Connecting, Open, Closing };

  void Push(TransferRecord record);  // under mutex_

  const LONG requestId_;
  mutable std::mutex mutex_;
  kvo::com::Event event_{kvo::com::Event::Mode::Auto};
  std::deque<TransferRecord> queue_;
  Phase phase_ = Phase::Idle;
  std::uint32_t serial_ = 0;
  LONG tag_ = 0;
  LONG connectionId_ = 0;
};

// Waits until one of the events is set, up to `timeout` of the process
// clock (forever when empty): its index, or -1 at the time-out.
int WaitAnyOnClock(std::span<kvo::com::Event* const> events, std::optional<std::chrono::milliseconds> timeout);

}  // namespace kvo::access
