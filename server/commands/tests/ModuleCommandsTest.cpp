// New modules at the first free place of their folder, and the multi-link,
// run by kvocore through the document on a real project.

#include <gmock/gmock.h>

#include "../src/EditCommands.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// Each child's address and label, "address label".
std::vector<std::string> Places(IBasic* folder) {
  // An element without a label leaves the space at the end, so a module placed by the fixture at
  // address 8 reads "8 " while one made by the command reads "16 2A". The tests tell old and new
  // modules apart by this.
  std::vector<std::string> places;
  for (ComPtr<IBasic> e = FirstChildOf(folder); e; e = NextSiblingOf(e.Get()))
    places.push_back(IniStringOf(e.Get()) + " " + ValueOf(e.Get()));
  return places;
}

// The fixture fills the two folders by hand through Place, then runs the new-module commands and
// compares the addresses and labels they gave.
class NewModule : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    inputs = New(CLSID_Simple, elem::TypeInputModules, "Indgange");
    outputs = New(CLSID_Simple, elem::TypeOutputModules, "Udgange");
    Add(root.Get(), inputs.Get());
    Add(root.Get(), outputs.Get());
    WriteDefinition("inmodule.def", New(CLSID_Module, elem::TypeInputModule, "Indgangsmodul").Get(), "MODULE");
    WriteDefinition("out8.def", New(CLSID_Module, elem::TypeOutputModule, "Udgangsmodul 8").Get(), "MODULE");
    // The main type 16 marks the double module, which covers two places of eight addresses. Place
    // uses the same number for double modules that are already there.
    WriteDefinition("out16.def", New(CLSID_Module, elem::TypeOutputModule, "Udgangsmodul 16", 16).Get(), "MODULE");
  }
  // A module of the folder at an address.
  void Place(IBasic* folder, LONG type, LONG address, LONG mainType = 0) {
    // The address is kept as text in the IniString. No label is set, and Add puts the module at
    // the end of the folder whatever its address.
    auto module = New(CLSID_Module, type, "Modul", mainType);
    module->put_IniString(Bstr::FromAnsi(std::to_string(address)).Get());
    Add(folder, module.Get());
  }
  // The command reads its parameters by position: definition file, rule for the modules, rule for
  // their folder and the number of addresses a module takes.
  static ListedCommand Module(const std::string& name, const std::string& file, const std::string& moduleRule,
                              const std::string& folderRule, const std::string& width) {
    return Command(CLSID_CmdNewModule, name, kMenu, {{"Ny modul", "", "Ingen ledig plads", "{(!SEARCHDL)}"}},
                   {file, moduleRule, folderRule, width});
  }
  void StartAll() {
    // The two output commands share their rules and so compete for the same places. They differ in
    // the definition file and in the width.
    Start({Module("Ind", "inmodule.def", "{(T='75')}", "{(T='52')}", "8"),
           Module("Ud8", "out8.def", "{(T='76')}", "{(T='53')}", "8"),
           Module("Ud16", "out16.def", "{(T='76')}", "{(T='53')}", "16")});
  }
  ComPtr<IBasic> inputs, outputs;
};

// Sixteen inputs share one number and the halves are A and B. Address 16 gives 16 / 16 + 1 = 2 and
// the first half, so 2A; address 24 lies eight further on in the same sixteen, so 2B.
TEST_F(NewModule, InputModulesTakeTheNextHalfOfSixteenInputsAndUndoRedoFollow) {
  Place(inputs.Get(), elem::TypeInputModule, 0);
  Place(inputs.Get(), elem::TypeInputModule, 8);
  StartAll();
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Ind", root.Get()));
  EXPECT_THAT(Places(inputs.Get()), ElementsAre("0 ", "8 ", "16 2A"));
  ASSERT_TRUE(Menu("Ind", root.Get()));
  EXPECT_THAT(Places(inputs.Get()), ElementsAre("0 ", "8 ", "16 2A", "24 2B"));
  EXPECT_THAT(ChildTexts(inputs.Get()), ElementsAre("Modul", "Modul", "Indgangsmodul", "Indgangsmodul"));
  EXPECT_THAT(ChildTexts(outputs.Get()), ElementsAre());
  // Two modules were added by two commands, so two steps lead back to the start.
  UndoRedo(before, Xml(), 2);
}

