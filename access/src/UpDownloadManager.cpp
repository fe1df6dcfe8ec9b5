/*
 * Sends a compiled project to the controller and fetches the stored project file back, each on its
 * own worker thread. The public calls check the running flag, reset the cancel event and start the
 * thread; RunDownload and RunUpload then take their steps in order and finish with one final
 * status to the client. The kvogate callbacks at the end route events to the two transfers, where
 * the worker picks them up through Step. A step result other than S_OK ends the sequence, with
 * kCancelled told apart from real failures. gzip runs as a child process to compress or expand the
 * project file.
 */
#include "kvo/access/UpDownloadManager.h"

#include <cstdio>
#include <fstream>

#include "kvo/access/Blocks.h"
#include "kvo/access/ImageBuilder.h"
#include "kvo/access/KvoStatus.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"

namespace kvo::access {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
namespace fs = std::filesystem;
namespace link = kvo::link;
namespace gate = kvo::gate;

namespace {

// A step's own result for "the cancel event ended it": the transfer then
// reports its cancelled status with code 0.
constexpr HRESULT kCancelled = 1;

// Reads four bytes, lowest first: 01 02 00 00 gives 513. The caller must have checked that at + 3
// lies inside the span. The top byte is widened before its shift, since a signed int has no room
// for it.
std::uint32_t U32(std::span<const BYTE> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::span<const BYTE> View(const BYTE* data, LONG length) {
  // A null pointer or a length of 0 or less becomes an empty span; cast to size_t, a negative
  // length would turn into a huge one.
  if (!data || length <= 0) return {};
  return {data, static_cast<std::size_t>(length)};
}

// The suffix goes after the whole name and replaces no extension, the same way gzip forms its
// output name.
fs::path WithSuffix(const fs::path& file) { return fs::path(file.string() + kCompressedSuffix); }

// A file name as the caller gave it, made absolute against the caller's
// folder: the child runs in kvolink's folder, and an absolute path can
// never be taken for an option.
fs::path Absolute(const fs::path& file) {
  // If the path cannot be made absolute, the name is used as it was given.
  std::error_code ec;
  fs::path a = fs::absolute(file, ec);
  return ec ? file : a;
}

// One project transfer runs with a reference to the object, so a client
// that lets the object go from inside a status call does not pull it away
// under the thread.
struct ThreadApartment {
  ThreadApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ThreadApartment() { CoUninitialize(); }
};

}  // namespace

// ---- records ------------------------------------------------------------------------

Bytes DownloadStartRecord(std::uint32_t id1, std::uint32_t id2, bool sameProject) {
  Bytes r{DownloadStart_CMD};
  // The fields carry no tags, so their order and widths are the format: a field added in the
  // middle would shift everything after it.
  PutU32(r, id1);
  PutU32(r, id2);
  PutU32(r, 1);
  r.push_back(sameProject ? 1 : 0);
  r.push_back(2);
  r.push_back(sameProject ? 1 : 0);
  return r;
}

Bytes StoreProjectFileRecord(std::uint32_t id1, std::uint32_t id2, std::uint32_t size) {
  Bytes r{StoreProjectFile_CMD};
  PutU32(r, id1);
  PutU32(r, id2);
  // The size of the compressed copy, not of the project file itself.
  PutU32(r, size);
  return r;
}

Bytes UploadStartRecord(bool newManager) { return {UploadStart_CMD, static_cast<BYTE>(newManager ? 1 : 0)}; }

// Cuts the fraction off. With i counted from 0, the last of 4 blocks reports 75 and not 100; the
// end of a step is told by what follows it.
LONG StepProgress(std::size_t i, double increment) { return static_cast<LONG>(static_cast<double>(i) * increment); }

std::vector<std::string> CompressArguments(const fs::path& projectFile) {
  // -n leaves name and time out of the gzip header, -f replaces an older compressed copy without
  // asking, and -S makes gzip use the suffix by which WithSuffix finds the result.
  return {"-n", "-f", "-S", kCompressedSuffix, Absolute(projectFile).string()};
}

std::vector<std::string> ExpandArguments(const fs::path& fetchedFile) {
  // With -d, gzip takes the suffix off again, so the output lands in the name without it. -f
  // matters here because a file of that name can already exist.
  return {"-d", "-n", "-f", "-S", kCompressedSuffix, WithSuffix(Absolute(fetchedFile)).string()};
}

// ---- the jobs -------------------------------------------------------------------------

struct CUpDownloadManager::Download {
  ComPtr<IBasic> root;
  fs::path projectFile;
  LONG flags = 0;
  std::uint32_t id1 = 0, id2 = 0;
  std::string info;  // Windows-1252
  // Set in StartDownload when the controller runs this very project, and taken back there if it
  // sends no values. SendValues depends on it.
  bool sameProject = false;
  // The controller's answer to the start record: its current values come before the project
  // information is sent.
  bool valuesFirst = false;
  std::vector<Bytes> blocks;
  // compiled is filled by BuildImage and controller by ReceiveControllerValues; SendValues encodes
  // the first against the second.
  CResourceValueStore compiled, controller;
  // The copy to store is compressed while the image goes.
  kvo::sys::ChildProcess compress;
  // False when gzip could not be started. That stays unreported until StoreProjectFile needs the
  // copy.
  bool compressStarted = false;
  // On the TickCount clock and counted from gzip's start, so the time spent sending the image uses
  // it up too.
  std::uint64_t compressDeadline = 0;
};

struct CUpDownloadManager::Upload {
  fs::path file;
  // The transfer's own names beside the file: the received copy is
  // `work` + ".compressed" and expands into `work`, which replaces the file
  // only once it expanded.
  fs::path work;
  // The ids of the project the controller runs. stored1 and stored2 below are those of the file it
  // has stored, and RunUpload compares the two pairs.
  std::uint32_t id1 = 0, id2 = 0;
  // Stays false for an older manager, whose answer has no stored ids; no difference between
  // projects is then reported.
  bool storedValid = false;
  std::uint32_t stored1 = 0, stored2 = 0;
  // Counts compressed bytes, as received does; FetchFile requires the two to be equal.
  std::uint32_t size = 0;
  std::uint64_t received = 0;
  bool valuesFollow = false;
  CResourceValueStore values;
};

// Waits for the next event of a connection and checks its kind.
class CUpDownloadManager::Step {
 public:
  // The timeout applies to each wait anew, not to the transfer as a whole. The arguments are held
  // by reference, so a Step must not outlive them.
  Step(const CUpDownloadManager& owner, ConnectionTransfer& transfer, kvo::com::Event& cancel,
       std::chrono::milliseconds timeout)
      : owner_(owner), transfer_(transfer), cancel_(cancel), timeout_(timeout) {}

