#pragma once
// One connection that a kvolink object opens to the controller itself, for
// a transfer of blocks: the connect, the connection data both ways and the
// disconnect, with the events kvogate reports on it queued for the worker
// that drives the transfer.
//
// kvogate's callbacks fill it (Connect_Confirm by the transfer's fixed
// request id, the others by the connection id it confirmed); the worker
// waits for them one by one. A confirm that comes after the worker gave up
// names a connection nobody uses: the owner closes it at once.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kvo/com/Threads.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::access {

// What kvogate reported on a transfer's connection.
enum class TransferEvent {
  ConnectConfirm = 1,
  DataConfirm = 2,
  DisconnectIndication = 3,
  DisconnectedIndication = 4,
  DisconnectConfirm = 5,
  DataIndication = 6,
};

struct TransferEventData {
  TransferEvent kind = TransferEvent::ConnectConfirm;
  LONG result = 0;  // of a Connect_Confirm
  std::vector<BYTE> data;
};

class ConnectionTransfer {
 public:
  explicit ConnectionTransfer(LONG requestId) : requestId_(requestId) {}
  ConnectionTransfer(const ConnectionTransfer&) = delete;
  ConnectionTransfer& operator=(const ConnectionTransfer&) = delete;

  LONG requestId() const { return requestId_; }

  // Sends Connect_Request with the transfer's request id; a Connect_Confirm
  // for it is awaited from now on. The mapped kvogate code of the call.
  HRESULT Connect(IKVO* kvo, LONG clientId, LONG rxId, std::span<const BYTE> data);
  // ConnectionData_Request and an empty ConnectionData_Response on the
  // open connection; the mapped kvogate code (no connection: 0xE2000025).
  HRESULT SendData(IKVO* kvo, LONG clientId, std::span<const BYTE> data);
  HRESULT Respond(IKVO* kvo, LONG clientId);
  // Disconnect_Request without data on the open connection.
  HRESULT Disconnect(IKVO* kvo, LONG clientId);
  // Stops waiting: the connection, when open, is disconnected without
  // waiting for its confirm, and a connect confirmed later is closed as it
  // comes.
  void Abandon(IKVO* kvo, LONG clientId);

  // The next event, up to `timeout` of the process clock; empty at the
  // time-out or once the owner closed the transfer.
  std::optional<TransferEventData> Wait(std::chrono::milliseconds timeout);

  bool IsOpen() const;
  // Ends every wait, now and later: the owner is going away.
  void Close();

  // ---- kvogate's callbacks (its callback thread) ---------------------------------
  // Whether the event was this transfer's. A confirm of a connect that
  // nobody awaits any longer gives `closeLate` the connection to close.
  bool OnConnectConfirm(LONG requestId, LONG connectionId, LONG result, std::span<const BYTE> data,
                        std::optional<LONG>* closeLate);
  // Disconnect_Indication, Disconnected_Indication and Disconnect_Confirm
  // end the connection; a Disconnect_Indication is to be answered at once.
  bool OnConnectionEvent(TransferEvent kind, LONG connectionId, std::span<const BYTE> data);

 private:
  void Push(TransferEventData event);  // under mutex_
  // The connection's id while it is open.
  std::optional<LONG> OpenConnection() const;

  const LONG requestId_;
  mutable std::mutex mutex_;
  kvo::com::Event signal_{kvo::com::Event::Mode::Auto};
  std::deque<TransferEventData> events_;
  bool awaitingConnect_ = false;
  bool open_ = false;
  bool closed_ = false;
  LONG connectionId_ = 0;
};

}  // namespace kvo::access
