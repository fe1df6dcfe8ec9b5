/*
 * Exercises the toolkit's menu model and the Qt widgets that a frame builds from it: menu bar,
 * popups, accelerators, tool bar and status bar, and at the end the resources that menus are
 * loaded from. Most tests build a Menu from the template in Bar(), change it through the model,
 * then look at the QAction and QLabel objects to see that they followed. Popups are opened by
 * emitting aboutToShow, after which their actions are read or triggered, and the Frame class
 * records what comes back. Positions and command ids from Bar() are used throughout, so a change
 * to that template shifts the expectations of many tests.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <functional>

#include "UiTest.h"
#include "kvo/com/Bstr.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/MenuTable.h"
#include "kvo/ui/ModalDriver.h"
#include "kvo/ui/Resources.h"

using namespace kvo::ui;

namespace {

// A menu bar in the shape of the editor's.
std::vector<MenuItemTemplate> Bar() {
  // The texts are UTF-8 here, while the model gives them back with one byte per letter, so é reads
  // back as \xE9. Entry 2 is a plain item between popups; tests rely on it being at that position
  // and having no submenu.
  return {
      {"&Fichier", 0, 0,
       {{"&Nouveau projet\tCtrl+N", 57600},
        {"&Ouvrir projet...\tCtrl+O", 57601},
        {"", 0},
        {"&Fermer", 57665}}},
      {"&Editer", 0, 0, {{"&Annuler\tCtrl+Z", 57643}, {"&Répéter\tCtrl+Y", 57644}}},
      {"&Insérer", 65535},
      {"&Afficher", 0, 0,
       {{"Afficher configuration\tESC", 32882}, {"&Barre d'outils", 59392, MF_CHECKED}, {"&Bar d'états", 59393}}},
  };
}

TEST(UiMenuModel, EntriesAndStatesReadBackAsSet) {
  auto bar = Menu::FromTemplate(Bar(), true);
  ASSERT_TRUE(bar->IsMenuBar());
  ASSERT_EQ(bar->GetItemCount(), 4);
  // A popup has no command id of its own, so the answer is the same value that stands for an entry
  // not found.
  EXPECT_EQ(bar->GetItemID(0), MENU_NOTFOUND);   // a popup
  EXPECT_EQ(bar->GetItemID(2), 65535u);
  Menu* file = bar->GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetItemID(2), 0u);   // the separator
  EXPECT_EQ(file->GetState(2, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(bar->GetString(57644, MF_BYCOMMAND), "&R\xE9p\xE9ter\tCtrl+Y");
  EXPECT_EQ(bar->GetString(2, MF_BYPOSITION), "&Ins\xE9rer");
  EXPECT_EQ(bar->GetState(0, MF_BYPOSITION), MF_POPUP);
  // MENU_NOTFOUND has to stay distinct from 0, which is the state of an ordinary entry that is
  // enabled and unchecked.
  EXPECT_EQ(bar->GetState(4711, MF_BYCOMMAND), MENU_NOTFOUND);

  // Changes by command reach into the popups.
  struct Case {
    const char* what;
    std::function<void(Menu&)> change;
    unsigned id;
    unsigned state;
  };
  // The rows run in order on the same bar, so each starts from what the earlier ones left.
  // "enable" undoes "gray", and the radio rows move the check from 59393, set by the first row,
  // back to 59392.
  const Case cases[] = {
      {"check", [](Menu& m) { m.CheckItem(59393, MF_BYCOMMAND | MF_CHECKED); }, 59393, MF_CHECKED},
      {"uncheck", [](Menu& m) { m.CheckItem(59392, MF_BYCOMMAND | MF_UNCHECKED); }, 59392, 0},
      {"gray", [](Menu& m) { m.EnableItem(57643, MF_BYCOMMAND | MF_GRAYED); }, 57643, MF_GRAYED},
      {"enable", [](Menu& m) { m.EnableItem(57643, MF_BYCOMMAND | MF_ENABLED); }, 57643, 0},
      {"radio", [](Menu& m) { m.CheckRadioItem(59392, 59393, 59392, MF_BYCOMMAND); }, 59392, MF_CHECKED | MFT_RADIOCHECK},
      {"radio clears the others", [](Menu& m) { m.CheckRadioItem(59392, 59393, 59392, MF_BYCOMMAND); }, 59393, 0},
      {"gray and check", [](Menu& m) {
         m.EnableItem(57600, MF_BYCOMMAND | MF_GRAYED);
         m.CheckItem(57600, MF_BYCOMMAND | MF_CHECKED);
       }, 57600, MF_GRAYED | MF_CHECKED},
  };
  for (const Case& c : cases) {
    c.change(*bar);
    // The state is read through the bar although the items sit in its popups, so the lookup by
    // command has to descend as the change did.
    EXPECT_EQ(bar->GetState(c.id, MF_BYCOMMAND), c.state) << c.what;
  }
  EXPECT_EQ(bar->CheckItem(4711, MF_BYCOMMAND | MF_CHECKED), MENU_NOTFOUND);
  // Entry 57600 was left both grayed and checked, yet the returned state covers only the part this
  // call changes: MF_GRAYED without MF_CHECKED.
  EXPECT_EQ(bar->EnableItem(57600, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);   // the previous state
}

TEST(UiMenuModel, InsertAndRemoveByPositionByCommandAndByText) {
  auto bar = Menu::FromTemplate(Bar(), true);
  // A plain top-level entry becomes a popup of the same text at its place.
  int pos = bar->FindByText("&Ins\xE9rer");
  ASSERT_EQ(pos, 2);
  // The text is read before the entry is deleted, since the popup that replaces it must carry the
  // same one.
  std::string text = bar->GetString(pos, MF_BYPOSITION);
  ASSERT_TRUE(bar->DeleteItem(pos, MF_BYPOSITION));
  ASSERT_TRUE(bar->InsertPopup(pos, MF_BYPOSITION, Menu::CreatePopup(), text));
  // A borrowed pointer: the popup now belongs to the bar, and it stays usable here because the bar
  // keeps that entry to the end of the test.
  Menu* insert = bar->GetSubMenu(2);
  ASSERT_NE(insert, nullptr);
  insert->AppendItem(MF_STRING, 0x6001, "Beta");
  insert->InsertItem(0, MF_BYPOSITION, 0x6002, "Alfa");
  insert->InsertItem(0x6001, MF_BYCOMMAND, 0x6003, "Alfa2");   // before the item of that command
  auto sub = Menu::CreatePopup();
  sub->AppendItem(MF_STRING, 0x6010, "Dyb");
  insert->AppendPopup(std::move(sub), "A");
  // Beta came first, Alfa went in at position 0, Alfa2 before Beta's command, and the popup "A" at
  // the end: Alfa, Alfa2, Beta, A.
  EXPECT_EQ(insert->GetItemCount(), 4);
  EXPECT_EQ(insert->GetItemID(0), 0x6002u);
  EXPECT_EQ(insert->GetItemID(1), 0x6003u);
  EXPECT_EQ(insert->GetItemID(2), 0x6001u);
  EXPECT_EQ(bar->GetString(0x6010, MF_BYCOMMAND), "Dyb");
  // The whole text has to match: "Alfa" at position 0 also begins with an A, but the answer is 3.
  EXPECT_EQ(insert->FindByText("A"), 3);

  EXPECT_TRUE(bar->DeleteItem(0x6010, MF_BYCOMMAND));   // found inside the popups
  // Only the item inside is gone; the popup that held it stays in place, now empty.
  EXPECT_EQ(insert->GetSubMenu(3)->GetItemCount(), 0);
  // Detaching removes the entry from the menu and hands the popup to the caller, so the count
  // falls from 4 to 3.
  auto detached = insert->DetachPopup(3);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(insert->GetItemCount(), 3);
  EXPECT_EQ(insert->DetachPopup(0), nullptr);   // not a popup
  EXPECT_FALSE(insert->DeleteItem(9, MF_BYPOSITION));
  // A command that is not in the menu makes the insertion fail; it does not fall back to
  // appending.
  EXPECT_FALSE(insert->InsertItem(4711, MF_BYCOMMAND, 1, "x"));
  EXPECT_TRUE(insert->SetString(0x6001, MF_BYCOMMAND, "Gamma"));
  EXPECT_EQ(insert->GetString(2, MF_BYPOSITION), "Gamma");
  insert->Clear();
  EXPECT_EQ(insert->GetItemCount(), 0);
}

// A frame that records what reaches it, so tests can compare commands and keys with what they
// sent. The public fields also steer it: a test sets them before the event they should affect, and
// clears the lists between cases.
class Frame : public FrameWindow {
 public:
  // Each command as its id and the code that tells where it came from, such as CMD_MENU or
  // CMD_ACCELERATOR.
  std::vector<std::pair<int, int>> commands;
  std::vector<KeyEvent> seen;
  bool swallowF6 = false;
  // The one command id that OnUpdateCommand reports as disabled. It takes effect when the frame
  // next asks for states, not when it is set.
  unsigned disabled = 0;
  int popups = 0;
  bool OnCommand(int id, int code) override {
    commands.emplace_back(id, code);
    return true;
  }
  bool PreTranslateKey(const KeyEvent& k) override {
    seen.push_back(k);
    // Returning true keeps the key from the accelerators. Only F6 without modifiers matches, so
    // Shift+F6 still gets through.
    return swallowF6 && k.key == KeyStroke{VK_F6, 0};
  }
  void OnInitMenuPopup(Menu& popup) override {
    ++popups;
    // The base class must still handle the popup; this override only adds the count.
    FrameWindow::OnInitMenuPopup(popup);
  }
  void OnUpdateCommand(CommandState& s) override {
    if (s.id == disabled) s.enabled = false;
    // Entry 59392 is reported as checked each time, whatever the model held before.
    if (s.id == 59392) s.check = BST_CHECKED;
  }
  std::string GetToolTipText(unsigned id) override { return "Tip " + std::to_string(id); }
};

TEST(UiPopupMenu, TrackedMenuReturnsTheScriptedCommand) {
  auto popup = Menu::FromTemplate({{"&Inspector", 32791}, {"ReInit menus", 32904, MF_GRAYED}}, false);
  Frame owner;
  struct Case {
    unsigned choice;
    unsigned flags;
    unsigned returned;
    bool sent;
  };
  // With TPM_RETURNCMD the choice is only returned; without it the same choice is returned and
  // also sent to the owner. A choice that could not be made gives 0 and sends nothing.
  const Case cases[] = {
      {32791, TPM_RETURNCMD, 32791, false},
      {32791, 0, 32791, true},
      {32904, TPM_RETURNCMD, 0, false},   // grayed: a person could not choose it
      {4711, TPM_RETURNCMD, 0, false},    // not in the menu
      {0, TPM_RETURNCMD, 0, false},       // dismissed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    // Answers for the person while it lives. It ends with each pass of the loop, which is why the
    // call after the loop finds none.
    ScriptedDriver driver;
    Point at;
    driver.Menu([&](const Menu& m, Point p) {
      at = p;
      EXPECT_EQ(m.GetItemCount(), 2);
      return c.choice;
    });
    owner.commands.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TrackPopupMenu(*popup, c.flags | TPM_BOTTOMALIGN, 120, 340, &owner), c.returned);
    ::testing::internal::GetCapturedStderr();
    // The point given to TrackPopupMenu reaches the driver unchanged, also with TPM_BOTTOMALIGN
    // set.
    EXPECT_EQ(at, (Point{120, 340}));
    EXPECT_EQ(owner.commands.size(), c.sent ? 1u : 0u);
  }
  ::testing::internal::CaptureStderr();
  // Without a driver the call returns as if dismissed and says so on stderr, instead of waiting
  // for a click that cannot come.
  EXPECT_EQ(TrackPopupMenu(*popup, TPM_RETURNCMD, 0, 0, nullptr), 0u);   // no driver
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no modal driver"), std::string::npos);
}

TEST(UiFrameMenu, TheMenuBarShowsTheModelAndSendsCommands) {
  Frame frame;
  frame.SetMenu(Menu::FromTemplate(Bar(), true));
  // The cast relies on the frame's widget being a QMainWindow; other tests here reach the Qt menu
  // bar the same way.
  QMenuBar* qbar = static_cast<QMainWindow*>(frame.widget())->menuBar();
  auto texts = [&] {
    QStringList t;
    for (QAction* a : qbar->actions()) t << a->text();
    return t;
  };
  EXPECT_EQ(texts(), (QStringList{"&Fichier", "&Editer", QString::fromUtf8("&Insérer"), "&Afficher"}));
  // A change of the bar shows at once.
  frame.GetMenu()->InsertItem(3, MF_BYPOSITION, 65535, "&Librairie");
  EXPECT_EQ(texts().value(3), "&Librairie");

  // Before a popup shows, the frame states its items.
  QMenu* view = qbar->actions().value(4)->menu();
  ASSERT_NE(view, nullptr);
  frame.disabled = 32882;
  // Stands in for opening the menu: the signal makes the frame ask for the state of each item, and
  // the actions are read only after it.
  emit view->aboutToShow();
  EXPECT_EQ(frame.popups, 1);
  ASSERT_EQ(view->actions().size(), 3);
  EXPECT_FALSE(view->actions()[0]->isEnabled());
  EXPECT_TRUE(view->actions()[1]->isChecked());
  // The disabled state is written back to the model too, so model and screen agree.
  EXPECT_EQ(frame.GetMenu()->GetState(32882, MF_BYCOMMAND), MF_GRAYED);
  view->actions()[2]->trigger();
  ASSERT_EQ(frame.commands.size(), 1u);
  EXPECT_EQ(frame.commands[0], std::make_pair(59393, CMD_MENU));
}

// Entries put into the bar or taken out of it one at a time leave the bar's
// actions as a bar shown from scratch: one per entry, in order, each
// popup's with its menu, items that still send their command.
TEST(UiFrameMenu, TheBarFollowsEachInsertionAndRemovalInPlace) {
  Frame frame;
  frame.SetMenu(Menu::FromTemplate(Bar(), true));
  Menu& bar = *frame.GetMenu();
  QMenuBar* qbar = static_cast<QMainWindow*>(frame.widget())->menuBar();
  // Compares the whole Qt bar with the model after each step. An ASSERT in here leaves only this
  // lambda, so the test goes on after a failure.
  auto check = [&](const char* when) {
    const QList<QAction*> actions = qbar->actions();
    ASSERT_EQ(actions.size(), bar.GetItemCount()) << when;
    for (int i = 0; i < bar.GetItemCount(); ++i) {
      // The model's text and Qt's text are both brought to UTF-8, as their own encodings differ.
      EXPECT_EQ(actions[i]->text().toStdString(), kvo::sys::AnsiToUtf8(bar.GetString(i, MF_BYPOSITION))) << when;
      EXPECT_EQ(actions[i]->menu() != nullptr, bar.GetSubMenu(i) != nullptr) << when << " " << i;
      EXPECT_EQ(actions[i]->isEnabled(), !(bar.GetState(i, MF_BYPOSITION) & MF_GRAYED)) << when << " " << i;
    }
  };
  // As the commands turn a placeholder into a popup: out, then in at its place.
  ASSERT_TRUE(bar.DeleteItem(2, MF_BYPOSITION));
  check("placeholder removed");
  auto popup = Menu::CreatePopup();
  popup->AppendItem(MF_STRING, 0x6001, "Alfa");
  ASSERT_TRUE(bar.InsertPopup(2, MF_BYPOSITION, std::move(popup), "&Ins\xE9rer"));
  check("popup in its place");
  ASSERT_TRUE(bar.InsertItem(0, MF_BYPOSITION, 0x6002, "First"));
  ASSERT_TRUE(bar.AppendItem(MF_STRING, 0x6003, "Last"));
  ASSERT_TRUE(bar.AppendItem(MF_STRING | MF_GRAYED, 0x6004, "Off"));
  ASSERT_TRUE(bar.AppendPopup(Menu::CreatePopup(), "&Aide"));
  check("at the ends");
  ASSERT_TRUE(bar.DeleteItem(0, MF_BYPOSITION));
  // The count is taken after the first entry has gone, so this removes "&Aide", the last one. Left
  // are the four menus, "Last" and "Off".
  ASSERT_TRUE(bar.DeleteItem(static_cast<unsigned>(bar.GetItemCount() - 1), MF_BYPOSITION));
  check("ends removed");
  EXPECT_FALSE(qbar->actions().back()->isEnabled());  // "Off", grayed
  QMenu* inserted = qbar->actions()[2]->menu();
  ASSERT_NE(inserted, nullptr);
  emit inserted->aboutToShow();
  ASSERT_EQ(inserted->actions().size(), 1);
  inserted->actions()[0]->trigger();
  // With six actions this is index 4, "Last"; the one after it is the grayed "Off".
  qbar->actions()[qbar->actions().size() - 2]->trigger();
  // The first pair comes from the item inside the inserted popup, the second from the plain entry
  // in the bar itself.
  EXPECT_EQ(frame.commands, (std::vector<std::pair<int, int>>{{0x6001, CMD_MENU}, {0x6003, CMD_MENU}}));
}

// Menu handles from outside reach only the bar lent to the table, the popups
// made there and the popups inside them; never a menu gone or another's.
TEST(UiMenuTable, HandlesReachOnlyTheTablesMenusWhileTheyLive) {
  auto bar = Menu::FromTemplate(Bar(), true);
  // Has the same contents as the first bar but is never given to the table, so only identity can
  // tell their menus apart.
  auto other = Menu::FromTemplate(Bar(), true);
  MenuTable table;
  table.SetMenuBar(bar.get());
  // A handle is the menu's address as an integer, the form in which the table takes and returns
  // them.
  auto handle = [](const Menu* m) { return reinterpret_cast<LONG_PTR>(m); };
  LONG_PTR made = 0;
  ASSERT_EQ(table.CreatePopupMenu(&made), S_OK);
  LONG_PTR inner = 0;
  ASSERT_EQ(table.InsertSubMenu(made, -1, kvo::com::Bstr::FromAnsi("Inde").Get(), &inner), S_OK);
  Menu* file = bar->GetSubMenu(0);
  auto nested = Menu::CreatePopup();
  // The plain pointer is kept because ownership moves into the bar on the next line.
  Menu* deep = nested.get();
  // Added after the bar was lent, so the table has to follow the menus as they are now, not as
  // they were at SetMenuBar.
  ASSERT_TRUE(file->AppendPopup(std::move(nested), "Dyb"));
  // The false rows are a live menu that is not the table's, a popup inside it, null, and an
  // address that lies next to a real menu but is not one.
  for (const auto& [m, known] : std::vector<std::pair<LONG_PTR, bool>>{{handle(bar.get()), true},
                                                                       {handle(file), true},
                                                                       {handle(deep), true},
                                                                       {made, true},
                                                                       {inner, true},
                                                                       {handle(other.get()), false},
                                                                       {handle(other->GetSubMenu(0)), false},
                                                                       {0, false},
                                                                       {handle(bar.get()) + 8, false}}) {
    EXPECT_EQ(table.MenuOf(m) != nullptr, known) << m;
    LONG count = -1;
    EXPECT_EQ(table.GetMenuItemCount(m, &count), known ? S_OK : E_INVALIDARG) << m;
  }
  // A popup taken out of the bar is no longer the table's; one destroyed is no menu.
  auto detached = file->DetachPopup(file->GetItemCount() - 1);
  ASSERT_EQ(detached.get(), deep);
  // The popup is still alive here, held by detached; being out of the bar is enough to make its
  // handle unknown.
  EXPECT_EQ(table.MenuOf(handle(deep)), nullptr);
  detached.reset();
  // The pointer dangles from here on. Only its address is used, and the lookup has to answer
  // without reading what was there.
  EXPECT_EQ(table.MenuOf(handle(deep)), nullptr);
  ASSERT_EQ(table.DestroyPopupMenu(made), S_OK);
  EXPECT_EQ(table.MenuOf(made), nullptr);
  // The inner popup belonged to the one destroyed and went with it, so its handle is refused as
  // well.
  EXPECT_EQ(table.MenuOf(inner), nullptr);
  EXPECT_EQ(Menu::FromAddress(static_cast<std::uintptr_t>(inner)), nullptr);
}

// A name from outside shown in a menu keeps its "&": as a plain text it
// would lose it to a mnemonic.
TEST(UiFrameMenu, ALiteralTextKeepsItsAmpersandOnScreen) {
  // Each ampersand is doubled by itself: one becomes two, and a pair becomes four.
  EXPECT_EQ(MenuLiteral("Hansen & S\xF8n && co"), "Hansen && S\xF8n &&&& co");
  EXPECT_EQ(MenuLiteral("Lys"), "Lys");
  Frame frame;
  frame.SetMenu(Menu::FromTemplate(Bar(), true));
  Menu* file = frame.GetMenu()->GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  file->AppendItem(MF_STRING, 0x6001, MenuLiteral("Hansen & S\xF8n"));
  // The same name without MenuLiteral, for contrast: its single ampersand is taken as a mnemonic
  // mark.
  file->AppendItem(MF_STRING, 0x6002, "Hansen & S\xF8n");
  QMenu* qfile = static_cast<QMainWindow*>(frame.widget())->menuBar()->actions().value(0)->menu();
  ASSERT_NE(qfile, nullptr);
  emit qfile->aboutToShow();
  const QList<QAction*> actions = qfile->actions();
  ASSERT_GE(actions.size(), 2);
  // What the item shows, without its mnemonic marks.
  EXPECT_EQ(actions[actions.size() - 2]->iconText(), QString::fromUtf8("Hansen & S\xC3\xB8n"));
  // The mark is gone and the spaces on both sides of it remain, hence the two spaces.
  EXPECT_EQ(actions.back()->iconText(), QString::fromUtf8("Hansen  S\xC3\xB8n")) << "a plain text makes a mnemonic";
}

TEST(UiFrameKeys, KeysGoThroughPreTranslationThenAccelerators) {
  AcceleratorTable table({{FVIRTKEY | FCONTROL, 'N', 57600},
                          {FVIRTKEY, VK_ESCAPE, 32882},
                          {FVIRTKEY, VK_F6, 57680},
                          {FVIRTKEY | FSHIFT, VK_F6, 57681},
                          {FVIRTKEY | FCONTROL | FSHIFT, 'X', 32831}});
  // The two expectations differ when the frame swallows a key: the table knows it, but no command
  // follows.
  struct Case {
    int qtKey;
    Qt::KeyboardModifiers mods;
    unsigned translated;   // what the table gives
    unsigned sent;         // what the frame receives
  };
  const Case cases[] = {
      {Qt::Key_N, Qt::ControlModifier, 57600, 57600},
      {Qt::Key_N, Qt::NoModifier, 0, 0},
      {Qt::Key_Escape, Qt::NoModifier, 32882, 32882},
      {Qt::Key_F6, Qt::ShiftModifier, 57681, 57681},
      {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, 32831, 32831},
      {Qt::Key_F6, Qt::NoModifier, 57680, 0},   // swallowed before translation
  };
  // The table is tried on its own first, so the empty result for F6 below can only come from the
  // frame's pre-translation.
  for (const Case& c : cases) EXPECT_EQ(table.Translate(KeyStrokeFromQt(c.qtKey, c.mods.toInt())), c.translated);

  Frame frame;
  frame.SetAccelerators(table);
  frame.swallowF6 = true;
  frame.ShowWindow(true);
  QWidget* client = new QLabel("client");
  client->setFocusPolicy(Qt::StrongFocus);
  frame.SetClient(client);
  client->setFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qtKey);
    frame.commands.clear();
    QKeyEvent press(QEvent::KeyPress, c.qtKey, c.mods);
    // If no widget has the focus, the event goes to the frame's window instead, so the test does
    // not depend on focus being granted.
    QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : frame.widget(), &press);
    if (c.sent) {
      ASSERT_EQ(frame.commands.size(), 1u);
      // The code tells the receiver that a key sent the command, as CMD_MENU does for a menu.
      EXPECT_EQ(frame.commands[0], std::make_pair(static_cast<int>(c.sent), CMD_ACCELERATOR));
    } else {
      EXPECT_TRUE(frame.commands.empty());
    }
  }
  // Releases and repeats reach the pre-translation too.
  frame.seen.clear();
  // The last argument marks the press as an automatic repeat.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString("a"), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frame.widget();
  QCoreApplication::sendEvent(target, &repeat);
  QCoreApplication::sendEvent(target, &release);
  ASSERT_EQ(frame.seen.size(), 2u);
  EXPECT_TRUE(frame.seen[0].repeat);
  EXPECT_FALSE(frame.seen[1].down);
  EXPECT_EQ(frame.seen[1].key.vk, static_cast<unsigned>('A'));
}

TEST(UiFrameBars, ToolBarButtonsAndStatusPanes) {
  Frame frame;
  // At 16 pixels each, the 48 pixels give three pictures, numbers 0 to 2, one for each button
  // below.
  QImage strip(48, 15, QImage::Format_ARGB32);
  strip.fill(Qt::gray);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  strip.save(&buf, "PNG");
  ImageList images(16, 15);
  images.AddStrip(std::span(reinterpret_cast<const unsigned char*>(png.data()), static_cast<std::size_t>(png.size())),
                  RGB(255, 255, 255));
  ToolBar& tb = frame.toolBar();
  EXPECT_EQ(tb.AddImages(images), 0);
  tb.AddButton(57600, 0);
  tb.AddButton(57601, 1);
  tb.AddSeparator();
  tb.AddButton(57664, 2);
  // The separator counts as a button: three buttons and one separator.
  EXPECT_EQ(tb.GetButtonCount(), 4);
  tb.Click(57601);
  ASSERT_EQ(frame.commands.size(), 1u);
  EXPECT_EQ(frame.commands[0].first, 57601);
  frame.disabled = 57601;
  // Setting disabled changes nothing by itself; the tool bar takes the state over when it is
  // updated.
  frame.UpdateToolBar();
  EXPECT_FALSE(tb.IsButtonEnabled(57601));
  tb.Click(57601);   // a disabled button does nothing
  EXPECT_EQ(frame.commands.size(), 1u);
  // A list without pictures is refused with -1.
  EXPECT_EQ(tb.AddImages(ImageList(16, 15)), -1);

  StatusBar& sb = frame.statusBar();
  // Pane 0 takes the frame's messages, while 320 and 34 are widths in pixels that the checks below
  // compare with.
  sb.SetPanes({-1, 320, 34});
  EXPECT_EQ(sb.GetPaneCount(), 3);
  frame.SetMessageText("Klar til simulering");
  sb.SetPaneText(1, "Simulering: 12:00:00");
  EXPECT_EQ(sb.GetPaneText(0), "Klar til simulering");
  EXPECT_EQ(sb.GetPaneText(1), "Simulering: 12:00:00");
  // A fixed pane keeps its width for a short text and grows for a long one.
  auto* pane = sb.widget()->findChildren<QLabel*>().value(1);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->width(), 320);
  const std::string longText = "Installationssimuleringen k\xF8rer  torsdag 17 december 2026  12:00:00  " + std::string(40, 'x');
  sb.SetPaneText(1, longText);
  // The needed width is measured with the pane's own font, so the check holds whatever font the
  // desktop supplies.
  EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance(pane->text()));
  sb.SetPaneWidth(1, 320);
  EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance(pane->text())) << "a new width does not cut the text";
  sb.SetPaneText(1, "Kort");
  // The set width of 320 is remembered while the long text stretches the pane, and comes back with
  // a short text.
  EXPECT_EQ(pane->width(), 320);
  sb.SetPaneWidth(1, 0);
  EXPECT_FALSE(pane->isVisibleTo(sb.widget())) << "width 0 still hides the pane";
  frame.SetIdleMessage("Pr\xEAt");
  EXPECT_EQ(sb.GetPaneText(0), "Pr\xEAt");
  // A pane that does not exist reads as an empty text rather than failing.
  EXPECT_EQ(sb.GetPaneText(7), "");
}

// The status bar's widgets are made when the window is first shown (or
// drawn, or the bar's widget is asked for); what was set before shows then.
TEST(UiFrameBars, StatusPanesSetBeforeTheWindowIsShown) {
  const std::string longText = "Installationssimuleringen k\xF8rer  torsdag 17 december 2026  " + std::string(40, 'x');
  struct Case {
    const char* name;
    // Brings the status bar's widgets into being; all the settings are made before it is called.
    std::function<void(Frame&)> reveal;
  } cases[] = {
      {"shown", [](Frame& f) { f.ShowWindow(true); }},
      {"drawn without being shown", [](Frame& f) { (void)f.widget()->grab(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    StatusBar& sb = frame.statusBar();
    sb.SetPanes({-1, 320, 34, 50});
    frame.SetIdleMessage("Pr\xEAt");
    sb.SetPaneText(1, longText);
    sb.SetPaneText(2, "Kort");
    sb.SetPaneWidth(3, 0);
    sb.SetPanes({-1, 320, 34, 50});   // panes made anew keep the message only
    sb.SetPaneText(1, longText);
    sb.SetPaneText(2, "Kort");
    sb.SetPaneWidth(3, 0);
    // The getters have to answer from the stored settings, as the panes have not been revealed
    // yet.
    EXPECT_EQ(sb.GetPaneCount(), 4);
    EXPECT_EQ(sb.GetPaneText(0), "Pr\xEAt");
    EXPECT_EQ(sb.GetPaneText(1), longText);
    c.reveal(frame);
    auto* bar = frame.widget()->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    // Only direct children are taken, so a label nested deeper would not upset the count or the
    // order of the panes.
    const QList<QLabel*> panes = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panes.size(), 4);
    EXPECT_EQ(panes[0]->text(), QString::fromUtf8("Pr\xC3\xAAt"));
    EXPECT_GT(panes[1]->width(), 320) << "a long text widens its pane";
    EXPECT_GE(panes[1]->width(), panes[1]->fontMetrics().horizontalAdvance(panes[1]->text()));
    EXPECT_EQ(panes[2]->width(), 34);
    EXPECT_EQ(panes[2]->text(), "Kort");
    EXPECT_FALSE(panes[3]->isVisibleTo(bar)) << "width 0 hides the pane";
    // Asking for the widget must give the bar the frame already shows, not a second one.
    EXPECT_EQ(sb.widget(), bar);
    // Changes after the bar was made go straight to it.
    frame.SetMessageText("Klar");
    EXPECT_EQ(panes[0]->text(), "Klar");
    sb.SetPaneWidth(3, 50);
    // A real width brings back a pane that width 0 had hidden.
    EXPECT_TRUE(panes[3]->isVisibleTo(bar));
  }
}

// The bars' extension buttons get their icons when first drawn; they are
// then the desktop style's own pictures.
TEST(UiFrameBars, ExtensionButtonsShowTheStylesPictures) {
  // The style can be asked for only once the application exists.
  EnsureApplication();
  // The application's style has to be a proxy, since its baseStyle() supplies the pictures to
  // compare with.
  auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  for (QStyle::StandardPixmap which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
    SCOPED_TRACE(which);
    const QIcon ours = style->standardIcon(which);
    const QIcon theirs = style->baseStyle()->standardIcon(which);
    ASSERT_FALSE(theirs.isNull());
    EXPECT_FALSE(ours.isNull());
    const QIcon copy = ours;   // a copy read first shares nothing unread
    EXPECT_EQ(copy.availableSizes(), theirs.availableSizes());
    // Each size and mode is compared pixel by pixel, as an icon that is filled late could match in
    // one and differ in another.
    for (int extent : {8, 16, 24, 32}) {
      for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
        EXPECT_EQ(ours.pixmap(extent, mode).toImage(), theirs.pixmap(extent, mode).toImage()) << extent << " " << mode;
        EXPECT_EQ(ours.actualSize(QSize(extent, extent), mode), theirs.actualSize(QSize(extent, extent), mode));
      }
    }
  }
  // A menu bar too narrow for its menus shows its extension button with
  // that picture.
  Frame frame;
  frame.SetMenu(Menu::FromTemplate(Bar(), true));
  frame.MoveWindow({0, 0, 120, 200});
  frame.ShowWindow(true);
  // Qt gives its menu bar's extension button this object name, which is the way to find it from
  // outside.
  auto* button = frame.widget()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_NE(button, nullptr);
  // The layout happens as events are processed, so the button is waited for and not expected at
  // once.
  ASSERT_TRUE(kvo::ui::PumpUntil([&] { return button->isVisible(); }, std::chrono::seconds(5)));
  const QImage drawn = button->grab().toImage();
  EXPECT_FALSE(drawn.isNull());
  EXPECT_EQ(button->icon().pixmap(16).toImage(),
            style->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage());
}

// The menu bar is laid out at the width the window gives it, from the first
// show (or the first drawing of a window not shown): a wide window shows
// every menu and no extension button, a narrow one puts the menus that do
// not fit into the extension menu, also when it is narrowed later.
TEST(UiFrameMenu, TheMenuBarIsLaidOutAtTheWindowsWidth) {
  struct Case {
    const char* name;
    int width;
    bool shown;   // else drawn (grabbed) without being shown
    bool extension;
  };
  for (const Case& c : {Case{"wide, shown", 800, true, false}, Case{"wide, drawn", 800, false, false},
                        Case{"narrow, shown", 120, true, true}}) {
    SCOPED_TRACE(c.name);
    Frame frame;
    frame.SetMenu(Menu::FromTemplate(Bar(), true));
    frame.statusBar().SetPanes({-1, 60});
    frame.MoveWindow({0, 0, c.width, 300});
    auto* window = static_cast<QMainWindow*>(frame.widget());
    QMenuBar* qbar = window->menuBar();
    // Grabbing draws the window without showing it, and the bar has to be laid out for that as
    // well.
    if (c.shown) frame.ShowWindow(true);
    else EXPECT_FALSE(window->grab().isNull());
    PumpEvents();
    EXPECT_EQ(qbar->width(), window->width());
    auto* button = window->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(button, nullptr);
    // isVisibleTo asks whether the button would show if the window did, so it also answers for the
    // window that was only drawn.
    EXPECT_EQ(button->isVisibleTo(window), c.extension);
    // Counts the menus that lie wholly within the bar; in a wide window that has to be all of
    // them.
    int inside = 0;
    for (QAction* a : qbar->actions()) {
      const QRect r = qbar->actionGeometry(a);
      EXPECT_TRUE(r.isValid()) << a->text().toStdString();
      if (qbar->rect().contains(r) && !(c.extension && r.intersects(button->geometry()))) ++inside;
    }
    if (!c.extension) {
      EXPECT_EQ(inside, qbar->actions().size());
      // Narrowed later, the bar still makes room with its extension menu.
      frame.ShowWindow(true);
      // From 800 down to 120 pixels, the width at which the narrow case needs its extension
      // button.
      frame.MoveWindow({0, 0, 120, 300});
      ASSERT_TRUE(PumpUntil([&] { return button->isVisible(); }, std::chrono::seconds(5)));
    }
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_GE(button->menu()->actions().size(), 1);
    // "&Afficher" is the last menu, so it is among those that do not fit, however many others
    // still do.
    EXPECT_EQ(button->menu()->actions().back()->text(), "&Afficher");
  }
}

TEST(UiResources, MenusAcceleratorsDialogsAndStringsById) {
  Resources res{{101, "KVO Server"}, {57361, "Aktuel værdi"}};
  // The template has one unnamed top-level entry that wraps the popup, so the menu to show is its
  // GetSubMenu(0).
  res.AddMenu(207, {{"", 0, 0, {{"About KVO Server", 32775}, {"", 0}, {"Status", 32779}, {"", 0}, {"Shut Down", 32777}}}});
  res.AddAccelerators(128, {{FVIRTKEY | FCONTROL, 'S', 57603}});
  EXPECT_EQ(res.LoadString(57361), "Aktuel v\xE6rdi");   // Windows-1252
  EXPECT_TRUE(res.HasString(101));
  // An unknown id reads as an empty text; HasString is the way to ask whether a string exists.
  EXPECT_EQ(res.LoadString(1), "");
  auto menu = res.LoadMenu(207, false);
  ASSERT_NE(menu, nullptr);
  Menu* tray = menu->GetSubMenu(0);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->GetItemCount(), 5);
  // Separators take positions too, so the third command is found at 4.
  EXPECT_EQ(tray->GetItemID(4), 32777u);
  // An unknown menu gives null, not an empty menu, and callers have to check for it. FindDialog
  // does the same below.
  EXPECT_EQ(res.LoadMenu(208), nullptr);
  EXPECT_EQ(res.LoadAccelerators(128).Translate({'S', FCONTROL}), 57603u);
  res.AddDialog({259, "Opsætning af KVO Controller", 200, 100});
  ASSERT_NE(res.FindDialog(259), nullptr);
  EXPECT_EQ(res.FindDialog(259)->cx, 200);
  EXPECT_EQ(res.FindDialog(260), nullptr);
}

}  // namespace
