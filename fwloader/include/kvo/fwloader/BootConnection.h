#pragma once
// The loader's connection to the controller's boot code, as one client of
// kvogate's port. Requests are datagrams to the boot code (receiver 2);
// every answer comes back as a Data_Indication on kvogate's callback
// thread, which only records it under the connection's lock. The main
// thread waits for the confirm and the answer of each request for at most
// 15 seconds of the process clock, handling its window messages meanwhile.
//
// Boot-code messages: a code byte and its data, numbers little-endian; a
// positive answer is the request's code + 0x20, a refusal the request's
// own code and a reason byte.

#include <cstdint>
#include <functional>
#include <type_traits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kvo/com/ComPtr.h"
#include "kvo/fwloader/FirmwareFile.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::fwloader {

enum ComState : int {
  COM_NONE = 0,
  COM_CREATED = 1,
  COM_CONNECTED = 2,
  COM_KVO_ONLINE_NORMAL_MODE = 3,
  COM_KVO_BOOTCODE_MODE = 5,
};

// Boot-code message codes.
namespace boot {
inline constexpr std::uint8_t PDUploadREQ = 12;
inline constexpr std::uint8_t FWDownload_CMD = 16;
inline constexpr std::uint8_t FWDownloadBlock_CMD = 17;
inline constexpr std::uint8_t FWDownloadCancel_CMD = 18;
inline constexpr std::uint8_t FWDownloadFinished_CMD = 19;
inline constexpr std::uint8_t FWUpload_CMD = 20;
inline constexpr std::uint8_t FWUploadBlock_CMD = 21;
inline constexpr std::uint8_t FWUploadCancel_CMD = 22;
inline constexpr std::uint8_t FWUploadFinished_CMD = 23;
inline constexpr std::uint8_t FWHDownload_CMD = 24;
inline constexpr std::uint8_t FWHUploadREQ = 26;
inline constexpr std::uint8_t PDUpload_ACK = 44;
inline constexpr std::uint8_t FWDownload_ACK = 48;
inline constexpr std::uint8_t FWDownloadBlock_ACK = 49;
inline constexpr std::uint8_t FWDownloadCancel_ACK = 50;
inline constexpr std::uint8_t FWDownloadFinished_ACK = 51;
inline constexpr std::uint8_t FWUpload_ACK = 52;
inline constexpr std::uint8_t FWUploadBlock_ACK = 53;
inline constexpr std::uint8_t FWUploadCancel_ACK = 54;
inline constexpr std::uint8_t FWUploadFinished_ACK = 55;
inline constexpr std::uint8_t FWHDownload_ACK = 56;
inline constexpr std::uint8_t FWHUpload_ACK = 58;
// The boot code's receiver and the request constants of every datagram.
inline constexpr LONG kRxId = 2;
}  // namespace boot

// What the connection needs of the main window.
class BootHost {
 public:
  virtual ~BootHost() = default;
  // A message box (main thread).
  virtual void Message(const std::string& text, const std::string& caption) = 0;
  // A message box asked for by a callback on kvogate's thread: the host
  // shows it on the main thread later; the callback does not wait.
  virtual void PostMessageBox(const std::string& text, const std::string& caption) = 0;
  virtual void Log(const std::string& line) = 0;
  // Serves the main thread's waiting work while the connection waits for the
  // controller; takes no user input, so no step starts inside another.
  virtual void Pump() = 0;
  // Progress bars of the backup and the update.
  enum class Bar { Backup, Download };
  virtual void SetProgressRange(Bar bar, int maximum) = 0;
  virtual void SetProgress(Bar bar, int position) = 0;
  // The connection state changed: called on kvogate's thread when the link
  // goes up or down, on the main thread when kvogate was found gone. The
  // host looks at the state on its main thread soon, without waiting for
  // its next round.
  virtual void ConnectionChanged() {}
};

class LoaderCallback;

class CBootConnection {
 public:
  // The time the main thread waits for a confirm or an answer.
  static constexpr std::uint64_t kWaitMs = 15000;
  // How often a refused FWUpload_CMD is repeated before the backup fails.
  static constexpr int kUploadRepeats = 20;
  // How often a refused download block is sent again before the update
  // fails.
  static constexpr int kBlockRepeats = 2;

