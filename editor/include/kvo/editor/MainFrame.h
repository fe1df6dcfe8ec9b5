#pragma once
// The editor's main window: menu bar, tool bar, status bar with the
// simulation and animation panes, and two titled tree panes side by side.
// It keeps the document's mode word and switches the two view modes
// (configuration view and function view), routes keys to the command
// handler's hot keys, gives the commands' tool tips and prompts, keeps its
// placement in the profile and answers the simulation's step handshake.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Threads.h"
#include "kvo/editor/DocFrame.h"
#include "kvo/editor/DomaroView.h"
#include "kvo/editor/TreeFiller.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/ImageList.h"

class QObject;
class QWidget;

namespace kvo::ui {
class Control;
class Splitter;
}  // namespace kvo::ui

namespace kvo::editor {

class CDomaroDoc;
class CInspectorDlg;
class CTitleView;
class FrameMenuHost;

// Window messages of the frame.
inline constexpr unsigned WM_SIMCHECKPOINT = kvo::ui::WM_USER + 10;
// The named event the simulation thread waits on at a checkpoint.
inline constexpr const char* kStepEventName = "YVHVN-dbfn";

// Timers of the frame and of the panes.
namespace timer {
inline constexpr unsigned Minute = 2;
inline constexpr unsigned Step = 100;
inline constexpr unsigned Spare = 32;
}  // namespace timer

// Commands of the frame.
namespace cmd {
inline constexpr UINT NextPane = 57680;
inline constexpr UINT PrevPane = 57681;
inline constexpr UINT DebugMenu = 32831;
inline constexpr UINT HelpIndex = 57667;
inline constexpr UINT ContextHelp = 57669;
inline constexpr UINT HelpUsing = 57671;
inline constexpr UINT About = 57664;
inline constexpr UINT Close = 57665;
inline constexpr UINT ToolBar = 59392;
inline constexpr UINT StatusBar = 59393;
inline constexpr UINT FirstRecentFile = 57616;
inline constexpr UINT LastRecentFile = 57630;
}  // namespace cmd

// Entries of the recent-file list.
inline constexpr int kRecentFiles = 4;

// One view mode: the fillers and titles of the two panes.
struct ViewMode {
  std::unique_ptr<CTreeFiller> filler[2];
  std::string title[2];
};

class CMainFrame final : public kvo::ui::FrameWindow, public DocFrame, public ViewHost {
 public:
  struct Options {
    std::string profileRoot;
  };
  explicit CMainFrame(Options options);
  ~CMainFrame() override;

  // The document the frame shows (made with this frame), then the client
  // area: image list, panes, placement, view modes, SetMode(5), the left
  // column's width and the help file.
  void AttachDocument(CDomaroDoc* doc);
  void CreateClient();
  // Before the document goes: the frame lets go of it.
  void DetachDocument();

  CDomaroView& View(int pane) const { return *views_[pane]; }
  std::string Title(int pane) const;
  const ViewMode& Mode(int index) const { return modes_[index]; }
  int LeftColumnWidth() const;
  const std::string& SimPaneText() const { return shownSimText_; }
  bool StepTimerRunning() const { return stepTimer_; }
  // Closes the window as the close box does: placement and column width
  // saved, the document told; false when the window stays.
  bool OnClose() override;

  // --- DocFrame ---
  WORD ModeWord() const override { return mode_; }
  void SetMode(LONG bits) override;
  IUnknown* SelectedElement() const override;
  bool ExpandElement(IUnknown* element, int code) override;
  bool SelectElement(IUnknown* element, bool focus) override;
  void UpdateViews(LONG hint) override;
  void SetStatusText(const std::string& text) override;
  void SetSimInfoText(const std::string& text) override;
  void StartAnimation(LONG animation) override;
  void AddButton(LONG commandId, LONG style, LONG bitmapId, LONG_PTR module) override;
  LONG_PTR ImageList() const override { return reinterpret_cast<LONG_PTR>(&images_); }
  LONG_PTR ResourceHandle() const override;
  std::optional<std::string> ResourceString(UINT id) const override;
  int DisplayBitsPerPixel() const override;
  IMenuHost* MenuHost() override;
  UINT RegisterClipboardFormat(const std::string& name) override;
  void SetTimer(UINT id, UINT ms) override { kvo::ui::Window::SetTimer(id, ms); }
  void OpenHelp(const std::string& helpFile, LONG context) override;
  SaveAnswer AskSaveChanges(const std::string& question) override;
  bool MessageBox(const std::string& text, BoxKind kind) override;
  void SetWaitCursor(bool on) override;
  std::optional<std::string> ShowOpenDialog(const std::string& folder) override;
  std::optional<std::string> AskSavePath(const std::string& path) override;
  void AddRecentFile(const std::string& path) override;
  void ShowDocumentPath(const std::string& path) override;
  void ShowInspector() override;

