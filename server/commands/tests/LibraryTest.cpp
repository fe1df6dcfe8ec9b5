// The function-block and function-link libraries: the managers reading the
// library files of the user-library folder, the insertion of a function
// block, the links offered at a drop, the rewrite for translation and the
// hot-key field, run by kvocore through the document on a real project.

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <optional>

#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "../src/EditCommands.h"
#include "../src/LibraryShelf.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/HotKeyEdit.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace elem = kvo::elem;
using namespace kvo::server;

constexpr LONG kContext = 0x4;

// The editor's command-update object of one id.
class Update final : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(UINT id) : id_(id) {}
  UINT Id() const override { return id_; }
  void Enable(bool) override {}
  void SetCheck(int) override {}
  void SetRadio(bool) override {}

 private:
  UINT id_;
};

// One library entry as the store dialogs write it.
struct Entry {
  std::string text = {};
  std::string category = {};
  std::string description = {};
  std::string version = "3000";
  std::optional<LONG> helpId = std::nullopt;
  std::optional<LONG> key = std::nullopt;  // VKEY, with MODIFIER 2
  std::string keyText = {};                // ACCTEXT, written with the key
  LONG primaryType = 0, secondaryType = 0;  // function links only
};

// The command ids, menu texts and paths of a menu and its sub-menus.
std::vector<std::string> MenuItems(kvo::ui::Menu& menu, const std::string& path = "") {
  std::vector<std::string> items;
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const std::string text = path + menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION);
    if (kvo::ui::Menu* sub = menu.GetSubMenu(i)) {
      for (auto& item : MenuItems(*sub, text + "/")) items.push_back(std::move(item));
    } else {
      items.push_back(std::to_string(menu.GetItemID(i)) + " " + text);
    }
  }
  return items;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Libraries : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    bar_->AppendPopup(kvo::ui::Menu::CreatePopup(), "&Filer");
    bar_->AppendPopup(kvo::ui::Menu::CreatePopup(), "&Inds\xE6t");
    frame.menuOwner->SetMenuBar(bar_.get());
  }

  std::filesystem::path LibDir() const { return dir_.path() / "UserLibs"; }

  // The element of a function-block entry: the block with one flag inside.
  static ComPtr<IBasic> Block(const Entry& entry) {
    auto block = New(CLSID_FB, elem::TypeFunctionBlock, entry.text);
    block->put_HelpID(7);
    block->InsertChild(New(CLSID_Bool, elem::TypeFlag, entry.text + " inde").Get(), nullptr);
    return block;
  }
  // The element of a function-link entry: inputs and outputs, each with its
  // proxy of the stored type.
  static ComPtr<IBasic> FunctionLink(const std::string& text, LONG inType, LONG outType) {
    auto function = New(CLSID_FL, elem::TypeFunctionLink, text);
    auto inputs = New(CLSID_Simple, elem::TypeInputs, "Indgange");
    auto outputs = New(CLSID_Simple, elem::TypeOutputs, "Udgange");
    inputs->InsertChild(New(CLSID_ResProxyIn, inType, "ind").Get(), nullptr);
    outputs->InsertChild(New(CLSID_ResProxyOut, outType, "ud").Get(), nullptr);
    function->InsertChild(inputs.Get(), nullptr);
    function->InsertChild(outputs.Get(), nullptr);
    return function;
  }

  // A library file: one record a entry, header values in the order the
  // store dialogs set them; `extra` records of another kind between them.
  void WriteLibrary(const std::string& name, const std::vector<Entry>& entries, bool links = false,
                    const std::string& otherRecord = "") {
    ComPtr<IFileManager> files;
    ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid()), S_OK);
    auto text = [&](const char* tag, const std::string& value) {
      files->SetInfoString(Bstr::FromAnsi(tag).Get(), Bstr::FromAnsi(value).Get());
    };
    auto number = [&](const char* tag, LONG value) { files->SetInfoLong(Bstr::FromAnsi(tag).Get(), value); };
    for (const Entry& e : entries) {
      const auto element = links ? FunctionLink(e.text, e.primaryType, e.secondaryType) : Block(e);
      ASSERT_EQ(files->StoreElement(element.Get(), Bstr::FromAnsi(links ? "FL" : "FB").Get()), S_OK);
      if (e.helpId) number(libtag::HelpId, *e.helpId);
      if (e.key) {
        number(libtag::VirtualKey, *e.key);
        number(libtag::Modifier, 2);
        text(libtag::KeyText, e.keyText);
      }
      text(libtag::Text, e.text);
      if (links) {
        number(libtag::PrimaryType, e.primaryType);
        number(libtag::SecondaryType, e.secondaryType);
      }
      text(libtag::Description, e.description);
      text(libtag::AppVersion, e.version);
      text(libtag::Category, e.category);
      text(libtag::User, "mont\xF8r");
      text(libtag::Date, "01-02-2026 10:00:00");
      if (!otherRecord.empty()) {
        ASSERT_EQ(files->StoreElement(New(CLSID_Bool, elem::TypeFlag, otherRecord).Get(), Bstr(u"XX").Get()), S_OK);
      }
    }
    std::filesystem::create_directories(LibDir());
    ASSERT_EQ(files->Save(Bstr::FromUtf8((LibDir() / name).string()).Get()), S_OK);
  }

  template <class Manager>
  ComPtr<Manager> Published(const char* name) {
    return kvo::com::QueryAs<Manager>(doc->Object(name).Get());
  }

  std::unique_ptr<kvo::ui::Menu> bar_ = kvo::ui::Menu::CreateMenuBar();
};

