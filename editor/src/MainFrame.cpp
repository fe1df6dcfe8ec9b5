#include "kvo/editor/MainFrame.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>

#include "EditorResources.h"
#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroApp.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/InspectorDlg.h"
#include "kvo/editor/Messages.h"
#include "kvo/editor/PreviewFileDlg.h"
#include "kvo/interfaces/MenuTableHost.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/MenuTable.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/QtBridge.h"
#include "kvo/ui/Strings.h"

namespace kvo::editor {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace ui = kvo::ui;

namespace {

// Messages the frame posts to itself.
constexpr unsigned WM_SHOWTEXTS = ui::WM_USER + 11;

constexpr int kTitleHeight = 20;
constexpr int kSimPaneWidth = 320;
constexpr int kAnimationPaneWidth = 34;
constexpr int kDefaultColumn = 250;
constexpr int kMinimumColumn = 10;
constexpr std::size_t kTipLength = 79;
constexpr LONG kFlagSelectOnDebug = 0x1000;
constexpr int kAnimationControlId = 0xE200;
constexpr UINT kFirstClipboardFormat = 0xC000;

ComPtr<IBasic> BasicOf(IUnknown* element) {
  ComPtr<IBasic> basic;
  if (element) element->QueryInterface(IBasic::iid, basic.PutVoid());
  return basic;
}

// The framework's command-update object over the frame's command state.
class StateUpdate final : public kvo::cmdui::CommandUpdate {
 public:
  explicit StateUpdate(ui::CommandState& state) : state_(state) {}
  UINT Id() const override { return state_.id; }
  void Enable(bool on) override { state_.enabled = on; }
  void SetCheck(int check) override { state_.check = check ? ui::BST_CHECKED : ui::BST_UNCHECKED; }
  void SetRadio(bool on) override { state_.check = on ? ui::BST_CHECKED : ui::BST_UNCHECKED; }

 private:
  ui::CommandState& state_;
};

}  // namespace

// The title above a pane.
class CTitleView final : public QWidget {
 public:
  CTitleView() { setFixedHeight(kTitleHeight); }
  void SetColors(QColor back, QColor text) {
    back_ = back;
    text_ = text;
    update();
  }
  void SetTitle(const std::string& ansi) {
    const QString title = ui::ToQt(ansi);
    if (title == title_) return;
    title_ = title;
    update();
  }
  QString Title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), back_);
    painter.setPen(text_);
    painter.drawText(rect().adjusted(0, 2, 0, 0), Qt::AlignHCenter | Qt::AlignTop, title_);
  }

 private:
  QString title_;
  QColor back_{0xC1, 0x39, 0x28};
  QColor text_{Qt::white};
};

// The menus of the frame for the commands: a chosen popup entry reaches the
// frame as a posted command, so it runs after the popup call has returned.
class FrameMenuHost final : public kvo::cmdui::MenuTableHost<kvo::com::ComObject<IMenuHost>, ui::MenuTable> {
 public:
  explicit FrameMenuHost(CMainFrame& frame) : frame_(&frame) {}
  // Main thread only, as every menu call.
  void Detach() {
    SetMenuBar(nullptr);
    frame_ = nullptr;
  }

 protected:
  unsigned Track(ui::Menu& popup, LONG x, LONG y) override {
    if (!frame_) return 0;
    return ui::TrackPopupMenu(popup, ui::TPM_RETURNCMD | ui::TPM_RIGHTBUTTON, x, y, frame_);
  }
  void Chosen(unsigned id) override {
    if (frame_) frame_->PostMessage(ui::WM_COMMAND, id);
  }

 private:
  CMainFrame* frame_;
};

// ---------------------------------------------------------------------------

