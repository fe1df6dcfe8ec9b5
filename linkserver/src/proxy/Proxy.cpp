// The proxy library: what a client program loads to reach kvogate. Its
// class factory connects to this user's kvogate (starting it when nobody
// serves, under a lock so that two programs starting at once start one
// server) and hands out stand-ins for the pool and the port objects; their
// calls travel over the socket. The program's callback objects are called
// on a thread per object, in the order kvogate made the calls, so a
// callback may call kvogate again. Every call has a time limit, so a
// kvogate that hangs costs the program an error code, not its thread; the
// library's threads are joined when it is unloaded or the program ends.
// A kvogate that goes away (killed, crashed) is told to the program's
// clients as a lost link, the way kvogate tells a line that was lost, and
// the next creation starts kvogate again.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "client/TableObject.h"
#include "kvogate/Registration.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Module.h"
#include "kvo/com/ServerStart.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/sys/Hooks.h"

namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::linkserver::TableObject;
namespace protocol = kvo::linkserver::protocol;
namespace gate = kvo::gate;

constexpr auto kStartLockWait = 60s;
constexpr auto kServerStartWait = 30s;
// A server whose starter said it serves answers at once.
constexpr auto kServerAnswerWait = 5s;
constexpr auto kHelloWait = 10s;
// The longest a call of kvogate may take: its slowest calls wait for the
// controller (a link command with its retries, behind a connect attempt).
constexpr std::chrono::milliseconds kCallTimeLimit = 30s;
// Tests shorten it.
constexpr char kCallTimeLimitVariable[] = "KVOGATE_CALL_TIME_LIMIT_MS";

std::chrono::milliseconds CallTimeLimit() {
  static const std::chrono::milliseconds limit = [] {
    const char* text = std::getenv(kCallTimeLimitVariable);
    const long ms = text ? std::atol(text) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : kCallTimeLimit;
  }();
  return limit;
}

// What the program's user must know: to stderr and the trace.
void Tell(const std::string& text) {
  std::fprintf(stderr, "kvogate: %s\n", text.c_str());
  kvo::sys::Trace("kvogate: " + text);
}

class Channel;

// The library's threads. They are joined when the library is unloaded or
// the program ends (after its connection is shut, which ends them), so no
// callback runs into a program that is going away; threads that have
// ended are joined as new ones start.
class Threads {
 public:
  static Threads& Get() {
    static Threads threads;
    return threads;
  }

