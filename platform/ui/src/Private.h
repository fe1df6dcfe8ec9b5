#pragma once
// Inside the layer: the Qt side of windows, shared by the sources.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kvo/ui/Window.h"

namespace kvo::ui {

struct Window::Impl {
  Window* self = nullptr;
  QPointer<QWidget> widget;
  bool owned = true;
  std::map<unsigned, std::unique_ptr<QTimer>> timers;
  // Controls: the context of their Qt connections (see Controls.cpp).
  std::unique_ptr<QObject> guard;
  // Posted messages check it, so a message for a window that is gone is dropped.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

QString ToQ(std::string_view ansi);
std::string FromQ(const QString& s);
// Texts of templates and string tables are UTF-8 in the source.
QString FromUtf8(std::string_view utf8);

// Prints a failure that a run without a person must not hide.
void ReportFailure(const std::string& what);

// Whether the runs of the current process have nobody to answer a modal.
bool NoPerson();

// Starts reading the desktop's font list in a thread of its own, once per
// process: a window that is going to show text calls it early, so the
// reading (fontconfig's configuration and caches, some milliseconds) runs
// beside the rest of its building instead of at its first text.
void PrepareFonts();

// Makes the desktop's style the application's, with the tool bars'
// extension icons read when first drawn (Style.cpp).
void InstallApplicationStyle();

// A QWidget behind a Window, or nullptr.
inline QWidget* WidgetOf(const Window* w) { return w ? w->widget() : nullptr; }

}  // namespace kvo::ui
