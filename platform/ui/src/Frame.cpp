#include "kvo/ui/Frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <functional>
#include <map>

#include "Private.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::ui {

void AttachMenuBar(Menu& bar, QMenuBar* qbar, FrameWindow* frame);
void RebuildMenu(Menu& menu);

namespace {

class KMainWindow : public QMainWindow {
 public:
  explicit KMainWindow(FrameWindow* owner) : owner_(owner) {}
  // Parts made only when they are first seen: before the window is shown
  // or drawn.
  std::function<void()> beforeShown;
  void setVisible(bool visible) override {
    if (visible && !isVisible()) BeforeFirstLayout();
    QMainWindow::setVisible(visible);
  }
 protected:
  bool event(QEvent* e) override {
    // A window drawn without being shown (grabbed) is polished first.
    if (e->type() == QEvent::Polish) BeforeFirstLayout();
    return QMainWindow::event(e);
  }
  void closeEvent(QCloseEvent* e) override {
    if (owner_->OnClose()) e->accept();
    else e->ignore();
  }
  void resizeEvent(QResizeEvent* e) override {
    QMainWindow::resizeEvent(e);
    owner_->OnSize(width(), height());
  }
 private:
  void BeforeFirstLayout() {
    if (beforeShown) beforeShown();
    // The menu bar lays its items out at its own width when the window's
    // layout first asks for its height; until the layout has placed it,
    // that width is a child widget's placeholder (100 pixels), so the items
    // would be measured for it, most of them found not to fit and put into
    // an extension menu made for that, then measured again at the real
    // width. Given the width the layout is about to give it, they are laid
    // out once. The layout still sets the bar's place and height.
    QWidget* bar = menuWidget();
    if (bar && !bar->isVisible() && bar->width() != contentsRect().width())
      bar->resize(contentsRect().width(), bar->height());
  }
  FrameWindow* owner_;
};

// Keys of the frame's window go to PreTranslateKey and the accelerators
// before the focused widget sees them.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(FrameWindow* frame) : frame_(frame) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    if (!obj->isWidgetType() || !frame_->widget()) return false;
    auto* w = static_cast<QWidget*>(obj);
    // The event travels up from the focus widget; it is seen once, there.
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : frame_->widget();
    if (w != first || w->window() != frame_->widget()) return false;
    // The menu bar in keyboard mode has its own keys (Escape leaves it).
    if (qobject_cast<QMenuBar*>(w)) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    KeyEvent k;
    k.key = KeyStrokeFromQt(ke->key(), ke->modifiers().toInt());
    k.down = e->type() == QEvent::KeyPress;
    k.repeat = ke->isAutoRepeat();
    return k.key.vk && frame_->PressKey(k);
  }
 private:
  FrameWindow* frame_;
};

// Asks the frame for a tool button's tip when Qt wants to show one.
class TipFilter : public QObject {
 public:
  TipFilter(FrameWindow* frame, unsigned id, QObject* parent) : QObject(parent), frame_(frame), id_(id) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return false;
    std::string tip = frame_->GetToolTipText(id_);
    auto* he = static_cast<QHelpEvent*>(e);
    if (tip.empty()) QToolTip::hideText();
    else QToolTip::showText(he->globalPos(), ToQ(tip), static_cast<QWidget*>(obj));
    return true;
  }
 private:
  FrameWindow* frame_;
  unsigned id_;
};

QColor Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Pane sizes set before the splitter is laid out wait for its first size.
class KSplitter : public QSplitter {
 public:
  explicit KSplitter(Qt::Orientation o) : QSplitter(o) {}
  std::map<int, int> pending;
  void Apply(int pane, int pixels) {
    QList<int> sizes = this->sizes();
    if (pane < 0 || pane >= sizes.size()) return;
    int total = 0;
    for (int s : sizes) total += s;
    // The pane after it (or the one before the last) takes up the difference.
    int other = pane + 1 < sizes.size() ? pane + 1 : pane - 1;
    sizes[pane] = pixels;
    if (other >= 0) sizes[other] = std::max(0, total - pixels);
    setSizes(sizes);
  }
 protected:
  void resizeEvent(QResizeEvent* e) override {
    QSplitter::resizeEvent(e);
    if (pending.empty() || width() <= 0) return;
    auto todo = std::move(pending);
    pending.clear();
    for (auto [pane, pixels] : todo) Apply(pane, pixels);
  }
};

}  // namespace

