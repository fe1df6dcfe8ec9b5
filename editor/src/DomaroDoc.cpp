/*
 * Keeps the open project and lets the frame's commands and dispatch clients work on it. Commands
 * enter through UpdateCommand and ExecuteCommand and go to the command handler or to the file
 * methods; clients enter through Invoke, whose map leads to the same methods. Failures travel as
 * OperationError: Operation catches them and has the frame show them, and Invoke turns those that
 * reach it into an HRESULT. When another project is taken, function_ and remembered_ are cleared
 * along with the change of root_, since they name elements of the old tree. StartCommandHandler
 * comes after construction and the first project.
 */
#include "kvo/editor/DomaroDoc.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>
#include <system_error>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/editor/Messages.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::editor {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::DispArgs;

namespace {

// SaveModifiedDocument replaces "%1" without checking that it was found, so the text must keep it.
constexpr const char* kSaveChangesQuestion = "Enregister les modifications de %1";  // 61699
// The untitled document's name, as the document string gives it.
constexpr const char* kUntitled = "sans nom";
constexpr const char* kExeVersion = "3000";  // 61231
constexpr LONG kBusyAnimation = 179;

// The setters here do nothing when the caller wants no result (null). They overwrite the variant
// without clearing it, so it must not hold anything that still needs freeing.
void SetLong(VARIANT* result, LONG value) {
  if (!result) return;
  result->vt = VT_I4;
  result->lVal = value;
}
// VT_I8 carries handles and pointers in full width; VT_I4 would cut them on a 64-bit system.
void SetPointerSized(VARIANT* result, LONG_PTR value) {
  if (!result) return;
  result->vt = VT_I8;
  result->llVal = value;
}
// VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored directly.
void SetBool(VARIANT* result, bool value) {
  if (!result) return;
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
// An interface result with a reference for the caller.
void SetUnknown(VARIANT* result, IUnknown* object) {
  // The reference is taken before the caller's full expression ends, so a temporary pointer such
  // as the one from SelectedBasic() can be passed in: the object outlives it.
  if (!result) return;
  result->vt = VT_UNKNOWN;
  result->punkVal = object;
  if (object) object->AddRef();
}
// A text result is owned by the caller. Paths cross as the file system spells them (UTF-8 here), not as element texts.
void SetPath(VARIANT* result, const std::string& utf8) {
  if (!result) return;
  result->vt = VT_BSTR;
  result->bstrVal = kvo::com::AllocBstrFromUtf8(utf8);
}
// A missing argument, or one that does not convert to text, gives an empty path; the caller sees
// no error here, only the failure of the file operation that follows.
std::string PathArg(const DispArgs& args, UINT index) {
  kvo::com::Variant path;
  if (FAILED(args.Get(index, VT_BSTR, &path)) || path.vt != VT_BSTR) return {};
  return kvo::sys::WideToUtf8(kvo::com::BstrView(path.bstrVal));
}
// A VT_I8 argument is read in full width. Other types are read as a 32-bit number and
// sign-extended, so a VT_I4 of -1 stays -1; a missing argument gives 0.
LONG_PTR PointerSized(const VARIANT* v) {
  if (!v) return 0;
  return v->vt == VT_I8 ? static_cast<LONG_PTR>(v->llVal) : static_cast<LONG_PTR>(v->lVal);
}

// The format must hold four integer conversions, filled in the order day, month, hour, minute:
// "%02d/%02d %02d:%02d" on 5 March at 14:07 gives "05/03 14:07". Longer texts are cut to 63
// characters.
void TraceStamp(const char* format) {
  const auto now = kvo::sys::Now();
  char text[64];
  std::snprintf(text, sizeof text, format, now.day, now.month, now.hour, now.minute);
  kvo::sys::Trace(text);
}

}  // namespace

// The frame is held by reference and must outlive the document. A class that cannot be created
// does not stop construction: a null visitAll_ is tested where it is used, and a null handler_
// surfaces as E_POINTER in the first operation that needs it.
CDomaroDoc::CDomaroDoc(DocFrame& frame, Options options)
    : frame_(frame), profileRoot_(std::move(options.profileRoot)) {
  kvo::com::CreateInstance(kvo::server::CLSID_VisitAll, &visitAll_);
  programFolder_ = kvo::sys::ProgramFolderOf(options.exeFolder);
  kvo::reg::Profile profile(profileRoot_);
  // Written at each construction, so the entry follows the program folder when that moves;
  // HelpRequest reads it back from the profile.
  profile.WriteProfileString("Main", "Helpfile", (programFolder_ / "Domaro.chm").string());
  profile.WriteProfileString("Doc", "LogFile", (programFolder_ / "Log" / "log.txt").string());
  clipboardFormat_ = frame_.RegisterClipboardFormat("ZARIVED");
  TraceStamp("Logfil oprettet %02d/%02d %02d:%02d");
  std::string version = "EXE_VERSION: ";
  version += kExeVersion;
  kvo::sys::Trace(version);
  CreateCommandHandler();
  BuildDispatchMap();
}

CDomaroDoc::~CDomaroDoc() {
  ReleaseCommandHandler();
  TraceStamp("Logfil lukket %02d/%02d %02d:%02d");
}

// Leaves handler_ null on failure, which makes the null test the one sign of a missing handler
// that the other methods rely on.
void CDomaroDoc::CreateCommandHandler() {
  const HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_CmdHandler, &handler_, CLSCTX_ALL);
  if (FAILED(hr)) handler_ = nullptr;
  kvo::sys::Trace(handler_ ? "SUCCESS CREATE CMDHANDLER" : "FAILED CREATE CMDHANDLER");
}