// ---------------------------------------------------------------------------
// Function blocks

class FunctionBlocks : public Libraries {
 protected:
  // The manager, the insertion command (menu bar entry 1, "&Librairie"),
  // and a command after them.
  void StartBlocks(LONG entries) {
    auto insert = Command(CLSID_CmdNewFB, "Blok", kMenu | kContext, {{"Inds\xE6t: DESCRIBTION", ""}});
    insert.lines.popupPath = "&Librairie";
    insert.lines.menuPosition = 1;
    insert.ids = entries + 50;
    Start({Command(CLSID_CmdFBManager, "Biblioteker", 0), std::move(insert), Command(CLSID_CmdCopy, "Kopier", kMenu)});
    manager = Published<ICmdFBManager>(kFBManagerName);
    ASSERT_TRUE(manager);
  }
  std::vector<std::string> LibraryMenu() {
    kvo::ui::Menu* insert = bar_->GetSubMenu(1);
    const int at = insert ? insert->FindByText("&Librairie") : -1;
    if (at < 0 || !insert->GetSubMenu(at)) return {"no library menu"};
    return MenuItems(*insert->GetSubMenu(at));
  }
  std::string Item(LONG offset, const std::string& text) { return std::to_string(Id("Blok") + offset) + " " + text; }
  std::string Description(LONG id) {
    Bstr text;
    if (FAILED(manager->GetDescription(id, text.Out()))) return "E_FAIL";
    return text.Ansi();
  }
  std::vector<std::string> Categories() {
    std::vector<std::string> all;
    Bstr text;
    for (LONG i = 0; SUCCEEDED(manager->GetCategory(i, text.Out())); ++i) all.push_back(text.Ansi());
    return all;
  }
  ComPtr<ICmdFBManager> manager;
};

TEST_F(FunctionBlocks, TwoLibrariesGiveRowsInFileOrderSortedIntoNestedMenusWithKeyTexts) {
  WriteLibrary("a.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter", "3000", 150, 0x74, "Ctrl.+F5"},
                         {"Alarm", "", "Tyverialarm"}},
               false, "Ikke en blok");
  WriteLibrary("b.kvb", {{"D\xE6mper", "Lys/D\xE6mp", "Op og ned", "3000", std::nullopt, 0x75, ""},
                         {"Nyere", "Lys", "Fra en nyere udgave", "4000"},
                         {"Varme", "Klima", "Termostat", "1030"},
                         {"Gardin", "Lys/D\xE6mp", "Op og ned igen"}});
  WriteLibrary("c.kvl", {{"Ikke en blok", "Link", ""}}, true);
  StartBlocks(5);

  // Rows 0, 1 from the first file, 2 to 4 from the second; the newer entry
  // is skipped and the next takes its row. A key text only with its key.
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(1, "Alarm"), Item(3, "Klima/Varme"), Item(2, "Lys/D\xE6mp/D\xE6mper"),
                                         Item(4, "Lys/D\xE6mp/Gardin"), Item(0, "Lys/Trappelys\tCtrl.+F5")));
  EXPECT_THAT(Categories(), ElementsAre("Lys", "", "Lys/D\xE6mp", "Klima"));
  const std::vector<std::string> descriptions{"Lys i 3 minutter", "Tyverialarm", "Op og ned", "Termostat",
                                              "Op og ned igen", "E_FAIL"};
  for (LONG i = 0; i < 6; ++i) EXPECT_EQ(Description(Id("Blok") + i), descriptions[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(Description(Id("Blok") - 1), "E_FAIL");
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Blok"))), 150);
  EXPECT_FALSE(doc->HelpIdOf(static_cast<UINT>(Id("Blok") + 1)));

  // The entries and 50 ids are claimed: the next command follows them.
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "clip.kvoclp"));

  // The context menu gets the same sub-menu; each item's prompt is its own description.
  EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(body.Get(), 0); }));
  const auto shown = frame.menuOwner->ShownMenus();
  ASSERT_FALSE(shown.empty());
  EXPECT_THAT(shown.back().items, ::testing::Contains(Item(1, "&Librairie/Alarm")));
  Update update(static_cast<UINT>(Id("Blok") + 3));
  doc->UpdateCommand(update);
  EXPECT_EQ(doc->StatusTextOf(static_cast<UINT>(Id("Blok") + 3)), "Inds\xE6t: Termostat");
}

