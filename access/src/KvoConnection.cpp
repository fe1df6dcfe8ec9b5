/*
 * Holds this program's client registration at kvogate and sends requests whose answers come back
 * as callbacks. ConnectGate fetches the interface, adds a CallbackRelay as the client and
 * registers the interface for use from other threads. Request arms a RequestEntry with a fresh tag
 * and sleeps until Data_Confirm delivers the answer with that tag or the time runs out. Version
 * groups are cached until the link drops or the connection ends. gateMutex_ keeps connects and
 * disconnects apart; mutex_ guards the state and is let go before calls into kvogate, because the
 * callbacks take it too.
 */
#include "kvo/access/KvoConnection.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::access {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::com::GlobalInterfaceTable;
namespace gate = kvo::gate;
namespace link = kvo::link;

// ---- codes -------------------------------------------------------------------

HRESULT MapGateError(HRESULT gateCode) {
  // The cast lets the cases be compared unsigned, since RPC_E_DISCONNECTED is negative as an
  // HRESULT. A code not listed, other COM failures included, comes out as E_KVO_WRONG_ANSWER.
  switch (static_cast<std::uint32_t>(gateCode)) {
    case 0: return S_OK;
    case 0x21000001: return link::E_KVO_PORT_IN_USE;
    case 0x21000002: return link::E_KVO_PORT_INVALID;
    case 0x21000003: return link::E_KVO_PORT_OPEN;
    case 0x21000004: return link::E_KVO_DRIVER_INIT;
    case 0x21000005: return link::E_KVO_NO_THREAD;
    case 0x22000001: return link::E_KVO_DRIVER_BUSY;
    case 0x22000002:
    case 0x2200000D: return link::E_KVO_NO_CONNECTION;
    case 0x22000003: return link::E_KVO_NO_SUCH_CONNECTION;
    case 0x22000004: return link::E_KVO_REQUEST_PENDING;
    case 0x22000006: return link::E_KVO_REJECTED;
    case 0x22000007: return link::E_KVO_BUSY;
    case 0x22000008: return link::E_KVO_REFUSED;
    // Not kvogate's own: its proxy's word that kvogate went away.
    case static_cast<std::uint32_t>(RPC_E_DISCONNECTED): return link::E_KVO_NO_CONNECTION;
    default: return link::E_KVO_WRONG_ANSWER;
  }
}

HRESULT MapNakReason(int reason) {
  switch (reason) {
    case 0: return S_OK;
    case 1: return link::E_KVO_NAK_1;
    case 2:
    case 5: return link::E_KVO_NAK_2;
    case 3: return link::E_KVO_NAK_3;
    case 4: return link::E_KVO_NAK_4;
    case 6: return link::E_KVO_NAK_6;
    case 7: return link::E_KVO_BUSY;
    default: return link::E_KVO_WRONG_ANSWER;
  }
}

HRESULT MapBlockStatus(int status) {
  if (status == 0 || status == 1) return S_OK;
  if ((status >= 12 && status <= 17) || status == 23) return link::E_KVO_BLOCK_REFUSED;
  if (status == 20) return link::E_KVO_BLOCK_20;
  if (status == 21) return link::E_KVO_BLOCK_21;
  if ((status >= 24 && status <= 33) || status > 40) return link::E_KVO_WRONG_ANSWER;
  // Left for here are 2 to 11, 18, 19, 22, 34 to 40 and negative numbers.
  return link::E_KVO_BLOCK_OTHER;
}

// The second byte is the reason: 7 gives E_KVO_BUSY. Reason 0 would map to S_OK, so it is turned
// into a wrong answer and a refusal never reads as success.
HRESULT RefusalResult(std::span<const BYTE> answer) {
  if (answer.size() < 2) return link::E_KVO_WRONG_ANSWER;
  const HRESULT hr = MapNakReason(answer[1]);
  return hr == S_OK ? link::E_KVO_WRONG_ANSWER : hr;
}

HRESULT CheckAnswer(std::span<const BYTE> answer, BYTE code, std::size_t length) {
  return !answer.empty() && answer[0] == code && answer.size() >= length ? S_OK : link::E_KVO_WRONG_ANSWER;
}

