/*
 * Carries clients' transactions and connections to the controller over the link layer, and the
 * controller's requests back to clients. A client call is checked, recorded in a table and queued
 * on the link; the link's messages arrive in a queue, where the dispatch side matches them to
 * table entries by id and delivers the result. The timer side counts down resends and time limits.
 * The client lock is taken before a table lock, never after one. Messages are often delivered
 * under a table lock, so the deliver function must not call back into the layer on the same
 * thread.
 */
#include "kvo/linkserver/l4/CL4.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kvo/com/Threads.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/l2/CL2.h"
#include "kvo/linkserver/l2/Codes.h"
#include "l2/ClockWait.h"
#include "l4/IdPool.h"
#include "l4/Pdu.h"

namespace kvo::linkserver {

namespace {

using namespace std::chrono_literals;
using kvo::com::Event;
namespace gate = kvo::gate;

// The table index doubles as an address: the controller reaches entry i at 0x20 + i, so 20 entries
// span 0x20..0x33.
constexpr std::size_t kClients = 20;
constexpr std::size_t kDataSlots = 20;
constexpr std::size_t kControllerRequests = 20;
constexpr std::size_t kConnections = 10;
constexpr std::int32_t kTransportReceiver = 1;  // the controller's transport entity (link address 0x21)
// Control PDUs the layer sends on its own: back-off time below one tick.
constexpr std::int32_t kControlBackoffRetries = 5;
constexpr std::int32_t kControlBackoffTime = 3;

// Rounds down to whole ticks of 100 ms: 250 gives 2, 99 gives 0, and negative times give 0.
std::int32_t Ticks(std::int32_t ms) { return ms > 0 ? ms / 100 : 0; }

// One counter for the whole process: a frame's request id names the
// request it carries, and 0 means "do not report".
std::int32_t NextSequence() {
  static std::atomic<std::uint32_t> counter{1};
  for (;;) {
    // The mask keeps the id positive when the counter passes 0x7FFFFFFF. At 0x80000000 the masked
    // value is 0, so the loop takes the next one, 1.
    const auto v = static_cast<std::int32_t>(counter.fetch_add(1) & 0x7FFFFFFFu);
    if (v != 0) return v;
  }
}

// The client code of a link outcome.
std::int32_t SendResultCode(std::int32_t result) {
  switch (result) {
    case SEND_ACKED: return 0;
    case SEND_REJECTED: return gate::CommandFailed_Rejected;
    case SEND_BACKOFF_SPENT: return gate::CommandFailed_Busy;
    case SEND_BUSY: return gate::CommandFailed_LinkBusy;
    case SEND_LINK_LOST: return gate::CommandFailed_LinkDown;
    // Results without a case of their own, SEND_TIMEOUT and SEND_FAILED among them, share the
    // general code.
    default: return gate::CommandFailed_Other;
  }
}

// The client code of a link-layer refusal of a frame the layer sends on
// its own (a resend).
std::int32_t QueueFailureCode(std::uint32_t code) {
  return code == l2err::kLinkDown || code == l2err::kWrongAck ? gate::CommandFailed_LinkDown
                                                               : gate::CommandFailed_Other;
}

// Only the transport layer's own values are checked here; the l2 values go to the link layer as
// they are. Both bounds are inclusive, so the longest wait is 10000 ms or 100 ticks.
bool BackoffInRange(const Backoff& b) {
  return b.l4Retries >= 0 && b.l4Retries <= 100 && b.l4Time >= 0 && b.l4Time <= 10000;
}

struct ClientEntry {
  bool used = false;
  std::uint32_t id = 0;
};

// A transaction a client started, kept from DataRequest until its confirm is delivered or the
// client unregisters. Of the two countdowns only one runs at a time: `countdown` while a resend is
// due, `answerCountdown` otherwise.
struct DataSlot {
  bool used = false;
  std::uint32_t client = 0;
  // The client's own number, returned in the confirm and never used to find the slot.
  std::int32_t requestId = 0;
  // The id given to the link layer, by which OnSendFailure finds the slot; it stays the same over
  // resends.
  std::int32_t sequence = 0;
  // The id on the line, by which the controller's answer finds the slot.
  std::uint8_t tid = 0;
  std::uint8_t destination = 0;
  // Resends still allowed after busy answers.
  std::int32_t l4Remaining = 0;
  std::int32_t l4Ticks = 0;
  std::int32_t countdown = 0;
  bool resend = false;
  std::int32_t l2Retries = 0;
  std::int32_t l2Time = 0;
  std::vector<std::uint8_t> data;
  std::int32_t answerCountdown = 0;
};

// A request from the controller that waits for a client's response. When `countdown` runs out the
// controller is told busy and the entry is freed.
struct ControllerRequest {
  bool used = false;
  std::uint32_t client = 0;
  // Made by the layer for the client to answer with, so a late response cannot match another
  // request that reuses the same tid.
  std::int32_t responseId = 0;
  std::uint8_t type = 0;
  std::uint8_t tid = 0;
  std::int32_t countdown = 0;
};

// One connection from ConnectRequest to its end. It has at most one request of its own awaiting an
// answer, and apart from that one indication the client has still to answer; the two are timed
// separately.
struct Connection {
  bool used = false;
  std::uint32_t client = 0;
  // Names the connection towards the client and in most PDUs from the controller; it is the
  // connection's id in the pool.
  std::uint8_t ownId = 0;
  std::uint8_t peer = 0;        // receiver id + 32 until accepted, then the peer's connection id
  bool accepted = false;
  bool awaiting = false;
  std::uint8_t lastRequest = 0;  // PDU_CONNECT_REQUEST or PDU_CONNDATA_REQUEST
  std::int32_t requestId = 0;
  // Identifies the last request to the link layer; a disconnect request goes out under the same
  // number.
  std::int32_t sequence = 0;
  std::vector<std::uint8_t> data;
  std::int32_t l4Remaining = 0;
  std::int32_t l4Ticks = 0;
  std::int32_t countdown = 0;
  bool resend = false;
  std::int32_t l2Retries = 0;
  std::int32_t l2Time = 0;
  bool indicationPending = false;
  std::uint8_t indicationType = 0;
  // Time left for the client's response; it runs only while indicationPending is set.
  std::int32_t indicationCountdown = 0;
  bool disconnectRequested = false;
  std::vector<std::uint8_t> disconnectData;
  std::int32_t answerCountdown = 0;
};

// The first unused entry of a table; null when every one is used.
template <class Entry, std::size_t N>
Entry* FirstFree(std::array<Entry, N>& table) {
  // The entry is not marked as used, so the caller must hold the table's lock until it has claimed
  // it.
  for (auto& e : table) {
    if (!e.used) return &e;
  }
  return nullptr;
}

// What a request keeps for its resends: its back-off values and its data.
template <class Request>
void KeepForResend(Request& r, const Backoff& b, std::span<const std::uint8_t> data) {
  // The data is copied because a resend happens after the client's call has returned. An l4Time of
  // 2550 ms becomes 25 ticks.
  r.l4Remaining = b.l4Retries;
  r.l4Ticks = Ticks(b.l4Time);
  r.l2Retries = b.l2Retries;
  r.l2Time = b.l2Time;
  r.data.assign(data.begin(), data.end());
}

// The meaning of `value` and `extra` depends on the kind: a data confirm carries the result and
// the receiver id, an accepted connect carries 0 and the connection id.
ClientMessage Message(std::uint32_t client, std::int32_t kind, std::int32_t id, std::int32_t value = 0,
                      std::int32_t extra = 0, std::vector<std::uint8_t> data = {}) {
  ClientMessage m;
  m.clientId = client;
  m.kind = kind;
  m.id = id;
  m.value = value;
  m.extra = extra;
  m.data = std::move(data);
  return m;
}

}  // namespace

// State shared by the client calls, the dispatch thread and the timer thread. Each table has its
// own mutex, and the id pools are covered by the mutex of the table they serve.
struct CL4::Impl {
  // Times are converted to ticks once. The answer limit is raised to at least one tick: 50 ms
  // would otherwise become 0.
  Impl(const Settings& s, LinkFactory f, L4Options o)
      : settings(s),
        factory(std::move(f)),
        options(o),
        clientTimeoutTicks(Ticks(s.L4_NoResponseFromClientTimeout)),
        answerLimitTicks(std::max<std::int32_t>(Ticks(o.answerLimitMs), 1)) {}