TEST_F(FunctionBlocks, AnEntryIsInsertedWithNewIdsAndItsHelpIdUnderTheSelectionAndUndoRedoIt) {
  WriteLibrary("a.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter", "3000", 150}, {"Alarm", "", "Tyverialarm"}});
  StartBlocks(2);
  const std::string before = Xml();
  ASSERT_TRUE(Menu(Id("Blok") + 1, body.Get()));
  ASSERT_TRUE(Menu(Id("Blok"), body.Get()));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3", "Alarm", "Trappelys"));
  const auto alarm = NextSiblingOf(actions[2].Get());
  const auto stairs = NextSiblingOf(alarm.Get());
  EXPECT_THAT(ChildTexts(stairs.Get()), ElementsAre("Trappelys inde"));
  EXPECT_TRUE(SameElement(frame.selected.Get(), stairs.Get()));
  LONG helpId = 0;
  stairs->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 150);
  alarm->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 7) << "without HELPID the stored help id stays";
  const std::vector<LONG> ids{IdOf(alarm.Get()), IdOf(stairs.Get()), IdOf(FirstChildOf(stairs.Get()).Get()),
                              IdOf(FirstChildOf(alarm.Get()).Get())};
  EXPECT_EQ(std::set<LONG>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 0));
  const std::string after = Xml();
  UndoRedo(before, after, 2);
}

TEST_F(FunctionBlocks, WithoutLibrariesTheSubMenuIsEmptyAndFiftyIdsAreClaimed) {
  StartBlocks(0);
  EXPECT_THAT(LibraryMenu(), ElementsAre());
  EXPECT_EQ(Description(Id("Blok")), "E_FAIL");
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "clip.kvoclp"));
}

TEST_F(FunctionBlocks, ReloadReadsTheFilesAgainAndKeepsCategoriesWhoseEntriesAreGone) {
  WriteLibrary("a.kvb", {{"Varme", "Klima", ""}, {"Alarm", "", ""}});
  StartBlocks(2);
  ComPtr<IUnknown> held;
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(manager->GetLibrary(1, held.ReleaseAndGetAddressOf()), E_FAIL);
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  const auto library = kvo::com::QueryAs<IFileManager>(held.Get());
  ASSERT_TRUE(library);
  ASSERT_EQ(library->DeleteElement(0), S_OK);
  ASSERT_EQ(library->Save(nullptr), S_OK);
  ASSERT_EQ(manager->Reload(), S_OK);
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(0, "Alarm")));
  EXPECT_THAT(Categories(), ElementsAre("Klima", ""));
}

