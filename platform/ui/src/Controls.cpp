/*
 * Builds Qt widgets that behave and report like Windows controls. Control::Create looks up a
 * factory for the template's kind, which makes a control object with its widget and wires Qt
 * signals and event filters to the owner window, then applies what all kinds share. User actions
 * travel from the widget through a lambda, filter or overridden event handler to the owner's
 * OnCommand or OnNotify, and for some notifications the owner's result can veto the action. Calls
 * from the program go the other way, each method casting the widget to the Qt class it needs and
 * doing nothing harmful to the state when there is none. Details without a member of their own
 * live in dynamic properties and item roles.
 */
#include "kvo/ui/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSizeGrip>
#include <QTextCursor>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

#include "Private.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::ui {

// Changes made by code keep the notifications that Windows would not send.
struct QuietScope {
  Control& c;
  bool old;
  // The earlier value is saved rather than assumed false, so a scope opened inside another leaves
  // the control quiet until the outer one ends.
  explicit QuietScope(Control& control) : c(control), old(control.quiet_) { c.quiet_ = true; }
  ~QuietScope() { c.quiet_ = old; }
};

namespace {

// Must stay equal to Qt::UserRole, because QComboBox::insertItem files the user data given by
// InsertString under that role and GetItemData reads it back through this constant.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelImageRole = Qt::UserRole + 2;
constexpr int kOverlayRole = Qt::UserRole + 3;
// A label shows its text without the ampersands, so the text as it was set is kept under this
// property for GetWindowText to return.
const char* const kTextProperty = "kvoText";

// Statics show '&' as the mark of a mnemonic; "&&" is a plain '&'.
QString WithoutMnemonic(const QString& s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    // Steps onto the character after the mark and copies that, whatever it is. "A&&B&C" thus
    // becomes "A&BC": the first '&' lets the second through, the third gives way to 'C'. A lone
    // '&' at the very end has nothing to introduce and is dropped.
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    else if (s[i] == u'&') continue;
    out += s[i];
  }
  return out;
}

// The context of a control's Qt connections and filters: it goes first when
// the control is destroyed, so no signal reaches a half-destroyed control.
QObject* Guard(Control* c) { return c->impl().guard.get(); }

// A tree handle is simply the address of its item, so converting costs no lookup and null stays
// null. The handle is good only while the item exists; nothing here can tell a stale one.
QTreeWidgetItem* Q(HTREEITEM h) { return reinterpret_cast<QTreeWidgetItem*>(h); }
HTREEITEM H(QTreeWidgetItem* i) { return reinterpret_cast<HTREEITEM>(i); }

// Only the address of this variable matters: it is the handle value for "insert at the end", and
// no tree item can share it.
char g_lastSentinel;

// Sends focus notifications of a control to its owner.
class FocusFilter : public QObject {
 public:
  // The raw control pointer is used only after guard_ has been found alive, since the Control
  // destructor clears the guard. With asCommand the owner gets EN_ codes through OnCommand, as
  // edit fields do; otherwise NM_ codes through OnNotify.
  FocusFilter(Control* c, bool asCommand) : QObject(c->widget()), c_(c), guard_(Guard(c)), asCommand_(asCommand) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut) return false;
    if (!guard_) return false;   // the control is going away
    bool in = e->type() == QEvent::FocusIn;
    if (asCommand_) {
      c_->owner()->OnCommand(c_->id(), in ? EN_SETFOCUS : EN_KILLFOCUS);
    } else {
      Notify n;
      n.id = c_->id();
      n.code = in ? NM_SETFOCUS : NM_KILLFOCUS;
      n.control = c_;
      c_->owner()->OnNotify(n);
    }
    // The filter only watches: returning false lets the widget carry out its own focus handling
    // afterwards.
    return false;
  }
 private:
  Control* c_;
  QPointer<QObject> guard_;
  bool asCommand_;
};

// ---- Qt widgets with Windows behaviour -------------------------------------

// A static with the notify style reports clicks.
class ClickFilter : public QObject {
 public:
  ClickFilter(Control* c) : QObject(c->widget()), c_(c), guard_(Guard(c)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // The event type is tested first because the cast to QMouseEvent is valid only for mouse
    // events, and the guard is tested before c_ is touched.
    if (e->type() == QEvent::MouseButtonRelease && guard_ &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && c_->IsWindowEnabled()) {
      c_->owner()->OnCommand(c_->id(), BN_CLICKED);
    }
    return false;
  }
 private:
  Control* c_;
  QPointer<QObject> guard_;
};

// Subclassing is needed because the owner must be asked before Qt changes the selection or handles
// a key; signals come too late for a veto. These handlers fill in the Notify themselves, while the
// changes that are already done are reported by the connections made in TreeViewKind.
class KTree : public QTreeWidget {
 public:
  explicit KTree(TreeView* owner) : owner_(owner) {}
  // Read again at each Refresh and never deleted here, so the list must stay alive as long as it
  // is set. Null means that items show no icon.
  const ImageList* images = nullptr;
  bool asking = false;   // a selection change started by code

  // Rebuilds the item's icon from the three image roles. Changing a role or the image list does
  // not repaint anything by itself, so each such change has to be followed by this call. A
  // negative index adds no pixmap for its state.
  void Refresh(QTreeWidgetItem* it) {
    if (!images) {
      it->setIcon(0, QIcon());
      return;
    }
    int image = it->data(0, kImageRole).toInt();
    int sel = it->data(0, kSelImageRole).toInt();
    int overlay = it->data(0, kOverlayRole).toInt();
    QIcon icon;
    if (image >= 0) icon.addPixmap(Pixmap(*images, image, overlay), QIcon::Normal);
    if (sel >= 0) icon.addPixmap(Pixmap(*images, sel, overlay), QIcon::Selected);
    it->setIcon(0, icon);
  }

 protected:
  // Qt asks here which selection change a user event should cause, which makes it the place to
  // send TVN_SELCHANGING while the old selection still stands.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
    auto flags = QTreeWidget::selectionCommand(index, event);
    // Nothing is asked when SelectItem has already put the question to the owner, when no user
    // event is behind the call, or when the command would not select an item, such as a plain
    // deselection.
    if (asking || !event || !index.isValid() || !(flags & QItemSelectionModel::Select)) return flags;
    QTreeWidgetItem* target = itemFromIndex(index);
    QTreeWidgetItem* current = selectedItems().value(0);
    // Selecting the item that is already selected is no change, so the owner is not asked.
    if (target == current) return flags;
    Notify n;
    n.id = owner_->id();
    n.code = TVN_SELCHANGING;
    n.control = owner_;
    n.item = H(target);
    n.oldItem = H(current);
    owner_->owner()->OnNotify(n);
    // A nonzero result from the owner is a veto, and NoUpdate then leaves the old selection in
    // place.
    return n.result ? QItemSelectionModel::NoUpdate : flags;
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      // Windows leaves the selection alone on a right click; the owner decides.
      Notify n;
      n.id = owner_->id();
      n.code = NM_RCLICK;
      n.control = owner_;
      QPoint p = viewport()->mapFrom(this, e->position().toPoint());
      n.point = {p.x(), p.y()};
      n.item = H(itemAt(p));
      owner_->owner()->OnNotify(n);
      // Leaving without the base class call is what keeps Qt from selecting the clicked item.
      e->accept();
      return;
    }
    QTreeWidget::mousePressEvent(e);
  }

  // A context menu request from the mouse is swallowed, because the right button press has already
  // told the owner through NM_RCLICK. One from the keyboard has no mouse position, so it carries
  // the point (-1, -1), as in Windows, together with the selected item, or null if there is none.
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (e->reason() == QContextMenuEvent::Keyboard) {
      Notify n;
      n.id = owner_->id();
      n.code = static_cast<int>(WM_CONTEXTMENU);
      n.control = owner_;
      n.point = {-1, -1};
      n.item = H(selectedItems().value(0));
      owner_->owner()->OnNotify(n);
    }
    e->accept();
  }

  void keyPressEvent(QKeyEvent* e) override {
    Notify n;
    n.id = owner_->id();
    n.code = TVN_KEYDOWN;
    n.control = owner_;
    // The owner sees the key before the tree does, and a nonzero result stops the tree from acting
    // on it. Keys without a virtual-key code are not reported.
    n.vk = KeyStrokeFromQt(e->key(), e->modifiers().toInt()).vk;
    if (n.vk) owner_->owner()->OnNotify(n);
    if (n.result) {
      e->accept();
      return;
    }
    QTreeWidget::keyPressEvent(e);
  }

  // The tooltip text is fetched at the moment it is needed: the owner writes it into n.text while
  // handling TVN_GETINFOTIP. No item under the mouse, or an empty text, hides a tooltip still on
  // show. Returning true keeps Qt from adding its own handling.
  bool viewportEvent(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* he = static_cast<QHelpEvent*>(e);
      QTreeWidgetItem* it = itemAt(he->pos());
      Notify n;
      n.id = owner_->id();
      n.code = TVN_GETINFOTIP;
      n.control = owner_;
      n.item = H(it);
      if (it) owner_->owner()->OnNotify(n);
      if (it && !n.text.empty()) QToolTip::showText(he->globalPos(), ToQ(n.text), viewport());
      else QToolTip::hideText();
      return true;
    }
    return QTreeWidget::viewportEvent(e);
  }

 private:
  TreeView* owner_;
};