  // The next event, whatever its kind: 0, kCancelled, 0xE2000012 when
  // nothing came in time, or 0xE2000003 when the link to the controller was
  // lost (kvogate ends the connection for it, and a wait that ran out while
  // the link was down did so because of it).
  HRESULT Any(TransferRecord* record) {
    bool cancelled = false;
    auto next = transfer_.Next(&cancel_, timeout_, &cancelled);
    // Checked before the missing event, because a cancelled wait must not pass for one that ran
    // out.
    if (cancelled) return kCancelled;
    if (!next) return owner_.LinkDown() ? link::E_KVO_NO_CONNECTION : link::E_KVO_TIMEOUT;
    // Just the reason that means a lost connection ends here. A disconnect with another reason, or
    // with 0, is handed on as an event, and the caller decides what it means.
    if (next->kind == TransferEvent::DisconnectedIndication && next->result != 0 &&
        MapGateError(next->result) == link::E_KVO_NO_CONNECTION) {
      return link::E_KVO_NO_CONNECTION;
    }
    *record = std::move(*next);
    return S_OK;
  }

  // An event of `kind`; another kind is 0xE2000019, but a connection
  // that a lost link ended is a lost link.
  HRESULT Expect(TransferEvent kind, TransferRecord* record) {
    if (HRESULT hr = Any(record); hr != S_OK) return hr;
    if (record->kind == kind) return S_OK;
    if (record->kind == TransferEvent::DisconnectedIndication && record->result == gate::CommandFailed_LinkDown) {
      return MapGateError(record->result);
    }
    return link::E_KVO_UNEXPECTED;
  }

  // The confirm of a data block. The controller that ends the connection
  // instead says why in the first byte of its disconnect; a disconnect
  // without a reason, or one that names none, is still a failure.
  HRESULT BlockConfirm(TransferRecord* record, bool disconnectTellsWhy = true) {
    // A DataConfirm says merely that the block was answered; its status byte stays in record->data
    // for CheckBlockStatus. With disconnectTellsWhy false, the reason given in a disconnect is
    // ignored and the result is E_KVO_UNEXPECTED.
    if (HRESULT hr = Any(record); hr != S_OK) return hr;
    switch (record->kind) {
      case TransferEvent::DataConfirm: return S_OK;
      case TransferEvent::DisconnectIndication:
        if (disconnectTellsWhy && !record->data.empty()) {
          const HRESULT why = MapBlockStatus(record->data[0]);
          if (why != S_OK) return why;
        }
        return link::E_KVO_UNEXPECTED;
      case TransferEvent::DisconnectedIndication:
        if (disconnectTellsWhy && record->result != 0) return MapGateError(record->result);
        return link::E_KVO_UNEXPECTED;
      default: return link::E_KVO_UNEXPECTED;
    }
  }