void CDomaroDoc::ReleaseCommandHandler() {
  // The named objects are mostly the commands themselves: they go with it.
  objects_.clear();
  handler_ = nullptr;
}

// ---------------------------------------------------------------------------
// Errors of the command handler

ICmdHandler& CDomaroDoc::Handler() const {
  // Throws instead of returning null, so call it only where an OperationError is caught: inside
  // Operation or WithHandler, or below Invoke.
  if (!handler_) throw OperationError{E_POINTER, ICmdHandler::iid};
  return *handler_;
}

// Only failure codes throw. Success codes other than S_OK, such as S_FALSE, pass, so callers that
// need exactly S_OK compare for themselves.
void CDomaroDoc::Check(HRESULT hr) {
  if (FAILED(hr)) throw OperationError{hr, ICmdHandler::iid};
}

// Runs a body whose steps report failure by throwing. The first OperationError ends it, is shown
// by the frame and gives false; steps already done are not undone, and other exceptions pass
// through. A nested Operation handles its own errors, so the outer body goes on after it.
bool CDomaroDoc::Operation(const std::function<void()>& body) {
  // The document stays alive through a command that drops the last outside reference.
  ComPtr<IDomaroDoc> keep(this);
  try {
    body();
    return true;
  } catch (const OperationError& error) {
    frame_.ShowError(error.hr, error.source);
    return false;
  }
}

// Fetching the handler inside the body makes a missing handler and a failed call end the same way:
// shown by the frame, with false as the result.
bool CDomaroDoc::WithHandler(const std::function<HRESULT(ICmdHandler&)>& call) {
  return Operation([&] { Check(call(Handler())); });
}

ComPtr<IDispatch> CDomaroDoc::Dispatch() { return ComPtr<IDispatch>(static_cast<IDispatch*>(this)); }

// ---------------------------------------------------------------------------
// Life of the command handler

bool CDomaroDoc::StartCommandHandler() {
  // Init hands the document and the first command number to the handler before any Notify reaches
  // it. The timer starts last, so a failure in either step leaves no timer running.
  return Operation([&] {
    Check(Handler().Init(static_cast<IDomaroDoc*>(this), static_cast<LONG>(cmd::FirstCommand)));
    Broadcast(sysevent::StartUp);
    Check(Handler().Notify(notify::StartUp));
    frame_.SetTimer(kMinuteTimer, kMinuteTimerMs);
  });
}

void CDomaroDoc::OnTimer(UINT id) {
  if (id == kMinuteTimer) NotifyCommands(notify::Timer);
}

bool CDomaroDoc::NotifyCommands(LONG event) {
  return WithHandler([event](ICmdHandler& h) { return h.Notify(event); });
}

void CDomaroDoc::FrameClosing() {
  // The commands are told first, then the elements. NotifyCommands catches its own errors, so the
  // elements hear of the closing even when a command fails.
  NotifyCommands(notify::FrameClosing);
  Broadcast(sysevent::FrameClosing);
}

// ---------------------------------------------------------------------------
// The tree

void CDomaroDoc::Broadcast(LONG event) {
  // Sends an event to the elements of the project in two passes: first the walk is copied into a
  // list that holds references, then each element is called. The references keep elements alive
  // even if an earlier event takes them out of the tree.
  if (!visitAll_ || !root_) return;
  ComPtr<IDispatch> self = Dispatch();
  Bstr everything(u"");
  if (FAILED(visitAll_->start(root_.Get(), 1, everything.Get()))) return;
  LONG count = 0;
  visitAll_->GetCount(&count);
  // Copy the walk first: an element's event may start walks of its own.
  std::vector<ComPtr<IBasic>> elements;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> element;
    if (SUCCEEDED(visitAll_->GetItem(i, element.ReleaseAndGetAddressOf())) && element) elements.push_back(element);
  }
  for (const auto& element : elements) {
    // Elements without ISysInfo are passed over. The document pointer is set before the event, so
    // an element can already call the document while it handles the event.
    auto info = element.As<ISysInfo>();
    if (!info) continue;
    info->SetDocumentPtr(self.Get());
    info->Event(event);
  }
}

void CDomaroDoc::Refresh(LONG h) {
  // Only the Rebuild hint tells the elements that the project changed, and it does so before the
  // views update, so the views read what the elements changed in response.
  if (h == hint::Rebuild) Broadcast(sysevent::ProjectChanged);
  frame_.UpdateViews(h);
}

// The frame's pointer is only borrowed; QueryInterface gives the result a reference of its own. It
// is empty when nothing is selected or the selection has no IBasic.
ComPtr<IBasic> CDomaroDoc::SelectedBasic() const {
  IUnknown* selected = frame_.SelectedElement();
  ComPtr<IBasic> element;
  if (selected) selected->QueryInterface(IBasic::iid, element.PutVoid());
  return element;
}

// Finds the element to open in three ways: type 46 gives its own child, type 47 the child of the
// element it links to, and other types the first hit of a walk that looks for type 40. The result
// is null when that way leads nowhere; the argument itself must not be null.
ComPtr<IBasic> CDomaroDoc::FindFunctionOf(IBasic* element) const {
  ComPtr<IBasic> function;
  LONG type = 0;
  element->get_type(&type);
  if (type == 46) {
    element->get_Child(function.ReleaseAndGetAddressOf());
  } else if (type == 47) {
    ComPtr<IBasic> link;
    element->get_Link(link.ReleaseAndGetAddressOf());
    if (link) link->get_Child(function.ReleaseAndGetAddressOf());
  } else if (visitAll_) {
    Bstr rule(u"{(T='40')}");
    LONG count = 0;
    // The count is tested before item 0 is asked for, so a walk without hits leaves the result
    // null.
    if (SUCCEEDED(visitAll_->start(element, 2, rule.Get())) && SUCCEEDED(visitAll_->GetCount(&count)) && count > 0) {
      visitAll_->GetItem(0, function.ReleaseAndGetAddressOf());
    }
  }
  return function;
}