  const Settings settings;
  LinkFactory factory;
  const L4Options options;
  const std::int32_t clientTimeoutTicks;
  const std::int32_t answerLimitTicks;

  // Set as the last step of Start; calls test it before they use the link, and until then return
  // lastError.
  std::atomic<bool> initialised{false};
  std::atomic<std::uint32_t> lastError{l4err::kNotStarted};
  // Set by the first Start and never cleared, so an object can be started once, even if that
  // attempt failed.
  bool started = false;
  std::unique_ptr<LinkLayer> link;
  // Handle compares a message's client id with this to tell the layer's own traffic from that of
  // clients; RegisterTransport fills in the real id.
  std::uint32_t transportId = 1;
  DeliverFn deliver;

  LinkMessageQueue queue;
  // Manual reset, because two threads wait on it: an auto-reset event would be consumed by the
  // first and leave the other waiting.
  Event stop{Event::Mode::Manual};
  std::thread dispatchThread, timerThread;

  // A client call holds clientMutex and then takes one of the others. Code that holds a table
  // mutex must not ask for clientMutex, or the two could wait for each other.
  std::mutex clientMutex, connectionMutex, dataMutex, requestMutex;
  std::array<ClientEntry, kClients> clients{};
  std::array<DataSlot, kDataSlots> dataSlots{};
  std::array<ControllerRequest, kControllerRequests> requests{};
  std::array<Connection, kConnections> connections{};
  // transactionIds is used under dataMutex, connectionIds under connectionMutex.
  IdPool transactionIds, connectionIds;

  // ---- helpers -------------------------------------------------------------
  void Deliver(ClientMessage m) {
    if (deliver) deliver(std::move(m));
  }

  // Queues one PDU to the transport entity under the layer's own client id. A return of 0 means
  // only that the link took the frame; a later failure comes back as a send result with
  // `requestId`.
  std::uint32_t Send(std::uint8_t type, std::uint8_t id, std::optional<std::uint8_t> second,
                     std::span<const std::uint8_t> payload, std::int32_t requestId, std::int32_t l2Retries,
                     std::int32_t l2Time) {
    auto f = std::make_unique<FrameRequest>();
    f->clientId = transportId;
    f->requestId = static_cast<std::uint32_t>(requestId);
    f->destination = kTransportReceiver;
    f->backoffRetries = l2Retries;
    f->backoffTime = l2Time;
    f->data = BuildPdu(type, id, second, payload);
    return link->QueueFrame(std::move(f));
  }

  // Request id 0 makes OnSendFailure ignore the outcome, and the queueing result is dropped too:
  // nothing waits for a control PDU.
  void SendControl(std::uint8_t type, std::uint8_t id) {
    Send(type, id, std::nullopt, {}, 0, kControlBackoffRetries, kControlBackoffTime);
  }

