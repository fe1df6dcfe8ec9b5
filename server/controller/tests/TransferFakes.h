#pragma once
// The transfer commands over fakes: kvolink's UpDownloadManager offered
// under its class identifier, which plays a script of reports to the
// command's callback from a worker thread of its own; a document that
// answers the transfers' questions; and the communication set-up with a
// status object that tells the stored project's information.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/com/Variant.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/interfaces/UpDownload.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::xfertest {

// One report to the command's callback.
struct Report {
  enum Kind { Management, Upload, Download } kind;
  LONG type = 0, subtype = 0, progress = 0;
};

class FakeManager final : public kvo::com::ComObject<IUpDownloadManager, IResourceValueSet> {
 public:
  ~FakeManager() override;

  // --- answers ---
  HRESULT initializeResult = S_OK;
  HRESULT startResult = S_OK;
  HRESULT cancelResult = S_OK;
  // Played on the worker thread after a start, in order.
  std::vector<Report> script;
  // The worker stops before this report (its index) until Resume.
  std::optional<std::size_t> pauseAt;
  // After the script the worker waits for a cancel and then reports it.
  bool waitForCancel = false;
  // The controller's values by resource id: initial and run value.
  std::map<LONG, std::pair<kvo::com::Variant, kvo::com::Variant>> values;

  // --- what was asked ---
  // "init <port>", "uninit", "download <flags>", "upload", "cancel", in order.
  std::vector<std::string> calls;
  kvo::com::ComPtr<IUnknown> root;
  std::string file;

  // Waits until the worker stands at its pause (true) or has ended.
  bool WaitPaused();
  void Resume();
  // Waits for the worker to end.
  void Finish();

  HRESULT Initialize(LONG port, IUpDownloadManagerCallback* callback) override;
  HRESULT Uninitialize() override;
  HRESULT DownloadProject(IUnknown* project, BSTR file, LONG flags) override;
  HRESULT UploadProjectFile(BSTR file) override;
  HRESULT CancelUpload() override;
  HRESULT CancelDownload() override;
  HRESULT GetResourceValue(LONG id, IUnknown*, VARIANT* ini, VARIANT* run, VARIANT* iniEx, VARIANT* runEx) override;
  HRESULT GetSpecialResourceValue(LONG, VARIANT*, VARIANT*) override { return E_FAIL; }

 private:
  void Start(Report::Kind cancelled);
  void Play(Report::Kind cancelledKind);

  kvo::com::ComPtr<IUpDownloadManagerCallback> callback_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false, resumed_ = false, cancelled_ = false, ended_ = true;
};

// Offers the fake as kvolink's class while it lives; without a fake the
// class is not there.
class OfferedManager {
 public:
  explicit OfferedManager(FakeManager* manager);
  ~OfferedManager();
  OfferedManager(const OfferedManager&) = delete;
  OfferedManager& operator=(const OfferedManager&) = delete;

 private:
  DWORD cookie_ = 0;
};

// The status object of the connection: the stored project's information.
class FakeInfo final : public kvo::com::ComObject<IKVOInfo> {
 public:
  HRESULT infoResult = S_OK;
  std::string info;
  HRESULT GetKVOVersion(T_KVO_ControllerVersion*) override { return E_NOTIMPL; }
  HRESULT GetProjectId(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetProjectInfo(BSTR* text) override;
};

class FakeComSetup final : public kvo::com::ComObject<ICmdComSetup> {
 public:
  LONG port = 4;
  LONG state = 1;
  kvo::com::ComPtr<IUnknown> status;
  std::vector<IConnectionStateCallback*> subscribers;

  HRESULT GetComPort(LONG* p) override { return *p = port, S_OK; }
  HRESULT SetComPort(LONG p) override { return port = p, S_OK; }
  HRESULT GetConnectionState(LONG* s) override { return *s = state, S_OK; }
  HRESULT ConnectCallback(IConnectionStateCallback* cb) override { return subscribers.push_back(cb), S_OK; }
  HRESULT DisConnectCallback(IConnectionStateCallback*) override { return S_OK; }
  HRESULT GetKVOStatusPtr(IUnknown** out) override;
  // A new state, told to the subscribers.
  void Tell(LONG newState);
};

// The document with the program folder, the project path, the download
// copy, the question to save changes and the opening of a file.
class TransferDocument : public kvo::fakes::FakeDocument {
 public:
  std::string appPath;
  std::string projectPath;
  bool saveDownloadAnswer = true;
  bool saveModifiedAnswer = true;
  bool openAnswer = true;
  // The project an opened file holds: it becomes the root.
  kvo::com::ComPtr<IUnknown> openedProject;
  int downloadSaves = 0;
  // The files the project was saved to (SaveToFile), in order.
  std::vector<std::string> savedTo;
  int saveQuestions = 0;
  std::vector<std::string> opened;

  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* e,
                 UINT* arg) override;
};

// Executes a command whose dialogs and boxes the driver answers, every
// step of the driver taken and none refused; the command's result.
HRESULT RunCommand(ICommand* command, const kvo::ui::ScriptedDriver& driver);

// A command's settings lines with one rule set: enabled unless the rule
// does not hold (empty: no rule sets).
std::vector<std::string> SettingsLines(const std::string& executionText, const std::string& rule = {});

}  // namespace kvo::xfertest