// Switches between the function view and the configuration view. When opening, nothing but the
// MarkVisible refresh happens until a function is found, so a selection without one leaves the
// mode and the fields as they were.
void CDomaroDoc::OpenFunction(bool open) {
  if (open) {
    Refresh(hint::MarkVisible);
    ComPtr<IBasic> selected = SelectedBasic();
    if (!selected) return;
    ComPtr<IBasic> function = FindFunctionOf(selected.Get());
    if (!function) return;
    // The selected element is kept beside the function because closing selects it again. Both
    // fields are set before the mode changes and the views refresh, so these calls already meet
    // the new state.
    remembered_ = selected;
    function_ = function;
    frame_.SetMode(doc::ModeProg);
    Refresh(hint::RebuildKeepSelection);
    frame_.SelectElement(remembered_.Get(), true);
    return;
  }
  Refresh(hint::MarkVisible);
  // Cleared before the refresh, so the views no longer find an opened function; UpdateCommand
  // disables ShowConfiguration for the same reason.
  function_ = nullptr;
  frame_.SetMode(doc::ModeConf);
  Refresh(hint::Rebuild);
  if (remembered_) frame_.SelectElement(remembered_.Get(), true);
}

void CDomaroDoc::SetModified(bool modified) {
  // Setting the flag also gives the project its identity; clearing it takes nothing back.
  // NewDocument, OpenDocument and DoSave write modified_ directly and so never assign an identity.
  modified_ = modified;
  if (modified) GiveProjectId();
}

void CDomaroDoc::GiveProjectId() {
  auto project = root_.As<IProject>();
  if (!project) return;
  // Starting at -1 means that only a project that itself reports 0 gets a new id; one that already
  // has an id keeps it.
  LONG id = -1;
  if (FAILED(project->GetProjectId(&id)) || id != 0) return;
  project->SetProjectId1();
  if (auto ident = root_.As<IIdent>()) {
    // Only the low 24 bits of the tick count survive the multiplication, and the low byte is
    // always 81: 1000 ticks give 256081, and 16777216 ticks wrap to 81. Unsigned arithmetic keeps
    // the wrap well defined.
    const auto ticks = static_cast<std::uint32_t>(kvo::sys::TickCount());
    ident->SetID(static_cast<LONG>(ticks * 256u + 81u));
  }
}

// ---------------------------------------------------------------------------
// Folders and registered texts

std::string CDomaroDoc::ProgramFolder() const { return programFolder_.string(); }
std::string CDomaroDoc::DataFolder() const { return (programFolder_ / "Data").string(); }
std::string CDomaroDoc::UserLibsFolder() const { return (programFolder_ / "UserLibs").string(); }

std::string CDomaroDoc::StatusTextOf(UINT id) const {
  const auto it = statusTexts_.find(id);
  return it == statusTexts_.end() ? std::string() : it->second;
}

// An empty optional tells "nothing registered" apart from a registered 0, so HelpRequest falls
// back to its default only in the first case.
std::optional<LONG> CDomaroDoc::HelpIdOf(UINT id) const {
  const auto it = helpIds_.find(id);
  if (it == helpIds_.end()) return std::nullopt;
  return it->second;
}

// A name registered without an object is found and traced as OK, yet the result is null; callers
// must test the pointer.
ComPtr<IUnknown> CDomaroDoc::Object(const std::string& name) const {
  const auto it = objects_.find(name);
  kvo::sys::Trace("GetObject: " + name + (it == objects_.end() ? " FAIL" : " OK"));
  return it == objects_.end() ? ComPtr<IUnknown>() : it->second;
}

// Each name has one colour for displays of 16 or more bits per pixel and one for fewer: TITLEBACK
// is 0x2839C1 at 32 bits and 0xC3C3C3 at 8. An unknown name gives 0xFFFFFF.
LONG CDomaroDoc::Color(const std::string& name) const {
  struct Entry {
    const char* name;
    LONG rich, poor;
  };
  static constexpr Entry kColors[] = {
      {"TREEBACK", 0xF0E0D8, 0xFFFFFF}, {"TREETEXT", 0x000000, 0x000000}, {"TIPBACK", 0xBA8373, 0xFFFFFF},
      {"TIPTEXT", 0xFFFFFF, 0x000000},  {"TITLEBACK", 0x2839C1, 0xC3C3C3},
  };
  const bool rich = frame_.DisplayBitsPerPixel() >= 16;
  for (const auto& entry : kColors) {
    if (name == entry.name) return rich ? entry.rich : entry.poor;
  }
  return 0xFFFFFF;
}

// ---------------------------------------------------------------------------
// Document commands

bool CDomaroDoc::UpdateCommand(kvo::cmdui::CommandUpdate& update) {
  // The result tells whether the command belongs to the document, not whether the handler
  // succeeded. Numbers from FirstCommand to LastCommand, both included, go to the handler before
  // the fixed commands are looked at.
  const UINT id = update.Id();
  // The update object crosses the interface as a plain number. It belongs to the caller, so the
  // handler may use it only during the call.
  const auto address = reinterpret_cast<LONG_PTR>(&update);
  if (id >= cmd::FirstCommand && id <= cmd::LastCommand) {
    WithHandler([address](ICmdHandler& h) { return h.TestMenu(address); });
    return true;
  }
  switch (id) {
    case cmd::Undo:
      WithHandler([address](ICmdHandler& h) { return h.TestUndo(address); });
      return true;
    case cmd::Redo:
      WithHandler([address](ICmdHandler& h) { return h.TestRedo(address); });
      return true;
    case cmd::FileNew:
    case cmd::FileOpen:
    case cmd::FileSave:
    case cmd::FileSaveAs:
      // File commands are off while the ModeSim bit is set, whatever other bits the mode word
      // holds.
      update.Enable(!(frame_.ModeWord() & doc::ModeSim));
      return true;
    case cmd::ShowConfiguration:
      update.Enable(function_ != nullptr);
      return true;
    default:
      return false;
  }
}