  // Under the client lock.
  bool IsClient(std::uint32_t id) const {
    for (const auto& c : clients) {
      if (c.used && c.id == id) return true;
    }
    return false;
  }

  // The checks of a client's call, in the order their codes take
  // precedence: the client, the length, then (where the call has them) the
  // back-off values and the receiver. Under the client lock.
  std::uint32_t CheckCall(std::uint32_t clientId, std::size_t length, const Backoff* backoff = nullptr,
                          std::optional<std::int32_t> rxId = std::nullopt) const {
    if (!IsClient(clientId)) return l4err::kNotRegistered;
    if (length > kMaxPduPayload) return l4err::kTooLong;
    if (backoff && !BackoffInRange(*backoff)) return l4err::kBadBackoff;
    // The receiver is sent as rxId + 32 in one byte, so 223 is the highest that fits (255).
    if (rxId && (*rxId < 1 || *rxId > 223)) return l4err::kBadReceiver;
    return 0;
  }

  // A client's call: the layer started, then the call's checks, then the
  // call itself, under the client lock so the client stays while it runs.
  template <class Call>
  std::uint32_t ClientCall(std::uint32_t clientId, std::size_t length, const Backoff* backoff,
                           std::optional<std::int32_t> rxId, Call&& call) {
    if (!initialised.load()) return lastError.load();
    std::lock_guard lock(clientMutex);
    if (const std::uint32_t rc = CheckCall(clientId, length, backoff, rxId); rc != 0) return rc;
    return call();
  }

  // A client's call about one of its connections: as above, then the
  // connection, under the connection lock.
  template <class Call>
  std::uint32_t ConnectionCall(std::uint32_t clientId, std::int32_t connectionId, std::size_t length,
                               const Backoff* backoff, Call&& call) {
    return ClientCall(clientId, length, backoff, std::nullopt, [&]() -> std::uint32_t {
      std::lock_guard lock(connectionMutex);
      // The lookup includes the client, so another client's connection gives the same error as one
      // that does not exist.
      Connection* c = FindConnection(clientId, connectionId);
      if (!c) return l4err::kNoSuchConnection;
      return call(*c);
    });
  }

  // Under the connection lock.
  Connection* FindConnection(std::int32_t ownId) {
    if (ownId < 0 || ownId > 255) return nullptr;
    for (auto& c : connections) {
      if (c.used && c.ownId == ownId) return &c;
    }
    return nullptr;
  }
  Connection* FindConnection(std::uint32_t client, std::int32_t ownId) {
    Connection* c = FindConnection(ownId);
    return c && c->client == client ? c : nullptr;
  }
  // The id goes back to the pool first, since the reset wipes it from the entry. The reference
  // stays valid but then names an unused entry.
  void FreeConnection(Connection& c) {
    connectionIds.Free(c.ownId);
    c = Connection{};
  }

  // Under the data-request lock.
  DataSlot* FindTransaction(std::uint8_t tid) {
    for (auto& s : dataSlots) {
      if (s.used && s.tid == tid) return &s;
    }
    return nullptr;
  }
  // As for connections, the id must be released before the slot is cleared.
  void FreeTransaction(DataSlot& s) {
    transactionIds.Free(s.tid);
    s = DataSlot{};
  }

  // Serves the first sending and every resend, and restarts both countdowns each time. On a
  // nonzero return the slot is still in use, and the caller must free it.
  std::uint32_t SendTransaction(DataSlot& s) {
    const std::uint32_t rc =
        Send(PDU_DATA_REQUEST, s.tid, s.destination, s.data, s.sequence, s.l2Retries, s.l2Time);
    s.countdown = s.l4Ticks;
    s.answerCountdown = answerLimitTicks;
    return rc;
  }

  // Sends, or sends again, whatever request the connection is waiting on, and restarts its
  // countdowns. A nonzero return leaves the connection in place for the caller to deal with.
  std::uint32_t SendAwaited(Connection& c) {
    std::uint32_t rc;
    if (c.lastRequest == PDU_CONNECT_REQUEST) {
      // A connect request carries both ids, because the controller has yet to learn ours; later
      // data needs only the peer's id.
      rc = Send(PDU_CONNECT_REQUEST, c.ownId, c.peer, c.data, c.sequence, c.l2Retries, c.l2Time);
    } else {
      rc = Send(PDU_CONNDATA_REQUEST, c.peer, std::nullopt, c.data, c.sequence, c.l2Retries, c.l2Time);
    }
    c.countdown = c.l4Ticks;
    c.answerCountdown = answerLimitTicks;
    return rc;
  }

  // A connection that ends without the client asking: it hears why.
  void EndConnection(Connection& c, std::int32_t reason) {
    // Delivered before the entry is freed, because the message needs its client and id.
    Deliver(Message(c.client, CM_DISCONNECTED_INDICATION, c.ownId, reason));
    FreeConnection(c);
  }

  // The connection's awaited answer will not come: the client hears it
  // as the answer to what it asked, and the controller that the
  // connection is gone.
  void GiveUpConnection(Connection& c, std::int32_t code) {
    SendControl(PDU_CONNECTION_ABORT, c.ownId);
    // A client that still waits for its connect gets a confirm under its request id, as it has no
    // connection id yet. Otherwise it gets a disconnected indication under the connection id.
    if (c.awaiting && c.lastRequest == PDU_CONNECT_REQUEST) {
      Deliver(Message(c.client, CM_CONNECT_CONFIRM, c.requestId, code, 0));
      FreeConnection(c);
    } else {
      EndConnection(c, code);
    }
  }

