// Menu insertion: commands set up by kvocore from a command list put their
// items into the editor's menu bar (an offscreen frame's), sorted under
// their popup paths, and the frame shows them grayed and checked as the
// commands' TestMenu says. Also the menu builder on its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "CommandRig.h"
#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Guid.h"
#include "kvo/server/commands/MenuBuilder.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Frame.h"

using namespace kvo::cmdtest;
using kvo::com::ComPtr;
using kvo::fakes::FakeDocument;
using kvo::ui::Menu;
using kvo::ui::MF_BYCOMMAND;
using kvo::ui::MF_BYPOSITION;
using kvo::ui::MF_CHECKED;
using kvo::ui::MF_GRAYED;
using ::testing::ElementsAre;

namespace {

constexpr LONG kBase = 0x6000;

// The entries of a menu as "<text>" for items and "<text> >" for popups.
std::vector<std::string> Entries(const Menu& menu) {
  std::vector<std::string> entries;
  for (int i = 0; i < menu.GetItemCount(); ++i)
    entries.push_back(menu.GetString(static_cast<unsigned>(i), MF_BYPOSITION) + (menu.GetSubMenu(i) ? " >" : ""));
  return entries;
}

// The editor's menu bar at start: a real popup and the placeholders.
std::unique_ptr<Menu> EditorMenuBar() {
  auto bar = Menu::CreateMenuBar();
  auto file = Menu::CreatePopup();
  file->AppendItem(kvo::ui::MF_STRING, 57600, "&Nouveau\tCtrl+N");
  bar->AppendPopup(std::move(file), "&Fichier");
  for (const char* placeholder : {"&Ins\xE9rer", "&Librairie", "&Simulation", "&Centrale"})
    bar->AppendItem(kvo::ui::MF_STRING, 65535, placeholder);
  return bar;
}

// The main window as the editor will make it: before a popup shows, it asks
// kvocore for the state of every command item, handing it a command-update
// object over the frame's state of the item.
class MainFrame : public kvo::ui::FrameWindow {
 public:
  ICmdHandler* handler = nullptr;

  void OnUpdateCommand(kvo::ui::CommandState& state) override {
    if (!handler || state.id < static_cast<unsigned>(kBase) || state.id > 0x7FFF) return;
    struct Update final : kvo::cmdui::CommandUpdate {
      explicit Update(kvo::ui::CommandState& s) : state(s) {}
      UINT Id() const override { return state.id; }
      void Enable(bool on) override { state.enabled = on; }
      void SetCheck(int check) override { state.check = check; }
      void SetRadio(bool on) override { state.check = on ? 1 : 0; }
      kvo::ui::CommandState& state;
    } update(state);
    handler->TestMenu(reinterpret_cast<LONG_PTR>(static_cast<kvo::cmdui::CommandUpdate*>(&update)));
  }
};

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    const ComPtr<IClassFactory> factory(new kvo::com::ClassFactory(&kvo::com::CreateObject<CheckCommand>));
    ASSERT_EQ(CoRegisterClassObject(CLSID_CheckCommand, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    frame.SetMenu(EditorMenuBar());
    document->SetMenuBar(frame.GetMenu());
    document->SetDataDir(folder.path().string());
    document->SetRoot(root.Get());
    Adopt(root.Get(), flag.Get());
    Adopt(root.Get(), number.Get());
  }
  void TearDown() override {
    CoRevokeClassObject(cookie_);
    kvo::cmdhandler::ResetInitialisedForTesting();
  }

  // A command line of the list: the class line, the settings lines, a
  // check condition.
  void List(const CommandLines& lines, const std::string& checkCondition = "") {
    list_ += kvo::com::GuidToString(CLSID_CheckCommand) + " " + lines.name + "\r\n";
    for (const std::string& line : lines.Lines()) list_ += line + "\r\n";
    list_ += checkCondition + "\r\n";
  }
  static CommandLines Item(const std::string& text, LONG position, const std::string& path = "", LONG flags = 0x2) {
    CommandLines lines;
    lines.name = text;
    lines.menuItemText = text;
    lines.menuPosition = position;
    lines.popupPath = path;
    lines.infoFlags = flags;
    return lines;
  }
  void Start() {
    std::ofstream(folder.path() / "commands.kvocmd", std::ios::binary) << list_;
    ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(document.Get()), kBase), S_OK);
    frame.handler = handler.Get();
  }
  // The states the frame gives the items of a top-level popup.
  Menu& ShowPopup(int position) {
    Menu* popup = frame.GetMenu()->GetSubMenu(position);
    EXPECT_NE(popup, nullptr);
    frame.OnInitMenuPopup(*popup);
    return *popup;
  }
  unsigned State(const std::string& text) {
    Menu& bar = *frame.GetMenu();
    for (int i = 0; i < bar.GetItemCount(); ++i) {
      Menu* popup = bar.GetSubMenu(i);
      if (!popup) continue;
      for (int j = 0; j < popup->GetItemCount(); ++j)
        if (popup->GetString(static_cast<unsigned>(j), MF_BYPOSITION).starts_with(text + "\t"))
          return popup->GetState(static_cast<unsigned>(j), MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED);
    }
    ADD_FAILURE() << "no item " << text;
    return 0;
  }

  kvo::testing::TempDir folder;
  MainFrame frame;
  ComPtr<FakeDocument> document = kvo::com::MakeObject<FakeDocument>();
  ComPtr<kvo::cmdhandler::CCmdHandler> handler = kvo::com::MakeObject<kvo::cmdhandler::CCmdHandler>();
  ComPtr<IBasic> root = MakeElement(81);
  ComPtr<IBasic> flag = MakeElement(10);
  ComPtr<IBasic> number = MakeElement(11);

 private:
  DWORD cookie_ = 0;
  std::string list_;
};

