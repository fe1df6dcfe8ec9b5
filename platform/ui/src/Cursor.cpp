#include "kvo/ui/Cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace kvo::ui {

// Without an application (a tool, a test without a display) there is no
// cursor to change.
WaitCursor::WaitCursor() : shown_(QGuiApplication::instance() != nullptr) {
  if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
  if (shown_) QGuiApplication::restoreOverrideCursor();
}

}  // namespace kvo::ui
