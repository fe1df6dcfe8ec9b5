/*
 * Lets a program use an automation object that lives in another process. The class factory starts
 * the registered server, connects to the address it reports, checks its greeting and asks it for
 * an instance, which comes back as a number, the handle. A RemoteDispatch then stands for that
 * handle: it writes each names, invoke or interface request as a message, sends it over its own
 * Channel and reads the reply. The Channel belongs to that one object, so the connection ends when
 * the object is destroyed.
 */
#include "kvo/com/DispatchProxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvo/com/Activation.h"
#include "kvo/com/DispatchWire.h"
#include "kvo/com/Object.h"
#include "kvo/com/ServerStart.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Hooks.h"

namespace kvo::com {

namespace {

using namespace std::chrono_literals;

// The longest wait for the greeting of a server that has accepted the connection.
constexpr auto kHelloWait = 10s;

// What the program's user must know: to stderr and the trace.
void Tell(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  kvo::sys::Trace(text);
}

// The connection to one server process: one call at a time.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { ::close(fd_); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // A call and its return (left in `reply`); RPC_E_DISCONNECTED once the
  // connection has ended.
  HRESULT Call(wire::Writer& message, wire::Reader* reply) {
    // The lock is held from the send until the reply has been read, so a second thread waits for
    // the whole round trip and cannot take the first one's answer.
    std::lock_guard lock(mutex_);
    if (broken_) return RPC_E_DISCONNECTED;
    if (message.size() > wire::kMaxMessage) return E_INVALIDARG;
    // The call id stands after the length and the kind.
    const auto& bytes = message.Finish();
    // The id is put together from four bytes, lowest first: 2A 01 00 00 gives 0x012A, which is
    // 298.
    const std::uint32_t id = bytes[5] | (bytes[6] << 8) | (bytes[7] << 16) | (static_cast<std::uint32_t>(bytes[8]) << 24);
    if (!wire::Send(fd_, message.Finish())) return Break();
    wire::Header h;
    for (;;) {
      if (!wire::Receive(fd_, &h, reply)) return Break();
      // Messages that are not the return for this id are dropped and the wait goes on.
      if (h.kind == wire::kReturn && h.callId == id) break;
    }
    return S_OK;
  }
  // A message for a call: its header, with a call id of its own.
  wire::Writer Start(std::uint32_t handle, std::uint32_t method) {
    // Ids count up from 1, as the counter starts at 0 and the sum is what the message carries.
    // This needs no lock because the counter is atomic.
    return wire::Message(wire::kCall, calls_.fetch_add(1) + 1, handle, method);
  }

  // Gives back the one reference the server counted when it made the object, then ends the
  // connection. No reply is awaited, and a failed send is ignored because the server drops a
  // connection's objects when it ends.
  void Release(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    auto w = wire::Message(wire::kRelease, 0, handle, 0);
    w.U32(1);
    wire::Send(fd_, w.Finish());
    ::shutdown(fd_, SHUT_RDWR);
    broken_ = true;
  }

 private:
  HRESULT Break() {
    ::shutdown(fd_, SHUT_RDWR);
    broken_ = true;
    return RPC_E_DISCONNECTED;
  }

  const int fd_;
  std::mutex mutex_;
  std::atomic<std::uint32_t> calls_{0};
  bool broken_ = false;
};

// The stand-in for the server's object.
class RemoteDispatch final : public ComObject<IDispatch> {
 public:
  RemoteDispatch(std::unique_ptr<Channel> channel, std::uint32_t handle)
      : channel_(std::move(channel)), handle_(handle) {}
  // The release must go out here, while the channel still exists; the member is destroyed, and the
  // socket closed, after this body.
  ~RemoteDispatch() override { channel_->Release(handle_); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    auto w = channel_->Start(handle_, dispatch::kGetIDsOfNames);
    // If the request cannot be written, nothing has been sent and the connection stays usable. The
    // same holds for Invoke below.
    if (HRESULT hr = dispatch::WriteGetIDsOfNames(w, names, count); FAILED(hr)) return hr;
    wire::Reader r;
    if (HRESULT hr = channel_->Call(w, &r); FAILED(hr)) return hr;
    return dispatch::ReadGetIDsOfNamesReply(r, count, ids);
  }
  // Exception details do not cross the connection, so the EXCEPINFO is left as it was. The caller
  // gets the HRESULT, the result, changed by-reference texts and, on failure, the argument index.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argErr) override {
    auto w = channel_->Start(handle_, dispatch::kInvoke);
    if (HRESULT hr = dispatch::WriteInvoke(w, id, flags, params, argErr); FAILED(hr)) return hr;
    wire::Reader r;
    if (HRESULT hr = channel_->Call(w, &r); FAILED(hr)) return hr;
    return dispatch::ReadInvokeReply(r, params, result, argErr);
  }

