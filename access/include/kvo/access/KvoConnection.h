#pragma once
// The connection of a kvolink object to kvogate: one client of the port,
// the application requests to the controller and their answers, the
// controller's link state and version, the ids of the project it runs, and
// kvolink's log file. Every class of kvolink that talks to the controller
// is built on it.
//
// Application messages: a request is [command][payload] to a receiver in
// the controller; the positive answer is [command + 0x20][payload]; a
// refusal is [command][reason].

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::access {

using Bytes = std::vector<BYTE>;

// Receivers in the controller.
inline constexpr LONG kRxStatus = 1;       // status and clock functions
inline constexpr LONG kRxApplication = 2;  // application manager
inline constexpr LONG kRxSimulation = 3;   // simulated inputs and outputs (datagrams)

// Requests of the connection itself.
inline constexpr BYTE GetVersion_CMD = 0x00;
inline constexpr BYTE GetProjectId_CMD = 13;
inline constexpr BYTE kAnswerBit = 0x20;  // positive answer = command + 0x20
inline constexpr LONG kRequestIdSpare = 0x201;
inline constexpr LONG kRequestIdVersion = 0x202;
inline constexpr LONG kRequestIdProjectId = 0x203;

// Time limits, in milliseconds of the process clock (kvo::sys::TickCount).
inline constexpr std::chrono::milliseconds kAnswerTimeout{15000};
inline constexpr std::chrono::milliseconds kVersionWait{5000};

// kvogate's codes to kvolink's.
HRESULT MapGateError(HRESULT gateCode);
// The reason byte of a refusal. Reason 0 maps to 0: callers that meet a
// refusal use RefusalResult, which never gives success.
HRESULT MapNakReason(int reason);
// The status byte of a transfer block's answer.
HRESULT MapBlockStatus(int status);
// The result of a refusal [command][reason]: its mapped reason, or the
// wrong-answer code when it has no reason byte or the reason maps to
// success.
HRESULT RefusalResult(std::span<const BYTE> answer);
// 0 when the answer starts with `code` and has at least `length` bytes,
// else the wrong-answer code.
HRESULT CheckAnswer(std::span<const BYTE> answer, BYTE code, std::size_t length);

// Six bytes of the controller's version answer: [0] type, [1] one more
// byte, [2] major, [3] minor, [4] revision, [5] test.
using VersionGroup = std::array<BYTE, 6>;
// By major, minor, revision and test, unsigned: 1, 0 or -1.
int CompareVersion(const VersionGroup& a, const VersionGroup& b);
// A group with the version major.minor.revision.test.
VersionGroup MakeVersion(BYTE major, BYTE minor, BYTE revision, BYTE test);

// The project ids the controller reports.
struct ProjectIdInfo {
  bool runningValid = false;
  std::uint32_t running1 = 0, running2 = 0;
  bool storedValid = false;
  std::uint32_t stored1 = 0, stored2 = 0, stored3 = 0;
};

// Only the first ids are compared; the second ones are passed for callers
// that keep them.
bool SameProject(std::uint32_t id1, std::uint32_t id2, std::uint32_t otherId1, std::uint32_t otherId2);

// The log file of kvolink when the module lies as "DLLS/libkvolink.so"
// (without case) in the program folder: "Log/log.txt" beside "DLLS".
std::optional<std::filesystem::path> LogPathForModule(const std::filesystem::path& module);

// The tag of a request's next use: the fixed id in the low 16 bits, a
// running number above (0 the first time, so the first use carries the
// plain id). `serial` counts the uses.
LONG NextTag(std::uint32_t* serial, LONG id);
// The fixed id a tag stands for.
inline LONG TagRequestId(LONG tag) { return tag & 0xFFFF; }

// One kind of request and its answer. Each request gets a tag of its own
// (NextTag), so an answer
// that comes after its request gave up is never taken for a later one.
class RequestEntry {
 public:
  explicit RequestEntry(LONG id) : id_(id) {}
  RequestEntry(const RequestEntry&) = delete;
  RequestEntry& operator=(const RequestEntry&) = delete;

  LONG id() const { return id_; }
  // Starts a request: forgets the previous answer and gives the new tag.
  LONG Begin();
  // A confirm for `tag`: stored and signalled when it is the open request
  // of this entry. Returns whether it was taken.
  bool Deliver(LONG tag, LONG result, std::span<const BYTE> data);
  // Closes the open request without waiting (it could not be sent).
  void Cancel();
  // Ends every wait at once, now and later: the owner is going away.
  void Close();
  // Waits for the answer to the open request, up to `timeout` of the
  // process clock; then closes the request. False at the time-out.
  bool Wait(std::chrono::milliseconds timeout, LONG* result, Bytes* answer);

  // Whether `tag` names this entry (whatever its running number).
  bool Names(LONG tag) const { return TagRequestId(tag) == id_; }

 private:
  const LONG id_;
  std::mutex mutex_;
  kvo::com::Event event_{kvo::com::Event::Mode::Auto};
  std::uint32_t serial_ = 0;
  LONG tag_ = 0;
  bool open_ = false;
  bool closed_ = false;
  bool answered_ = false;
  LONG result_ = 0;
  Bytes answer_;
};

// Waits for an event up to `timeout` of the process clock (so tests run a
// 15-second time-out by moving their clock).
bool WaitOnClock(kvo::com::Event& event, std::chrono::milliseconds timeout);

class CallbackRelay;

class CKVOConnection : public IKVOCallback {
 public:
  CKVOConnection();
  virtual ~CKVOConnection();
  CKVOConnection(const CKVOConnection&) = delete;
  CKVOConnection& operator=(const CKVOConnection&) = delete;

  // Connects to kvogate's port object as a client; kvolink codes.
  HRESULT Connect(LONG port);
  // Leaves kvogate; the mapped result of removing the client.
  HRESULT Disconnect();

  bool LinkDown() const;
  // 0 while the link is up, else 0xE2000003. A kvogate that went away
  // (killed, crashed) is reached again first: its proxy starts a new one,
  // whose link comes up with its indication.
  HRESULT CheckLink();
  // The controller's type and version from the last link-up, as a version
  // group ([0] type, [1] 0, [2..5] version); 0xE2000003 while the link is
  // down or before the controller reported.
  HRESULT GetControllerInfo(VersionGroup* info) const;
  // Version group 1 (application manager), 2 (gates downloads) or 4
  // (message pump) of the controller's version answer, asked once per
  // link-up.
  HRESULT GetVersionGroup(int n, VersionGroup* group);
  HRESULT RequestProjectId(ProjectIdInfo* info);
  // The caller's link address - 32.
  HRESULT GetOwnAddress(std::uint32_t* address);

  void WriteLog(const std::string& text);
  // A line made by a printf format (with two numbers, as the callers use it).
  void WriteLogF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Where the log goes; empty turns logging off (tests set it).
  void SetLogPath(std::optional<std::filesystem::path> path);
  std::optional<std::filesystem::path> LogPath() const;

  // IKVOCallback.
  HRESULT Connect_Indication(LONG P_TxId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult, LONG P_DataLength,
                          const BYTE* P_Data) override;
  HRESULT Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) override;
  HRESULT Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Data_Indication(LONG P_TxId, LONG P_DataLength, const BYTE* P_Data, BYTE P_L7ResponseRequired,
                          LONG P_ResponseId) override;
  HRESULT Data_Confirm(LONG P_RequestId, LONG P_ConfirmResult, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Management_Indication(LONG P_Type, LONG P_Subtype, LONG P_DataLength, const BYTE* P_Data) override;

 protected:
  // Adds a request kind of a derived class (at construction).
  RequestEntry& AddRequestEntry(LONG id);
  RequestEntry& Entry(LONG id);

  // Sends `request` to `rxId` as the entry's open request and waits for its
  // answer: 0 with the answer, or the mapped failure of the call or the
  // confirm, or 0xE2000012 without an answer in time. A datagram
  // (l7ResponseRequired 0) is confirmed by the link alone, with no answer.
  HRESULT Request(RequestEntry& entry, LONG rxId, std::span<const BYTE> request, Bytes* answer,
                  BYTE l7ResponseRequired = 1);

  // The link state for the derived class's client: STATUS_LINK_UP or
  // STATUS_LINK_DOWN, after the connection has recorded it.
  virtual void OnLinkState(LONG status) {}

  void OnManagementIndication(LONG type, LONG subtype, std::span<const BYTE> data);
  void OnDataConfirm(LONG requestId, LONG result, std::span<const BYTE> data);

  // kvogate's port object for this thread (from the interface table) and
  // the client id; 0xE2000003 when not connected.
  HRESULT CurrentKvo(kvo::com::ComPtr<IKVO>* kvo, LONG* clientId) const;

 private:
  HRESULT ConnectGate(LONG port);  // under gateMutex_
  HRESULT DisconnectGate();        // under gateMutex_
  // Whether kvogate went away under this client (its proxy says so).
  bool GateGone();
  // Leaves the kvogate that went away and connects to the port again.
  void RestoreGate();
  HRESULT QueryVersion();
  HRESULT VersionRequest(std::uint64_t generation);
  void StopVersionThread();
  // Link down: no controller information, no cached version (under mutex_).
  void ForgetController();

  std::mutex gateMutex_;      // connecting and leaving, one at a time
  mutable std::mutex mutex_;  // the state below
  kvo::com::ComPtr<IKVOPool> pool_;
  kvo::com::ComPtr<IKVO> kvo_;
  kvo::com::ComPtr<CallbackRelay> relay_;
  DWORD cookie_ = 0;
  LONG clientId_ = 0;
  bool clientAdded_ = false;
  LONG port_ = -1;
  bool lostGate_ = false;  // kvogate went away and was not reached again
  bool linkDown_ = true;
  bool indicationSeen_ = false;
  bool infoValid_ = false;
  VersionGroup info_{};
  bool versionValid_ = false;
  std::array<VersionGroup, 6> versions_{};
  // Counts link-downs and connects: a version answer asked before one of
  // them is not cached.
  std::uint64_t generation_ = 0;
  std::optional<std::filesystem::path> logPath_;

  std::map<LONG, std::unique_ptr<RequestEntry>> entries_;

  std::mutex versionMutex_;  // the version thread
  std::thread versionThread_;
  kvo::com::Event versionDone_{kvo::com::Event::Mode::Manual, true};
  std::atomic<HRESULT> versionResult_{0};
};

// The root of a kvolink class: its interfaces with the connection's
// IKVOCallback answered too.
template <class... Interfaces>
class ConnectedObject : public kvo::com::ComObject<Interfaces...>, public CKVOConnection {
  using Root = kvo::com::ComObject<Interfaces...>;

 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Root::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Root::AddRef(); }
  ULONG Release() override { return Root::Release(); }

 protected:
  HRESULT QueryExtra(REFIID riid, void** ppv) override {
    if (riid == IKVOCallback::iid) {
      *ppv = static_cast<IKVOCallback*>(this);
      return S_OK;
    }
    return Root::QueryExtra(riid, ppv);
  }
};

}  // namespace kvo::access