  // ---- receiving ------------------------------------------------------------
  void OnTransaction(const ParsedPdu& p) {
    std::lock_guard lock(dataMutex);
    DataSlot* s = FindTransaction(p.id);
    // An answer whose slot is gone, through a time-out or a client that left, is ignored.
    if (!s) return;
    switch (p.type) {
      case PDU_DATA_RESPONSE:
        // Taking 32 off the address gives back the receiver id the client used: 33 is receiver 1.
        Deliver(Message(s->client, CM_DATA_CONFIRM, s->requestId, 0, s->destination - 32, p.payload));
        FreeTransaction(*s);
        return;
      case PDU_DATA_REJECT:
        Deliver(Message(s->client, CM_DATA_CONFIRM, s->requestId, gate::CommandFailed_Rejected, s->destination - 32));
        FreeTransaction(*s);
        return;
      case PDU_DATA_BUSY:
        // With l4Remaining 2, two busy answers each lead to a resend and the third is reported as
        // busy. The wait starts with the busy answer, since Tick runs `countdown` only while
        // `resend` is set.
        if (s->l4Remaining <= 0) {
          Deliver(Message(s->client, CM_DATA_CONFIRM, s->requestId, gate::CommandFailed_Busy, s->destination - 32));
          FreeTransaction(*s);
        } else {
          --s->l4Remaining;
          s->resend = true;
        }
        return;
      default:
        return;
    }
  }

  void OnControllerRequest(const ParsedPdu& p) {
    // The destination names an entry of the client table.
    std::optional<std::uint32_t> client;
    // The lower bound is tested first so that the index cannot be negative; 0x34 is the first
    // address past the table.
    if (p.second >= 0x20 && p.second - 0x20 < static_cast<int>(kClients)) {
      // The lock ends with this block, before requestMutex is taken.
      std::lock_guard lock(clientMutex);
      const ClientEntry& e = clients[p.second - 0x20];
      if (e.used) client = e.id;
    }
    if (!client) {
      SendControl(PDU_DATA_REJECT, p.id);
      return;
    }
    std::lock_guard lock(requestMutex);
    for (auto& r : requests) {
      if (r.used) continue;
      // The entry is filled before the indication goes out, so the response id is already valid
      // when the client sees it.
      r = ControllerRequest{true, *client, NextSequence(), p.type, p.id, clientTimeoutTicks};
      // The value is the controller's transaction id and the extra 1 marks a request that expects
      // a response; plain frames are delivered with response id 0 and extra 0.
      Deliver(Message(*client, CM_DATA_INDICATION, r.responseId, p.id, 1, p.payload));
      return;
    }
    // Every entry waits for a client: not now, the controller may ask again.
    SendControl(PDU_DATA_BUSY, p.id);
  }

  void OnConnectAnswer(const ParsedPdu& p) {
    std::lock_guard lock(connectionMutex);
    Connection* c = FindConnection(p.id);
    if (!c) return;
    // True only while the connect itself is unanswered, not while later data is.
    const bool awaitingConnect = c->awaiting && c->lastRequest == PDU_CONNECT_REQUEST;
    if (p.type == PDU_CONNECT_ACCEPT) {
      // A repeated accept must not change the peer id of a connection already in use.
      if (!awaitingConnect) return;
      // From here on `peer` is the controller's connection id, no longer the receiver's address.
      c->peer = p.second;
      c->accepted = true;
      c->awaiting = false;
      c->resend = false;
      Deliver(Message(c->client, CM_CONNECT_CONFIRM, c->requestId, 0, c->ownId, p.payload));
      return;
    }
    if (!awaitingConnect) {
      // A reject, refusal or busy for a connection not awaiting its connect ends that connection.
      EndConnection(*c, gate::CommandFailed_Timeout);
      return;
    }
    switch (p.type) {
      case PDU_CONNECT_REJECT:
        Deliver(Message(c->client, CM_CONNECT_CONFIRM, c->requestId, gate::CommandFailed_Rejected, 0));
        FreeConnection(*c);
        return;
      case PDU_CONNECT_REFUSED:
        // The controller's reason travels in the payload.
        Deliver(Message(c->client, CM_CONNECT_CONFIRM, c->requestId, gate::CommandFailed_Refused, 0, p.payload));
        FreeConnection(*c);
        return;
      case PDU_CONNECT_BUSY:
        // Counted as for transactions: the connect is sent again while resends remain, then the
        // client hears busy.
        if (c->l4Remaining <= 0) {
          Deliver(Message(c->client, CM_CONNECT_CONFIRM, c->requestId, gate::CommandFailed_Busy, 0));
          FreeConnection(*c);
        } else {
          --c->l4Remaining;
          c->resend = true;
        }
        return;
      default:
        return;
    }
  }

