/*
 * Talks to a controller's boot code through kvogate, a COM server, to load firmware into the
 * controller and to read firmware, header and production data back out. Connecting creates the
 * pool, fetches an interface for the port and registers a callback object; what arrives there is
 * stored in Shared under its mutex and wakes the waiting thread. An exchange builds a message,
 * hands it to kvogate, waits for the confirm and then for the controller's answer, whose code
 * decides the next step. The transfers run only while Shared's state is COM_KVO_BOOTCODE_MODE, so
 * the port must be connected and boot mode reached first.
 */
#include "kvo/fwloader/BootConnection.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <tuple>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/sys/Clock.h"

namespace kvo::fwloader {

namespace gate = kvo::gate;
using namespace std::chrono_literals;

// Owned jointly by the connection and its callback object, so an indication that comes in late
// still finds valid memory after the connection is gone. Its fields are read and written under the
// mutex.
struct CBootConnection::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  BootHost* host = nullptr;  // cleared when the connection goes
  // The order of the COM_ values matters: Client_Remove tests for "below COM_CONNECTED" and
  // NoteGateLost for "above" it. ConnectOnce raises the state to COM_CREATED and COM_CONNECTED;
  // the two KVO modes are set by Management_Indication.
  int state = COM_NONE;
  // Set by Data_Confirm, cleared by Send before a request goes out and by Wait once it has waited.
  bool confirm = false;
  // Answers not yet taken, oldest first (code, reason): a controller's
  // answer and the block it sends right after it both wait their turn.
  std::deque<std::pair<std::uint8_t, std::uint8_t>> indications;
  std::uint8_t lastCode = 0;  // of the answer taken last
  std::uint8_t lastReason = 0;
  // One slot for a whole block message, code and number bytes included. The callback fills it and
  // UploadFirmare empties it; while it is full a further block is not stored.
  std::optional<std::vector<std::uint8_t>> pendingBlock;
  std::uint32_t uploadSize = 0;
  int uploadSteps = 0;
  FirmwareBuffers buffers;
};

