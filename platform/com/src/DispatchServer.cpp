/*
 * Serves automation objects to other processes over a local socket. One thread accepts clients,
 * greets them and gives each a reader thread, which takes messages one by one, runs them through
 * the `run` option if it is set, and writes the replies. Objects made for a client are kept in its
 * connection under numbered handles and are let go when it releases them or its connection ends.
 * Stop shuts down the sockets, wakes the accepting thread and waits for the readers, so nothing of
 * a connection runs after it returns.
 */
#include "kvo/com/DispatchServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "kvo/com/Activation.h"
#include "kvo/com/DispatchWire.h"
#include "kvo/com/Threads.h"

namespace kvo::com {

namespace {

using namespace std::chrono_literals;

// The accepting thread's list and the reader thread share this through shared_ptr. Other threads
// end it with shutdown, not close, so the descriptor stays valid for the reader until the last
// owner is gone.
struct Connection {
  explicit Connection(int fd) : fd(fd) {}
  ~Connection() { ::close(fd); }

  const int fd;
  std::mutex writeMutex;
  struct Exported {
    ComPtr<IDispatch> object;
    std::uint32_t count = 0;
  };
  // Touched only by the connection's calls, which run one at a time.
  std::map<std::uint32_t, Exported> exports;
  // Handles start at 1, because the proxy takes 0 as a bad reply.
  std::uint32_t nextHandle = 1;
  std::thread reader;
  // Set after the connection's last piece of work has run; Stop waits for it before joining when
  // called on the main thread.
  std::atomic<bool> ended{false};

  bool Write(wire::Writer& w) {
    std::lock_guard lock(writeMutex);
    // A failed send shuts the socket down, which also ends the reader's wait for the next message.
    if (wire::Send(fd, w.Finish())) return true;
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
};

}  // namespace

struct DispatchServer::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread acceptor;
  // Guards the listener once serving, the connection list, both counts and `stopping`. Readers
  // take it as they end, so nobody may join a reader while holding it.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Connection>> connections;
  std::size_t accepted = 0;
  std::size_t open = 0;
  bool stopping = false;

  // The `run` option must not return before `fn` has finished: the callers pass lambdas that refer
  // to their own local variables and use the reply straight afterwards.
  void Run(const std::function<void()>& fn) {
    if (options.run) options.run(fn);
    else fn();
  }

  // Makes the accepting thread's poll return, so that it looks at `stopping` again.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }

  // ---- calls -----------------------------------------------------------------
  void CreateInstance(Connection& c, std::uint32_t method, wire::Reader& args, wire::Writer& reply) {
    const CLSID clsid = args.Guid();
    const IID iid = args.Guid();
    if (method != wire::kCreateInstance || !args.AtEnd()) return void(reply.I32(E_INVALIDARG));
    const auto& served = options.dispatchInterfaces;
    // Only interfaces named in the options are let through besides the two basic ones, since a
    // client can make nothing but IDispatch's calls on what it gets.
    if (iid != IUnknown::iid && iid != IDispatch::iid && std::find(served.begin(), served.end(), iid) == served.end())
      return void(reply.I32(E_NOINTERFACE));
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetRegisteredClassObject(clsid, IClassFactory::iid, factory.PutVoid());
    ComPtr<IDispatch> object;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IDispatch::iid, object.PutVoid());
    ComPtr<IUnknown> asked;
    // This only checks that the object supports the asked interface. What is kept is the IDispatch
    // pointer, and `asked` is released on return.
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, asked.PutVoid());
    if (FAILED(hr)) return void(reply.I32(hr));
    const std::uint32_t handle = c.nextHandle++;
    // The count of 1 matches the single reference that the proxy gives back in its release
    // message.
    c.exports[handle] = Connection::Exported{object, 1};
    reply.I32(S_OK).U32(handle);
  }

  void Execute(Connection& c, const wire::Header& h, wire::Reader& args, wire::Writer& reply) {
    if (h.handle == wire::kServerHandle) return CreateInstance(c, h.method, args, reply);
    auto it = c.exports.find(h.handle);
    if (it == c.exports.end()) return void(reply.I32(E_HANDLE));
    // The extra reference keeps the object alive to the end of the call, even if its entry is
    // erased meanwhile.
    ComPtr<IDispatch> target = it->second.object;
    dispatch::AnswerCall(target.Get(), options.dispatchInterfaces, h.method, args, reply);
  }

  // Comparing before subtracting keeps the count from wrapping: a release of 5 against a count of
  // 1 erases the entry. An unknown handle is ignored.
  static void Release(Connection& c, std::uint32_t handle, std::uint32_t count) {
    auto it = c.exports.find(handle);
    if (it == c.exports.end()) return;
    if (count >= it->second.count) c.exports.erase(it);
    else it->second.count -= count;
  }

  void Read(const std::shared_ptr<Connection>& c) {
    wire::Header h;
    wire::Reader args;
    while (wire::Receive(c->fd, &h, &args)) {
      if (h.kind == wire::kCall) {
        auto reply = wire::Message(wire::kReturn, h.callId, 0, 0);
        Run([&] {
          try {
            Execute(*c, h, args, reply);
          } catch (...) {
            // Nothing thrown by a served object leaves the server.
            reply = wire::Message(wire::kReturn, h.callId, 0, 0);
            reply.I32(E_UNEXPECTED);
          }
        });
        // A reply over the limit is replaced by a bare error under the same call id, so the
        // waiting client still gets its return.
        if (reply.size() > wire::kMaxMessage) {
          reply = wire::Message(wire::kReturn, h.callId, 0, 0);
          reply.I32(E_OUTOFMEMORY);
        }
        if (!c->Write(reply)) break;
      } else if (h.kind == wire::kRelease) {
        const std::uint32_t count = args.U32();
        if (!args.AtEnd()) break;
        Run([&] { Release(*c, h.handle, count); });
      } else {
        break;  // nothing else comes from a client: the program is not one of ours
      }
    }
    ::shutdown(c->fd, SHUT_RDWR);
    // What the program held goes with it.
    Run([&] { c->exports.clear(); });
    bool last;
    {
      std::lock_guard lock(mutex);
      last = --open == 0;
    }
    // This runs whenever the number of open connections falls to zero, so it can happen more than
    // once if clients come and go.
    if (last && options.lastClientGone) Run(options.lastClientGone);
    c->ended.store(true);
    Wake();
  }

  // ---- accepting -------------------------------------------------------------------
  void CloseListener() {
    if (listenFd < 0) return;
    ::close(listenFd);
    ::unlink(options.socket.c_str());
    listenFd = -1;
  }

  // Only the accepting thread closes the listener once serving.
  void Accept(int listener) {
    const int fd = wire::Accept(listener, options.sendTimeLimit);
    if (fd < 0) return;
    auto c = std::make_shared<Connection>(fd);
    // A client that has already gone still counts: its end is seen as
    // any other's.
    auto hello = wire::Hello(dispatch::kMagic, dispatch::kVersion);
    // The greeting is written before the reader starts, so it goes out ahead of any reply.
    c->Write(hello);
    std::lock_guard lock(mutex);
    // Stop sets `stopping` under this same lock and copies the list there, so a client that
    // arrives later is dropped here and cannot be missed by Stop.
    if (stopping) return;
    try {
      // The lock is still held while the thread starts. A reader that ends at once has to wait for
      // it, so `open` is raised before it is lowered.
      c->reader = std::thread([this, c] { Read(c); });
    } catch (const std::system_error&) {
      return;
    }
    ++accepted;
    ++open;
    connections.push_back(std::move(c));
    // With a single client the socket path goes away as soon as that client is in; the loop then
    // polls just the wake descriptor.
    if (options.singleClient) CloseListener();
  }

  void AcceptLoop() {
    for (;;) {
      int fd;
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          CloseListener();
          return;
        }
        fd = listenFd;
      }
      pollfd p[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
      ::poll(p, fd >= 0 ? 2 : 1, -1);
      if (p[0].revents & POLLIN) {
        std::uint64_t v;
        // Reading sets the event counter back to zero; otherwise every later poll would return
        // immediately.
        [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
      }
      if (fd >= 0 && (p[1].revents & POLLIN)) Accept(fd);
    }
  }
};

DispatchServer::DispatchServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

DispatchServer::~DispatchServer() {
  Stop();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

// The wake descriptor has to exist before the thread that polls it. On failure the reason is
// written if `error` is given, and a later Stop does nothing because no thread was started.
bool DispatchServer::Start(std::string* error) {
  Impl& m = *impl_;
  m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wakeFd < 0) {
    if (error) *error = "no event descriptor";
    return false;
  }
  m.listenFd = wire::Listen(m.options.socket, error);
  if (m.listenFd < 0) return false;
  try {
    m.acceptor = std::thread([&m] { m.AcceptLoop(); });
  } catch (const std::system_error&) {
    m.CloseListener();
    if (error) *error = "no thread";
    return false;
  }
  return true;
}

void DispatchServer::Stop() {
  Impl& m = *impl_;
  // Makes a second Stop, or one without a successful Start, return at once.
  if (!m.acceptor.joinable()) return;
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
    for (const auto& c : m.connections) ::shutdown(c->fd, SHUT_RDWR);
    // The list is copied so that the waiting and joining below can be done without the lock.
    connections = m.connections;
  }
  m.Wake();
  m.acceptor.join();
  auto allEnded = [&] {
    return std::all_of(connections.begin(), connections.end(), [](const auto& c) { return c->ended.load(); });
  };
  // A connection's last work may wait for the main thread.
  if (IsMainThread()) {
    // Readers may have handed work to the main thread through `run`. Joining them from that thread
    // without pumping would leave each side waiting for the other, so it pumps in rounds of up to
    // a second until all have ended.
    while (!PumpMainUntil(allEnded, 1000ms)) {
    }
  }
  for (auto& c : connections) {
    if (c->reader.joinable()) c->reader.join();
  }
  std::lock_guard lock(m.mutex);
  m.connections.clear();
}

// Counts every client taken on since the start and does not fall; Open below goes down as
// connections end.
std::size_t DispatchServer::Accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t DispatchServer::Open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

}  // namespace kvo::com