TEST_F(FunctionBlocks, EntriesBeyondTheClaimedIdsWaitForTheNextStart) {
  WriteLibrary("a.kvb", {{"Alarm", "", "", "3000", 100}});
  StartBlocks(1);
  ComPtr<IUnknown> held;
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  const auto library = kvo::com::QueryAs<IFileManager>(held.Get());
  for (int i = 0; i < 51; ++i) {
    const Entry entry{"Ny " + std::to_string(100 + i), "Nye", ""};
    ASSERT_EQ(library->StoreElement(Block(entry).Get(), Bstr(u"FB").Get()), S_OK);
    library->SetInfoLong(Bstr::FromAnsi(libtag::HelpId).Get(), 200 + i);
    library->SetInfoString(Bstr::FromAnsi(libtag::Text).Get(), Bstr::FromAnsi(entry.text).Get());
    library->SetInfoString(Bstr::FromAnsi(libtag::AppVersion).Get(), Bstr(u"3000").Get());
    library->SetInfoString(Bstr::FromAnsi(libtag::Category).Get(), Bstr(u"Nye").Get());
  }
  ASSERT_EQ(library->Save(nullptr), S_OK);
  ASSERT_EQ(manager->Reload(), S_OK);

  // 51 ids: the first entry and 50 new ones; the last new one would take "Kopier"'s id.
  const auto items = LibraryMenu();
  EXPECT_EQ(items.size(), 51u);
  EXPECT_EQ(items.back(), Item(50, "Nye/Ny 149"));
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Blok") + 50)), 249);
  EXPECT_NE(doc->HelpIdOf(static_cast<UINT>(Id("Kopier"))), 250);
  EXPECT_EQ(Description(Id("Kopier")), "E_FAIL");
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre()) << "the copy command ran, no block was inserted";
}

// Counts the elements a visitor is shown.
class CountingVisitor : public kvo::com::ComObject<IVisitor> {
 public:
  std::vector<std::string> texts;
  HRESULT VisitBasic(IBasic* item, LONG*) override {
    texts.push_back(TextOf(item));
    return S_OK;
  }
};

TEST_F(FunctionBlocks, TranslationMarksTheTextsOfEveryEntryAndKeepsWhatItDoesNotRewrite) {
  WriteLibrary("a.kvb", {{"Varme", "Klima", "Termostat", "1030"}, {"Alarm", "", ""}}, false, "Anden post");
  WriteLibrary("b.kvb", {{"Nyere", "Lys", "", "4000"}});
  StartBlocks(2);
  const std::string newer = FileText(LibDir() / "b.kvb");
  const auto visitor = kvo::com::MakeObject<CountingVisitor>();
  ASSERT_EQ(manager->TranslateLibs(visitor.Get(), 1), S_OK);
  EXPECT_THAT(visitor->texts, ::testing::IsSupersetOf({"Varme", "Alarm"}));
  EXPECT_THAT(visitor->texts, ::testing::Not(::testing::Contains("Nyere")));
  EXPECT_EQ(FileText(LibDir() / "b.kvb"), newer) << "a newer entry is not rewritten";
  ASSERT_EQ(manager->TranslateLibs(nullptr, 1), S_OK);

  const std::string text = FileText(LibDir() / "a.kvb");
  EXPECT_THAT(text, HasSubstr("Anden post")) << "records of other kinds stay";
  ComPtr<IFileManager> files;
  CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
  ASSERT_EQ(files->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get()), S_OK);
  std::vector<std::string> rows;
  for (LONG at = 0; SUCCEEDED(files->Find(Bstr(u"FB").Get(), &at)); ++at) {
    rows.push_back(RecordText(files.Get(), libtag::Text) + " " + RecordText(files.Get(), libtag::Category) + " " +
                   RecordText(files.Get(), libtag::Description) + " " + RecordText(files.Get(), libtag::AppVersion) +
                   " " + RecordText(files.Get(), libtag::User));
  }
  EXPECT_THAT(rows, ElementsAre("~~Varme~~ ~~Klima~~ ~~Termostat~~ 3000 mont\xF8r", "~~Alarm~~ ~~~~ ~~~~ 3000 mont\xF8r"));
  ASSERT_EQ(manager->Reload(), S_OK);
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(0, "~~Klima~~/~~Varme~~"), Item(1, "~~~~/~~Alarm~~")));
}

// ---------------------------------------------------------------------------
// Function links