  explicit CBootConnection(BootHost& host);
  ~CBootConnection();
  CBootConnection(const CBootConnection&) = delete;
  CBootConnection& operator=(const CBootConnection&) = delete;

  HRESULT ConnectPort(LONG port);
  HRESULT ReconnectPort(LONG port);
  void Client_Remove();
  HRESULT ConnectBootCodeMode();
  void KillComObject();

  bool DownloadFirmare();
  bool UploadFirmare();
  bool DownloadFirmareHeader();
  bool UploadFirmareHeader();
  bool UploadProductionData();

  // After a failed DownloadFirmare: whether the controller may hold part of
  // the new firmware (it took the start of the download, or its answer to
  // it never came), so the update must be done again.
  bool DownloadLeftIncomplete() const { return incomplete_; }
  // Whether kvogate was found gone (a call failed because its connection
  // ended); the next ConnectPort starts a new one.
  bool GateLost() const { return gateLost_; }

  bool WaitCallbackDataConfirm();
  bool WaitCallbackDataIndication(std::uint8_t* code);

  int State() const;
  LONG Port() const;

  // The buffers, under the lock.
  std::array<std::uint8_t, kHeaderSize> Header() const;
  std::string HeaderText() const;
  std::array<std::uint8_t, kProductionDataSize> ProductionData() const;
  // Runs fn on the buffers under the lock (filling the download store).
  void EditBuffers(const std::function<void(FirmwareBuffers&)>& fn);
  // fn's result over the buffers, read under the lock.
  template <class F>
  auto ReadBuffers(F&& fn) const {
    std::invoke_result_t<F, const FirmwareBuffers&> result{};
    VisitBuffers([&](const FirmwareBuffers& b) { result = fn(b); });
    return result;
  }
  void VisitBuffers(const std::function<void(const FirmwareBuffers&)>& fn) const;

  // What kvogate's callback records; shared with the callback object,
  // which may outlive the connection while kvogate still holds it.
  struct Shared;

 private:
  // Sends the message buffer as a datagram; false (logged with `what`)
  // when kvogate refuses it.
  bool Send(const std::string& what);
  // One pass of ConnectPort over the pool there is.
  HRESULT ConnectOnce(LONG port);
  bool InBootMode(const char* exchange);
  std::uint8_t LastReason() const;
  bool Wait(bool indication, std::uint8_t* code);
  // Handles window messages until done() holds (asked under the lock) or
  // `ms` of the process clock have passed; whether it held.
  bool WaitFor(const std::function<bool(const Shared&)>& done, std::uint64_t ms);
  void ShowDriverError(HRESULT hr);
  // Notes a call that failed because kvogate's connection ended: the link
  // counts as down and the host hears of it. True for such a failure.
  bool NoteGateLost(HRESULT hr);
  void Message(std::string_view key);
  void SetMessage(std::uint8_t code, const std::uint8_t* data = nullptr, std::size_t length = 0);
  // One request with a code, its confirm and its answer: the answer's code,
  // or nothing (logged) when the exchange failed before an answer.
  bool Exchange(const std::string& sendLog, const char* failPrefix, std::uint8_t* code);
  struct SingleExchange;
  bool RunSingle(const SingleExchange& e, const std::uint8_t* data = nullptr, std::size_t length = 0);

  BootHost& host_;
  std::shared_ptr<Shared> shared_;
  kvo::com::ComPtr<IKVOPool> pool_;
  kvo::com::ComPtr<IKVO> kvo_;
  kvo::com::ComPtr<LoaderCallback> callback_;
  LONG clientId_ = 0;
  LONG port_ = 0;
  bool comInitialised_ = false;
  bool gateLost_ = false;
  bool incomplete_ = false;
  bool sendTaken_ = false;  // kvogate took the last datagram
  std::vector<std::uint8_t> message_;
  std::size_t downloadPosition_ = 1;
  int progress_ = 0;
};

}  // namespace kvo::fwloader
