/*
 * Plays the surroundings of a transfer command, so that a test decides each answer and reads back
 * what was asked. The test fills in a manager's script and answers, a registered class factory
 * hands out that same manager, and a successful start plays the script to the callback from a
 * worker thread. Test and worker coordinate through flags under one mutex and one condition
 * variable; the script and the answers have no lock, so they must be set before the start. The
 * document and the set-up answer on the caller's thread.
 */
#include "TransferFakes.h"

#include <chrono>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/server/commands/RuleGrammar.h"

namespace kvo::xfertest {

namespace link = kvo::link;
using kvo::com::Variant;

namespace {

// Not owned. The factory takes a plain function, which can carry no object, so the manager on
// offer is passed through here.
FakeManager* g_offered = nullptr;

HRESULT CreateFake(REFIID riid, void** ppv) {
  if (!g_offered) return E_FAIL;
  return g_offered->QueryInterface(riid, ppv);
}

// A null result means that the caller wants no answer. VARIANT_TRUE is -1, so a C++ true cannot be
// stored as it is.
void SetBool(VARIANT* result, bool value) {
  if (!result) return;
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetText(VARIANT* result, const std::string& utf8) {
  if (!result) return;
  result->vt = VT_BSTR;
  result->bstrVal = kvo::com::AllocBstrFromUtf8(utf8);
}

}  // namespace

// Destroying a thread that is still joinable ends the process. Setting cancelled_ releases both of
// the worker's waits, so the join returns.
FakeManager::~FakeManager() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool FakeManager::WaitPaused() {
  std::unique_lock lock(mutex_);
  // The limit keeps a stuck worker from hanging the test. ended_ begins as true, so a call before
  // the first start returns false at once.
  changed_.wait_for(lock, std::chrono::seconds(60), [this] { return paused_ || ended_; });
  return paused_;
}

void FakeManager::Resume() {
  {
    std::lock_guard lock(mutex_);
    // Stays set until the next start, so a Resume that comes before the pause lets the worker
    // straight through.
    resumed_ = true;
  }
  changed_.notify_all();
}

void FakeManager::Finish() {
  // Blocks while the worker stands at its pause or waits for a cancel. A second call does nothing,
  // since a joined thread is not joinable.
  if (worker_.joinable()) worker_.join();
}

HRESULT FakeManager::Initialize(LONG port, IUpDownloadManagerCallback* callback) {
  calls.push_back("init " + std::to_string(port));
  if (initializeResult == S_OK) callback_ = callback;
  return initializeResult;
}

// As kvolink's: a running transfer is cancelled and awaited.
HRESULT FakeManager::Uninitialize() {
  calls.emplace_back("uninit");
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  // The worker reads callback_ without a lock, so it must have ended before the pointer is
  // released.
  Finish();
  callback_.Reset();
  return S_OK;
}

HRESULT FakeManager::DownloadProject(IUnknown* project, BSTR name, LONG flags) {
  calls.push_back("download " + std::to_string(flags));
  root = project;
  file = kvo::com::BstrToUtf8(name);
  if (startResult == S_OK) Start(Report::Download);
  return startResult;
}

HRESULT FakeManager::UploadProjectFile(BSTR name) {
  calls.emplace_back("upload");
  file = kvo::com::BstrToUtf8(name);
  if (startResult == S_OK) Start(Report::Upload);
  return startResult;
}

HRESULT FakeManager::CancelUpload() { return CancelDownload(); }

HRESULT FakeManager::CancelDownload() {
  calls.emplace_back("cancel");
  {
    std::lock_guard lock(mutex_);
    // The worker is released whatever cancelResult says; the result only decides what the caller
    // is told.
    cancelled_ = true;
  }
  changed_.notify_all();
  return cancelResult;
}

HRESULT FakeManager::GetResourceValue(LONG id, IUnknown*, VARIANT* ini, VARIANT* run, VARIANT* iniEx, VARIANT* runEx) {
  const auto it = values.find(id);
  if (it == values.end()) return E_FAIL;
  it->second.first.CopyTo(ini);
  it->second.second.CopyTo(run);
  Variant(LONG{0}).CopyTo(iniEx);
  Variant(LONG{0}).CopyTo(runEx);
  return S_OK;
}

void FakeManager::Start(Report::Kind kind) {
  // Assigning to a joinable thread ends the process. Joining first also keeps the earlier worker
  // from touching the flags reset below.
  Finish();
  {
    std::lock_guard lock(mutex_);
    paused_ = resumed_ = cancelled_ = false;
    ended_ = false;
  }
  worker_ = std::thread([this, kind] { Play(kind); });
}

// Runs on the worker. Reports are sent with the mutex free, so a callback may call methods that
// lock it.
void FakeManager::Play(Report::Kind kind) {
  auto send = [this](const Report& r) {
    if (!callback_) return;
    if (r.kind == Report::Management)
      callback_->Management_Indication(r.type, r.subtype);
    else if (r.kind == Report::Upload)
      callback_->UploadStatus_Indication(r.type, r.subtype, r.progress);
    else
      callback_->DownloadStatus_Indication(r.type, r.subtype, r.progress);
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (pauseAt && *pauseAt == i) {
      std::unique_lock lock(mutex_);
      paused_ = true;
      changed_.notify_all();
      // A cancel also ends the pause, or Uninitialize would wait for ever. The reports left in the
      // script are still sent.
      changed_.wait(lock, [this] { return resumed_ || cancelled_; });
      paused_ = false;
    }
    send(script[i]);
  }
  if (waitForCancel) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return cancelled_; });
    }
    send(kind == Report::Upload ? Report{Report::Upload, link::UPLOAD_CANCELLED}
                                : Report{Report::Download, link::DOWNLOAD_CANCELLED});
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

