/*
 * Serves COM calls over a socket in a private folder. One acceptor thread listens and starts a
 * reader thread for each connection; readers turn messages into tasks for a shared worker pool,
 * whose threads run the call and write the reply. Each connection keeps two handle tables, one for
 * objects handed to the program and one for the program's own callback objects. When it ends, it
 * lets its tasks finish, removes its clients and drops its objects before the acceptor joins its
 * reader. Suspend, Resume and Stop set flags and wake the acceptor, which acts on them.
 */
#include "kvogate/SocketServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client/TableObject.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/client/KvoObjects.h"

namespace kvo::linkserver {

namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
namespace protocol = kvo::linkserver::protocol;
namespace gate = kvo::gate;

constexpr std::size_t kMaxWorkers = 64;

// Calls run here, so that a slow call (a removal waiting for a callback
// thread) holds up no other call of the same program.
class WorkerPool {
 public:
  ~WorkerPool() { Stop(); }

  // Queues a task and starts a thread only when none is idle and the limit is not reached, so the
  // pool grows with the load and does not shrink before Stop. A task that comes after Stop is
  // dropped without notice.
  void Submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && threads_.size() < kMaxWorkers) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // The threads there are take it.
      }
    }
    changed_.notify_one();
  }

  // Runs what is queued, then ends the threads.
  void Stop() {
    // The threads are moved out under the lock and joined outside it, because a worker needs the
    // mutex to finish. A second Stop finds no threads and returns.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // The wait ends with an empty queue only when stopping, so tasks already queued still run
      // before the thread leaves.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Connection;

// A client program's callback object, as kvogate calls it: every call
// goes out as a Post on the program's connection, and the last release
// gives the program its reference back.
class RemoteCallback final : public TableObject<IKVOCallback> {
 public:
  RemoteCallback(std::shared_ptr<Connection> connection, std::uint32_t handle)
      : connection_(std::move(connection)), handle_(handle) {}
  ~RemoteCallback() override;

  HRESULT Connect_Indication(LONG txId, LONG connectionId, LONG length, const BYTE* data) override {
    return Post(1, [&](protocol::Writer& w) { w.I32(txId).I32(connectionId).Bytes(Span(length, data)); });
  }
  HRESULT Connect_Confirm(LONG requestId, LONG connectionId, LONG result, LONG length, const BYTE* data) override {
    return Post(2, [&](protocol::Writer& w) { w.I32(requestId).I32(connectionId).I32(result).Bytes(Span(length, data)); });
  }
  HRESULT Disconnect_Indication(LONG connectionId, LONG length, const BYTE* data) override {
    return Post(3, [&](protocol::Writer& w) { w.I32(connectionId).Bytes(Span(length, data)); });
  }
  HRESULT Disconnected_Indication(LONG connectionId, LONG reason) override {
    return Post(4, [&](protocol::Writer& w) { w.I32(connectionId).I32(reason); });
  }
  HRESULT Disconnect_Confirm(LONG connectionId, LONG length, const BYTE* data) override {
    return Post(5, [&](protocol::Writer& w) { w.I32(connectionId).Bytes(Span(length, data)); });
  }
  HRESULT ConnectionData_Indication(LONG connectionId, LONG length, const BYTE* data) override {
    return Post(6, [&](protocol::Writer& w) { w.I32(connectionId).Bytes(Span(length, data)); });
  }
  HRESULT ConnectionData_Confirm(LONG connectionId, LONG length, const BYTE* data) override {
    return Post(7, [&](protocol::Writer& w) { w.I32(connectionId).Bytes(Span(length, data)); });
  }
  HRESULT Data_Indication(LONG txId, LONG length, const BYTE* data, BYTE l7, LONG responseId) override {
    return Post(8, [&](protocol::Writer& w) { w.I32(txId).Bytes(Span(length, data)).U8(l7).I32(responseId); });
  }
  HRESULT Data_Confirm(LONG requestId, LONG result, LONG length, const BYTE* data) override {
    return Post(9, [&](protocol::Writer& w) { w.I32(requestId).I32(result).Bytes(Span(length, data)); });
  }
  HRESULT Management_Indication(LONG type, LONG subtype, LONG length, const BYTE* data) override {
    return Post(10, [&](protocol::Writer& w) { w.I32(type).I32(subtype).Bytes(Span(length, data)); });
  }

 private:
  static std::span<const std::uint8_t> Span(LONG length, const BYTE* data) {
    // A null pointer or a length of zero or less is sent as no bytes: length 5 with a null pointer
    // gives an empty block.
    if (length <= 0 || !data) return {};
    return {data, static_cast<std::size_t>(length)};
  }
  template <class F>
  HRESULT Post(std::uint32_t method, F&& fill);

  // Keeps the connection object, and so its descriptor, alive until this callback object is gone.
  // The connection holds only a plain pointer back, which avoids a cycle.
  std::shared_ptr<Connection> connection_;
  std::uint32_t handle_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(int fd) : fd(fd) {}
  // The descriptor is closed only here, when nobody refers to the connection any more. Elsewhere
  // it is merely shut down, so that a late callback cannot write to a number the system has
  // meanwhile given to another file.
  ~Connection() { ::close(fd); }

  // A message not written whole within the send time limit leaves the
  // connection unusable: the program is dropped (its reader sees the end).
  bool Write(protocol::Writer& w) {
    std::lock_guard lock(writeMutex);
    if (broken) return false;
    if (protocol::Send(fd, w.Finish())) return true;
    broken = true;
    closed.store(true);
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }

  // Hands an object out: its handle, counted once more.
  std::uint32_t Export(ComPtr<IUnknown> identity, IKVOPool* pool, IKVO* kvo) {
    std::lock_guard lock(mutex);
    // Keyed by the IUnknown pointer, which COM keeps the same for one object, so handing an object
    // out twice gives the same handle with a count of 2.
    auto found = exportIds.find(identity.Get());
    if (found != exportIds.end()) {
      ++exports[found->second].count;
      return found->second;
    }
    const std::uint32_t handle = nextHandle++;
    exports[handle] = Exported{identity, pool, kvo, 1};
    exportIds[identity.Get()] = handle;
    return handle;
  }

  // The program gives references back.
  void Release(std::uint32_t handle, std::uint32_t count) {
    ComPtr<IUnknown> gone;
    {
      std::lock_guard lock(mutex);
      auto it = exports.find(handle);
      if (it == exports.end()) return;
      // Giving back more than is held counts as giving back everything: with a count of 2, a
      // release of 3 removes the entry. Comparing first also keeps the unsigned count from
      // wrapping.
      if (count >= it->second.count) {
        gone = std::move(it->second.object);
        exportIds.erase(gone.Get());
        exports.erase(it);
      } else {
        it->second.count -= count;
      }
    }
    // Released outside the lock: a port object's end removes clients, and
    // their callbacks reach this connection again.
  }

  // The program's callback object of this handle.
  ComPtr<IKVOCallback> Import(std::uint32_t handle) {
    std::unique_lock lock(mutex);
    auto it = imports.find(handle);
    // The table holds uncounted pointers, so the proxy found may already be on its way to
    // destruction. TryAddRef fails then, and a new proxy takes over the entry.
    if (it != imports.end() && it->second->TryAddRef()) {
      auto existing = ComPtr<IKVOCallback>::Adopt(it->second);
      lock.unlock();
      // The program counted this hand-over; one reference covers both.
      SendRelease(handle, 1);
      return existing;
    }
    auto proxy = kvo::com::MakeObject<RemoteCallback>(shared_from_this(), handle);
    if (!proxy) return {};
    imports[handle] = proxy.Get();
    return ComPtr<IKVOCallback>(proxy.Get());
  }

  // Called from the proxy's destructor. The entry is erased only if it still names this proxy, as
  // Import may have replaced it already; the program's reference is given back in either case,
  // since each proxy stands for one.
  void ImportGone(std::uint32_t handle, RemoteCallback* proxy) {
    {
      std::lock_guard lock(mutex);
      auto it = imports.find(handle);
      if (it != imports.end() && it->second == proxy) imports.erase(it);
    }
    SendRelease(handle, 1);
  }

  void SendRelease(std::uint32_t handle, std::uint32_t count) {
    if (closed.load()) return;
    auto w = protocol::Message(protocol::kRelease, 0, handle, 0);
    w.U32(count);
    Write(w);
  }

  // pool and kvo carry no reference of their own; object keeps them alive. ExportObject fills at
  // most one of the two.
  struct Exported {
    ComPtr<IUnknown> object;
    IKVOPool* pool = nullptr;
    IKVO* kvo = nullptr;
    std::uint32_t count = 0;
  };

  // What a call needs of a handle (a reference of its own).
  bool Lookup(std::uint32_t handle, ComPtr<IKVOPool>* pool, ComPtr<IKVO>* kvo) {
    // The references are taken under the lock, so a release running at the same time cannot end
    // the object during the call.
    std::lock_guard lock(mutex);
    auto it = exports.find(handle);
    if (it == exports.end()) return false;
    *pool = it->second.pool;
    *kvo = it->second.kvo;
    return true;
  }

  void ClientAdded(const ComPtr<IKVO>& kvo, LONG id) {
    std::lock_guard lock(mutex);
    clients.emplace_back(kvo, id);
  }
  void ClientRemoved(IKVO* kvo, LONG id) {
    std::lock_guard lock(mutex);
    std::erase_if(clients, [&](const auto& c) { return c.first.Get() == kvo && c.second == id; });
  }

  const int fd;
  std::mutex writeMutex;
  bool broken = false;  // under writeMutex
  std::atomic<bool> closed{false};
  std::mutex mutex;
  std::condition_variable settled;
  int inflight = 0;
  std::map<std::uint32_t, Exported> exports;
  std::map<IUnknown*, std::uint32_t> exportIds;
  // Starts at 1, since a reply uses 0 for no object. The number counts on after a release rather
  // than going back to freed handles.
  std::uint32_t nextHandle = 1;
  std::map<std::uint32_t, RemoteCallback*> imports;
  std::vector<std::pair<ComPtr<IKVO>, LONG>> clients;
  std::thread reader;
  bool ended = false;  // under the server's lock
};

RemoteCallback::~RemoteCallback() { connection_->ImportGone(handle_, this); }

// Sends one callback without waiting for an answer. The caller gets S_OK even when the connection
// is closed or the write fails; in the second case Write has already dropped the program.
template <class F>
HRESULT RemoteCallback::Post(std::uint32_t method, F&& fill) {
  if (connection_->closed.load()) return S_OK;
  auto w = protocol::Message(protocol::kPost, 0, handle_, method);
  fill(w);
  connection_->Write(w);
  return S_OK;
}

// The data a call hands in: its stated length and the bytes that came,
// which must agree.
bool DataArgument(protocol::Reader& r, LONG* length, const BYTE** data) {
  *length = r.I32();
  const auto bytes = r.Bytes();
  if (!r.ok()) return false;
  // Length 5 needs exactly 5 bytes. A negative length passes only with none, and then, as for 0,
  // the pointer is null. Otherwise the pointer leads into the received message, not to a copy, so
  // the reader must outlive its use.
  if (*length >= 0 && bytes.size() != static_cast<std::size_t>(*length)) return false;
  if (*length < 0 && !bytes.empty()) return false;
  *data = bytes.empty() ? nullptr : bytes.data();
  return true;
}

}  // namespace