// As in UpdateCommand, true means the command was the document's own: a cancelled FileOpen or a
// failed save still returns true, and only unknown numbers return false.
bool CDomaroDoc::ExecuteCommand(UINT id) {
  if (id >= cmd::FirstCommand && id <= cmd::LastCommand) {
    WithHandler([id](ICmdHandler& h) { return h.ExecuteMenu(static_cast<LONG>(id)); });
    return true;
  }
  switch (id) {
    case cmd::Undo:
      WithHandler([](ICmdHandler& h) { return h.undo(); });
      return true;
    case cmd::Redo:
      WithHandler([](ICmdHandler& h) { return h.redo(); });
      return true;
    case cmd::FileNew:
      FileNew();
      return true;
    case cmd::FileOpen:
      FileOpen();
      return true;
    case cmd::FileSave:
      FileSave();
      return true;
    case cmd::FileSaveAs:
      FileSaveAs();
      return true;
    case cmd::ShowConfiguration:
      // Without an opened function the command has nothing to close, and the views are not rebuilt
      // for it.
      if (function_) OpenFunction(false);
      return true;
    case cmd::Inspector:
      frame_.ShowInspector();
      return true;
    case cmd::ReInitMenus:
      // A fresh handler for a fresh set of commands; kvocore accepts one Init
      // per process, so its refusal ends the operation like any other failure.
      ReleaseCommandHandler();
      CreateCommandHandler();
      Operation([&] {
        Check(Handler().Init(static_cast<IDomaroDoc*>(this), static_cast<LONG>(cmd::FirstCommand)));
        Check(Handler().Notify(notify::StartUp));
      });
      return true;
    default:
      return false;
  }
}

void CDomaroDoc::HelpRequest(UINT commandId) {
  const std::string helpFile = kvo::reg::Profile(profileRoot_).GetProfileString("Main", "Helpfile");
  // Context 1 is the default for commands outside the handler's range and for those in the range
  // without a registered help id.
  LONG context = 1;
  if (commandId >= cmd::FirstCommand && commandId <= cmd::LastCommand) {
    if (auto help = HelpIdOf(commandId)) context = *help;
  }
  frame_.OpenHelp(helpFile, context);
}

// ---------------------------------------------------------------------------
// Project files

namespace {

// The wait cursor for the length of a file operation.
class WaitCursor {
 public:
  // Tying the cursor to the object's life resets it on each way out, including early returns and
  // exceptions.
  explicit WaitCursor(DocFrame& frame) : frame_(frame) { frame_.SetWaitCursor(true); }
  ~WaitCursor() { frame_.SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  DocFrame& frame_;
};

// The login name of the user, at most 100 characters.
std::string UserName() {
  std::string name;
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  // getpwuid_r also returns 0 when the user has no entry and then leaves the found pointer null,
  // so both are tested. The name lies in the local buffer and is copied before that goes; USER is
  // the fallback, and without it the name stays empty.
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    name = found->pw_name;
  } else if (const char* user = std::getenv("USER")) {
    name = user;
  }
  if (name.size() > 100) name.resize(100);
  return name;
}

// Gives the trace text for a template that did not open. 0x22000001 has its top bit clear, so
// FAILED() would not catch it; this is why NewDocument compares with S_OK. S_OK without a root
// ends in the default text.
const char* NewProjectError(HRESULT hr) {
  switch (hr) {
    case 0x22000001:
      return "Error creating new project - Unknown filetype";
    case kvo::status::ProjectFileUnreadable:
      return "Error creating new project - Open failed";
    case kvo::status::ProjectFileBadVersion:
      return "Error creating new project - Unsupported version";
    case kvo::status::ProjectFileUnknownFormat:
      return "Error creating new project - Unknown version";
    default:
      return "Error creating new project - Unknown file format";
  }
}

// Opens the file to learn whether it can really be read. A missing file, a folder or a failed
// status query gives false without an exception.
bool Readable(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  return in.good();
}

}  // namespace

std::filesystem::path CDomaroDoc::BackupPathOf(const std::filesystem::path& path) {
  // Only the file's own name counts: a dot in a folder name is no extension.
  std::string name = path.filename().string();
  // The last dot decides: "plan.kvo" gives "plan.BAK", "a.b.kvo" gives "a.b.BAK", and "plan" gives
  // "plan.BAK". A leading dot is part of the name, so ".kvo" gives ".kvo.BAK". "plan.BAK" gives
  // itself, which DoSave tests for.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += ".BAK";
  else name.replace(dot, std::string::npos, ".BAK");
  return path.parent_path() / name;
}

// Throws when the handler cannot clear its records, so it has to run inside Operation; the new
// root is already in place by then. Without a handler there are no records to clear.
void CDomaroDoc::TakeProject(ComPtr<IBasic> root) {
  function_ = nullptr;
  remembered_ = nullptr;
  root_ = std::move(root);
  // The undo and redo records name elements of the project that went.
  if (handler_) Check(handler_->Clear());
}

