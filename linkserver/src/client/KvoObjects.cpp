/*
 * Puts the controller's COM interfaces on top of CL4: a pool hands out one shared port object per
 * serial port, and each port object keeps a table of clients. A request passes Guarded and
 * Prologue, goes down to CL4 with the client's back-off values, and its code comes back through
 * MapStatus. Messages travel the other way: CL4 calls Deliver, which queues them for the client,
 * and the client's own thread passes them to its callback. The pool finds port objects through
 * plain pointers, so it must win a reference with TryAddRef before using one, and a port must be
 * let go before it is opened again.
 */
#include "kvo/linkserver/client/KvoObjects.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/l2/Codes.h"
#include "kvo/linkserver/l4/CL4.h"
#include "client/TableObject.h"

namespace kvo::linkserver {

namespace {

using kvo::com::ComObject;
using kvo::com::ComPtr;
using kvo::com::Event;
namespace gate = kvo::gate;

// Codes of the client table.
constexpr std::uint32_t kNotInitialised = 0x28000401;
constexpr std::uint32_t kNoThread = 0x28000404;

// Clients one port object can hold. With all 20 entries taken, AddClient gives the transport id
// back and answers CommandFailed_ClientNotRegistered.
constexpr std::size_t kClientEntries = 20;

// Every method's guard: nothing thrown inside crosses the interface.
template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return gate::CommandFailed_Other;
  }
}

// The bytes a caller hands in. A negative length, or a missing buffer
// behind a positive one, cannot be read.
bool DataOf(LONG length, const BYTE* data, std::span<const std::uint8_t>* out) {
  // Length 0 is accepted with or without a pointer and gives an empty span. A negative length has
  // to stop here, because the cast to size_t below would turn -1 into the largest possible size.
  if (length < 0 || (length > 0 && !data)) return false;
  *out = std::span<const std::uint8_t>(data, static_cast<std::size_t>(length));
  return true;
}

const BYTE kNoData = 0;  // a callback's data pointer when there are no bytes

// One client's callback side: its queue, its events and its callback, kept
// by its callback thread for as long as that thread runs.
struct ClientContext {
  explicit ClientContext(ComPtr<IKVOCallback> cb) : callback(std::move(cb)) {}
  ComPtr<IKVOCallback> callback;
  // Guards the queue only; it is not held while the callback runs, so new messages can be queued
  // during a call.
  std::mutex mutex;
  std::deque<ClientMessage> queue;
  // Manual, because the callback thread looks at it again after the wait, before each message and
  // after each batch; an auto-reset event would be used up by the first wait.
  Event stop{Event::Mode::Manual};
  // Auto-reset: several pushes may merge into one signal, so the thread has to empty the queue
  // after every wake-up.
  Event message{Event::Mode::Auto};
  // Set as the callback thread's last step, when it has given up the callback. RemoveClient waits
  // for it and ReapRetired polls it, so it has to stay set.
  Event finished{Event::Mode::Manual};
};

// The general fields id, value and extra go to different argument positions for each kind: a data
// indication passes value first and id last, a data confirm id first and value second. The data
// pointer refers to the message itself and is valid only during the call; the callback's result is
// ignored.
void CallOne(IKVOCallback* cb, const ClientMessage& m) {
  const BYTE* data = m.data.empty() ? &kNoData : m.data.data();
  const auto length = static_cast<LONG>(m.data.size());
  switch (m.kind) {
    case CM_DATA_INDICATION:
      cb->Data_Indication(m.value, length, data, static_cast<BYTE>(m.extra), m.id);
      break;
    case CM_DATA_CONFIRM:
      cb->Data_Confirm(m.id, m.value, length, data);
      break;
    case CM_MANAGEMENT_INDICATION:
      cb->Management_Indication(m.id, m.value, length, data);
      break;
    case CM_CONNECT_CONFIRM:
      cb->Connect_Confirm(m.id, m.extra, m.value, length, data);
      break;
    case CM_CONNECT_INDICATION:
      cb->Connect_Indication(m.id, m.value, length, data);
      break;
    case CM_DISCONNECT_CONFIRM:
      cb->Disconnect_Confirm(m.id, length, data);
      break;
    case CM_DISCONNECT_INDICATION:
      cb->Disconnect_Indication(m.id, length, data);
      break;
    case CM_DISCONNECTED_INDICATION:
      cb->Disconnected_Indication(m.id, m.value);
      break;
    case CM_CONNECTIONDATA_INDICATION:
      cb->ConnectionData_Indication(m.id, length, data);
      break;
    case CM_CONNECTIONDATA_CONFIRM:
      cb->ConnectionData_Confirm(m.id, length, data);
      break;
    default:
      break;
  }
}