int CompareVersion(const VersionGroup& a, const VersionGroup& b) {
  for (std::size_t i = 2; i < 6; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

VersionGroup MakeVersion(BYTE major, BYTE minor, BYTE revision, BYTE test) {
  return {0, 0, major, minor, revision, test};
}

bool SameProject(std::uint32_t id1, std::uint32_t, std::uint32_t otherId1, std::uint32_t) { return id1 == otherId1; }

// For a module DLLS/libkvolink.so the log is Log/log.txt beside the DLLS folder. A module with
// another name or folder has no log path, and WriteLog then writes nothing.
std::optional<std::filesystem::path> LogPathForModule(const std::filesystem::path& module) {
  const auto folder = module.parent_path();
  if (!kvo::sys::EqualsNoCase(module.filename().string(), "libkvolink.so") ||
      !kvo::sys::EqualsNoCase(folder.filename().string(), "DLLS")) {
    return std::nullopt;
  }
  return kvo::sys::ResolveNoCase(folder.parent_path(), "Log/log.txt");
}

namespace {

// Low byte first: 78 56 34 12 reads as 0x12345678. The caller makes sure that four bytes are there
// from that position on.
std::uint32_t U32(std::span<const BYTE> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A null pointer or a length of 0 or less becomes an empty span, so the handlers need not check
// for either.
std::span<const BYTE> View(const BYTE* data, LONG length) {
  if (!data || length <= 0) return {};
  return {data, static_cast<std::size_t>(length)};
}

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// ---- waiting -----------------------------------------------------------------

bool WaitOnClock(kvo::com::Event& event, std::chrono::milliseconds timeout) {
  // Short real waits, the deadline on the process clock: a test clock that
  // jumps ends the wait at once.
  const std::uint64_t deadline = kvo::sys::TickCount() + static_cast<std::uint64_t>(timeout.count());
  for (;;) {
    const std::uint64_t now = kvo::sys::TickCount();
    if (now >= deadline) return event.Wait(0ms);
    const auto left = std::chrono::milliseconds(deadline - now);
    if (event.Wait(std::min<std::chrono::milliseconds>(left, 20ms))) return true;
  }
}

// ---- request entries -----------------------------------------------------------

LONG NextTag(std::uint32_t* serial, LONG id) {
  *serial = (*serial + 1) & 0x7FFF;
  // The first use carries the plain id.
  return static_cast<LONG>(((*serial - 1) & 0x7FFF) << 16) | TagRequestId(id);
}

LONG RequestEntry::Begin() {
  std::lock_guard lock(mutex_);
  // With id 5 the first request carries tag 5 and the second 0x10005, so a late answer to the
  // first no longer matches. The serial has 15 bits, which keeps the tag positive, and the tags
  // start over after 32768 requests.
  tag_ = NextTag(&serial_, id_);
  open_ = true;
  answered_ = false;
  result_ = 0;
  answer_.clear();
  event_.Reset();
  return tag_;
}

// Takes an answer only for the request now open, and only the first one. Anything late, cancelled
// or repeated gives false and leaves the state alone.
bool RequestEntry::Deliver(LONG tag, LONG result, std::span<const BYTE> data) {
  std::lock_guard lock(mutex_);
  if (!open_ || tag != tag_ || answered_) return false;
  answered_ = true;
  result_ = result;
  answer_.assign(data.begin(), data.end());
  event_.Set();
  return true;
}

void RequestEntry::Cancel() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

// Lasting, as Begin does not clear closed_: a wait without an answer ends now, and later ones fail
// at once.
void RequestEntry::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  event_.Set();
}

bool RequestEntry::Wait(std::chrono::milliseconds timeout, LONG* result, Bytes* answer) {
  {
    // closed_ is checked here because a Begin after Close has reset the event, and the wait would
    // otherwise run its full time.
    std::lock_guard lock(mutex_);
    if (closed_) {
      open_ = false;
      return false;
    }
  }
  // The result of the wait is not used; answered_ under the lock decides. That takes in an answer
  // that came just after the deadline and turns away a wake-up that came from Close alone.
  WaitOnClock(event_, timeout);
  std::lock_guard lock(mutex_);
  open_ = false;
  if (!answered_) return false;
  *result = result_;
  *answer = std::move(answer_);
  answer_.clear();
  return true;
}

// ---- the callback kvogate holds ---------------------------------------------------

// kvogate keeps a reference to its client's callback while the client is
// added. Handing it this relay instead of the object itself lets the
// object die (and leave kvogate) when its last user lets it go.
class CallbackRelay final : public kvo::com::ComObject<IKVOCallback> {
 public:
  explicit CallbackRelay(CKVOConnection* target) : target_(target) {}

  // No call reaches the target after this returns (a call running on this
  // very thread excepted: it is inside the target already).
  void Detach() {
    std::unique_lock lock(mutex_);
    // Clearing target_ first turns new calls away, so active_ can only fall while this waits.
    // Waiting for a call on this very thread would never end.
    target_ = nullptr;
    idle_.wait(lock, [&] { return active_ == 0 || (active_ == 1 && thread_ == std::this_thread::get_id()); });
  }

  HRESULT Connect_Indication(LONG a, LONG b, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Connect_Indication(a, b, n, d); });
  }
  HRESULT Connect_Confirm(LONG a, LONG b, LONG c, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Connect_Confirm(a, b, c, n, d); });
  }
  HRESULT Disconnect_Indication(LONG a, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Disconnect_Indication(a, n, d); });
  }
  HRESULT Disconnected_Indication(LONG a, LONG b) override {
    return Forward([&](CKVOConnection* t) { return t->Disconnected_Indication(a, b); });
  }
  HRESULT Disconnect_Confirm(LONG a, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Disconnect_Confirm(a, n, d); });
  }
  HRESULT ConnectionData_Indication(LONG a, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->ConnectionData_Indication(a, n, d); });
  }
  HRESULT ConnectionData_Confirm(LONG a, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->ConnectionData_Confirm(a, n, d); });
  }
  HRESULT Data_Indication(LONG a, LONG n, const BYTE* d, BYTE l7, LONG r) override {
    return Forward([&](CKVOConnection* t) { return t->Data_Indication(a, n, d, l7, r); });
  }
  HRESULT Data_Confirm(LONG a, LONG b, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Data_Confirm(a, b, n, d); });
  }
  HRESULT Management_Indication(LONG a, LONG b, LONG n, const BYTE* d) override {
    return Forward([&](CKVOConnection* t) { return t->Management_Indication(a, b, n, d); });
  }

 private:
  template <class F>
  HRESULT Forward(F&& call) {
    // The target is called without the lock, so a callback may itself lead to Detach on the same
    // thread. The count in active_ makes a Detach from another thread wait until the call is over.
    // Without a target the call is dropped with S_OK.
    CKVOConnection* target = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!target_) return S_OK;
      target = target_;
      ++active_;
      thread_ = std::this_thread::get_id();
    }
    const HRESULT hr = call(target);
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    idle_.notify_all();
    return hr;
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  CKVOConnection* target_;
  int active_ = 0;  // kvogate makes one client's callbacks one at a time
  std::thread::id thread_;
};

