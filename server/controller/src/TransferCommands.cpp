// The project transfers: the download command sends the open project to
// the controller, the upload command fetches the stored project back into
// the editor with the controller's values. Both drive kvolink's
// UpDownloadManager on the main thread, record what its worker thread
// reports and let a progress dialog poll it.

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "TransferDialogs.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/UpDownload.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;
namespace link = kvo::link;

namespace {

constexpr LONG kStartUp = 1;
constexpr LONG kShutDown = 2;
constexpr const char* kErrorFormat = "Error (hr = 0x%X)";

// The step shown until kvolink reports one: the text of one blank.
constexpr LONG kNoStepYet = 9;

constexpr const char* kDownloadSection = "DOWNLOAD";
constexpr const char* kFlagsValue = "FLAGS";
constexpr LONG kDefaultFlags = 30;

// The resources whose values the controller keeps.
constexpr const char* kResources = "{(T='9'10'11'12'13'14'15'16'17'18'23'26'27'28')}";

void ShowError(HRESULT hr) { ShowMessage(kvo::ui::Format(kErrorFormat, static_cast<unsigned>(hr)), MbOk); }

// A transfer's message: the text of `id` with the result and kvolink's code.
void ShowTransferMessage(UINT id, LONG result, LONG code) {
  ShowMessage(kvo::ui::Format(LoadTransferString(id), static_cast<unsigned>(result), static_cast<unsigned>(code)),
              MbOk);
}

Variant PathVariant(const std::filesystem::path& path) {
  Variant file;
  file.vt = VT_BSTR;
  file.bstrVal = kvo::com::AllocBstrFromUtf8(path.string());
  return file;
}

// Removes the files of a transfer that are its own alone.
void RemoveFiles(std::initializer_list<std::filesystem::path> files) {
  std::error_code ec;
  for (const auto& file : files) {
    if (!file.empty()) std::filesystem::remove(file, ec);
  }
}

std::filesystem::path Compressed(const std::filesystem::path& file) {
  return file.empty() ? file : std::filesystem::path(file.string() + ".compressed");
}

// A transfer command: it follows the controller connection of the
// communication set-up and answers the rule words of both transfers.
class CTransferCmd : public kvo::com::ComExtend<CCmdBase, IUpDownloadManagerCallback, IConnectionStateCallback>,
                     protected TransferWatch {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    FollowConnection();
    return S_OK;
  }

  HRESULT Notify(LONG event) override {
    // Listed before the communication set-up, the command finds it once
    // every command is set up.
    if (event == kStartUp && !comSetup_) FollowConnection();
    if (event == kShutDown) ShutDown();
    return S_OK;
  }

  // --- IConnectionStateCallback ---
  HRESULT ConnectionChange(LONG connectionState) override {
    connection_ = connectionState;
    return S_OK;
  }

  // --- IUpDownloadManagerCallback (kvolink's worker thread) ---
  HRESULT Management_Indication(LONG P_Type, LONG P_Subype) override {
    if (!ended_) RecordCode(P_Subype);
    if (P_Type == link::STATUS_LINK_UP) {
      connection_ = connection::Connected;
    } else if (P_Type == link::STATUS_LINK_DOWN) {
      connection_ = connection::NotConnected;
      EndTransfer(transfer_.step.load(), link::STATUS_LINK_DOWN);
    }
    return S_OK;
  }

 protected:
  bool TestRule(std::string_view rule) override {
    if (rule.starts_with("MODIFIED")) return DocumentSays(kvo::doc::GetModifiedFlag);
    if (rule.starts_with("SAVED")) return !DocumentPath(kvo::doc::GetProjectFilePath).empty();
    if (rule.starts_with("CTRLPRESENT")) return ControllerPresent();
    return CCmdBase::TestRule(rule);
  }

  virtual bool ControllerPresent() const { return connection_ == connection::Connected; }
  // The upload keeps the subtype of every indication.
  virtual void RecordCode(LONG) {}
  virtual void ShutDown() { comSetup_.Reset(); }

  ICmdComSetup* ComSetup() const { return comSetup_.Get(); }
  LONG Connection() const { return connection_; }

  LONG ComPort() const {
    LONG port = 1;
    if (comSetup_) comSetup_->GetComPort(&port);
    return port;
  }

  // kvolink's manager, initialised on the port with this command as its
  // callback; null with the failure in hr.
  ComPtr<IUpDownloadManager> StartManager(HRESULT& hr) {
    transfer_.result = 0;
    const LONG port = ComPort();
    ComPtr<IUnknown> object;
    hr = kvo::com::CreateInstance(link::CLSID_UpDownloadManager, &object, CLSCTX_ALL);
    auto manager = object ? QueryAs<IUpDownloadManager>(object.Get()) : ComPtr<IUpDownloadManager>();
    if (!manager) {
      if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
      return {};
    }
    // kvogate's codes pass with severity 0: anything but S_OK failed.
    hr = manager->Initialize(port, static_cast<IUpDownloadManagerCallback*>(this));
    if (hr != S_OK) return {};
    return manager;
  }