// The fields below mutex are shared by the acceptor, the readers and the public methods. Once the
// acceptor runs, it alone opens and closes listenFd.
struct GateServer::Impl : std::enable_shared_from_this<GateServer::Impl> {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  WorkerPool workers;
  int lockFd = -1;
  int wakeFd = -1;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stateChanged;
  std::vector<std::shared_ptr<Connection>> connections;
  bool wantListening = true;
  bool listening = false;
  // Each request takes the next number and waits until applied reaches it: with requested at 4,
  // Suspend asks for 5. Counting is needed because several wakes can merge into one.
  std::uint64_t requested = 0, applied = 0;  // listener changes asked for and made
  bool stopping = false;
  int listenFd = -1;
  std::atomic<std::uint64_t> activity{0};

  // Adds to the eventfd, which stays readable until AcceptLoop reads it, so a wake sent before the
  // poll is not lost.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }

  // ---- calls -------------------------------------------------------------------
  void Execute(const std::shared_ptr<Connection>& c, protocol::Header h, protocol::Reader& args) {
    // The reply carries the call's id, since calls of one program may finish in another order than
    // they came.
    auto reply = protocol::Message(protocol::kReturn, h.callId, 0, 0);
    if (h.handle == protocol::kServerHandle) {
      CreateInstance(*c, h.method, args, reply);
    } else {
      ComPtr<IKVOPool> pool;
      ComPtr<IKVO> kvo;
      if (!c->Lookup(h.handle, &pool, &kvo)) {
        reply.I32(E_HANDLE);
      } else if (pool) {
        PoolCall(*c, pool.Get(), h.method, args, reply);
      } else {
        KvoCall(*c, kvo, h.method, args, reply);
      }
    }
    c->Write(reply);
  }