namespace {

std::string Num(long long n) { return std::to_string(n); }

// The answers whose second byte is a reason. For other codes that byte may be payload, and the
// callback queues 255 in its place.
bool HasReason(std::uint8_t code) {
  switch (code) {
    case 11: case 12: case 13: case 17: case 19: case 20: case 24: case 26:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The loader's callback object that kvogate holds: it records what arrives
// and wakes the main thread's wait.
class LoaderCallback final : public kvo::com::ComObject<IKVOCallback> {
 public:
  explicit LoaderCallback(std::shared_ptr<CBootConnection::Shared> shared) : shared_(std::move(shared)) {}

  HRESULT Connect_Indication(LONG, LONG, LONG, const BYTE*) override { return E_NOTIMPL; }
  HRESULT Connect_Confirm(LONG, LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnect_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnected_Indication(LONG, LONG) override { return S_OK; }
  HRESULT Disconnect_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }

  // The payload is stored before the code is queued, both under one lock, so whoever takes an ACK
  // from the queue finds the buffers already filled.
  HRESULT Data_Indication(LONG, LONG n, const BYTE* d, BYTE, LONG) override {
    if (n <= 0 || !d) return S_OK;
    auto& s = *shared_;
    {
      std::lock_guard lock(s.mutex);
      const std::uint8_t code = d[0];
      const std::size_t length = static_cast<std::size_t>(n);
      switch (code) {
        case boot::FWUploadBlock_CMD:
          if (s.pendingBlock) {
            if (s.host) s.host->PostMessageBox("DATA_INDICATION UploadBlock Not read ", "DATA RECEIVED FROM KVO");
          } else {
            s.pendingBlock.emplace(d, d + n);
          }
          break;
        case boot::PDUpload_ACK:
          s.buffers.StoreProductionData(d, length);
          break;
        case boot::FWUpload_ACK:
          // The size is four bytes, lowest first, after the code: 10 27 00 00 gives 10000, and
          // 10000 / 67 gives 149 steps. The top byte is widened to unsigned before its shift,
          // since a value of 80 or more would run into the sign bit of an int. A message shorter
          // than five bytes counts as size 0.
          s.uploadSize = length >= 5 ? static_cast<std::uint32_t>(d[1] | d[2] << 8 | d[3] << 16 |
                                                                   static_cast<std::uint32_t>(d[4]) << 24)
                                     : 0;
          s.uploadSteps = static_cast<int>(s.uploadSize / 67);
          break;
        case boot::FWHUpload_ACK:
          s.buffers.StoreHeader(d, length);
          break;
        default:
          break;
      }
      // For example 12 followed by 3 is queued as (12, 3), a lone 12 as (12, 255), and 14 with
      // whatever follows as (14, 255).
      s.indications.emplace_back(code, HasReason(code) && n >= 2 ? d[1] : 255);
    }
    // Notified after the lock is released, so the woken thread does not run straight into a mutex
    // still held here.
    s.changed.notify_all();
    return S_OK;
  }

  // The arguments are not looked at: a confirm counts for the request sent last, which works
  // because one request is in flight at a time.
  HRESULT Data_Confirm(LONG, LONG, LONG, const BYTE*) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->confirm = true;
    }
    shared_->changed.notify_all();
    return E_NOTIMPL;
  }

  // Keeps the state in step with the link. On LINK_UP the first data byte tells boot code from
  // normal mode; a zero byte, or no data, leaves the state as it was.
  HRESULT Management_Indication(LONG type, LONG, LONG n, const BYTE* d) override {
    auto& s = *shared_;
    {
      std::lock_guard lock(s.mutex);
      // Only COM_NONE is turned away. COM_CREATED must pass, because kvogate may report the link
      // before Client_Add has returned.
      if (s.state == COM_NONE) return S_OK;
      if (type == gate::LINK_UP && n >= 1 && d) {
        if (d[0] == gate::kControllerBootCode) {
          s.state = COM_KVO_BOOTCODE_MODE;
        } else if (d[0] != 0) {
          s.state = COM_KVO_ONLINE_NORMAL_MODE;
        } else if (s.host) {
          s.host->PostMessageBox("KVO Controller can Not be updated via Firmware Loader, KVO Controller Version 6.1",
                                 "Message");
        }
      } else if (type == gate::LINK_DOWN) {
        // The client is still registered with kvogate, only the controller is gone, so the state
        // falls back to COM_CONNECTED and no further.
        s.state = COM_CONNECTED;
      }
      // Called with the lock held, which keeps the destructor from clearing the host in the middle
      // of the call. The mutex is not recursive, so the host must not call State() or read the
      // buffers from inside this call on the same thread.
      if ((type == gate::LINK_UP || type == gate::LINK_DOWN) && s.host) s.host->ConnectionChanged();
    }
    s.changed.notify_all();
    return S_OK;
  }

 private:
  std::shared_ptr<CBootConnection::Shared> shared_;
};

// The callback reaches the host through the pointer in Shared, which can be cleared; the
// connection's own methods use host_, so the host must outlive this object.
CBootConnection::CBootConnection(BootHost& host) : host_(host), shared_(std::make_shared<Shared>()) {
  shared_->host = &host;
}

CBootConnection::~CBootConnection() {
  {
    // The host is cleared before unregistering, so that an indication arriving during
    // Client_Remove no longer reaches it.
    std::lock_guard lock(shared_->mutex);
    shared_->host = nullptr;
  }
  Client_Remove();
  if (callback_) {
    // Gives back the extra reference ConnectOnce took with AddRef; Reset then drops the one
    // callback_ itself holds.
    callback_->Release();
    callback_.Reset();
  }
}

int CBootConnection::State() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

LONG CBootConnection::Port() const { return port_; }

// The function runs with the lock held, so it must not call State(), LastReason() or another
// buffer method: locking the mutex twice on one thread is undefined. The same holds for
// VisitBuffers.
void CBootConnection::EditBuffers(const std::function<void(FirmwareBuffers&)>& fn) {
  std::lock_guard lock(shared_->mutex);
  fn(shared_->buffers);
}

void CBootConnection::VisitBuffers(const std::function<void(const FirmwareBuffers&)>& fn) const {
  std::lock_guard lock(shared_->mutex);
  fn(shared_->buffers);
}

// Belongs to the answer Wait took last, 255 when that answer carried no reason, so it has to be
// read before the next wait.
std::uint8_t CBootConnection::LastReason() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lastReason;
}

std::array<std::uint8_t, kHeaderSize> CBootConnection::Header() const {
  return ReadBuffers([](const FirmwareBuffers& b) { return b.header; });
}

std::string CBootConnection::HeaderText() const {
  return ReadBuffers([](const FirmwareBuffers& b) { return b.HeaderText(); });
}

std::array<std::uint8_t, kProductionDataSize> CBootConnection::ProductionData() const {
  return ReadBuffers([](const FirmwareBuffers& b) { return b.productionData; });
}

void CBootConnection::Message(std::string_view key) { host_.Message(Text(key), Text("IDS_MB_ERR_CAPTION")); }

