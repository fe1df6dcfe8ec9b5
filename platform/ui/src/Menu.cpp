#include "kvo/ui/Menu.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <mutex>
#include <unordered_set>

#include "Private.h"
#include "kvo/com/Threads.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::ui {

namespace {
struct Entry {
  unsigned id = 0;
  unsigned flags = 0;   // MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED, MFT_RADIOCHECK
  std::string text;     // Windows-1252
  std::unique_ptr<Menu> popup;
};
}  // namespace

struct Menu::Impl {
  Menu* self = nullptr;
  bool bar = false;
  Menu* parent = nullptr;
  std::vector<Entry> entries;
  QPointer<QMenu> qmenu;       // a popup's Qt menu, made when first shown
  QPointer<QMenuBar> qbar;     // a menu bar's widget, set by its frame
  FrameWindow* frame = nullptr;// the frame of a menu bar
  bool tracking = false;       // a popup of the bar tracked by code answers there

  ~Impl() { delete qmenu; }

  Menu* Root() {
    Menu* m = self;
    while (m->impl().parent) m = m->impl().parent;
    return m;
  }

  // The entry `item` names: by position here, or by command id here and in
  // the popups below.
  std::pair<Impl*, int> Find(unsigned item, unsigned flags) {
    if (flags & MF_BYPOSITION) {
      return item < entries.size() ? std::pair(this, static_cast<int>(item)) : std::pair<Impl*, int>(nullptr, -1);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      if (!e.popup && !(e.flags & MF_SEPARATOR) && e.id == item) return {this, static_cast<int>(i)};
      if (e.popup) {
        auto found = e.popup->impl().Find(item, flags);
        if (found.first) return found;
      }
    }
    return {nullptr, -1};
  }

  QMenu* EnsureQMenu() {
    if (!qmenu) {
      qmenu = new QMenu();
      QObject::connect(qmenu, &QMenu::aboutToShow, [this] {
        if (FrameWindow* f = Root()->impl().frame) f->OnInitMenuPopup(*self);
        Rebuild();
      });
      QObject::connect(qmenu, &QMenu::aboutToHide, [this] {
        if (FrameWindow* f = Root()->impl().frame) f->SetMessageText({});
      });
      Rebuild();
    }
    return qmenu;
  }

  // The Qt action that shows one entry in `target`.
  QAction* MakeAction(Entry& e, QWidget* target) {
    QAction* a;
    if (e.flags & MF_SEPARATOR) {
      a = new QAction(target);
      a->setSeparator(true);
    } else if (e.popup) {
      QMenu* sub = e.popup->impl().EnsureQMenu();
      sub->setTitle(ToQ(e.text));
      a = sub->menuAction();
    } else {
      a = new QAction(ToQ(e.text), target);
      a->setData(e.id);
      // Items of a frame's menu bar send their command to the frame.
      const unsigned id = e.id;
      QObject::connect(a, &QAction::triggered, [this, id] {
        Impl& root = Root()->impl();
        if (root.frame && !root.tracking) root.frame->OnCommand(static_cast<int>(id), CMD_MENU);
      });
      QObject::connect(a, &QAction::hovered, [this, id] {
        if (FrameWindow* f = Root()->impl().frame) f->SetMessageText(f->GetMessageString(id));
      });
      if (e.flags & (MF_CHECKED | MFT_RADIOCHECK)) {
        a->setCheckable(true);
        a->setChecked(e.flags & MF_CHECKED);
        if (e.flags & MFT_RADIOCHECK) (new QActionGroup(a))->addAction(a);
      }
    }
    a->setEnabled(!(e.flags & (MF_GRAYED | MF_DISABLED)));
    return a;
  }

  void Fill(QWidget* target) {
    for (Entry& e : entries) target->addAction(MakeAction(e, target));
  }

  void Rebuild() {
    if (qmenu) {
      qmenu->clear();
      Fill(qmenu);
    }
    if (qbar) {
      qbar->clear();
      Fill(qbar);
    }
  }

  // After a change: a menu bar or a shown popup follows at once; the others
  // catch up when they are next shown.
  void Changed() {
    if (qbar || (qmenu && qmenu->isVisible())) Rebuild();
  }