// ---- the connection ---------------------------------------------------------------

CKVOConnection::CKVOConnection() {
  logPath_ = LogPathForModule(kvo::com::ThisModulePath());
  for (LONG id : {kRequestIdSpare, kRequestIdVersion, kRequestIdProjectId}) AddRequestEntry(id);
}

CKVOConnection::~CKVOConnection() {
  // Disconnect first takes the object out of kvogate. The version thread is joined after that, as
  // it uses the entries and other members of this object.
  Disconnect();
  StopVersionThread();
}

// OnDataConfirm reads entries_ without a lock, so entries are to be added before connecting.
// Adding an id again gives back the entry it already has.
RequestEntry& CKVOConnection::AddRequestEntry(LONG id) {
  auto& slot = entries_[id];
  if (!slot) slot = std::make_unique<RequestEntry>(id);
  return *slot;
}

RequestEntry& CKVOConnection::Entry(LONG id) { return *entries_.at(id); }

HRESULT CKVOConnection::Connect(LONG port) {
  std::lock_guard gate(gateMutex_);
  return ConnectGate(port);
}

HRESULT CKVOConnection::Disconnect() {
  std::lock_guard gate(gateMutex_);
  {
    std::lock_guard lock(mutex_);
    // With lostGate_ cleared, RestoreGate does not bring back a connection that was ended on
    // purpose.
    lostGate_ = false;
  }
  return DisconnectGate();
}