 private:
  const CUpDownloadManager& owner_;
  ConnectionTransfer& transfer_;
  kvo::com::Event& cancel_;
  std::chrono::milliseconds timeout_;
};

namespace {

// The first byte of a block's confirm must be `expected`; another status
// is mapped, and one that maps to success is still a wrong answer.
HRESULT CheckBlockStatus(const Bytes& data, BYTE expected) {
  // The status is the first byte, so a confirm without data has none to compare.
  if (data.empty()) return link::E_KVO_WRONG_ANSWER;
  if (data[0] == expected) return S_OK;
  const HRESULT hr = MapBlockStatus(data[0]);
  return hr == S_OK ? link::E_KVO_UNEXPECTED : hr;
}

}  // namespace

// ---- the object -------------------------------------------------------------------------

CUpDownloadManager::CUpDownloadManager() {
  const fs::path module = kvo::com::ThisModulePath();
  // Where the module path has no folder, toolFolder_ stays empty, and StartTool then fails unless
  // SetToolFolder is called.
  if (module.has_parent_path()) toolFolder_ = module.parent_path();
}

// StopThreads runs once more on its own because destroying a joinable std::thread ends the
// process. A second run does no harm, as threads already joined are skipped.
CUpDownloadManager::~CUpDownloadManager() { Uninitialize(); StopThreads(); }

void CUpDownloadManager::SetToolFolder(fs::path folder) {
  // The worker threads read the folder through ToolFolder, which returns a copy taken under the
  // same lock.
  std::lock_guard lock(folderMutex_);
  toolFolder_ = std::move(folder);
}

fs::path CUpDownloadManager::ToolFolder() const {
  std::lock_guard lock(folderMutex_);
  return toolFolder_;
}

HRESULT CUpDownloadManager::Initialize(LONG P_Comport, IUpDownloadManagerCallback* P_Callback) {
  return Open(P_Comport, P_Callback);
}

HRESULT CUpDownloadManager::Uninitialize() {
  return Close([this] { StopThreads(); });
}

void CUpDownloadManager::StopThreads() {
  // The cancel events end every wait and child process of the transfers;
  // the threads then end on their own.
  const std::pair<kvo::com::Event*, std::thread*> workers[] = {{&downloadCancel_, &downloadThread_},
                                                               {&uploadCancel_, &uploadThread_}};
  for (auto [cancel, thread] : workers) {
    // The cancel event of a transfer that has no thread is left alone.
    if (!thread->joinable()) continue;
    cancel->Set();
    // The last reference may go on the thread itself, at its very end.
    JoinEnded(*thread);
  }
}

void CUpDownloadManager::OnLinkState(LONG status) {
  if (auto callback = ClientCallback()) callback->Management_Indication(status, 0);
}

// The final status of a transfer ends it for the object first: a client
// may start the next one as soon as it has the status.
void CUpDownloadManager::ReportDownload(LONG type, LONG subtype, LONG progress) {
  // For progress, subtype names the step and progress is its percentage. For a failure, subtype
  // carries the error code.
  if (type != link::DOWNLOAD_PROGRESS) downloadRunning_ = false;
  if (auto callback = ClientCallback()) callback->DownloadStatus_Indication(type, subtype, progress);
}

void CUpDownloadManager::ReportUpload(LONG type, LONG subtype, LONG progress) {
  if (type != link::UPLOAD_PROGRESS) uploadRunning_ = false;
  if (auto callback = ClientCallback()) callback->UploadStatus_Indication(type, subtype, progress);
}

void CUpDownloadManager::JoinEnded(std::thread& thread) {
  if (!thread.joinable()) return;
  // A thread cannot join itself, and this happens when the client starts the next transfer from
  // inside the final status call.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // started again from its own final status: it only returns from here
  } else {
    thread.join();
  }
}

// ---- starting the transfers -------------------------------------------------------------

HRESULT CUpDownloadManager::DownloadProject(IUnknown* P_Unknown, BSTR P_ProjectFilename, LONG P_Flags) {
  auto job = std::make_unique<Download>();
  // A null argument, a failed query and a null result are refused alike, before the lock is taken
  // or a thread exists.
  if (!P_Unknown || FAILED(P_Unknown->QueryInterface(IBasic::iid, job->root.PutVoid())) || !job->root) {
    return link::E_KVO_OUT_OF_RANGE;
  }
  job->projectFile = kvo::com::BstrToUtf8(P_ProjectFilename);
  job->flags = P_Flags;
  // Held until the thread has started, so two callers cannot both find the flag clear.
  std::lock_guard lock(lifecycle_);
  if (downloadRunning_) return link::E_KVO_BUSY;
  // The flag is cleared before the final status call, so the old thread may still be on its way
  // out. It must be joined or detached first: assigning to a joinable std::thread ends the
  // process.
  JoinEnded(downloadThread_);
  // Clears a cancel left over from the transfer before. One that arrives after this line counts
  // for the new transfer.
  downloadCancel_.Reset();
  // Set before the thread starts, since a quick transfer may already have cleared it by the time
  // the constructor returns.
  downloadRunning_ = true;
  try {
    ComPtr<CUpDownloadManager> self(this);
    downloadThread_ = std::thread([self, job = std::move(job)]() mutable {
      {
        ThreadApartment apartment;
        self->RunDownload(*job);
        // The job holds interface pointers, so it is destroyed here, while the apartment declared
        // above it is still open on this thread.
        job.reset();
      }
    });
  } catch (const std::system_error&) {
    // No thread exists that could report a final status, so the flag is taken back here; otherwise
    // later starts would be told the object is busy.
    downloadRunning_ = false;
    return link::E_KVO_NO_THREAD;
  }
  return S_OK;
}

HRESULT CUpDownloadManager::UploadProjectFile(BSTR P_ProjectFilename) {
  // A missing link is told to the caller at once instead of through a final status.
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  auto job = std::make_unique<Upload>();
  job->file = kvo::com::BstrToUtf8(P_ProjectFilename);
  std::lock_guard lock(lifecycle_);
  if (uploadRunning_) return link::E_KVO_BUSY;
  // The same order as in DownloadProject: join the old thread, reset the cancel event, raise the
  // flag, then start.
  JoinEnded(uploadThread_);
  uploadCancel_.Reset();
  uploadRunning_ = true;
  try {
    ComPtr<CUpDownloadManager> self(this);
    uploadThread_ = std::thread([self, job = std::move(job)]() mutable {
      {
        ThreadApartment apartment;
        self->RunUpload(*job);
        job.reset();
      }
    });
  } catch (const std::system_error&) {
    uploadRunning_ = false;
    return link::E_KVO_NO_THREAD;
  }
  return S_OK;
}

HRESULT CUpDownloadManager::CancelUpload() {
  // Returns at once; the worker sees the event at its next wait and reports UPLOAD_CANCELLED. With
  // no upload running it has no effect, as the next start resets the event.
  uploadCancel_.Set();
  return S_OK;
}

HRESULT CUpDownloadManager::CancelDownload() {
  // A cancel that comes after the last step has ended is no longer looked at, and the download
  // still reports done.
  downloadCancel_.Set();
  return S_OK;
}

// ---- connection requests ------------------------------------------------------------------

HRESULT CUpDownloadManager::ConnectRequest(ConnectionTransfer& transfer, std::span<const BYTE> record) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  // The connection is looked up for each request and not kept, so a link that has gone in the
  // meantime shows up here as an error.
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  return transfer.Connect(kvo.Get(), clientId, kRxApplication, record);
}

HRESULT CUpDownloadManager::SendData(ConnectionTransfer& transfer, std::span<const BYTE> data) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  return transfer.SendData(kvo.Get(), clientId, data);
}

HRESULT CUpDownloadManager::Respond(ConnectionTransfer& transfer) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  // The receiving loops answer a data event with this before they use its data, and a failure ends
  // the transfer.
  if (HRESULT hr = CurrentKvo(&kvo, &clientId); hr != S_OK) return hr;
  return transfer.Respond(kvo.Get(), clientId);
}