class FunctionLinks : public Libraries {
 protected:
  void SetUp() override {
    Libraries::SetUp();
    WriteDefinition("linkFromRes.def", New(CLSID_LinkFromRes, elem::TypeLinkOutResource, "Fra").Get(), "LINK");
    WriteDefinition("linkToRes.def", New(CLSID_LinkToRes, elem::TypeLinkInResource, "Til").Get(), "LINK");
    WriteDefinition("doubleLink.def", New(CLSID_DoubleLink, elem::TypeDoubleLink, "Dobbelt").Get(), "LINK");
    WriteDefinition("linkToProxy.def", New(CLSID_LinkToProxy, elem::TypeLinkOutProxy, "Styrer").Get(), "LINK");
    WriteDefinition("linkFromProxy.def", New(CLSID_LinkFromProxy, elem::TypeLinkInProxy, "Styres").Get(), "LINK");
    auto empty = FunctionLink("Funktion", elem::TypeFlag, elem::TypeFlag);
    empty->put_HelpID(120);
    WriteDefinition("fl.def", empty.Get(), "FL");
    WriteLibrary("links.kvl",
                 {{"Blink", "", "Blink %P", "3000", 130, std::nullopt, "", elem::TypeFlag, elem::TypeOutput},
                  {"D\xE6mp", "Lys/D\xE6mp", "", "3000", std::nullopt, std::nullopt, "", elem::TypeFlag, elem::TypeOutput},
                  {"Omvendt", "", "", "3000", std::nullopt, std::nullopt, "", elem::TypeOutput, elem::TypeFlag},
                  {"Nyere", "", "", "4000", std::nullopt, std::nullopt, "", elem::TypeFlag, elem::TypeOutput}},
                 true);
    output = New(CLSID_Bool, elem::TypeOutput, "Udgang");
    Add(root.Get(), output.Get());
  }

  // The manager and the link command; 3 entries and 50 ids.
  void StartLinks(std::vector<ListedCommand> more = {}) {
    auto link = Command(CLSID_CmdNewFL, "Link", kDrop, {{"Forbind %P og %S", ""}});
    link.ids = 53;
    std::vector<ListedCommand> list{Command(CLSID_CmdFLManager, "Links", 0), std::move(link)};
    for (auto& c : more) list.push_back(std::move(c));
    Start(std::move(list));
  }
  // The entries of the popup the last drop or context menu showed.
  std::vector<std::string> Shown(bool paths = false) {
    const auto menus = frame.menuOwner->ShownMenus();
    if (menus.size() == shownBefore_) return {};
    shownBefore_ = menus.size();
    return paths ? menus.back().items : menus.back().entries;
  }
  std::string Item(LONG offset, const std::string& text, const std::string& command = "Link") {
    return std::to_string(Id(command) + offset) + " " + text;
  }
  static ComPtr<IBasic> LastChildOf(IBasic* element) {
    ComPtr<IBasic> last;
    for (auto child = FirstChildOf(element); child; child = NextSiblingOf(child.Get())) last = child;
    return last;
  }
  static ComPtr<IBasic> LinkOf(IBasic* element, bool second = false) {
    ComPtr<IBasic> link;
    second ? element->get_Link2(link.ReleaseAndGetAddressOf()) : element->get_Link(link.ReleaseAndGetAddressOf());
    return link;
  }
  // Checks the proxy pair of a function link made between `from` and `to`;
  // the function link.
  ComPtr<IBasic> ExpectProxyPair(IBasic* from, IBasic* to) {
    const auto a = LastChildOf(from), b = LastChildOf(to);
    EXPECT_EQ(TypeOf(a.Get()), elem::TypeLinkOutProxy);
    EXPECT_EQ(TypeOf(b.Get()), elem::TypeLinkInProxy);
    const auto function = FirstChildOf(a.Get());
    const auto in = FirstChildOf(FirstChildOf(function.Get()).Get());
    const auto out = FirstChildOf(SecondChildOf(function.Get()).Get());
    EXPECT_TRUE(SameElement(LinkOf(a.Get()).Get(), b.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get()).Get(), a.Get()));
    EXPECT_TRUE(SameElement(LinkOf(a.Get(), true).Get(), in.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get(), true).Get(), out.Get()));
    EXPECT_TRUE(SameElement(LinkOf(in.Get(), true).Get(), a.Get()));
    EXPECT_TRUE(SameElement(LinkOf(out.Get(), true).Get(), b.Get()));
    EXPECT_TRUE(SameElement(LinkOf(in.Get()).Get(), from));
    EXPECT_TRUE(SameElement(LinkOf(out.Get()).Get(), to));
    return function;
  }

  ComPtr<IBasic> output;
  std::size_t shownBefore_ = 0;
};