// ---- ToolBar ---------------------------------------------------------------------

struct ToolBar::Impl {
  QToolBar* bar = nullptr;
  FrameWindow* frame = nullptr;
  ImageList images;
  std::vector<std::pair<unsigned, QAction*>> buttons;   // separators with id 0

  QAction* Find(unsigned id) const {
    for (auto& [bid, a] : buttons)
      if (bid == id && id != 0) return a;
    return nullptr;
  }
};

ToolBar::ToolBar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ToolBar::~ToolBar() = default;

int ToolBar::AddImages(const ImageList& images) {
  if (impl_->images.GetImageCount() == 0) impl_->images = ImageList(images.GetImageSize().cx, images.GetImageSize().cy);
  if (images.GetImageCount() == 0) return -1;
  impl_->bar->setIconSize(QSize(impl_->images.GetImageSize().cx, impl_->images.GetImageSize().cy));
  return impl_->images.Append(images);
}

void ToolBar::AddButton(unsigned id, int image) {
  if (id == 0) {
    impl_->buttons.emplace_back(0, impl_->bar->addSeparator());
    return;
  }
  QAction* a = impl_->bar->addAction(image >= 0 ? Icon(impl_->images, image) : QIcon(), QString());
  a->setData(id);
  FrameWindow* frame = impl_->frame;
  QObject::connect(a, &QAction::triggered, [frame, id] { frame->OnCommand(static_cast<int>(id), CMD_MENU); });
  QObject::connect(a, &QAction::hovered, [frame, id] { frame->SetMessageText(frame->GetMessageString(id)); });
  if (QWidget* button = impl_->bar->widgetForAction(a)) button->installEventFilter(new TipFilter(frame, id, button));
  impl_->buttons.emplace_back(id, a);
}

int ToolBar::GetButtonCount() const { return static_cast<int>(impl_->buttons.size()); }

void ToolBar::SetButtonEnabled(unsigned id, bool enabled) {
  if (QAction* a = impl_->Find(id)) a->setEnabled(enabled);
}

bool ToolBar::IsButtonEnabled(unsigned id) const {
  QAction* a = impl_->Find(id);
  return a && a->isEnabled();
}

void ToolBar::SetButtonChecked(unsigned id, bool checked) {
  if (QAction* a = impl_->Find(id)) {
    a->setCheckable(true);
    a->setChecked(checked);
  }
}

void ToolBar::Click(unsigned id) {
  if (QAction* a = impl_->Find(id); a && a->isEnabled()) a->trigger();
}

QWidget* ToolBar::widget() const { return impl_->bar; }

// ---- StatusBar ---------------------------------------------------------------------

// The Qt status bar is made when the window is first shown: measuring its
// first text is the frame's first use of the fonts, which is then read
// beside the rest of the start (PrepareFonts) instead of stopping it.
// Until then the panes are kept as widths and texts.
struct StatusBar::Impl {
  QMainWindow* window = nullptr;
  QStatusBar* bar = nullptr;
  std::vector<QLabel*> panes;
  std::vector<int> widths;
  std::vector<QString> texts;

  QStatusBar* Bar() {
    if (!bar) {
      bar = window->statusBar();
      MakePanes();
    }
    return bar;
  }
  void MakePanes();
};

StatusBar::StatusBar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusBar::~StatusBar() = default;

namespace {
// A fixed pane's width was chosen for a narrower font than ours: it is the
// least the pane takes, and the pane grows so that its text is never cut.
void FitPane(QLabel* label, int width) {
  if (width <= 0) return;
  const QString text = label->text();
  // The label's own size hint follows its fixed width, so the text is measured.
  const int needed = text.isEmpty() ? 0
                                    : label->fontMetrics().horizontalAdvance(text) + 2 * label->frameWidth() +
                                          2 * label->margin() + label->fontMetrics().averageCharWidth();
  label->setFixedWidth(std::max(width, needed));
}
}  // namespace