  bool DocumentSays(DISPID id, std::vector<Variant> args = {}) {
    Variant answer;
    if (FAILED(CallDocument(id, std::move(args), &answer))) return false;
    return answer.ToBool().value_or(false);
  }

  // A path the document gives, as UTF-8.
  std::string DocumentPath(DISPID id) {
    Variant text;
    if (FAILED(CallDocument(id, {}, &text)) || text.vt != VT_BSTR) return {};
    return kvo::com::BstrToUtf8(text.bstrVal);
  }

  // A new file of this transfer's own in the transfers' folder of the
  // program folder (found without case; made, in lower case, when
  // missing): "<stem>-<unique>.kvo". Two editors started from one program
  // folder transfer at once, and neither may write, compress or expand
  // over the other's copy. Empty when no file could be made.
  std::filesystem::path TransferFile(const char* stem) {
    const auto dir = kvo::sys::ResolveNoCase(DocumentPath(kvo::doc::GetAppPath), "upload");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return kvo::sys::CreateUniqueFile(dir, stem, ".kvo").value_or(std::filesystem::path());
  }

  // --- TransferWatch ---
  LONG Progress() const override { return transfer_.Progress(); }

  // A transfer starts at `step` with progress 0.
  void BeginTransfer(LONG step) {
    ended_ = false;
    lastStep_ = 0;
    transfer_.Report(step, 0);
  }
  void Report(LONG step, LONG progress) {
    if (ended_) return;
    lastStep_ = step;
    transfer_.Report(step, progress);
  }
  // The first end of a transfer is the one shown: a link that drops also
  // fails the running step, and that failure must not hide the drop.
  void EndTransfer(LONG step, LONG result) {
    if (!ended_.exchange(true)) transfer_.End(step, result);
  }
  // A transfer that failed for want of a connection failed because the link
  // dropped; kvolink's worker may say so before the link indication comes.
  void FailTransfer(LONG code, LONG failed) {
    EndTransfer(code, code == link::E_KVO_NO_CONNECTION ? link::STATUS_LINK_DOWN : failed);
  }

  link::TransferProgress transfer_;
  std::atomic<bool> ended_{true};
  // The step of the last progress report: where a failed transfer stood.
  std::atomic<LONG> lastStep_{0};

 private:
  void FollowConnection() {
    comSetup_ = QueryAs<ICmdComSetup>(GetDocumentObject(kComSetupObjectName).Get());
    if (!comSetup_) return;
    comSetup_->ConnectCallback(this);
    LONG state = 0;
    if (SUCCEEDED(comSetup_->GetConnectionState(&state))) connection_ = state;
  }

  ComPtr<ICmdComSetup> comSetup_;
  std::atomic<LONG> connection_{connection::NotConnected};
};

// ---------------------------------------------------------------------------