  // After an entry was inserted at `pos` or removed from it: a menu bar
  // takes or drops the one action there, as a whole rebuild would leave it
  // (the commands add their popups one by one while the editor starts, and
  // each rebuild made every action of the bar anew). A bar whose actions do
  // not match its entries one to one, and everything else, follow Changed.
  void Inserted(int pos) {
    if (qbar && !qmenu) {
      const QList<QAction*> shown = qbar->actions();
      if (shown.size() + 1 == static_cast<qsizetype>(entries.size())) {
        qbar->insertAction(pos < shown.size() ? shown[pos] : nullptr, MakeAction(entries[pos], qbar));
        return;
      }
    }
    Changed();
  }
  void Removed(int pos) {
    if (qbar && !qmenu) {
      const QList<QAction*> shown = qbar->actions();
      if (shown.size() == static_cast<qsizetype>(entries.size()) + 1) {
        QAction* a = shown[pos];
        qbar->removeAction(a);
        // As a rebuild clears the bar: what the bar made goes, a popup's
        // own action stays with its popup.
        if (a->parent() == qbar && a->associatedObjects().isEmpty()) delete a;
        return;
      }
    }
    Changed();
  }
};

namespace {
// Every menu alive, so that an address from outside is checked without
// being followed.
struct LiveMenus {
  std::mutex mutex;
  std::unordered_set<const Menu*> menus;
};
// Never destroyed: a menu kept by some static may end after the statics
// of this file have.
LiveMenus& Live() {
  static union Kept {
    LiveMenus live;
    Kept() : live() {}
    ~Kept() {}
  } kept;
  return kept.live;
}
}  // namespace

Menu::Menu(bool bar) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->bar = bar;
  LiveMenus& live = Live();
  std::lock_guard lock(live.mutex);
  live.menus.insert(this);
}

Menu::~Menu() {
  LiveMenus& live = Live();
  std::lock_guard lock(live.mutex);
  live.menus.erase(this);
}

Menu* Menu::FromAddress(std::uintptr_t address) {
  LiveMenus& live = Live();
  std::lock_guard lock(live.mutex);
  const auto it = live.menus.find(reinterpret_cast<const Menu*>(address));
  return it == live.menus.end() ? nullptr : const_cast<Menu*>(*it);
}

Menu* Menu::Root() const { return impl_->Root(); }

std::unique_ptr<Menu> Menu::CreateMenuBar() { return std::unique_ptr<Menu>(new Menu(true)); }
std::unique_ptr<Menu> Menu::CreatePopup() { return std::unique_ptr<Menu>(new Menu(false)); }

std::unique_ptr<Menu> Menu::FromTemplate(const std::vector<MenuItemTemplate>& items, bool menuBar) {
  auto m = menuBar ? CreateMenuBar() : CreatePopup();
  for (const MenuItemTemplate& t : items) {
    std::string text = kvo::sys::Utf8ToAnsi(t.text);
    if (!t.popup.empty()) {
      m->AppendPopup(FromTemplate(t.popup, false), text, t.flags);
    } else if (t.text.empty() && t.id == 0) {
      m->AppendItem(MF_SEPARATOR, 0, "");
    } else {
      m->AppendItem(t.flags, t.id, text);
    }
  }
  return m;
}

bool Menu::IsMenuBar() const { return impl_->bar; }
int Menu::GetItemCount() const { return static_cast<int>(impl_->entries.size()); }

unsigned Menu::GetItemID(int pos) const {
  if (pos < 0 || pos >= GetItemCount()) return MENU_NOTFOUND;
  const Entry& e = impl_->entries[pos];
  if (e.popup) return MENU_NOTFOUND;
  return (e.flags & MF_SEPARATOR) ? 0 : e.id;
}

Menu* Menu::GetSubMenu(int pos) const {
  if (pos < 0 || pos >= GetItemCount()) return nullptr;
  return impl_->entries[pos].popup.get();
}

std::string Menu::GetString(unsigned item, unsigned flags) const {
  auto [m, i] = impl_->Find(item, flags);
  return m ? m->entries[i].text : std::string();
}

unsigned Menu::GetState(unsigned item, unsigned flags) const {
  auto [m, i] = impl_->Find(item, flags);
  if (!m) return MENU_NOTFOUND;
  const Entry& e = m->entries[i];
  return (e.flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MFT_RADIOCHECK)) | (e.popup ? MF_POPUP : 0);
}