TEST_F(FunctionLinks, AFlagDroppedOnAnOutputOffersTheFittingLinksAndMakesTheChosenOneWithItsProxies) {
  StartLinks();
  const std::string before = Xml();
  EXPECT_EQ(Drop(flag.Get(), output.Get()), 1);
  EXPECT_THAT(Shown(), ElementsAre(Item(0, "F\xF8lg"), Item(3, "Blink"), "popup Lys", Item(1, "Dobbelt link"),
                                   Item(2, "Ny funktionslink")));
  EXPECT_THAT(doc->StatusTextOf(static_cast<UINT>(Id("Link") + 3)), HasSubstr("Lampe"));
  EXPECT_THAT(doc->StatusTextOf(static_cast<UINT>(Id("Link"))), HasSubstr("f\xF8lger"));
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Link") + 3)), 130);

  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 3)));
  const auto function = ExpectProxyPair(flag.Get(), output.Get());
  EXPECT_EQ(TextOf(function.Get()), "Blink");
  LONG helpId = 0;
  LastChildOf(flag.Get())->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 130);
  const std::string after = Xml();
  UndoRedo(before, after);
  Undo();
  EXPECT_THAT(ChildTexts(output.Get()), ElementsAre());
}

TEST_F(FunctionLinks, WhatADropOffersDependsOnTheTypesTheMainTypesAndTheView) {
  auto input = New(CLSID_SysInput, elem::TypeSystemInput, "Tryk");
  auto other = New(CLSID_Bool, elem::TypeOutput, "Anden", 2);
  Add(root.Get(), input.Get());
  Add(root.Get(), other.Get());
  StartLinks();
  struct Case {
    const char* name;
    IBasic* dragged;
    IBasic* target;
    bool functionView;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"in the function view", flag.Get(), output.Get(), true, {Item(0, "F\xF8lg"), Item(3, "Blink"), "popup Lys"}},
      {"the other way round", output.Get(), flag.Get(), false,
       {Item(0, "F\xF8lg"), Item(5, "Omvendt"), Item(1, "Dobbelt link"), Item(2, "Ny funktionslink")}},
      {"from a system input", input.Get(), output.Get(), false, {Item(0, "F\xF8lg"), Item(2, "Ny funktionslink")}},
      {"another main type", flag.Get(), other.Get(), false,
       {Item(3, "Blink"), "popup Lys", Item(2, "Ny funktionslink")}},
      {"onto itself", flag.Get(), flag.Get(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame.SetMode(c.functionView ? kvo::doc::ModeProg : kvo::doc::ModeConf);
    Drop(c.dragged, c.target);
    EXPECT_EQ(Shown(), c.offered);
  }
}

TEST_F(FunctionLinks, ANewFunctionLinkTakesTheTypesOfBothElementsAndOpensTheFunctionView) {
  StartLinks();
  const std::string before = Xml();
  Drop(flag.Get(), output.Get());
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 2)));
  const auto function = ExpectProxyPair(flag.Get(), output.Get());
  EXPECT_EQ(TextOf(function.Get()), "Funktion");
  EXPECT_EQ(TypeOf(FirstChildOf(FirstChildOf(function.Get()).Get()).Get()), elem::TypeFlag);
  EXPECT_EQ(TypeOf(FirstChildOf(SecondChildOf(function.Get()).Get()).Get()), elem::TypeOutput);
  LONG helpId = 0;
  LastChildOf(output.Get())->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 120);
  EXPECT_TRUE(SameElement(frame.selected.Get(), LastChildOf(flag.Get()).Get()));
  EXPECT_TRUE(frame.mode & kvo::doc::ModeProg);
  const std::string after = Xml();
  UndoRedo(before, after);
}

TEST_F(FunctionLinks, FollowAndDoubleLinksArePairsAndAMissingFileMakesNothing) {
  struct Case {
    LONG kind;
    const char* missing;
    std::vector<std::string> underFlag, underOutput;
  };
  const Case cases[] = {
      {0, nullptr, {"Fra"}, {"Til"}},
      {1, nullptr, {"Dobbelt"}, {"Dobbelt"}},
      {0, "linkToRes.def", {}, {}},
      {2, "linkFromProxy.def", {}, {}},
      {3, "linkToProxy.def", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.missing ? c.missing : "");
    TearDown();
    SetUp();
    if (c.missing) std::filesystem::remove(DataDir() / c.missing);
    StartLinks();
    const std::string before = Xml();
    Drop(flag.Get(), output.Get());
    ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + c.kind)));
    EXPECT_THAT(ChildTexts(flag.Get()), ::testing::ElementsAreArray(c.underFlag));
    EXPECT_THAT(ChildTexts(output.Get()), ::testing::ElementsAreArray(c.underOutput));
    EXPECT_EQ(UndoEnabled(), c.underFlag.size() == 1);
    if (c.underFlag.empty()) {
      EXPECT_EQ(Xml(), before);
      continue;
    }
    const auto a = FirstChildOf(flag.Get()), b = FirstChildOf(output.Get());
    EXPECT_TRUE(SameElement(LinkOf(a.Get(), true).Get(), b.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get(), true).Get(), a.Get()));
    UndoRedo(before, Xml());
  }
}

