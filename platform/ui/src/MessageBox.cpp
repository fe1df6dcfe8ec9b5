/*
 * Asks the user through message boxes and file dialogs. Each request goes to the modal driver if
 * one is set, is settled without a window if nobody can answer, and otherwise opens a Qt dialog.
 * Dialogs run on the main thread: MessageBox called elsewhere posts its box there and blocks until
 * the answer comes, while FileDialog refuses such a call.
 */
#include "kvo/ui/MessageBox.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Private.h"
#include "kvo/com/Threads.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::ui {

namespace {

// How long another thread waits for the main thread to take up its box, 30 seconds at first. It
// does not limit how long the box stays open.
std::atomic<long long> g_handOverMs{30000};

// The order matters: DefaultButton picks from this list by index and falls back to its first
// entry. An unknown type gets OK alone.
std::vector<int> Buttons(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    default: return QMessageBox::No;
  }
}

const char* ButtonName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    default: return "No";
  }
}

std::string Describe(const MessageBoxInfo& info) { return "\"" + info.caption + "\": " + info.text; }

// Must run on the main thread. It returns 0 when the driver gives an answer the box lacks, such as
// IDCANCEL for MB_YESNO.
int ShowOnMain(const MessageBoxInfo& info, Window* owner) {
  const std::vector<int> buttons = Buttons(info.flags);
  if (ModalDriver* driver = GetModalDriver()) {
    int answer = driver->OnMessageBox(info);
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
      ReportFailure("the modal driver answered " + std::to_string(answer) + ", which the box does not offer: " +
                    Describe(info));
      return 0;
    }
    return answer;
  }
  // A box may come before the program has made its application, or in a
  // program without a display (a command-line switch, a server on a
  // machine without a desktop).
  EnsureApplication();
  if (NoPerson()) {
    // Nobody can answer: the box goes to stderr and takes its default.
    const int answer = DefaultButton(info.flags);
    ReportFailure("message box answered " + std::string(ButtonName(answer)) + " (nobody to answer): " +
                  Describe(info));
    return answer;
  }
  QMessageBox box(WidgetOf(owner));
  box.setWindowTitle(ToQ(info.caption.empty() ? ApplicationName() : info.caption));
  box.setText(ToQ(info.text));
  switch (info.flags & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  // Keeps each Qt button with its id, so that the clicked button can be turned back into an answer
  // by comparing pointers.
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (int id : buttons) made.emplace_back(box.addButton(QtButton(id)), id);
  box.setDefaultButton(static_cast<QPushButton*>(made[0].first));
  for (auto& [b, id] : made)
    if (id == DefaultButton(info.flags)) box.setDefaultButton(static_cast<QPushButton*>(b));
  // Escape answers Cancel where there is one, OK in a box with OK alone.
  for (auto& [b, id] : made)
    if (id == IDCANCEL || (buttons.size() == 1 && id == IDOK)) box.setEscapeButton(b);
  box.exec();
  for (auto& [b, id] : made)
    if (box.clickedButton() == b) return id;
  return IDCANCEL;
}

}  // namespace

// The shift turns the default-button bits into an index. MB_YESNOCANCEL with MB_DEFBUTTON2 (0x100)
// gives 1, thus IDNO; MB_YESNO with MB_DEFBUTTON3 (0x200) gives 2, past the end, so the first
// button, IDYES, is used.
int DefaultButton(unsigned flags) {
  const std::vector<int> buttons = Buttons(flags);
  std::size_t n = (flags & MB_DEFMASK) >> 8;
  return buttons[n < buttons.size() ? n : 0];
}

// Returns the previous timeout so that a caller can restore it. A wait already under way keeps the
// value it loaded.
std::chrono::milliseconds SetMessageBoxHandOverTimeout(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(g_handOverMs.exchange(timeout.count()));
}

int MessageBox(std::string_view text, std::string_view caption, unsigned flags, Window* owner) {
  // Copies the text and caption, because the posted function may run after the caller's views have
  // ended.
  MessageBoxInfo info{std::string(text), std::string(caption), flags};
  if (kvo::com::IsMainThread()) return ShowOnMain(info, owner);

  // Another thread: hand the box to the main thread and wait for its answer.
  struct Request {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. A request goes from Waiting to Taken to Answered, or from Waiting to
    // Withdrawn, and never back.
    enum { Waiting, Taken, Withdrawn, Answered } state = Waiting;
    int answer = 0;
  };
  // Shared between both threads: after a timeout the caller returns, yet the posted function still
  // needs the state to see that it was withdrawn.
  auto req = std::make_shared<Request>();
  kvo::com::PostToMain([req, info] {
    {
      std::lock_guard lock(req->m);
      // The caller has already gone on with the default answer, so the box must not appear any
      // more.
      if (req->state == Request::Withdrawn) return;
      req->state = Request::Taken;
    }
    // The owner window may be gone by now: a box from another thread has none.
    int answer = ShowOnMain(info, nullptr);
    std::lock_guard lock(req->m);
    req->answer = answer;
    req->state = Request::Answered;
    req->cv.notify_all();
  });
  std::unique_lock lock(req->m);
  const auto handOver = std::chrono::milliseconds(g_handOverMs.load());
  // Taken is set without a notification, but wait_for checks the condition once more when time
  // runs out. A box that was taken up in time is therefore not withdrawn, even if it is still
  // open.
  if (!req->cv.wait_for(lock, handOver, [&] { return req->state != Request::Waiting; })) {
    req->state = Request::Withdrawn;
    // Released before reporting, so that the main thread is not held up on this mutex meanwhile.
    lock.unlock();
    ReportFailure("message box withdrawn, the main thread did not take it up: " + Describe(info));
    return DefaultButton(flags);
  }
  // No time limit from here on: the box is in the main thread's hands, and its answer must be
  // awaited.
  req->cv.wait(lock, [&] { return req->state == Request::Answered; });
  return req->answer;
}