bool CDomaroDoc::NewDocument() {
  return Operation([&] {
    // The framework's own step: an untitled, unmodified document, and the
    // status bar's text of the project before it gone.
    projectPath_.clear();
    frame_.ShowDocumentPath({});
    frame_.SetStatusText({});
    modified_ = false;
    frame_.SetMode(kvo::doc::ModeConf);
    // The commands hear of the new project and the undo records go while root_ still holds the old
    // tree, so neither step meets elements that are already released.
    Check(Handler().Notify(notify::NewProject));
    Check(Handler().Clear());
    function_ = nullptr;
    remembered_ = nullptr;
    ComPtr<IFileManager3> files;
    if (FAILED(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files))) throw OperationError{E_FAIL, IFileManager3::iid};
    Bstr file = Bstr::FromUtf8(TemplatePath().string());
    ComPtr<IBasic> root;
    const HRESULT hr = files->OpenEx(file.Get(), root.ReleaseAndGetAddressOf());
    if (hr == S_OK && root) {
      root_ = root;
    } else {
      kvo::sys::Trace(NewProjectError(hr));
      // When the template does not open and there is no project yet, a bare element becomes the
      // root, so the steps below have something to work on.
      if (!root_) kvo::com::CreateInstance(kvo::server::CLSID_Simple, &root_);
    }
    if (root_) {
      // The login name is stored as sub-note 3 of the new root. It takes the path through ANSI
      // that element texts take, unlike file paths.
      Bstr user = Bstr::FromAnsi(kvo::sys::Utf8ToAnsi(UserName()));
      root_->PutSubNote(3, user.Get());
    }
    Broadcast(sysevent::ProjectChanged);
    Refresh(hint::Rebuild);
  });
}

// The old project stays until the new file has been read completely: a refusal or a failed read
// returns false before root_ changes, though the mode has already been set to ModeConf. A failed
// read shows no message here.
bool CDomaroDoc::OpenDocument(const std::string& path, OpenOrigin origin, bool asCopy) {
  WaitCursor wait(frame_);
  frame_.SetMode(kvo::doc::ModeConf);
  ComPtr<IFileManager3> files;
  if (FAILED(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files))) return false;
  Bstr file = Bstr::FromUtf8(path);
  // Origin Other skips the version check and its message boxes. Dialog asks only about a newer
  // minor version and leaves other failures to OpenEx; Dropped also reports a newer major version
  // or an unreadable file, as no dialog has looked at the file before.
  if (origin != OpenOrigin::Other) {
    T_ProjectFileInfo info;
    const HRESULT hr = files->GetProjectFileInfo(file.Get(), &info);
    // Only the status code is used, so the two texts are freed at once, before any of the returns
    // below. SysFreeString accepts null.
    SysFreeString(info.customername);
    SysFreeString(info.projectnumber);
    if (hr == kvo::status::ProjectFileNewerMinor) {
      if (!frame_.MessageBox(kvo::sys::Utf8ToAnsi(msg::OpenNewerWithLoss), BoxKind::Question)) return false;
    } else if (origin == OpenOrigin::Dropped && hr == kvo::status::ProjectFileNewerMajor) {
      frame_.MessageBox(kvo::sys::Utf8ToAnsi(msg::NewerVersion), BoxKind::Error);
      return false;
    } else if (origin == OpenOrigin::Dropped && hr != S_OK) {
      frame_.MessageBox(kvo::sys::Utf8ToAnsi(msg::OpenFailed), BoxKind::Error);
      return false;
    }
  }
  ComPtr<IBasic> root;
  if (files->OpenEx(file.Get(), root.ReleaseAndGetAddressOf()) != S_OK || !root) return false;
  // A copy (a recovered backup, whichever way it is opened) is saved where
  // the user chooses, never over the file it was read from, which the next
  // automatic backup replaces; nor is it offered again as a recent file.
  const bool copy = asCopy || IsAutoBackup(path);
  return Operation([&] {
    TakeProject(root);
    // With an empty path FileSave turns into FileSaveAs, which makes the user choose a place for
    // the copy.
    projectPath_ = copy ? std::filesystem::path() : std::filesystem::path(path);
    frame_.ShowDocumentPath(copy ? std::string() : path);
    frame_.SetStatusText({});
    // A copy counts as modified from the start, so SaveModifiedDocument asks before it is dropped;
    // a file opened normally starts unmodified.
    modified_ = copy;
    Refresh(hint::Rebuild);
    if (!copy) frame_.AddRecentFile(path);
  });
}

// Both the name and the folder must fit, so a file with such a name elsewhere opens normally.
// equivalent() compares the folders themselves, not their spelling, so a path through a symbolic
// link matches too; an error counts as no match.
bool CDomaroDoc::IsAutoBackup(const std::filesystem::path& file) const {
  if (!kvo::doc::IsAutoBackupName(file.filename().string())) return false;
  std::error_code ec;
  return std::filesystem::equivalent(file.parent_path(), DataFolder(), ec);
}

// Origin Other keeps this way of opening free of version questions; the caller learns of a failure
// from the result alone.
bool CDomaroDoc::OpenFile(const std::string& path, bool asCopy) { return OpenDocument(path, OpenOrigin::Other, asCopy); }