void CBootConnection::ShowDriverError(HRESULT hr) {
  // The fallback for results not listed, including S_OK when kvogate returned no interface.
  const char* key = "IDS_MB_19_TEXT";
  switch (hr) {
    case gate::CommandFailed_PortInUse: key = "IDS_MB_23_TEXT"; break;
    case gate::CommandFailed_PortInvalid: key = "IDS_MB_22_TEXT"; break;
    case gate::CommandFailed_PortOpen: key = "IDS_MB_21_TEXT"; break;
    case gate::CommandFailed_DriverInit: key = "IDS_MB_20_TEXT"; break;
    case gate::CommandFailed_ResourcesLow: key = "IDS_MB_24_TEXT"; break;
    default: break;
  }
  Message(key);
}

// Recognises a kvogate process that has gone. The flag makes the next ConnectPort build everything
// anew; other failures return false and are left to the caller to show.
bool CBootConnection::NoteGateLost(HRESULT hr) {
  if (hr != RPC_E_DISCONNECTED) return false;
  host_.Log("kvogate connection lost");
  gateLost_ = true;
  {
    std::lock_guard lock(shared_->mutex);
    // Lowers the state but does not raise it: boot mode becomes COM_CONNECTED, so InBootMode stops
    // a running transfer, while COM_CREATED stays as it is.
    if (shared_->state > COM_CONNECTED) shared_->state = COM_CONNECTED;
  }
  host_.ConnectionChanged();
  return true;
}

// ---- connecting -------------------------------------------------------------------

HRESULT CBootConnection::ConnectPort(LONG port) {
  port_ = port;
  HRESULT hr = S_OK;
  // A kvogate that is gone cannot be asked again: a new one is started.
  const auto startAgain = [this] {
    gateLost_ = false;
    kvo_.Reset();
    pool_.Reset();
    // The callback object was handed to the kvogate that went: the new one
    // gets an object of its own.
    if (callback_) {
      callback_->Release();
      callback_.Reset();
    }
    std::lock_guard lock(shared_->mutex);
    // COM_NONE sends the next ConnectOnce through both its stages, creating pool and callback
    // again.
    shared_->state = COM_NONE;
  };
  if (gateLost_) startAgain();
  // The second attempt happens only when the first one found kvogate gone. If that fails the same
  // way, startAgain still clears up and the second result is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    hr = ConnectOnce(port);
    if (!gateLost_) break;
    startAgain();
  }
  return hr;
}

HRESULT CBootConnection::ConnectOnce(LONG port) {
  // Two stages chosen by state: create the pool, then fetch the interface and register. From
  // COM_CONNECTED upwards neither runs and S_OK comes back, so moving to another port goes through
  // ReconnectPort, which unregisters first.
  HRESULT hr = S_OK;
  if (State() == COM_NONE) {
    if (!comInitialised_) {
      // In the multithreaded apartment kvogate's calls can come in on other threads, which is why
      // Shared needs its lock.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      comInitialised_ = true;
    }
    // Remote servers are not offered everywhere: then in-process and local.
    hr = CoCreateInstance(gate::CLSID_KVOPool, nullptr, CLSCTX_SERVER, IKVOPool::iid, pool_.PutVoid());
    if (hr == E_INVALIDARG) {
      hr = CoCreateInstance(gate::CLSID_KVOPool, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IKVOPool::iid,
                            pool_.PutVoid());
    }
    host_.Log("CreateInstance() Hresult= " + Num(hr));
    if (hr == S_OK && pool_) {
      if (!callback_) {
        callback_ = kvo::com::MakeObject<LoaderCallback>(shared_);
        if (!callback_) {
          Message("IDS_MB_18_TEXT");
          return E_OUTOFMEMORY;
        }
        // An extra reference on top of the one callback_ holds. Each place that resets callback_
        // calls Release first to match it.
        host_.Log("callback->AddRef() RefCount= " + Num(callback_->AddRef()));
      }
      std::lock_guard lock(shared_->mutex);
      shared_->state = COM_CREATED;
    }
  }
  if (State() == COM_CREATED) {
    hr = pool_->GetKVOInterface(port, 0, kvo_.ReleaseAndGetAddressOf());
    host_.Log("GetKVOInterface() Hresult= " + Num(hr));
    if (hr != S_OK || !kvo_) {
      kvo_.Reset();
      // No message box for a lost kvogate: the flag is now set and ConnectPort decides whether to
      // try again.
      if (NoteGateLost(hr)) return hr;
      ShowDriverError(hr);
      // S_OK without an interface is turned into E_FAIL, so the caller does not take the port for
      // connected.
      return hr == S_OK ? E_FAIL : hr;
    }
    hr = kvo_->Client_Add(callback_.Get(), &clientId_);
    host_.Log("Client_Add() Hresult= " + Num(hr) + " ClientId =" + Num(clientId_));
    if (hr != S_OK) {
      kvo_.Reset();
      if (NoteGateLost(hr)) return hr;
      Message("IDS_MB_18_TEXT");
      return hr;
    }
    std::lock_guard lock(shared_->mutex);
    // kvogate's first indication may have come already and moved it on.
    if (shared_->state == COM_CREATED) shared_->state = COM_CONNECTED;
  }
  return hr;
}