TEST_F(Installation, ItemsLandSortedUnderTheirPopupPaths) {
  List(Item("Beta", 1));
  List(Item("Gamma", 1, "Moduler/Indgange"));
  List(Item("Alpha", 1));
  CommandLines key = Item("Delta", 1, "Moduler");
  key.keyText = "Del";
  List(key);
  List(Item("Zulu", 1, "", 0x2 | 0x8));   // to the top
  List(Item("Aaron", 1));                  // sorted among all entries, the top one included
  List(Item("Abe", 1, "", 0x2 | 0x10));    // to the end
  List(Item("Bog", 2, "Kategori/"));       // a path ending in "/"
  List(Item("Sendes ikke", 2, "", 0x5));   // no menu item without flag 2
  List(Item("Uden for", 9));               // no top-level entry there
  Start();

  Menu& bar = *frame.GetMenu();
  EXPECT_THAT(Entries(bar), ElementsAre("&Fichier >", "&Ins\xE9rer >", "&Librairie >", "&Simulation", "&Centrale"));
  EXPECT_THAT(Entries(*bar.GetSubMenu(1)),
              ElementsAre("Aaron\t", "Zulu\t", "Alpha\t", "Beta\t", "Moduler >", "Abe\t"));
  Menu& modules = *bar.GetSubMenu(1)->GetSubMenu(4);
  EXPECT_THAT(Entries(modules), ElementsAre("Delta\tDel", "Indgange >"));
  EXPECT_THAT(Entries(*modules.GetSubMenu(1)), ElementsAre("Gamma\t"));
  EXPECT_THAT(Entries(*bar.GetSubMenu(2)), ElementsAre("Kategori >"));
  EXPECT_THAT(Entries(*bar.GetSubMenu(2)->GetSubMenu(0)), ElementsAre("Bog\t"));
  EXPECT_EQ(bar.GetSubMenu(1)->GetItemID(3), static_cast<unsigned>(kBase));  // Beta, listed first
  EXPECT_EQ(handler->SlotCount(), 10u);
}