class KDateTime : public QDateTimeEdit {
 public:
  using QDateTimeEdit::QDateTimeEdit;
  // Called with a virtual-key code while the milliseconds field is current; a true result means
  // that the key has been dealt with and the field must not act on it. An empty function leaves
  // the plain Qt behaviour.
  std::function<bool(unsigned)> hook;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (hook && currentSection() == MSecSection) {
      unsigned vk = KeyStrokeFromQt(e->key(), e->modifiers().toInt()).vk;
      // Tab is kept from the hook so that the user can still leave the milliseconds field with it.
      if (vk && vk != VK_TAB && hook(vk)) {
        e->accept();
        return;
      }
    }
    QDateTimeEdit::keyPressEvent(e);
  }
  void stepBy(int steps) override {
    if (hook && currentSection() == MSecSection) {
      bool consumed = false;
      // A change of several steps becomes as many key calls: -2 calls the hook twice with VK_DOWN.
      // The hook stands left of the || so that it runs for each step even after an earlier one was
      // consumed; swapped, the first success would silence the rest. One consumed step is enough
      // to suppress Qt's own stepping.
      for (int i = 0; i < std::abs(steps); ++i) consumed = hook(steps > 0 ? VK_UP : VK_DOWN) || consumed;
      if (consumed) return;
    }
    QDateTimeEdit::stepBy(steps);
  }
};

class KHotKey : public QLineEdit {
 public:
  // Read-only keeps typed characters out of the field; what it shows is the name of the key
  // combination, written by SetHotKey.
  explicit KHotKey(HotKeyCtrl* owner) : owner_(owner) { setReadOnly(true); }
 protected:
  void keyPressEvent(QKeyEvent* e) override {
    int key = e->key();
    // Focus moves and the dialog's own keys pass; modifiers alone wait.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || key == Qt::Key_Return ||
        key == Qt::Key_Enter) {
      // An ignored event goes on to the parent widget, which is how the dialog gets its Return and
      // Escape.
      e->ignore();
      return;
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) return;
    KeyStroke k = KeyStrokeFromQt(key, e->modifiers().toInt());
    if (!k.vk) return;
    // The accelerator flags of KeyStroke and the HOTKEYF_ flags use different bits, so each
    // modifier is translated one by one. PressKey then applies the rules for forbidden
    // combinations.
    unsigned mods = 0;
    if (k.modifiers & FSHIFT) mods |= HOTKEYF_SHIFT;
    if (k.modifiers & FCONTROL) mods |= HOTKEYF_CONTROL;
    if (k.modifiers & FALT) mods |= HOTKEYF_ALT;
    owner_->PressKey(k.vk, mods);
  }
 private:
  HotKeyCtrl* owner_;
};

// The arrows of an up-down control.
class KUpDown : public QWidget {
 public:
  explicit KUpDown(UpDown* owner) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The up button is made first and so lands on top of the layout. Auto-repeat emits clicked
    // again and again while the button is held, each time going through Step and its veto, and
    // without a focus policy the buddy keeps the focus while the arrows are used.
    for (int dir : {1, -1}) {
      auto* b = new QToolButton(this);
      b->setArrowType(dir > 0 ? Qt::UpArrow : Qt::DownArrow);
      b->setAutoRepeat(true);
      b->setFocusPolicy(Qt::NoFocus);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      QObject::connect(b, &QToolButton::clicked, Guard(owner), [owner, dir] { owner->Step(dir); });
      box->addWidget(b);
    }
  }
};

// Arrow keys in the buddy of an up-down control step it.
class ArrowKeyFilter : public QObject {
 public:
  // The filter is installed on the buddy but refers to the up-down control, which may be destroyed
  // first; the guard then makes it let all keys through.
  ArrowKeyFilter(UpDown* u, QObject* parent) : QObject(parent), u_(u), guard_(Guard(u)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || !guard_) return false;
    int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
    u_->Step(key == Qt::Key_Up ? 1 : -1);
    // The key is consumed even if the owner refused the step, so the buddy does not also move its
    // cursor or selection.
    return true;
  }
 private:
  UpDown* u_;
  QPointer<QObject> guard_;
};

// Windows picker formats in Qt's terms: the milliseconds field X becomes
// zzz, "tt" becomes AP; quoted literals stay.
QString PickerFormat(std::string_view f) {
  // Translates from left to right in one pass: "HH:mm:ss.XXX" gives "HH:mm:ss.zzz" and "hh:mm tt"
  // gives "hh:mm AP".
  QString out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    // A literal is copied with both quotes, so a 't' or 'X' inside it is not taken for a field. If
    // the closing quote is missing, the rest of the format counts as literal.
    if (c == '\'') {
      std::size_t end = f.find('\'', i + 1);
      if (end == std::string_view::npos) end = f.size() - 1;
      out += ToQ(f.substr(i, end - i + 1));
      i = end;
    } else if (c == 'X') {
      while (i + 1 < f.size() && f[i + 1] == 'X') ++i;
      // The whole run of X has been skipped, so any number of them yields one field of three
      // digits.
      out += QStringLiteral("zzz");
    } else if (c == 't') {
      while (i + 1 < f.size() && f[i + 1] == 't') ++i;
      out += QStringLiteral("AP");
    } else {
      out += QChar(c);
    }
  }
  return out;
}

}  // namespace

// ---- Control -----------------------------------------------------------------

Control::Control(Window& owner, int id, ControlKind kind) : owner_(&owner), id_(id), kind_(kind) {
  // Made in the constructor because the factories connect signals with the guard as context before
  // the widget is attached.
  impl().guard = std::make_unique<QObject>();
}

// An explicit reset takes the guard down ahead of the other members. That cuts the connections
// made with it as context and turns the QPointers in the event filters null.
Control::~Control() { impl().guard.reset(); }

// For notifications that Windows sends only for user actions. Code that must report a change in
// any case, such as the text change of an edit field, calls OnCommand directly and bypasses
// quiet_.
void Control::NotifyCommand(int code) {
  if (!quiet_ && owner_) owner_->OnCommand(id_, code);
}

// Fills in the sender, so callers set just the code and its details, and reads nothing back: the
// owner's answer stays in n for the caller. It does not look at quiet_; a caller that should be
// silent during a QuietScope has to test that itself.
void Control::NotifyOwner(Notify& n) {
  n.id = id_;
  n.control = this;
  if (owner_) owner_->OnNotify(n);
}

// The factory sets either combo or list, never both, and edit only beside list. The methods
// therefore test combo and otherwise use list without a further check.
struct ListControl::Impl {
  QComboBox* combo = nullptr;   // drop-down kinds
  QListWidget* list = nullptr;  // list boxes and the list of a simple combo
  QLineEdit* edit = nullptr;    // the edit field of a simple combo
  // Fixed when the control is made and honoured by AddString alone; InsertString puts an entry
  // where it is told to.
  bool sorted = false;
};

// Defined after Impl because destroying the owning pointer needs the complete type.
ListControl::~ListControl() = default;

// One factory per control kind: each makes the control and its widget, with
// what only that kind needs; Create does what every kind shares.
struct ControlFactory {
  // Holds references to what Create was given, so it is good only during the factory call. A
  // connection made by a factory must capture the control or the widget, not these arguments.
  struct Args {
    Window& owner;
    const ControlTemplate& t;
    QWidget* parent;
    QString text;
    Qt::Alignment align;
  };
  struct Made {
    std::unique_ptr<Control> control;
    QWidget* widget = nullptr;
    int height = -1;  // -1: the template's
  };
  using Factory = Made (*)(const Args&);

  // The label gets the text without its marks, while the text as given goes into the property that
  // GetWindowText reads. If both Border and Raised are set, Raised wins because it is applied
  // last.
  static Made StaticText(const Args& a) {
    auto* l = new QLabel(WithoutMnemonic(a.text), a.parent);
    l->setProperty(kTextProperty, a.text);
    l->setAlignment(a.align | Qt::AlignTop);
    l->setWordWrap(true);
    if (a.t.style & style::Border) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (a.t.style & style::Raised) l->setFrameStyle(QFrame::Panel | QFrame::Raised);
    std::unique_ptr<Control> c(new Static(a.owner, a.t.id, a.t.kind));
    if (a.t.style & style::Notify) l->installEventFilter(new ClickFilter(c.get()));
    return {std::move(c), l};
  }