  // The recent-file list, newest first.
  const std::vector<std::string>& RecentFiles() const { return recent_; }
  // The inspector while it is open.
  CInspectorDlg* Inspector() const { return inspector_.get(); }
  // Files dropped on the window: each is opened as a dropped file.
  void DropFiles(const std::vector<std::string>& paths);
  // A help request (F1) while the menu item of `id` is highlighted.
  void HelpOnMenuItem(unsigned id);
  unsigned HighlightedMenuItem() const { return highlighted_; }
  void ShowError(HRESULT hr, const IID& source) override;

  // --- ViewHost ---
  CDomaroDoc* Document() const override { return doc_; }
  const kvo::ui::ImageList* Images() const override { return &images_; }
  CDomaroView* ViewAt(std::uint64_t address) const override;
  void OpenHelp(LONG context) override;
  void DebugMenu(kvo::ui::Point at) override;
  void PaneFocused(int pane) override { focusPane_ = pane; }

  // --- the window ---
  bool OnCommand(int id, int code) override;
  void OnTimer(unsigned id) override;
  bool OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  bool PreTranslateKey(const kvo::ui::KeyEvent& k) override;
  void OnUpdateCommand(kvo::ui::CommandState& state) override;
  std::string GetToolTipText(unsigned id) override;
  std::string GetMessageString(unsigned id) override;

 private:
  void BuildImageList();
  void BuildViewModes();
  void LoadPlacement();
  void SavePlacement();
  void ShowModeOfViews();
  void UpdateTitles();
  void UpdateSimPane();
  void StepCheckpoint(IBasic* element, LONG delay);
  void LoadRecentFiles();
  void SaveRecentFiles();
  void ShowRecentFiles();
  void OpenRecentFile(unsigned index);
  void WatchWindow();
  // The pane with the keyboard focus, else the left one.
  CDomaroView& ActiveView() const;
  // A command id the document and the command handler say is enabled.
  bool IsEnabled(UINT id);

  std::string profileRoot_;
  CDomaroDoc* doc_ = nullptr;
  WORD mode_ = 0xFFFF;
  kvo::ui::ImageList images_{16, 16};
  std::unique_ptr<kvo::ui::Splitter> splitter_;
  std::array<std::unique_ptr<CDomaroView>, 2> views_;
  std::array<CTitleView*, 2> titles_{};
  std::array<ViewMode, 2> modes_;
  std::unique_ptr<kvo::ui::Control> animation_;
  std::string helpFile_;
  std::shared_ptr<kvo::com::Event> stepEvent_;
  bool stepTimer_ = false;
  kvo::com::ComPtr<FrameMenuHost> menus_;
  bool lastKeyTaken_ = false;
  // The pane that took the keyboard focus last.
  int focusPane_ = 0;
  // Texts that other threads may set: kept under the lock, shown by the
  // main thread from a posted message.
  mutable std::mutex textLock_;
  std::optional<std::string> pendingStatus_;
  std::string simText_;
  std::string shownSimText_;
  std::atomic<bool> textPosted_{false};
  std::vector<std::string> recent_;
  std::unique_ptr<CInspectorDlg> inspector_;
  // The menu item under the mouse or the keys (help on it with F1).
  unsigned highlighted_ = 0;
  std::unique_ptr<QObject> watcher_;
};

}  // namespace kvo::editor