HRESULT CKVOConnection::ConnectGate(LONG port) {
  ComPtr<IKVOPool> pool;
  HRESULT hr = kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_ALL);
  if (FAILED(hr) || !pool) return MapGateError(FAILED(hr) ? hr : E_FAIL);
  ComPtr<IKVO> kvo;
  hr = pool->GetKVOInterface(port, 0, kvo.ReleaseAndGetAddressOf());
  if (hr != S_OK || !kvo) return MapGateError(hr != S_OK ? hr : E_FAIL);

  // The state is cleared before the client is added: kvogate's first
  // indication may come before Client_AddEx returns.
  auto relay = kvo::com::MakeObject<CallbackRelay>(this);
  {
    std::lock_guard lock(mutex_);
    pool_ = pool;
    kvo_ = kvo;
    relay_ = relay;
    port_ = port;
    indicationSeen_ = false;
    ForgetController();
  }
  LONG clientId = 0, connected = 0;
  hr = kvo->Client_AddEx(relay.Get(), &clientId, &connected);
  // clientAdded_ is not set yet, so this DisconnectGate clears the state and detaches the relay
  // without calling Client_Remove.
  if (hr != S_OK) {
    DisconnectGate();
    return MapGateError(hr);
  }
  DWORD cookie = 0;
  // The version question runs on a thread of its own; through this table each thread fetches a
  // pointer it may use.
  hr = GlobalInterfaceTable::Instance().RegisterInterfaceInGlobal(kvo.Get(), IKVO::iid, &cookie);
  {
    std::lock_guard lock(mutex_);
    clientId_ = clientId;
    clientAdded_ = true;
    cookie_ = SUCCEEDED(hr) ? cookie : 0;
    // An indication that came during Client_AddEx is newer than the value in connected and must
    // not be overwritten.
    if (!indicationSeen_) linkDown_ = connected != 1;
  }
  if (FAILED(hr)) {
    DisconnectGate();
    return link::E_KVO_NO_THREAD;
  }
  return S_OK;
}

HRESULT CKVOConnection::DisconnectGate() {
  ComPtr<IKVOPool> pool;
  ComPtr<IKVO> kvo;
  ComPtr<CallbackRelay> relay;
  DWORD cookie = 0;
  LONG clientId = 0;
  bool added = false;
  {
    // The members are moved out under the lock and released outside it, because Detach waits for a
    // running callback, which may need mutex_. A second call finds nothing left and returns S_OK.
    std::lock_guard lock(mutex_);
    pool = std::move(pool_);
    kvo = std::move(kvo_);
    relay = std::move(relay_);
    cookie = std::exchange(cookie_, 0);
    clientId = clientId_;
    added = std::exchange(clientAdded_, false);
    ForgetController();
  }
  if (cookie) GlobalInterfaceTable::Instance().RevokeInterfaceFromGlobal(cookie);
  HRESULT hr = S_OK;
  if (kvo && added) hr = MapGateError(kvo->Client_Remove(clientId));
  // The relay is detached last, after kvogate was told to drop the client; from then on no new
  // callback reaches this object.
  if (relay) relay->Detach();
  return hr;
}

// The caller holds mutex_. Raising generation_ marks a version question still running as outdated,
// so its answer is not stored for the next link.
void CKVOConnection::ForgetController() {
  linkDown_ = true;
  infoValid_ = false;
  info_ = {};
  versionValid_ = false;
  ++generation_;
}

bool CKVOConnection::LinkDown() const {
  std::lock_guard lock(mutex_);
  return linkDown_;
}