  static Made GroupBox(const Args& a) {
    auto* g = new QGroupBox(a.text, a.parent);
    // As on Windows, the frame's top line runs through the middle of the title.
    g->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));
    // The control is a Button although its widget is no QAbstractButton. The casts in GetCheck,
    // SetCheck and Click fail for it, so it reads as unchecked and ignores the other two.
    return {std::unique_ptr<Control>(new Button(a.owner, a.t.id, a.t.kind)), g};
  }

  // Shared end of the three button factories. Qt emits clicked for a user's click and for
  // Button::Click, but not for setChecked, so SetCheck does not send BN_CLICKED.
  static Made Clickable(const Args& a, QAbstractButton* b) {
    auto* button = new Button(a.owner, a.t.id, a.t.kind);
    QObject::connect(b, &QAbstractButton::clicked, Guard(button),
                     [button] { button->owner()->OnCommand(button->id(), BN_CLICKED); });
    return {std::unique_ptr<Control>(button), b};
  }

  static Made PushButton(const Args& a) {
    auto* p = new QPushButton(a.text, a.parent);
    // Inside a QDialog, Qt would otherwise make buttons auto-default and let the focused one take
    // over the Return key from the button with the Default style.
    p->setAutoDefault(false);
    p->setDefault(a.t.style & style::Default);
    return Clickable(a, p);
  }

  static Made CheckBox(const Args& a) {
    auto* cb = new QCheckBox(a.text, a.parent);
    cb->setTristate(a.t.style & style::ThreeState);
    return Clickable(a, cb);
  }

  static Made RadioButton(const Args& a) {
    auto* r = new QRadioButton(a.text, a.parent);
    r->setAutoExclusive(false);  // the dialog groups them as Windows does
    return Clickable(a, r);
  }

  // A single-line field gets its text in the constructor, before the connection exists, so the
  // first text sends no EN_CHANGE. A multi-line field starts empty and is filled by Create through
  // SetWindowText, which converts the line ends. The length limit, password and number styles
  // apply to the single-line field only.
  static Made EditField(const Args& a) {
    const std::uint32_t s = a.t.style;
    auto* e = new Edit(a.owner, a.t.id, a.t.kind);
    QWidget* w;
    if (s & style::MultiLine) {
      auto* m = new QPlainTextEdit(a.parent);
      m->setReadOnly(s & style::ReadOnly);
      QObject::connect(m, &QPlainTextEdit::textChanged, Guard(e), [e] { e->owner()->OnCommand(e->id(), EN_CHANGE); });
      w = m;
    } else {
      auto* l = new QLineEdit(a.text, a.parent);
      l->setReadOnly(s & style::ReadOnly);
      l->setAlignment(a.align | Qt::AlignVCenter);
      if (s & style::Password) l->setEchoMode(QLineEdit::Password);
      // The validator holds back what the user types, and "[0-9]*" also accepts an empty field.
      // Text set by code is not filtered by it. The line edit is its parent and deletes it.
      if (s & style::Number) l->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), l));
      if (a.t.maxLength > 0) l->setMaxLength(a.t.maxLength);
      // Windows reports every change, also one made by code.
      QObject::connect(l, &QLineEdit::textChanged, Guard(e), [e] { e->owner()->OnCommand(e->id(), EN_CHANGE); });
      w = l;
    }
    w->installEventFilter(new FocusFilter(e, true));
    return {std::unique_ptr<Control>(e), w};
  }

  // A drop-down combo box: a closed box with its list below.
  static Made DropDownCombo(const Args& a) {
    auto* lc = new ComboBox(a.owner, a.t.id, a.t.kind);
    // The private part must exist before anything else runs on the control, since the list methods
    // follow list_ without testing it.
    lc->list_ = std::make_unique<ListControl::Impl>();
    lc->list_->sorted = a.t.style & style::Sorted;
    auto* cb = new QComboBox(a.parent);
    cb->setEditable(!(a.t.style & style::DropDownList));
    // Without this, Return in the edit field would add the typed text to the list.
    cb->setInsertPolicy(QComboBox::NoInsert);
    if (cb->lineEdit()) {
      if (a.t.maxLength > 0) cb->lineEdit()->setMaxLength(a.t.maxLength);
      // textEdited comes from typing only, unlike textChanged, so putting text back with
      // setEditText sends no CBN_EDITCHANGE.
      QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, Guard(lc),
                       [lc] { lc->owner()->OnCommand(lc->id(), CBN_EDITCHANGE); });
    }
    // Goes through NotifyCommand because Qt emits this for changes by code too; a QuietScope then
    // holds it back.
    QObject::connect(cb, &QComboBox::currentIndexChanged, Guard(lc), [lc] { lc->NotifyCommand(CBN_SELCHANGE); });
    lc->list_->combo = cb;
    // The template's height is that of the open list; the closed box takes
    // the height its font needs.
    return {std::unique_ptr<Control>(lc), cb, cb->sizeHint().height()};
  }

  // A list box, or the list of a simple combo box.
  static QListWidget* List(ListControl* lc, const Args& a, QWidget* parent) {
    // Serves both ListBoxKind and ComboBoxKind, which differ in the codes they report: the
    // template's kind decides between CBN_ and LBN_. Selection changes respect quiet_, while a
    // double click can only come from the user and is sent directly.
    lc->list_ = std::make_unique<ListControl::Impl>();
    lc->list_->sorted = a.t.style & style::Sorted;
    auto* lw = new QListWidget(parent);
    lw->setSelectionMode((a.t.style & style::MultiSel) ? QAbstractItemView::MultiSelection
                                                        : QAbstractItemView::SingleSelection);
    const bool combo = a.t.kind == ControlKind::ComboBox;
    QObject::connect(lw, &QListWidget::itemSelectionChanged, Guard(lc),
                     [lc, combo] { lc->NotifyCommand(combo ? CBN_SELCHANGE : LBN_SELCHANGE); });
    QObject::connect(lw, &QListWidget::itemDoubleClicked, Guard(lc),
                     [lc, combo] { lc->owner()->OnCommand(lc->id(), combo ? CBN_DBLCLK : LBN_DBLCLK); });
    lc->list_->list = lw;
    return lw;
  }

  static Made ListBoxKind(const Args& a) {
    auto* lc = new ListBox(a.owner, a.t.id, a.t.kind);
    QListWidget* lw = List(lc, a, a.parent);
    return {std::unique_ptr<Control>(lc), lw};
  }

  static Made ComboBoxKind(const Args& a) {
    if (!(a.t.style & style::Simple)) return DropDownCombo(a);
    // A simple combo: its edit field above its list, always shown.
    auto* lc = new ComboBox(a.owner, a.t.id, a.t.kind);
    auto* box = new QWidget(a.parent);
    // The list is made without a parent; adding it to the layout below gives it to the box, which
    // then owns it.
    QListWidget* lw = List(lc, a, nullptr);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* edit = new QLineEdit(box);
    lc->list_->edit = edit;
    if (a.t.maxLength > 0) edit->setMaxLength(a.t.maxLength);
    layout->addWidget(edit);
    layout->addWidget(lw, 1);
    QObject::connect(edit, &QLineEdit::textEdited, Guard(lc), [lc] { lc->owner()->OnCommand(lc->id(), CBN_EDITCHANGE); });
    // Copies the row that becomes current into the edit field. This also happens within a
    // QuietScope, so SetCurSel updates the text too, and setText does not emit textEdited, so no
    // CBN_EDITCHANGE follows. When no row is current, the text is left as it was.
    QObject::connect(lw, &QListWidget::currentRowChanged, Guard(lc), [lw, edit](int row) {
      if (row >= 0) edit->setText(lw->item(row)->text());
    });
    return {std::unique_ptr<Control>(lc), box};
  }

  static Made ListViewKind(const Args& a) {
    auto* lv = new ListView(a.owner, a.t.id, a.t.kind);
    auto* tw = new QTreeWidget(a.parent);
    tw->setRootIsDecorated(false);
    tw->setUniformRowHeights(true);
    // Starts without columns; InsertColumn adds them. Rows are top-level items of the tree widget,
    // so the row index is the top-level index throughout.
    tw->setColumnCount(0);
    tw->setSelectionMode(QAbstractItemView::SingleSelection);
    tw->setAllColumnsShowFocus(true);
    tw->header()->setStretchLastSection(false);
    tw->header()->setVisible(!(a.t.style & style::NoHeader));
    // Sent for changes by the user and by SelectItem alike, with index -1 when the selection was
    // cleared.
    QObject::connect(tw, &QTreeWidget::itemSelectionChanged, Guard(lv), [lv, tw] {
      Notify n;
      n.code = LVN_ITEMCHANGED;
      QTreeWidgetItem* it = tw->selectedItems().value(0);
      n.index = it ? tw->indexOfTopLevelItem(it) : -1;
      lv->NotifyOwner(n);
    });
    QObject::connect(tw, &QTreeWidget::itemDoubleClicked, Guard(lv), [lv, tw](QTreeWidgetItem* it) {
      Notify n;
      n.code = NM_DBLCLK;
      n.index = tw->indexOfTopLevelItem(it);
      lv->NotifyOwner(n);
    });
    tw->installEventFilter(new FocusFilter(lv, false));
    return {std::unique_ptr<Control>(lv), tw};
  }

  static Made TreeViewKind(const Args& a) {
    auto* tv = new TreeView(a.owner, a.t.id, a.t.kind);
    auto* tree = new KTree(tv);
    tree->setParent(a.parent);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setRootIsDecorated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, Guard(tv), [tv, tree] {
      Notify n;
      n.code = TVN_SELCHANGED;
      n.item = H(tree->selectedItems().value(0));
      // Qt's signal does not say what was selected before, so the last reported item is kept in a
      // property. It is read first and replaced before the owner is told: if the owner changes the
      // selection while handling this, the inner notification already finds the right old item.
      // After A and then B is selected, B is reported with A as oldItem.
      n.oldItem = reinterpret_cast<HTREEITEM>(tree->property("kvoLastSel").value<quintptr>());
      tree->setProperty("kvoLastSel", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(n.item)));
      tv->NotifyOwner(n);
    });
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, Guard(tv), [tv](QTreeWidgetItem* it) {
      Notify n;
      n.code = NM_DBLCLK;
      n.item = H(it);
      tv->NotifyOwner(n);
    });
    // One handler for opening and closing, both sent as TVN_ITEMEXPANDED. It does not pass the
    // direction; the owner can learn it from IsExpanded.
    auto expanded = [tv](QTreeWidgetItem* it) {
      Notify n;
      n.code = TVN_ITEMEXPANDED;
      n.item = H(it);
      tv->NotifyOwner(n);
    };
    QObject::connect(tree, &QTreeWidget::itemExpanded, Guard(tv), expanded);
    QObject::connect(tree, &QTreeWidget::itemCollapsed, Guard(tv), expanded);
    tree->installEventFilter(new FocusFilter(tv, false));
    return {std::unique_ptr<Control>(tv), tree};
  }

  // Makes both the date and the time picker; the kind decides only the format and whether a
  // calendar can drop down. The first date is set before the connection is made and is therefore
  // not reported.
  static Made Picker(const Args& a) {
    auto* p = new DateTimePicker(a.owner, a.t.id, a.t.kind);
    auto* e = new KDateTime(a.parent);
    e->setLocale(QLocale(QLocale::Danish, QLocale::Denmark));
    e->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    // With wrapping, stepping past the last value of a field goes on at the first, for example
    // from 59 seconds to 0.
    e->setWrapping(true);
    e->setAlignment(a.align | Qt::AlignVCenter);
    const bool date = a.t.kind == ControlKind::DatePicker;
    e->setDisplayFormat(date ? QStringLiteral("dd-MM-yyyy") : QStringLiteral("HH:mm:ss"));
    e->setCalendarPopup(date && !(a.t.style & style::UpDownPicker));
    QObject::connect(e, &QDateTimeEdit::dateTimeChanged, Guard(p), [p] {
      // Tested here because NotifyOwner would send the notification even during SetTime or
      // SetFormat.
      if (p->quiet_) return;
      Notify n;
      n.code = DTN_DATETIMECHANGE;
      p->NotifyOwner(n);
    });
    e->installEventFilter(new FocusFilter(p, false));
    return {std::unique_ptr<Control>(p), e};
  }

  static Made HotKey(const Args& a) {
    auto* h = new HotKeyCtrl(a.owner, a.t.id, a.t.kind);
    auto* e = new KHotKey(h);
    e->setParent(a.parent);
    e->setText(QStringLiteral("None"));
    // The property holds the real state, packed as SetHotKey describes, and the text is only its
    // display. Both start out as "no key" here and must change together.
    e->setProperty("kvoHotKey", 0u);
    e->installEventFilter(new FocusFilter(h, false));
    return {std::unique_ptr<Control>(h), e};
  }

  static Made Progress(const Args& a) {
    auto* p = new QProgressBar(a.parent);
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
    return {std::unique_ptr<Control>(new ProgressBar(a.owner, a.t.id, a.t.kind)), p};
  }

  static Made AnimationKind(const Args& a) {
    auto* l = new QLabel(a.parent);
    l->setAlignment(Qt::AlignCenter);
    // Remembered for Open, since no animation is loaded yet.
    l->setProperty("kvoAutoPlay", (a.t.style & style::AutoPlay) != 0);
    return {std::unique_ptr<Control>(new Animation(a.owner, a.t.id, a.t.kind)), l};
  }

  static Made UpDownKind(const Args& a) {
    auto* u = new UpDown(a.owner, a.t.id, a.t.kind);
    auto* k = new KUpDown(u);
    k->setParent(a.parent);
    // Both styles take effect later: GetPos and SetPos ask for kvoBuddyInt before they use the
    // buddy's text, and SetBuddy asks for kvoArrowKeys.
    k->setProperty("kvoBuddyInt", (a.t.style & style::SetBuddyInt) != 0);
    k->setProperty("kvoArrowKeys", (a.t.style & style::ArrowKeys) != 0);
    return {std::unique_ptr<Control>(u), k};
  }

  static Made SizeGrip(const Args& a) {
    return {std::unique_ptr<Control>(new Control(a.owner, a.t.id, a.t.kind)), new QSizeGrip(a.parent)};
  }

  // Returns null for a kind that is not in the table, which Create reports as a failure. A new
  // kind needs its factory and an entry here.
  static Factory For(ControlKind kind) {
    static constexpr std::pair<ControlKind, Factory> kFactories[] = {
        {ControlKind::Static, &StaticText},       {ControlKind::GroupBox, &GroupBox},
        {ControlKind::PushButton, &PushButton},   {ControlKind::CheckBox, &CheckBox},
        {ControlKind::RadioButton, &RadioButton}, {ControlKind::Edit, &EditField},
        {ControlKind::ComboBox, &ComboBoxKind},   {ControlKind::ListBox, &ListBoxKind},
        {ControlKind::ListView, &ListViewKind},   {ControlKind::TreeView, &TreeViewKind},
        {ControlKind::DatePicker, &Picker},       {ControlKind::TimePicker, &Picker},
        {ControlKind::HotKey, &HotKey},           {ControlKind::Progress, &Progress},
        {ControlKind::Animation, &AnimationKind}, {ControlKind::UpDown, &UpDownKind},
        {ControlKind::SizeGrip, &SizeGrip},
    };
    for (const auto& [k, make] : kFactories)
      if (k == kind) return make;
    return nullptr;
  }
};