void CUpDownloadManager::CloseTransfer(ConnectionTransfer& transfer, kvo::com::Event* cancel) {
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  // The disconnect is sent if the transfer is open and the link still there. Waiting for the reply
  // also needs a cancel event; CloseUpload passes null and so does not wait.
  if (transfer.open() && CurrentKvo(&kvo, &clientId) == S_OK && transfer.Disconnect(kvo.Get(), clientId) == S_OK &&
      cancel) {
    bool cancelled = false;
    // Whatever comes first ends the wait, be it an event, the time limit or a cancel; the result
    // does not matter any more.
    transfer.Next(cancel, kCloseWait, &cancelled);
  }
  // Runs on each path, so the transfer object can take a new connection even if the disconnect
  // failed.
  transfer.Forget();
}

// ---- the download ----------------------------------------------------------------------------

void CUpDownloadManager::RunDownload(Download& job) {
  job.compiled.Clear();
  job.controller.Clear();
  kvo::com::Event& cancel = downloadCancel_;

  // The one way out for a download that did not succeed: close the connection if one may be open,
  // end gzip, then report. The report comes last because the client may start the next download
  // from it.
  auto finish = [&](HRESULT hr, bool connected) {
    if (connected) CloseTransfer(downloadTransfer_, &cancel);
    // No gzip of this transfer runs on once it has ended.
    job.compress.Kill();
    job.compress.Wait();
    if (hr == kCancelled) {
      ReportDownload(link::DOWNLOAD_CANCELLED, 0, 0);
    } else {
      ReportDownload(link::DOWNLOAD_FAILED, hr, 0);
    }
  };

  // Results are compared with S_OK and not tested with FAILED, because kCancelled is 1 and would
  // pass for success. Nothing is connected yet, hence the false.
  if (HRESULT hr = BuildImage(job); hr != S_OK) return finish(hr, false);
  // gzip's start and run cost the line nothing while the image goes; the
  // outcome is taken where the sequence needs the compressed copy.
  if (job.flags & link::DOWNLOAD_STORE_PROJECT_FILE) {
    job.compressStarted = StartTool("CompressFile", "Compress.exe", CompressArguments(job.projectFile), &job.compress,
                                    &job.compressDeadline);
  }
  // The order matters: StartDownload sets valuesFirst and sameProject, which decide whether the
  // controller's values are received and whether values are sent at the end. The latter also needs
  // what the former received.
  for (auto step : {&CUpDownloadManager::StartDownload, &CUpDownloadManager::ReceiveControllerValues,
                    &CUpDownloadManager::SendProjectInfo, &CUpDownloadManager::SendImage,
                    &CUpDownloadManager::SendValues}) {
    if (HRESULT hr = (this->*step)(job); hr != S_OK) return finish(hr, true);
  }
  // StoreProjectFile opens a connection of its own on the same transfer object, so the image's
  // connection has to be closed first.
  CloseTransfer(downloadTransfer_, &cancel);
  if (job.flags & link::DOWNLOAD_STORE_PROJECT_FILE) {
    if (HRESULT hr = StoreProjectFile(job); hr != S_OK) return finish(hr, true);
    CloseTransfer(downloadTransfer_, &cancel);
  }
  // Comes last, after the steps that can fail; its outcome does not change the final status.
  if (job.flags & link::DOWNLOAD_SET_CLOCK) SetClock();
  ReportDownload(link::DOWNLOAD_DONE, 0, 0);
}

HRESULT CUpDownloadManager::BuildImage(Download& job) {
  ComPtr<IProject> project = job.root.As<IProject>();
  if (!project) return link::E_KVO_OUT_OF_RANGE;
  LONG id1 = 0, id2 = 0;
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  job.id1 = static_cast<std::uint32_t>(id1);
  job.id2 = static_cast<std::uint32_t>(id2);
  kvo::com::Bstr info;
  project->GetProjectInfo(info.Out());
  job.info = info.Ansi();

  job.blocks.clear();
  job.blocks.reserve(200);
  auto builder = std::make_unique<image::CImageBuilder>(job.root.Get());
  ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPILE, 10);
  // The build gets the cancel event so that it can stop early. The test after it catches a cancel
  // that came too late for the build to notice.
  if (HRESULT hr = builder->Build(&downloadCancel_); hr != S_OK) return hr;
  if (downloadCancel_.IsSet()) return kCancelled;

  LONG count = 0;
  Bytes block;
  builder->GetFirstBlock(&count, &block);
  // A count of 0 would divide by zero. With 4 blocks the increment is 25 and the reports are 0,
  // 25, 50 and 75.
  const double increment = count > 0 ? 100.0 / count : 0.0;
  std::size_t i = 0;
  job.blocks.push_back(std::move(block));
  ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPILE, StepProgress(i++, increment));
  while (builder->GetNextBlock(&block)) {
    job.blocks.push_back(std::move(block));
    ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPILE, StepProgress(i++, increment));
  }
  // The values are copied into the job because the builder goes away at the end of this method.
  builder->FillResourceValues(job.compiled);
  return S_OK;
}

HRESULT CUpDownloadManager::StartDownload(Download& job) {
  VersionGroup gate{};
  if (HRESULT hr = GetVersionGroup(2, &gate); hr != S_OK) return hr;
  if (CompareVersion(gate, MakeVersion(0, 1, 1, 0)) <= 0) return link::E_KVO_CONTROLLER_TOO_OLD;
  ProjectIdInfo ids;
  if (HRESULT hr = RequestProjectId(&ids); hr != S_OK) return hr;
  // The controller's ids count only when it says they are valid; otherwise the project is treated
  // as a different one.
  job.sameProject = ids.runningValid && SameProject(job.id1, job.id2, ids.running1, ids.running2);

  const Bytes record = DownloadStartRecord(job.id1, job.id2, job.sameProject);
  if (HRESULT hr = ConnectRequest(downloadTransfer_, record); hr != S_OK) return hr;
  TransferRecord answer;
  if (HRESULT hr = Step(*this, downloadTransfer_, downloadCancel_, kNoProgressWait).Expect(TransferEvent::ConnectConfirm, &answer);
      hr != S_OK) {
    return hr;
  }
  if (answer.result != 0) return MapGateError(answer.result);
  // Two bytes are needed because the second one, read below, tells whether values come first.
  if (answer.data.size() < 2 || answer.data[0] != kDownloadAccepted) return RefusalResult(answer.data);
  job.valuesFirst = answer.data[1] != 0;
  // Without the controller's values there is nothing to encode against, so SendValues is skipped
  // even for the same project.
  if (!job.valuesFirst) job.sameProject = false;
  return S_OK;
}