HRESULT CBootConnection::ReconnectPort(LONG port) {
  Client_Remove();
  return ConnectPort(port);
}

void CBootConnection::Client_Remove() {
  // Does nothing unless a client is registered, so the destructor, ReconnectPort and KillComObject
  // can call it in whatever state they find.
  if (State() < COM_CONNECTED || !kvo_) return;
  const HRESULT hr = kvo_->Client_Remove(clientId_);
  host_.Log("Client_Remove() Hresult= " + Num(hr) + " ClientId =" + Num(clientId_));
  if (hr == RPC_E_DISCONNECTED) gateLost_ = true;
  // Detached so that the reference count Release returns can be logged; kvo_ is empty afterwards
  // and does not release a second time.
  IKVO* kvo = kvo_.Detach();
  host_.Log("Release() Hresult= " + Num(kvo->Release()));
  std::lock_guard lock(shared_->mutex);
  // Pool and callback object are kept, so the next ConnectPort starts at GetKVOInterface.
  shared_->state = COM_CREATED;
}

HRESULT CBootConnection::ConnectBootCodeMode() {
  // Asks for the link status first and requests boot code unless the controller is already there.
  // S_OK does not mean boot mode is reached: the state changes when kvogate later reports LINK_UP
  // with the boot code type.
  if (!kvo_) return E_FAIL;
  LONG result = 0, type = 0, size = 0;
  BYTE* data = nullptr;
  HRESULT hr = kvo_->Management_Request(clientId_, gate::CONNECT_STATUS, &result, &type, &size, &data);
  std::optional<BYTE> controllerType;
  // Copied out before the memory is freed. An empty optional does not compare equal to 0, so an
  // answer without data is not mistaken for controller type 0.
  if (data && size >= 1) controllerType = data[0];
  CoTaskMemFree(data);
  const std::string prefix = "ConnectBootCodeMode() Management_Request ";
  if (hr != S_OK) {
    host_.Log(prefix + "Failed hRes:" + Num(hr));
    NoteGateLost(hr);
    return hr;
  }
  if (result == gate::LINK_UP) {
    host_.Log(prefix + "CONNECT_STATUS :  KVO NORMAL MODE");
    if (type == gate::kDataControllerInfo && controllerType == 0) {
      host_.Log(prefix + "CONNECT_STATUS :  UNKNOWN !!!");
      Message("IDS_MB_17_TEXT");
      return -1;
    }
    if (type != gate::kDataControllerInfo) host_.Log(prefix + "Unknow DATATYPE ");
    const int state = State();
    if (state == COM_KVO_BOOTCODE_MODE) return S_OK;
    if (state != COM_CONNECTED && state != COM_KVO_ONLINE_NORMAL_MODE) {
      host_.Log("ConnectBootCodeMode() COM_Status !=COM_CONNECTED eller COM_Status !=COM_KVO_ONLINE_NORMAL_MODE");
      return S_OK;
    }
  } else {
    host_.Log(prefix + (result == gate::LINK_DOWN ? "CONNECT_STATUS :  NO Connection to KVO"
                                                  : "CONNECT_STATUS :  UNKNOWN !!!"));
    host_.Log(prefix + " P_Result:" + Num(result));
  }
  // Cleared because the old pointer has been freed: if the next call left it untouched, it would
  // be freed twice.
  data = nullptr;
  // Sent with the link down or its status unknown as well; those cases differ only in the log.
  hr = kvo_->Management_Request(clientId_, gate::CONNECT_BOOTCODE, &result, &type, &size, &data);
  CoTaskMemFree(data);
  if (hr != S_OK && !NoteGateLost(hr)) Message("IDS_MB_16_TEXT");
  return hr;
}

void CBootConnection::KillComObject() {
  // Resets the controller, then takes the connection down to COM_NONE. A refused reset is only
  // logged, since the rest has to be released either way.
  if (kvo_) {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    const HRESULT hr = kvo_->Management_Request(clientId_, gate::RESET_CONTROLLER, &result, &type, &size, &data);
    CoTaskMemFree(data);
    const char* what = "CommandFailed Unknown Error";
    switch (hr) {
      case S_OK: what = "KVO RESET SUCCESS"; break;
      case gate::CommandFailed_ResourcesLow: what = "CommandFailed_ResourcesLow"; break;
      case gate::CommandFailed_DriverBusy: what = "CommandFailed_DriverBusy"; break;
      case gate::CommandFailed_ClientNotRegistered: what = "CommandFailed_ClientNotRegistered"; break;
      default: break;
    }
    host_.Log(std::string("KillComObject() Management_Request RESET CONTROLLER:  ") + what);
  }
  Client_Remove();
  // Client_Remove returns early below COM_CONNECTED and would then leave the interface set.
  kvo_.Reset();
  if (State() != COM_NONE) {
    if (callback_) {
      callback_->Release();
      callback_.Reset();
    }
    pool_.Reset();
    std::lock_guard lock(shared_->mutex);
    shared_->state = COM_NONE;
  }
}