// An output label is address / 8 + 1, and a double module shows both of its numbers: address 16
// gives 3 and covers 24 as well, so "3+4". In the second case address 0 is free but 8 is taken, so
// the first even place with room for sixteen is 16. In the last case the new module goes before
// the first one with a higher address, 200, and the modules already there are not sorted.
TEST_F(NewModule, OutputModulesAreNumberedPerEightAndKeepTheFolderInAddressOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<LONG, LONG>> present;  // address, main type
    const char* command;
    std::vector<std::string> expected;
  } cases[] = {
      {"a double module after one of two places", {{0, 16}}, "Ud16", {"0 ", "16 3+4"}},
      {"a double module needs an even place", {{8, 0}}, "Ud16", {"8 ", "16 3+4"}},
      {"a free place before the others goes first", {{8, 0}}, "Ud8", {"0 1", "8 "}},
      {"an address beyond the places takes none", {{200, 0}, {0, 0}}, "Ud8", {"8 2", "200 ", "0 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (auto child = FirstChildOf(outputs.Get())) child->Remove();
    for (const auto& [address, mainType] : c.present) Place(outputs.Get(), elem::TypeOutputModule, address, mainType);
    // The document is started once, in the first case, after its modules are placed. Later cases
    // change the folder under the running document, so the command has to look for a free place
    // afresh each time.
    if (!doc) StartAll();
    ASSERT_TRUE(Menu(c.command, root.Get()));
    EXPECT_EQ(Places(outputs.Get()), c.expected);
  }
}

// A folder has room for addresses 0 to 127: eight double modules fill the outputs, sixteen single
// ones the inputs. Menu gives false when the command is disabled.
TEST_F(NewModule, AFullFolderDisablesTheCommandAndADoubleModuleNeedsTwoFreePlaces) {
  for (LONG a = 0; a < 128; a += 16) Place(outputs.Get(), elem::TypeOutputModule, a, 16);
  for (LONG a = 0; a < 128; a += 8) Place(inputs.Get(), elem::TypeInputModule, a);
  StartAll();
  EXPECT_FALSE(Menu("Ind", root.Get()));
  EXPECT_FALSE(Menu("Ud8", root.Get()));
  EXPECT_FALSE(Menu("Ud16", root.Get()));

  // One free place, odd: room for a single module only.
  while (auto child = FirstChildOf(outputs.Get())) child->Remove();
  for (LONG a = 0; a < 128; a += 8) {
    // Address 24 is the fourth place, the upper half of the pair 16 and 24. Its neighbours 16 and
    // 32 are taken, so sixteen addresses in a row are not to be had.
    if (a != 24) Place(outputs.Get(), elem::TypeOutputModule, a);
  }
  EXPECT_FALSE(Menu("Ud16", root.Get()));
  ASSERT_TRUE(Menu("Ud8", root.Get()));
  // The new module is fourth in the list, behind 0, 8 and 16, and its label is 24 / 8 + 1 = 4.
  EXPECT_EQ(Places(outputs.Get())[3], "24 4");
}

// ---------------------------------------------------------------------------

class MultiLink : public EditingTest {
 protected:
  // The command is given no file parameters, so it finds the two definitions by these fixed names.
  // Renaming one here would look to it like a missing file.
  void SetUp() override {
    EditingTest::SetUp();
    WriteDefinition("linkFromRes.def", New(CLSID_LinkFromRes, elem::TypeLinkOutResource, "Fra").Get(), "LINK");
    WriteDefinition("linkToRes.def", New(CLSID_LinkToRes, elem::TypeLinkInResource, "Til").Get(), "LINK");
    auto folder = New(CLSID_Simple, elem::TypeOutputModules, "Udgange");
    panel = New(CLSID_Module, elem::TypeOutputModule, "Tavle");
    Add(root.Get(), folder.Get());
    Add(folder.Get(), panel.Get());
    for (const char* name : {"U1", "U2"}) {
      // The outputs lie below the panel and not directly in the folder, and the list keeps them in
      // the order in which they were added.
      outs.push_back(New(CLSID_SysOutput, elem::TypeSystemOutput, name));
      Add(panel.Get(), outs.back().Get());
    }
  }
  ComPtr<IBasic> panel;
  std::vector<ComPtr<IBasic>> outs;
};

// Two outputs mean two pairs: flag gets two "Fra" ends and U1 and U2 one "Til" each.
TEST_F(MultiLink, EverySystemOutputBelowTheTargetGetsOneEndOfAPairAndUndoRemovesBothEnds) {
  Start({Command(CLSID_CmdNewMultiLink, "Multi", kDrop, {{"Forbind %P med %S", ""}})});
  const std::string before = Xml();
  EXPECT_EQ(Drop(flag.Get(), panel.Get()), 1);
  ASSERT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra", "Fra"));
  for (std::size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_THAT(ChildTexts(outs[i].Get()), ElementsAre("Til"));
    const auto to = FirstChildOf(outs[i].Get());
    ComPtr<IBasic> from, back;
    // The second link joins the ends of a pair and is followed both ways. A link set at one end
    // alone, or two pairs crossed over, would fail here.
    to->get_Link2(from.ReleaseAndGetAddressOf());
    ASSERT_TRUE(from);
    EXPECT_TRUE(SameElement(ParentOf(from.Get()).Get(), flag.Get()));
    from->get_Link2(back.ReleaseAndGetAddressOf());
    EXPECT_TRUE(SameElement(back.Get(), to.Get()));
  }
  const std::string after = Xml();
  // One undo takes back both pairs with all four ends. Redo and a second undo then show that the
  // record still works after it has been used once.
  Undo();
  EXPECT_THAT(ChildTexts(outs[0].Get()), ElementsAre());
  EXPECT_EQ(Xml(), before);
  Redo();
  EXPECT_EQ(Xml(), after);
  Undo();
  EXPECT_EQ(Xml(), before);
}

// Nothing to link still counts as a completed command and leaves a step to undo; a missing
// definition file does not.
TEST_F(MultiLink, ATargetWithoutSystemOutputsWritesAnEmptyRecordAndMissingFilesNone) {
  Start({Command(CLSID_CmdNewMultiLink, "Multi", kDrop, {{"Forbind %P med %S", ""}})});
  const std::string before = Xml();
  EXPECT_EQ(Drop(flag.Get(), branch.Get()), 1);
  EXPECT_EQ(Xml(), before);
  EXPECT_TRUE(UndoEnabled());
  Undo();
  Redo();
  EXPECT_EQ(Xml(), before);
  // Uses up the empty record, so that the last check below speaks for the second drop alone.
  Undo();

  // The other definition is still there, so this also shows that no lone "Fra" end stays behind on
  // flag when its partner cannot be made.
  std::filesystem::remove(DataDir() / "linkToRes.def");
  EXPECT_EQ(Drop(flag.Get(), panel.Get()), 1);
  EXPECT_EQ(Xml(), before);
  EXPECT_THAT(frame.statusTexts.back(), ::testing::HasSubstr("linkToRes.def"));
  EXPECT_FALSE(UndoEnabled());
}

}  // namespace
}  // namespace kvo::edittest