std::unique_ptr<Control> Control::Create(Window& owner, const ControlTemplate& t, const Rect& px) {
  const std::uint32_t s = t.style;
  // If a template has both styles, Right wins over Center.
  const Qt::Alignment align = (s & style::Right) ? Qt::AlignRight : (s & style::Center) ? Qt::AlignHCenter : Qt::AlignLeft;
  const ControlFactory::Factory make = ControlFactory::For(t.kind);
  if (!make) {
    ReportFailure("a control of an unknown kind was asked for");
    return nullptr;
  }
  ControlFactory::Made made = make({owner, t, owner.widget(), FromUtf8(t.text), align});
  std::unique_ptr<Control> c = std::move(made.control);
  QWidget* w = made.widget;
  // Has to come before the items and the text are set below, because AddString and SetWindowText
  // do nothing without a widget.
  c->AttachWidget(w);
  w->setGeometry(px.left, px.top, px.Width(), made.height >= 0 ? made.height : px.Height());
  w->setEnabled(!(s & style::Disabled));
  w->setVisible(!(s & style::Hidden));
  if (auto* lc = dynamic_cast<ListControl*>(c.get())) {
    // Uses AddString rather than InsertString, so the template's items are put in order when the
    // list is sorted. Template text is UTF-8, whereas these methods take the narrow text that ToQ
    // decodes, hence the way through QString.
    for (const std::string& item : t.items) lc->AddString(FromQ(FromUtf8(item)));
  }
  if (s & style::MultiLine && t.kind == ControlKind::Edit) c->SetWindowText(FromQ(FromUtf8(t.text)));
  return c;
}