// Sends a small request just to see whether the proxy still reaches kvogate. The answer is
// dropped, and other errors do not count as gone.
bool CKVOConnection::GateGone() {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  {
    std::lock_guard lock(mutex_);
    if (!clientAdded_) return false;
    kvo = kvo_;
    clientId = clientId_;
  }
  LONG result = 0, type = 0, size = 0;
  BYTE* data = nullptr;
  const HRESULT hr = kvo->Management_Request(clientId, gate::IS_REGISTERED, &result, &type, &size, &data);
  CoTaskMemFree(data);
  return hr == RPC_E_DISCONNECTED;
}

void CKVOConnection::RestoreGate() {
  // Whoever connects or leaves meanwhile decides; nobody waits here.
  std::unique_lock gate(gateMutex_, std::try_to_lock);
  if (!gate.owns_lock()) return;
  LONG port = -1;
  {
    std::lock_guard lock(mutex_);
    if (!clientAdded_ && !lostGate_) return;
    port = port_;
  }
  DisconnectGate();
  const HRESULT hr = ConnectGate(port);
  if (hr != S_OK) {
    WriteLogF("kvogate not reached again: 0x%X (port %d)", static_cast<unsigned>(hr), static_cast<int>(port));
  }
  // Not reached: a later request tries again.
  std::lock_guard lock(mutex_);
  // After a failed try no client is added and GateGone would say false, so lostGate_ is what makes
  // CheckLink try again.
  lostGate_ = hr != S_OK;
  port_ = port;
}

HRESULT CKVOConnection::CheckLink() {
  if (!LinkDown()) return S_OK;
  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    lost = lostGate_;
  }
  // With kvogate present and only the controller's link down, no reconnect is tried.
  if (lost || GateGone()) {
    RestoreGate();
    // A kvogate that another program started again may have its link up.
    if (!LinkDown()) return S_OK;
  }
  return link::E_KVO_NO_CONNECTION;
}

HRESULT CKVOConnection::GetControllerInfo(VersionGroup* info) const {
  std::lock_guard lock(mutex_);
  if (linkDown_ || !infoValid_) return link::E_KVO_NO_CONNECTION;
  *info = info_;
  return S_OK;
}

HRESULT CKVOConnection::CurrentKvo(ComPtr<IKVO>* kvo, LONG* clientId) const {
  DWORD cookie = 0;
  {
    std::lock_guard lock(mutex_);
    cookie = cookie_;
    *clientId = clientId_;
  }
  if (!cookie || FAILED(GlobalInterfaceTable::Instance().Get(cookie, kvo)) || !*kvo) return link::E_KVO_NO_CONNECTION;
  return S_OK;
}

HRESULT CKVOConnection::Request(RequestEntry& entry, LONG rxId, std::span<const BYTE> request, Bytes* answer,
                                BYTE l7ResponseRequired) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  // Begin comes before the send, because the confirm may arrive before Data_Request returns. An
  // entry carries one request at a time: a second Begin would give it a new tag, and the first
  // answer would be refused.
  const LONG tag = entry.Begin();
  const HRESULT sent = kvo->Data_Request(clientId, rxId, static_cast<LONG>(request.size()), request.data(),
                                       l7ResponseRequired, tag);
  if (sent != S_OK) {
    entry.Cancel();
    if (sent == RPC_E_DISCONNECTED) RestoreGate();
    return MapGateError(sent);
  }
  LONG result = 0;
  if (!entry.Wait(kAnswerTimeout, &result, answer)) return link::E_KVO_TIMEOUT;
  if (result != 0) return MapGateError(result);
  return S_OK;
}