TEST_F(FunctionLinks, AfterAnyCommandTheLinkCommandExchangesItsElementsUntilTheNextDrop) {
  StartLinks();
  Drop(flag.Get(), output.Get());
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link"))));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra"));
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link"))));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra", "Til"));
  EXPECT_THAT(ChildTexts(output.Get()), ElementsAre("Til", "Fra"));
}

TEST_F(FunctionLinks, PasteAsLinkAndTheDropEachOfferAndRunTheIdsOfTheirOwnRange) {
  auto paste = Command(CLSID_CmdPasteLink, "Inds\xE6t link", kMenu | kContext, {{"Link %P til %S", ""}});
  paste.ids = 53;
  StartLinks({Command(CLSID_CmdCopy, "Kopier", kMenu), std::move(paste)});
  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(output.Get(), 0); }));
  const auto offered = Shown(true);
  EXPECT_THAT(offered, ::testing::Contains(Item(3, "Blink", "Inds\xE6t link")));
  EXPECT_THAT(offered, ::testing::Contains(Item(4, "Lys/D\xE6mp/D\xE6mp", "Inds\xE6t link")));
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Inds\xE6t link") + 4)));
  EXPECT_EQ(TextOf(ExpectProxyPair(flag.Get(), output.Get()).Get()), "D\xE6mp");

  Drop(flag.Get(), output.Get());
  EXPECT_THAT(Shown(), ::testing::Contains(Item(3, "Blink")));
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 3)));
  EXPECT_EQ(TextOf(ExpectProxyPair(flag.Get(), output.Get()).Get()), "Blink");
}

// ---------------------------------------------------------------------------
// The hot-key field

class HotKeyField : public Libraries {
 protected:
  void SetUp() override {
    Libraries::SetUp();
    WriteLibrary("a.kvb", {{"Alarm", "", ""}, {"Varme", "", "", "3000", std::nullopt, 0x70, "Ctrl.+F1"}});
    CreateServerObject(CLSID_FileManager, IFileManager::iid, library.PutVoid());
    ASSERT_EQ(library->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get()), S_OK);
    ASSERT_TRUE(dialog.Create());
    field.Attach(dialog.item<kvo::ui::HotKeyCtrl>(10));
    ASSERT_TRUE(field.Control());
    field.SetLibrary(library.Get());
  }
  void TearDown() override {
    dialog.DestroyWindow();
    Libraries::TearDown();
  }
  // The hot-key values of the file's first record.
  std::string Stored() {
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    files->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get());
    LONG key = -1, modifier = -1;
    RecordNumber(files.Get(), libtag::VirtualKey, key);
    RecordNumber(files.Get(), libtag::Modifier, modifier);
    return std::to_string(key) + " " + std::to_string(modifier) + " " + RecordText(files.Get(), libtag::KeyText);
  }

  ComPtr<IFileManager> library;
  kvo::ui::Dialog dialog{{900, "Gem", 100, 30, {{10, kvo::ui::ControlKind::HotKey, "", 5, 5, 80, 12}}}};
  CHotKeyEdit field;
};