int Menu::FindByText(std::string_view ansi) const {
  for (std::size_t i = 0; i < impl_->entries.size(); ++i)
    if (impl_->entries[i].text == ansi && !(impl_->entries[i].flags & MF_SEPARATOR)) return static_cast<int>(i);
  return -1;
}

bool Menu::AppendItem(unsigned flags, unsigned id, std::string_view ansi) {
  return InsertItem(MENU_NOTFOUND, MF_BYPOSITION | flags, id, ansi);
}

bool Menu::AppendPopup(std::unique_ptr<Menu> popup, std::string_view ansi, unsigned flags) {
  return InsertPopup(MENU_NOTFOUND, MF_BYPOSITION | flags, std::move(popup), ansi);
}

bool Menu::InsertItem(unsigned item, unsigned flags, unsigned id, std::string_view ansi) {
  Impl* target = impl_.get();
  int pos = GetItemCount();
  if (flags & MF_BYPOSITION) {
    if (item < static_cast<unsigned>(GetItemCount())) pos = static_cast<int>(item);
  } else {
    auto found = impl_->Find(item, flags);
    if (!found.first) return false;
    std::tie(target, pos) = found;
  }
  Entry e;
  e.flags = flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED | MFT_RADIOCHECK);
  e.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (!(flags & MF_SEPARATOR)) e.text = std::string(ansi);
  target->entries.insert(target->entries.begin() + pos, std::move(e));
  target->Inserted(pos);
  return true;
}

bool Menu::InsertPopup(unsigned item, unsigned flags, std::unique_ptr<Menu> popup, std::string_view ansi) {
  if (!popup || popup->IsMenuBar()) return false;
  Impl* target = impl_.get();
  int pos = GetItemCount();
  if (flags & MF_BYPOSITION) {
    if (item < static_cast<unsigned>(GetItemCount())) pos = static_cast<int>(item);
  } else {
    auto found = impl_->Find(item, flags);
    if (!found.first) return false;
    std::tie(target, pos) = found;
  }
  Entry e;
  e.flags = flags & (MF_GRAYED | MF_DISABLED);
  e.text = std::string(ansi);
  popup->impl().parent = target->self;
  e.popup = std::move(popup);
  target->entries.insert(target->entries.begin() + pos, std::move(e));
  target->Inserted(pos);
  return true;
}

bool Menu::DeleteItem(unsigned item, unsigned flags) {
  auto [m, i] = impl_->Find(item, flags);
  if (!m) return false;
  std::unique_ptr<Menu> popup = std::move(m->entries[i].popup);
  m->entries.erase(m->entries.begin() + i);
  // The Qt menus drop the entry before the popup goes away.
  m->Removed(i);
  if (m->qmenu) m->Rebuild();
  return true;
}

std::unique_ptr<Menu> Menu::DetachPopup(int pos) {
  if (pos < 0 || pos >= GetItemCount() || !impl_->entries[pos].popup) return nullptr;
  std::unique_ptr<Menu> popup = std::move(impl_->entries[pos].popup);
  impl_->entries.erase(impl_->entries.begin() + pos);
  impl_->Changed();
  if (impl_->qmenu) impl_->Rebuild();
  popup->impl().parent = nullptr;
  return popup;
}

bool Menu::SetString(unsigned item, unsigned flags, std::string_view ansi) {
  auto [m, i] = impl_->Find(item, flags);
  if (!m || (m->entries[i].flags & MF_SEPARATOR)) return false;
  m->entries[i].text = std::string(ansi);
  m->Changed();
  return true;
}

void Menu::Clear() {
  std::vector<Entry> old;
  old.swap(impl_->entries);
  impl_->Changed();
  if (impl_->qmenu) impl_->Rebuild();
}

unsigned Menu::CheckItem(unsigned item, unsigned flags) {
  auto [m, i] = impl_->Find(item, flags);
  if (!m) return MENU_NOTFOUND;
  Entry& e = m->entries[i];
  unsigned previous = e.flags & MF_CHECKED;
  e.flags = (e.flags & ~(MF_CHECKED | MFT_RADIOCHECK)) | (flags & MF_CHECKED);
  m->Changed();
  return previous;
}