TEST_F(Installation, ItemsAreGrayedAndCheckedAsTestMenuSays) {
  CommandLines beta = Item("Beta", 1);
  beta.ruleSets = {{"Inds\xE6t", "{}", "Kun p\xE5 flag", "{(!P='10')}"}};
  List(beta, "{(MODE_SIM)}");
  List(Item("Alpha", 1), "{(P='10')}");
  CommandLines top = Item("Rod", 1);
  top.ruleSets = {{"", "{(!ISTOP)}", "Ikke her", "{}"}};
  List(top, "{(222)}");  // never checked
  Start();

  struct Case {
    IBasic* selected;
    LONG mode;
    unsigned alpha, beta, rod;
  };
  const LONG edit = kvo::doc::ModeAfterStartUp, sim = kvo::doc::ModeWord(0xFFF9);
  const Case cases[] = {
      {flag.Get(), edit, MF_CHECKED, 0, MF_GRAYED},
      {number.Get(), edit, 0, MF_GRAYED, MF_GRAYED},
      {number.Get(), sim, 0, MF_GRAYED | MF_CHECKED, MF_GRAYED},
      {root.Get(), edit, 0, MF_GRAYED, 0},
      {nullptr, edit, 0, MF_GRAYED, MF_GRAYED},
  };
  for (const Case& c : cases) {
    document->SetSelected(c.selected);
    document->SetMode(c.mode);
    ShowPopup(1);
    EXPECT_EQ(State("Alpha"), c.alpha);
    EXPECT_EQ(State("Beta"), c.beta);
    EXPECT_EQ(State("Rod"), c.rod);
  }
  // The prompt of a refused item is its refusal text.
  document->SetSelected(number.Get());
  ShowPopup(1);
  EXPECT_EQ(document->MessageMap().at(kBase), "Kun p\xE5 flag");
}

TEST_F(Installation, HotKeysAndContextMenusReachTheCommands) {
  CommandLines del = Item("Slet", 1);
  del.virtualKey = 46;
  del.modifier = 0;
  del.infoFlags = 0x2 | 0x4;
  del.contextMenuText = "&Slet";
  del.undoText = "Fortryd slet";
  del.ruleSets = {{"Slet", "{}", "Ikke roden", "{(ISTOP)}"}};
  List(del);
  CommandLines noKey = Item("Ingen", 1);
  noKey.virtualKey = 0;
  noKey.modifier = 2;  // a modifier alone is no key
  List(noKey);
  Start();

  kvo::cmdui::KeyMessage message{kvo::cmdui::KeyDown, 46, 0, false, false};
  LONG handled = 0;
  document->SetSelected(root.Get());
  handler->ExecuteHotKey(reinterpret_cast<LONG_PTR>(&message), &handled);
  EXPECT_EQ(handled, 0);  // refused on the root
  document->SetSelected(flag.Get());
  handler->ExecuteHotKey(reinterpret_cast<LONG_PTR>(&message), &handled);
  EXPECT_EQ(handled, 1);
  EXPECT_THAT(handler->UndoTexts(), ElementsAre("Fortryd slet"));
  message.ctrlDown = true;
  message.virtualKey = 0;
  handler->ExecuteHotKey(reinterpret_cast<LONG_PTR>(&message), &handled);
  EXPECT_EQ(handled, 0);

  kvo::cmdui::ScreenPoint at{10, 20};
  handler->ExecuteContext(flag.Get(), reinterpret_cast<LONG_PTR>(&at));
  ASSERT_EQ(document->ShownMenus().size(), 1u);
  EXPECT_THAT(document->ShownMenus()[0].entries, ElementsAre(std::to_string(kBase) + " &Slet"));
  handler->ExecuteContext(root.Get(), reinterpret_cast<LONG_PTR>(&at));
  EXPECT_EQ(document->ShownMenus().size(), 1u);  // refused: no menu at all
}