CMainFrame::CMainFrame(Options options) : profileRoot_(std::move(options.profileRoot)) {
  const auto& res = EditorResources();
  SetWindowText(AppTitle());
  SetMenu(res.LoadMenu(res::MainMenu));
  SetAccelerators(res.LoadAccelerators(res::Accelerators));
  // Tool bar: new, open, save, a separator, about.
  ui::ImageList buttons(16, 16);
  buttons.AddStrip(EditorBitmap(res::ToolBar, true), ui::RGB(255, 255, 255));
  const int first = toolBar().AddImages(buttons);
  toolBar().AddButton(57600, first);
  toolBar().AddButton(57601, first + 1);
  toolBar().AddButton(57603, first + 2);
  toolBar().AddSeparator();
  toolBar().AddButton(cmd::About, first + 3);
  statusBar().SetPanes({-1, kSimPaneWidth, kAnimationPaneWidth});
  SetIdleMessage(kvo::sys::Utf8ToAnsi("Prêt"));
  stepEvent_ = kvo::com::Event::Create(kStepEventName, kvo::com::Event::Mode::Auto, false);
  menus_ = kvo::com::MakeObject<FrameMenuHost>(*this);
  menus_->SetMenuBar(GetMenu());
  // The simulator's step messages come here.
  ui::SetMainWindow(this);
}

CMainFrame::~CMainFrame() {
  if (watcher_) {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(watcher_.get());
    watcher_.reset();
  }
  inspector_.reset();
  // A simulation thread waiting at a checkpoint must not wait for a frame
  // that is gone.
  if (stepEvent_) stepEvent_->Set();
  stepEvent_.reset();
  menus_->Detach();
  animation_.reset();
  for (auto& view : views_) view.reset();
}

void CMainFrame::AttachDocument(CDomaroDoc* doc) { doc_ = doc; }

void CMainFrame::DetachDocument() {
  inspector_.reset();
  for (auto& view : views_) {
    if (view) view->SetFiller(nullptr);
  }
  doc_ = nullptr;
}

// ---------------------------------------------------------------------------
// Client area

void CMainFrame::BuildImageList() {
  images_ = ui::ImageList(16, 16);
  const ui::COLORREF white = ui::RGB(255, 255, 255);
  images_.AddStrip(EditorBitmap(res::ElementIcons), white);
  for (unsigned id = res::FirstMoreIcons; id <= res::LastMoreIcons; ++id) images_.AddStrip(EditorBitmap(id), white);
  for (int overlay = 1; overlay <= res::OverlayCount; ++overlay) {
    images_.SetOverlayImage(res::FirstOverlayImage + overlay - 1, overlay);
  }
}

void CMainFrame::BuildViewModes() {
  const auto& res = EditorResources();
  ViewMode& conf = modes_[0];
  conf.filler[0] = std::make_unique<CInstallTreeFiller>(
      "9,10,11,12,13,14,15,16,19,20,21,22,23,26,27,44,45,46,47,48,51,52,53,54,66,75,76,77,78,79,81");
  conf.filler[1] = std::make_unique<CInstallTreeFiller>(
      "81,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,28,44,45,46,47,48,35,36,37,40,49,50");
  conf.title[0] = res.LoadString(res::TitleInstallation);
  conf.title[1] = res.LoadString(res::TitleFunctions);
  ViewMode& prog = modes_[1];
  prog.filler[0] =
      std::make_unique<CProgramTreeFiller>("81,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,26,27,28,35,36,37,39,40,41");
  prog.filler[1] = std::make_unique<CProgramTreeFiller>("81,200,201,202,203,100,101,102,104,105,106,30,31,32,33,38,39,40");
  prog.title[0] = "Funktion";
  prog.title[1] = "Programmer";
}