// Gives nullopt when the dialog is cancelled, when nobody can answer, and when called outside the
// main thread. A driver's answer is passed on unchanged.
std::optional<std::filesystem::path> FileDialog(const FileDialogInfo& info, Window* owner) {
  if (!kvo::com::IsMainThread()) {
    ReportFailure("file dialog outside the main thread");
    return std::nullopt;
  }
  if (ModalDriver* driver = GetModalDriver()) return driver->OnFileDialog(info);
  if (NoPerson()) {
    ReportFailure("file dialog with nobody to answer and no modal driver: " + info.title);
    return std::nullopt;
  }
  // "Text|*.a;*.b|..." becomes Qt's "Text (*.a *.A *.b *.B);;...": the
  // patterns go in both cases, as Windows matches names without case.
  QStringList filters;
  QStringList parts = ToQ(info.filter).split(u'|');
  // Takes the parts in pairs of name and patterns; a last part without a partner is dropped. The
  // empty pair that a closing "||" leaves has no patterns and adds no filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    // Drops patterns already written in the name, which would otherwise show twice: "Text
    // (*.txt)|*.txt" becomes "Text (*.txt *.TXT)".
    if (qsizetype open = name.lastIndexOf(u'('); open > 0 && name.endsWith(u')')) name = name.left(open).trimmed();
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      patterns << p.trimmed();
      if (p.trimmed() != p.trimmed().toLower()) patterns << p.trimmed().toLower();
      if (p.trimmed() != p.trimmed().toUpper()) patterns << p.trimmed().toUpper();
    }
    if (!patterns.isEmpty()) filters << name + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  QFileDialog dlg(WidgetOf(owner), ToQ(info.title), QString::fromStdString(info.folder.string()));
  dlg.setAcceptMode(info.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving must accept a name that does not exist yet; opening accepts one only if mustExist is
  // off.
  dlg.setFileMode(info.save || !info.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  if (!info.defaultExtension.empty()) dlg.setDefaultSuffix(ToQ(info.defaultExtension));
  if (!info.askOverwrite) dlg.setOption(QFileDialog::DontConfirmOverwrite);
  if (!info.fileName.empty()) dlg.selectFile(ToQ(info.fileName));
  if (info.selectionChanged) {
    // currentChanged also reports folders, so only files are passed on. Capturing info by
    // reference works because the dialog ends before this function returns.
    QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&info](const QString& path) {
      if (QFileInfo(path).isFile()) info.selectionChanged(std::filesystem::path(path.toStdString()));
    });
  }
  // The caller's pane joins the dialog's own layout as a column of its own
  // on the right, so the dialog is built from widgets rather than taken
  // from the desktop.
  QWidget* panel = info.sidePanel ? info.sidePanel->widget() : nullptr;
  QGridLayout* grid = nullptr;
  if (panel) {
    // Has to come before layout() is asked for: a native dialog has no Qt grid to put the pane in.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    grid = qobject_cast<QGridLayout*>(dlg.layout());
    if (grid) {
      grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
      panel->show();
      // The pane widens the dialog instead of narrowing its file list.
      const QSize before = dlg.size();
      // Spacing may be negative when the layout has no single value, hence the floor of 0. A
      // dialog 600 wide with a pane of 200 and a spacing of 6 becomes 806 wide.
      dlg.resize(before.width() + panel->width() + std::max(grid->horizontalSpacing(), 0),
                 std::max(before.height(), panel->height()));
    }
  }
  const bool accepted = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
  // Adding the pane made it a child of the dialog, which would delete it on leaving this function.
  // Clearing the parent leaves the pane to the caller.
  if (grid) {
    grid->removeWidget(panel);
    panel->hide();
    panel->setParent(nullptr);
  }
  if (!accepted) return std::nullopt;
  return std::filesystem::path(dlg.selectedFiles().front().toStdString());
}

}  // namespace kvo::ui