void StatusBar::Impl::MakePanes() {
  for (QLabel* l : panes) {
    bar->removeWidget(l);
    delete l;
  }
  panes.clear();
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int w = widths[i];
    auto* l = new QLabel(bar);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (w < 0) {
      bar->addWidget(l, 1);
    } else {
      l->setFixedWidth(w);
      bar->addPermanentWidget(l);
      l->setVisible(w > 0);
    }
    panes.push_back(l);
    if (!texts[i].isEmpty()) {
      l->setText(texts[i]);
      FitPane(l, w);
    }
  }
}

void StatusBar::SetPanes(const std::vector<int>& widths) {
  // The message pane keeps its text.
  const QString message = impl_->texts.empty() ? QString() : impl_->texts[0];
  impl_->widths = widths;
  impl_->texts.assign(widths.size(), QString());
  if (!impl_->texts.empty()) impl_->texts[0] = message;
  if (impl_->bar) impl_->MakePanes();
}

int StatusBar::GetPaneCount() const { return static_cast<int>(impl_->widths.size()); }

void StatusBar::SetPaneText(int pane, std::string_view ansi) {
  if (pane < 0 || pane >= GetPaneCount()) return;
  impl_->texts[pane] = ToQ(ansi);
  if (!impl_->bar) return;
  impl_->panes[pane]->setText(impl_->texts[pane]);
  FitPane(impl_->panes[pane], impl_->widths[pane]);
}

std::string StatusBar::GetPaneText(int pane) const {
  return pane >= 0 && pane < GetPaneCount() ? FromQ(impl_->texts[pane]) : std::string();
}

void StatusBar::SetPaneWidth(int pane, int width) {
  if (pane < 0 || pane >= GetPaneCount() || impl_->widths[pane] < 0) return;
  impl_->widths[pane] = width;
  if (!impl_->bar) return;
  impl_->panes[pane]->setFixedWidth(std::max(0, width));
  FitPane(impl_->panes[pane], width);
  impl_->panes[pane]->setVisible(width > 0);
}

void StatusBar::SetPaneControl(int pane, Control* control) {
  if (pane < 0 || pane >= GetPaneCount() || !control || !control->widget()) return;
  impl_->Bar();
  QLabel* l = impl_->panes[pane];
  if (!l->layout()) {
    auto* box = new QHBoxLayout(l);
    box->setContentsMargins(1, 1, 1, 1);
  }
  l->layout()->addWidget(control->widget());
  control->widget()->show();
}

void StatusBar::SetColors(COLORREF background, COLORREF text) {
  QPalette p = impl_->Bar()->palette();
  p.setColor(QPalette::Window, Color(background));
  p.setColor(QPalette::WindowText, Color(text));
  impl_->bar->setPalette(p);
  impl_->bar->setAutoFillBackground(true);
}

QWidget* StatusBar::widget() const { return impl_->Bar(); }

// ---- Splitter ----------------------------------------------------------------------

struct Splitter::Impl {
  QPointer<KSplitter> splitter;
};

Splitter::Splitter(bool vertical) : impl_(std::make_unique<Impl>()) {
  EnsureApplication();
  impl_->splitter = new KSplitter(vertical ? Qt::Vertical : Qt::Horizontal);
  impl_->splitter->setChildrenCollapsible(false);
}

Splitter::~Splitter() {
  // A splitter placed in a frame belongs to it.
  if (impl_->splitter && !impl_->splitter->parent()) delete impl_->splitter;
}

void Splitter::AddPane(QWidget* pane) {
  if (impl_->splitter && pane) impl_->splitter->addWidget(pane);
}

void Splitter::AddPane(Window& pane) { AddPane(pane.widget()); }

int Splitter::GetPaneSize(int pane) const {
  if (!impl_->splitter) return 0;
  QList<int> sizes = impl_->splitter->sizes();
  return pane >= 0 && pane < sizes.size() ? sizes[pane] : 0;
}

void Splitter::SetPaneSize(int pane, int pixels) {
  if (!impl_->splitter || pane < 0 || pane >= impl_->splitter->count()) return;
  if (impl_->splitter->isVisible()) impl_->splitter->Apply(pane, pixels);
  else impl_->splitter->pending[pane] = pixels;
}