HRESULT CKVOConnection::GetVersionGroup(int n, VersionGroup* group) {
  if (n != 1 && n != 2 && n != 4) return link::E_KVO_OUT_OF_RANGE;
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  {
    std::lock_guard lock(mutex_);
    if (linkDown_) return link::E_KVO_NO_CONNECTION;
    if (versionValid_) {
      *group = versions_[n - 1];
      return S_OK;
    }
  }
  if (HRESULT hr = QueryVersion(); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  // The link may have dropped between the answer and this lock, which also makes the cached groups
  // invalid.
  if (linkDown_) return link::E_KVO_NO_CONNECTION;
  if (!versionValid_) return link::E_KVO_WRONG_ANSWER;
  *group = versions_[n - 1];
  return S_OK;
}

HRESULT CKVOConnection::QueryVersion() {
  {
    std::lock_guard lock(versionMutex_);
    // A question still running from an earlier wait is waited for again
    // rather than asked twice (one request per entry at a time).
    if (versionDone_.IsSet()) {
      // The earlier thread has set the event and is at its end. It has to be joined, because
      // assigning to a joinable std::thread ends the program.
      if (versionThread_.joinable()) versionThread_.join();
      std::uint64_t generation = 0;
      {
        std::lock_guard state(mutex_);
        generation = generation_;
      }
      // Reset before the thread starts, as a quick thread could otherwise finish first and have
      // its Set wiped out.
      versionDone_.Reset();
      try {
        versionThread_ = std::thread([this, generation] {
          versionResult_ = VersionRequest(generation);
          versionDone_.Set();
        });
      } catch (const std::system_error&) {
        versionDone_.Set();
        return link::E_KVO_NO_THREAD;
      }
    }
  }
  // The question goes on after this wait ends and may still fill the
  // cache; the caller is told that no answer came in time.
  if (!WaitOnClock(versionDone_, kVersionWait)) return link::E_KVO_TIMEOUT;
  return versionResult_.load();
}

HRESULT CKVOConnection::VersionRequest(std::uint64_t generation) {
  Bytes answer;
  const BYTE request[] = {GetVersion_CMD};
  HRESULT hr = Request(Entry(kRequestIdVersion), kRxApplication, request, &answer);
  if (hr != S_OK) return hr;
  if (answer.empty() || answer[0] != (GetVersion_CMD | kAnswerBit)) return RefusalResult(answer);
  // 37 bytes are the code byte and six groups of six bytes. Group g starts at 1 + 6 * g, so the
  // group at index 3, asked for as number 4, is bytes 19 to 24.
  if (answer.size() < 37) return link::E_KVO_WRONG_ANSWER;
  std::lock_guard lock(mutex_);
  if (generation != generation_) return link::E_KVO_NO_CONNECTION;  // the link went down meanwhile
  for (std::size_t g = 0; g < versions_.size(); ++g) {
    std::copy_n(answer.begin() + 1 + 6 * g, 6, versions_[g].begin());
  }
  versionValid_ = true;
  return S_OK;
}

void CKVOConnection::StopVersionThread() {
  // The lock keeps a new question from starting meanwhile. Closing the entry ends a running wait,
  // so the join need not sit out the answer time.
  std::lock_guard lock(versionMutex_);
  if (!versionThread_.joinable()) return;
  Entry(kRequestIdVersion).Close();
  versionThread_.join();
}

HRESULT CKVOConnection::RequestProjectId(ProjectIdInfo* info) {
  *info = {};
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  VersionGroup manager{};
  if (HRESULT hr = GetVersionGroup(1, &manager); hr != S_OK) return hr;
  // Older application managers know no project ids.
  if (CompareVersion(manager, MakeVersion(0, 1, 0, 0)) <= 0) return S_OK;
  Bytes answer;
  const BYTE request[] = {GetProjectId_CMD};
  if (HRESULT hr = Request(Entry(kRequestIdProjectId), kRxApplication, request, &answer); hr != S_OK) return hr;
  if (answer.empty() || answer[0] != (GetProjectId_CMD | kAnswerBit)) return RefusalResult(answer);
  if (answer.size() < 23) return link::E_KVO_WRONG_ANSWER;
  // Byte 10 tells whether the running ids at 1 and 5 count; byte 9 does so for the stored ids at
  // 11, 15 and 19. The last of them ends at byte 22, hence the 23 above.
  if (answer[10] != 0) {
    info->runningValid = true;
    info->running1 = U32(answer, 1);
    info->running2 = U32(answer, 5);
  }
  if (answer[9] != 0) {
    info->storedValid = true;
    info->stored1 = U32(answer, 11);
    info->stored2 = U32(answer, 15);
    info->stored3 = U32(answer, 19);
  }
  return S_OK;
}

HRESULT CKVOConnection::GetOwnAddress(std::uint32_t* address) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  LONG result = 0, type = 0, size = 0;
  BYTE* data = nullptr;
  const HRESULT hr = kvo->Management_Request(clientId, gate::GET_OWN_ADDRESS, &result, &type, &size, &data);
  std::unique_ptr<BYTE, decltype(&CoTaskMemFree)> owned(data, &CoTaskMemFree);
  if (hr != S_OK) return MapGateError(hr);
  if (type != gate::kDataOwnAddress || size < 4 || !data) return link::E_KVO_WRONG_MANAGEMENT_ANSWER;
  *address = U32({data, 4}, 0);
  return S_OK;
}

