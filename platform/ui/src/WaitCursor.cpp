/*
 * Shows the wait cursor while the object lives, restoring Qt's previous override at the end, if an
 * application exists.
 */
#include "kvo/ui/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace kvo::ui {

WaitCursor::WaitCursor() {
  if (QGuiApplication::instance()) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    set_ = true;
  }
}

WaitCursor::~WaitCursor() {
  if (set_ && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

}  // namespace kvo::ui