HRESULT CUpDownloadManager::ReceiveControllerValues(Download& job) {
  if (!job.valuesFirst) return S_OK;
  Step step(*this, downloadTransfer_, downloadCancel_, kValuesWait);
  TransferRecord block;
  if (HRESULT hr = step.Any(&block); hr != S_OK) return hr;
  // On this first wait, an event of another kind gives the same result as no values in time. The
  // blocks after it go through Expect and are judged more strictly.
  if (block.kind != TransferEvent::DataIndication) return link::E_KVO_TIMEOUT;
  if (HRESULT hr = Respond(downloadTransfer_); hr != S_OK) return hr;
  // The first block is a header; decoding it gives the number of bytes that follow. If that is 0
  // the loop is not entered.
  const std::size_t total = job.controller.Decode(block.data);
  Bytes data;
  while (data.size() < total) {
    if (HRESULT hr = step.Expect(TransferEvent::DataIndication, &block); hr != S_OK) return hr;
    if (HRESULT hr = Respond(downloadTransfer_); hr != S_OK) return hr;
    data.insert(data.end(), block.data.begin(), block.data.end());
    // The blocks must add up to exactly the announced total; one that goes beyond it ends the
    // transfer before anything is decoded.
    if (data.size() > total) return link::E_KVO_TOO_MUCH_DATA;
  }
  if (!job.controller.Decode(data, total)) return link::E_KVO_TOO_MUCH_DATA;
  return S_OK;
}

HRESULT CUpDownloadManager::SendProjectInfo(Download& job) {
  if (HRESULT hr = SendData(downloadTransfer_, std::span(reinterpret_cast<const BYTE*>(job.info.data()), job.info.size()));
      hr != S_OK) {
    return hr;
  }
  TransferRecord confirm;
  Step step(*this, downloadTransfer_, downloadCancel_, kNoProgressWait);
  // The false keeps the reason in a disconnect out of the result: here it is reported as
  // unexpected.
  if (HRESULT hr = step.BlockConfirm(&confirm, false); hr != S_OK) return hr;
  return CheckBlockStatus(confirm.data, 0);
}

HRESULT CUpDownloadManager::SendImage(Download& job) {
  if (job.blocks.empty()) return S_OK;
  const double increment = 100.0 / static_cast<double>(job.blocks.size());
  Step step(*this, downloadTransfer_, downloadCancel_, kNoProgressWait);
  for (std::size_t i = 0; i < job.blocks.size(); ++i) {
    // One block is under way at a time: the next is not sent until this one is confirmed.
    if (HRESULT hr = SendData(downloadTransfer_, job.blocks[i]); hr != S_OK) return hr;
    TransferRecord confirm;
    if (HRESULT hr = step.BlockConfirm(&confirm); hr != S_OK) return hr;
    // The last block has to be confirmed with 1 and the ones before it with 0: for three blocks 0,
    // 0, 1. A 1 that comes early is as much an error as a 0 at the end.
    if (HRESULT hr = CheckBlockStatus(confirm.data, i + 1 == job.blocks.size() ? 1 : 0); hr != S_OK) return hr;
    ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_IMAGE, StepProgress(i, increment));
  }
  return S_OK;
}

HRESULT CUpDownloadManager::SendValues(Download& job) {
  // Sending values back makes sense just for the project the controller was already running.
  if (!job.sameProject) return S_OK;
  const auto blocks = job.compiled.EncodeMarked(job.controller);
  if (!blocks) return link::E_KVO_VALUES;
  // An empty list is no error: the loop does not run and the step succeeds without a report.
  const double increment = blocks->empty() ? 0.0 : 100.0 / static_cast<double>(blocks->size());
  Step step(*this, downloadTransfer_, downloadCancel_, kNoProgressWait);
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    if (HRESULT hr = SendData(downloadTransfer_, (*blocks)[i]); hr != S_OK) return hr;
    TransferRecord confirm;
    if (HRESULT hr = step.BlockConfirm(&confirm); hr != S_OK) return hr;
    ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_VALUES, StepProgress(i, increment));
  }
  return S_OK;
}