// ---- the log -------------------------------------------------------------------------

void CKVOConnection::SetLogPath(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  logPath_ = std::move(path);
}

std::optional<std::filesystem::path> CKVOConnection::LogPath() const {
  std::lock_guard lock(mutex_);
  return logPath_;
}

// LogPath takes mutex_, so the caller must not hold it.
void CKVOConnection::WriteLog(const std::string& text) {
  const auto path = LogPath();
  if (!path) return;
  const kvo::sys::LocalTime t = kvo::sys::Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d, %02d:%02d:%02d, ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string line = stamp + text + "\r\n";
  // One line at a time, appended: several objects and programs share the file.
  std::lock_guard lock(LogMutex());
  // The file is opened and closed for each line; when it cannot be opened, the line is dropped
  // without an error.
  if (std::FILE* f = std::fopen(path->c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

void CKVOConnection::WriteLogF(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteLog(text);
}

// ---- IKVOCallback ------------------------------------------------------------------

void CKVOConnection::OnManagementIndication(LONG type, LONG subtype, std::span<const BYTE> data) {
  if (type == gate::LINK_UP) {
    {
      std::lock_guard lock(mutex_);
      indicationSeen_ = true;
      linkDown_ = false;
      if (subtype == 1 && data.size() >= 5) {
        // The second byte is set to 0 and the last four land at places 2 to 5, where
        // CompareVersion looks.
        info_ = {data[0], 0, data[1], data[2], data[3], data[4]};
        infoValid_ = true;
      }
    }
    // Called after the lock is let go, so a handler may use methods that take mutex_.
    OnLinkState(link::STATUS_LINK_UP);
  } else if (type == gate::LINK_DOWN) {
    {
      std::lock_guard lock(mutex_);
      indicationSeen_ = true;
      ForgetController();
    }
    OnLinkState(link::STATUS_LINK_DOWN);
  }
}

void CKVOConnection::OnDataConfirm(LONG requestId, LONG result, std::span<const BYTE> data) {
  for (auto& [id, entry] : entries_) {
    if (entry->Names(requestId)) {
      // Names picks the entry and Deliver then checks the whole tag. An answer it refuses is
      // dropped here, as is one that no entry names.
      entry->Deliver(requestId, result, data);
      return;
    }
  }
}

HRESULT CKVOConnection::Management_Indication(LONG P_Type, LONG P_Subtype, LONG P_DataLength, const BYTE* P_Data) {
  OnManagementIndication(P_Type, P_Subtype, View(P_Data, P_DataLength));
  return S_OK;
}

HRESULT CKVOConnection::Data_Confirm(LONG P_RequestId, LONG P_ConfirmResult, LONG P_DataLength, const BYTE* P_Data) {
  OnDataConfirm(P_RequestId, P_ConfirmResult, View(P_Data, P_DataLength));
  return S_OK;
}

// The calls from here on are answered with S_OK and otherwise ignored at this level.
HRESULT CKVOConnection::Connect_Indication(LONG, LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::Connect_Confirm(LONG, LONG, LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::Disconnect_Indication(LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::Disconnected_Indication(LONG, LONG) { return S_OK; }
HRESULT CKVOConnection::Disconnect_Confirm(LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::ConnectionData_Indication(LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::ConnectionData_Confirm(LONG, LONG, const BYTE*) { return S_OK; }
HRESULT CKVOConnection::Data_Indication(LONG, LONG, const BYTE*, BYTE, LONG) { return S_OK; }

}  // namespace kvo::access
