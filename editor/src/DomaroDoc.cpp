#include "kvo/editor/DomaroDoc.h"

#include <cstdio>
#include <optional>
#include <vector>
#include <system_error>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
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

constexpr const char* kSaveChangesQuestion = "Enregister les modifications de %1";  // 61699
constexpr const char* kUntitled = "Sans titre";
constexpr const char* kExeVersion = "3000";  // 61231
constexpr LONG kBusyAnimation = 179;

void SetLong(VARIANT* result, LONG value) {
  if (!result) return;
  result->vt = VT_I4;
  result->lVal = value;
}
void SetPointerSized(VARIANT* result, LONG_PTR value) {
  if (!result) return;
  result->vt = VT_I8;
  result->llVal = value;
}
void SetBool(VARIANT* result, bool value) {
  if (!result) return;
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
// An interface result with a reference for the caller.
void SetUnknown(VARIANT* result, IUnknown* object) {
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
std::string PathArg(const DispArgs& args, UINT index) {
  kvo::com::Variant path;
  if (FAILED(args.Get(index, VT_BSTR, &path)) || path.vt != VT_BSTR) return {};
  return kvo::sys::WideToUtf8(kvo::com::BstrView(path.bstrVal));
}
LONG_PTR PointerSized(const VARIANT* v) {
  if (!v) return 0;
  return v->vt == VT_I8 ? static_cast<LONG_PTR>(v->llVal) : static_cast<LONG_PTR>(v->lVal);
}

void TraceStamp(const char* format) {
  const auto now = kvo::sys::Now();
  char text[64];
  std::snprintf(text, sizeof text, format, now.day, now.month, now.hour, now.minute);
  kvo::sys::Trace(text);
}

}  // namespace

CDomaroDoc::CDomaroDoc(DocFrame& frame, Options options)
    : frame_(frame), profileRoot_(std::move(options.profileRoot)) {
  kvo::com::CreateInstance(kvo::server::CLSID_VisitAll, &visitAll_);
  programFolder_ = kvo::sys::ProgramFolderOf(options.exeFolder);
  kvo::reg::Profile profile(profileRoot_);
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
  if (!handler_) throw OperationError{E_POINTER, ICmdHandler::iid};
  return *handler_;
}

void CDomaroDoc::Check(HRESULT hr) {
  if (FAILED(hr)) throw OperationError{hr, ICmdHandler::iid};
}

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

bool CDomaroDoc::WithHandler(const std::function<HRESULT(ICmdHandler&)>& call) {
  return Operation([&] { Check(call(Handler())); });
}

ComPtr<IDispatch> CDomaroDoc::Dispatch() { return ComPtr<IDispatch>(static_cast<IDispatch*>(this)); }

// ---------------------------------------------------------------------------
// Life of the command handler

bool CDomaroDoc::StartCommandHandler() {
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
  NotifyCommands(notify::FrameClosing);
  Broadcast(sysevent::FrameClosing);
}

// ---------------------------------------------------------------------------
// The tree

void CDomaroDoc::Broadcast(LONG event) {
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
    auto info = element.As<ISysInfo>();
    if (!info) continue;
    info->SetDocumentPtr(self.Get());
    info->Event(event);
  }
}

void CDomaroDoc::Refresh(LONG h) {
  if (h == hint::Rebuild) Broadcast(sysevent::ProjectChanged);
  frame_.UpdateViews(h);
}

ComPtr<IBasic> CDomaroDoc::SelectedBasic() const {
  IUnknown* selected = frame_.SelectedElement();
  ComPtr<IBasic> element;
  if (selected) selected->QueryInterface(IBasic::iid, element.PutVoid());
  return element;
}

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
    if (SUCCEEDED(visitAll_->start(element, 2, rule.Get())) && SUCCEEDED(visitAll_->GetCount(&count)) && count > 0) {
      visitAll_->GetItem(0, function.ReleaseAndGetAddressOf());
    }
  }
  return function;
}

void CDomaroDoc::OpenFunction(bool open) {
  if (open) {
    Refresh(hint::MarkVisible);
    ComPtr<IBasic> selected = SelectedBasic();
    if (!selected) return;
    ComPtr<IBasic> function = FindFunctionOf(selected.Get());
    if (!function) return;
    remembered_ = selected;
    function_ = function;
    frame_.SetMode(doc::ModeProg);
    Refresh(hint::RebuildKeepSelection);
    frame_.SelectElement(remembered_.Get(), true);
    return;
  }
  Refresh(hint::MarkVisible);
  function_ = nullptr;
  frame_.SetMode(doc::ModeConf);
  Refresh(hint::Rebuild);
  if (remembered_) frame_.SelectElement(remembered_.Get(), true);
}

void CDomaroDoc::SetModified(bool modified) {
  modified_ = modified;
  if (modified) GiveProjectId();
}