// Delivers a client's messages in order, one at a time. It alone calls the
// callback, and it lets go of the callback itself when it ends, so the
// callback is never released while a call on it is running.
void CallbackThread(std::shared_ptr<ClientContext> c) {
  for (;;) {
    Event* events[] = {&c->stop, &c->message};
    // Index 0 is stop. If message is reported while stop is set too, the checks further down still
    // end the thread.
    if (Event::WaitAny(events) == 0) break;
    // Repeats until the queue is found empty, which also picks up messages queued during a batch.
    // The signal they leave behind then only causes one wake-up with nothing to do.
    for (;;) {
      std::deque<ClientMessage> batch;
      {
        std::lock_guard lock(c->mutex);
        batch.swap(c->queue);
      }
      if (batch.empty()) break;
      for (const auto& m : batch) {
        // Checked before every message: if the client is removed during the second message of a
        // batch of five, the other three are not delivered.
        if (c->stop.IsSet()) break;
        try {
          CallOne(c->callback.Get(), m);
        } catch (...) {
          // A client's failure stops neither its thread nor its later messages.
        }
      }
      if (c->stop.IsSet()) break;
    }
    if (c->stop.IsSet()) break;
  }
  // Before finished is set, so that a RemoveClient that saw the thread finish returns with the
  // callback already let go.
  c->callback.Reset();
  {
    std::lock_guard lock(c->mutex);
    c->queue.clear();
  }
  c->finished.Set();
}

class CKVO;
class CKVOPool;

}  // namespace

struct KvoObjects::Impl {
  explicit Impl(KvoObjectsOptions o) : options(std::move(o)) {}
  KvoObjectsOptions options;

  std::mutex mutex;  // the pool's slots and the pool itself
  std::condition_variable slotFreed;
  // Plain pointers without a reference; the port object clears its own slot in its destructor.
  // Until then a slot may point to an object whose last reference is gone, hence TryAddRef before
  // any use.
  std::array<CKVO*, gate::kPortCount> slots{};
  CKVOPool* pool = nullptr;
  // The one pool, held from its first creation until Shutdown (a
  // singleton, as its class promises); it does not keep the program in use.
  ComPtr<CKVOPool> heldPool;

  HRESULT GetPort(std::weak_ptr<KvoObjects> self, LONG port, IKVO** out);
  void PortGone(CKVO* kvo, int port);
  void PoolGone(CKVOPool* p);
  // The port objects still alive lose their clients and their port.
  void DisconnectPorts();
};

namespace {

// One serial port as its clients see it. It owns the transport layer, the client table and the
// callback threads, and its destructor takes them down in that dependency order: clients,
// transport, remaining threads, slot.
class CKVO final : public TableObject<IKVO> {
 public:
  CKVO(std::shared_ptr<KvoObjects> objects, const KvoObjectsOptions& options)
      : objects_(std::move(objects)), options_(options) {}

  ~CKVO() override {
    if (port_ >= 0) options_.statusTable->SetInUse(port_, false);
    std::vector<std::uint32_t> ids;
    {
      // The ids are collected first because RemoveClient locks the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      for (const auto& e : clients_) {
        if (e.used) ids.push_back(e.id);
      }
    }
    for (std::uint32_t id : ids) RemoveClient(id);
    cl4_.reset();  // closes the port
    // Joins the threads that did not end within callbackStopWait, so destruction lasts as long as
    // a callback that is still running.
    for (auto& r : retired_) Finish(r.second);
    // Last: only now may another port object open the port.
    if (inSlot_) objects_->impl().PortGone(this, port_);
  }