void CMainFrame::CreateClient() {
  BuildImageList();
  splitter_ = std::make_unique<ui::Splitter>();
  for (int pane = 0; pane < 2; ++pane) {
    views_[pane] = std::make_unique<CDomaroView>(*this, pane);
    auto* column = new QWidget();
    // The profile may make the left column as narrow as 10 pixels.
    column->setMinimumWidth(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    titles_[pane] = new CTitleView();
    layout->addWidget(titles_[pane]);
    views_[pane]->widget()->setMinimumWidth(1);
    layout->addWidget(views_[pane]->widget(), 1);
    splitter_->AddPane(column);
    if (doc_) titles_[pane]->SetColors(ColorOf(doc_->Color("TITLEBACK")), ColorOf(doc_->Color("TITLETEXT")));
    views_[pane]->OnInitialUpdate();
  }
  SetClient(splitter_->widget());
  LoadPlacement();
  BuildViewModes();
  SetMode(kvo::doc::ModeConf | kvo::doc::ModeEdit);
  const int column = kvo::reg::Profile(profileRoot_).GetProfileInt("Split", "Mode1", -1);
  splitter_->SetPaneSize(0, column == -1 ? kDefaultColumn : std::max(kMinimumColumn, column));
  helpFile_ = kvo::reg::Profile(profileRoot_).GetProfileString("Main", "Helpfile");
  LoadRecentFiles();
  WatchWindow();
}

// Files dropped on the window, and F1 on a highlighted menu item: what the
// frame's window layer does not pass on.
class FrameWatcher final : public QObject {
 public:
  explicit FrameWatcher(CMainFrame& frame) : frame_(frame) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (watched == frame_.widget() && drag->mimeData()->hasUrls()) {
          drag->acceptProposedAction();
          return true;
        }
        break;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (watched != frame_.widget() || !drop->mimeData()->hasUrls()) break;
        std::vector<std::string> paths;
        for (const QUrl& url : drop->mimeData()->urls()) {
          if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        }
        drop->acceptProposedAction();
        // Opened after the drop has ended: the open may ask questions.
        kvo::com::PostToMain([frame = &frame_, paths] { frame->DropFiles(paths); });
        return true;
      }
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
            qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
          frame_.HelpOnMenuItem(frame_.HighlightedMenuItem());
          return true;
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  CMainFrame& frame_;
};

void CMainFrame::WatchWindow() {
  if (!widget() || watcher_) return;
  watcher_ = std::make_unique<FrameWatcher>(*this);
  widget()->setAcceptDrops(true);
  widget()->installEventFilter(watcher_.get());
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(watcher_.get());
}

void CMainFrame::LoadPlacement() {
  kvo::reg::Profile profile(profileRoot_);
  if (profile.GetProfileInt("Main", "left", -1) == -1) {
    // A first start: the usual size, where the desktop puts it.
    if (widget()) widget()->resize(800, 600);
    return;
  }
  const int left = profile.GetProfileInt("Main", "left", 0);
  const int top = profile.GetProfileInt("Main", "top", 0);
  const int width = profile.GetProfileInt("Main", "width", 800);
  const int height = profile.GetProfileInt("Main", "height", 600);
  MoveWindow({left, top, left + width, top + height});
}

void CMainFrame::SavePlacement() {
  kvo::reg::Profile profile(profileRoot_);
  if (!(widget() && widget()->isMinimized())) {
    // The size the window is given back at the next start (MoveWindow sizes
    // the inside of a top-level window), so the window keeps its size
    // from one start to the next.
    const ui::Rect r = GetWindowRect();
    const ui::Rect inside = GetClientRect();
    profile.WriteProfileInt("Main", "left", r.left);
    profile.WriteProfileInt("Main", "top", r.top);
    profile.WriteProfileInt("Main", "width", inside.Width());
    profile.WriteProfileInt("Main", "height", inside.Height());
  }
  if (splitter_) {
    const std::string entry = "Mode" + std::to_string(mode_ & kvo::doc::ModeConf);
    profile.WriteProfileInt("Split", entry, LeftColumnWidth());
  }
}

int CMainFrame::LeftColumnWidth() const { return splitter_ ? splitter_->GetPaneSize(0) : 0; }

bool CMainFrame::OnClose() {
  SavePlacement();
  // Unsaved work that the user keeps, or whose save failed, keeps the window.
  if (doc_ && !doc_->SaveModifiedDocument()) return false;
  if (doc_) doc_->FrameClosing();
  return true;
}

// ---------------------------------------------------------------------------
// Modes and views

