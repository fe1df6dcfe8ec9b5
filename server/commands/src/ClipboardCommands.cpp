// The clipboard of the project tree: a file of the data folder that holds
// one record, the copied or cut element with its subtree. Paste inserts a
// new copy of it; paste as link makes a function link from the copied
// element, found again in the open project, to the selected one.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/server/commands/MenuBuilder.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace store = kvo::cmdstore;

namespace {

constexpr const char* kClipboardFile = "clip.kvoclp";
constexpr const char* kRecordType = "COPY";
constexpr const char* kTagType = "TYPE";
constexpr const char* kTagText = "TEXT";
constexpr const char* kTagPointer = "POINTER";
// The copy's process and element id: an address alone may name another
// element once the copied one is gone, or belong to an earlier run.
constexpr const char* kTagProcess = "PROCESS";
constexpr const char* kTagId = "ID";

std::string ClipboardPath(std::string_view dataDir) { return DataFile(dataDir, kClipboardFile); }

LONG ElementId(IBasic* element) {
  LONG id = 0;
  if (auto ident = kvo::com::QueryAs<IIdent>(element)) ident->GetID(&id);
  return id;
}

// The element's address as the clipboard records it: 32 bits.
LONG AddressOf(IBasic* element) {
  ComPtr<IUnknown> identity;
  element->QueryInterface(IUnknown::iid, identity.PutVoid());
  return static_cast<LONG>(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(identity.Get())));
}

HRESULT InfoLong(IFileManager* files, const char* tag, LONG& value) {
  return files->GetInfoLong(Bstr::FromAnsi(tag).Get(), &value);
}

ComPtr<IFileManager2> NewFileManager() {
  ComPtr<IFileManager2> files;
  CreateServerObject(CLSID_FileManager, IFileManager2::iid, files.PutVoid());
  return files;
}

// ---------------------------------------------------------------------------
// Copy and cut

// Writes the element into the clipboard; the cut deletes it only once the
// clipboard holds it, so a failed write loses nothing.
class CClipboardWriter : public CElementRecordCmd {
 protected:
  explicit CClipboardWriter(bool cut) : CElementRecordCmd(Kind::Deleted, Slot::Primary), cut_(cut) {}

  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> element(Primary());
    const auto files = NewFileManager();
    if (!files) return E_FAIL;
    const std::string path = ClipboardPath(GetDataDir());
    files->StoreElement(element.Get(), Bstr::FromAnsi(kRecordType).Get());
    LONG type = 0;
    element->get_type(&type);
    Bstr text;
    element->get_Text(text.Out());
    files->SetInfoLong(Bstr::FromAnsi(kTagType).Get(), type);
    files->SetInfoString(Bstr::FromAnsi(kTagText).Get(), text.Get());
    if (!cut_) {
      files->SetInfoLong(Bstr::FromAnsi(kTagPointer).Get(), AddressOf(element.Get()));
      files->SetInfoLong(Bstr::FromAnsi(kTagProcess).Get(), static_cast<LONG>(::getpid()));
      files->SetInfoLong(Bstr::FromAnsi(kTagId).Get(), ElementId(element.Get()));
    }
    if (FAILED(files->Save(Bstr::FromAnsi(path).Get()))) {
      SetStatusText(FileMissingText(path));
      return E_FAIL;
    }
    if (cut_) {
      WriteUndoRecord(element.Get());
      element->Delete();
    }
    ShowStatusText();
    return S_OK;
  }

 private:
  bool cut_;
};

class CCmdCopy final : public CClipboardWriter {
 public:
  CCmdCopy() : CClipboardWriter(false) {}
  // Nothing to undo: the base's failing slots.
  HRESULT Undo() override { return CCmdBase::Undo(); }
  HRESULT Redo() override { return CCmdBase::Redo(); }
};

class CCmdCut final : public CClipboardWriter {
 public:
  CCmdCut() : CClipboardWriter(true) {}
};

// ---------------------------------------------------------------------------
// Paste

// The clipboard file's status when a paste command last read it, shared by
// the paste commands of the process. Each write replaces the file, so its
// inode tells two writes apart within the clock's granularity.
struct FileStamp {
  struct timespec time{};
  ino_t inode = 0;
  off_t size = 0;
  bool operator==(const FileStamp& o) const {
    return time.tv_sec == o.time.tv_sec && time.tv_nsec == o.time.tv_nsec && inode == o.inode && size == o.size;
  }
};
FileStamp g_clipboardStamp{};

FileStamp StampOf(const std::string& path) {
  struct stat st{};
  if (::stat(std::filesystem::path(path).c_str(), &st) != 0) return {};
  return {st.st_mtim, st.st_ino, st.st_size};
}

class CCmdPaste final : public CElementRecordCmd {
 public:
  CCmdPaste() : CElementRecordCmd(Kind::Created, Slot::Secondary) {}