// Writes the project to a path and returns the status code. It leaves modified_ and projectPath_
// alone, so writing a side file such as the download does not make the project count as saved;
// DoSave changes both.
LONG CDomaroDoc::SaveToFileEx(const std::string& path) {
  if (!root_) return E_POINTER;
  if (modified_) {
    if (auto project = root_.As<IProject>()) {
      const auto now = kvo::sys::Now();
      // A time that gives no valid date leaves the old date in place, but SetProjectId2 is called
      // all the same.
      if (auto date = kvo::com::DateFromParts(now.year, now.month, now.day, now.hour, now.minute, now.second)) {
        project->SetModifiedDate(*date);
      }
      project->SetProjectId2();
    }
  }
  ComPtr<IFileManager3> files;
  HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files);
  if (FAILED(hr)) return hr;
  Bstr type(u"PROJECT");
  // The elements are stored into the file manager first and Save then writes that store, so both
  // calls need the same object. A result other than S_OK, even a success code, stops before the
  // file is touched.
  hr = files->StoreElementXML(root_.Get(), type.Get());
  if (hr != S_OK) return hr;
  // The file manager writes the whole file beside the old one, flushes it
  // and renames it over it: a failure or a kill at any moment leaves the
  // old file or the new one under the name, never none and never part of one.
  Bstr file = Bstr::FromUtf8(path);
  return files->Save(file.Get());
}

// Backup, write, then bookkeeping: the path, the recent files and the modified flag change only
// after the write returned S_OK. After a failure the document still counts as modified and keeps
// its old path.
bool CDomaroDoc::DoSave(const std::string& path) {
  WaitCursor wait(frame_);
  Refresh(hint::MarkVisible);
  const std::filesystem::path file(path);
  const std::filesystem::path backup = BackupPathOf(file);
  // The backup is another name of the previous file (or a copy of it): the
  // project's own name keeps the previous file until the new one replaces
  // it whole. A project named like its own backup keeps no backup.
  if (backup != file && Readable(file) && !kvo::sys::KeepCopy(file, backup)) {
    std::string text = kvo::sys::Utf8ToAnsi(msg::BackupFailed);
    text.replace(text.find("%s"), 2, kvo::sys::Utf8ToAnsi(backup.string()));
    frame_.MessageBox(text, BoxKind::Error);
    return false;
  }
  if (SaveToFileEx(path) != S_OK) {
    // The previous file is still under its name.
    frame_.MessageBox(kvo::sys::Utf8ToAnsi(msg::SaveFailed), BoxKind::Error);
    return false;
  }
  // FileOpen takes the folder of this entry as its starting point.
  kvo::reg::Profile(profileRoot_).WriteProfileString("Doc", "Path", path);
  modified_ = false;
  projectPath_ = file;
  frame_.ShowDocumentPath(path);
  frame_.AddRecentFile(path);
  return true;
}

bool CDomaroDoc::FileNew() {
  // Cancel in the question, or a save that fails, stops here before the current project is given
  // up.
  if (!SaveModifiedDocument()) return false;
  return NewDocument();
}

bool CDomaroDoc::FileOpen() {
  if (!SaveModifiedDocument()) return false;
  kvo::reg::Profile profile(profileRoot_);
  // The dialog starts in the folder of the last path: "/work/a/plan.kvo" gives "/work/a". With no
  // entry, or when that folder is gone, it starts in the program folder.
  std::filesystem::path folder = std::filesystem::path(profile.GetProfileString("Doc", "Path")).parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = programFolder_;
  const auto chosen = frame_.ShowOpenDialog(folder.string());
  if (!chosen) return false;
  const bool opened = OpenDocument(*chosen, OpenOrigin::Dialog);
  // Stored whether or not the file opened, so the next dialog starts in the folder the user last
  // went to.
  profile.WriteProfileString("Doc", "Path", *chosen);
  return opened;
}

bool CDomaroDoc::FileSave() {
  if (projectPath_.empty()) return FileSaveAs();
  return DoSave(projectPath_.string());
}

// Cancelling the dialog returns false, which FileSave passes on to SaveModifiedDocument; a new or
// opened project then does not replace the unsaved one.
bool CDomaroDoc::FileSaveAs() {
  std::filesystem::path proposed = projectPath_;
  if (proposed.empty()) proposed = std::filesystem::path(programFolder_) / "sans nom.kvo";
  const auto chosen = frame_.AskSavePath(proposed.string());
  if (!chosen) return false;
  return DoSave(*chosen);
}

// True means the caller may drop the current project: it was unmodified, the user answered No, or
// the save succeeded. Cancel and a failed or cancelled save give false.
bool CDomaroDoc::SaveModifiedDocument() {
  if (!modified_) return true;
  std::string question = kSaveChangesQuestion;
  const std::string title = projectPath_.empty() ? kUntitled : projectPath_.filename().string();
  question.replace(question.find("%1"), 2, title);
  switch (frame_.AskSaveChanges(question)) {
    case SaveAnswer::Cancel:
      return false;
    case SaveAnswer::No:
      return true;
    case SaveAnswer::Yes:
      break;
  }
  return FileSave();
}

// ---------------------------------------------------------------------------
// IDomaroDoc by dispatch identifier