void CMainFrame::SetMode(LONG bits) {
  WORD mode = mode_;
  if (bits & kvo::doc::ModeConf) mode = static_cast<WORD>((mode | kvo::doc::ModeConf) & ~kvo::doc::ModeProg);
  else if (bits & kvo::doc::ModeProg) mode = static_cast<WORD>((mode | kvo::doc::ModeProg) & ~kvo::doc::ModeConf);
  if (bits & kvo::doc::ModeEdit) mode = static_cast<WORD>((mode | kvo::doc::ModeEdit) & ~kvo::doc::ModeSim);
  else if (bits & kvo::doc::ModeSim) mode = static_cast<WORD>((mode | kvo::doc::ModeSim) & ~kvo::doc::ModeEdit);
  if (mode == mode_) return;
  mode_ = mode;
  ShowModeOfViews();
  UpdateSimPane();
}

void CMainFrame::ShowModeOfViews() {
  if (!views_[0]) return;
  const ViewMode& entry = modes_[(mode_ & kvo::doc::ModeConf) ? 0 : 1];
  for (int pane = 0; pane < 2; ++pane) {
    views_[pane]->SetFiller(entry.filler[pane].get());
    if (mode_ & kvo::doc::ModeEdit) views_[pane]->SetRefreshing(false);
    else if (mode_ & kvo::doc::ModeSim) views_[pane]->SetRefreshing(true);
  }
  UpdateTitles();
}

std::string CMainFrame::Title(int pane) const {
  return titles_[pane] ? ui::FromQt(titles_[pane]->Title()) : std::string();
}

void CMainFrame::UpdateTitles() {
  std::string function;
  if (doc_ && doc_->Function()) {
    Bstr text;
    doc_->Function()->get_Text(text.Out());
    function = text.Ansi();
  }
  const ViewMode& entry = modes_[(mode_ & kvo::doc::ModeConf) ? 0 : 1];
  for (int pane = 0; pane < 2; ++pane) {
    if (titles_[pane]) titles_[pane]->SetTitle(doc_ && doc_->Function() ? function : entry.title[pane]);
  }
}

void CMainFrame::UpdateViews(LONG hint) {
  for (auto& view : views_) {
    if (view) view->OnUpdate(hint);
  }
  UpdateTitles();
}

CDomaroView& CMainFrame::ActiveView() const {
  for (const auto& view : views_) {
    if (view->Tree()->hasFocus()) return *view;
  }
  // The focus is in no pane just now (a menu or a dialog has it): the
  // pane that had it.
  return *views_[focusPane_];
}

IUnknown* CMainFrame::SelectedElement() const {
  if (!views_[0]) return nullptr;
  IBasic* element = ActiveView().SelectedElement();
  if (!element && &ActiveView() != views_[0].get()) element = views_[0]->SelectedElement();
  return element;
}

bool CMainFrame::ExpandElement(IUnknown* element, int code) {
  ComPtr<IBasic> basic = BasicOf(element);
  if (!basic) return false;
  for (auto& view : views_) {
    if (view && view->Holds(basic.Get())) return view->ExpandElement(basic.Get(), static_cast<unsigned>(code));
  }
  return false;
}

bool CMainFrame::SelectElement(IUnknown* element, bool focus) {
  ComPtr<IBasic> basic = BasicOf(element);
  if (!basic) return false;
  bool selected = false;
  for (auto& view : views_) {
    if (view && view->SelectElement(basic.Get(), focus)) selected = true;
  }
  return selected;
}