// The widget's class picks the branch, and the control's kind is added where one class serves two
// kinds. An animation is also a QLabel, and a hot key field also a QLineEdit; both fall through to
// the window title, so the displayed key is not overwritten. A simple combo is a plain QWidget and
// is recognised by its control class instead.
void Control::SetWindowText(std::string_view ansi) {
  QWidget* w = widget();
  if (!w) return;
  QString q = ToQ(ansi);
  if (auto* l = qobject_cast<QLabel*>(w); l && kind_ == ControlKind::Static) {
    l->setProperty(kTextProperty, q);
    l->setText(WithoutMnemonic(q));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(q);
  } else if (auto* e = qobject_cast<QLineEdit*>(w); e && kind_ == ControlKind::Edit) {
    e->setText(q);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    // Windows ends lines with "\r\n", the Qt widget with "\n". GetWindowText converts back, so
    // "a\r\nb" is returned as it was set.
    m->setPlainText(q.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  } else if (auto* lc = dynamic_cast<ListControl*>(this)) {
    QuietScope quiet(*this);
    // A drop-down without an edit field has no free text, so the call leaves it unchanged rather
    // than looking for a matching entry.
    if (lc->list_->combo && lc->list_->combo->isEditable()) lc->list_->combo->setEditText(q);
    if (lc->list_->edit) lc->list_->edit->setText(q);
  } else {
    w->setWindowTitle(q);
  }
}

std::string Control::GetWindowText() const {
  QWidget* w = widget();
  if (!w) return {};
  // Returns the text with its ampersands, as it was set, and not what the label displays.
  if (auto* l = qobject_cast<QLabel*>(w); l && kind_ == ControlKind::Static) return FromQ(l->property(kTextProperty).toString());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQ(b->text());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQ(e->text());
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    return FromQ(m->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
  }
  if (auto* d = qobject_cast<QDateTimeEdit*>(w)) return FromQ(d->text());
  if (auto* lc = dynamic_cast<const ListControl*>(this)) {
    if (lc->list_->combo) return FromQ(lc->list_->combo->currentText());
    if (lc->list_->edit) return FromQ(lc->list_->edit->text());
    return {};
  }
  return FromQ(w->windowTitle());
}

// ---- Button, Static, Edit ----------------------------------------------------

int Button::GetCheck() const {
  auto* b = qobject_cast<QAbstractButton*>(widget());
  if (!b) return BST_UNCHECKED;
  // Has to be asked before isChecked(), which is also true for a partially checked box.
  if (auto* cb = qobject_cast<QCheckBox*>(b); cb && cb->checkState() == Qt::PartiallyChecked) return BST_INDETERMINATE;
  return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void Button::SetCheck(int state) {
  auto* b = qobject_cast<QAbstractButton*>(widget());
  if (!b) return;
  if (auto* cb = qobject_cast<QCheckBox*>(b)) {
    // For a check box, a nonzero state other than BST_INDETERMINATE checks it; for the other
    // buttons below, only BST_CHECKED does.
    cb->setCheckState(state == BST_INDETERMINATE ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
    return;
  }
  // An exclusive group refuses to clear its checked button; Windows allows it.
  QButtonGroup* group = b->group();
  bool exclusive = group && group->exclusive();
  // Exclusiveness is lifted only to clear a button and restored at once. When a button is being
  // checked it must stay on, because it is what clears the others in the group.
  if (exclusive && !state) group->setExclusive(false);
  b->setChecked(state == BST_CHECKED);
  if (exclusive && !state) group->setExclusive(true);
}

void Button::Click() {
  if (auto* b = qobject_cast<QAbstractButton*>(widget())) {
    // Qt ignores click() on a disabled button without a word, so the case is reported here. On an
    // enabled one, click() emits the signal that sends BN_CLICKED, exactly as a user's click does.
    if (!b->isEnabled()) {
      ReportFailure("click on the disabled button " + std::to_string(id()));
      return;
    }
    b->click();
  }
}

bool Static::SetPicture(const std::string& imagePath, bool stretch) {
  auto* l = qobject_cast<QLabel*>(widget());
  QPixmap pm;
  // The file is loaded before the label is touched, so a missing or unreadable picture leaves the
  // old content on show.
  if (!l || !pm.load(QString::fromStdString(imagePath))) return false;
  l->setScaledContents(stretch);
  l->setPixmap(pm);
  return true;
}

void Control::SetToolTip(std::string_view ansi) {
  if (QWidget* w = widget()) w->setToolTip(ToQ(ansi));
}

void Control::SetFont(std::string_view family, int points, bool bold) {
  QWidget* w = widget();
  if (!w) return;
  QFont f = w->font();
  // An empty family or a size of zero or less keeps the current value, but bold is applied either
  // way: changing only the size of a bold font means passing true again.
  if (!family.empty()) f.setFamily(ToQ(family));
  if (points > 0) f.setPointSize(points);
  f.setBold(bold);
  w->setFont(f);
}

void Static::SetTextColor(COLORREF c) {
  if (QWidget* w = widget()) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    w->setPalette(p);
  }
}

void Edit::SetLimitText(int maxChars) {
  // A limit of zero or less restores 32767, the default maximum of a QLineEdit. A multi-line field
  // is not affected.
  if (auto* e = qobject_cast<QLineEdit*>(widget())) e->setMaxLength(maxChars > 0 ? maxChars : 32767);
}

void Edit::SetReadOnly(bool readOnly) {
  if (auto* e = qobject_cast<QLineEdit*>(widget())) e->setReadOnly(readOnly);
  if (auto* m = qobject_cast<QPlainTextEdit*>(widget())) m->setReadOnly(readOnly);
}

bool Edit::IsReadOnly() const {
  if (auto* e = qobject_cast<QLineEdit*>(widget())) return e->isReadOnly();
  if (auto* m = qobject_cast<QPlainTextEdit*>(widget())) return m->isReadOnly();
  return false;
}

// A negative or too large end means the end of the text. With five characters, (0, -1) selects all
// five and (2, 4) selects two from position 2.
void Edit::SetSel(int start, int end) {
  if (auto* e = qobject_cast<QLineEdit*>(widget())) {
    int len = static_cast<int>(e->text().size());
    int last = end < 0 || end > len ? len : end;
    // QLineEdit takes a start and a length, so the end is converted; an end before the start gives
    // length 0, an empty selection.
    e->setSelection(std::clamp(start, 0, len), std::max(0, last - std::clamp(start, 0, len)));
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(widget())) {
    QTextCursor cur = m->textCursor();
    int len = static_cast<int>(m->toPlainText().size());
    // The first call sets both anchor and cursor, the second moves the cursor alone, and the text
    // between them is selected. An end before the start therefore selects backwards here.
    cur.setPosition(std::clamp(start, 0, len));
    cur.setPosition(end < 0 || end > len ? len : end, QTextCursor::KeepAnchor);
    m->setTextCursor(cur);
  }
}

// ---- ListControl -----------------------------------------------------------------

int ListControl::GetCount() const {
  // A count of zero makes the index checks of the other methods fail, so they return before they
  // reach for a combo or list.
  if (!widget()) return 0;
  return list_->combo ? list_->combo->count() : list_->list->count();
}

std::string ListControl::GetItemText(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return FromQ(list_->combo ? list_->combo->itemText(index) : list_->list->item(index)->text());
}

int ListControl::AddString(std::string_view ansi) {
  if (!list_->sorted) return InsertString(-1, ansi);
  // Sorted lists place a new entry after the entries that compare equal.
  QString q = ToQ(ansi);
  // The scan relies on the entries being in order already. With "alpha" and "Beta" in the list,
  // adding "beta" passes both, since case is ignored and equal entries are passed too, and inserts
  // at 2.
  int n = GetCount(), pos = 0;
  while (pos < n && QString::compare(ToQ(GetItemText(pos)), q, Qt::CaseInsensitive) <= 0) ++pos;
  return InsertString(pos, ansi);
}

int ListControl::InsertString(int index, std::string_view ansi) {
  if (!widget()) return CB_ERR;
  int n = GetCount();
  // An index outside the list appends instead of failing; the index really used is returned.
  if (index < 0 || index > n) index = n;
  QuietScope quiet(*this);
  if (auto* cb = list_->combo) {
    // Qt selects the first entry of an empty box; Windows selects nothing.
    int before = cb->currentIndex();
    QString edit = cb->isEditable() ? cb->currentText() : QString();
    // The item data starts as 0, so an entry without data of its own reads as 0.
    cb->insertItem(index, ToQ(ansi), QVariant::fromValue<qlonglong>(0));
    // Only a box without a selection needs repair; otherwise Qt keeps the same entry selected.
    // Setting the index to -1 also empties the edit field, which is why the text saved before the
    // insertion is put back.
    if (before < 0) {
      cb->setCurrentIndex(-1);
      if (cb->isEditable()) cb->setEditText(edit);
    }
  } else {
    auto* it = new QListWidgetItem(ToQ(ansi));
    it->setData(kDataRole, QVariant::fromValue<qlonglong>(0));
    list_->list->insertItem(index, it);
  }
  return index;
}

// Returns the number of entries left, so removing the last one gives 0, while a bad index gives
// CB_ERR. takeItem hands the list item over to the caller, so it has to be deleted here.
int ListControl::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  QuietScope quiet(*this);
  if (list_->combo) list_->combo->removeItem(index);
  else delete list_->list->takeItem(index);
  return GetCount();
}

void ListControl::ResetContent() {
  if (!widget()) return;
  QuietScope quiet(*this);
  if (auto* cb = list_->combo) {
    // Clearing the combo box would also wipe what the user has typed; that text is saved and put
    // back.
    QString edit = cb->isEditable() ? cb->currentText() : QString();
    cb->clear();
    if (cb->isEditable()) cb->setEditText(edit);
  } else {
    list_->list->clear();
  }
}

bool ListControl::SetItemData(int index, std::intptr_t data) {
  if (index < 0 || index >= GetCount()) return false;
  QVariant v = QVariant::fromValue<qlonglong>(data);
  if (list_->combo) list_->combo->setItemData(index, v, kDataRole);
  else list_->list->item(index)->setData(kDataRole, v);
  return true;
}

std::intptr_t ListControl::GetItemData(int index) const {
  // A bad index cannot be told from an entry whose stored value happens to equal CB_ERR.
  if (index < 0 || index >= GetCount()) return CB_ERR;
  QVariant v = list_->combo ? list_->combo->itemData(index, kDataRole) : list_->list->item(index)->data(kDataRole);
  return static_cast<std::intptr_t>(v.toLongLong());
}

int ListControl::FindStringExact(int startAfter, std::string_view ansi) const {
  int n = GetCount();
  QString q = ToQ(ansi);
  // The search begins behind startAfter, wraps around and looks at startAfter itself last: with 4
  // entries and startAfter 2, the order is 3, 0, 1, 2. Starting after the last entry gives n,
  // which the modulo below turns into 0. An empty list skips the loop, so there is no modulo by
  // zero.
  int start = (startAfter < 0 || startAfter >= n) ? 0 : startAfter + 1;
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    if (QString::compare(ToQ(GetItemText(i)), q, Qt::CaseInsensitive) == 0) return i;
  }
  return CB_ERR;
}

int ListControl::GetCurSel() const {
  if (!widget()) return CB_ERR;
  if (list_->combo) return list_->combo->currentIndex();
  auto rows = list_->list->selectionModel()->selectedRows();
  if (rows.isEmpty()) return CB_ERR;
  // With multiple selection there may be several rows, so the current row is returned, but only if
  // something is selected.
  if (list_->list->selectionMode() == QAbstractItemView::MultiSelection) return list_->list->currentRow();
  return rows.front().row();
}

bool ListControl::SetCurSel(int index) {
  // A negative index is allowed and clears the selection, yet the result is then false, as for an
  // index past the end. SelectByUser has to tell the two apart.
  if (!widget() || index >= GetCount()) return false;
  QuietScope quiet(*this);
  if (list_->combo) {
    list_->combo->setCurrentIndex(index < 0 ? -1 : index);
  } else {
    list_->list->clearSelection();
    list_->list->setCurrentRow(index < 0 ? -1 : index);
    // Depending on the selection mode, making a row current need not select it, so it is selected
    // explicitly after the old selection has been cleared.
    if (index >= 0) list_->list->item(index)->setSelected(true);
  }
  return index >= 0;
}