OfferedManager::OfferedManager(FakeManager* manager) {
  // Set before the registration, so that the factory finds a manager from its first activation.
  g_offered = manager;
  auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(&CreateFake);
  EXPECT_EQ(CoRegisterClassObject(link::CLSID_UpDownloadManager, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
}

OfferedManager::~OfferedManager() {
  CoRevokeClassObject(cookie_);
  g_offered = nullptr;
}

HRESULT FakeInfo::GetProjectInfo(BSTR* text) {
  if (FAILED(infoResult)) return infoResult;
  *text = kvo::com::AllocBstrFromAnsi(info);
  return S_OK;
}

HRESULT FakeComSetup::GetKVOStatusPtr(IUnknown** out) {
  *out = status.Get();
  if (!status) return E_FAIL;
  // The status object stays owned by the set-up; the caller gets a reference of its own.
  status->AddRef();
  return S_OK;
}

void FakeComSetup::Tell(LONG newState) {
  // Stored before the subscribers hear of it, so one that asks back reads the new state.
  state = newState;
  for (auto* s : subscribers) s->ConnectionChange(newState);
}

HRESULT TransferDocument::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* e, UINT* arg) {
  switch (id) {
    case kvo::doc::GetAppPath:
      SetText(result, appPath);
      return S_OK;
    case kvo::doc::GetProjectFilePath:
      SetText(result, projectPath);
      return S_OK;
    case kvo::doc::GetModifiedFlag:
      SetBool(result, Modified());
      return S_OK;
    case kvo::doc::SaveDownloadFile:
      ++downloadSaves;
      SetBool(result, saveDownloadAnswer);
      return S_OK;
    case kvo::doc::SaveToFile: {
      // Dispatch arguments lie in reverse order: the last element is the first argument.
      const VARIANT& path = params->rgvarg[params->cArgs - 1];
      ++downloadSaves;
      savedTo.push_back(path.vt == VT_BSTR ? kvo::com::BstrToUtf8(path.bstrVal) : std::string());
      SetBool(result, saveDownloadAnswer);
      return S_OK;
    }
    case kvo::doc::SaveModifiedDocument:
      ++saveQuestions;
      SetBool(result, saveModifiedAnswer);
      return S_OK;
    case kvo::doc::OpenFile: {
      const VARIANT& path = params->rgvarg[params->cArgs - 1];
      opened.push_back(path.vt == VT_BSTR ? kvo::com::BstrToUtf8(path.bstrVal) : std::string());
      if (openAnswer && openedProject) SetRoot(openedProject.Get());
      SetBool(result, openAnswer);
      return S_OK;
    }
    default:
      return FakeDocument::Invoke(id, riid, lcid, flags, params, result, e, arg);
  }
}

HRESULT RunCommand(ICommand* command, const kvo::ui::ScriptedDriver& driver) {
  LONG result = 0;
  const HRESULT hr = command->Execute(0x6000, &result);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(driver.errors().empty()) << driver.errors().front();
  EXPECT_EQ(driver.Pending(), 0u);
  return hr;
}

std::vector<std::string> SettingsLines(const std::string& executionText, const std::string& rule) {
  std::vector<std::string> lines = {"Transfer", "0", "6", "", "0", "0", "2", "0", "0", "", "", "Transfer", "",
                                    executionText, "", "", ""};
  if (!rule.empty()) {
    for (const char* line : {"Klar", "", "Ikke klar"}) lines.emplace_back(line);
    // The rule is written negated: "SAVED" becomes "{(!SAVED)}", the condition for "Ikke klar".
    // Its set gets an end mark of its own before the closing one.
    lines.push_back("{(!" + rule + ")}");
    lines.emplace_back(kvo::server::kEndRuleSet);
  }
  lines.emplace_back(kvo::server::kEndRuleSet);
  return lines;
}

}  // namespace kvo::xfertest