 protected:
  // The server's dispatch interfaces have nothing but IDispatch's methods.
  HRESULT QueryExtra(REFIID riid, void** ppv) override {
    bool known;
    {
      std::lock_guard lock(mutex_);
      known = served_.count(riid) != 0;
    }
    if (!known) {
      auto w = channel_->Start(handle_, dispatch::kQueryInterface);
      w.Guid(riid);
      wire::Reader r;
      HRESULT hr = channel_->Call(w, &r);
      if (FAILED(hr)) return hr;
      hr = r.I32();
      if (!r.AtEnd()) return RPC_E_DISCONNECTED;
      if (hr != S_OK) return E_NOINTERFACE;
      std::lock_guard lock(mutex_);
      served_.insert(riid);
    }
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }

 private:
  std::unique_ptr<Channel> channel_;
  const std::uint32_t handle_;
  std::mutex mutex_;
  std::set<IID> served_;
};

// Splits the registered text at white space, without regard to quotes: `-a "b c"` becomes three
// words. A missing or blank value gives the single word -Embedding.
std::vector<std::string> ServerArguments(REFCLSID clsid) {
  const std::string key = "CLSID\\" + GuidToString(clsid) + "\\LocalServer32";
  const auto text = kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key, "Arguments");
  std::vector<std::string> words;
  std::istringstream in(text.value_or(""));
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) words.push_back("-Embedding");
  return words;
}

class Factory final : public ComObject<IClassFactory> {
 public:
  explicit Factory(DispatchClass cls) : ComObject(NotCounted{}), cls_(std::move(cls)) {}

  // Each step that fails before the greeting is accepted tells the user the reason, since the
  // caller sees only an HRESULT. Every successful call opens a connection of its own.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    const std::string program = RegisteredServerPath(cls_.clsid, CLSCTX_LOCAL_SERVER);
    if (program.empty()) return REGDB_E_CLASSNOTREG;
    const auto started = StartServer(program, ServerArguments(cls_.clsid), cls_.startWait);
    if (!started.started) {
      Tell(started.error);
      return CO_E_SERVER_EXEC_FAILURE;
    }
    if (!started.serving) {
      Tell("the server " + program + (started.timedOut ? " did not start in time" : " did not start") +
           "; the reason is in " + cls_.log.string());
      return CO_E_SERVER_EXEC_FAILURE;
    }
    const int fd = wire::Connect(started.text);
    // After a bad greeting the descriptor is closed here, as no Channel owns it yet. After a good
    // one the Channel takes it over and closes it on every later path.
    if (fd >= 0 && !wire::ReceiveHello(fd, dispatch::kMagic, dispatch::kVersion, kHelloWait)) ::close(fd);
    else if (fd >= 0) return Create(std::make_unique<Channel>(fd), riid, ppv);
    Tell("the server " + program + " does not answer at \"" + started.text + "\"; the reason is in " + cls_.log.string());
    return CO_E_SERVER_EXEC_FAILURE;
  }
  // Holds or frees this module only; nothing is sent to a server.
  HRESULT LockServer(BOOL lock) override {
    if (lock) ModuleLock::Lock();
    else ModuleLock::Unlock();
    return S_OK;
  }

 private:
  // On an early return the channel is destroyed with its socket, and the server then drops
  // whatever it had made for this connection.
  HRESULT Create(std::unique_ptr<Channel> channel, REFIID riid, void** ppv) {
    auto w = channel->Start(wire::kServerHandle, wire::kCreateInstance);
    w.Guid(cls_.clsid).Guid(riid);
    wire::Reader r;
    HRESULT hr = channel->Call(w, &r);
    if (FAILED(hr)) return hr;
    hr = r.I32();
    if (FAILED(hr)) return hr;
    const std::uint32_t handle = r.U32();
    // The server numbers its objects from 1, so a zero handle, like left-over bytes, means the
    // reply cannot be relied on.
    if (!r.AtEnd() || handle == 0) return RPC_E_DISCONNECTED;
    auto object = MakeObject<RemoteDispatch>(std::move(channel), handle);
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
  }

  DispatchClass cls_;
};

}  // namespace

// Only makes the factory; the server is not started until CreateInstance is called.
HRESULT GetDispatchProxyClassObject(const DispatchClass& cls, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto factory = MakeObject<Factory>(cls);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

}  // namespace kvo::com
