/*
 * Runs a Windows-style dialog on a QDialog: a template in dialog units becomes a window with
 * controls, and clicks, keys and notifications go to handler rows or overridable methods. DoModal
 * and Create both go through Build, which measures the font, maps the coordinates and creates the
 * controls, and then call OnInitDialog. KDialog turns Escape, Enter, the close box and resizing
 * into calls on its Dialog. Unless a row or override steps in, OnCommand leads OK and Cancel to
 * EndDialog, which records the result in DialogImpl and closes the window. DestroyWindow drops
 * controls and anchors but leaves the handler tables and the result.
 */
#include "kvo/ui/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include <cctype>
#include <climits>

#include "Private.h"
#include "kvo/com/Threads.h"
#include "kvo/ui/ModalDriver.h"
#include "kvo/ui/Resources.h"

namespace kvo::ui {

namespace {

// Windows keys of a dialog: Escape cancels, Enter clicks the focused push
// button or the default one (IDOK when there is none); the close box
// cancels.
class KDialog : public QDialog {
 public:
  KDialog(Dialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
  // The base reject() would close the window at once; going through OnCommand lets a command row
  // or an OnCancel override decide. EndDialog uses done(), not reject(), so this does not call
  // itself again.
  void reject() override { owner_->OnCommand(IDCANCEL, BN_CLICKED); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from closing the window by itself; it goes away only if the
    // cancel handler ends the dialog.
    e->ignore();
    owner_->OnCommand(IDCANCEL, BN_CLICKED);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Enter on the number pad carries KeypadModifier, so it is masked out to count as an
    // unmodified key.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape) {
      owner_->OnCommand(IDCANCEL, BN_CLICKED);
      return;
    }
    // When OnHelp returns false, F1 falls through to the QDialog handling below.
    if (mods == Qt::NoModifier && e->key() == Qt::Key_F1 && owner_->OnHelp()) return;
    if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
      if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled()) {
        focused->click();
        return;
      }
      for (Control* c : owner_->controls()) {
        auto* b = qobject_cast<QPushButton*>(c->widget());
        if (b && b->isDefault()) {
          // A disabled default button swallows Enter: the IDOK fallback below is for dialogs
          // without a default button.
          if (b->isEnabled()) b->click();
          return;
        }
      }
      owner_->OnCommand(IDOK, BN_CLICKED);
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QDialog::resizeEvent(e);
    owner_->OnSize(width(), height());
  }