class CCmdDownload final : public CTransferCmd {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    kvo::sys::Trace("CCmdDownload::SetupCmd(LPUNKNOWN pCmdStore,LPUNKNOWN pDocument, long baseId)");
    return CTransferCmd::SetupCmd(store, document, baseId);
  }

  HRESULT UploadStatus_Indication(LONG, LONG, LONG) override { return S_OK; }

  HRESULT DownloadStatus_Indication(LONG P_Type, LONG P_Subype, LONG P_Progress) override {
    if (P_Type == link::DOWNLOAD_PROGRESS) {
      Report(P_Subype, P_Progress);
    } else if (P_Type == link::DOWNLOAD_DONE) {
      EndTransfer(P_Subype, transfer_.result.load());
    } else if (P_Type == link::DOWNLOAD_FAILED) {
      FailTransfer(P_Subype, link::DOWNLOAD_FAILED);
    }
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    HRESULT hr = S_OK;
    manager_ = StartManager(hr);
    if (!manager_) {
      ShowError(hr);
      return S_OK;
    }
    BeginTransfer(kNoStepYet);
    Send();
    manager_->Uninitialize();
    manager_.Reset();
    // The transfer has ended (its thread is gone): its copies go with it.
    RemoveFiles({copy_, Compressed(copy_)});
    copy_.clear();
    return S_OK;
  }

 private:
  void Send() {
    CSendProjectDlg options(AppProfile().GetProfileInt(kDownloadSection, kFlagsValue, kDefaultFlags));
    if (options.DoModal() != kvo::ui::IDOK) return;
    const LONG flags = options.flags;
    AppProfile().WriteProfileInt(kDownloadSection, kFlagsValue, flags);
    // The download copy, under a name of this send's own. A copy that
    // could not be written must not reach the controller in place of the
    // project.
    copy_ = TransferFile("download");
    const bool saved = !copy_.empty() && DocumentSays(kvo::doc::SaveToFile, {PathVariant(copy_)});
    if (!saved && (flags & link::DOWNLOAD_STORE_PROJECT_FILE)) {
      ShowFailure(link::DOWNLOAD_FAILED, link::E_KVO_PROJECT_FILE);
      return;
    }
    const Bstr path = Bstr::FromUtf8(copy_.string());
    const ComPtr<IBasic> root = GetRootObject();
    if (const HRESULT hr = manager_->DownloadProject(root.Get(), path.Get(), flags); hr != S_OK) {
      ShowError(hr);
      return;
    }
    CTransferProgressDlg progress(dlg::SendProgress, kSendPollMs, true, *this);
    if (progress.DoModal() != kvo::ui::IDOK) return;
    const LONG result = transfer_.result.load();
    if (result == 0)
      ShowStatusText();
    else if (StoringProjectFile(lastStep_.load()))
      // The program went in; only its project file did not.
      ShowTransferMessage(xferstr::ProjectFileNotStored, result, transfer_.step.load());
    else
      ShowFailure(result, transfer_.step.load());
  }

  // The steps after the program image: the controller runs the new
  // program while they compress and store its project file.
  static bool StoringProjectFile(LONG step) {
    return step == link::STEP_DOWNLOAD_COMPRESS || step == link::STEP_DOWNLOAD_PROJECT_FILE;
  }

  // The message of a failed send, chosen by the result and kvolink's code.
  static void ShowFailure(LONG result, LONG code) {
    UINT id = xferstr::SendFailed;
    const auto c = static_cast<ULONG>(code);
    if (result == link::STATUS_LINK_DOWN) {
      id = xferstr::LinkLost;
    } else if (result == link::DOWNLOAD_FAILED) {
      if (c == 0xE200000Bu || c == 0xE200000Cu)
        id = xferstr::TooBig;
      else if (c == 0xE200000Du)
        id = xferstr::TooManyKept;
      else if (c >= 0xE200000Fu && c <= 0xE2000011u)
        id = xferstr::CompileFailed;
      else if (code == link::E_KVO_TIMEOUT)
        id = xferstr::SendTimedOut;
    }
    ShowTransferMessage(id, result, code);
  }

  std::string StepText() const override { return LoadTransferString(xferstr::FirstStep + transfer_.step.load()); }

  void Cancel() override {
    transfer_.result = link::DOWNLOAD_CANCELLED;
    const HRESULT hr = manager_->CancelDownload();
    EndTransfer(transfer_.step.load(), link::DOWNLOAD_CANCELLED);
    if (hr != S_OK) ShowError(hr);
  }

  ComPtr<IUpDownloadManager> manager_;
  std::filesystem::path copy_;
};

// ---------------------------------------------------------------------------

class CCmdUpload final : public CTransferCmd {
 public:
  HRESULT UploadStatus_Indication(LONG P_Type, LONG P_Subype, LONG P_Progress) override {
    if (P_Type == link::UPLOAD_PROGRESS) {
      Report(P_Subype, P_Progress);
    } else if (P_Type == link::UPLOAD_DONE) {
      EndTransfer(P_Subype, transfer_.result.load());
    } else if (P_Type == link::UPLOAD_FAILED) {
      FailTransfer(P_Subype, link::UPLOAD_FAILED);
    } else if (!ended_) {
      RecordCode(P_Subype);
    }
    return S_OK;
  }

  HRESULT DownloadStatus_Indication(LONG, LONG, LONG) override { return S_OK; }

 protected:
  bool TestRule(std::string_view rule) override {
    if (rule.starts_with("CTRHASPROJECT")) return ControllerPresent() && ProjectInfo().has_value();
    return CTransferCmd::TestRule(rule);
  }

  // Also with firmware that must be upgraded: its project can still be fetched.
  bool ControllerPresent() const override {
    return Connection() == connection::Connected || Connection() == connection::FirmwareTooOld;
  }

  void RecordCode(LONG code) override { transfer_.step = code; }