  // Starts the port; the code of the layers.
  std::uint32_t Initialize(int port) {
    // Set before the start, so that after a failed open the destructor still takes back the in-use
    // mark.
    port_ = port;
    options_.statusTable->SetInUse(port, true);
    cl4_ = options_.transport ? options_.transport(options_.settings) : std::make_unique<CL4>(options_.settings);
    const std::uint32_t rc = cl4_->Start(port, [this](ClientMessage&& m) { Deliver(std::move(m)); });
    // Stored before initialised_ turns true. Until then calls answer with this code: 0x28000003,
    // for example, comes out as CommandFailed_PortInvalid.
    lastError_.store(rc);
    if (rc == 0) initialised_.store(true);
    return rc;
  }
  // From here on the destructor reports to the pool. An object that failed to start must not do
  // so: GetPort drops it while holding the pool's mutex, which PortGone would lock again.
  void PlacedInSlot() { inSlot_ = true; }

  // A client asks for the port: a device that went away is opened again.
  // One that is still gone leaves the link down, as it was.
  void ReopenLostDevice() {
    if (initialised_.load()) cl4_->ReopenPort();
  }

  // The pool has gone: the clients are removed (as by Client_Remove) and
  // every later call answers as a port object that was never started.
  void Disconnect() {
    initialised_.store(false);
    lastError_.store(kNotInitialised);
    std::vector<std::uint32_t> ids;
    {
      std::lock_guard lock(mutex_);
      for (const auto& e : clients_) {
        if (e.used) ids.push_back(e.id);
      }
    }
    // The transport object itself stays until the destructor; RemoveClient needs it here, and
    // calls already under way may still be using it.
    for (std::uint32_t id : ids) RemoveClient(id);
  }

  // ---- IKVO ---------------------------------------------------------------
  HRESULT Client_Add(IKVOCallback* callback, LONG* clientId) override {
    return Guarded([&] { return AddClient(callback, clientId); });
  }

  HRESULT Client_AddEx(IKVOCallback* callback, LONG* clientId, LONG* connectionToKvo) override {
    return Guarded([&] {
      const HRESULT hr = AddClient(callback, clientId);
      // Filled in even when adding the client failed. The flag is tested first because cl4_ is
      // null until Initialize has run.
      if (connectionToKvo) *connectionToKvo = initialised_.load() && cl4_->IsLinkUp() ? 1 : 0;
      return hr;
    });
  }

  HRESULT Client_Remove(LONG clientId) override {
    return Guarded([&]() -> HRESULT {
      if (HRESULT hr = Prologue(clientId)) return hr;
      return RemoveClient(static_cast<std::uint32_t>(clientId));
    });
  }

  HRESULT Data_Request(LONG clientId, LONG rxId, LONG length, const BYTE* data, BYTE l7ResponseRequired,
                       LONG requestId) override {
    return Guarded([&]() -> HRESULT {
      Backoff b;
      if (HRESULT hr = Prologue(clientId, &b)) return hr;
      std::span<const std::uint8_t> d;
      if (!DataOf(length, data, &d)) return gate::CommandFailed_BadParameter;
      return MapStatus(cl4_->DataRequest(clientId, rxId, d, l7ResponseRequired != 0, requestId, b));
    });
  }

