#pragma once
// kvolink's project transfers: a download sends the project's program
// image (and, when the controller runs the same project, the run values to
// keep), on request a compressed copy of the project file and the clock; an
// upload fetches that copy back into a file, with the controller's values,
// which the object then serves through IResourceValueSet.
//
// Both run on worker threads of the object and report through
// IUpDownloadManagerCallback from there; the callback records the values
// and returns at once.

#include <atomic>

#include "kvo/interfaces/KvoLink.h"

namespace kvo::link {

inline constexpr CLSID CLSID_UpDownloadManager = MakeGuid("{8E0AFF55-0934-11D4-AF5C-00000ED9136D}");
// Declared for implementers of the callback; not registered.
inline constexpr CLSID CLSID_UpDownloadManagerCallback = MakeGuid("{5835B682-0943-11D4-AF5C-00000ED9136D}");

inline constexpr char kUpDownloadProgId[] = "kvolink.UpDownloadManager.1";
inline constexpr char kUpDownloadVersionIndependentProgId[] = "kvolink.UpDownloadManager";
inline constexpr char kUpDownloadDescription[] = "UpDownloadManager Class";

// Status values to IUpDownloadManagerCallback (P_Type). The link state
// comes as STATUS_LINK_UP / STATUS_LINK_DOWN.
inline constexpr LONG UPLOAD_PROGRESS = static_cast<LONG>(0xE4000003u);
inline constexpr LONG UPLOAD_DONE = static_cast<LONG>(0xE4000004u);
inline constexpr LONG UPLOAD_CANCELLED = static_cast<LONG>(0xE4000005u);
inline constexpr LONG UPLOAD_FAILED = static_cast<LONG>(0xE4000006u);
inline constexpr LONG DOWNLOAD_PROGRESS = static_cast<LONG>(0xE4000007u);
inline constexpr LONG DOWNLOAD_DONE = static_cast<LONG>(0xE4000008u);
inline constexpr LONG DOWNLOAD_CANCELLED = static_cast<LONG>(0xE4000009u);
inline constexpr LONG DOWNLOAD_FAILED = static_cast<LONG>(0xE400000Au);

// The steps a progress value names (P_Subype).
inline constexpr LONG STEP_DOWNLOAD_COMPILE = 5;
inline constexpr LONG STEP_DOWNLOAD_IMAGE = 1;
inline constexpr LONG STEP_DOWNLOAD_VALUES = 6;
inline constexpr LONG STEP_DOWNLOAD_COMPRESS = 2;
inline constexpr LONG STEP_DOWNLOAD_PROJECT_FILE = 3;
inline constexpr LONG STEP_UPLOAD_FILE = 1;

// DownloadProject's flags.
inline constexpr LONG DOWNLOAD_SET_CLOCK = 0x1;
inline constexpr LONG DOWNLOAD_STORE_PROJECT_FILE = 0x8;

// The transfers' own failures.
inline constexpr HRESULT E_KVO_PROJECT_FILE = Err(0xE2000018u);     // project file copy cannot be made or read
inline constexpr HRESULT E_KVO_UNEXPECTED = Err(0xE2000019u);       // unexpected callback or answer
inline constexpr HRESULT E_KVO_VALUES = Err(0xE2000021u);           // values could not be prepared
inline constexpr HRESULT E_KVO_FETCHED_FILE = Err(0xE2000022u);     // fetched file incomplete or not expanded
inline constexpr HRESULT E_KVO_CONTROLLER_TOO_OLD = Err(0xE2000029u);

}  // namespace kvo::link

// Implemented by the caller: called on the transfer's worker thread
// (status) or on the thread that delivers kvogate's callbacks (link state).
// P_Subype is the step with a progress value (P_Progress a percentage),
// kvolink's error code with a failure (P_Progress 0), and 0 otherwise.
struct IUpDownloadManagerCallback : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{5835B681-0943-11D4-AF5C-00000ED9136D}");
  using Base = IUnknown;
  virtual HRESULT Management_Indication(LONG P_Type, LONG P_Subype) = 0;
  virtual HRESULT UploadStatus_Indication(LONG P_Type, LONG P_Subype, LONG P_Progress) = 0;
  virtual HRESULT DownloadStatus_Indication(LONG P_Type, LONG P_Subype, LONG P_Progress) = 0;
};

struct IUpDownloadManager : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{8E0AFF54-0934-11D4-AF5C-00000ED9136D}");
  using Base = IUnknown;
  // Connects to the port; 0 when already initialised.
  virtual HRESULT Initialize(LONG P_Comport, IUpDownloadManagerCallback* P_Callback) = 0;
  // Ends a running transfer (its waits and child processes), then
  // disconnects; the result of the disconnect.
  virtual HRESULT Uninitialize() = 0;
  // P_Unknown: the project root. P_Flags: DOWNLOAD_SET_CLOCK,
  // DOWNLOAD_STORE_PROJECT_FILE (P_ProjectFilename is then compressed and
  // stored in the controller). A start while a download runs is refused
  // with E_KVO_BUSY.
  virtual HRESULT DownloadProject(IUnknown* P_Unknown, BSTR P_ProjectFilename, LONG P_Flags) = 0;
  // Fetches the stored project file into P_ProjectFilename. A start while
  // an upload runs is refused with E_KVO_BUSY.
  virtual HRESULT UploadProjectFile(BSTR P_ProjectFilename) = 0;
  virtual HRESULT CancelUpload() = 0;
  virtual HRESULT CancelDownload() = 0;
};

namespace kvo::link {

// What a progress dialog polls of a transfer: the callback writes the step
// and the result before the progress, and the dialog reads the progress
// first, so a progress of -1 (ended) is never seen with the step or result
// of before.
struct TransferProgress {
  std::atomic<LONG> progress{0};  // 0..100, -1 when ended
  std::atomic<LONG> step{0};
  std::atomic<LONG> result{0};

  void Report(LONG newStep, LONG newProgress) {
    step.store(newStep, std::memory_order_relaxed);
    progress.store(newProgress, std::memory_order_release);
  }
  void End(LONG newStep, LONG newResult) {
    step.store(newStep, std::memory_order_relaxed);
    result.store(newResult, std::memory_order_relaxed);
    progress.store(-1, std::memory_order_release);
  }
  LONG Progress() const { return progress.load(std::memory_order_acquire); }
};

}  // namespace kvo::link