  void ShutDown() override {
    CTransferCmd::ShutDown();
    manager_.Reset();
  }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (!DocumentSays(kvo::doc::SaveModifiedDocument)) return S_OK;
    HRESULT hr = S_OK;
    manager_ = StartManager(hr);
    if (!manager_) return E_FAIL;
    const auto info = ProjectInfo();
    if (info) Fetch(*info);
    manager_->Uninitialize();
    manager_.Reset();
    // The transfer has ended (its thread is gone): a copy nobody opened goes.
    RemoveFiles({fetchCopy_});
    fetchCopy_.clear();
    return info ? S_OK : E_FAIL;
  }

 private:
  // The controller's information on its stored project; none when the
  // controller gives none.
  std::optional<std::string> ProjectInfo() const {
    if (!ComSetup()) return std::nullopt;
    ComPtr<IUnknown> status;
    if (FAILED(ComSetup()->GetKVOStatusPtr(status.ReleaseAndGetAddressOf())) || !status) return std::nullopt;
    const auto info = QueryAs<IKVOInfo>(status.Get());
    BSTR text = nullptr;
    if (!info || FAILED(info->GetProjectInfo(&text))) return std::nullopt;
    const Bstr owned = Bstr::Adopt(text);
    return kvo::com::BstrToAnsi(owned.Get());
  }

  void Fetch(const std::string& info) {
    CFetchProjectDlg question(info);
    BeginTransfer(transfer_.step.load());
    if (question.DoModal() != kvo::ui::IDOK) return;
    // The fetched copy gets a name of this fetch's own: a file the user has
    // open or saved, or another editor's fetch, is never written over, and
    // kvolink gives it its name only once it expanded.
    // It goes again after the transfer unless the document opened it.
    fetchCopy_ = TransferFile("upload");
    const std::filesystem::path path = fetchCopy_;
    if (path.empty()) {
      ShowTransferMessage(xferstr::FetchFailed, link::UPLOAD_FAILED, link::E_KVO_FETCHED_FILE);
      return;
    }
    if (const HRESULT hr = manager_->UploadProjectFile(Bstr::FromUtf8(path.string()).Get()); hr != S_OK) {
      ShowError(hr);
      return;
    }
    CTransferProgressDlg progress(dlg::FetchProgress, kFetchPollMs, false, *this);
    if (progress.DoModal() != kvo::ui::IDOK) return;
    LONG result = transfer_.result.load();
    LONG code = transfer_.step.load();
    if (result == 0) {
      // A controller whose stored file is of another project than the one
      // it runs: the user decides before that file is opened.
      if (code == link::E_KVO_OTHER_PROJECT &&
          ShowMessage(LoadTransferString(xferstr::OtherProjectStored), MbYesNo | MbIconExclamation) != kvo::ui::IDYES) {
        return;
      }
      if (DocumentSays(kvo::doc::OpenFile, {PathVariant(path)})) {
        fetchCopy_.clear();  // the editor has it open
        ApplyControllerValues();
        // The project now is what the controller holds.
        CallDocument(kvo::doc::SetModified, {Variant(false)});
        ShowStatusText();
        return;
      }
      // The open project stays as it was: the fetched file did not open.
      result = link::UPLOAD_FAILED;
      code = link::E_KVO_FETCHED_FILE;
    }
    ShowTransferMessage(result == link::UPLOAD_FAILED && code == link::E_KVO_TIMEOUT ? xferstr::FetchTimedOut
                                                                                      : xferstr::FetchFailed,
                        result, code);
  }

  void ApplyControllerValues() {
    const auto values = QueryAs<IResourceValueSet>(manager_.Get());
    const ComPtr<IBasic> root = GetRootObject();
    IVisitAll* visit = GetVisitAll();
    if (!values || !root || !visit) return;
    if (FAILED(visit->start(root.Get(), kvo::route::SubtreeAndFollowing, Bstr::FromAnsi(kResources).Get()))) return;
    LONG count = 0;
    visit->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> element;
      if (FAILED(visit->GetItem(i, element.ReleaseAndGetAddressOf())) || !element) continue;
      LONG id = 0;
      if (auto ident = QueryAs<IIdent>(element.Get())) ident->GetID(&id);
      Variant ini, run, iniEx, runEx;
      if (FAILED(values->GetResourceValue(id, element.Get(), &ini, &run, &iniEx, &runEx))) continue;
      if (auto res = QueryAs<IRes>(element.Get())) res->ForceSetValues(&ini, &run, &runEx);
    }
  }

  void Cancel() override {
    transfer_.result = link::UPLOAD_CANCELLED;
    ended_ = true;
    const HRESULT hr = manager_->CancelUpload();
    if (hr != S_OK) ShowError(hr);
  }

  ComPtr<IUpDownloadManager> manager_;
  std::filesystem::path fetchCopy_;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdDownload, &kvo::com::CreateObject<CCmdDownload>},
    {CLSID_CmdUpload, &kvo::com::CreateObject<CCmdUpload>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdDownload, {}, {"MODIFIED", "SAVED", "CTRLPRESENT"}, 1, {}},
    {CLSID_CmdUpload, {}, {"MODIFIED", "SAVED", "CTRLPRESENT", "CTRHASPROJECT"}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