// ---- waiting and sending ------------------------------------------------------------

bool CBootConnection::WaitFor(const std::function<bool(const Shared&)>& done, std::uint64_t ms) {
  // Waits in slices of at most 10 ms so that the host's Pump keeps getting its turn; a single long
  // wait would hold this thread until the answer or the timeout.
  auto& s = *shared_;
  const std::uint64_t start = kvo::sys::TickCount();
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      // Tested before the deadline, so something that has already arrived counts even when no time
      // is left.
      if (done(s)) return true;
    }
    const std::uint64_t elapsed = kvo::sys::TickCount() - start;
    if (elapsed >= ms) return false;
    // Pumped without the lock, so that whatever runs in there may read the state or the buffers.
    host_.Pump();
    const auto left = std::chrono::milliseconds(ms - elapsed);
    std::unique_lock lock(s.mutex);
    // The condition is tested again under the lock before sleeping, so a notification that came
    // during Pump is not missed.
    s.changed.wait_for(lock, std::min<std::chrono::milliseconds>(10ms, kvo::sys::RealWait(left)),
                       [&] { return done(s); });
  }
}

bool CBootConnection::Wait(bool indication, std::uint8_t* code) {
  const bool arrived = WaitFor(
      [indication](const Shared& s) { return indication ? !s.indications.empty() : s.confirm; }, kWaitMs);
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (indication) {
    if (arrived) {
      // Still there after the lock was let go in between: the callback only appends, and entries
      // are removed by Wait and Send, which belong on one thread.
      std::tie(s.lastCode, s.lastReason) = s.indications.front();
      s.indications.pop_front();
    }
    // After a timeout this is the code of an earlier answer, so callers must look at the return
    // value first.
    if (code) *code = s.lastCode;
  } else {
    s.confirm = false;
  }
  return arrived;
}

bool CBootConnection::WaitCallbackDataConfirm() { return Wait(false, nullptr); }

bool CBootConnection::WaitCallbackDataIndication(std::uint8_t* code) { return Wait(true, code); }

void CBootConnection::SetMessage(std::uint8_t code, const std::uint8_t* data, std::size_t length) {
  message_.assign(1, code);
  if (data) message_.insert(message_.end(), data, data + length);
}

bool CBootConnection::Send(const std::string& what) {
  // Lets DownloadFirmare tell a message kvogate refused from one that was sent but went
  // unanswered.
  sendTaken_ = false;
  if (!kvo_) return false;
  {
    // What is still waiting from an exchange that ended early answers
    // nothing sent from now on.
    std::lock_guard lock(shared_->mutex);
    shared_->confirm = false;
    shared_->indications.clear();
  }
  // Confirm and answer may arrive before this call returns. Hence the clearing comes before it, as
  // clearing afterwards could discard them, and the lock is released, as the callback needs it.
  const HRESULT hr = kvo_->Data_Request(clientId_, boot::kRxId, static_cast<LONG>(message_.size()), message_.data(),
                                        0, 0);
  host_.Log(what + Num(hr));
  NoteGateLost(hr);
  sendTaken_ = hr == S_OK;
  return sendTaken_;
}

bool CBootConnection::InBootMode(const char* exchange) {
  // Tested again before each message of a transfer, so a link that drops on the way ends it.
  const int state = State();
  if (state == COM_KVO_BOOTCODE_MODE) return true;
  host_.Log(std::string(exchange) + " NOT in BOOTCODE MODE COM_STATUS:" + Num(state));
  return false;
}

bool CBootConnection::Exchange(const std::string& requestLog, const char* exchange, std::uint8_t* code) {
  // True says only that some answer came; the caller must still tell acceptance from refusal by
  // the code. Confirm and answer each have their own time limit.
  if (!Send(requestLog)) return false;
  if (!WaitCallbackDataConfirm()) {
    host_.Log(std::string(exchange) + " WaitCallbackDataConfirm TIMEOUT");
    return false;
  }
  if (!WaitCallbackDataIndication(code)) {
    host_.Log(std::string(exchange) + " WaitCallbackDataIndication TIMEOUT");
    return false;
  }
  return true;
}