CDomaroView* CMainFrame::ViewAt(std::uint64_t address) const {
  for (const auto& view : views_) {
    if (view && reinterpret_cast<std::uintptr_t>(view.get()) == address) return view.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Status bar

void CMainFrame::SetStatusText(const std::string& text) {
  if (kvo::com::IsMainThread()) {
    SetMessageText(text);
    return;
  }
  {
    std::lock_guard lock(textLock_);
    pendingStatus_ = text;
  }
  if (!textPosted_.exchange(true)) PostMessage(WM_SHOWTEXTS);
}

void CMainFrame::SetSimInfoText(const std::string& text) {
  {
    std::lock_guard lock(textLock_);
    simText_ = text;
  }
  if (kvo::com::IsMainThread()) UpdateSimPane();
  else if (!textPosted_.exchange(true)) PostMessage(WM_SHOWTEXTS);
}

void CMainFrame::UpdateSimPane() {
  if (mode_ & kvo::doc::ModeEdit) {
    statusBar().SetPaneWidth(1, 0);
    shownSimText_.clear();
    return;
  }
  {
    std::lock_guard lock(textLock_);
    shownSimText_ = simText_;
  }
  statusBar().SetPaneWidth(1, kSimPaneWidth);
  statusBar().SetPaneText(1, shownSimText_);
}

void CMainFrame::StartAnimation(LONG animation) {
  if (animation_) {
    if (auto* playing = dynamic_cast<ui::Animation*>(animation_.get())) playing->Stop();
    animation_.reset();
  }
  if (animation == 0) return;
  ui::ControlTemplate t(kAnimationControlId, ui::ControlKind::Animation, "", 0, 0, 0, 0, ui::style::AutoPlay);
  animation_ = ui::Control::Create(*this, t, {0, 0, kAnimationPaneWidth - 4, 16});
  if (!animation_) return;
  statusBar().SetPaneControl(2, animation_.get());
  if (doc_) {
    const auto file = std::filesystem::path(doc_->ProgramFolder()) / "res" / ("anim" + std::to_string(animation) + ".gif");
    if (auto* player = dynamic_cast<ui::Animation*>(animation_.get())) player->Open(file.string());
  }
}

void CMainFrame::AddButton(LONG commandId, LONG, LONG bitmapId, LONG_PTR) {
  // The commands' pictures lie in the program folder's "res" folder.
  ui::ImageList image(16, 16);
  if (doc_) {
    const auto file = std::filesystem::path(doc_->ProgramFolder()) / "res" / ("bitmap" + std::to_string(bitmapId) + ".png");
    image.AddStrip(file, ui::RGB(255, 255, 255));
  }
  const int index = image.GetImageCount() ? toolBar().AddImages(image) : -1;
  toolBar().AddButton(static_cast<unsigned>(commandId), index);
}

LONG_PTR CMainFrame::ResourceHandle() const { return reinterpret_cast<LONG_PTR>(&EditorResources()); }
std::optional<std::string> CMainFrame::ResourceString(UINT id) const {
  if (!EditorResources().HasString(id)) return std::nullopt;
  return EditorResources().LoadString(id);
}

int CMainFrame::DisplayBitsPerPixel() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->depth() : 32;
}

IMenuHost* CMainFrame::MenuHost() { return menus_.Get(); }

UINT CMainFrame::RegisterClipboardFormat(const std::string& name) {
  // One number per name, as the system hands them out.
  static_assert(kFirstClipboardFormat > 0);
  return kFirstClipboardFormat + static_cast<UINT>(std::hash<std::string>{}(name) & 0x3FFF);
}

// ---------------------------------------------------------------------------
// Help, questions and errors

void CMainFrame::OpenHelp(const std::string& helpFile, LONG) {
  std::error_code ec;
  if (!helpFile.empty() && std::filesystem::exists(helpFile, ec)) kvo::sys::ShellOpen(helpFile);
}

void CMainFrame::OpenHelp(LONG context) { OpenHelp(helpFile_, context); }

SaveAnswer CMainFrame::AskSaveChanges(const std::string& question) {
  switch (ui::MessageBox(question, GetWindowText(), ui::MB_YESNOCANCEL | ui::MB_ICONEXCLAMATION, this)) {
    case ui::IDYES:
      return SaveAnswer::Yes;
    case ui::IDNO:
      return SaveAnswer::No;
    default:
      return SaveAnswer::Cancel;
  }
}

bool CMainFrame::MessageBox(const std::string& text, BoxKind kind) {
  const unsigned flags = kind == BoxKind::Question ? ui::MB_YESNO | ui::MB_ICONQUESTION : ui::MB_OK | ui::MB_ICONEXCLAMATION;
  const int answer = ui::MessageBox(text, GetWindowText(), flags, this);
  return answer == ui::IDYES || answer == ui::IDOK;
}

void CMainFrame::SetWaitCursor(bool on) {
  if (on) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else QGuiApplication::restoreOverrideCursor();
}

std::optional<std::string> CMainFrame::ShowOpenDialog(const std::string& folder) {
  CPreviewFileDlg dialog(folder, this);
  if (dialog.DoModal() != ui::IDOK) return std::nullopt;
  return dialog.GetPathName();
}

std::optional<std::string> CMainFrame::AskSavePath(const std::string& path) {
  ui::FileDialogInfo info;
  info.save = true;
  info.folder = std::filesystem::path(path).parent_path();
  info.fileName = std::filesystem::path(path).filename().string();
  info.defaultExtension = "kvo";
  info.filter = "(*.kvo)|*.kvo|(*.*)|*.*||";
  info.askOverwrite = true;
  auto chosen = ui::FileDialog(info, this);
  if (!chosen) return std::nullopt;
  return chosen->string();
}

void CMainFrame::ShowInspector() {
  if (!doc_) return;
  if (inspector_ && inspector_->IsOpen()) {
    inspector_->Raise();
    return;
  }
  inspector_ = std::make_unique<CInspectorDlg>(*doc_, profileRoot_, &images_, this);
  if (!inspector_->Open()) inspector_.reset();
}

// ---------------------------------------------------------------------------
// Recent files, dropped files and help on a menu item

void CMainFrame::LoadRecentFiles() {
  kvo::reg::Profile profile(profileRoot_);
  recent_.clear();
  for (int i = 1; i <= kRecentFiles; ++i) {
    std::string file = profile.GetProfileString("Recent File List", "File" + std::to_string(i));
    if (!file.empty()) recent_.push_back(file);
  }
  ShowRecentFiles();
}

void CMainFrame::ShowDocumentPath(const std::string& path) {
  // As the class library titles a single-document frame: "<document> - <application>".
  const std::string name =
      path.empty() ? UntitledName() : kvo::sys::Utf8ToAnsi(std::filesystem::path(path).filename().string());
  SetWindowText(name + " - " + AppTitle());
}

void CMainFrame::AddRecentFile(const std::string& path) {
  std::error_code ec;
  std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) full = path;
  std::erase(recent_, full);
  recent_.insert(recent_.begin(), full);
  if (recent_.size() > kRecentFiles) recent_.resize(kRecentFiles);
  SaveRecentFiles();
}