TEST_F(HotKeyField, AKeyIsStoredWithItsModifiersAndItsNameAndAltBecomesShift) {
  struct Case {
    unsigned vk, modifiers;
    const char* stored;
  };
  const Case cases[] = {
      {kvo::ui::VK_F5, kvo::ui::HOTKEYF_CONTROL | kvo::ui::HOTKEYF_SHIFT, "116 3 Ctrl.+Skift+F5"},
      {'A', kvo::ui::HOTKEYF_ALT, "65 1 Skift+A"},
      {'A', kvo::ui::HOTKEYF_ALT | kvo::ui::HOTKEYF_CONTROL, "65 1 Skift+A"},
      {kvo::ui::VK_F5, 0, "116 0 F5"},
      {kvo::ui::VK_LEFT, 0, "37 8 Num 4"},  // named like the numeric pad's key
  };
  field.ShowKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    field.Control()->PressKey(c.vk, c.modifiers);
    ASSERT_EQ(field.StoreKey(), S_OK);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(HotKeyField, ShowKeyShowsTheRecordsKeyAndKeepsTheShownOneWithoutIt) {
  field.ShowKey();
  field.Control()->PressKey('B', kvo::ui::HOTKEYF_CONTROL);
  field.ShowKey();  // the first record has no key
  EXPECT_EQ(field.Control()->GetHotKey(), 'B' | (kvo::ui::HOTKEYF_CONTROL << 8));
  LONG at = 1;
  ASSERT_EQ(library->Find(Bstr(u"FB").Get(), &at), S_OK);
  field.ShowKey();
  EXPECT_EQ(field.Control()->GetHotKey(), 0x70u | (kvo::ui::HOTKEYF_CONTROL << 8));

  CHotKeyEdit unbound;
  EXPECT_EQ(unbound.StoreKey(), E_FAIL);
}

// ---------------------------------------------------------------------------
// The libraries the installation ships

// The menu drawn as Qt draws the editor's menus, with each sub-menu beside
// its parent, for a person to look at.
QMenu* Mirror(kvo::ui::Menu& menu, std::vector<QMenu*>& all, QWidget* owner) {
  auto* q = new QMenu(owner);
  all.push_back(q);
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const QString text = kvo::ui::ToQt(menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION));
    if (kvo::ui::Menu* sub = menu.GetSubMenu(i)) {
      q->addMenu(Mirror(*sub, all, owner))->setText(text);
    } else {
      q->addAction(text);
    }
  }
  return q;
}

bool SaveMenuPicture(kvo::ui::Menu& menu, const std::string& name) {
  kvo::ui::EnsureApplication();
  QWidget owner;
  std::vector<QMenu*> menus;
  Mirror(menu, menus, &owner);
  int width = 0, height = 0;
  std::vector<QPixmap> pictures;
  for (QMenu* m : menus) {
    m->adjustSize();
    pictures.push_back(m->grab());
    width += pictures.back().width() + 8;
    height = std::max(height, pictures.back().height());
  }
  QPixmap all(std::max(width, 1), std::max(height, 1));
  all.fill(Qt::white);
  QPainter painter(&all);
  int x = 0;
  for (const QPixmap& p : pictures) {
    painter.drawPixmap(x, 0, p);
    x += p.width() + 8;
  }
  painter.end();
  std::filesystem::create_directories(KVO_SHOT_DIR);
  return all.save(QString::fromStdString((std::filesystem::path(KVO_SHOT_DIR) / (name + ".png")).string()));
}

TEST_F(FunctionBlocks, TheShippedSamplesFillTheLibraryMenuAndTheDropPopup) {
  std::filesystem::create_directories(LibDir());
  for (const char* file : {"Standard.kvb", "Standard.kvl"})
    std::filesystem::copy_file(std::filesystem::path(KVO_DATA_DIR) / "UserLibs" / file, LibDir() / file);
  auto link = Command(CLSID_CmdNewFL, "Link", kDrop, {{"Forbind %P og %S", ""}});
  link.ids = 53;
  auto insert = Command(CLSID_CmdNewFB, "Blok", kMenu | kContext, {{"Inds\xE6t: DESCRIBTION", ""}});
  insert.lines.popupPath = "&Librairie";
  insert.lines.menuPosition = 1;
  insert.ids = 55;
  Start({Command(CLSID_CmdFBManager, "Biblioteker", 0), std::move(insert), Command(CLSID_CmdFLManager, "Links", 0),
         std::move(link)});
  manager = Published<ICmdFBManager>(kFBManagerName);
  ASSERT_TRUE(manager);
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(4, "Alarm"), Item(3, "Gardiner/Gardin"),
                                         Item(2, "Lys/D\xE6mpere/D\xE6mpning"), Item(1, "Lys/Impulsrel\xE6"),
                                         Item(0, "Lys/Trappelys")));

  auto output = New(CLSID_Bool, elem::TypeOutput, "Udgang");
  Add(root.Get(), output.Get());
  Drop(flag.Get(), output.Get());
  const auto shown = frame.menuOwner->ShownMenus();
  ASSERT_FALSE(shown.empty());
  EXPECT_THAT(shown.back().items, ::testing::IsSupersetOf({std::to_string(Id("Link") + 3) + " Modsat",
                                                            std::to_string(Id("Link") + 4) + " Tid/Forsinket"}));

  kvo::ui::Menu* insertMenu = bar_->GetSubMenu(1);
  ASSERT_TRUE(insertMenu);
  EXPECT_TRUE(SaveMenuPicture(*insertMenu, "library-menu"));
}

}  // namespace
}  // namespace kvo::edittest