QWidget* Splitter::widget() const { return impl_->splitter; }

// ---- FrameWindow ---------------------------------------------------------------------

struct FrameWindow::FrameImpl {
  KMainWindow* window = nullptr;
  std::unique_ptr<Menu> menu;
  AcceleratorTable accelerators;
  std::unique_ptr<ToolBar> toolBar;
  std::unique_ptr<StatusBar> statusBar;
  std::unique_ptr<KeyFilter> keys;
  QTimer idle;
  std::string idleMessage = "Ready";
};

FrameWindow::FrameWindow() : f_(std::make_unique<FrameImpl>()) {
  f_->window = new KMainWindow(this);
  AttachWidget(f_->window);
  f_->window->beforeShown = [this] {
    if (f_->statusBar) f_->statusBar->widget();
  };
  f_->keys = std::make_unique<KeyFilter>(this);
  qApp->installEventFilter(f_->keys.get());
  QObject::connect(&f_->idle, &QTimer::timeout, [this] { UpdateToolBar(); });
  f_->idle.start(500);
}

FrameWindow::~FrameWindow() {
  qApp->removeEventFilter(f_->keys.get());
  f_->idle.stop();
  DestroyWidget();
}

void FrameWindow::SetMenu(std::unique_ptr<Menu> menuBar) {
  // A menu bar shows text: the font list is read while the frame is built.
  if (menuBar) PrepareFonts();
  QMenuBar* qbar = f_->window->menuBar();
  if (f_->menu) AttachMenuBar(*f_->menu, nullptr, nullptr);
  f_->menu = std::move(menuBar);
  qbar->clear();
  if (!f_->menu) return;
  AttachMenuBar(*f_->menu, qbar, this);
}

Menu* FrameWindow::GetMenu() const { return f_->menu.get(); }

void FrameWindow::DrawMenuBar() {
  if (f_->menu) RebuildMenu(*f_->menu);
}

void FrameWindow::SetAccelerators(AcceleratorTable table) { f_->accelerators = std::move(table); }
const AcceleratorTable& FrameWindow::accelerators() const { return f_->accelerators; }

ToolBar& FrameWindow::toolBar() {
  if (!f_->toolBar) {
    auto impl = std::make_unique<ToolBar::Impl>();
    impl->bar = f_->window->addToolBar(QString());
    impl->bar->setMovable(false);
    impl->frame = this;
    f_->toolBar = std::make_unique<ToolBar>(std::move(impl));
  }
  return *f_->toolBar;
}

StatusBar& FrameWindow::statusBar() {
  if (!f_->statusBar) {
    PrepareFonts();
    auto impl = std::make_unique<StatusBar::Impl>();
    impl->window = f_->window;
    f_->statusBar = std::make_unique<StatusBar>(std::move(impl));
    f_->statusBar->SetPanes({-1});
    f_->statusBar->SetPaneText(0, f_->idleMessage);
  }
  return *f_->statusBar;
}

void FrameWindow::SetClient(QWidget* client) { f_->window->setCentralWidget(client); }

void FrameWindow::SetMessageText(std::string_view ansi) {
  // A frame without a status bar has nowhere to show prompts.
  if (f_->statusBar) f_->statusBar->SetPaneText(0, ansi.empty() ? std::string_view(f_->idleMessage) : ansi);
}

void FrameWindow::SetIdleMessage(std::string_view ansi) {
  f_->idleMessage = std::string(ansi);
  SetMessageText({});
}

void FrameWindow::UpdateToolBar() {
  if (!f_->toolBar) return;
  for (auto& [id, a] : f_->toolBar->impl_->buttons) {
    if (id == 0) continue;
    CommandState st;
    st.id = id;
    st.enabled = a->isEnabled();
    OnUpdateCommand(st);
    a->setEnabled(st.enabled);
    if (st.check >= 0) {
      a->setCheckable(true);
      a->setChecked(st.check == BST_CHECKED);
    }
  }
}