void CMainFrame::SaveRecentFiles() {
  kvo::reg::Profile profile(profileRoot_);
  for (int i = 0; i < kRecentFiles; ++i) {
    const std::string entry = "File" + std::to_string(i + 1);
    profile.WriteProfileString("Recent File List", entry, i < static_cast<int>(recent_.size()) ? recent_[i] : "");
  }
  ShowRecentFiles();
}

void CMainFrame::ShowRecentFiles() {
  ui::Menu* bar = GetMenu();
  ui::Menu* file = bar ? bar->GetSubMenu(0) : nullptr;
  if (!file) return;
  // The list's items stand where the first one stands, before the separator.
  int at = -1;
  for (int pos = 0; pos < file->GetItemCount(); ++pos) {
    const unsigned id = file->GetItemID(pos);
    if (id >= cmd::FirstRecentFile && id <= cmd::LastRecentFile) {
      if (at < 0) at = pos;
      file->DeleteItem(static_cast<unsigned>(pos), ui::MF_BYPOSITION);
      --pos;
    }
  }
  if (at < 0) return;
  if (recent_.empty()) {
    file->InsertItem(static_cast<unsigned>(at), ui::MF_BYPOSITION | ui::MF_STRING | ui::MF_GRAYED, cmd::FirstRecentFile,
                     "Recent File");
    return;
  }
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    // The file's name is shown as it is: an "&" in it makes no mnemonic.
    const std::string text = "&" + std::to_string(i + 1) + " " + ui::MenuLiteral(kvo::sys::Utf8ToAnsi(recent_[i]));
    file->InsertItem(static_cast<unsigned>(at + static_cast<int>(i)), ui::MF_BYPOSITION | ui::MF_STRING,
                     cmd::FirstRecentFile + static_cast<unsigned>(i), text);
  }
}