TEST_F(Installation, ADropOffersTheContextTextsOfTheCommandsThatAccept) {
  // Flags 5: drag and context menu, no menu item.
  CommandLines move = Item("Flyt", 1, "", 0x5);
  move.contextMenuText = "&Flyt hertil";
  move.dropEffect = 2;
  move.ruleSets = {{"Flyt %P", "{}", "Ikke p\xE5 roden", "{(ISTOP)}"}};
  List(move);
  CommandLines copy = Item("Kopier", 1, "", 0x5);
  copy.contextMenuText = "&Kopier hertil";
  copy.dropEffect = 1;
  copy.ruleSets = {{"Kopier %P", "{(S='11')}"}};
  List(copy);
  Start();
  EXPECT_EQ(frame.GetMenu()->GetSubMenu(1), nullptr);  // no menu item made a popup

  kvo::cmdui::ScreenPoint at{5, 6};
  LONG result = 0;
  handler->ExecuteDrop(flag.Get(), number.Get(), 2, reinterpret_cast<LONG_PTR>(&at), &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(document->ShownMenus().size(), 1u);
  EXPECT_THAT(document->ShownMenus()[0].entries,
              ElementsAre(std::to_string(kBase) + " &Flyt hertil", std::to_string(kBase + 1) + " &Kopier hertil"));
  // One command accepting: it runs at once, without a menu.
  handler->ExecuteDrop(flag.Get(), root.Get(), 2, reinterpret_cast<LONG_PTR>(&at), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(document->ShownMenus().size(), 1u);
  EXPECT_EQ(handler->Lines(kvo::cmdstore::Undo).size(), 2u);  // its undo record, closed
}

// --- the builder on its own ---

class Builder : public ::testing::Test {
 protected:
  void SetUp() override { document->SetMenuBar(bar.get()); }
  IMenuHost* Host() {
    host_ = nullptr;
    document->QueryInterface(IMenuHost::iid, host_.PutVoid());
    return host_.Get();
  }

  std::unique_ptr<Menu> bar = EditorMenuBar();
  ComPtr<FakeDocument> document = kvo::com::MakeObject<FakeDocument>();

 private:
  ComPtr<IMenuHost> host_;
};

TEST_F(Builder, PlaceholdersBecomePopupsOnlyWhenUsed) {
  kvo::server::CMenuBuilder builder(Host());
  EXPECT_EQ(builder.TopPopup(0), reinterpret_cast<LONG_PTR>(bar->GetSubMenu(0)));  // a popup already
  EXPECT_EQ(builder.TopPopup(5), 0);
  EXPECT_EQ(builder.TopPopup(-1), 0);
  const LONG_PTR simulation = builder.TopPopup(3);
  ASSERT_NE(simulation, 0);
  EXPECT_THAT(Entries(*bar), ElementsAre("&Fichier >", "&Ins\xE9rer", "&Librairie", "&Simulation >", "&Centrale"));
  EXPECT_EQ(builder.TopPopup(3), simulation);  // the same popup the second time
}

TEST_F(Builder, KeepsToItsLimitAndClearsItsMenu) {
  kvo::server::CMenuBuilder builder(Host());
  builder.SetMenu(builder.TopPopup(2));
  builder.SetLimitId(0x6100);
  builder.InsertByPath(0x6001, "B", "Kat");
  builder.InsertByPath(0x6100, "A", "Kat");  // at the limit
  builder.Append(0x6200, "C");
  builder.InsertAtTop(0x60FF, "D");
  Menu& library = *bar->GetSubMenu(2);
  EXPECT_THAT(Entries(library), ElementsAre("D", "Kat >"));
  EXPECT_THAT(Entries(*library.GetSubMenu(1)), ElementsAre("B"));
  // An item whose text a path names becomes that path's popup, in its place.
  builder.Append(0x6002, "Ny");
  builder.InsertByPath(0x6003, "X", "Ny");
  EXPECT_THAT(Entries(library), ElementsAre("D", "Kat >", "Ny >"));
  builder.ClearMenu();
  EXPECT_EQ(library.GetItemCount(), 0);
  // Byte-wise order: upper case before lower case, "\xC6" after "z".
  for (const char* text : {"b", "\xC6" "ble", "B", "a", "Z"}) builder.InsertByPath(0x6010, text, "");
  EXPECT_THAT(Entries(library), ElementsAre("B", "Z", "a", "b", "\xC6" "ble"));
}

}  // namespace