HRESULT CUpDownloadManager::StoreProjectFile(Download& job) {
  ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPRESS, 50);
  bool cancelled = false;
  const bool compressed =
      job.compressStarted && AwaitTool(job.compress, job.compressDeadline, &downloadCancel_, &cancelled);
  // Tested first, because AwaitTool also returns false when it was cancelled, and that must not be
  // reported as a file error.
  if (cancelled) return kCancelled;
  if (!compressed) return link::E_KVO_PROJECT_FILE;
  ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPRESS, 100);

  const fs::path copy = WithSuffix(job.projectFile);
  std::ifstream in(copy, std::ios::binary);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(copy, ec);
  // The record has 32 bits for the size, so a copy of 4 GiB or more cannot be announced.
  if (!in || ec || size > 0xFFFFFFFFu) return link::E_KVO_PROJECT_FILE;

  const Bytes record = StoreProjectFileRecord(job.id1, job.id2, static_cast<std::uint32_t>(size));
  if (HRESULT hr = ConnectRequest(downloadTransfer_, record); hr != S_OK) return hr;
  Step step(*this, downloadTransfer_, downloadCancel_, kNoProgressWait);
  TransferRecord answer;
  if (HRESULT hr = step.Expect(TransferEvent::ConnectConfirm, &answer); hr != S_OK) return hr;
  if (answer.result != 0) return MapGateError(answer.result);
  if (answer.data.empty() || answer.data[0] != kStoreAccepted) return RefusalResult(answer.data);

  // A file under one block reports 0 once: there is no whole block to count.
  const std::uintmax_t whole = size / kProjectFileBlock;
  // A copy of two and a half blocks has 2 whole ones, so the increment is 50 and the three sends
  // report 0, 50 and 100. Exactly two blocks report 0 and 50.
  const double increment = whole > 0 ? 100.0 / static_cast<double>(whole) : 0.0;
  std::uintmax_t sent = 0;
  Bytes block(kProjectFileBlock);
  for (std::size_t i = 0; sent < size; ++i) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(kProjectFileBlock));
    // The last read is usually short, so the count actually read is what is sent, not the size of
    // the buffer.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return link::E_KVO_PROJECT_FILE;  // the file shrank under us
    if (HRESULT hr = SendData(downloadTransfer_, std::span(block.data(), got)); hr != S_OK) return hr;
    TransferRecord confirm;
    if (HRESULT hr = step.BlockConfirm(&confirm); hr != S_OK) return hr;
    sent += got;
    ReportDownload(link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_PROJECT_FILE, StepProgress(i, increment));
    if (in.eof()) break;
  }
  // Catches a copy whose length changed after it was announced, in either direction: a short read
  // ends the loop too early, and a file that grew can push sent past size.
  if (sent != size) return link::E_KVO_PROJECT_FILE;
  return S_OK;
}

void CUpDownloadManager::SetClock() {
  const kvo::sys::LocalTime t = kvo::sys::Now();
  // The year goes low byte first: 2024 is 0x07E8 and is sent as E8 07. The weekday is shifted from
  // Sunday as 0, so Sunday 0 becomes 6 and Monday 1 becomes 0.
  const BYTE request[] = {SetRTC_CMD,
                          static_cast<BYTE>(t.year & 0xFF),
                          static_cast<BYTE>(t.year >> 8),
                          static_cast<BYTE>(t.month),
                          static_cast<BYTE>(t.day),
                          static_cast<BYTE>((t.dayOfWeek + 6) % 7),  // Monday 0 .. Sunday 6
                          static_cast<BYTE>(t.hour),
                          static_cast<BYTE>(t.minute),
                          static_cast<BYTE>(t.second)};
  ComPtr<IKVO> kvo;
  LONG clientId = 0;
  // The answer is not awaited: request id 0 names no entry of the object.
  if (CurrentKvo(&kvo, &clientId) == S_OK) kvo->Data_Request(clientId, kRxStatus, sizeof request, request, 1, 0);
}

// ---- the upload -------------------------------------------------------------------------------

void CUpDownloadManager::RunUpload(Upload& job) {
  const HRESULT hr = FetchFile(job);
  // Whatever happened, nothing of this transfer's own stays behind.
  if (!job.work.empty()) {
    // Errors from removing are ignored: the files may not exist, and the result of the transfer is
    // already settled.
    std::error_code ec;
    fs::remove(WithSuffix(job.work), ec);
    // After a success the work file has been renamed to the real name and there is nothing to
    // remove. The compressed copy is removed in both cases.
    if (hr != S_OK) fs::remove(job.work, ec);
  }
  if (hr == kCancelled) {
    ReportUpload(link::UPLOAD_CANCELLED, 0, 0);
  } else if (hr != S_OK) {
    ReportUpload(link::UPLOAD_FAILED, hr, 0);
  } else {
    // Done; a stored file of another project than the one the controller
    // runs (a send whose copy was not stored leaves the earlier file) is
    // said with the done, so the client can ask before it opens the file.
    const bool other = job.storedValid && !SameProject(job.stored1, job.stored2, job.id1, job.id2);
    // A differing project is still a done, with the code passed as subtype; the file is already in
    // place by then.
    ReportUpload(link::UPLOAD_DONE, other ? link::E_KVO_OTHER_PROJECT : 0, 0);
  }
}

HRESULT CUpDownloadManager::FetchFile(Upload& job) {
  // The work file lies in the target's own folder, so the rename at the end stays within one file
  // system and can replace the target in one step.
  const auto work =
      kvo::sys::CreateUniqueFile(Absolute(job.file).parent_path(), "." + job.file.filename().string(), "");
  if (!work) return link::E_KVO_FETCHED_FILE;
  job.work = *work;
  HRESULT hr = StartUpload(job);
  if (hr == S_OK) hr = ReceiveProjectFile(job);
  if (hr != S_OK) {
    // After a failure the connection may still be open and is ended from this side, without
    // waiting for the reply.
    CloseUpload();
    return hr;
  }
  // ReceiveProjectFile succeeds only after the controller has ended the connection itself, so
  // there is no disconnect left to send.
  uploadTransfer_.Forget();
  // A connection that closes in good order can still have delivered too little or too much, so the
  // compressed bytes are compared before gzip sees them.
  if (job.received != job.size) return link::E_KVO_FETCHED_FILE;
  bool cancelled = false;
  const bool expanded = RunTool("ExpandFile", "Expand.exe", ExpandArguments(job.work), &uploadCancel_, &cancelled);
  // RunTool returns false for a cancel as well, so the flag is looked at before the result.
  if (cancelled) return kCancelled;
  if (!expanded) return link::E_KVO_FETCHED_FILE;
  // Only a whole expanded copy takes the file's name.
  std::error_code ec;
  fs::rename(job.work, job.file, ec);
  return ec ? link::E_KVO_FETCHED_FILE : S_OK;
}