  void OnConnectionPdu(const ParsedPdu& p) {
    std::lock_guard lock(connectionMutex);
    switch (p.type) {
      case PDU_CONNDATA_REQUEST:
      case PDU_DISCONNECT_REQUEST: {
        Connection* c = FindConnection(p.id);
        // Before the accept the client does not know the connection, so the controller is told
        // that it is unknown.
        if (!c || !c->accepted) {
          SendControl(PDU_CONNECTION_UNKNOWN, p.id);
          return;
        }
        c->indicationPending = true;
        c->indicationType = p.type;
        // The client has this long to respond; after that Tick ends the connection.
        c->indicationCountdown = clientTimeoutTicks;
        const std::int32_t kind =
            p.type == PDU_CONNDATA_REQUEST ? CM_CONNECTIONDATA_INDICATION : CM_DISCONNECT_INDICATION;
        Deliver(Message(c->client, kind, c->ownId, 0, 0, p.payload));
        return;
      }
      case PDU_CONNDATA_RESPONSE: {
        Connection* c = FindConnection(p.id);
        // Data is confirmed only if a data request is outstanding, so a late or repeated response
        // is dropped.
        if (!c || !c->awaiting || c->lastRequest != PDU_CONNDATA_REQUEST) return;
        c->awaiting = false;
        c->resend = false;
        Deliver(Message(c->client, CM_CONNECTIONDATA_CONFIRM, c->ownId, 0, 0, p.payload));
        return;
      }
      case PDU_DISCONNECT_RESPONSE: {
        Connection* c = FindConnection(p.id);
        if (!c) return;
        // A disconnect response that nobody asked for still ends the connection, but as an
        // indication and not as a confirm.
        if (c->disconnectRequested) {
          Deliver(Message(c->client, CM_DISCONNECT_CONFIRM, c->ownId, 0, 0, p.payload));
          FreeConnection(*c);
        } else {
          EndConnection(*c, gate::CommandFailed_Timeout);
        }
        return;
      }
      case PDU_CONNECTION_ABORT: {
        // The controller names the connection by its own id.
        SendControl(PDU_CONNECTION_UNKNOWN, p.id);
        for (auto& c : connections) {
          // Only accepted connections are compared: before the accept `peer` holds a receiver
          // address, which could equal the id by chance.
          if (c.used && c.accepted && c.peer == p.id) {
            EndConnection(c, gate::CommandFailed_Timeout);
            break;
          }
        }
        return;
      }
      case PDU_CONNECT_REQUEST:
        // The layer opens connections only on a client's request; one from the controller is
        // turned down.
        SendControl(PDU_CONNECT_REJECT, p.id);
        return;
      default:
        return;
    }
  }

  void OnFrame(const std::vector<std::uint8_t>& frame) {
    const auto p = ParsePdu(frame);
    if (!p) return;
    switch (p->type) {
      case PDU_DATA_RESPONSE:
      case PDU_DATA_REJECT:
      case PDU_DATA_BUSY:
        OnTransaction(*p);
        return;
      case PDU_DATA_REQUEST:
        OnControllerRequest(*p);
        return;
      case PDU_CONNECT_ACCEPT:
      case PDU_CONNECT_REJECT:
      case PDU_CONNECT_REFUSED:
      case PDU_CONNECT_BUSY:
        OnConnectAnswer(*p);
        return;
      // Handled apart so that it changes nothing and gets no reply.
      case PDU_CONNECTION_UNKNOWN:
        return;
      default:
        OnConnectionPdu(*p);
        return;
    }
  }

  // Ends everything that depended on the link. The locks are taken one after another and never
  // together, so no order between them is needed.
  void OnLinkDown() {
    {
      std::lock_guard lock(connectionMutex);
      for (auto& c : connections) {
        if (c.used) EndConnection(c, gate::CommandFailed_LinkDown);
      }
    }
    {
      std::lock_guard lock(dataMutex);
      for (auto& s : dataSlots) {
        if (!s.used) continue;
        Deliver(Message(s.client, CM_DATA_CONFIRM, s.requestId, gate::CommandFailed_LinkDown, s.destination - 32));
        FreeTransaction(s);
      }
    }
    std::lock_guard lock(requestMutex);
    // The clients hear nothing about these; a later DataResponse finds no entry and returns
    // kNothingToAnswer.
    for (auto& r : requests) r = ControllerRequest{};
  }

  // The link could not deliver a frame. The sequence comes from one process-wide counter, so it
  // leads to the connection or the transaction whose request the frame carried.
  void OnSendFailure(std::int32_t requestId, std::int32_t code) {
    if (requestId == 0) return;
    {
      std::lock_guard lock(connectionMutex);
      for (auto& c : connections) {
        if (!c.used || c.sequence != requestId) continue;
        // An accepted connection ends with the time-out code whatever the link reported; only a
        // failed connect passes `code` on to the client.
        if (c.disconnectRequested || c.lastRequest == PDU_CONNDATA_REQUEST) {
          EndConnection(c, gate::CommandFailed_Timeout);
        } else {
          Deliver(Message(c.client, CM_CONNECT_CONFIRM, c.requestId, code, 0));
          FreeConnection(c);
        }
      }
    }
    std::lock_guard lock(dataMutex);
    for (auto& s : dataSlots) {
      if (!s.used || s.sequence != requestId) continue;
      Deliver(Message(s.client, CM_DATA_CONFIRM, s.requestId, code, s.destination - 32));
      FreeTransaction(s);
    }
  }

  void Handle(LinkMessage& m) {
    // Messages under the layer's own id drive its protocol; those under a client's id are passed
    // to that client below.
    if (m.clientId == transportId) {
      switch (m.kind) {
        case MSG_LINK_INDICATION:
          if (m.value == LINK_DOWN) OnLinkDown();
          return;
        case MSG_SEND_RESULT:
          // An acknowledgement ends nothing: it only shows that the frame arrived, and the
          // controller's answer is still awaited.
          if (m.value != SEND_ACKED) OnSendFailure(m.requestId, SendResultCode(m.value));
          return;
        case MSG_FRAME_RECEIVED:
          if (m.sender == kTransportReceiver) OnFrame(m.data);
          return;
        default:
          return;
      }
    }
    switch (m.kind) {
      case MSG_LINK_INDICATION:
        // The link's value becomes the message id and its request id becomes the value.
        Deliver(Message(m.clientId, CM_MANAGEMENT_INDICATION, m.value, m.requestId, 0, std::move(m.data)));
        return;
      case MSG_SEND_RESULT:
        Deliver(Message(m.clientId, CM_DATA_CONFIRM, m.requestId, SendResultCode(m.value)));
        return;
      case MSG_FRAME_RECEIVED:
        Deliver(Message(m.clientId, CM_DATA_INDICATION, 0, m.sender, 0, std::move(m.data)));
        return;
      default:
        return;
    }
  }