  // False when no thread could be made, or the program is ending.
  bool Start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (ending_) return false;
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      running_.push_back({std::thread([work = std::move(work), done] {
                            work();
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The connection whose end ends the threads.
  void Watch(std::weak_ptr<Channel> channel) {
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
  }

  ~Threads();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(channels_, [](const auto& c) { return c.expired(); });
  }

  std::mutex mutex_;
  std::list<Running> running_;
  std::vector<std::weak_ptr<Channel>> channels_;
  bool ending_ = false;  // joined already: a thread started now would be left
};

// ---- the program's callback objects, as kvogate holds them ---------------------------

struct Item {
  std::uint32_t method = 0;  // 0: a release
  std::uint32_t release = 0;
  std::shared_ptr<protocol::Reader> args;
};

// One callback object handed to kvogate: its calls come in order on a
// thread of its own, started when the first of them comes (not on the
// thread that hands the object over).
struct Export {
  ComPtr<IKVOCallback> callback;
  std::uint32_t handle = 0;
  std::uint32_t remote = 0;  // references kvogate holds; under the channel's lock
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  bool stop = false;
  bool started = false;  // its thread; under `mutex`
};

const BYTE kNoData = 0;

// Runs one callback from its message; a message that does not read as the
// method's arguments is dropped.
void Deliver(IKVOCallback* cb, std::uint32_t method, protocol::Reader& a) {
  auto data = [](std::span<const std::uint8_t> b) { return b.empty() ? &kNoData : b.data(); };
  auto length = [](std::span<const std::uint8_t> b) { return static_cast<LONG>(b.size()); };
  switch (method) {
    case 1: {
      const LONG tx = a.I32(), connection = a.I32();
      const auto b = a.Bytes();
      if (a.AtEnd()) cb->Connect_Indication(tx, connection, length(b), data(b));
      return;
    }
    case 2: {
      const LONG request = a.I32(), connection = a.I32(), result = a.I32();
      const auto b = a.Bytes();
      if (a.AtEnd()) cb->Connect_Confirm(request, connection, result, length(b), data(b));
      return;
    }
    case 3:
    case 5:
    case 6:
    case 7: {
      const LONG connection = a.I32();
      const auto b = a.Bytes();
      if (!a.AtEnd()) return;
      if (method == 3) cb->Disconnect_Indication(connection, length(b), data(b));
      if (method == 5) cb->Disconnect_Confirm(connection, length(b), data(b));
      if (method == 6) cb->ConnectionData_Indication(connection, length(b), data(b));
      if (method == 7) cb->ConnectionData_Confirm(connection, length(b), data(b));
      return;
    }
    case 4: {
      const LONG connection = a.I32(), reason = a.I32();
      if (a.AtEnd()) cb->Disconnected_Indication(connection, reason);
      return;
    }
    case 8: {
      const LONG tx = a.I32();
      const auto b = a.Bytes();
      const BYTE l7 = a.U8();
      const LONG response = a.I32();
      if (a.AtEnd()) cb->Data_Indication(tx, length(b), data(b), l7, response);
      return;
    }
    case 9: {
      const LONG request = a.I32(), result = a.I32();
      const auto b = a.Bytes();
      if (a.AtEnd()) cb->Data_Confirm(request, result, length(b), data(b));
      return;
    }
    case 10: {
      const LONG type = a.I32(), subtype = a.I32();
      const auto b = a.Bytes();
      if (a.AtEnd()) cb->Management_Indication(type, subtype, length(b), data(b));
      return;
    }
    default:
      return;
  }
}

// A callback's arguments as kvogate would have sent them.
std::shared_ptr<protocol::Reader> Arguments(protocol::Writer& w) {
  const auto& message = w.Finish();
  return std::make_shared<protocol::Reader>(std::vector<std::uint8_t>(message.begin() + 4, message.end()));
}

// What one client of this program has open at kvogate: requests not yet
// confirmed and connections not yet ended. When kvogate goes away they end
// as a lost link ends them there, so no client waits for an answer that
// cannot come.
struct ClientRecord {
  std::uint32_t port = 0;    // the handle of the port object it was added to
  std::uint32_t export_ = 0;  // its callback object
  LONG clientId = 0;
  std::multiset<LONG> requests;
  std::multiset<LONG> connects;
  std::set<LONG> connections;
};

// ---- the connection ---------------------------------------------------------------------

class PoolProxy;
class KvoProxy;

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { ::close(fd_); }

  // The process's connection, made (and the server started) when there is
  // none; counted as in use until Unuse. A new connection carries `first`
  // (a call numbered kFirstCall) out ahead of kvogate's hello, and says so
  // in `carried`: its return is then awaited with Await.
  static HRESULT Use(std::shared_ptr<Channel>* out, std::vector<std::uint8_t>* first = nullptr,
                     bool* carried = nullptr);
  static constexpr std::uint32_t kFirstCall = 1;
  static void Unuse(const std::shared_ptr<Channel>& channel);

  bool StartReader() {
    Threads::Get().Watch(weak_from_this());
    return Threads::Get().Start([self = shared_from_this()] { self->Read(); });
  }

  // What a return settles, run by the reader (under the channel's lock)
  // before it reads what kvogate sent after the return.
  using Settle = std::function<void(protocol::Reader)>;

  // A call and its return; the return's arguments are left in `reply`.
  // RPC_E_DISCONNECTED when the connection has ended.
  template <class Fill>
  HRESULT Call(std::uint32_t handle, std::uint32_t method, Fill&& fill, protocol::Reader* reply, Settle settle = {}) {
    auto pending = std::make_shared<Pending>();
    pending->settle = std::move(settle);
    std::uint32_t id;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return RPC_E_DISCONNECTED;
      id = nextCall_++;
      pending_[id] = pending;
    }
    auto message = protocol::Message(protocol::kCall, id, handle, method);
    fill(message);
    if (message.size() > protocol::kMaxMessage) {
      Forget(id);
      return gate::CommandFailed_LinkBusy;
    }
    if (!Write(message.Finish())) {
      Forget(id);
      return RPC_E_DISCONNECTED;
    }
    return Wait(id, pending, reply);
  }

  // The return of the call that went out with the connection.
  HRESULT Await(protocol::Reader* reply) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(kFirstCall);
      if (it == pending_.end()) return RPC_E_DISCONNECTED;
      pending = it->second;
    }
    return Wait(kFirstCall, pending, reply);
  }

 private:
  struct Pending {
    bool done = false;
    protocol::Reader reply;
    Settle settle;
  };

  HRESULT Wait(std::uint32_t id, const std::shared_ptr<Pending>& pending, protocol::Reader* reply) {
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, CallTimeLimit(), [&] { return pending->done || closed_; });
    pending_.erase(id);
    if (!ended) return RPC_E_TIMEOUT;
    if (!pending->done) return RPC_E_DISCONNECTED;
    *reply = std::move(pending->reply);
    return S_OK;
  }

  // A new connection's call that went out ahead: its return is awaited
  // like any other. Before the reader starts.
  void ExpectFirstCall() {
    std::lock_guard lock(mutex_);
    pending_[kFirstCall] = std::make_shared<Pending>();
    nextCall_ = kFirstCall + 1;
  }

 public:
  // A message that could not be written whole leaves the connection
  // unusable: it is shut.
  bool Write(std::vector<std::uint8_t>& message) {
    std::lock_guard lock(writeMutex_);
    if (protocol::Send(fd_, message)) return true;
    Close();
    return false;
  }

  void SendRelease(std::uint32_t handle, std::uint32_t count) {
    auto w = protocol::Message(protocol::kRelease, 0, handle, 0);
    w.U32(count);
    Write(w.Finish());
  }

  // The stand-ins for kvogate's objects: one per handle.
  ComPtr<IKVOPool> PoolFor(std::uint32_t handle);
  ComPtr<IKVO> KvoFor(std::uint32_t handle);
  // The pool's stand-in while the program holds it, else none.
  ComPtr<IKVOPool> HeldPool();
  void ProxyGone(std::uint32_t handle, void* proxy) {
    {
      std::lock_guard lock(mutex_);
      auto it = imports_.find(handle);
      if (it != imports_.end() && it->second == proxy) imports_.erase(it);
    }
    SendRelease(handle, 1);
  }

  // Hands a callback object to kvogate: its handle, counted once more.
  std::uint32_t ExportCallback(IKVOCallback* callback) {
    ComPtr<IUnknown> identity;
    callback->QueryInterface(IUnknown::iid, identity.PutVoid());
    std::lock_guard lock(mutex_);
    if (auto it = exportIds_.find(identity.Get()); it != exportIds_.end()) {
      ++exports_[it->second]->remote;
      return it->second;
    }
    auto e = std::make_shared<Export>();
    e->callback = callback;
    e->handle = nextExport_++;
    e->remote = 1;
    exports_[e->handle] = e;
    exportIds_[identity.Get()] = e->handle;
    return e->handle;
  }

  // Shuts the connection. The program's own end (it let go of kvogate, or
  // it ends) tells its clients nothing; any other is kvogate gone.
  enum class By { Program, Failure };
  void Close(By by = By::Failure) {
    if (by == By::Program) byProgram_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  int fd() const { return fd_; }

  // ---- what the clients have open -------------------------------------------------------
  // Under the channel's lock (a Settle): noted with the return itself, so
  // that a kvogate that goes away right after it is told to the client.
  void NoteClientLocked(std::uint32_t port, std::uint32_t exportHandle, LONG clientId) {
    Forget(port, clientId);
    clients_.push_back({port, exportHandle, clientId, {}, {}, {}});
  }
  void ForgetClient(std::uint32_t port, LONG clientId) {
    std::lock_guard lock(mutex_);
    Forget(port, clientId);
  }
  // Noted before the call goes out (its confirm may come before its
  // return), dropped again when the call failed.
  void NoteRequest(std::uint32_t port, LONG clientId, LONG requestId, bool connect) {
    std::lock_guard lock(mutex_);
    if (ClientRecord* c = Find(port, clientId)) (connect ? c->connects : c->requests).insert(requestId);
  }
  void DropRequest(std::uint32_t port, LONG clientId, LONG requestId, bool connect) {
    std::lock_guard lock(mutex_);
    if (ClientRecord* c = Find(port, clientId)) EraseOne(connect ? c->connects : c->requests, requestId);
  }
  void ConnectionEnded(std::uint32_t port, LONG clientId, LONG connectionId) {
    std::lock_guard lock(mutex_);
    if (ClientRecord* c = Find(port, clientId)) c->connections.erase(connectionId);
  }

 private:
  void Forget(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  }

  // Under mutex_.
  ClientRecord* Find(std::uint32_t port, LONG clientId) {
    for (auto& c : clients_) {
      if (c.port == port && c.clientId == clientId) return &c;
    }
    return nullptr;
  }
  void Forget(std::uint32_t port, LONG clientId) {
    std::erase_if(clients_, [&](const ClientRecord& c) { return c.port == port && c.clientId == clientId; });
  }
  static void EraseOne(std::multiset<LONG>& set, LONG value) {
    if (auto it = set.find(value); it != set.end()) set.erase(it);
  }

  // A callback on its way to a client: what it confirms or ends is no
  // longer open. A callback object added as several clients gives it to
  // the first that has it open.
  void Track(std::uint32_t exportHandle, std::uint32_t method, protocol::Reader a) {
    if (method != 2 && method != 4 && method != 5 && method != 9) return;
    const LONG first = a.I32();  // the request id, or the connection id
    LONG connection = 0, result = 0;
    if (method == 2) {  // Connect_Confirm(request, connection, result, ...)
      connection = a.I32();
      result = a.I32();
    }
    if (!a.ok()) return;
    std::lock_guard lock(mutex_);
    for (auto& c : clients_) {
      if (c.export_ != exportHandle) continue;
      if (method == 2 || method == 9) {
        auto& open = method == 2 ? c.connects : c.requests;
        auto it = open.find(first);
        if (it == open.end()) continue;
        open.erase(it);
        if (method == 2 && result == 0) c.connections.insert(connection);
        return;
      }
      // Disconnected_Indication or Disconnect_Confirm: the connection ended.
      if (c.connections.erase(first) > 0) return;
    }
  }

  // kvogate is gone: every client hears what a lost link brings (its
  // pending connects refused, its connections ended, its requests
  // confirmed as failed, then the link down), after what came before.
  void ReportGateLost() {
    const LONG lost = gate::CommandFailed_LinkDown;
    std::vector<std::pair<std::uint32_t, Item>> items;
    auto add = [&](std::uint32_t exportHandle, std::uint32_t method, protocol::Writer& w) {
      items.push_back({exportHandle, Item{method, 0, Arguments(w)}});
    };
    for (const auto& c : clients_) {
      for (LONG request : c.connects) {
        protocol::Writer w;
        w.I32(request).I32(0).I32(lost).Bytes({});
        add(c.export_, 2, w);
      }
      for (LONG connection : c.connections) {
        protocol::Writer w;
        w.I32(connection).I32(lost);
        add(c.export_, 4, w);
      }
      for (LONG request : c.requests) {
        protocol::Writer w;
        w.I32(request).I32(lost).Bytes({});
        add(c.export_, 9, w);
      }
      protocol::Writer w;
      w.I32(gate::LINK_DOWN).I32(0).Bytes({});
      add(c.export_, 10, w);
    }
    clients_.clear();
    for (auto& [handle, item] : items) {
      auto it = exports_.find(handle);
      if (it == exports_.end()) continue;
      std::lock_guard lock(it->second->mutex);
      it->second->items.push_back(std::move(item));
    }
  }

  void Queue(std::uint32_t handle, Item item) {
    std::shared_ptr<Export> e;
    {
      std::lock_guard lock(mutex_);
      auto it = exports_.find(handle);
      if (it == exports_.end()) return;
      e = it->second;
    }
    {
      std::lock_guard lock(e->mutex);
      e->items.push_back(std::move(item));
    }
    e->changed.notify_one();
    StartDispatch(e);
  }

  // The object's thread, once it has something to deliver. A thread that
  // could not be made is tried again with the next call.
  void StartDispatch(const std::shared_ptr<Export>& e) {
    {
      std::lock_guard lock(e->mutex);
      if (e->started || e->items.empty()) return;
      e->started = true;
    }
    if (Threads::Get().Start([self = shared_from_this(), e] { self->Dispatch(e); })) return;
    std::lock_guard lock(e->mutex);
    e->started = false;
  }

  void Read() {
    protocol::Header h;
    protocol::Reader args;
    while (protocol::Receive(fd_, &h, &args)) {
      if (h.kind == protocol::kReturn) {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(h.callId);
        if (it == pending_.end()) continue;
        if (it->second->settle) it->second->settle(args);
        it->second->reply = std::move(args);
        it->second->done = true;
        changed_.notify_all();
      } else if (h.kind == protocol::kPost) {
        Track(h.handle, h.method, args);
        Queue(h.handle, Item{h.method, 0, std::make_shared<protocol::Reader>(std::move(args))});
      } else if (h.kind == protocol::kRelease) {
        const std::uint32_t count = args.U32();
        if (args.AtEnd() && count > 0) Queue(h.handle, Item{0, count, nullptr});
      }
    }
    std::vector<std::shared_ptr<Export>> exports;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (!byProgram_.load()) ReportGateLost();
      clients_.clear();
      for (auto& [handle, e] : exports_) exports.push_back(e);
      exports_.clear();
      exportIds_.clear();
      changed_.notify_all();
    }
    // What came is still delivered; then the callbacks are let go.
    for (auto& e : exports) {
      {
        std::lock_guard lock(e->mutex);
        e->stop = true;
      }
      e->changed.notify_one();
      StartDispatch(e);
      bool idle = false;
      {
        std::lock_guard lock(e->mutex);
        idle = !e->started;
      }
      // Nothing came for it (or no thread can take it): let go here.
      if (idle) e->callback.Reset();
    }
  }

  void Dispatch(std::shared_ptr<Export> e) {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(e->mutex);
        e->changed.wait(lock, [&] { return e->stop || !e->items.empty(); });
        if (e->items.empty()) break;
        item = std::move(e->items.front());
        e->items.pop_front();
      }
      if (item.method != 0) {
        try {
          Deliver(e->callback.Get(), item.method, *item.args);
        } catch (...) {
          // A callback's failure is its own; the next call still comes.
        }
        continue;
      }
      // kvogate gives references back after its last call on them.
      std::lock_guard lock(mutex_);
      e->remote = item.release >= e->remote ? 0 : e->remote - item.release;
      if (e->remote == 0) {
        if (auto it = exports_.find(e->handle); it != exports_.end() && it->second == e) {
          exports_.erase(it);
          std::erase_if(exportIds_, [&](const auto& x) { return x.second == e->handle; });
        }
        std::lock_guard inner(e->mutex);
        e->stop = true;
      }
    }
    e->callback.Reset();
  }

  const int fd_;
  std::mutex writeMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::uint32_t nextCall_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
  std::map<std::uint32_t, void*> imports_;  // PoolProxy* or KvoProxy*
  std::uint32_t poolHandle_ = 0;            // the pool's handle, once kvogate handed it out
  std::map<std::uint32_t, std::shared_ptr<Export>> exports_;
  std::map<IUnknown*, std::uint32_t> exportIds_;
  std::uint32_t nextExport_ = 1;
  std::vector<ClientRecord> clients_;
  std::atomic<bool> byProgram_{false};

 public:
  template <class P, class I>
  ComPtr<I> ProxyOf(std::uint32_t handle);

  // Changed under the process's channel lock, except by a new stand-in:
  // it is made only while its maker holds a use, so it never counts up
  // from none (and takes no second lock under the channel's own).
  std::atomic<std::size_t> users{0};
};

