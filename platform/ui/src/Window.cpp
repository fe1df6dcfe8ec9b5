#include "kvo/ui/Window.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Private.h"
#include "kvo/com/Threads.h"
#include "kvo/ui/Application.h"

namespace kvo::ui {

Window::Window() : impl_(std::make_unique<Impl>()) {
  EnsureApplication();
  impl_->self = this;
}

Window::~Window() {
  *impl_->alive = false;
  impl_->timers.clear();
  DestroyWidget();
}

void Window::AttachWidget(QWidget* w) { impl_->widget = w; }

void Window::DestroyWidget() {
  impl_->timers.clear();
  if (impl_->widget) {
    QWidget* w = impl_->widget;
    impl_->widget = nullptr;
    delete w;
  }
}

QWidget* Window::widget() const { return impl_->widget; }

namespace {

// Qt names a window whose title is empty after the program; a caption that
// is empty stays empty on screen as one zero-width space, which no
// Windows-1252 text holds.
constexpr char16_t kEmptyCaption = u'\u200B';

}  // namespace

void Window::SetWindowText(std::string_view ansi) {
  QWidget* w = widget();
  if (!w) return;
  w->setWindowTitle(ansi.empty() && w->isWindow() ? QString(QChar(kEmptyCaption)) : ToQ(ansi));
}

std::string Window::GetWindowText() const {
  QWidget* w = widget();
  if (!w) return {};
  const QString title = w->windowTitle();
  return title == QString(QChar(kEmptyCaption)) ? std::string() : FromQ(title);
}

void Window::ShowWindow(bool show) {
  if (QWidget* w = widget()) w->setVisible(show);
}

bool Window::IsWindowVisible() const {
  QWidget* w = widget();
  return w && w->isVisible();
}

void Window::EnableWindow(bool enable) {
  if (QWidget* w = widget()) w->setEnabled(enable);
}

bool Window::IsWindowEnabled() const {
  QWidget* w = widget();
  return w && w->isEnabled();
}

void Window::SetFocus() {
  if (QWidget* w = widget()) w->setFocus(Qt::OtherFocusReason);
}

Rect Window::GetWindowRect() const {
  QWidget* w = widget();
  if (!w) return {};
  QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

Rect Window::GetClientRect() const {
  QWidget* w = widget();
  if (!w) return {};
  return {0, 0, w->width(), w->height()};
}

void Window::MoveWindow(const Rect& r) {
  if (QWidget* w = widget()) {
    // A dialog not shown yet has no place of its own: it is centred when it
    // shows. Given back the place it reports, it keeps that centring and is
    // only sized, as a dialog sized while it initialises keeps its place.
    const bool unplaced = w->isWindow() && !w->isVisible() && qobject_cast<QDialog*>(w) &&
                          !w->testAttribute(Qt::WA_Moved);
    const QPoint at = w->frameGeometry().topLeft();
    if (!unplaced || at != QPoint(r.left, r.top)) w->move(r.left, r.top);
    // A window the user may not size is still sized by its program.
    if (w->isWindow() && w->minimumSize() == w->maximumSize()) {
      const QSize frame = w->frameGeometry().size() - w->size();
      w->setFixedSize(r.Width() - frame.width(), r.Height() - frame.height());
    } else {
      w->resize(r.Width(), r.Height());
    }
  }
}

void Window::SetPosition(int x, int y) {
  if (QWidget* w = widget()) w->move(x, y);
}

void Window::CenterOnScreen() {
  QWidget* w = widget();
  if (!w || !w->isWindow()) return;
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame is known only once the window was shown.
  const QSize size = w->isVisible() ? w->frameGeometry().size() : w->size();
  w->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

Point Window::ClientToScreen(Point p) const {
  QWidget* w = widget();
  if (!w) return p;
  QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
  return {g.x(), g.y()};
}

Point Window::ScreenToClient(Point p) const {
  QWidget* w = widget();
  if (!w) return p;
  QPoint c = w->mapFromGlobal(QPoint(p.x, p.y));
  return {c.x(), c.y()};
}

void Window::SetTimer(unsigned id, unsigned ms) {
  auto& slot = impl_->timers[id];
  if (!slot) {
    slot = std::make_unique<QTimer>();
    QObject::connect(slot.get(), &QTimer::timeout, [this, id] { OnTimer(id); });
  }
  slot->start(static_cast<int>(ms));
}

void Window::KillTimer(unsigned id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  // A timer may be killed from its own tick: stop it now, delete it later.
  it->second->stop();
  it->second.release()->deleteLater();
  impl_->timers.erase(it);
}

void Window::PostMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  std::weak_ptr<bool> alive = impl_->alive;
  Window* self = this;
  kvo::com::PostToMain([alive, self, msg, wParam, lParam] {
    if (auto a = alive.lock(); a && *a) self->OnMessage(msg, wParam, lParam);
  });
}

WindowRef Window::Ref() const { return WindowRef(impl_->alive, const_cast<Window*>(this)); }

void WindowRef::PostMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) const {
  kvo::com::PostToMain([alive = alive_, self = window_, msg, wParam, lParam] {
    if (auto a = alive.lock(); a && *a) self->OnMessage(msg, wParam, lParam);
  });
}

bool WindowRef::SendMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) const {
  if (auto a = alive_.lock(); a && *a) return window_->OnMessage(msg, wParam, lParam);
  return false;
}

namespace {
std::mutex g_mainWindowLock;
WindowRef g_mainWindow;
}  // namespace

void SetMainWindow(Window* window) {
  std::lock_guard lock(g_mainWindowLock);
  g_mainWindow = window ? window->Ref() : WindowRef();
}

WindowRef GetMainWindow() {
  std::lock_guard lock(g_mainWindowLock);
  return g_mainWindow;
}

bool Window::SaveScreenshot(const std::string& pngPath) const { return SaveWidgetPng(widget(), pngPath); }

bool Window::OnCommand(int, int) { return false; }
void Window::OnNotify(Notify&) {}
void Window::OnTimer(unsigned) {}
bool Window::OnMessage(unsigned, std::uintptr_t, std::intptr_t) { return false; }
void Window::OnSize(int, int) {}

}  // namespace kvo::ui