  void Pump() {
    // Takes the queue's content first and handles it in order, so the handlers run on the local
    // list.
    for (auto& m : queue.TakeAll()) Handle(m);
  }

  // ---- the timer -------------------------------------------------------------
  void Tick() {
    {
      std::lock_guard lock(dataMutex);
      for (auto& s : dataSlots) {
        if (!s.used) continue;
        // While a resend is due the answer limit stands still, and SendTransaction restarts it
        // when the data goes out.
        if (s.resend) {
          // With l4Ticks 3 the data goes out on the third tick; with 0 it goes out on the next
          // one.
          if (--s.countdown > 0) continue;
          s.resend = false;
          if (const std::uint32_t rc = SendTransaction(s); rc != 0) {
            Deliver(Message(s.client, CM_DATA_CONFIRM, s.requestId, QueueFailureCode(rc), s.destination - 32));
            FreeTransaction(s);
          }
        } else if (--s.answerCountdown <= 0) {
          Deliver(Message(s.client, CM_DATA_CONFIRM, s.requestId, gate::CommandFailed_Timeout, s.destination - 32));
          FreeTransaction(s);
        }
      }
    }
    {
      std::lock_guard lock(requestMutex);
      for (auto& r : requests) {
        // The countdown drops only for entries in use, because the test stops at the first true
        // part.
        if (!r.used || --r.countdown > 0) continue;
        // No response came in time. Busy tells the controller so, and the client's later response
        // finds no entry.
        SendControl(PDU_DATA_BUSY, r.tid);
        r = ControllerRequest{};
      }
    }
    std::lock_guard lock(connectionMutex);
    for (auto& c : connections) {
      if (!c.used) continue;
      if (c.awaiting && c.resend) {
        if (--c.countdown <= 0) {
          c.resend = false;
          // A failed resend ends the connection, since no answer could follow.
          if (const std::uint32_t rc = SendAwaited(c); rc != 0) GiveUpConnection(c, QueueFailureCode(rc));
        }
      } else if (c.awaiting || c.disconnectRequested) {
        // A connection waiting for data and for its disconnect at once has a single limit, which
        // the disconnect request restarted.
        if (--c.answerCountdown <= 0) GiveUpConnection(c, gate::CommandFailed_Timeout);
      }
    }
    // A second pass, because the first may have ended connections; those are skipped here as
    // unused.
    for (auto& c : connections) {
      if (!c.used || !c.indicationPending || --c.indicationCountdown > 0) continue;
      // An unanswered disconnect is closed by calling the connection unknown, unanswered data by
      // an abort. Both name the controller's id.
      SendControl(c.indicationType == PDU_DISCONNECT_REQUEST ? PDU_CONNECTION_UNKNOWN : PDU_CONNECTION_ABORT, c.peer);
      EndConnection(c, gate::CommandFailed_Timeout);
    }
  }

  // ---- threads -----------------------------------------------------------------
  void DispatchThread() {
    for (;;) {
      Event* events[] = {&stop, &queue.event()};
      // Index 0 is `stop`; otherwise the queue has messages, and Pump takes all of them in one go.
      if (Event::WaitAny(events) == 0) return;
      Pump();
    }
  }

  // Ticks on the process's clock, each one counted; a clock that jumps far
  // gives at most ten seconds of them at once.
  void TimerThread() {
    constexpr std::uint64_t kTickMs = 100;
    std::uint64_t next = kvo::sys::TickCount() + kTickMs;
    for (;;) {
      Event* events[] = {&stop};
      if (WaitUntilTick(events, next) == 0) return;
      const std::uint64_t now = kvo::sys::TickCount();
      // Late wake-ups are made up for: with `next` at 1000 and the clock at 1250, three ticks run
      // and `next` becomes 1300.
      for (int i = 0; next <= now && i < 100; ++i) {
        next += kTickMs;
        Tick();
      }
      // After 100 ticks the rest of a large jump is dropped and the rhythm starts again from now.
      if (next <= now) next = now + kTickMs;
    }
  }