  HRESULT Data_Response(LONG clientId, LONG responseId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->DataResponse(clientId, responseId, d, b);
    });
  }

  HRESULT Connect_Request(LONG clientId, LONG requestId, LONG rxId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->ConnectRequest(clientId, requestId, rxId, d, b);
    });
  }

  HRESULT Management_Request(LONG clientId, LONG command, LONG* result, LONG* dataType, LONG* dataSize,
                             BYTE** data) override {
    return Guarded([&]() -> HRESULT {
      // Cleared before any check, so a refused call leaves defined values. Each of the four
      // pointers may be null.
      if (result) *result = 0;
      if (dataType) *dataType = 0;
      if (dataSize) *dataSize = 0;
      if (data) *data = nullptr;
      if (HRESULT hr = Prologue(clientId)) return hr;
      // Also stops negative values before the cast to unsigned.
      if (command < gate::CONNECT_BOOTCODE || command > gate::IS_REGISTERED) return gate::CommandFailed_UnknownCommand;
      ManagementReply reply;
      const std::uint32_t rc = cl4_->Management(clientId, static_cast<std::uint32_t>(command), &reply);
      // Copied whatever rc says, so the caller gets the reply's fields together with a failure
      // code.
      if (result) *result = reply.result;
      if (dataType) *dataType = static_cast<LONG>(reply.dataType);
      if (dataSize) *dataSize = static_cast<LONG>(reply.dataSize);
      if (data && !reply.data.empty()) {
        // The buffer passes to the caller, who frees it with CoTaskMemFree, as AddClient does
        // below.
        auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(reply.data.size()));
        if (!copy) return MapStatus(l2err::kNoRequest);
        std::copy(reply.data.begin(), reply.data.end(), copy);
        *data = copy;
      }
      return MapStatus(rc);
    });
  }

  HRESULT Connect_Response(LONG clientId, LONG, BYTE, LONG, const BYTE*) override {
    return Guarded([&]() -> HRESULT {
      if (HRESULT hr = Prologue(clientId)) return hr;
      return gate::CommandFailed_Other;  // connections are only opened by clients
    });
  }

  HRESULT Management_SetupBackoff(LONG clientId, LONG l4Retries, LONG l4Time, LONG l2Retries,
                                  LONG l2Time) override {
    return Guarded([&]() -> HRESULT {
      if (HRESULT hr = Prologue(clientId)) return hr;
      // Checked where they are used.
      std::lock_guard lock(mutex_);
      // Looked up again because Prologue has released the lock; a client removed in between is
      // simply skipped. The values count from the client's next request on.
      if (ClientEntry* e = Find(clientId)) e->backoff = Backoff{l4Retries, l4Time, l2Retries, l2Time};
      return S_OK;
    });
  }

  HRESULT Disconnect_Request(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->DisconnectRequest(clientId, connectionId, d, b);
    });
  }
  HRESULT Disconnect_Response(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->DisconnectResponse(clientId, connectionId, d, b);
    });
  }
  HRESULT ConnectionData_Request(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->ConnectionDataRequest(clientId, connectionId, d, b);
    });
  }
  HRESULT ConnectionData_Response(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(clientId, length, data, [&](std::span<const std::uint8_t> d, const Backoff& b) {
      return cl4_->ConnectionDataResponse(clientId, connectionId, d, b);
    });
  }

 private:
  struct ClientEntry {
    bool used = false;
    std::uint32_t id = 0;
    Backoff backoff;
    std::shared_ptr<ClientContext> context;
    std::thread thread;
  };

  // Under the table lock.
  ClientEntry* Find(LONG clientId) {
    for (auto& e : clients_) {
      // The used test matters: a free entry has id 0, so a call with client id 0 would otherwise
      // match it.
      if (e.used && e.id == static_cast<std::uint32_t>(clientId)) return &e;
    }
    return nullptr;
  }

  // What every method but the two Client_Adds checks first; the client's
  // back-off values on the way.
  HRESULT Prologue(LONG clientId, Backoff* backoff = nullptr) {
    if (!initialised_.load()) return MapStatus(lastError_.load());
    std::lock_guard lock(mutex_);
    ClientEntry* e = Find(clientId);
    if (!e) return gate::CommandFailed_ClientNotRegistered;
    // A copy, so the request can go to the transport layer after the lock is released.
    if (backoff) *backoff = e->backoff;
    return S_OK;
  }

  // The common path of the requests that carry data. The bytes are not copied here: the span
  // points into the caller's buffer and holds only for the length of the call.
  template <class Call>
  HRESULT WithData(LONG clientId, LONG length, const BYTE* data, Call&& call) {
    return Guarded([&]() -> HRESULT {
      Backoff b;
      if (HRESULT hr = Prologue(clientId, &b)) return hr;
      std::span<const std::uint8_t> d;
      if (!DataOf(length, data, &d)) return gate::CommandFailed_BadParameter;
      return MapStatus(call(d, b));
    });
  }

  Backoff DefaultBackoff() const {
    const Settings& s = options_.settings;
    // In the order of Backoff's fields: the transport layer's retries and time, then the link
    // layer's.
    return Backoff{s.L4_BackoffRetransmissions, s.L4_BackoffTime, s.L2_BackoffRetransmissions, s.L2_BackoffTime};
  }

  HRESULT AddClient(IKVOCallback* callback, LONG* clientId) {
    if (!initialised_.load()) return MapStatus(lastError_.load());
    if (!callback || !clientId) return gate::CommandFailed_ClientNotRegistered;
    // Apart from the destructor, the only place where threads left behind by RemoveClient are
    // joined.
    ReapRetired();
    ReopenLostDevice();
    std::uint32_t id = 0;
    // The transport layer assigns the id before the table is locked. Until the entry is filled,
    // Deliver finds no client for this id and discards its messages.
    if (const std::uint32_t rc = cl4_->RegisterClient(&id); rc != 0) return MapStatus(rc);
    enum { Added, NoEntry, NoThread } outcome = NoEntry;
    {
      std::lock_guard lock(mutex_);
      for (auto& e : clients_) {
        if (e.used) continue;
        auto context = std::make_shared<ClientContext>(ComPtr<IKVOCallback>(callback));
        try {
          // Started before the entry is marked used, so a thread that cannot be created leaves the
          // entry free.
          e.thread = std::thread(CallbackThread, context);
        } catch (const std::system_error&) {
          outcome = NoThread;
          break;
        }
        e.used = true;
        e.id = id;
        e.backoff = DefaultBackoff();
        e.context = std::move(context);
        outcome = Added;
        break;
      }
    }
    if (outcome != Added) {
      cl4_->UnregisterClient(id);
      return outcome == NoThread ? MapStatus(kNoThread) : gate::CommandFailed_ClientNotRegistered;
    }
    options_.statusTable->AddClients(port_, 1);
    // The new client's first callback tells it the state of the link.
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    // Goes through Prologue, so the entry has to be in the table by now. The answer arrives on the
    // callback thread, possibly before Client_Add has returned the id to its caller.
    Management_Request(static_cast<LONG>(id), gate::REPORT_LINK_STATE, &result, &type, &size, &data);
    CoTaskMemFree(data);
    *clientId = static_cast<LONG>(id);
    return S_OK;
  }

  HRESULT RemoveClient(std::uint32_t id) {
    // Called before the table is locked, see mutex_.
    const std::uint32_t rc = cl4_->UnregisterClient(id);
    std::shared_ptr<ClientContext> context;
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      ClientEntry* e = Find(static_cast<LONG>(id));
      // When two threads remove the same client, the second one ends here, so the client count
      // goes down only once.
      if (!e) return gate::CommandFailed_ClientNotRegistered;
      context = std::move(e->context);
      // Moved out before the entry is reset: assigning over a thread that is still joinable would
      // end the process.
      thread = std::move(e->thread);
      *e = ClientEntry{};
    }
    context->stop.Set();
    {
      std::lock_guard lock(context->mutex);
      // No message can follow, since Deliver no longer finds the entry.
      context->queue.clear();
    }
    // A callback that removes its own client cannot wait for itself.
    const bool own = thread.get_id() == std::this_thread::get_id();
    // The wait is bounded, so a callback that hangs does not hold the remover for good; its thread
    // is kept in retired_ and joined later.
    if (!own && context->finished.Wait(options_.callbackStopWait)) {
      thread.join();
    } else {
      std::lock_guard lock(mutex_);
      retired_.emplace_back(std::move(context), std::move(thread));
    }
    options_.statusTable->AddClients(port_, -1);
    return MapStatus(rc);
  }

  // Joins the callback threads of removed clients that have ended since.
  void ReapRetired() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = retired_.begin(); it != retired_.end();) {
        if (it->first->finished.IsSet()) {
          // Only moved out under the lock; the joining happens after it is released.
          done.push_back(std::move(it->second));
          it = retired_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : done) Finish(t);
  }

  static void Finish(std::thread& t) {
    if (!t.joinable()) return;
    // A thread cannot join itself. Once detached it still has its own reference to its
    // ClientContext, so it can run to its end.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the last reference went in one of its own callbacks
    } else {
      t.join();
    }
  }

  // From the transport layer, with one of its locks held: only queues.
  void Deliver(ClientMessage&& m) {
    std::lock_guard lock(mutex_);
    ClientEntry* e = Find(static_cast<LONG>(m.clientId));
    if (!e) return;
    {
      std::lock_guard q(e->context->mutex);
      e->context->queue.push_back(std::move(m));
    }
    // Still under the table lock, which keeps RemoveClient from resetting the entry in the
    // meantime.
    e->context->message.Set();
  }

  // Keeps the pool's state alive until the destructor has called PortGone. The slots hold no
  // reference in return, so there is no cycle.
  std::shared_ptr<KvoObjects> objects_;
  KvoObjectsOptions options_;
  std::atomic<bool> initialised_{false};
  std::atomic<std::uint32_t> lastError_{kNotInitialised};
  int port_ = -1;
  bool inSlot_ = false;
  std::unique_ptr<CL4> cl4_;
  // Not held across calls into cl4_: the transport layer calls Deliver with a lock of its own
  // held, and Deliver takes this mutex, so the opposite order could deadlock. A ClientContext's
  // mutex is taken after this one.
  std::mutex mutex_;  // the client table and its back-off values
  std::array<ClientEntry, kClientEntries> clients_{};
  std::vector<std::pair<std::shared_ptr<ClientContext>, std::thread>> retired_;
};