void ListControl::SelectByUser(int index) {
  // Leaves only when the index was past the end. For -1, SetCurSel also returns false, but the
  // selection was cleared and the owner is still told. The notification is sent here because
  // SetCurSel keeps its change quiet.
  if (!SetCurSel(index) && index >= 0) return;
  NotifyCommand(kind() == ControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void ComboBox::TypeText(std::string_view ansi) {
  SetWindowText(ansi);
  // Setting the text by code does not count as typing, so the notification has to be sent by hand.
  owner()->OnCommand(id(), CBN_EDITCHANGE);
}

bool ListBox::GetSel(int index) const {
  return index >= 0 && index < GetCount() && list_->list->item(index)->isSelected();
}

bool ListBox::SetSel(int index, bool selected) {
  if (index < -1 || index >= GetCount()) return false;
  QuietScope quiet(*this);
  // Index -1 stands for all rows, in an empty list for none, which still counts as success.
  if (index == -1) {
    for (int i = 0; i < GetCount(); ++i) list_->list->item(i)->setSelected(selected);
  } else {
    list_->list->item(index)->setSelected(selected);
  }
  return true;
}

std::vector<int> ListBox::GetSelItems() const {
  std::vector<int> out;
  for (int i = 0; i < GetCount(); ++i)
    if (list_->list->item(i)->isSelected()) out.push_back(i);
  return out;
}

void ListBox::SetTopIndex(int index) {
  if (index >= 0 && index < GetCount()) list_->list->scrollToItem(list_->list->item(index), QAbstractItemView::PositionAtTop);
}

// ---- ListView -------------------------------------------------------------------

namespace {
// Null if there is no widget or it is of another class, so callers need a single test.
QTreeWidget* Table(const Control* c) { return qobject_cast<QTreeWidget*>(c->widget()); }
}  // namespace

int ListView::InsertColumn(int column, std::string_view heading, int format, int width) {
  QTreeWidget* t = Table(this);
  if (!t) return -1;
  int n = t->columnCount();
  if (column < 0 || column > n) column = n;
  // Columns are added left to right; inserting before others relabels.
  if (column == n) t->setColumnCount(n + 1);
  t->headerItem()->setText(column, ToQ(heading));
  Qt::Alignment a = format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
  t->headerItem()->setTextAlignment(column, a | Qt::AlignVCenter);
  // Alignment in Qt belongs to each item and not to the column, so it is remembered per column as
  // "kvoAlign0", "kvoAlign1" and so on, and InsertItem applies it to new rows. Rows that already
  // exist keep the alignment they have.
  t->setProperty(("kvoAlign" + std::to_string(column)).c_str(), static_cast<int>(a));
  t->setColumnWidth(column, width);
  return column;
}

int ListView::GetColumnCount() const { return Table(this) ? Table(this)->columnCount() : 0; }
int ListView::GetColumnWidth(int column) const { return Table(this) ? Table(this)->columnWidth(column) : 0; }

int ListView::InsertItem(int index, std::string_view text, int image) {
  QTreeWidget* t = Table(this);
  if (!t) return -1;
  int n = t->topLevelItemCount();
  if (index < 0 || index > n) index = n;
  auto* it = new QTreeWidgetItem();
  it->setText(0, ToQ(text));
  it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(0));
  for (int c = 0; c < t->columnCount(); ++c) {
    int a = t->property(("kvoAlign" + std::to_string(c)).c_str()).toInt();
    if (a) it->setTextAlignment(c, Qt::Alignment(a) | Qt::AlignVCenter);
  }
  // The image list is looked up when the row is inserted, so SetImageList must be called before
  // rows that should have an icon.
  auto* images = static_cast<const ImageList*>(t->property("kvoImages").value<void*>());
  if (images && image >= 0) it->setIcon(0, Icon(*images, image));
  t->insertTopLevelItem(index, it);
  return index;
}

bool ListView::SetItemText(int index, int column, std::string_view text) {
  QTreeWidget* t = Table(this);
  if (!t || index < 0 || index >= t->topLevelItemCount() || column < 0 || column >= t->columnCount()) return false;
  t->topLevelItem(index)->setText(column, ToQ(text));
  return true;
}

std::string ListView::GetItemText(int index, int column) const {
  QTreeWidget* t = Table(this);
  if (!t || index < 0 || index >= t->topLevelItemCount()) return {};
  return FromQ(t->topLevelItem(index)->text(column));
}

bool ListView::SetItemData(int index, std::intptr_t data) {
  QTreeWidget* t = Table(this);
  if (!t || index < 0 || index >= t->topLevelItemCount()) return false;
  t->topLevelItem(index)->setData(0, kDataRole, QVariant::fromValue<qlonglong>(data));
  return true;
}

std::intptr_t ListView::GetItemData(int index) const {
  QTreeWidget* t = Table(this);
  // Returns 0 for a bad index, unlike the list controls, which return CB_ERR.
  if (!t || index < 0 || index >= t->topLevelItemCount()) return 0;
  return static_cast<std::intptr_t>(t->topLevelItem(index)->data(0, kDataRole).toLongLong());
}

bool ListView::DeleteItem(int index) {
  QTreeWidget* t = Table(this);
  if (!t || index < 0 || index >= t->topLevelItemCount()) return false;
  // takeTopLevelItem detaches the row and passes ownership to the caller.
  delete t->takeTopLevelItem(index);
  return true;
}

void ListView::DeleteAllItems() {
  if (QTreeWidget* t = Table(this)) t->clear();
}

int ListView::GetItemCount() const { return Table(this) ? Table(this)->topLevelItemCount() : 0; }

void ListView::SelectItem(int index) {
  QTreeWidget* t = Table(this);
  if (!t) return;
  if (index < 0 || index >= t->topLevelItemCount()) {
    t->clearSelection();
    return;
  }
  t->setCurrentItem(t->topLevelItem(index));
}

int ListView::GetSelectedItem() const {
  QTreeWidget* t = Table(this);
  if (!t) return -1;
  QTreeWidgetItem* it = t->selectedItems().value(0);
  return it ? t->indexOfTopLevelItem(it) : -1;
}

void ListView::EnsureVisible(int index) {
  QTreeWidget* t = Table(this);
  if (t && index >= 0 && index < t->topLevelItemCount()) t->scrollToItem(t->topLevelItem(index));
}

void ListView::SetImageList(const ImageList* images) {
  if (QTreeWidget* t = Table(this)) {
    // Only the pointer is stored, so the list must outlive its use by InsertItem. The const is
    // cast away because the variant holds a void*; InsertItem adds it again before reading.
    t->setProperty("kvoImages", QVariant::fromValue<void*>(const_cast<ImageList*>(images)));
    if (images) t->setIconSize(QSize(images->GetImageSize().cx, images->GetImageSize().cy));
  }
}

// ---- TreeView ---------------------------------------------------------------------

namespace {
// KTree has no Q_OBJECT macro of its own, so qobject_cast could not tell it from a plain
// QTreeWidget.
KTree* Tree(const Control* c) { return dynamic_cast<KTree*>(c->widget()); }
}  // namespace

HTREEITEM TreeView::TVI_LAST() { return reinterpret_cast<HTREEITEM>(&g_lastSentinel); }

HTREEITEM TreeView::InsertItem(std::string_view text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
  KTree* t = Tree(this);
  if (!t) return nullptr;
  auto* it = new QTreeWidgetItem();
  it->setText(0, ToQ(text));
  it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(0));
  it->setData(0, kImageRole, image);
  it->setData(0, kSelImageRole, selectedImage);
  it->setData(0, kOverlayRole, 0);
  // A null parent means the top level, which Qt handles through the tree and not through an item;
  // hence the two forms of each call below.
  QTreeWidgetItem* p = Q(parent);
  int count = p ? p->childCount() : t->topLevelItemCount();
  int pos;
  // Null inserts as the first child and TVI_LAST as the last. Otherwise the new item goes behind
  // `after`: if that is child 1 of 3, the position is 2. For an item that is no child of this
  // parent the index is -1, which gives position 0 and is corrected to an append.
  if (after == nullptr) pos = 0;
  else if (after == TVI_LAST()) pos = count;
  else pos = (p ? p->indexOfChild(Q(after)) : t->indexOfTopLevelItem(Q(after))) + 1;
  if (pos <= 0 && after != nullptr) pos = count;   // an `after` that is not a child appends
  if (p) p->insertChild(pos, it);
  else t->insertTopLevelItem(pos, it);
  // The image roles alone show nothing; this turns them into the icon.
  t->Refresh(it);
  return H(it);
}

namespace {
// The item last reported selected is forgotten when it goes, so no
// notification hands out a deleted item.
void ForgetSelection(KTree* t, QTreeWidgetItem* going) {
  auto last = reinterpret_cast<QTreeWidgetItem*>(t->property("kvoLastSel").value<quintptr>());
  // Deleting an item deletes everything below it, so the search goes from the remembered item up
  // through its parents: if the item being deleted is among them, the remembered one goes too. A
  // null `going` stands for the whole tree.
  for (QTreeWidgetItem* p = last; p; p = p->parent()) {
    if (!going || p == going) {
      t->setProperty("kvoLastSel", QVariant::fromValue<quintptr>(0));
      return;
    }
  }
}
}  // namespace

bool TreeView::DeleteItem(HTREEITEM item) {
  KTree* t = Tree(this);
  if (!t || !item) return false;
  // Must happen before the delete, because the search follows parent pointers through items that
  // the delete frees.
  ForgetSelection(t, Q(item));
  delete Q(item);
  return true;
}

void TreeView::DeleteAllItems() {
  if (KTree* t = Tree(this)) {
    ForgetSelection(t, nullptr);
    t->clear();
  }
}

int TreeView::GetCount() const {
  KTree* t = Tree(this);
  if (!t) return 0;
  int n = 0;
  // Counts all levels, including items in closed branches, by visiting each one, so the cost grows
  // with the tree.
  for (QTreeWidgetItemIterator it(t); *it; ++it) ++n;
  return n;
}

HTREEITEM TreeView::GetRootItem() const {
  KTree* t = Tree(this);
  return t && t->topLevelItemCount() ? H(t->topLevelItem(0)) : nullptr;
}

