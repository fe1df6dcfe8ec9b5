#pragma once
// UpDownloadManager: sends a project to the controller (its program image,
// the run values to keep when the controller runs the same project, a
// compressed copy of the project file and the clock, on request) and
// fetches the stored copy back into a file with the controller's values.
// Each transfer runs on a worker thread of the object and reports through
// the client's IUpDownloadManagerCallback.
//
// The copy is compressed and expanded by the gzip program in kvolink's own
// folder, started by its absolute path with an argument vector; nothing is
// looked up in PATH.

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "kvo/access/ClientObject.h"
#include "kvo/access/ConnectionTransfer.h"
#include "kvo/access/ResourceValueStore.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/interfaces/UpDownload.h"

namespace kvo::sys {
class ChildProcess;
}

namespace kvo::access {

// The transfers' records to the application manager (RxId 2).
inline constexpr BYTE DownloadStart_CMD = 7;
inline constexpr BYTE UploadStart_CMD = 10;
inline constexpr BYTE StoreProjectFile_CMD = 15;
inline constexpr BYTE kDownloadAccepted = 0x27;
inline constexpr BYTE kUploadAccepted = 0x2A;
inline constexpr BYTE kStoreAccepted = 0x2F;
inline constexpr BYTE kNoValuesFollow = 5;  // byte 22 of the upload's answer

// The request ids of the two connections.
inline constexpr LONG kRequestIdDownload = 0x601;
inline constexpr LONG kRequestIdUpload = 0x602;

// Project file blocks.
inline constexpr std::size_t kProjectFileBlock = 1000;
// The suffix of the compressed copy.
inline constexpr char kCompressedSuffix[] = ".compressed";

// Time limits, on the process clock.
inline constexpr std::chrono::milliseconds kUploadWait{5000};
inline constexpr std::chrono::milliseconds kValuesWait{5000};
inline constexpr std::chrono::milliseconds kCloseWait{1000};
inline constexpr std::chrono::milliseconds kChildWait{60000};
// A step of a transfer that hears nothing of the controller for this long
// has failed (no answer, 0xE2000012), and its connection is closed.
inline constexpr std::chrono::milliseconds kNoProgressWait{30000};

// The records, byte-packed, u32 little-endian.
Bytes DownloadStartRecord(std::uint32_t id1, std::uint32_t id2, bool sameProject);
Bytes StoreProjectFileRecord(std::uint32_t id1, std::uint32_t id2, std::uint32_t size);
Bytes UploadStartRecord(bool newManager);

// The progress of a step of n blocks: the value reported after block i
// (from 0) is i * (100 / n) truncated; n 0 reports 0.
LONG StepProgress(std::size_t i, double increment);

// The argument vectors of gzip (argv[1..]).
std::vector<std::string> CompressArguments(const std::filesystem::path& projectFile);
std::vector<std::string> ExpandArguments(const std::filesystem::path& fetchedFile);

class CUpDownloadManager final
    : public ClientObject<IUpDownloadManagerCallback, IUpDownloadManager, IResourceValueSet> {
 public:
  CUpDownloadManager();
  ~CUpDownloadManager() override;

  // IUpDownloadManager.
  HRESULT Initialize(LONG P_Comport, IUpDownloadManagerCallback* P_Callback) override;
  HRESULT Uninitialize() override;
  HRESULT DownloadProject(IUnknown* P_Unknown, BSTR P_ProjectFilename, LONG P_Flags) override;
  HRESULT UploadProjectFile(BSTR P_ProjectFilename) override;
  HRESULT CancelUpload() override;
  HRESULT CancelDownload() override;

  // IResourceValueSet: the values received at the last upload.
  HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                           VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) override;
  HRESULT GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) override;

  // IKVOCallback: the connection group fills the two transfers.
  HRESULT Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult, LONG P_DataLength,
                          const BYTE* P_Data) override;
  HRESULT Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) override;
  HRESULT Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;
  HRESULT ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) override;

  // The folder that holds gzip (and where it runs): kvolink's own folder,
  // unless a test names another.
  void SetToolFolder(std::filesystem::path folder);
  std::filesystem::path ToolFolder() const;

  // Whether a download or upload thread is running (tests).
  bool DownloadRunning() const { return downloadRunning_.load(); }
  bool UploadRunning() const { return uploadRunning_.load(); }

 protected:
  void OnLinkState(LONG status) override;

 private:
  struct Download;
  struct Upload;
  class Step;

  // Stops the transfer threads: cancels them, ends their child processes
  // and joins them.
  void StopThreads();
  // Joins a transfer thread that has ended (or detaches it when it is the
  // calling thread).
  static void JoinEnded(std::thread& thread);

  void RunDownload(Download& job);
  HRESULT BuildImage(Download& job);
  HRESULT StartDownload(Download& job);
  HRESULT ReceiveControllerValues(Download& job);
  HRESULT SendProjectInfo(Download& job);
  HRESULT SendImage(Download& job);
  HRESULT SendValues(Download& job);
  HRESULT StoreProjectFile(Download& job);
  void SetClock();
  // Disconnects the open connection and, given a cancel event, waits a
  // moment for the confirm; the connection is forgotten either way.
  void CloseTransfer(ConnectionTransfer& transfer, kvo::com::Event* cancel);
  void ReportDownload(LONG type, LONG subtype, LONG progress);

  void RunUpload(Upload& job);
  HRESULT FetchFile(Upload& job);
  HRESULT StartUpload(Upload& job);
  HRESULT ReceiveProjectFile(Upload& job);
  void CloseUpload();
  void ReportUpload(LONG type, LONG subtype, LONG progress);

  // Runs gzip with `args` in the tool folder; false when it could not run,
  // did not end in time, was cancelled or did not exit with 0.
  bool RunTool(const char* caller, const char* missing, const std::vector<std::string>& args,
               kvo::com::Event* cancel, bool* cancelled);
  // RunTool in two halves: the start (false, logged, when gzip cannot be
  // started) and the wait for its end, within the child time limit from
  // the start (`deadline` on the process clock).
  bool StartTool(const char* caller, const char* missing, const std::vector<std::string>& args,
                 kvo::sys::ChildProcess* child, std::uint64_t* deadline);
  static bool AwaitTool(kvo::sys::ChildProcess& child, std::uint64_t deadline, kvo::com::Event* cancel,
                        bool* cancelled);

  // Connection requests of the transfers through the interface table.
  HRESULT ConnectRequest(ConnectionTransfer& transfer, std::span<const BYTE> record);
  HRESULT SendData(ConnectionTransfer& transfer, std::span<const BYTE> data);
  HRESULT Respond(ConnectionTransfer& transfer);

  mutable std::mutex folderMutex_;
  std::filesystem::path toolFolder_;

  ConnectionTransfer downloadTransfer_{kRequestIdDownload};
  ConnectionTransfer uploadTransfer_{kRequestIdUpload};
  kvo::com::Event downloadCancel_{kvo::com::Event::Mode::Manual};
  kvo::com::Event uploadCancel_{kvo::com::Event::Mode::Manual};
  std::thread downloadThread_, uploadThread_;
  std::atomic<bool> downloadRunning_{false}, uploadRunning_{false};

  // The values received at the last upload; the worker fills a store of
  // its own and hands it over when the upload succeeded.
  mutable std::mutex valuesMutex_;
  CResourceValueStore uploadValues_;
};

}  // namespace kvo::access