  void CreateInstance(Connection& c, std::uint32_t method, protocol::Reader& args, protocol::Writer& reply) {
    const GUID clsid = args.Guid();
    if (method != protocol::kCreateInstance || !args.AtEnd()) {
      reply.I32(E_INVALIDARG);
      return;
    }
    ComPtr<IUnknown> object;
    HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
    if (clsid == gate::CLSID_KVOPool) hr = options.objects->GetPool(IUnknown::iid, object.PutVoid());
    if (clsid == gate::CLSID_KVO) hr = options.objects->CreateKvo(IUnknown::iid, object.PutVoid());
    if (FAILED(hr)) {
      reply.I32(hr);
      return;
    }
    reply.I32(S_OK).U32(ExportObject(c, object));
  }

  static std::uint32_t ExportObject(Connection& c, const ComPtr<IUnknown>& object) {
    ComPtr<IKVOPool> pool;
    ComPtr<IKVO> kvo;
    object->QueryInterface(IKVOPool::iid, pool.PutVoid());
    // A port object is asked for only when the object is no pool; Execute relies on this to choose
    // between PoolCall and KvoCall.
    if (!pool) object->QueryInterface(IKVO::iid, kvo.PutVoid());
    return c.Export(object, pool.Get(), kvo.Get());
  }