  void StopThreads() {
    stop.Set();
    // The joinable test covers threads that were never started, as with a manual clock.
    if (dispatchThread.joinable()) dispatchThread.join();
    if (timerThread.joinable()) timerThread.join();
  }
};

CL4::CL4(const Settings& settings, LinkFactory factory, L4Options options)
    : impl_(std::make_unique<Impl>(settings, std::move(factory), options)) {}

CL4::~CL4() {
  Impl& m = *impl_;
  // Cleared first so that later calls return before they touch the link. The threads stop next,
  // since Pump and Tick send through it, and only then is the link closed.
  m.initialised.store(false);
  m.StopThreads();
  if (m.link) m.link->Close();
  // Released by hand because `link` is declared before `queue` and would otherwise be destroyed
  // after it, though it was opened with a pointer to that queue.
  m.link.reset();
}

std::uint32_t CL4::Start(int port, DeliverFn deliver) {
  Impl& m = *impl_;
  if (m.started) return l4err::kNotStarted;
  m.started = true;
  m.deliver = std::move(deliver);
  // With a manual clock no thread is started, and the caller drives the layer through Pump and
  // Tick.
  if (!m.options.manualClock) {
    try {
      m.dispatchThread = std::thread([&m] { m.DispatchThread(); });
      m.timerThread = std::thread([&m] { m.TimerThread(); });
    } catch (const std::system_error&) {
      // If only the second thread failed to start, the first must be joined: destroying a joinable
      // std::thread ends the process.
      m.StopThreads();
      m.lastError.store(l4err::kNotStarted);
      return l4err::kNotStarted;
    }
  }
  // The threads may already run here, but the tables stay empty until `initialised` is set, so a
  // tick finds nothing to send.
  m.link = m.factory ? m.factory(m.settings) : std::make_unique<CL2>(m.settings);
  if (!m.link) return l4err::kNotStarted;
  if (const std::uint32_t rc = m.link->Open(port, &m.queue); rc != 0) {
    m.lastError.store(rc);
    return rc;
  }
  if (const std::uint32_t rc = m.link->RegisterTransport(&m.transportId); rc != 0) {
    m.lastError.store(rc);
    return rc;
  }
  m.lastError.store(0);
  // Must come last: a call that sees true relies on an open link and a registered transport id.
  m.initialised.store(true);
  return 0;
}

std::uint32_t CL4::RegisterClient(std::uint32_t* clientId) {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  std::uint32_t id = 0;
  // The link issues the id, so it is asked before a table entry is claimed.
  if (const std::uint32_t rc = m.link->RegisterClient(&id); rc != 0) return rc;
  {
    std::lock_guard lock(m.clientMutex);
    for (auto& c : m.clients) {
      if (c.used) continue;
      c = ClientEntry{true, id};
      if (clientId) *clientId = id;
      return 0;
    }
  }
  // The table is full, so the link's registration is undone; otherwise the id would stay taken
  // with no client to use it.
  m.link->UnregisterClient(id);
  return l4err::kNotRegistered;
}

std::uint32_t CL4::UnregisterClient(std::uint32_t clientId) {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  const std::uint32_t rc = m.link->UnregisterClient(clientId);
  std::lock_guard lock(m.clientMutex);
  ClientEntry* entry = nullptr;
  for (auto& c : m.clients) {
    if (c.used && c.id == clientId) entry = &c;
  }
  if (!entry) return l4err::kNotRegistered;
  {
    // The client lock is still held, so the client cannot start anything new during the clean-up.
    std::lock_guard connections(m.connectionMutex);
    for (auto& c : m.connections) {
      if (!c.used || c.client != clientId) continue;
      // The controller is told, but the client gets no message about connections it leaves behind.
      m.SendControl(PDU_CONNECTION_ABORT, c.ownId);
      m.FreeConnection(c);
    }
  }
  {
    std::lock_guard data(m.dataMutex);
    for (auto& s : m.dataSlots) {
      // Dropped without a PDU; a late answer finds no slot and is ignored.
      if (s.used && s.client == clientId) m.FreeTransaction(s);
    }
  }
  *entry = ClientEntry{};
  return rc;
}

// Without a response wanted, the data goes as a plain frame to the address rxId, and the link's
// send result is its confirm. Otherwise it becomes a transaction with the transport entity,
// confirmed by the controller's answer, a failure or a time-out.
std::uint32_t CL4::DataRequest(std::uint32_t clientId, std::int32_t rxId, std::span<const std::uint8_t> data,
                               bool l7ResponseRequired, std::int32_t requestId, const Backoff& backoff) {
  Impl& m = *impl_;
  if (!l7ResponseRequired) {
    if (!m.initialised.load()) return m.lastError.load();
    auto f = std::make_unique<FrameRequest>();
    f->clientId = clientId;
    f->requestId = static_cast<std::uint32_t>(requestId);
    f->destination = rxId;
    f->backoffRetries = backoff.l2Retries;
    f->backoffTime = backoff.l2Time;
    // The link layer refuses anything longer than a frame: a byte more
    // than that is all it needs to see.
    f->data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kMaxFrameData + 1)));
    return m.link->QueueFrame(std::move(f));
  }
  // The whole number counts: 257 is no other name for receiver 1.
  return m.ClientCall(clientId, data.size(), &backoff, rxId, [&]() -> std::uint32_t {
    // Held until the frame is queued, so even a quick answer waits in OnTransaction until the slot
    // is complete.
    std::lock_guard lock(m.dataMutex);
    DataSlot* slot = FirstFree(m.dataSlots);
    if (!slot) return l4err::kNoDataSlot;
    const auto tid = m.transactionIds.Take();
    if (!tid) return l4err::kNoDataSlot;
    DataSlot& s = *slot;
    s.used = true;
    s.client = clientId;
    s.requestId = requestId;
    s.sequence = NextSequence();
    s.tid = *tid;
    s.destination = static_cast<std::uint8_t>(rxId + 32);
    s.resend = false;
    KeepForResend(s, backoff, data);
    if (const std::uint32_t rc = m.SendTransaction(s); rc != 0) {
      // The failure is returned directly and the slot freed, so the client gets no confirm for
      // this request as well.
      m.FreeTransaction(s);
      return rc;
    }
    return 0;
  });
}

std::uint32_t CL4::DataResponse(std::uint32_t clientId, std::int32_t responseId, std::span<const std::uint8_t> data,
                                const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ClientCall(clientId, data.size(), nullptr, std::nullopt, [&]() -> std::uint32_t {
    std::lock_guard lock(m.requestMutex);
    for (auto& r : m.requests) {
      if (!r.used || r.client != clientId || r.responseId != responseId) continue;
      const std::uint32_t rc =
          m.Send(PDU_DATA_RESPONSE, r.tid, std::nullopt, data, 0, backoff.l2Retries, backoff.l2Time);
      // The entry is kept if queueing fails, so the client can respond again until its time runs
      // out.
      if (rc == 0) r = ControllerRequest{};
      return rc;
    }
    return l4err::kNothingToAnswer;
  });
}