HTREEITEM TreeView::GetChildItem(HTREEITEM item) const {
  // A null item stands for the invisible root, whose first child is the first top-level item. A
  // walk over the whole tree can therefore start from null.
  if (!item) return GetRootItem();
  return Q(item)->childCount() ? H(Q(item)->child(0)) : nullptr;
}

HTREEITEM TreeView::GetNextSiblingItem(HTREEITEM item) const {
  KTree* t = Tree(this);
  if (!t || !item) return nullptr;
  QTreeWidgetItem* p = Q(item)->parent();
  int i = p ? p->indexOfChild(Q(item)) : t->indexOfTopLevelItem(Q(item));
  int n = p ? p->childCount() : t->topLevelItemCount();
  // Covers both an item that was not found, with index -1, and the last sibling.
  if (i < 0 || i + 1 >= n) return nullptr;
  return H(p ? p->child(i + 1) : t->topLevelItem(i + 1));
}

HTREEITEM TreeView::GetPrevSiblingItem(HTREEITEM item) const {
  KTree* t = Tree(this);
  if (!t || !item) return nullptr;
  QTreeWidgetItem* p = Q(item)->parent();
  int i = p ? p->indexOfChild(Q(item)) : t->indexOfTopLevelItem(Q(item));
  if (i <= 0) return nullptr;
  return H(p ? p->child(i - 1) : t->topLevelItem(i - 1));
}

HTREEITEM TreeView::GetParentItem(HTREEITEM item) const { return item ? H(Q(item)->parent()) : nullptr; }
bool TreeView::ItemHasChildren(HTREEITEM item) const { return item && Q(item)->childCount() > 0; }
std::string TreeView::GetItemText(HTREEITEM item) const { return item ? FromQ(Q(item)->text(0)) : std::string(); }

bool TreeView::SetItemText(HTREEITEM item, std::string_view text) {
  if (!item) return false;
  Q(item)->setText(0, ToQ(text));
  return true;
}

bool TreeView::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  KTree* t = Tree(this);
  if (!t || !item) return false;
  Q(item)->setData(0, kImageRole, image);
  Q(item)->setData(0, kSelImageRole, selectedImage);
  t->Refresh(Q(item));
  return true;
}

bool TreeView::GetItemImage(HTREEITEM item, int* image, int* selectedImage) const {
  if (!item) return false;
  // Either output pointer may be null if the caller wants only the other value.
  if (image) *image = Q(item)->data(0, kImageRole).toInt();
  if (selectedImage) *selectedImage = Q(item)->data(0, kSelImageRole).toInt();
  return true;
}

bool TreeView::SetItemData(HTREEITEM item, std::intptr_t data) {
  if (!item) return false;
  Q(item)->setData(0, kDataRole, QVariant::fromValue<qlonglong>(data));
  return true;
}

std::intptr_t TreeView::GetItemData(HTREEITEM item) const {
  return item ? static_cast<std::intptr_t>(Q(item)->data(0, kDataRole).toLongLong()) : 0;
}

bool TreeView::SetItemOverlay(HTREEITEM item, int overlay) {
  KTree* t = Tree(this);
  // An overlay outside 0 to 15 is refused and leaves the item as it was.
  if (!t || !item || overlay < 0 || overlay > 15) return false;
  Q(item)->setData(0, kOverlayRole, overlay);
  t->Refresh(Q(item));
  return true;
}

int TreeView::GetItemOverlay(HTREEITEM item) const { return item ? Q(item)->data(0, kOverlayRole).toInt() : 0; }

bool TreeView::SetItemBold(HTREEITEM item, bool bold) {
  if (!item) return false;
  QFont f = Q(item)->font(0);
  f.setBold(bold);
  Q(item)->setFont(0, f);
  return true;
}

bool TreeView::IsItemBold(HTREEITEM item) const { return item && Q(item)->font(0).bold(); }

bool TreeView::Expand(HTREEITEM item, unsigned code) {
  if (!Tree(this) || !item) return false;
  QTreeWidgetItem* it = Q(item);
  bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !it->isExpanded());
  // An unknown code is rejected before anything changes. Real changes go through setExpanded,
  // whose signals send TVN_ITEMEXPANDED as if the user had opened or closed the item.
  if (code != TVE_EXPAND && code != TVE_COLLAPSE && code != TVE_TOGGLE) return false;
  it->setExpanded(expand);
  return true;
}

bool TreeView::IsExpanded(HTREEITEM item) const { return item && Q(item)->isExpanded(); }

// Follows the same steps as a selection by the user: ask with TVN_SELCHANGING, stop on a veto,
// then change, after which the tree's signal sends TVN_SELCHANGED. Null clears the selection.
// Choosing what is already selected succeeds without a notification.
bool TreeView::SelectItem(HTREEITEM item) {
  KTree* t = Tree(this);
  if (!t) return false;
  QTreeWidgetItem* current = t->selectedItems().value(0);
  if (Q(item) == current) return true;
  Notify n;
  n.code = TVN_SELCHANGING;
  n.item = item;
  n.oldItem = H(current);
  NotifyOwner(n);
  if (n.result) return false;
  // Tells selectionCommand that the owner has agreed already, so the question is not put twice.
  t->asking = true;
  if (item) {
    t->setCurrentItem(Q(item), 0, QItemSelectionModel::ClearAndSelect);
  } else {
    t->clearSelection();
  }
  t->asking = false;
  return true;
}

HTREEITEM TreeView::GetSelectedItem() const {
  KTree* t = Tree(this);
  return t ? H(t->selectedItems().value(0)) : nullptr;
}

void TreeView::EnsureVisible(HTREEITEM item) {
  if (KTree* t = Tree(this); t && item) t->scrollToItem(Q(item));
}

Rect TreeView::GetItemRect(HTREEITEM item, bool textOnly) const {
  KTree* t = Tree(this);
  if (!t || !item) return {};
  QRect r = t->visualItemRect(Q(item));
  // An item without a visible area, for instance inside a closed branch, gives an empty rectangle.
  if (r.isEmpty()) return {};
  if (textOnly) {
    // The label starts 2 pixels in, and behind the icon and a gap of 4 if there is one: with an
    // icon 16 wide that is 22 pixels from the item's left edge. HitTest relies on the same
    // figures.
    int left = r.left() + 2;
    if (!Q(item)->icon(0).isNull()) left += t->iconSize().width() + 4;
    QFontMetrics fm(Q(item)->font(0));
    r = QRect(left, r.top(), fm.horizontalAdvance(Q(item)->text(0)) + 6, r.height());
  }
  // QRect's right() is the last pixel inside, while Rect ends one past it: left 20 and width 100
  // give right() 119 and an edge of 120.
  return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

HTREEITEM TreeView::HitTest(Point p, unsigned* flags) const {
  KTree* t = Tree(this);
  unsigned f = TVHT_NOWHERE;
  QTreeWidgetItem* it = t ? t->itemAt(QPoint(p.x, p.y)) : nullptr;
  if (it) {
    Rect whole = GetItemRect(H(it), false);
    Rect label = GetItemRect(H(it), true);
    // Checked from left to right. With an item starting at 20 and an icon 16 wide, the label
    // starts at 42: x = 10 is the indent, 30 the icon, 50 the label, and anything past the label's
    // text is to its right. Without an icon, the small gap before the label counts as indent.
    if (p.x < whole.left) f = TVHT_ONITEMINDENT;
    else if (p.x >= label.left && p.x < label.right) f = TVHT_ONITEMLABEL;
    else if (p.x < label.left) f = Q(H(it))->icon(0).isNull() ? TVHT_ONITEMINDENT : TVHT_ONITEMICON;
    else f = TVHT_ONITEMRIGHT;
  }
  if (flags) *flags = f;
  return H(it);
}

void TreeView::SetImageList(const ImageList* images) {
  KTree* t = Tree(this);
  if (!t) return;
  t->images = images;
  if (images) t->setIconSize(QSize(images->GetImageSize().cx, images->GetImageSize().cy));
  // Existing items carry icons made from the former list, so they are all redone; with null they
  // lose their icons.
  for (QTreeWidgetItemIterator it(t); *it; ++it) t->Refresh(*it);
}

void TreeView::SetExpandOnDoubleClick(bool expand) {
  if (KTree* t = Tree(this)) t->setExpandsOnDoubleClick(expand);
}

void TreeView::SetColors(COLORREF background, COLORREF text) {
  if (KTree* t = Tree(this)) {
    QPalette p = t->palette();
    p.setColor(QPalette::Base, QColor(GetRValue(background), GetGValue(background), GetBValue(background)));
    p.setColor(QPalette::Text, QColor(GetRValue(text), GetGValue(text), GetBValue(text)));
    t->setPalette(p);
  }
}

// ---- DateTimePicker ---------------------------------------------------------------

namespace {
KDateTime* Picker(const Control* c) { return dynamic_cast<KDateTime*>(c->widget()); }
}  // namespace

void DateTimePicker::SetFormat(std::string_view format) {
  if (KDateTime* p = Picker(this)) {
    // A new format may change the value or the fields that hold it, and that must not look like an
    // edit by the user.
    QuietScope quiet(*this);
    p->setDisplayFormat(PickerFormat(format));
  }
}

kvo::sys::LocalTime DateTimePicker::GetTime() const {
  kvo::sys::LocalTime t;
  KDateTime* p = Picker(this);
  if (!p) return t;
  QDateTime dt = p->dateTime();
  t.year = dt.date().year();
  t.month = dt.date().month();
  t.day = dt.date().day();
  // Qt counts from Monday as 1 to Sunday as 7; the remainder gives Sunday 0, Monday 1 and Saturday
  // 6, as Windows does.
  t.dayOfWeek = dt.date().dayOfWeek() % 7;
  t.hour = dt.time().hour();
  t.minute = dt.time().minute();
  t.second = dt.time().second();
  t.millisecond = dt.time().msec();
  return t;
}

void DateTimePicker::SetTime(const kvo::sys::LocalTime& t) {
  KDateTime* p = Picker(this);
  if (!p) return;
  QDate d(t.year, t.month, t.day);
  QTime tm(t.hour, t.minute, t.second, t.millisecond);
  // Like Windows, a date or time that does not exist changes nothing.
  if (!d.isValid() || !tm.isValid()) return;
  QuietScope quiet(*this);
  p->setDateTime(QDateTime(d, tm));
}

void DateTimePicker::SetFieldKeyHook(std::function<bool(unsigned)> hook) {
  if (KDateTime* p = Picker(this)) p->hook = std::move(hook);
}

bool DateTimePicker::InMillisecondField() const {
  KDateTime* p = Picker(this);
  return p && p->currentSection() == QDateTimeEdit::MSecSection;
}

void DateTimePicker::SelectField(int index) {
  if (KDateTime* p = Picker(this)) p->setCurrentSectionIndex(index);
}

// Sends a press and a release straight to the widget, so the key takes the same path as a real
// one, including the hook for the milliseconds field, and has been handled when this returns.
void DateTimePicker::PressKey(unsigned vk) {
  KDateTime* p = Picker(this);
  if (!p) return;
  int key = QtKeyFromVirtualKey(vk);
  bool pad = vk >= VK_NUMPAD0 && vk <= VK_DIVIDE;
  QString text;
  // Qt's editors insert the text of a key event and not its key code, so digits must bring their
  // text along. The virtual-key codes of the digit row equal their ASCII codes; those of the
  // number pad are moved there, so VK_NUMPAD5 becomes '5'.
  if (vk >= '0' && vk <= '9') text = QChar(static_cast<char16_t>(vk));
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) text = QChar(static_cast<char16_t>('0' + vk - VK_NUMPAD0));
  QKeyEvent press(QEvent::KeyPress, key, pad ? Qt::KeypadModifier : Qt::NoModifier, text);
  QCoreApplication::sendEvent(p, &press);
  QKeyEvent release(QEvent::KeyRelease, key, pad ? Qt::KeypadModifier : Qt::NoModifier, text);
  QCoreApplication::sendEvent(p, &release);
}