void CDomaroDoc::GiveProjectId() {
  auto project = root_.As<IProject>();
  if (!project) return;
  LONG id = -1;
  if (FAILED(project->GetProjectId(&id)) || id != 0) return;
  project->SetProjectId1();
  if (auto ident = root_.As<IIdent>()) {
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

std::optional<LONG> CDomaroDoc::HelpIdOf(UINT id) const {
  const auto it = helpIds_.find(id);
  if (it == helpIds_.end()) return std::nullopt;
  return it->second;
}

ComPtr<IUnknown> CDomaroDoc::Object(const std::string& name) const {
  const auto it = objects_.find(name);
  kvo::sys::Trace("GetObject: " + name + (it == objects_.end() ? " FAIL" : " OK"));
  return it == objects_.end() ? ComPtr<IUnknown>() : it->second;
}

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
  const UINT id = update.Id();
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
      update.Enable(!(frame_.ModeWord() & doc::ModeSim));
      return true;
    case cmd::ShowConfiguration:
      update.Enable(function_ != nullptr);
      return true;
    default:
      return false;
  }
}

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
    case cmd::FileOpen:
      frame_.ShowOpenDialog();
      return true;
    case cmd::ShowConfiguration:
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
  LONG context = 1;
  if (commandId >= cmd::FirstCommand && commandId <= cmd::LastCommand) {
    if (auto help = HelpIdOf(commandId)) context = *help;
  }
  frame_.OpenHelp(helpFile, context);
}

// ---------------------------------------------------------------------------
// Project files

LONG CDomaroDoc::SaveToFileEx(const std::string& path) {
  if (!root_) return E_POINTER;
  ComPtr<IFileManager3> files;
  HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files);
  if (FAILED(hr)) return hr;
  Bstr type(u"PROJECT");
  hr = files->StoreElementXML(root_.Get(), type.Get());
  if (hr != S_OK) return hr;
  Bstr file = Bstr::FromUtf8(path);
  return files->Save(file.Get());
}

bool CDomaroDoc::OpenFile(const std::string& path, bool asCopy) {
  ComPtr<IFileManager3> files;
  if (FAILED(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files))) return false;
  Bstr file = Bstr::FromUtf8(path);
  ComPtr<IBasic> root;
  if (files->OpenEx(file.Get(), root.ReleaseAndGetAddressOf()) != S_OK || !root) return false;
  function_ = nullptr;
  remembered_ = nullptr;
  root_ = root;
  projectPath_ = path;
  modified_ = false;
  if (asCopy) {
    // A copy (a recovered backup) is saved where the user chooses, never
    // over the file it was read from.
    projectPath_.clear();
    modified_ = true;
  }
  Refresh(hint::Rebuild);
  return true;
}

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
  // An untitled project needs the save-as dialog of the frame's file commands.
  if (projectPath_.empty()) return false;
  if (SaveToFileEx(projectPath_.string()) != S_OK) return false;
  modified_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// IDomaroDoc by dispatch identifier

void CDomaroDoc::BuildDispatchMap() {
  using namespace kvo::doc;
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
  map_.Add(kvo::doc::OpenFunction, "OpenFunction",
           none([this](const DispArgs& a) { OpenFunction(a.Bool(0).value_or(false)); }));
  map_.Add(RegisterObject, "RegisterObject", none([this](const DispArgs& a) {
             auto object = a.Unknown(1);
             const std::string name = a.Ansi(0).value_or("");
             kvo::sys::Trace("REGISTER " + name);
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
             frame_.StartAnimation(n == 1 ? kBusyAnimation : n);
           }));
  map_.Add(AddButton, "AddButton", none([this](const DispArgs& a) {
             frame_.AddButton(a.Long(0).value_or(0), a.Long(1).value_or(0), a.Long(3).value_or(0),
                              PointerSized(a.Raw(4)));
           }));
  map_.Add(kvo::doc::OpenFile, "OpenFile", [this](const DispArgs& args, VARIANT* r) {
    SetBool(r, OpenFile(PathArg(args, 0), args.Count() > 1 && args.Bool(1).value_or(false)));
    return S_OK;
  });
  map_.Add(SaveProject, "SaveProject", [this](const DispArgs&, VARIANT* r) {
    if (modified_ && !projectPath_.empty() && SaveToFileEx(projectPath_.string()) == S_OK) modified_ = false;
    SetBool(r, true);
    return S_OK;
  });
  map_.Add(SaveDownloadFile, "SaveDownloadFile", [this](const DispArgs&, VARIANT* r) {
    const auto folder = kvo::sys::ResolveNoCase(programFolder_, "upload");
    std::error_code ec;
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
    SetLong(r, SaveToFileEx(PathArg(args, 0)));
    return S_OK;
  });
}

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
  ComPtr<IDomaroDoc> keep(this);
  try {
    return map_.Invoke(id, flags, params, result);
  } catch (const OperationError& error) {
    // Nothing thrown inside the document leaves it through the interface.
    return error.hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---------------------------------------------------------------------------
// IMenuHost: forwarded to the frame's menus

#define KVO_FORWARD_MENU(call)            \
  IMenuHost* host = frame_.MenuHost();    \
  if (!host) return E_FAIL;               \
  return host->call

HRESULT CDomaroDoc::CreatePopupMenu(LONG_PTR* menu) { KVO_FORWARD_MENU(CreatePopupMenu(menu)); }
HRESULT CDomaroDoc::DestroyPopupMenu(LONG_PTR menu) { KVO_FORWARD_MENU(DestroyPopupMenu(menu)); }
HRESULT CDomaroDoc::GetMenuItemCount(LONG_PTR menu, LONG* count) { KVO_FORWARD_MENU(GetMenuItemCount(menu, count)); }
HRESULT CDomaroDoc::GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) {
  KVO_FORWARD_MENU(GetMenuItem(menu, position, id, subMenu));
}
HRESULT CDomaroDoc::TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) { KVO_FORWARD_MENU(TrackPopupMenu(menu, x, y)); }
HRESULT CDomaroDoc::GetMenuBar(LONG_PTR* menu) {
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

}  // namespace kvo::editor