bool FrameWindow::PressKey(const KeyEvent& k) {
  if (PreTranslateKey(k)) return true;
  if (!k.down) return false;
  if (unsigned cmd = f_->accelerators.Translate(k.key)) {
    OnCommand(static_cast<int>(cmd), CMD_ACCELERATOR);
    return true;
  }
  return false;
}

bool FrameWindow::PreTranslateKey(const KeyEvent&) { return false; }
bool FrameWindow::OnClose() { return true; }

void FrameWindow::OnInitMenuPopup(Menu& popup) {
  for (int pos = 0; pos < popup.GetItemCount(); ++pos) {
    unsigned id = popup.GetItemID(pos);
    if (id == 0 || id == MENU_NOTFOUND) continue;
    // The item keeps its state unless the frame says otherwise.
    const unsigned state = popup.GetState(static_cast<unsigned>(pos), MF_BYPOSITION);
    CommandState st;
    st.id = id;
    st.enabled = !(state & (MF_GRAYED | MF_DISABLED));
    OnUpdateCommand(st);
    popup.EnableItem(static_cast<unsigned>(pos), MF_BYPOSITION | (st.enabled ? MF_ENABLED : MF_GRAYED));
    if (st.check >= 0) popup.CheckItem(static_cast<unsigned>(pos), MF_BYPOSITION | (st.check ? MF_CHECKED : MF_UNCHECKED));
    if (st.text) popup.SetString(static_cast<unsigned>(pos), MF_BYPOSITION, *st.text);
  }
}

void FrameWindow::OnUpdateCommand(CommandState&) {}
std::string FrameWindow::GetToolTipText(unsigned) { return {}; }
std::string FrameWindow::GetMessageString(unsigned) { return {}; }

// ---- TrayIcon ----------------------------------------------------------------------

struct TrayIcon::Impl {
  std::unique_ptr<QSystemTrayIcon> icon;
  std::string iconPath;
  std::string tip;
  bool trayThere = false;
  std::function<void(TrayEvent)> handler;
  // Follows the notification area: it may come after the icon was asked
  // for, and it goes and comes back when the desktop's tray restarts.
  QTimer watch;
};

namespace {
constexpr int kTrayWatchMs = 500;
}

TrayIcon::TrayIcon() : impl_(std::make_unique<Impl>()) {
  EnsureApplication();
  impl_->watch.setInterval(kTrayWatchMs);
  QObject::connect(&impl_->watch, &QTimer::timeout, [this] { Follow(); });
}
TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::IsAvailable() {
  EnsureApplication();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::Add(const std::string& iconPath, std::string_view tipAnsi) {
  impl_->iconPath = iconPath;
  impl_->tip = std::string(tipAnsi);
  impl_->watch.start();
  impl_->trayThere = IsAvailable();
  if (!impl_->trayThere) return false;
  Show();
  return true;
}

void TrayIcon::Show() {
  // A new icon each time: the one made for a tray that has gone is not
  // shown again by the next one.
  impl_->icon = std::make_unique<QSystemTrayIcon>();
  QObject::connect(impl_->icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Context) Fire(TrayEvent::RightClick);
    else if (r == QSystemTrayIcon::DoubleClick) Fire(TrayEvent::DoubleClick);
    else if (r == QSystemTrayIcon::Trigger) Fire(TrayEvent::LeftClick);
  });
  impl_->icon->setIcon(QIcon(QString::fromStdString(impl_->iconPath)));
  impl_->icon->setToolTip(ToQ(impl_->tip));
  impl_->icon->show();
}

void TrayIcon::Follow() {
  const bool there = QSystemTrayIcon::isSystemTrayAvailable();
  if (there && !impl_->trayThere) Show();
  if (!there) impl_->icon.reset();
  impl_->trayThere = there;
}

void TrayIcon::Remove() {
  impl_->watch.stop();
  impl_->icon.reset();
}

bool TrayIcon::IsShown() const { return impl_->icon != nullptr; }
std::string TrayIcon::GetTip() const { return impl_->tip; }
void TrayIcon::SetHandler(std::function<void(TrayEvent)> handler) { impl_->handler = std::move(handler); }

void TrayIcon::Fire(TrayEvent e) {
  if (impl_->handler) impl_->handler(e);
}

}  // namespace kvo::ui