void CMainFrame::OpenRecentFile(unsigned index) {
  if (!doc_ || index >= recent_.size()) return;
  const std::string path = recent_[index];
  if (!doc_->SaveModifiedDocument()) return;
  if (!doc_->OpenDocument(path, CDomaroDoc::OpenOrigin::Other)) {
    // A file that went away leaves the list, as it does in every editor.
    MessageBox(kvo::sys::Utf8ToAnsi(msg::OpenFailed), BoxKind::Error);
    std::erase(recent_, path);
    SaveRecentFiles();
  }
}

void CMainFrame::DropFiles(const std::vector<std::string>& paths) {
  if (!doc_) return;
  for (const auto& path : paths) {
    if (!doc_->SaveModifiedDocument()) return;
    doc_->OpenDocument(path, CDomaroDoc::OpenOrigin::Dropped);
  }
}

void CMainFrame::HelpOnMenuItem(unsigned id) {
  if (doc_) doc_->HelpRequest(id);
  else OpenHelp(helpFile_, 1);
}

void CMainFrame::ShowError(HRESULT hr, const IID&) {
  static const std::string format = kvo::sys::Utf8ToAnsi("L'opération n'a pas abouti (erreur %08X).");
  ui::MessageBox(ui::Format(format, static_cast<unsigned>(hr)), GetWindowText(),
                 ui::MB_OK | ui::MB_ICONEXCLAMATION, this);
}

void CMainFrame::DebugMenu(ui::Point at) {
  if (kvo::reg::Profile(profileRoot_).GetProfileString("USER", "CONTEXT") != "JQ") return;
  auto menu = EditorResources().LoadMenu(res::DebugMenu, false);
  if (!menu || !menu->GetSubMenu(0)) return;
  const unsigned id = ui::TrackPopupMenu(*menu->GetSubMenu(0), ui::TPM_RETURNCMD | ui::TPM_RIGHTBUTTON, at.x, at.y, this);
  if (id) PostMessage(ui::WM_COMMAND, id);
}

// ---------------------------------------------------------------------------
// Commands, keys, timers and messages

bool CMainFrame::IsEnabled(UINT id) {
  ui::CommandState state;
  state.id = id;
  OnUpdateCommand(state);
  return state.enabled;
}

bool CMainFrame::OnCommand(int id, int code) {
  const auto command = static_cast<UINT>(id);
  // Qt runs a menu item or button at once: it runs only while its command
  // says it is enabled.
  if (!IsEnabled(command)) return true;
  if (doc_ && doc_->ExecuteCommand(command)) return true;
  if (command >= cmd::FirstRecentFile && command <= cmd::LastRecentFile) {
    OpenRecentFile(command - cmd::FirstRecentFile);
    return true;
  }
  switch (command) {
    case cmd::NextPane:
    case cmd::PrevPane:
      if (views_[0]) {
        CDomaroView& other = &ActiveView() == views_[0].get() ? *views_[1] : *views_[0];
        other.Tree()->setFocus();
      }
      return true;
    case cmd::DebugMenu:
      if (views_[0]) {
        CDomaroView& view = ActiveView();
        QTreeWidgetItem* item = view.Tree()->currentItem();
        DebugMenu(item ? view.TextCorner(item) : ui::CursorPos());
      }
      return true;
    case cmd::HelpIndex:
    case cmd::ContextHelp:
    case cmd::HelpUsing:
      OpenHelp(helpFile_, 1);
      return true;
    case cmd::Close:
      if (widget()) widget()->close();
      return true;
    case cmd::About: {
      CAboutDlg about(this);
      about.DoModal();
      return true;
    }
    case cmd::ToolBar:
      toolBar().widget()->setVisible(!toolBar().widget()->isVisible());
      return true;
    case cmd::StatusBar:
      statusBar().widget()->setVisible(!statusBar().widget()->isVisible());
      return true;
    default:
      return FrameWindow::OnCommand(id, code);
  }
}