// ---- the exchanges --------------------------------------------------------------------

bool CBootConnection::DownloadFirmare() {
  // Each round sends what next asks for and lets the answer choose the following step. Two records
  // go as start, block 1, block 2, finished; if block 2 is refused, cancel and block 2 again come
  // before finished.
  enum class Next { Start, Cancel, Block } next = Next::Start;
  // Counted once for the whole run. The store must not shrink meanwhile, because records are later
  // indexed without a further check and the lock is free between messages.
  const std::size_t records = ReadBuffers([](const FirmwareBuffers& b) { return b.downloadStore.size(); });
  // The record in flight: sent again after a refusal, the next one only
  // once the controller acknowledged it, so none is ever skipped.
  downloadPosition_ = 1;
  std::size_t acknowledged = 0;
  int refusals = 0;  // of the record in flight
  bool giveUp = false;
  incomplete_ = false;
  // Once the start was sent, a failure may leave part of a firmware in the
  // controller; a refused start leaves it as it was.
  const auto fail = [this](bool started) {
    incomplete_ = started;
    return false;
  };
  bool started = false;
  for (;;) {
    if (!InBootMode("DownloadFirmare")) return fail(started);
    switch (next) {
      case Next::Start:
        SetMessage(boot::FWDownload_CMD);
        progress_ = 0;
        host_.SetProgressRange(BootHost::Bar::Download, static_cast<int>(records));
        host_.SetProgress(BootHost::Bar::Download, 0);
        host_.Log("Send FWDownload_CMD");
        break;
      case Next::Cancel:
        SetMessage(boot::FWDownloadCancel_CMD);
        host_.Log("Send FWDownloadCancel_CMD");
        break;
      case Next::Block:
        // Past the last record the block step turns into the finish message.
        if (downloadPosition_ > records) {
          SetMessage(boot::FWDownloadFinished_CMD);
          host_.Log("Send FWDownloadFinished_CMD");
        } else {
          // Low byte first: record 300 goes as 2C 01. The largest number ReadFirmwareRecords
          // allows, 19999, is 4E1F in hexadecimal and fits.
          const std::uint8_t number[2] = {static_cast<std::uint8_t>(downloadPosition_ & 0xFF),
                                          static_cast<std::uint8_t>(downloadPosition_ >> 8)};
          SetMessage(boot::FWDownloadBlock_CMD, number, 2);
          VisitBuffers([&](const FirmwareBuffers& b) {
            const auto& r = b.downloadStore[downloadPosition_ - 1];
            message_.insert(message_.end(), r.begin(), r.end());
          });
          host_.Log("Send FWDownloadBlock_CMD No" + Num(static_cast<long long>(downloadPosition_)));
        }
        break;
    }
    const std::uint8_t sent = message_[0];
    // Noted before the answer is known: after a timeout nobody can tell whether the controller has
    // begun, so it counts as begun.
    started = started || sent == boot::FWDownload_CMD;
    std::uint8_t code = 0;
    if (!Exchange("DownloadFirmare Data_Request HRESULT:", "DownloadFirmare", &code)) {
      // A start that kvogate did not take never reached the controller.
      if (sent == boot::FWDownload_CMD && !sendTaken_) started = false;
      return fail(started);
    }
    const std::uint8_t reason = LastReason();
    // An ACK code accepts; the request's own command code coming back refuses it. An ACK or block
    // refusal that does not fit the message just sent ends the transfer.
    switch (code) {
      case boot::FWDownload_ACK:
        host_.Log("Receive DownloadFirmare FWDownload ACK ");
        if (sent != boot::FWDownload_CMD) return fail(started);
        next = Next::Block;
        break;
      case boot::FWDownloadBlock_ACK:
        host_.Log("Receive DownloadFirmare FWDownload BLOCK ACK ");
        if (sent != boot::FWDownloadBlock_CMD) return fail(started);
        ++acknowledged;
        ++downloadPosition_;
        refusals = 0;
        host_.SetProgress(BootHost::Bar::Download, ++progress_);
        next = Next::Block;
        break;
      case boot::FWDownloadCancel_ACK:
        host_.Log("Receive DownloadFirmare FWDownloadCancel ACK");
        // After too many refusals the cancel is still sent and acknowledged before the transfer
        // fails.
        if (sent != boot::FWDownloadCancel_CMD || giveUp) return fail(started);
        next = Next::Block;  // the refused record again
        break;
      case boot::FWDownloadBlock_CMD:
        host_.Log("Receive DownloadFirmare FWDownloadBlock NAK NAK_REASON:" + Num(reason));
        if (sent != boot::FWDownloadBlock_CMD) return fail(started);
        // Counted per record, as an acknowledged block sets it back to 0. With a limit of 3 the
        // fourth refusal in a row would give up.
        giveUp = ++refusals > kBlockRepeats;
        next = Next::Cancel;
        break;
      case boot::FWDownloadFinished_ACK:
        host_.Log("Receive DownloadFirmare FWDownloadFinshed ACK");
        if (sent != boot::FWDownloadFinished_CMD || acknowledged != records) return fail(started);
        return true;
      case boot::FWDownloadFinished_CMD:
        host_.Log("Receive DownloadFirmare FWDownloadFinshed NAK NAK_Reason:" + Num(reason));
        return fail(started);
      case boot::FWDownload_CMD:
        // The controller refused to begin: its firmware is as it was.
        host_.Log("Receive DownloadFirmare UNKNOWN INDICATION :" + Num(code));
        Message("IDS_MB_15_TEXT");
        return fail(sent != boot::FWDownload_CMD);
      default:
        host_.Log("Receive DownloadFirmare UNKNOWN INDICATION :" + Num(code));
        Message("IDS_MB_15_TEXT");
        return fail(started);
    }
  }
}