bool Menu::CheckRadioItem(unsigned first, unsigned last, unsigned check, unsigned flags) {
  if (flags & MF_BYPOSITION) {
    if (first > last || last >= static_cast<unsigned>(GetItemCount()) || check < first || check > last) return false;
    for (unsigned p = first; p <= last; ++p) {
      Entry& e = impl_->entries[p];
      e.flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
      if (p == check) e.flags |= MF_CHECKED | MFT_RADIOCHECK;
    }
    impl_->Changed();
    return true;
  }
  auto [m, i] = impl_->Find(check, flags);
  if (!m) return false;
  for (Entry& e : m->entries) {
    if (e.popup || (e.flags & MF_SEPARATOR) || e.id < first || e.id > last) continue;
    e.flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
    if (e.id == check) e.flags |= MF_CHECKED | MFT_RADIOCHECK;
  }
  m->Changed();
  return true;
}

unsigned Menu::EnableItem(unsigned item, unsigned flags) {
  auto [m, i] = impl_->Find(item, flags);
  if (!m) return MENU_NOTFOUND;
  Entry& e = m->entries[i];
  unsigned previous = e.flags & (MF_GRAYED | MF_DISABLED);
  e.flags = (e.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  m->Changed();
  return previous;
}

// Frames reach the Qt side of their menu bar through these.
void AttachMenuBar(Menu& bar, QMenuBar* qbar, FrameWindow* frame) {
  bar.impl().qbar = qbar;
  bar.impl().frame = frame;
  bar.impl().Rebuild();
}

void RebuildMenu(Menu& menu) { menu.impl().Rebuild(); }

unsigned TrackPopupMenu(Menu& menu, unsigned flags, int x, int y, Window* owner) {
  unsigned id = 0;
  if (!kvo::com::IsMainThread()) {
    ReportFailure("popup menu tracked outside the main thread");
    return 0;
  }
  if (ModalDriver* driver = GetModalDriver()) {
    if (auto* frame = dynamic_cast<FrameWindow*>(owner)) frame->OnInitMenuPopup(menu);
    id = driver->OnTrackMenu(menu, {x, y});
    // The driver chooses as a person would: only an item that is there and
    // not grayed.
    if (id != 0) {
      unsigned state = menu.GetState(id, MF_BYCOMMAND);
      if (state == MENU_NOTFOUND || (state & (MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR))) {
        ReportFailure("the modal driver chose " + std::to_string(id) + ", which the menu does not offer");
        id = 0;
      }
    }
  } else if (NoPerson()) {
    ReportFailure("popup menu tracked with nobody to answer and no modal driver");
    return 0;
  } else {
    QMenu* q = menu.impl().EnsureQMenu();
    if (auto* frame = dynamic_cast<FrameWindow*>(owner)) {
      // A tracked popup is not part of the frame's bar: ask its states here.
      frame->OnInitMenuPopup(menu);
    }
    menu.impl().Rebuild();
    QPoint at(x, y);
    if (flags & TPM_BOTTOMALIGN) at.ry() -= q->sizeHint().height();
    Menu::Impl& root = menu.impl().Root()->impl();
    root.tracking = true;
    QAction* chosen = q->exec(at);
    root.tracking = false;
    id = chosen ? chosen->data().toUInt() : 0;
  }
  if (id && owner && !(flags & TPM_RETURNCMD)) owner->OnCommand(static_cast<int>(id), CMD_MENU);
  return id;
}

Point CursorPos() {
  QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

// ---- accelerators ----------------------------------------------------------

void AcceleratorTable::RemoveCommand(unsigned cmd) {
  std::erase_if(entries_, [cmd](const Accel& a) { return a.cmd == cmd; });
}

unsigned AcceleratorTable::Translate(const KeyStroke& k) const {
  for (const Accel& a : entries_) {
    if (a.key == k.vk && (a.flags & (FSHIFT | FCONTROL | FALT)) == (k.modifiers & (FSHIFT | FCONTROL | FALT))) return a.cmd;
  }
  return 0;
}

std::string MenuLiteral(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '&') shown += '&';
    shown += c;
  }
  return shown;
}

}  // namespace kvo::ui