void CMainFrame::OnUpdateCommand(ui::CommandState& state) {
  if (state.id == cmd::ToolBar) state.check = toolBar().widget()->isVisible() ? ui::BST_CHECKED : ui::BST_UNCHECKED;
  if (state.id == cmd::StatusBar) state.check = statusBar().widget()->isVisible() ? ui::BST_CHECKED : ui::BST_UNCHECKED;
  if (state.id >= cmd::FirstRecentFile && state.id <= cmd::LastRecentFile) {
    // No other project while a simulation runs.
    state.enabled = state.id - cmd::FirstRecentFile < recent_.size() && !(mode_ & kvo::doc::ModeSim);
    return;
  }
  if (!doc_) return;
  StateUpdate update(state);
  doc_->UpdateCommand(update);
}

std::string CMainFrame::GetToolTipText(unsigned id) {
  if (!doc_ || id < kvo::editor::cmd::FirstCommand || id > kvo::editor::cmd::LastCommand) return {};
  Bstr tip;
  if (!doc_->WithHandler([&](ICmdHandler& h) { return h.GetCommandTip(static_cast<LONG>(id), tip.Out()); })) return {};
  std::string text = tip.Ansi();
  if (text.size() > kTipLength) text.resize(kTipLength);
  return text;
}

std::string CMainFrame::GetMessageString(unsigned id) {
  highlighted_ = id;
  return doc_ ? doc_->StatusTextOf(id) : std::string();
}

bool CMainFrame::PreTranslateKey(const ui::KeyEvent& k) {
  if (!doc_) return false;
  kvo::cmdui::KeyMessage message;
  message.message = k.down ? kvo::cmdui::KeyDown : kvo::cmdui::KeyUp;
  message.virtualKey = k.key.vk;
  // Repeat count 1; the previous-state bit for a repeating key and a release.
  message.lParam = 1 | ((k.repeat || !k.down) ? (LONG_PTR{1} << 30) : 0) | (k.down ? 0 : (LONG_PTR{1} << 31));
  message.ctrlDown = k.key.modifiers & ui::FCONTROL;
  message.shiftDown = k.key.modifiers & ui::FSHIFT;
  if (k.down && k.repeat) return lastKeyTaken_;
  if (!k.down) lastKeyTaken_ = false;
  LONG handled = 0;
  doc_->WithHandler([&](ICmdHandler& h) { return h.ExecuteHotKey(reinterpret_cast<LONG_PTR>(&message), &handled); });
  if (k.down && handled) lastKeyTaken_ = true;
  return handled != 0;
}

void CMainFrame::OnTimer(unsigned id) {
  switch (id) {
    case timer::Step:
      KillTimer(timer::Step);
      stepTimer_ = false;
      if (stepEvent_) stepEvent_->Set();
      break;
    case timer::Minute:
      if (doc_) doc_->OnTimer(id);
      break;
    case timer::Spare:
      KillTimer(timer::Spare);
      break;
    default:
      break;
  }
}

bool CMainFrame::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
    case WM_SIMCHECKPOINT:
      StepCheckpoint(reinterpret_cast<IBasic*>(wParam), static_cast<LONG>(lParam));
      return true;
    case ui::WM_COMMAND:
      OnCommand(static_cast<int>(wParam), ui::CMD_MENU);
      return true;
    case WM_SHOWTEXTS: {
      textPosted_ = false;
      std::optional<std::string> status;
      {
        std::lock_guard lock(textLock_);
        status.swap(pendingStatus_);
      }
      if (status) SetMessageText(*status);
      UpdateSimPane();
      return true;
    }
    default:
      return FrameWindow::OnMessage(msg, wParam, lParam);
  }
}

void CMainFrame::StepCheckpoint(IBasic* element, LONG delay) {
  LONG flags = 0;
  if (element) element->get_flags(&flags);
  if ((flags & kFlagSelectOnDebug) && SelectElement(element, true)) {
    // Shown: the next single step signals, or the delay's end.
    if (delay != 0) {
      SetTimer(timer::Step, static_cast<UINT>(delay));
      stepTimer_ = true;
    }
    return;
  }
  if (stepEvent_) stepEvent_->Set();
}

}  // namespace kvo::editor