bool CBootConnection::UploadFirmare() {
  // The roles turn here: the controller sends the blocks, and the answer to each acknowledgement
  // is the next block or the end. A block left from an earlier run must go, or it would keep the
  // slot full when the first new one arrives.
  EditBuffers([&](FirmwareBuffers& b) {
    b.uploadStore.clear();
    shared_->pendingBlock.reset();
  });
  std::size_t nextBlock = 1;
  int maximum = 0;
  int refusals = 0;
  std::uint8_t next = boot::FWUpload_CMD;
  // A block beyond the one expected: the expected one was lost.
  bool missed = false;

  // The pending block becomes the next record when it is the one expected.
  // A block of another number is acknowledged but not kept, so that the
  // expected one can still come; one from beyond it means a record is
  // missing, and the backup fails as a transfer once the controller ends.
  auto takeBlock = [&]() {
    // Turns false only for a block that cannot be stored: more than 100 data bytes, or a full
    // store. With block 5 expected, 5 is kept, a repeated 4 is passed over, and 7 sets missed.
    bool ok = true;
    EditBuffers([&](FirmwareBuffers& b) {
      auto block = std::move(shared_->pendingBlock);
      shared_->pendingBlock.reset();
      if (!block || block->size() < 3) return;
      const std::size_t number = (*block)[1] | (*block)[2] << 8;
      if (number > nextBlock) missed = true;
      if (number != nextBlock) return;
      if (block->size() - 3 > kMaxRecordBytes || b.uploadStore.size() == kMaxRecords) {
        ok = false;
        return;
      }
      b.uploadStore.emplace_back(block->begin() + 3, block->end());
      ++nextBlock;
    });
    return ok;
  };
  auto blockCount = [&] { return ReadBuffers([](const FirmwareBuffers& b) { return b.uploadStore.size(); }); };

  for (;;) {
    if (!InBootMode("UploadFirmare")) return false;
    SetMessage(next);
    switch (next) {
      case boot::FWUpload_CMD: host_.Log("Send FWUpload_CMD"); break;
      case boot::FWUploadBlock_ACK:
        host_.Log("Send FWUploadBlock_ACK BlockNo " + Num(static_cast<long long>(blockCount())));
        break;
      case boot::FWUploadCancel_ACK: host_.Log("Send FWUploadCancel_ACK"); break;
      case boot::FWUploadFinished_ACK: host_.Log("Send FWUploadFinished_ACK"); break;
      default: break;
    }
    const std::uint8_t sent = next;
    // Nothing answers this last acknowledgement, so it is sent without waiting. The backup counts
    // only if kvogate took it and no block was missed.
    if (sent == boot::FWUploadFinished_ACK) {
      const bool acknowledged = Send("UploadFirmare HRESULT:");
      if (missed) host_.Log("UploadFirmare block missing");
      return acknowledged && !missed;
    }
    std::uint8_t code = 0;
    if (!Exchange("UploadFirmare HRESULT:", "UploadFirmare", &code)) return false;
    const std::uint8_t reason = LastReason();
    switch (code) {
      case boot::FWUpload_CMD:
        host_.Log("Receive Upload Firmware NAK NAK_Reason:" + Num(reason));
        if (++refusals > kUploadRepeats) return false;
        next = boot::FWUpload_CMD;
        break;
      case boot::FWUpload_ACK: {
        if (sent != boot::FWUpload_CMD) return false;
        {
          std::lock_guard lock(shared_->mutex);
          maximum = shared_->uploadSteps;
        }
        progress_ = 0;
        host_.SetProgressRange(BootHost::Bar::Backup, maximum);
        host_.SetProgress(BootHost::Bar::Backup, 0);
        // The first block follows the ACK unasked and may be queued already. It is waited for
        // without a Send in between, because Send empties the queue.
        if (!WaitCallbackDataIndication(&code)) {
          host_.Log("UploadFirmare FWUploadBlock_CMD Receive TIMEOUT");
          return false;
        }
        if (code != boot::FWUploadBlock_CMD) return false;
        host_.Log("Receive FWUploadBlock_CMD BlockNo ");
        if (!takeBlock()) return false;
        next = boot::FWUploadBlock_ACK;
        break;
      }
      case boot::FWUploadBlock_CMD:
        host_.Log("Receive FWUploadBlock_CMD BlockNo ");
        host_.SetProgress(BootHost::Bar::Backup, ++progress_);
        if (!takeBlock()) return false;
        next = boot::FWUploadBlock_ACK;
        break;
      case boot::FWUploadCancel_CMD:
        next = boot::FWUploadCancel_ACK;
        break;
      case boot::FWUploadFinished_CMD:
        // The step count is derived from the size and need not match the number of blocks, so the
        // bar is set to its end here.
        progress_ = maximum;
        host_.SetProgress(BootHost::Bar::Backup, maximum);
        next = boot::FWUploadFinished_ACK;
        break;
      default:
        Message("IDS_MB_14_TEXT");
        return false;
    }
  }
}