 private:
  Dialog* owner_;
};

// Computes a * b / c rounded to nearest, halves away from zero, for positive c. The product is
// taken in 64 bits so it cannot overflow. For 7, 6, 4: (42 + 2) / 4 = 11, and for -7 it gives -11.
int MulDiv(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// The fonts Windows dialogs name stand for the desktop's ordinary font.
QFont DialogFont(const std::string& name, int points) {
  static const char* const kWindowsFaces[] = {"MS Shell Dlg",   "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif",
                                              "Tahoma",         "Segoe UI",       "System"};
  QFont f = QApplication::font();
  bool windowsFace = false;
  for (const char* face : kWindowsFaces) windowsFace = windowsFace || name == face;
  QString family = FromUtf8(name);
  // A listed Windows face, or a family that is not installed, keeps the application's font; only
  // the point size is then taken from the template, or 8 if it gives none.
  if (!windowsFace && QFontDatabase::hasFamily(family)) f.setFamily(family);
  f.setPointSize(points > 0 ? points : 8);
  return f;
}

}  // namespace

struct Dialog::DialogImpl {
  DialogTemplate tmpl;
  Window* parent = nullptr;
  std::vector<std::unique_ptr<Control>> controls;
  // Average character width and height of the dialog font in pixels, the basis of dialog units.
  // Build replaces these starting values with measured ones.
  int baseX = 6, baseY = 13;
  bool ended = false;
  int result = 0;
  // A control's geometry and the dialog's size when Anchor was called. OnSize works from these,
  // not from the current positions, so rounding does not build up over many resizes.
  struct AnchorEntry {
    int id;
    int h, v;
    QRect rect;
    QSize client;
  };
  std::vector<AnchorEntry> anchors;
  QSize minimum;
  bool missing = false;   // no template of the id asked for
  std::vector<CommandRow> commands;
  std::vector<NotifyRow> notifications;
};

Dialog::Dialog(const DialogTemplate& t, Window* parent) : d_(std::make_unique<DialogImpl>()) {
  d_->tmpl = t;
  d_->parent = parent;
}

// An unknown id does not fail here: it is remembered in missing, and Build reports it. The id is
// stored either way so that the message can name it.
Dialog::Dialog(const Resources& resources, int templateId, Window* parent) : d_(std::make_unique<DialogImpl>()) {
  if (const DialogTemplate* t = resources.FindDialog(templateId)) d_->tmpl = *t;
  else d_->missing = true;
  d_->tmpl.id = templateId;
  d_->parent = parent;
}

// OnDestroy is not called from here, so an override that must run needs DestroyWindow before the
// object goes.
Dialog::~Dialog() {
  d_->controls.clear();
  DestroyWidget();
}

int Dialog::templateId() const { return d_->tmpl.id; }

// Does nothing if the window already exists. The parent pointer is read here, not in the
// constructor, so the parent must still be alive at this point.
bool Dialog::Build() {
  if (widget()) return true;
  if (d_->missing) {
    ReportFailure("no dialog template " + std::to_string(d_->tmpl.id));
    return false;
  }
  const DialogTemplate& t = d_->tmpl;
  auto* dlg = new KDialog(this, WidgetOf(d_->parent));
  // Only the buttons the template asks for: without the customize hint the
  // window manager adds its own minimise and maximise buttons.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint;
  if (t.style & dialog_style::ToolWindow) flags |= Qt::Tool;
  if (t.style & dialog_style::MinMaxBox) flags |= Qt::WindowMinMaxButtonsHint;
  // A child dialog is embedded in its parent, so this replaces the window flags gathered above
  // instead of adding to them.
  if (t.style & dialog_style::Child) flags = Qt::Widget;
  dlg->setWindowFlags(flags);
  QFont font = DialogFont(t.fontName, t.fontSize);
  dlg->setFont(font);
  QFontMetrics fm(font);
  // Average width over the 52 letters, rounded: dividing by 26 gives twice the average, and (n +
  // 1) / 2 halves it. A width of 338 gives 13, then 7. This must come before the first
  // MapDialogRect call, which uses it.
  d_->baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  d_->baseY = fm.height();
  AttachWidget(dlg);

  Rect client = MapDialogRect({0, 0, t.cx, t.cy});
  dlg->resize(client.Width(), client.Height());
  if (t.style & dialog_style::Resizable) {
    dlg->setMinimumSize(client.Width(), client.Height());
    dlg->setSizeGripEnabled(false);
  } else {
    dlg->setFixedSize(client.Width(), client.Height());
  }
  d_->minimum = QSize(client.Width(), client.Height());
  dlg->setWindowTitle(FromUtf8(t.caption));

  // Radio buttons form groups as Windows groups them: a run of radio
  // buttons, a new run at each control with the group style.
  QButtonGroup* group = nullptr;
  Control* previous = nullptr;
  for (const ControlTemplate& ct : t.controls) {
    Rect px = MapDialogRect({ct.x, ct.y, ct.x + ct.cx, ct.y + ct.cy});
    std::unique_ptr<Control> c = Control::Create(*this, ct, px);
    if (ct.kind == ControlKind::RadioButton) {
      if (!group || (ct.style & style::Group)) {
        group = new QButtonGroup(dlg);
        group->setExclusive(true);
      }
      group->addButton(static_cast<QAbstractButton*>(c->widget()));
    } else {
      // Any other control ends the run, so radio buttons on either side of a label land in
      // separate groups even without the group style.
      group = nullptr;
    }
    // The buddy is the control just before this one in the template, so the order of the
    // template's controls matters.
    if (auto* u = dynamic_cast<UpDown*>(c.get()); u && (ct.style & style::AutoBuddy) && previous) u->SetBuddy(previous);
    previous = c.get();
    d_->controls.push_back(std::move(c));
  }
  if (t.style & dialog_style::Resizable) {
    for (auto& c : d_->controls)
      if (c->kind() == ControlKind::SizeGrip) Anchor(c->id(), 2, 2);
  }
  return true;
}

// Returns the result given to EndDialog, or -1 if the dialog could not be run. The window is
// destroyed before returning, so a caller cannot read the controls afterwards; an OnOK override or
// OnDestroy has to save their values.
int Dialog::DoModal() {
  if (!kvo::com::IsMainThread()) {
    ReportFailure("dialog " + std::to_string(d_->tmpl.id) + " run modally outside the main thread");
    return -1;
  }
  if (!Build()) return -1;
  d_->ended = false;
  d_->result = 0;
  OnInitDialog();
  auto* dlg = static_cast<QDialog*>(widget());
  // OnInitDialog may already have called EndDialog; the dialog is then never shown and that result
  // is returned.
  if (!d_->ended) {
    if (ModalDriver* driver = GetModalDriver()) {
      // Shown, so the driver sees (and can grab) what a user would see.
      dlg->show();
      int id = driver->OnDialog(*this);
      // An id returned by the driver is clicked for it; 0 means there is nothing more to click.
      // Either way the dialog must have ended by then, or it is reported and closed with -1.
      if (id != 0 && !d_->ended) Click(id);
      if (!d_->ended) {
        ReportFailure("dialog " + std::to_string(d_->tmpl.id) + " still open after the modal driver");
        EndDialog(-1);
      }
    } else if (NoPerson()) {
      ReportFailure("dialog " + std::to_string(d_->tmpl.id) + " \"" + GetWindowText() +
                    "\" run modally with nobody to answer and no modal driver");
      EndDialog(-1);
    } else {
      dlg->setModal(true);
      int r = dlg->exec();
      // exec() can return without EndDialog having run; its own return value is then the result.
      if (!d_->ended) {
        d_->ended = true;
        d_->result = r;
      }
    }
  }
  // Copied first because OnDestroy runs inside DestroyWindow and could call EndDialog again.
  int result = d_->result;
  DestroyWindow();
  return result;
}

// Shows the dialog without waiting. EndDialog later only closes the window; the controls stay
// until DestroyWindow or the destructor, and IsEnded and GetResult tell the outcome.
bool Dialog::Create() {
  if (!Build()) return false;
  d_->ended = false;
  OnInitDialog();
  if (!(d_->tmpl.style & dialog_style::Hidden) && !d_->ended) widget()->show();
  return true;
}

void Dialog::EndDialog(int result) {
  d_->ended = true;
  d_->result = result;
  if (auto* dlg = static_cast<QDialog*>(widget())) dlg->done(result);
}

bool Dialog::IsEnded() const { return d_->ended; }
int Dialog::GetResult() const { return d_->result; }

void Dialog::DestroyWindow() {
  if (!widget()) return;
  // Called first, while the controls still exist and can be read.
  OnDestroy();
  d_->anchors.clear();
  d_->controls.clear();
  DestroyWidget();
}

Control* Dialog::item(int id) const {
  for (const auto& c : d_->controls)
    if (c->id() == id) return c.get();
  return nullptr;
}

// The pointers are not owned by the caller and become invalid once DestroyWindow clears the
// controls.
std::vector<Control*> Dialog::controls() const {
  std::vector<Control*> out;
  for (const auto& c : d_->controls) out.push_back(c.get());
  return out;
}

std::string Dialog::GetItemText(int id) const {
  Control* c = item(id);
  return c ? c->GetWindowText() : std::string();
}

// An id without a control is silently ignored, as in the other setters by id.
void Dialog::SetItemText(int id, std::string_view ansi) {
  if (Control* c = item(id)) c->SetWindowText(ansi);
}

// Accepts blanks, one optional sign and digits, with nothing else after them. Anything else,
// including empty text or a value outside int, gives 0 with *ok false, so only ok tells a real 0
// from a failure.
int Dialog::GetItemInt(int id, bool* ok) const {
  std::string s = GetItemText(id);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  std::size_t digits = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++digits) {
    v = v * 10 + (s[i] - '0');
    // The limit is INT_MAX + 1 so that "-2147483648" still parses. Breaking here leaves i on a
    // digit, so the end-of-text test below fails, and v stays far from overflowing.
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (negative) v = -v;
  bool good = digits > 0 && i == s.size() && v >= INT_MIN && v <= INT_MAX;
  if (ok) *ok = good;
  return good ? static_cast<int>(v) : 0;
}

void Dialog::SetItemInt(int id, int value) { SetItemText(id, std::to_string(value)); }

int Dialog::IsChecked(int id) const {
  auto* b = item<Button>(id);
  return b ? b->GetCheck() : BST_UNCHECKED;
}

void Dialog::SetCheck(int id, int state) {
  if (auto* b = item<Button>(id)) b->SetCheck(state);
}

// Works on the id range, not on the button groups. The button named by check is set even if its id
// lies outside the range.
void Dialog::CheckRadioButton(int first, int last, int check) {
  for (const auto& c : d_->controls) {
    if (c->id() < first || c->id() > last) continue;
    if (auto* b = dynamic_cast<Button*>(c.get()); b && c->id() != check) b->SetCheck(BST_UNCHECKED);
  }
  SetCheck(check, BST_CHECKED);
}

int Dialog::GetCheckedRadioButton(int first, int last) const {
  for (const auto& c : d_->controls) {
    auto* b = dynamic_cast<Button*>(c.get());
    if (b && c->id() >= first && c->id() <= last && b->GetCheck() == BST_CHECKED) return c->id();
  }
  return 0;
}

void Dialog::EnableItem(int id, bool enable) {
  if (Control* c = item(id)) c->EnableWindow(enable);
}

void Dialog::ShowItem(int id, bool show) {
  if (Control* c = item(id)) c->ShowWindow(show);
}

// An id that has no clickable button still acts as a command, so clicking IDCANCEL works in a
// dialog without a Cancel button.
void Dialog::Click(int id) {
  if (auto* b = item<Button>(id); b && b->kind() != ControlKind::Static && b->kind() != ControlKind::GroupBox) {
    b->Click();
  } else {
    OnCommand(id, BN_CLICKED);
  }
}

Rect Dialog::MapDialogRect(const Rect& du) const {
  if (d_->tmpl.style & dialog_style::Pixels) return du;
  // Horizontal units are a quarter of baseX, vertical ones an eighth of baseY. With 6 and 13, a 50
  // by 14 button at the origin becomes 75 by 23 pixels. Edges are mapped rather than sizes, so
  // controls that touch in the template still touch.
  return {MulDiv(du.left, d_->baseX, 4), MulDiv(du.top, d_->baseY, 8), MulDiv(du.right, d_->baseX, 4),
          MulDiv(du.bottom, d_->baseY, 8)};
}

// The current geometry becomes the reference for OnSize, so call this after Build, for example in
// OnInitDialog; before that it does nothing. DestroyWindow forgets the anchors.
void Dialog::Anchor(int id, int horizontal, int vertical) {
  Control* c = item(id);
  if (!c || !c->widget() || !widget()) return;
  d_->anchors.push_back({id, horizontal, vertical, c->widget()->geometry(), widget()->size()});
}

// Only the maximum changes. A direction that may not grow is capped at the template's size, and
// the minimum stays as Build set it.
void Dialog::SetGrowable(bool horizontally, bool vertically) {
  if (QWidget* w = widget()) {
    w->setMaximumSize(horizontally ? QWIDGETSIZE_MAX : d_->minimum.width(),
                      vertically ? QWIDGETSIZE_MAX : d_->minimum.height());
  }
}

void Dialog::OnSize(int cx, int cy) {
  // Mode 1 stretches, 2 keeps the distance to the far edge, 3 moves in proportion, and others stay
  // put. For a control at 100, 50 long, when the dialog goes from 200 to 300: mode 1 gives length
  // 150, mode 2 position 200, mode 3 position 150.
  auto place = [](int mode, int nearEdge, int length, int oldSize, int newSize) {
    switch (mode) {
      case 1: return std::pair(nearEdge, length + newSize - oldSize);
      case 2: return std::pair(nearEdge + newSize - oldSize, length);
      case 3: return std::pair(oldSize > 0 ? MulDiv(nearEdge, newSize, oldSize) : nearEdge, length);
      default: return std::pair(nearEdge, length);
    }
  };
  for (const auto& a : d_->anchors) {
    Control* c = item(a.id);
    if (!c || !c->widget()) continue;
    auto [x, w] = place(a.h, a.rect.x(), a.rect.width(), a.client.width(), cx);
    auto [y, h] = place(a.v, a.rect.y(), a.rect.height(), a.client.height(), cy);
    QRect r(x, y, std::max(0, w), std::max(0, h));
    if (c->widget()->geometry() != r) c->widget()->setGeometry(r);
  }
}

bool Dialog::OnInitDialog() { return true; }
void Dialog::OnOK() { EndDialog(IDOK); }
void Dialog::OnCancel() { EndDialog(IDCANCEL); }
void Dialog::OnDestroy() {}

bool Dialog::OnHelp() { return false; }

namespace {

// The first row of the control whose code matches.
template <class Row>
const Row* FindRow(const std::vector<Row>& rows, int id, int code) {
  // An AnyNotification row matches every code, so it hides more specific rows for the same id that
  // come after it. The returned pointer is good only until the table changes.
  for (const Row& r : rows) {
    if (r.id == id && (r.code == code || r.code == AnyNotification)) return &r;
  }
  return nullptr;
}

// A later table goes before the rows already there.
template <class Row>
void Prepend(std::vector<Row>& table, std::vector<Row> rows) {
  table.insert(table.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

// FindRow takes the first match, so rows set later override earlier ones, as when a derived class
// adds its table after its base.
void Dialog::SetCommands(std::vector<CommandRow> rows) { Prepend(d_->commands, std::move(rows)); }
void Dialog::SetNotifications(std::vector<NotifyRow> rows) { Prepend(d_->notifications, std::move(rows)); }

void Dialog::OnNotify(Notify& n) {
  // A copy: the handler may change the table or end the dialog.
  if (const NotifyRow* row = FindRow(d_->notifications, n.id, n.code); row && row->handler) {
    const auto handler = row->handler;
    handler(n);
  }
}

bool Dialog::OnCommand(int id, int code) {
  // Rows come before the defaults, so a row for IDCANCEL replaces OnCancel for Escape and the
  // close box too. A matching row with an empty handler ends the search but still leaves the
  // defaults below.
  if (const CommandRow* row = FindRow(d_->commands, id, code); row && row->handler) {
    const auto handler = row->handler;
    handler();
    return true;
  }
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

}  // namespace kvo::ui
