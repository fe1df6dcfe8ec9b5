/*
 * Answers modal dialogs, message boxes, menus and file dialogs from a script, so that code which
 * opens them runs without a person. A process-wide pointer names the current driver; a
 * ScriptedDriver puts itself there when constructed, together with its own beep, sound and
 * shell-open hooks, and gives back what it found when destroyed, so nested drivers must end in
 * reverse order. The builder calls queue steps, and the On... callbacks take them in that order
 * through Next, which logs the request, checks the kind and reports a mismatch as a failure.
 */
#include "kvo/ui/ModalDriver.h"

#include <QWidget>

#include <atomic>
#include <mutex>

#include "Private.h"
#include "kvo/sys/Hooks.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"

namespace kvo::ui {

namespace {
std::atomic<ModalDriver*> g_driver{nullptr};
}  // namespace

ModalDriver* SetModalDriver(ModalDriver* driver) { return g_driver.exchange(driver); }
ModalDriver* GetModalDriver() { return g_driver.load(); }
bool HasPerson() { return !NoPerson(); }

// ---- ScriptedDriver -----------------------------------------------------------

enum StepKind { kDialog, kBox, kMenu, kFile };

// Only the function that goes with kind is filled in. An empty dialog function answers IDCANCEL,
// an empty box function the box's default button, and an empty menu function 0.
struct ScriptedDriver::Step {
  int kind = kDialog;
  int templateId = 0;
  std::function<int(kvo::ui::Dialog&)> dialog;
  std::function<int(const MessageBoxInfo&)> box;
  std::function<unsigned(const kvo::ui::Menu&, Point)> menu;
  std::function<std::optional<std::filesystem::path>(const FileDialogInfo&)> file;
};

// Beeps, sounds and shell opens may come from any thread.
struct ScriptedDriver::Hooks {
  // One lock for beeps and opens and for the driver's log, which the hooks write as well.
  std::mutex m;
  std::vector<std::string> beeps, opens;
  kvo::sys::BeepHook beep;
  kvo::sys::SoundHook sound;
  kvo::sys::ShellOpenHook open;
};

ScriptedDriver::ScriptedDriver() : hooks_(std::make_unique<Hooks>()) {
  previous_ = SetModalDriver(this);
  // The hooks hold raw pointers to the Hooks object and to log_, so the driver must stay at its
  // address until its destructor has replaced them.
  Hooks* h = hooks_.get();
  std::vector<std::string>* log = &log_;
  h->beep = kvo::sys::SetBeepHook([h, log](unsigned f, unsigned ms) {
    std::lock_guard lock(h->m);
    h->beeps.push_back(std::to_string(f) + " " + std::to_string(ms));
    log->push_back("beep " + h->beeps.back());
  });
  h->sound = kvo::sys::SetSoundHook([h, log](const std::string& s) {
    std::lock_guard lock(h->m);
    log->push_back("sound " + s);
  });
  h->open = kvo::sys::SetShellOpenHook([h, log](const std::string& target) {
    std::lock_guard lock(h->m);
    h->opens.push_back(target);
    log->push_back("open " + target);
    return true;
  });
}

ScriptedDriver::~ScriptedDriver() {
  // Done in the body, while hooks_ and log_ still exist: the members are destroyed only after it.
  kvo::sys::SetBeepHook(std::move(hooks_->beep));
  kvo::sys::SetSoundHook(std::move(hooks_->sound));
  kvo::sys::SetShellOpenHook(std::move(hooks_->open));
  SetModalDriver(previous_);
}

ScriptedDriver& ScriptedDriver::Dialog(int templateId, std::function<int(kvo::ui::Dialog&)> fn) {
  auto s = std::make_unique<Step>();
  s->kind = kDialog;
  s->templateId = templateId;
  s->dialog = std::move(fn);
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedDriver& ScriptedDriver::MessageBox(std::function<int(const MessageBoxInfo&)> fn) {
  auto s = std::make_unique<Step>();
  s->kind = kBox;
  s->box = std::move(fn);
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedDriver& ScriptedDriver::AnswerMessageBox(int id) {
  return MessageBox([id](const MessageBoxInfo&) { return id; });
}

ScriptedDriver& ScriptedDriver::Menu(std::function<unsigned(const kvo::ui::Menu&, Point)> fn) {
  auto s = std::make_unique<Step>();
  s->kind = kMenu;
  s->menu = std::move(fn);
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedDriver& ScriptedDriver::ChooseMenu(unsigned id) {
  return Menu([id](const kvo::ui::Menu&, Point) { return id; });
}

ScriptedDriver& ScriptedDriver::File(std::optional<std::filesystem::path> choice) {
  auto s = std::make_unique<Step>();
  s->kind = kFile;
  s->file = [choice = std::move(choice)](const FileDialogInfo& info) {
    // The opener hears of the choice before it gets the result; an empty choice stands for a
    // cancelled dialog and tells it nothing.
    if (choice && info.selectionChanged) info.selectionChanged(*choice);
    return choice;
  };
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedDriver& ScriptedDriver::File(
    std::function<std::optional<std::filesystem::path>(const FileDialogInfo&)> fn) {
  auto s = std::make_unique<Step>();
  s->kind = kFile;
  s->file = std::move(fn);
  steps_.push_back(std::move(s));
  return *this;
}

std::vector<std::string> ScriptedDriver::Beeps() const {
  std::lock_guard lock(hooks_->m);
  return hooks_->beeps;
}

std::vector<std::string> ScriptedDriver::ShellOpens() const {
  std::lock_guard lock(hooks_->m);
  return hooks_->opens;
}

// Taken steps stay in steps_ as null pointers, so the difference is what is left: 3 queued and 1
// taken give 2.
std::size_t ScriptedDriver::Pending() const { return steps_.size() - next_; }

// Hands over the next step if it is of this kind. Otherwise returns null and leaves next_ where it
// is, so one unexpected modal does not shift the answers of those that follow.
std::unique_ptr<ScriptedDriver::Step> ScriptedDriver::Next(int kind, const std::string& what) {
  {
    std::lock_guard lock(hooks_->m);
    log_.push_back(what);
  }
  if (next_ >= steps_.size() || steps_[next_]->kind != kind) {
    errors_.push_back("unexpected " + what);
    ReportFailure("modal driver: unexpected " + what);
    return nullptr;
  }
  // Moved out before its function runs: that function may open another modal, which then takes the
  // following step, or queue more steps.
  return std::move(steps_[next_++]);
}

int ScriptedDriver::OnDialog(kvo::ui::Dialog& dialog) {
  std::string what = "dialog " + std::to_string(dialog.templateId()) + " " + dialog.GetWindowText();
  // The template must match too: look before taking the step.
  if (next_ < steps_.size() && steps_[next_]->kind == kDialog && steps_[next_]->templateId != dialog.templateId()) {
    std::lock_guard lock(hooks_->m);
    log_.push_back(what);
    errors_.push_back("unexpected " + what + ", expected dialog " + std::to_string(steps_[next_]->templateId));
    ReportFailure("modal driver: " + errors_.back());
    // The dialog ends with -1, and the step meant for the other template stays queued.
    dialog.EndDialog(-1);
    return 0;
  }
  std::unique_ptr<Step> s = Next(kDialog, what);
  if (!s) {
    dialog.EndDialog(-1);
    return 0;
  }
  return s->dialog ? s->dialog(dialog) : IDCANCEL;
}

int ScriptedDriver::OnMessageBox(const MessageBoxInfo& box) {
  boxes_.push_back(box);
  std::unique_ptr<Step> s = Next(kBox, "box " + box.caption + ": " + box.text);
  if (!s) return 0;
  return s->box ? s->box(box) : DefaultButton(box.flags);
}

unsigned ScriptedDriver::OnTrackMenu(const kvo::ui::Menu& menu, Point at) {
  // The index is taken before the step runs, since the menu's function may add lines of its own. A
  // choice of 40 turns the line "menu" into "menu 40".
  std::size_t line = log_.size();
  std::unique_ptr<Step> s = Next(kMenu, "menu");
  if (!s) return 0;
  unsigned id = s->menu ? s->menu(menu, at) : 0;
  std::lock_guard lock(hooks_->m);
  log_[line] += " " + std::to_string(id);
  return id;
}

std::optional<std::filesystem::path> ScriptedDriver::OnFileDialog(const FileDialogInfo& info) {
  std::unique_ptr<Step> s = Next(kFile, "file " + info.title);
  if (!s) return std::nullopt;
  // The side panel is visible only while the step runs, so its function meets it as a user would.
  if (info.sidePanel && info.sidePanel->widget()) info.sidePanel->widget()->show();
  auto choice = s->file(info);
  if (info.sidePanel && info.sidePanel->widget()) info.sidePanel->widget()->hide();
  return choice;
}

}  // namespace kvo::ui