// An exchange of one request and its answer: what it logs and shows.
struct CBootConnection::SingleExchange {
  const char* name;
  // Also the code that comes back when the controller refuses the request.
  std::uint8_t code;
  const char* sendLog;
  const char* requestLog;
  std::uint8_t ack;
  const char* ackLog;
  const char* nakLog;
  const char* nakBox;    // nullptr: the refusal is only logged
  const char* otherBox;  // an answer of any other code
};

bool CBootConnection::RunSingle(const SingleExchange& e, const std::uint8_t* data, std::size_t length) {
  // True only for the expected ACK. A refusal is logged with its reason and shown if it has a box,
  // another code is shown as unexpected, and a timeout is only logged.
  if (!InBootMode(e.name)) return false;
  SetMessage(e.code, data, length);
  host_.Log(e.sendLog);
  std::uint8_t code = 0;
  if (!Exchange(e.requestLog, e.name, &code)) return false;
  if (code == e.ack) {
    host_.Log(e.ackLog);
    return true;
  }
  if (code == e.code) {
    host_.Log(e.nakLog + Num(LastReason()));
    if (e.nakBox) Message(e.nakBox);
    return false;
  }
  Message(e.otherBox);
  return false;
}

bool CBootConnection::DownloadFirmareHeader() {
  static constexpr SingleExchange e{"DownloadFirmareHeader",          boot::FWHDownload_CMD,
                                    "Send FIRMWARE HEADER Download_CMD", "DownloadFirmareHeader HRESULT:",
                                    boot::FWHDownload_ACK,            "Receive DownloadFirmare Header ACK",
                                    "Receive DownloadFirmareHeader NAK NAK_Reason:", nullptr,
                                    "IDS_MB_13_TEXT"};
  // A copy, so the lock is not held while waiting. The whole buffer goes out, zeros included: 512
  // bytes after the code, 513 in all.
  const auto header = Header();
  return RunSingle(e, header.data(), header.size());
}

bool CBootConnection::UploadFirmareHeader() {
  static constexpr SingleExchange e{"UploadFirmareHeader",   boot::FWHUploadREQ,
                                    "Send FWHUploadREQ",     "UploadFirmareHeader Data_Request HRESULT:",
                                    boot::FWHUpload_ACK,     "Receive Firmware Header Upload ",
                                    "Receive UploadFirmareHeader NAK NAK_Reason:", "IDS_MB_25_TEXT",
                                    "IDS_MB_12_TEXT"};
  // The header itself is not returned: the callback has stored it by the time the ACK is taken, so
  // after true Header() and HeaderText() give the controller's.
  return RunSingle(e);
}

bool CBootConnection::UploadProductionData() {
  static constexpr SingleExchange e{"UploadProductionData", boot::PDUploadREQ,
                                    "Send PDUploadREQ",     "UploadProductionData Data_Request HRESULT:",
                                    boot::PDUpload_ACK,     "Receive Production Data Upload ",
                                    "Receive Upload Production Data NAK, NAK_Reason:", "IDS_MB_27_TEXT",
                                    "IDS_MB_28_TEXT"};
  // As with the header, the data is in the buffers once this returns true, to be read through
  // ProductionData().
  return RunSingle(e);
}

}  // namespace kvo::fwloader