  void PoolCall(Connection& c, IKVOPool* pool, std::uint32_t method, protocol::Reader& args, protocol::Writer& reply) {
    const LONG port = args.I32();
    const LONG reserved = args.I32();
    if (method != 1) {
      reply.I32(E_NOTIMPL);
      return;
    }
    if (!args.AtEnd()) {
      reply.I32(E_INVALIDARG);
      return;
    }
    ComPtr<IKVO> kvo;
    const HRESULT hr = pool->GetKVOInterface(port, reserved, kvo.ReleaseAndGetAddressOf());
    reply.I32(hr);
    // Once the pool has been asked, a handle field follows the result on failure too, as 0.
    if (SUCCEEDED(hr) && kvo) {
      ComPtr<IUnknown> identity;
      kvo->QueryInterface(IUnknown::iid, identity.PutVoid());
      reply.U32(ExportObject(c, identity));
    } else {
      reply.U32(0);
    }
  }

  // Runs one method of a port object. Arguments are read into locals in wire order, one declarator
  // after another; inside the call's own argument list the order of the reads would be unspecified
  // in C++.
  void KvoCall(Connection& c, const ComPtr<IKVO>& kvo, std::uint32_t method, protocol::Reader& a, protocol::Writer& reply) {
    // Arguments that do not match what the method takes are refused as
    // a whole: nothing of such a call is done.
    auto bad = [&] { reply.I32(gate::CommandFailed_BadParameter); };
    LONG length = 0;
    const BYTE* data = nullptr;
    switch (method) {
      case 1:
      case 13: {
        const std::uint32_t handle = a.U32();
        if (!a.AtEnd()) return bad();
        ComPtr<IKVOCallback> callback;
        // Taken in only after the arguments have passed, because Import takes over a reference the
        // program has counted. Handle 0 passes a null callback on.
        if (handle != 0) callback = c.Import(handle);
        LONG id = 0, connection = 0;
        const HRESULT hr = method == 1 ? kvo->Client_Add(callback.Get(), &id)
                                       : kvo->Client_AddEx(callback.Get(), &id, &connection);
        if (hr == S_OK) c.ClientAdded(kvo, id);
        reply.I32(hr).I32(id);
        if (method == 13) reply.I32(connection);
        return;
      }
      case 2: {
        const LONG id = a.I32();
        if (!a.AtEnd()) return bad();
        const HRESULT hr = kvo->Client_Remove(id);
        // Forgotten whatever the result, so End does not try this id again.
        c.ClientRemoved(kvo.Get(), id);
        reply.I32(hr);
        return;
      }
      case 3: {
        const LONG id = a.I32(), rx = a.I32();
        const bool ok = DataArgument(a, &length, &data);
        const BYTE l7 = a.U8();
        const LONG request = a.I32();
        if (!ok || !a.AtEnd()) return bad();
        reply.I32(kvo->Data_Request(id, rx, length, data, l7, request));
        return;
      }
      case 4:
      case 9:
      case 10:
      case 11:
      case 12: {
        const LONG id = a.I32(), which = a.I32();
        if (!DataArgument(a, &length, &data) || !a.AtEnd()) return bad();
        HRESULT hr = E_NOTIMPL;
        switch (method) {
          case 4: hr = kvo->Data_Response(id, which, length, data); break;
          case 9: hr = kvo->Disconnect_Request(id, which, length, data); break;
          case 10: hr = kvo->Disconnect_Response(id, which, length, data); break;
          case 11: hr = kvo->ConnectionData_Request(id, which, length, data); break;
          case 12: hr = kvo->ConnectionData_Response(id, which, length, data); break;
        }
        reply.I32(hr);
        return;
      }
      case 5: {
        const LONG id = a.I32(), request = a.I32(), rx = a.I32();
        if (!DataArgument(a, &length, &data) || !a.AtEnd()) return bad();
        reply.I32(kvo->Connect_Request(id, request, rx, length, data));
        return;
      }
      case 6: {
        const LONG id = a.I32(), command = a.I32();
        if (!a.AtEnd()) return bad();
        LONG result = 0, type = 0, size = 0;
        BYTE* out = nullptr;
        const HRESULT hr = kvo->Management_Request(id, command, &result, &type, &size, &out);
        // The reply gives the size as reported, but bytes only for a positive size with a buffer:
        // size 8 and a null pointer sends 8 and an empty block.
        const std::size_t n = out && size > 0 ? static_cast<std::size_t>(size) : 0;
        reply.I32(hr).I32(result).I32(type).I32(size).Bytes({out, n});
        CoTaskMemFree(out);
        return;
      }
      case 7: {
        const LONG id = a.I32(), connection = a.I32();
        const BYTE accept = a.U8();
        if (!DataArgument(a, &length, &data) || !a.AtEnd()) return bad();
        reply.I32(kvo->Connect_Response(id, connection, accept, length, data));
        return;
      }
      case 8: {
        const LONG id = a.I32(), r4 = a.I32(), t4 = a.I32(), r2 = a.I32(), t2 = a.I32();
        if (!a.AtEnd()) return bad();
        reply.I32(kvo->Management_SetupBackoff(id, r4, t4, r2, t2));
        return;
      }
      default:
        reply.I32(E_NOTIMPL);
        return;
    }
  }