class CKVOPool final : public TableObject<IKVOPool> {
 public:
  explicit CKVOPool(std::weak_ptr<KvoObjects> objects) : TableObject(NotCounted{}), objects_(std::move(objects)) {}
  ~CKVOPool() override {
    // Fails when the pool goes as part of the KvoObjects' own destruction; the state being torn
    // down is then left alone.
    if (auto objects = objects_.lock()) {
      objects->impl().PoolGone(this);
      objects->impl().DisconnectPorts();
    }
  }

  HRESULT GetKVOInterface(LONG commId, LONG, IKVO** kvo) override {
    return Guarded([&]() -> HRESULT {
      if (!kvo) return E_POINTER;
      *kvo = nullptr;
      if (commId < 0 || commId >= gate::kPortCount) return E_FAIL;
      auto objects = objects_.lock();
      if (!objects) return E_FAIL;
      return objects->impl().GetPort(objects, commId, kvo);
    });
  }

 private:
  // Held by the objects, so not holding them.
  std::weak_ptr<KvoObjects> objects_;
};

}  // namespace

HRESULT KvoObjects::Impl::GetPort(std::weak_ptr<KvoObjects> self, LONG port, IKVO** out) {
  // Held while a new port is opened, so two callers cannot both open it; callers for other ports
  // wait as well.
  std::unique_lock lock(mutex);
  for (;;) {
    CKVO* existing = slots[static_cast<std::size_t>(port)];
    if (!existing) break;
    if (existing->TryAddRef()) {
      // Held now: the device is opened outside the pool's lock.
      lock.unlock();
      existing->ReopenLostDevice();
      *out = existing;
      return S_OK;
    }
    // Its last reference is gone: wait until it has let go of the port.
    slotFreed.wait(lock);
  }
  auto kvo = kvo::com::MakeObject<CKVO>(self.lock(), options);
  if (!kvo) return MapStatus(l2err::kNoRequest);
  if (const std::uint32_t rc = kvo->Initialize(port); rc != 0) {
    // Not in the slot: its destruction does not touch the pool.
    kvo.Reset();
    return MapStatus(rc);
  }
  kvo->PlacedInSlot();
  // The slot gets the bare pointer; the only reference passes to the caller with Detach.
  slots[static_cast<std::size_t>(port)] = kvo.Get();
  *out = kvo.Detach();
  return S_OK;
}