Threads::~Threads() {
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : channels_)
      if (auto channel = weak.lock()) channel->Close(Channel::By::Program);
    running.swap(running_);
    ending_ = true;
  }
  for (auto& r : running) {
    // Ending from inside a callback: that thread cannot wait for itself.
    if (r.thread.get_id() == std::this_thread::get_id()) r.thread.detach();
    else r.thread.join();
  }
}

// ---- which connection the process uses --------------------------------------------------

std::mutex& ChannelMutex() {
  static std::mutex m;
  return m;
}
std::weak_ptr<Channel>& CurrentChannel() {
  static std::weak_ptr<Channel> c;
  return c;
}

// A connection that answers with kvogate's hello; -1 when nobody serves.
// `first` goes out before the hello is awaited: kvogate reads it once it
// has greeted, so its answer is not one more wait.
int Connect(const std::filesystem::path& folder, std::vector<std::uint8_t>* first) {
  const int fd = protocol::Connect(protocol::SocketPath(folder));
  if (fd < 0) return -1;
  // A kvogate that takes nothing more stops a write at the call's limit.
  protocol::SetSendTimeLimit(fd, CallTimeLimit());
  const bool hello = (!first || protocol::Send(fd, *first)) &&
                     protocol::ReceiveHello(fd, protocol::kMagic, protocol::kProtocolVersion, kHelloWait);
  if (!hello) {
    // A server that was just ending, or no kvogate at all.
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects to kvogate, starting the registered program when nobody serves.
HRESULT ConnectOrStart(int* out, std::vector<std::uint8_t>* first) {
  std::string why;
  const auto folder = protocol::SocketFolder(&why);
  if (!folder) {
    kvo::sys::Trace("kvogate: " + why);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  if ((*out = Connect(*folder, first)) >= 0) return S_OK;
  const int lock = protocol::LockFile(protocol::StartLockPath(*folder), kStartLockWait);
  if (lock < 0) return CO_E_SERVER_EXEC_FAILURE;
  HRESULT hr = S_OK;
  // Whoever held the lock before may have started it.
  if ((*out = Connect(*folder, first)) < 0) {
    const std::string program = kvo::com::RegisteredServerPath(gate::CLSID_KVOPool, CLSCTX_LOCAL_SERVER);
    if (program.empty()) {
      hr = REGDB_E_CLASSNOTREG;
    } else {
      const auto started = kvo::com::StartServer(program, {"-Embedding"}, kServerStartWait);
      if (!started.started) {
        Tell(started.error);
        hr = CO_E_SERVER_EXEC_FAILURE;
      } else {
        if (started.serving) {
          const auto deadline = std::chrono::steady_clock::now() + kServerAnswerWait;
          while ((*out = Connect(*folder, first)) < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
          }
        }
        if (*out < 0) {
          hr = CO_E_SERVER_EXEC_FAILURE;
          Tell("the server " + program + (started.timedOut ? " did not start in time" : " did not start") +
               "; the reason is in " + protocol::LogPath(*folder).string());
        }
      }
    }
  }
  ::close(lock);
  return hr;
}

HRESULT Channel::Use(std::shared_ptr<Channel>* out, std::vector<std::uint8_t>* first, bool* carried) {
  if (carried) *carried = false;
  std::lock_guard lock(ChannelMutex());
  auto current = CurrentChannel().lock();
  // A connection whose kvogate went away is left to the stand-ins that
  // still hold it; a new one starts kvogate again.
  if (!current || current->closed()) {
    int fd = -1;
    if (HRESULT hr = ConnectOrStart(&fd, first); FAILED(hr)) return hr;
    current = std::make_shared<Channel>(fd);
    if (first) current->ExpectFirstCall();
    if (!current->StartReader()) return E_OUTOFMEMORY;
    if (carried) *carried = first != nullptr;
    CurrentChannel() = current;
  }
  ++current->users;
  *out = current;
  return S_OK;
}

void Channel::Unuse(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(ChannelMutex());
  if (--channel->users > 0) return;
  // Nothing of kvogate is held any more: the connection goes, and kvogate
  // lets go of whatever this program left registered.
  if (CurrentChannel().lock() == channel) CurrentChannel().reset();
  channel->Close(Channel::By::Program);
}

// ---- the stand-ins -------------------------------------------------------------------------

template <class Base>
class Proxy : public Base {
 public:
  Proxy(std::shared_ptr<Channel> channel, std::uint32_t handle) : channel_(std::move(channel)), handle_(handle) {
    ++channel_->users;
  }
  ~Proxy() override {
    channel_->ProxyGone(handle_, this);
    Channel::Unuse(channel_);
  }

 protected:
  // A call whose return starts with the method's result.
  template <class Fill>
  HRESULT Invoke(std::uint32_t method, Fill&& fill, protocol::Reader* reply, Channel::Settle settle = {}) {
    HRESULT hr = channel_->Call(handle_, method, std::forward<Fill>(fill), reply, std::move(settle));
    if (hr != S_OK) return hr;
    hr = reply->I32();
    return reply->ok() ? hr : RPC_E_DISCONNECTED;
  }

  std::shared_ptr<Channel> channel_;
  const std::uint32_t handle_;
};

// A length and the bytes behind it. A buffer that cannot be read goes as
// its length alone, and kvogate refuses it.
void PutData(protocol::Writer& w, LONG length, const BYTE* data) {
  w.I32(length);
  if (length > 0 && data) {
    w.Bytes({data, static_cast<std::size_t>(length)});
  } else {
    w.Bytes({});
  }
}

// Data no message can carry is refused here: no request takes so much.
bool TooLong(LONG length) { return length > static_cast<LONG>(protocol::kMaxMessage - 64); }

class PoolProxy final : public Proxy<TableObject<IKVOPool>> {
 public:
  using Proxy::Proxy;
  HRESULT GetKVOInterface(LONG commId, LONG reserved, IKVO** kvo) override {
    if (!kvo) return E_POINTER;
    *kvo = nullptr;
    protocol::Reader r;
    const HRESULT hr = Invoke(1, [&](protocol::Writer& w) { w.I32(commId).I32(reserved); }, &r);
    const std::uint32_t handle = r.U32();
    if (hr != S_OK || !r.ok() || handle == 0) return hr;
    return channel_->KvoFor(handle).CopyTo(kvo);
  }
};

class KvoProxy final : public Proxy<TableObject<IKVO>> {
 public:
  using Proxy::Proxy;

  HRESULT Client_Add(IKVOCallback* callback, LONG* clientId) override {
    return Add(1, callback, clientId, nullptr);
  }
  HRESULT Client_AddEx(IKVOCallback* callback, LONG* clientId, LONG* connectionToKvo) override {
    return Add(13, callback, clientId, connectionToKvo);
  }
  HRESULT Client_Remove(LONG clientId) override {
    // A client that leaves wants no word of a kvogate that goes away.
    channel_->ForgetClient(handle_, clientId);
    protocol::Reader r;
    return Invoke(2, [&](protocol::Writer& w) { w.I32(clientId); }, &r);
  }
  HRESULT Data_Request(LONG clientId, LONG rxId, LONG length, const BYTE* data, BYTE l7, LONG requestId) override {
    if (TooLong(length)) return gate::CommandFailed_LinkBusy;
    protocol::Reader r;
    channel_->NoteRequest(handle_, clientId, requestId, false);
    const HRESULT hr = Invoke(
        3,
        [&](protocol::Writer& w) {
          w.I32(clientId).I32(rxId);
          PutData(w, length, data);
          w.U8(l7).I32(requestId);
        },
        &r);
    if (hr != S_OK) channel_->DropRequest(handle_, clientId, requestId, false);
    return hr;
  }
  HRESULT Data_Response(LONG clientId, LONG responseId, LONG length, const BYTE* data) override {
    return WithData(4, clientId, responseId, length, data);
  }
  HRESULT Connect_Request(LONG clientId, LONG requestId, LONG rxId, LONG length, const BYTE* data) override {
    if (TooLong(length)) return gate::CommandFailed_LinkBusy;
    protocol::Reader r;
    channel_->NoteRequest(handle_, clientId, requestId, true);
    const HRESULT hr = Invoke(
        5,
        [&](protocol::Writer& w) {
          w.I32(clientId).I32(requestId).I32(rxId);
          PutData(w, length, data);
        },
        &r);
    if (hr != S_OK) channel_->DropRequest(handle_, clientId, requestId, true);
    return hr;
  }
  HRESULT Management_Request(LONG clientId, LONG command, LONG* result, LONG* dataType, LONG* dataSize,
                             BYTE** data) override {
    if (result) *result = 0;
    if (dataType) *dataType = 0;
    if (dataSize) *dataSize = 0;
    if (data) *data = nullptr;
    protocol::Reader r;
    const HRESULT hr = Invoke(6, [&](protocol::Writer& w) { w.I32(clientId).I32(command); }, &r);
    const LONG res = r.I32(), type = r.I32(), size = r.I32();
    const auto bytes = r.Bytes();
    if (!r.ok()) return FAILED(hr) ? hr : RPC_E_DISCONNECTED;
    if (result) *result = res;
    if (dataType) *dataType = type;
    if (dataSize) *dataSize = size;
    if (data && !bytes.empty()) {
      auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
      if (!copy) return gate::CommandFailed_ResourcesLow;
      std::copy(bytes.begin(), bytes.end(), copy);
      *data = copy;
    }
    return hr;
  }
  HRESULT Connect_Response(LONG clientId, LONG connectionId, BYTE accept, LONG length, const BYTE* data) override {
    if (TooLong(length)) return gate::CommandFailed_LinkBusy;
    protocol::Reader r;
    return Invoke(
        7,
        [&](protocol::Writer& w) {
          w.I32(clientId).I32(connectionId).U8(accept);
          PutData(w, length, data);
        },
        &r);
  }
  HRESULT Management_SetupBackoff(LONG clientId, LONG r4, LONG t4, LONG r2, LONG t2) override {
    protocol::Reader r;
    return Invoke(8, [&](protocol::Writer& w) { w.I32(clientId).I32(r4).I32(t4).I32(r2).I32(t2); }, &r);
  }
  HRESULT Disconnect_Request(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(9, clientId, connectionId, length, data);
  }
  HRESULT Disconnect_Response(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    const HRESULT hr = WithData(10, clientId, connectionId, length, data);
    // The controller ended the connection; the answer frees it.
    if (hr == S_OK) channel_->ConnectionEnded(handle_, clientId, connectionId);
    return hr;
  }
  HRESULT ConnectionData_Request(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(11, clientId, connectionId, length, data);
  }
  HRESULT ConnectionData_Response(LONG clientId, LONG connectionId, LONG length, const BYTE* data) override {
    return WithData(12, clientId, connectionId, length, data);
  }

 private:
  HRESULT WithData(std::uint32_t method, LONG clientId, LONG which, LONG length, const BYTE* data) {
    if (TooLong(length)) return gate::CommandFailed_LinkBusy;
    protocol::Reader r;
    return Invoke(
        method,
        [&](protocol::Writer& w) {
          w.I32(clientId).I32(which);
          PutData(w, length, data);
        },
        &r);
  }

  HRESULT Add(std::uint32_t method, IKVOCallback* callback, LONG* clientId, LONG* connectionToKvo) {
    if (!callback || !clientId) return gate::CommandFailed_ClientNotRegistered;
    const std::uint32_t handle = channel_->ExportCallback(callback);
    if (handle == 0) return gate::CommandFailed_ResourcesLow;
    // The client is noted as its return comes, before anything kvogate
    // sends after it (its going away among them).
    auto note = [channel = channel_.get(), port = handle_, handle, method](protocol::Reader a) {
      const HRESULT result = a.I32();
      const LONG id = a.I32();
      if (method == 13) a.I32();
      if (a.ok() && result == S_OK) channel->NoteClientLocked(port, handle, id);
    };
    protocol::Reader r;
    const HRESULT hr = Invoke(method, [&](protocol::Writer& w) { w.U32(handle); }, &r, note);
    const LONG id = r.I32();
    const LONG connection = method == 13 ? r.I32() : 0;
    if (!r.ok()) return FAILED(hr) ? hr : RPC_E_DISCONNECTED;
    *clientId = id;
    if (connectionToKvo) *connectionToKvo = connection;
    return hr;
  }
};

template <class P, class I>
ComPtr<I> Channel::ProxyOf(std::uint32_t handle) {
  std::unique_lock lock(mutex_);
  if (auto it = imports_.find(handle); it != imports_.end()) {
    auto* existing = static_cast<P*>(it->second);
    if (existing->TryAddRef()) {
      lock.unlock();
      // kvogate counted this hand-over; the stand-in already holds one.
      SendRelease(handle, 1);
      return ComPtr<I>::Adopt(existing);
    }
  }
  auto proxy = kvo::com::MakeObject<P>(shared_from_this(), handle);
  if (!proxy) return {};
  imports_[handle] = proxy.Get();
  return ComPtr<I>(proxy.Get());
}

ComPtr<IKVOPool> Channel::PoolFor(std::uint32_t handle) {
  {
    std::lock_guard lock(mutex_);
    poolHandle_ = handle;
  }
  return ProxyOf<PoolProxy, IKVOPool>(handle);
}

ComPtr<IKVOPool> Channel::HeldPool() {
  std::lock_guard lock(mutex_);
  if (closed_ || poolHandle_ == 0) return {};
  auto it = imports_.find(poolHandle_);
  if (it == imports_.end()) return {};
  auto* pool = static_cast<PoolProxy*>(it->second);
  if (!pool->TryAddRef()) return {};
  return ComPtr<IKVOPool>::Adopt(pool);
}
ComPtr<IKVO> Channel::KvoFor(std::uint32_t handle) { return ProxyOf<KvoProxy, IKVO>(handle); }

// ---- the class factory ------------------------------------------------------------------------

class Factory final : public kvo::com::ComObject<IClassFactory> {
 public:
  explicit Factory(CLSID clsid) : ComObject(NotCounted{}), clsid_(clsid) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // A new connection carries the creation out with it.
    auto first = protocol::Message(protocol::kCall, Channel::kFirstCall, protocol::kServerHandle, protocol::kCreateInstance);
    first.Guid(clsid_);
    std::shared_ptr<Channel> channel;
    bool carried = false;
    if (HRESULT hr = Channel::Use(&channel, &first.Finish(), &carried); FAILED(hr)) return hr;
    HRESULT hr = Create(*channel, carried, riid, ppv);
    Channel::Unuse(channel);
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      kvo::com::ModuleLock::Lock();
    } else {
      kvo::com::ModuleLock::Unlock();
    }
    return S_OK;
  }

 private:
  HRESULT Create(Channel& channel, bool carried, REFIID riid, void** ppv) {
    // kvogate keeps one pool while anyone holds it, so the pool this
    // program holds is the one it would hand out again: no need to ask.
    if (clsid_ == gate::CLSID_KVOPool && !carried) {
      if (auto pool = channel.HeldPool()) return pool->QueryInterface(riid, ppv);
    }
    protocol::Reader r;
    HRESULT hr = carried ? channel.Await(&r)
                         : channel.Call(protocol::kServerHandle, protocol::kCreateInstance,
                                        [&](protocol::Writer& w) { w.Guid(clsid_); }, &r);
    if (FAILED(hr)) return hr;
    hr = r.I32();
    const std::uint32_t handle = r.U32();
    if (FAILED(hr)) return hr;
    if (!r.ok() || handle == 0) return RPC_E_DISCONNECTED;
    if (clsid_ == gate::CLSID_KVOPool) {
      auto pool = channel.PoolFor(handle);
      return pool ? pool->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    }
    auto kvo = channel.KvoFor(handle);
    return kvo ? kvo->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }

  CLSID clsid_;
};

std::filesystem::path ProgramBeside() {
  return std::filesystem::path(kvo::com::ThisModulePath()).parent_path() / kvo::linkserver::kProgramName;
}

}  // namespace

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != gate::CLSID_KVOPool && clsid != gate::CLSID_KVO) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = kvo::com::MakeObject<Factory>(clsid);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); }

// The classes are served by the kvogate program beside this library.
KVO_COM_EXPORT HRESULT DllRegisterServer() {
  return kvo::linkserver::RegisterGate(ProgramBeside(), kvo::com::ThisModulePath());
}

KVO_COM_EXPORT HRESULT DllUnregisterServer() { return kvo::linkserver::UnregisterGate(); }