  // ---- connections ---------------------------------------------------------------
  void Submit(const std::shared_ptr<Connection>& c, std::function<void()> task) {
    {
      std::lock_guard lock(c->mutex);
      ++c->inflight;
    }
    workers.Submit([c, task = std::move(task)] {
      task();
      std::lock_guard lock(c->mutex);
      --c->inflight;
      c->settled.notify_all();
    });
  }

  void Read(std::shared_ptr<Connection> c) {
    protocol::Header h;
    protocol::Reader args;
    while (protocol::Receive(c->fd, &h, &args)) {
      if (h.kind == protocol::kCall) {
        activity.fetch_add(1);
        // std::function needs a copyable task, so the arguments go into shared storage, which also
        // keeps the message bytes alive until the call is done.
        auto shared = std::make_shared<protocol::Reader>(std::move(args));
        Submit(c, [this, c, h, shared] { Execute(c, h, *shared); });
      } else if (h.kind == protocol::kRelease) {
        const std::uint32_t count = args.U32();
        if (!args.AtEnd()) break;
        Submit(c, [c, handle = h.handle, count] { c->Release(handle, count); });
      } else {
        break;  // nothing else comes from a client: the program is not one of ours
      }
    }
    End(c);
  }

  // The program has gone (or is sent away): its clients are removed and
  // what it held is released.
  void End(const std::shared_ptr<Connection>& c) {
    {
      std::unique_lock lock(c->mutex);
      // Set before the wait, so callbacks posted from now on are dropped. This reader submits
      // nothing more, so the count can only fall, and at 0 no worker is left to add a client or an
      // export.
      c->closed.store(true);
      c->settled.wait(lock, [&] { return c->inflight == 0; });
    }
    ::shutdown(c->fd, SHUT_RDWR);
    std::vector<std::pair<ComPtr<IKVO>, LONG>> clients;
    std::map<std::uint32_t, Connection::Exported> exports;
    {
      // Moved out under the lock and ended outside it: removing a client may destroy its callback
      // object, whose destructor takes this lock again.
      std::lock_guard lock(c->mutex);
      clients.swap(c->clients);
      exports.swap(c->exports);
      c->exportIds.clear();
    }
    for (auto& [kvo, id] : clients) kvo->Client_Remove(id);
    clients.clear();
    exports.clear();
    {
      std::lock_guard lock(mutex);
      // Set last, because the acceptor may from now on take the connection off the list and join
      // this thread.
      c->ended = true;
    }
    Wake();
  }

