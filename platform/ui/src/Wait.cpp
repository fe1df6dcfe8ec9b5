#include "kvo/ui/Wait.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "kvo/com/Threads.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

// Drops the input meant for the windows that were open when a wait began.
// Waits may nest (a message box opened during one wait waits itself): each
// wait adds its windows, and a window stays deaf while any wait holds it.
class InputGate : public QObject {
 public:
  void Hold(std::vector<QPointer<QWidget>>& into) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      into.emplace_back(w);
      held_.emplace_back(w);
    }
    if (depth_++ == 0) qApp->installEventFilter(this);
  }

  void Release(const std::vector<QPointer<QWidget>>& windows) {
    for (const QPointer<QWidget>& w : windows) {
      auto it = std::find(held_.begin(), held_.end(), w);
      if (it != held_.end()) held_.erase(it);
    }
    if (--depth_ == 0) {
      qApp->removeEventFilter(this);
      held_.clear();
    }
  }

 protected:
  bool eventFilter(QObject* target, QEvent* e) override {
    const bool input = IsUserInput(e->type()) || (e->type() == QEvent::Close && e->spontaneous());
    if (!input) return false;
    return Deaf(target);
  }

 private:
  bool Held(const QWidget* window) const {
    return std::any_of(held_.begin(), held_.end(), [window](const QPointer<QWidget>& w) { return w == window; });
  }

  bool Deaf(QObject* target) const {
    if (target->isWidgetType()) return Held(static_cast<QWidget*>(target)->window());
    if (target->isWindowType()) {
      for (const QPointer<QWidget>& w : held_)
        if (w && w->windowHandle() == target) return true;
      return false;
    }
    // Shortcuts go to actions and shortcut objects: they belong to the
    // window that has the keyboard.
    QWidget* active = QApplication::activeWindow();
    return !active || Held(active);
  }

  std::vector<QPointer<QWidget>> held_;
  int depth_ = 0;
};

InputGate& Gate() {
  static InputGate* gate = new InputGate();  // lives as long as the application may
  return *gate;
}

}  // namespace

bool WaitOnMain(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!QCoreApplication::instance()) return kvo::com::PumpMainUntil(done, timeout);
  std::vector<QPointer<QWidget>> windows;
  Gate().Hold(windows);
  struct Release {
    std::vector<QPointer<QWidget>>& windows;
    ~Release() { Gate().Release(windows); }
  } release{windows};
  for (;;) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Waits briefly on the main-thread queue, so a waiting caller does not spin.
    kvo::com::PumpMainUntil([] { return false; }, std::chrono::milliseconds(2));
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

struct CommandsOff::Held {
  QPointer<QWidget> widget;
  bool enabled;
};

CommandsOff::CommandsOff(FrameWindow& frame, std::initializer_list<Window*> controls) {
  auto hold = [this](QWidget* w) {
    if (!w) return;
    held_.push_back({w, !w->testAttribute(Qt::WA_ForceDisabled)});
    w->setEnabled(false);
  };
  if (auto* main = qobject_cast<QMainWindow*>(frame.widget())) {
    hold(main->menuWidget());
    for (QToolBar* bar : main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) hold(bar);
  }
  for (Window* c : controls)
    if (c) hold(c->widget());
}

CommandsOff::~CommandsOff() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    if (it->widget) it->widget->setEnabled(it->enabled);
}

}  // namespace kvo::ui
