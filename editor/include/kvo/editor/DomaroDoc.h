#pragma once
// The editor's only document: it holds the project root, owns kvocore's
// command handler and is the hub through which the libraries in the
// editor's process reach the editor (IDomaroDoc by dispatch identifier,
// the editor's menus through IMenuHost and its texts through
// IResourceStrings). Free of the user-interface
// layer: what it needs of the window comes through DocFrame.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/editor/DocFrame.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ResourceStrings.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::editor {

// Command ids the document handles besides the commands' range.
namespace cmd {
inline constexpr UINT FirstCommand = 0x6000;
inline constexpr UINT LastCommand = 0x7FFF;
inline constexpr UINT Undo = 57643;
inline constexpr UINT Redo = 57644;
inline constexpr UINT FileNew = 57600;
inline constexpr UINT FileOpen = 57601;
inline constexpr UINT FileSave = 57603;
inline constexpr UINT FileSaveAs = 57604;
inline constexpr UINT ShowConfiguration = 32882;
inline constexpr UINT Inspector = 32791;
inline constexpr UINT ReInitMenus = 32904;
}  // namespace cmd

// Events the document sends the commands (ICmdHandler::Notify) and the
// elements (ISysInfo::Event).
namespace notify {
inline constexpr LONG StartUp = 1;
inline constexpr LONG FrameClosing = 2;
inline constexpr LONG Timer = 4;
inline constexpr LONG NewProject = 6;
inline constexpr LONG StartUpDone = 7;
}  // namespace notify
namespace sysevent {
inline constexpr LONG StartUp = 1;
inline constexpr LONG FrameClosing = 2;
inline constexpr LONG ProjectChanged = 3;
}  // namespace sysevent

// Refresh hints of the views.
namespace hint {
inline constexpr LONG Rebuild = 1;
inline constexpr LONG RebuildOnly = 2;
inline constexpr LONG MarkVisible = 3;
inline constexpr LONG Empty = 4;
inline constexpr LONG RebuildKeepSelection = 10;
}  // namespace hint

inline constexpr UINT kMinuteTimer = 2;
inline constexpr UINT kMinuteTimerMs = 60000;

// The profile the editor's settings live in.
inline constexpr const char* kProfileRoot = "Software\\Halmor DOMARO\\Domaro Demo";

// The error that ends an operation: a failed call into the command handler
// (or any call while there is none). Thrown inside the document and caught
// at the event or interface boundary; it never leaves the library.
struct OperationError {
  HRESULT hr;
  IID source;
};

class CDomaroDoc final : public kvo::com::ComObject<IDomaroDoc, IMenuHost, IResourceStrings> {
 public:
  struct Options {
    // The folder of the editor's executable; the program folder follows from it.
    std::filesystem::path exeFolder;
    std::string profileRoot = kProfileRoot;
  };
  CDomaroDoc(DocFrame& frame, Options options);
  ~CDomaroDoc() override;

  // Start of the command handler, once, by start-up: Init with this
  // document and the first command id, system event 1, Notify 1 and the
  // minute timer. False when the operation ended by an error.
  bool StartCommandHandler();
  // A tick of a main-window timer.
  void OnTimer(UINT id);
  // Notify `event` to the commands; false when it ended by an error.
  bool NotifyCommands(LONG event);
  // The main frame is about to close: Notify 2, then system event 2.
  void FrameClosing();
  // Releases the command handler and forgets every named object. The
  // handler and the commands hold the document, so the editor calls this
  // when it ends, after FrameClosing.
  void ReleaseCommandHandler();

  // Document commands, handled before the frame: true when the document
  // handles the id (the update or execution may still have ended by an error).
  bool UpdateCommand(kvo::cmdui::CommandUpdate& update);
  bool ExecuteCommand(UINT id);
  // A help request on a menu item with that command id (0: no menu item).
  void HelpRequest(UINT commandId);

  // One operation of the frame or the tree panes that calls the command
  // handler: `call` gets it and returns its result, a failure ends the
  // operation. False when it ended by an error.
  bool WithHandler(const std::function<HRESULT(ICmdHandler&)>& call);

  // System event n for every element of the project.
  void Broadcast(LONG event);
  // View refresh with a hint (hint 1 first broadcasts system event 3).
  void Refresh(LONG h);
  // Opens (true) or leaves (false) the function view.
  void OpenFunction(bool open);

  // The mode word the frame keeps.
  WORD ModeBits() const { return frame_.ModeWord(); }
  DocFrame& Frame() const { return frame_; }

  // The project.
  IBasic* Root() const { return root_.Get(); }
  void SetRoot(IBasic* root) { root_ = root; }
  IBasic* Function() const { return function_.Get(); }
  bool Modified() const { return modified_; }
  void SetModified(bool modified);
  const std::filesystem::path& ProjectPath() const { return projectPath_; }
  void SetProjectPath(std::filesystem::path path) { projectPath_ = std::move(path); }