void CDomaroDoc::BuildDispatchMap() {
  using namespace kvo::doc;
  // Wraps a body for members without a result: the result variant stays untouched and the call
  // answers S_OK unless the body throws, which Invoke handles.
  auto none = [](auto body) {
    return [body](const DispArgs& args, VARIANT*) {
      body(args);
      return S_OK;
    };
  };
  map_.Add(GetSelected, "GetSelected", [this](const DispArgs&, VARIANT* r) {
    SetUnknown(r, SelectedBasic().Get());
    return S_OK;
  });
  map_.Add(RefreshViews, "RefreshViews", [this](const DispArgs& args, VARIANT* r) {
    Refresh(args.Long(0).value_or(0));
    SetLong(r, S_OK);
    return S_OK;
  });
  map_.Add(SetStatusText, "SetStatusText", none([this](const DispArgs& a) { frame_.SetStatusText(a.Ansi(0).value_or("")); }));
  // The text is argument 0 and the command number argument 1, the reverse of SetHelpId, where the
  // number comes first. A second registration replaces the first.
  map_.Add(SetMessageMap, "SetMessageMap", none([this](const DispArgs& a) {
             statusTexts_[static_cast<UINT>(a.Long(1).value_or(0))] = a.Ansi(0).value_or("");
           }));
  map_.Add(GetDataDir, "GetDataDir", [this](const DispArgs&, VARIANT* r) {
    SetPath(r, DataFolder());
    return S_OK;
  });
  map_.Add(GetUserLibsDir, "GetUserLibsDir", [this](const DispArgs&, VARIANT* r) {
    SetPath(r, UserLibsFolder());
    return S_OK;
  });
  map_.Add(Show, "Show", none([](const DispArgs&) {}));
  map_.Add(GetRootObject, "GetRootObject", [this](const DispArgs&, VARIANT* r) {
    SetUnknown(r, root_.Get());
    return S_OK;
  });
  map_.Add(Expand, "Expand", [this](const DispArgs& args, VARIANT* r) {
    auto element = args.Unknown(0);
    ComPtr<IBasic> basic;
    // An object without IBasic leaves the pointer empty, and the call then answers false without
    // reaching the frame.
    if (element && *element) (*element)->QueryInterface(IBasic::iid, basic.PutVoid());
    SetBool(r, basic && frame_.ExpandElement(basic.Get(), args.Short(1).value_or(0)));
    return S_OK;
  });
  map_.Add(SetAcc, "SetAcc", none([](const DispArgs&) {}));
  map_.Add(GetMode, "GetMode", [this](const DispArgs&, VARIANT* r) {
    SetLong(r, ModeWord(frame_.ModeWord()));
    return S_OK;
  });
  map_.Add(SetMode, "SetMode", none([this](const DispArgs& a) { frame_.SetMode(a.Long(0).value_or(0)); }));
  map_.Add(SelectItem, "SelectItem", [this](const DispArgs& args, VARIANT* r) {
    auto element = args.Unknown(0);
    ComPtr<IBasic> basic;
    if (element && *element) (*element)->QueryInterface(IBasic::iid, basic.PutVoid());
    SetBool(r, basic && frame_.SelectElement(basic.Get(), args.Bool(1).value_or(false)));
    return S_OK;
  });
  map_.Add(GetImageList, "GetImageList", [this](const DispArgs&, VARIANT* r) {
    SetPointerSized(r, frame_.ImageList());
    return S_OK;
  });
  map_.Add(SetHelpId, "SetHelpId", none([this](const DispArgs& a) {
             helpIds_[static_cast<UINT>(a.Long(0).value_or(0))] = a.Long(1).value_or(0);
           }));
  // The namespace is spelled out because the bare name would find the member function of the same
  // name first; the other qualified identifiers that share a name with a member need it too.
  map_.Add(kvo::doc::OpenFunction, "OpenFunction",
           none([this](const DispArgs& a) { OpenFunction(a.Bool(0).value_or(false)); }));
  map_.Add(RegisterObject, "RegisterObject", none([this](const DispArgs& a) {
             auto object = a.Unknown(1);
             const std::string name = a.Ansi(0).value_or("");
             kvo::sys::Trace("REGISTER " + name);
             // Registering an existing name replaces its object. The map holds a reference until
             // ReleaseCommandHandler clears it.
             objects_[name] = object ? *object : ComPtr<IUnknown>();
           }));
  map_.Add(kvo::doc::GetObject, "GetObject", [this](const DispArgs& args, VARIANT* r) {
    SetUnknown(r, Object(args.Ansi(0).value_or("")).Get());
    return S_OK;
  });
  map_.Add(GetColor, "GetColor", [this](const DispArgs& args, VARIANT* r) {
    SetLong(r, Color(args.Ansi(0).value_or("")));
    return S_OK;
  });
  map_.Add(GetAppPath, "GetAppPath", [this](const DispArgs&, VARIANT* r) {
    SetPath(r, ProgramFolder());
    return S_OK;
  });
  map_.Add(kvo::doc::SetModified, "SetModified",
           none([this](const DispArgs& a) { SetModified(a.Bool(0).value_or(false)); }));
  map_.Add(SetSimInfoText, "SetSimInfoText",
           none([this](const DispArgs& a) { frame_.SetSimInfoText(a.Ansi(0).value_or("")); }));
  map_.Add(GetProjectFilePath, "GetProjectFilePath", [this](const DispArgs&, VARIANT* r) {
    SetPath(r, projectPath_.string());
    return S_OK;
  });
  map_.Add(SetSimStatus, "SetSimStatus", none([](const DispArgs& a) { (void)a.Ansi(0); }));
  map_.Add(GetModifiedFlag, "GetModifiedFlag", [this](const DispArgs&, VARIANT* r) {
    SetBool(r, modified_);
    return S_OK;
  });
  map_.Add(StartAnimation, "StartAnimation", none([this](const DispArgs& a) {
             // 1 names the editor's own busy animation.
             const LONG n = a.Long(0).value_or(0);
             // Only 1 is translated, to 179; other numbers reach the frame unchanged.
             frame_.StartAnimation(n == 1 ? kBusyAnimation : n);
           }));
  map_.Add(AddButton, "AddButton", none([this](const DispArgs& a) {
             // Argument 4 is taken raw because it may arrive as VT_I8 or as a 32-bit number, which
             // PointerSized tells apart.
             frame_.AddButton(a.Long(0).value_or(0), a.Long(1).value_or(0), a.Long(3).value_or(0),
                              PointerSized(a.Raw(4)));
           }));
  map_.Add(kvo::doc::OpenFile, "OpenFile", [this](const DispArgs& args, VARIANT* r) {
    // The second argument is optional: its count is checked first, and without it the file is not
    // opened as a copy.
    SetBool(r, OpenFile(PathArg(args, 0), args.Count() > 1 && args.Bool(1).value_or(false)));
    return S_OK;
  });
  map_.Add(SaveProject, "SaveProject", [this](const DispArgs&, VARIANT* r) {
    // A failed save answers false: the caller must not take the project as saved.
    SetBool(r, !(modified_ && !projectPath_.empty()) || DoSave(projectPath_.string()));
    return S_OK;
  });
  map_.Add(SaveDownloadFile, "SaveDownloadFile", [this](const DispArgs&, VARIANT* r) {
    const auto folder = kvo::sys::ResolveNoCase(programFolder_, "upload");
    std::error_code ec;
    // The error code is not looked at: if the folder cannot be made, the save below fails and the
    // answer is false.
    std::filesystem::create_directories(folder, ec);
    SetBool(r, SaveToFileEx((folder / "download.kvo").string()) == S_OK);
    return S_OK;
  });
  map_.Add(GetResourceHandle, "GetResourceHandle", [this](const DispArgs&, VARIANT* r) {
    SetPointerSized(r, frame_.ResourceHandle());
    return S_OK;
  });
  map_.Add(kvo::doc::SaveModifiedDocument, "SaveModifiedDocument", [this](const DispArgs&, VARIANT* r) {
    SetBool(r, SaveModifiedDocument());
    return S_OK;
  });
  map_.Add(SaveToFile, "SaveToFile", [this](const DispArgs& args, VARIANT* r) {
    SetBool(r, SaveToFileEx(PathArg(args, 0)) == S_OK);
    return S_OK;
  });
  map_.Add(kvo::doc::SaveToFileEx, "SaveToFileEx", [this](const DispArgs& args, VARIANT* r) {
    // Does the same save as SaveToFile but hands over the status code, so the caller can tell
    // failures apart.
    SetLong(r, SaveToFileEx(PathArg(args, 0)));
    return S_OK;
  });
}