// ---- HotKeyCtrl --------------------------------------------------------------------

unsigned HotKeyCtrl::GetHotKey() const {
  QWidget* w = widget();
  return w ? w->property("kvoHotKey").toUInt() : 0;
}

void HotKeyCtrl::SetHotKey(unsigned vk, unsigned modifiers) {
  QWidget* w = widget();
  if (!w) return;
  // The key sits in the low byte and the modifiers in the byte above: key 0x41 with
  // HOTKEYF_CONTROL (2) is stored as 0x241. The masks keep the two from running into each other.
  vk &= 0xFF;
  modifiers &= 0x0F;
  w->setProperty("kvoHotKey", vk | (modifiers << 8));
  std::string text;
  if (vk) {
    if (modifiers & HOTKEYF_CONTROL) text += "Ctrl + ";
    if (modifiers & HOTKEYF_SHIFT) text += "Shift + ";
    if (modifiers & HOTKEYF_ALT) text += "Alt + ";
    text += KeyName(vk, (modifiers & HOTKEYF_EXT) != 0);
  } else {
    text = "None";
  }
  // The cast holds because the HotKey factory gives this control a KHotKey, which is a QLineEdit.
  static_cast<QLineEdit*>(w)->setText(ToQ(text));
}

void HotKeyCtrl::SetRules(unsigned invalidCombinations, unsigned replacementModifiers) {
  if (QWidget* w = widget()) {
    // Until this is called, both properties read as 0, so PressKey forbids no combination.
    w->setProperty("kvoInvalid", invalidCombinations);
    w->setProperty("kvoReplace", replacementModifiers);
  }
}

void HotKeyCtrl::PressKey(unsigned vk, unsigned modifiers) {
  QWidget* w = widget();
  if (!w) return;
  unsigned mods = modifiers & (HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT);
  // Indexed by the modifier bits, with Shift 1, Control 2 and Alt 4: Shift and Control give 3,
  // which is HKCOMB_SC. The mask above keeps the index within 0 to 7.
  static constexpr unsigned kCombination[8] = {HKCOMB_NONE, HKCOMB_S, HKCOMB_C, HKCOMB_SC,
                                               HKCOMB_A,    HKCOMB_SA, HKCOMB_CA, HKCOMB_SCA};
  // A forbidden combination is not rejected but gets the replacement modifiers. If HKCOMB_S is
  // forbidden and the replacement is Control with Alt, Shift+A is stored as Ctrl+Alt+A. The
  // replacement itself is not checked again.
  if (w->property("kvoInvalid").toUInt() & kCombination[mods]) mods = w->property("kvoReplace").toUInt() & 0x07;
  // Added only after the lookup, because this flag would push the index beyond the table.
  if (IsExtendedKey(vk)) mods |= HOTKEYF_EXT;
  SetHotKey(vk, mods);
  // Sent after the key is stored, so the owner can read the new value at once. SetHotKey on its
  // own sends nothing.
  owner()->OnCommand(id(), EN_CHANGE);
}

// ---- ProgressBar, Animation -----------------------------------------------------------

void ProgressBar::SetRange(int lower, int upper) {
  if (auto* p = qobject_cast<QProgressBar*>(widget())) p->setRange(lower, upper);
}
void ProgressBar::SetPos(int pos) {
  // QProgressBar ignores a value outside its range, so it is clamped to stop at the nearest end.
  if (auto* p = qobject_cast<QProgressBar*>(widget())) p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
}
int ProgressBar::GetPos() const {
  auto* p = qobject_cast<QProgressBar*>(widget());
  return p ? p->value() : 0;
}

namespace {
QMovie* MovieOf(const Control* c) {
  auto* l = qobject_cast<QLabel*>(c->widget());
  return l ? l->movie() : nullptr;
}
}  // namespace

bool Animation::Open(const std::string& path) {
  auto* l = qobject_cast<QLabel*>(widget());
  if (!l) return false;
  // The old animation goes first, so a failed Open leaves the control without one.
  Close();
  auto* movie = new QMovie(QString::fromStdString(path), QByteArray(), l);
  if (!movie->isValid()) {
    delete movie;
    return false;
  }
  l->setMovie(movie);
  // Shows the first frame even if the animation is not started.
  movie->jumpToFrame(0);
  if (l->property("kvoAutoPlay").toBool()) movie->start();
  return true;
}

void Animation::Play() {
  if (QMovie* m = MovieOf(this)) m->start();
}
void Animation::Stop() {
  // Pausing keeps the current frame on show, and a later Play goes on from there.
  if (QMovie* m = MovieOf(this)) m->setPaused(true);
}
void Animation::Close() {
  auto* l = qobject_cast<QLabel*>(widget());
  if (QMovie* m = MovieOf(this)) {
    // The label lets go of the movie before it is deleted, so it never refers to a movie that is
    // gone.
    l->setMovie(nullptr);
    delete m;
  }
}
bool Animation::IsPlaying() const {
  QMovie* m = MovieOf(this);
  return m && m->state() == QMovie::Running;
}

// ---- UpDown --------------------------------------------------------------------------

UpDown::~UpDown() = default;

void UpDown::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // Brings the stored position into the new range and shows it in the buddy: 50 becomes 20 when
  // the range shrinks to 0 to 20.
  SetPos(pos_);
}

void UpDown::GetRange(int* lower, int* upper) const {
  if (lower) *lower = lower_;
  if (upper) *upper = upper_;
}

int UpDown::GetPos() const {
  if (buddy_ && widget() && widget()->property("kvoBuddyInt").toBool()) {
    bool ok = false;
    // A number typed into the buddy is not stored in pos_ when it is typed, so the text is read
    // each time and limited to the range. Text that is not a number falls back to the last stored
    // position.
    int v = ToQ(buddy_->GetWindowText()).trimmed().toInt(&ok);
    if (ok) return std::clamp(v, std::min(lower_, upper_), std::max(lower_, upper_));
  }
  return pos_;
}

void UpDown::SetPos(int pos) {
  // The lower bound may be the larger number, as Windows allows, so the ends are sorted first;
  // std::clamp needs them in order.
  pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
  if (buddy_ && widget() && widget()->property("kvoBuddyInt").toBool()) buddy_->SetWindowText(std::to_string(pos_));
}

void UpDown::SetBuddy(Control* buddy) {
  buddy_ = buddy;
  if (buddy_ && buddy_->widget() && widget() && widget()->property("kvoArrowKeys").toBool()) {
    // The arrows' widget is the filter's parent, so the filter disappears together with it.
    buddy_->widget()->installEventFilter(new ArrowKeyFilter(this, widget()));
  }
  // Puts the current position into the new buddy straight away.
  SetPos(pos_);
}

void UpDown::Step(int delta) {
  Notify n;
  n.code = UDN_DELTAPOS;
  n.delta = delta;
  // Read before the owner is asked, so the position reported and the one the step starts from are
  // the same. A nonzero result cancels the step. At 10 in a range of 0 to 10, a step up is still
  // announced, but SetPos limits 11 to 10.
  int current = GetPos();
  n.pos = current;
  NotifyOwner(n);
  if (n.result) return;
  SetPos(current + delta);
}

}  // namespace kvo::ui