HRESULT CUpDownloadManager::StartUpload(Upload& job) {
  VersionGroup manager{};
  if (HRESULT hr = GetVersionGroup(1, &manager); hr != S_OK) return hr;
  // Decides both the flag in the start record and the layout in which the answer is read.
  const bool newManager = CompareVersion(manager, MakeVersion(0, 1, 0, 0)) >= 0;
  const Bytes record = UploadStartRecord(newManager);
  if (HRESULT hr = ConnectRequest(uploadTransfer_, record); hr != S_OK) return hr;
  TransferRecord answer;
  if (HRESULT hr = Step(*this, uploadTransfer_, uploadCancel_, kNoProgressWait).Expect(TransferEvent::ConnectConfirm, &answer);
      hr != S_OK) {
    return hr;
  }
  if (answer.result != 0) return MapGateError(answer.result);
  const Bytes& a = answer.data;
  if (!newManager) {
    // The size takes bytes 9 to 12, hence at least 13. The other fields keep their defaults: no
    // stored ids and no values to follow.
    if (a.size() < 13 || a[0] != kUploadAccepted) return link::E_KVO_UNEXPECTED;
    job.size = U32(a, 9);
    return S_OK;
  }
  // The last id ends at byte 21 and the values flag is byte 22, so the reads below need 23 bytes.
  if (a.size() < 23 || a[0] != kUploadAccepted) return RefusalResult(a);
  job.id1 = U32(a, 1);
  job.id2 = U32(a, 5);
  job.size = U32(a, 9);
  job.storedValid = a[13] != 0;
  job.stored1 = U32(a, 14);
  job.stored2 = U32(a, 18);
  job.valuesFollow = a[22] != kNoValuesFollow;
  return S_OK;
}

HRESULT CUpDownloadManager::ReceiveProjectFile(Upload& job) {
  const fs::path copy = WithSuffix(job.work);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  if (!out) return link::E_KVO_FETCHED_FILE;
  ReportUpload(link::UPLOAD_PROGRESS, link::STEP_UPLOAD_FILE, 0);

  // The data events carry no mark of what they are, so their place in the sequence tells. The
  // first one only opens the file phase and its content is not written; then come the file, a
  // header for the values and the values themselves.
  enum class Phase { First, File, ValuesHeader, Values } phase = Phase::First;
  std::size_t total = 0;
  Bytes values;
  Step step(*this, uploadTransfer_, uploadCancel_, kUploadWait);
  for (;;) {
    TransferRecord event;
    if (HRESULT hr = step.Any(&event); hr != S_OK) return hr;
    // The normal end, in whatever phase it comes. Whether enough arrived is checked after the loop
    // and in FetchFile.
    if (event.kind == TransferEvent::DisconnectIndication) break;
    // Reason 0 does not return here but falls to the next test, where it is an unexpected event.
    if (event.kind == TransferEvent::DisconnectedIndication && event.result != 0) return MapGateError(event.result);
    if (event.kind != TransferEvent::DataIndication) return link::E_KVO_UNEXPECTED;
    if (HRESULT hr = Respond(uploadTransfer_); hr != S_OK) return hr;
    switch (phase) {
      case Phase::First:
        // An empty file has no blocks of its own, so if values are announced the next event is
        // already their header.
        phase = job.size == 0 && job.valuesFollow ? Phase::ValuesHeader : Phase::File;
        break;
      case Phase::File: {
        out.write(reinterpret_cast<const char*>(event.data.data()), static_cast<std::streamsize>(event.data.size()));
        if (!out) return link::E_KVO_NO_THREAD;
        job.received += event.data.size();
        // An empty file is complete as soon as it starts.
        const LONG progress = job.size == 0 ? 100 : static_cast<LONG>(std::min<std::uint64_t>(job.received * 100 / job.size, 100));
        ReportUpload(link::UPLOAD_PROGRESS, link::STEP_UPLOAD_FILE, progress);
        // Once the announced size is reached, the next event is taken as the values' header.
        // Without values the phase stays, and surplus bytes are written and counted until
        // FetchFile finds the mismatch.
        if (job.received >= job.size && job.valuesFollow) phase = Phase::ValuesHeader;
        break;
      }
      case Phase::ValuesHeader:
        // The header gives the number of bytes the values take; the blocks after it are gathered
        // and decoded in one go once the connection has ended.
        total = job.values.Decode(event.data);
        phase = Phase::Values;
        break;
      case Phase::Values:
        values.insert(values.end(), event.data.begin(), event.data.end());
        if (values.size() > total) return link::E_KVO_TOO_MUCH_DATA;
        break;
    }
  }
  // Closing writes out what is still buffered, so a full disk may show only here; the stream is
  // tested again for that.
  out.close();
  if (!out) return link::E_KVO_NO_THREAD;
  if (job.valuesFollow) {
    // An end before the header leaves total at 0 and the phase short of Values, and counts as a
    // failure like values that do not decode.
    if (phase != Phase::Values || !job.values.Decode(values, total)) return link::E_KVO_TOO_MUCH_DATA;
    // Clients may read uploadValues_ from other threads meanwhile. The earlier upload's values
    // stay in place until the new ones have decoded completely.
    std::lock_guard lock(valuesMutex_);
    uploadValues_ = std::move(job.values);
  }
  return S_OK;
}

// The null event makes CloseTransfer send the disconnect and forget the connection without
// waiting.
void CUpDownloadManager::CloseUpload() { CloseTransfer(uploadTransfer_, nullptr); }

// ---- gzip -----------------------------------------------------------------------------------

bool CUpDownloadManager::RunTool(const char* caller, const char* missing, const std::vector<std::string>& args,
                                 kvo::com::Event* cancel, bool* cancelled) {
  *cancelled = false;
  kvo::sys::ChildProcess child;
  std::uint64_t deadline = 0;
  // If the start fails, the wait is skipped and *cancelled keeps the false set above, so the
  // caller sees a plain failure.
  return StartTool(caller, missing, args, &child, &deadline) && AwaitTool(child, deadline, cancel, cancelled);
}