  // Folders and paths as the file system spells them (UTF-8), without a
  // trailing separator.
  std::string ProgramFolder() const;
  std::string DataFolder() const;
  std::string UserLibsFolder() const;

  // What commands registered: status texts (prompts) and help ids.
  std::string StatusTextOf(UINT id) const;
  std::optional<LONG> HelpIdOf(UINT id) const;
  UINT ClipboardFormat() const { return clipboardFormat_; }
  ICmdHandler* CmdHandler() const { return handler_.Get(); }
  // A named object with a new reference, or null.
  kvo::com::ComPtr<IUnknown> Object(const std::string& name) const;
  // The colour reference of a named colour.
  LONG Color(const std::string& name) const;

  // Project files. Who asked for an opening decides its version questions.
  enum class OpenOrigin { Other = 0, Dropped = 1, Dialog = 2 };
  // A new project from the template (at start-up and for the new command).
  bool NewDocument();
  // The open step; false when the project was not opened (the current one stays).
  // `asCopy`: untitled and modified, and not added to the recent files; an
  // editor's automatic backup always opens so.
  bool OpenDocument(const std::string& path, OpenOrigin origin, bool asCopy = false);
  // Whether a file is an automatic backup of the data folder.
  bool IsAutoBackup(const std::filesystem::path& file) const;
  // Automation's opening, without questions. As a copy: untitled and
  // modified, so that a save asks for a name.
  bool OpenFile(const std::string& path, bool asCopy = false);
  // The save step: a backup of the file there, the project written, the
  // backup put back when the write fails. False when nothing was saved.
  bool DoSave(const std::string& path);
  // The file commands: new, the open dialog, save and save as. False when
  // the project was not made, opened or saved.
  bool FileNew();
  bool FileOpen();
  bool FileSave();
  bool FileSaveAs();
  // Writes the project (through a temporary file): 0 or the file manager's code.
  LONG SaveToFileEx(const std::string& path);
  // The question whether to save the changes: false when cancelled or
  // when the save failed, so nobody discards unsaved work.
  bool SaveModifiedDocument();
  // The backup of a project file: its extension replaced by ".BAK".
  static std::filesystem::path BackupPathOf(const std::filesystem::path& path);
  // The template of a new project.
  std::filesystem::path TemplatePath() const { return programFolder_ / "newDoc.kvt"; }

  // --- IDispatch ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

  // --- IMenuHost: the frame's menus ---
  HRESULT CreatePopupMenu(LONG_PTR* menu) override;
  HRESULT DestroyPopupMenu(LONG_PTR menu) override;
  HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) override;
  HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) override;
  HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) override;
  HRESULT GetMenuBar(LONG_PTR* menu) override;
  HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) override;
  HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) override;
  HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) override;
  HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) override;
  HRESULT DeleteMenuItem(LONG_PTR menu, LONG position) override;

  // --- IResourceStrings: the frame's texts ---
  HRESULT LoadString(UINT id, BSTR* text) override;

 private:
  void BuildDispatchMap();
  void CreateCommandHandler();
  // The handler, or OperationError E_POINTER while there is none.
  ICmdHandler& Handler() const;
  // OperationError for a failed result of the command handler.
  static void Check(HRESULT hr);
  // Runs one operation: an OperationError ends it and is shown.
  bool Operation(const std::function<void()>& body);
  // The selected element as IBasic (null when none or no element).
  kvo::com::ComPtr<IBasic> SelectedBasic() const;
  kvo::com::ComPtr<IBasic> FindFunctionOf(IBasic* element) const;
  // A new root from a file: the view goes back to the configuration, the
  // undo and redo stores are emptied and the elements hear of it.
  void TakeProject(kvo::com::ComPtr<IBasic> root);
  kvo::com::ComPtr<IDispatch> Dispatch();
  void GiveProjectId();

  DocFrame& frame_;
  std::string profileRoot_;
  std::filesystem::path programFolder_;
  kvo::com::ComPtr<IVisitAll> visitAll_;
  kvo::com::ComPtr<ICmdHandler> handler_;
  UINT clipboardFormat_ = 0;
  kvo::com::ComPtr<IBasic> root_;
  std::map<UINT, std::string> statusTexts_;
  std::map<std::string, kvo::com::ComPtr<IUnknown>> objects_;
  std::map<UINT, LONG> helpIds_;
  kvo::com::ComPtr<IBasic> remembered_;  // selected when the function view opened
  kvo::com::ComPtr<IBasic> function_;    // root of the function view
  bool modified_ = false;
  std::filesystem::path projectPath_;
  kvo::com::DispatchMap map_;
};

}  // namespace kvo::editor