  // ---- accepting ----------------------------------------------------------------------
  void Accept() {
    const int fd = protocol::Accept(listenFd, options.sendTimeLimit);
    if (fd < 0) return;
    auto c = std::make_shared<Connection>(fd);
    auto hello = protocol::Hello(protocol::kMagic, protocol::kProtocolVersion);
    // The greeting goes out before there is a reader, so it is the first message on the
    // connection. On failure the only reference goes away here, which closes the socket.
    if (!c->Write(hello)) return;
    std::lock_guard lock(mutex);
    if (stopping) return;
    activity.fetch_add(1);
    try {
      // Started under the server's lock: a reader that ends at once cannot set ended before the
      // connection is in the list.
      c->reader = std::thread([this, c] { Read(c); });
    } catch (const std::system_error&) {
      return;
    }
    connections.push_back(std::move(c));
  }

  // Joins the readers of connections that have ended. Under the lock.
  void Reap(std::vector<std::thread>& joinable) {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->ended) {
        // The thread is moved out before the erase, since destroying a thread that is still
        // joinable ends the process.
        joinable.push_back(std::move((*it)->reader));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop() {
    for (;;) {
      std::vector<std::thread> finished;
      int fd;
      {
        std::lock_guard lock(mutex);
        if (stopping) wantListening = false;
        // Only the listening socket goes; connections already accepted carry on.
        if (!wantListening && listenFd >= 0) {
          ::close(listenFd);
          ::unlink(protocol::SocketPath(options.folder).c_str());
          listenFd = -1;
        } else if (wantListening && listenFd < 0) {
          listenFd = protocol::Listen(protocol::SocketPath(options.folder));
        }
        // The request counts as applied even when listening failed; Resume reads this flag to
        // learn which. A failed attempt is made again on the next pass.
        listening = listenFd >= 0;
        applied = requested;
        Reap(finished);
        fd = listenFd;
        // Joining under the lock cannot wait on that lock: a finished reader has set ended and
        // given it back, and then only wakes the acceptor.
        if (stopping && connections.empty()) {
          stateChanged.notify_all();
          for (auto& t : finished) t.join();
          return;
        }
      }
      stateChanged.notify_all();
      for (auto& t : finished) t.join();
      // Without a listening socket only the wake descriptor is polled. Reading it clears every
      // wake so far, as the next pass looks at the whole state afresh.
      pollfd p[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
      ::poll(p, fd >= 0 ? 2 : 1, -1);
      if (p[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
      }
      if (fd >= 0 && (p[1].revents & POLLIN)) Accept();
    }
  }
};

GateServer::GateServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

GateServer::~GateServer() {
  Stop();
  if (impl_->lockFd >= 0) ::close(impl_->lockFd);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

// Refuses at once if somebody answers on the socket, then waits up to serverLockWait for the lock
// of a server that is ending. The socket is made only with the lock held. If a later step fails,
// the lock is kept until this object is destroyed.
bool GateServer::Start(std::string* error) {
  Impl& m = *impl_;
  const auto socket = protocol::SocketPath(m.options.folder);
  if (const int probe = protocol::Connect(socket); probe >= 0) {
    ::close(probe);
    if (error) *error = "another kvogate serves " + m.options.folder.string();
    return false;
  }
  m.lockFd = protocol::LockFile(protocol::ServerLockPath(m.options.folder), m.options.serverLockWait);
  if (m.lockFd < 0) {
    if (error) *error = "another kvogate holds " + m.options.folder.string();
    return false;
  }
  m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m.listenFd = protocol::Listen(socket, error);
  if (m.wakeFd < 0 || m.listenFd < 0) return false;
  m.listening = true;
  try {
    m.acceptor = std::thread([&m] { m.AcceptLoop(); });
  } catch (const std::system_error&) {
    if (error) *error = "no thread";
    return false;
  }
  return true;
}

// Returns once the acceptor has closed the socket and removed its path, so nothing is accepted
// afterwards, or sooner if the server is stopping.
void GateServer::Suspend() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (!m.acceptor.joinable()) return;
  m.wantListening = false;
  const std::uint64_t ask = ++m.requested;
  m.Wake();
  m.stateChanged.wait(lock, [&] { return m.applied >= ask || m.stopping; });
}

bool GateServer::Resume() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (!m.acceptor.joinable() || m.stopping) return false;
  m.wantListening = true;
  const std::uint64_t ask = ++m.requested;
  m.Wake();
  m.stateChanged.wait(lock, [&] { return m.applied >= ask || m.stopping; });
  return m.listening;
}

// Shutting the sockets down ends the readers' receives; each reader runs End, and the acceptor
// leaves once the list is empty. The workers must stop after that, because End waits for tasks
// they run. Without a running acceptor, as on a second call, nothing happens.
void GateServer::Stop() {
  Impl& m = *impl_;
  if (!m.acceptor.joinable()) return;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
    for (const auto& c : m.connections) ::shutdown(c->fd, SHUT_RDWR);
  }
  m.Wake();
  m.acceptor.join();
  m.workers.Stop();
  if (m.options.objects) m.options.objects->Shutdown();
  // It serves nobody and holds no port now: the next kvogate may serve the
  // folder while this program winds down.
  if (m.lockFd >= 0) ::close(std::exchange(m.lockFd, -1));
}

// Includes connections that have ended but are not yet taken off the list by the acceptor.
std::size_t GateServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

std::uint64_t GateServer::Activity() const { return impl_->activity.load(); }

}  // namespace kvo::linkserver