bool CUpDownloadManager::StartTool(const char* caller, const char* missing, const std::vector<std::string>& args,
                                   kvo::sys::ChildProcess* child, std::uint64_t* deadline) {
  const fs::path folder = ToolFolder();
  if (folder.empty()) {
    WriteLogF("CUpDownloadManager::%s() failed - 'kvolink.dll' not found", caller);
    return false;
  }
  // The program run is gzip in both directions; the name in missing serves just the log text.
  const fs::path program = folder / "gzip";
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) {
    WriteLog(std::string("CUpDownloadManager::") + caller + "() failed - " + missing + " not found");
    return false;
  }
  kvo::sys::ProcessOptions options;
  options.workingFolder = folder;
  *child = kvo::sys::ChildProcess::Start(program, args, options);
  // Without a process id there is no child to wait for, and the deadline is left unset.
  if (child->pid() <= 0) {
    WriteLog(std::string("CUpDownloadManager::") + caller + "() failed - CreateProcess() failed");
    return false;
  }
  *deadline = kvo::sys::TickCount() + static_cast<std::uint64_t>(kChildWait.count());
  return true;
}

bool CUpDownloadManager::AwaitTool(kvo::sys::ChildProcess& child, std::uint64_t deadline, kvo::com::Event* cancel,
                                   bool* cancelled) {
  *cancelled = false;
  // The child's end is seen at once; the cancel event (also set when the
  // object goes) and the time limit, on the process clock, are looked at
  // in short slices.
  while (!child.WaitEnded(std::min<std::chrono::milliseconds>(kvo::sys::RealWait(10ms), 10ms))) {
    // The event may be null for a caller that cannot be cancelled. Kill is followed by Wait, so
    // the child is gone before its files are touched again.
    if (cancel && cancel->IsSet()) {
      *cancelled = true;
      child.Kill();
      child.Wait();
      return false;
    }
    // Reached only while the child is still running: one that finished before this call is
    // accepted even if the deadline has passed by now.
    if (kvo::sys::TickCount() >= deadline) {
      child.Kill();
      child.Wait();
      return false;
    }
  }
  const kvo::sys::ProcessResult result = child.Wait();
  // Only exit code 0 counts. gzip ends with 2 for a mere warning, and that is treated as a failure
  // too.
  return result.started && !result.timedOut && result.exitCode == 0;
}

// ---- IResourceValueSet ------------------------------------------------------------------------

HRESULT CUpDownloadManager::GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue,
                                             VARIANT* P_RunValue, VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) {
  // The same lock under which the upload thread puts in new values, so a reader sees one complete
  // set, the old or the new.
  std::lock_guard lock(valuesMutex_);
  return uploadValues_.GetResourceValue(P_ResourceId, P_Unknown, P_IniValue, P_RunValue, P_IniValueEx, P_RunValueEx);
}

HRESULT CUpDownloadManager::GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) {
  std::lock_guard lock(valuesMutex_);
  return uploadValues_.GetSpecialResourceValue(P_ResourceId, P_IniValue, P_RunValue);
}

// ---- IKVOCallback --------------------------------------------------------------------------------

HRESULT CUpDownloadManager::Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult,
                                            LONG P_DataLength, const BYTE* P_Data) {
  const auto data = View(P_Data, P_DataLength);
  // Filled by the routing when the confirmed connection has no transfer left that wants it, for
  // example after its wait ran out.
  std::optional<LONG> closeLate;
  RouteConnectConfirm({&downloadTransfer_, &uploadTransfer_}, P_RequestId, P_ConnectionId, P_ConfirmResult, data,
                      &closeLate);
  if (closeLate) {
    // Nobody waits for this connection any more: close it again.
    ComPtr<IKVO> kvo;
    LONG clientId = 0;
    if (CurrentKvo(&kvo, &clientId) == S_OK) kvo->Disconnect_Request(clientId, *closeLate, 0, nullptr);
  }
  return S_OK;
}

HRESULT CUpDownloadManager::Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  {
    // The disconnect is answered before the event is routed, because the worker may forget the
    // connection and open another as soon as it has the event. The inner scope lets the kvogate
    // reference go before that.
    ComPtr<IKVO> kvo;
    LONG clientId = 0;
    if (CurrentKvo(&kvo, &clientId) == S_OK) kvo->Disconnect_Response(clientId, P_ConnectionId, 0, nullptr);
  }
  const auto data = View(P_Data, P_DataLength);
  RouteConnectionEvent({&downloadTransfer_, &uploadTransfer_}, TransferEvent::DisconnectIndication,
                       P_ConnectionId, 0, data);
  return S_OK;
}

HRESULT CUpDownloadManager::Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) {
  // Nothing is answered here: kvogate has already ended the connection. The reason travels as the
  // event's result, which Step maps to an error; the other connection events pass 0 there.
  RouteConnectionEvent({&downloadTransfer_, &uploadTransfer_}, TransferEvent::DisconnectedIndication,
                       P_ConnectionId, P_Reason, {});
  return S_OK;
}

HRESULT CUpDownloadManager::Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  const auto data = View(P_Data, P_DataLength);
  // The reply that CloseTransfer waits for after its own disconnect request.
  RouteConnectionEvent({&downloadTransfer_, &uploadTransfer_}, TransferEvent::DisconnectConfirm,
                       P_ConnectionId, 0, data);
  return S_OK;
}

HRESULT CUpDownloadManager::ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  const auto data = View(P_Data, P_DataLength);
  // The data is not acknowledged here; the worker does that through Respond once it has taken the
  // event.
  RouteConnectionEvent({&downloadTransfer_, &uploadTransfer_}, TransferEvent::DataIndication,
                       P_ConnectionId, 0, data);
  return S_OK;
}

HRESULT CUpDownloadManager::ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) {
  const auto data = View(P_Data, P_DataLength);
  // Wakes the worker that waits in BlockConfirm and brings the status byte for the block it sent.
  RouteConnectionEvent({&downloadTransfer_, &uploadTransfer_}, TransferEvent::DataConfirm,
                       P_ConnectionId, 0, data);
  return S_OK;
}

}  // namespace kvo::access
