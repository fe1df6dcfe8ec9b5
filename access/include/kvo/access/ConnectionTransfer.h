#pragma once
// One connection that a kvolink object opens to a receiver in the
// controller, as its worker thread sees it: the connect, the connection
// data both ways and the disconnect, with kvogate's callbacks for the
// connection (its confirm, the data, the disconnects) queued here in the
// order they came. The worker takes them one at a time, waiting for the
// next one together with its cancel event.
//
// Each connect gets a tag of its own (NextTag), and the connection's events count only
// from its confirm until it is closed: a confirm or a disconnect that
// comes late, from a connection given up before, never reaches the next
// one. A confirm that comes for a connect given up names a connection
// nobody uses: the owner closes it at once.

#include <chrono>
#include <deque>
#include <initializer_list>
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

  // ---- requests through kvogate (the mapped kvogate code) ----------------------
  // Connect_Request with a new tag; its Connect_Confirm is awaited from now on.
  HRESULT Connect(IKVO* kvo, LONG clientId, LONG rxId, std::span<const BYTE> data);
  // ConnectionData_Request and an empty ConnectionData_Response on the open
  // connection (no connection: 0xE2000025).
  HRESULT SendData(IKVO* kvo, LONG clientId, std::span<const BYTE> data);
  HRESULT Respond(IKVO* kvo, LONG clientId);
  // Disconnect_Request without data on the open connection; from now on
  // only its Disconnect_Confirm and the disconnects count.
  HRESULT Disconnect(IKVO* kvo, LONG clientId);
  // Gives the connection up: when open it is disconnected without waiting
  // for the confirm, nothing of it counts any more, and a connect confirmed
  // later is reported for closing as it comes.
  void Abandon(IKVO* kvo, LONG clientId);

  // ---- the state, for owners that send the requests themselves ---------------
  // Starts a connect: forgets the previous connection and its events, and
  // gives the tag for Connect_Request.
  LONG Begin();
  bool open() const;
  LONG connectionId() const;
  // The connection is being closed by this side (after Disconnect_Request).
  void Closing();
  // Forgets the connection: nothing of it counts any more.
  void Forget();

  // ---- kvogate's callbacks (any thread) --------------------------------------
  // A Connect_Confirm: taken when it answers the open connect. A confirm
  // with result 0 that comes for a connect given up gives `closeLate` the
  // connection to close.
  bool OnConnectConfirm(LONG tag, LONG connectionId, LONG result, std::span<const BYTE> data,
                        std::optional<LONG>* closeLate);
  // An event of a connection, by its id: taken when it is this transfer's.
  // Disconnect_Indication, Disconnected_Indication and Disconnect_Confirm
  // end the connection; a Disconnect_Indication is to be answered at once.
  bool OnConnectionEvent(TransferEvent kind, LONG connectionId, LONG result, std::span<const BYTE> data);

  // ---- the worker -------------------------------------------------------------
  // The next event, waiting for it together with `cancel` up to `timeout`
  // of the process clock (forever when empty). Empty when the cancel event
  // is set or the transfer closed (`*cancelled` then true) or at the time-out.
  std::optional<TransferRecord> Next(kvo::com::Event* cancel, std::optional<std::chrono::milliseconds> timeout,
                                     bool* cancelled);
  // The next event without a cancel event: empty at the time-out or once
  // the transfer is closed.
  std::optional<TransferRecord> Wait(std::chrono::milliseconds timeout);
  // Ends every wait, now and later: the owner is going away.
  void Close();

 private:
  enum class Phase { Idle, Connecting, Open, Closing };

  void Push(TransferRecord record);  // under mutex_
  void ForgetLocked();               // under mutex_
  // The connection's id while it is open.
  std::optional<LONG> OpenConnection() const;
  // The result of a request on a connection that is not open.
  HRESULT NotOpenResult() const;

  const LONG requestId_;
  mutable std::mutex mutex_;
  kvo::com::Event event_{kvo::com::Event::Mode::Auto};
  std::deque<TransferRecord> queue_;
  Phase phase_ = Phase::Idle;
  bool closed_ = false;
  std::uint32_t serial_ = 0;
  LONG tag_ = 0;
  LONG connectionId_ = 0;
};

// kvogate's connection callbacks for an owner of several transfers: each
// event goes to the first transfer it belongs to; false when none took it.
bool RouteConnectConfirm(std::initializer_list<ConnectionTransfer*> transfers, LONG tag, LONG connectionId,
                         LONG result, std::span<const BYTE> data, std::optional<LONG>* closeLate);
bool RouteConnectionEvent(std::initializer_list<ConnectionTransfer*> transfers, TransferEvent kind,
                          LONG connectionId, LONG result, std::span<const BYTE> data);

// Waits until one of the events is set, up to `timeout` of the process
// clock (forever when empty): its index, or -1 at the time-out.
int WaitAnyOnClock(std::span<kvo::com::Event* const> events, std::optional<std::chrono::milliseconds> timeout);

}  // namespace kvo::access