// A count of 0 announces that there is no type information, which agrees with E_NOTIMPL from
// GetTypeInfo.
HRESULT CDomaroDoc::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT CDomaroDoc::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT CDomaroDoc::GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) {
  return map_.GetIDsOfNames(names, count, ids);
}
HRESULT CDomaroDoc::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  // The call may release the last outside reference to the document; this one keeps it alive until
  // the map has returned.
  ComPtr<IDomaroDoc> keep(this);
  try {
    return map_.Invoke(id, flags, params, result);
  } catch (const OperationError& error) {
    // Nothing thrown inside the document leaves it through the interface.
    return error.hr;
  } catch (...) {
    // Other exceptions, such as a failed allocation, must not cross the interface either, and they
    // carry no code of their own.
    return E_UNEXPECTED;
  }
}

// ---------------------------------------------------------------------------
// IMenuHost: forwarded to the frame's menus

#define KVO_FORWARD_MENU(call)            \
  IMenuHost* host = frame_.MenuHost();    \
  if (!host) return E_FAIL;               \
  return host->call

// Each forwarder is the macro alone, since it declares the host and returns. Without a menu host
// the answer is E_FAIL and the output arguments are left as they were.
HRESULT CDomaroDoc::CreatePopupMenu(LONG_PTR* menu) { KVO_FORWARD_MENU(CreatePopupMenu(menu)); }
HRESULT CDomaroDoc::DestroyPopupMenu(LONG_PTR menu) { KVO_FORWARD_MENU(DestroyPopupMenu(menu)); }
HRESULT CDomaroDoc::GetMenuItemCount(LONG_PTR menu, LONG* count) { KVO_FORWARD_MENU(GetMenuItemCount(menu, count)); }
HRESULT CDomaroDoc::GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) {
  KVO_FORWARD_MENU(GetMenuItem(menu, position, id, subMenu));
}
HRESULT CDomaroDoc::TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) { KVO_FORWARD_MENU(TrackPopupMenu(menu, x, y)); }
HRESULT CDomaroDoc::GetMenuBar(LONG_PTR* menu) {
  // Set before the macro, which may return E_FAIL without a host having written the handle.
  if (menu) *menu = 0;
  KVO_FORWARD_MENU(GetMenuBar(menu));
}
HRESULT CDomaroDoc::GetMenuString(LONG_PTR menu, LONG position, BSTR* text) {
  KVO_FORWARD_MENU(GetMenuString(menu, position, text));
}
HRESULT CDomaroDoc::GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) {
  KVO_FORWARD_MENU(GetSubMenu(menu, position, subMenu));
}
HRESULT CDomaroDoc::InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) {
  KVO_FORWARD_MENU(InsertMenuItem(menu, position, id, text));
}
HRESULT CDomaroDoc::InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) {
  KVO_FORWARD_MENU(InsertSubMenu(menu, position, text, subMenu));
}
HRESULT CDomaroDoc::DeleteMenuItem(LONG_PTR menu, LONG position) { KVO_FORWARD_MENU(DeleteMenuItem(menu, position)); }

#undef KVO_FORWARD_MENU

HRESULT CDomaroDoc::LoadString(UINT id, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  const auto found = frame_.ResourceString(id);
  // An unknown number gives S_FALSE with a null text. SUCCEEDED() accepts that code, so callers
  // must test the text or compare with S_OK.
  if (!found) return S_FALSE;
  *text = kvo::com::AllocBstrFromAnsi(*found);
  // The allocated text belongs to the caller; a null after a found string can only mean that the
  // allocation failed.
  return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kvo::editor