void KvoObjects::Impl::PortGone(CKVO* kvo, int port) {
  {
    std::lock_guard lock(mutex);
    if (slots[static_cast<std::size_t>(port)] == kvo) slots[static_cast<std::size_t>(port)] = nullptr;
  }
  // All, because waiters for different ports share this condition; each looks at its own slot
  // again.
  slotFreed.notify_all();
}

void KvoObjects::Impl::PoolGone(CKVOPool* p) {
  std::lock_guard lock(mutex);
  // Compared first, since GetPool may already have put a new pool in place of the dying one.
  if (pool == p) pool = nullptr;
}

void KvoObjects::Impl::DisconnectPorts() {
  std::vector<ComPtr<CKVO>> alive;
  {
    std::lock_guard lock(mutex);
    for (CKVO* kvo : slots) {
      if (kvo && kvo->TryAddRef()) alive.push_back(ComPtr<CKVO>::Adopt(kvo));
    }
  }
  // Outside the lock: this waits for callback threads, and letting go of a last reference runs
  // PortGone, which takes the same mutex.
  for (auto& kvo : alive) kvo->Disconnect();
}

void KvoObjects::Shutdown() {
  ComPtr<CKVOPool> pool;
  {
    std::lock_guard lock(impl_->mutex);
    // Only moved here and released after the lock, because the pool's destructor locks this mutex.
    // A second Shutdown finds nothing to release.
    pool = std::move(impl_->heldPool);
  }
  // Its end disconnects the port objects still alive.
}