std::uint32_t CL4::ConnectRequest(std::uint32_t clientId, std::int32_t requestId, std::int32_t rxId,
                                  std::span<const std::uint8_t> data, const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ClientCall(clientId, data.size(), &backoff, rxId, [&]() -> std::uint32_t {
    std::lock_guard lock(m.connectionMutex);
    Connection* slot = FirstFree(m.connections);
    if (!slot) return l4err::kNoConnectionSlot;
    const auto id = m.connectionIds.Take();
    if (!id) return l4err::kNoConnectionSlot;
    Connection& c = *slot;
    // Clears the entry before it is filled, so no flag or countdown of an earlier connection
    // carries over.
    c = Connection{};
    c.used = true;
    c.client = clientId;
    c.ownId = *id;
    c.peer = static_cast<std::uint8_t>(rxId + 32);
    c.requestId = requestId;
    c.sequence = NextSequence();
    KeepForResend(c, backoff, data);
    // Set before the sending, because Tick and OnConnectAnswer act on it as soon as the lock is
    // released.
    c.awaiting = true;
    c.lastRequest = PDU_CONNECT_REQUEST;
    if (const std::uint32_t rc = m.SendAwaited(c); rc != 0) {
      m.FreeConnection(c);
      return rc;
    }
    return 0;
  });
}

std::uint32_t CL4::DisconnectRequest(std::uint32_t clientId, std::int32_t connectionId,
                                     std::span<const std::uint8_t> data, const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ConnectionCall(clientId, connectionId, data.size(), &backoff, [&](Connection& c) -> std::uint32_t {
    // Before the accept the peer's id is unknown: there is nothing to name.
    if (c.disconnectRequested || !c.accepted) return l4err::kPending;
    c.disconnectRequested = true;
    c.disconnectData.assign(data.begin(), data.end());
    c.answerCountdown = m.answerLimitTicks;
    // Under the connection's current sequence, with the back-off values of
    // its last request.
    const std::uint32_t rc = m.Send(PDU_DISCONNECT_REQUEST, c.peer, std::nullopt, c.disconnectData, c.sequence,
                                    c.l2Retries, c.l2Time);
    // Undone so that the client may ask again; the connection stays open.
    if (rc != 0) c.disconnectRequested = false;
    return rc;
  });
}

std::uint32_t CL4::DisconnectResponse(std::uint32_t clientId, std::int32_t connectionId,
                                      std::span<const std::uint8_t> data, const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ConnectionCall(clientId, connectionId, data.size(), nullptr, [&](Connection& c) -> std::uint32_t {
    if (!c.indicationPending || c.indicationType != PDU_DISCONNECT_REQUEST) return l4err::kNothingToAnswer;
    const std::uint32_t rc =
        m.Send(PDU_DISCONNECT_RESPONSE, c.peer, std::nullopt, data, 0, backoff.l2Retries, backoff.l2Time);
    // The client's own response ends the connection, so it gets no further message about it.
    if (rc == 0) m.FreeConnection(c);
    return rc;
  });
}

std::uint32_t CL4::ConnectionDataRequest(std::uint32_t clientId, std::int32_t connectionId,
                                         std::span<const std::uint8_t> data, const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ConnectionCall(clientId, connectionId, data.size(), &backoff, [&](Connection& c) -> std::uint32_t {
    // One data request at a time: the entry has room for a single sequence and a single copy of
    // the data.
    if (c.awaiting || !c.accepted) return l4err::kPending;
    // A new number, so that a late failure of the previous request does not end this one.
    c.sequence = NextSequence();
    KeepForResend(c, backoff, data);
    c.awaiting = true;
    c.resend = false;
    c.lastRequest = PDU_CONNDATA_REQUEST;
    const std::uint32_t rc = m.SendAwaited(c);
    // The connection survives a request that could not be queued, and the next one is accepted
    // again.
    if (rc != 0) c.awaiting = false;
    return rc;
  });
}

std::uint32_t CL4::ConnectionDataResponse(std::uint32_t clientId, std::int32_t connectionId,
                                          std::span<const std::uint8_t> data, const Backoff& backoff) {
  Impl& m = *impl_;
  return m.ConnectionCall(clientId, connectionId, data.size(), nullptr, [&](Connection& c) -> std::uint32_t {
    if (!c.indicationPending || c.indicationType != PDU_CONNDATA_REQUEST) return l4err::kNothingToAnswer;
    const std::uint32_t rc =
        m.Send(PDU_CONNDATA_RESPONSE, c.peer, std::nullopt, data, 0, backoff.l2Retries, backoff.l2Time);
    // Only the indication is settled and its countdown stops; the connection stays open.
    if (rc == 0) c.indicationPending = false;
    return rc;
  });
}

std::uint32_t CL4::Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply) {
  Impl& m = *impl_;
  ManagementReply local;
  ManagementReply& out = reply ? *reply : local;
  // Cleared before the checks, so the caller finds no old content even when the call fails. A null
  // `reply` is replaced by a local one.
  out = {};
  if (!m.initialised.load()) return m.lastError.load();
  // Answered from the client table without asking the link; all other commands are passed down.
  if (command == static_cast<std::uint32_t>(gate::IS_REGISTERED)) {
    out.result = gate::IS_REGISTERED;
    std::lock_guard lock(m.clientMutex);
    return m.IsClient(clientId) ? 0 : l4err::kNotRegistered;
  }
  return m.link->Management(clientId, command, &out);
}

// The flag is tested first because the link pointer is null before Start.
bool CL4::IsLinkUp() const { return impl_->initialised.load() && impl_->link->IsLinkUp(); }

std::uint32_t CL4::ReopenPort() {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  return m.link->Reopen();
}

void CL4::Pump() { impl_->Pump(); }
void CL4::Tick() { impl_->Tick(); }

}  // namespace kvo::linkserver