  // Keeps a preview of the clipboard's element as S, for the rules to test
  // its type; read again only when the file changed.
  HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) override {
    if (!files_) {
      files_ = NewFileManager();
      path_ = ClipboardPath(GetDataDir());
    }
    if (files_ && !(StampOf(path_) == g_clipboardStamp)) {
      files_->Close();
      if (SUCCEEDED(files_->Open(Bstr::FromAnsi(path_).Get()))) {
        SetSecondary(nullptr);
        ComPtr<IBasic> preview;
        files_->CreateElement(0, preview.ReleaseAndGetAddressOf());
        SetSecondary(preview.Get());
        files_->Close();
      }
      g_clipboardStamp = StampOf(path_);
    }
    return CElementRecordCmd::TestMenu(primary, commandId, result);
  }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (!files_) return E_FAIL;
    files_->Close();
    if (FAILED(files_->Open(Bstr::FromAnsi(path_).Get()))) {
      SetStatusText(FileMissingText(path_));
      return E_FAIL;
    }
    SetSecondary(nullptr);
    ComPtr<IBasic> pasted;
    if (const HRESULT hr = CreateFreshCopy(files_.Get(), GetRootObject().Get(), pasted); FAILED(hr)) return hr;
    SetSecondary(pasted.Get());
    if (const HRESULT hr = Primary()->InsertChild(pasted.Get(), nullptr); FAILED(hr)) return hr;
    WriteUndoRecord(pasted.Get());
    ShowStatusText();
    return S_OK;
  }

 private:
  ComPtr<IFileManager2> files_;
  std::string path_;
};

// ---------------------------------------------------------------------------
// Paste as link

class CCmdPasteLink final : public CLinkCmd {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CLinkCmd::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    manager_ = Manager();
    return S_OK;
  }

  // Looks for the copied element in the open project: S when found.
  HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) override {
    fromDrop_ = false;
    SetSecondary(nullptr);
    if (!files_) {
      files_ = NewFileManager();
      path_ = ClipboardPath(GetDataDir());
    }
    if (files_) {
      SetSecondary(FindCopied(primary).Get());
      files_->Close();
    }
    return CLinkCmd::TestMenu(primary, commandId, result);
  }

  HRESULT TestDrag(IBasic* primary, IBasic* secondary, LONG modifier, LONG* result) override {
    fromDrop_ = true;
    return CLinkCmd::TestDrag(primary, secondary, modifier, result);
  }

  HRESULT SetupMenu(LONG_PTR menu) override {
    if (!Primary() || !Secondary() || !(GetMode() & kvo::doc::ModeConf) || !manager_ || !MenuHost()) return S_OK;
    CMenuBuilder builder(MenuHost());
    const std::string& path = Settings().popupPath;
    const LONG_PTR popup = path.empty() ? menu : builder.FindOrCreatePopup(menu, path);
    if (popup) manager_->AddToMenuFrom(BaseId(), Secondary(), Primary(), popup);
    return S_OK;
  }

 protected:
  // From the menu, the copied element is the source and the selected one
  // the destination.
  HRESULT ExecuteCmd(LONG commandId, LONG*) override {
    const auto manager = Manager();
    return manager ? MakeLink(manager.Get(), commandId, !fromDrop_) : E_FAIL;
  }

 private:
  ComPtr<IBasic> FindCopied(IBasic* selected) {
    if (FAILED(files_->Open(Bstr::FromAnsi(path_).Get()))) return {};
    LONG address = 0, type = 0, process = 0, id = 0;
    if (FAILED(InfoLong(files_.Get(), kTagPointer, address)) || FAILED(InfoLong(files_.Get(), kTagType, type)) ||
        FAILED(InfoLong(files_.Get(), kTagProcess, process)) || FAILED(InfoLong(files_.Get(), kTagId, id)))
      return {};
    if (process != static_cast<LONG>(::getpid())) return {};  // copied in an earlier run
    IVisitAll* visit = GetVisitAll();
    const auto root = GetRootObject();
    if (!visit || !root) return {};
    const std::string rule = "{(T='" + std::to_string(type) + "')}";
    if (FAILED(visit->start(root.Get(), 1, Bstr::FromAnsi(rule).Get()))) return {};
    LONG count = 0;
    visit->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> element;
      if (FAILED(visit->GetItem(i, element.ReleaseAndGetAddressOf())) || !element) continue;
      if (AddressOf(element.Get()) == address && ElementId(element.Get()) == id &&
          !SameElement(element.Get(), selected))
        return element;
    }
    return {};
  }

  ComPtr<ICmdFLManager> manager_;
  ComPtr<IFileManager2> files_;
  std::string path_;
  bool fromDrop_ = false;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdCopy, &kvo::com::CreateObject<CCmdCopy>},
    {CLSID_CmdCut, &kvo::com::CreateObject<CCmdCut>},
    {CLSID_CmdPaste, &kvo::com::CreateObject<CCmdPaste>},
    {CLSID_CmdPasteLink, &kvo::com::CreateObject<CCmdPasteLink>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdPasteLink, {}, {}, 50, {CLSID_CmdFLManager}},  // the manager's entries and 50 more
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