KvoObjects::KvoObjects(KvoObjectsOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
KvoObjects::~KvoObjects() = default;

std::shared_ptr<KvoObjects> KvoObjects::Create(KvoObjectsOptions options) {
  // Ownership by a shared_ptr is required: GetPool and CreateKvo obtain their references through
  // weak_from_this and shared_from_this.
  return std::shared_ptr<KvoObjects>(new KvoObjects(std::move(options)));
}

HRESULT KvoObjects::GetPool(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<CKVOPool> pool;
  {
    std::lock_guard lock(impl_->mutex);
    // Fails when the pool's last reference has just gone; a new pool then takes its place. After
    // Shutdown this also happens once no client holds the old one.
    if (impl_->pool && impl_->pool->TryAddRef()) {
      pool = ComPtr<CKVOPool>::Adopt(impl_->pool);
    } else {
      pool = kvo::com::MakeObject<CKVOPool>(weak_from_this());
      if (!pool) return E_OUTOFMEMORY;
      impl_->pool = pool.Get();
      impl_->heldPool = pool;
    }
  }
  return pool->QueryInterface(riid, ppv);
}

HRESULT KvoObjects::CreateKvo(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Never initialised and in no slot, so its IKVO methods answer CommandFailed_DriverInit, which
  // is what lastError_ starts with.
  auto kvo = kvo::com::MakeObject<CKVO>(shared_from_this(), impl_->options);
  if (!kvo) return E_OUTOFMEMORY;
  return kvo->QueryInterface(riid, ppv);
}

HRESULT MapStatus(std::uint32_t code) {
  // The literals repeat the values of l2err, l4err and the client table's codes, so a code changed
  // there has to be changed here too. Several causes share one answer: a missing acknowledgement
  // (0x28000006) and a thread that could not be started (0x28000404) both become
  // CommandFailed_ResourcesLow.
  switch (code) {
    case 0:
      return S_OK;
    case 0x28000002:
      return gate::CommandFailed_PortInUse;
    case 0x28000003:
      return gate::CommandFailed_PortInvalid;
    case 0x28000001:
      return gate::CommandFailed_PortOpen;
    case 0x28000004:
    case 0x28000201:
    case 0x28000401:
      return gate::CommandFailed_DriverInit;
    case 0x28000005:
    case 0x28000006:
    case 0x2800000D:
    case 0x2800000E:
    case 0x28000209:
    case 0x28000404:
      return gate::CommandFailed_ResourcesLow;
    case 0x2800000A:
    case 0x28000207:
    case 0x2800020A:
      return gate::CommandFailed_DriverBusy;
    case 0x28000007:
    case 0x28000009:
      return gate::CommandFailed_LinkDown;
    case 0x2800020B:
      return gate::CommandFailed_NoConnection;
    case 0x28000204:
      return gate::CommandFailed_RequestPending;
    case 0x28000208:
      return gate::CommandFailed_NothingToAnswer;
    case 0x2800000B:
    case 0x28000205:
      return gate::CommandFailed_LinkBusy;
    case 0x28000008:
    case 0x28000203:
    case 0x28000402:
      return gate::CommandFailed_ClientNotRegistered;
    case 0x2800000C:
    case 0x28000206:
    case 0x28000403:
      return gate::CommandFailed_BadParameter;
    case 0x2800000F:
      return gate::CommandFailed_UnknownCommand;
    case 0x28000010:
    case 0x2800020C:
      return gate::CommandFailed_BadReceiver;
    default:
      return gate::CommandFailed_Other;
  }
}

}  // namespace kvo::linkserver
