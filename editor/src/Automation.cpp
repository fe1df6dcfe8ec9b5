#include "Automation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "kvo/com/Activation.h"
#include "kvo/com/DispatchServer.h"
#include "kvo/com/Object.h"
#include "kvo/com/ServerStart.h"
#include "kvo/com/Threads.h"
#include "kvo/editor/DocumentClass.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Application.h"

namespace kvo::editor {

namespace {

using kvo::com::ComPtr;

// A client that never comes after its editor was started.
constexpr unsigned kFirstClientWaitMs = 30000;
// A log that grows beyond this starts again.
constexpr off_t kLogLimit = 1 << 20;

// One document made for the client, with the frame it lives in (never shown).
struct Session {
  std::unique_ptr<CMainFrame> frame;
  ComPtr<CDomaroDoc> doc;
};

class DocumentFactory final : public kvo::com::ComObject<IClassFactory> {
 public:
  explicit DocumentFactory(std::vector<Session>& sessions) : ComObject(NotCounted{}), sessions_(sessions) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // As the framework makes a document for an automation client: a frame
    // that stays hidden, the document, a new project.
    Session s;
    s.frame = std::make_unique<CMainFrame>(CMainFrame::Options{kProfileRoot});
    s.doc = kvo::com::MakeObject<CDomaroDoc>(*s.frame, CDomaroDoc::Options{kvo::sys::ProgramFolder()});
    if (!s.doc) return E_OUTOFMEMORY;
    s.frame->AttachDocument(s.doc.Get());
    s.frame->CreateClient();
    const bool made = s.doc->NewDocument();
    const HRESULT hr = made ? s.doc->QueryInterface(riid, ppv) : E_FAIL;
    sessions_.push_back(std::move(s));
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::vector<Session>& sessions_;
};

}  // namespace

AutomationNotes::AutomationNotes(const std::filesystem::path& folder, bool background) {
  const auto log = AutomationLog(folder);
  struct stat st {};
  const bool tooLong = ::stat(log.c_str(), &st) == 0 && st.st_size > kLogLimit;
  fd_ = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (tooLong ? O_TRUNC : 0), 0600);
  // Started by a client: whatever the editor writes goes to the log, not
  // to the client that started it.
  if (fd_ >= 0 && background) {
    ::dup2(fd_, STDOUT_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
}

AutomationNotes::~AutomationNotes() {
  if (fd_ >= 0) ::close(fd_);
}

void AutomationNotes::Note(const std::string& text) {
  const std::string line = "Domaro " + std::to_string(::getpid()) + ": " + text + "\n";
  if (fd_ >= 0) (void)!::write(fd_, line.data(), line.size());
}

int ServeAutomation(kvo::ui::Application& app, const std::filesystem::path& folder, AutomationNotes& notes, int ready) {
  std::vector<Session> sessions;
  auto factory = kvo::com::MakeObject<DocumentFactory>(sessions);
  const CLSID clsid = kvo::com::MakeGuid(kDocumentClsid);
  DWORD cookie = 0;
  // Multiple instances: one document per editor process.
  if (!factory || FAILED(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) {
    notes.Note("the document's class cannot be offered");
    return 1;
  }
  factory.Reset();
  const auto socket = AutomationSocket(folder, ::getpid());
  kvo::com::DispatchServer server({.socket = socket,
                                   .dispatchInterfaces = {IDomaroDoc::iid},
                                   .run = [](const std::function<void()>& fn) { kvo::com::InvokeOnMain(fn); },
                                   .singleClient = true,
                                   .lastClientGone = [] { kvo::ui::Application::Quit(0); }});
  std::string why;
  int code = 1;
  if (!server.Start(&why)) {
    notes.Note(why);
  } else {
    kvo::com::ServerReady(ready, socket.string());
    kvo::ui::Timer firstClient([&] {
      if (server.Accepted() != 0) return;
      notes.Note("no client came");
      kvo::ui::Application::Quit(0);
    });
    firstClient.Start(kFirstClientWaitMs, false);
    code = app.Run(nullptr);
    server.Stop();
  }
  CoRevokeClassObject(cookie);
  // The elements hold the document: the project goes first.
  for (auto& s : sessions) {
    s.doc->ReleaseCommandHandler();
    s.frame->DetachDocument();
    s.doc->SetRoot(nullptr);
  }
  sessions.clear();
  return code;
}

}  // namespace kvo::editor
