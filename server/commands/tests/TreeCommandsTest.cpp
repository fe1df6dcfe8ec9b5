// Insert, delete, the three drops and the extension of a simple program,
// run by kvocore on a real project: each change undone and redone, compared
// by the project file the document saves.

#include <gmock/gmock.h>

#include "EditingRig.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "../src/EditCommands.h"

namespace kvo::edittest {
namespace {

using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// The drops: into a container, after a condition or action of another
// parent, and among siblings.
std::vector<ListedCommand> DropCommands(bool notMe = true) {
  // Each list holds pairs of text and condition. The first pair gives the prompt and says when the
  // set applies; a later pair whose condition holds refuses the drop with its text. The
  // !SAMEPARENT term keeps the move-after command away from siblings, which are left to the sort
  // command.
  std::vector<std::string> into{"Flyt %P ind i %S", "{(S='101'102')}"};
  std::vector<std::string> after{"Flyt %P efter %S", "{(S='201'202')(!SAMEPARENT)}"};
  if (notMe) {
    // This pair refuses when NOTME does not hold. Leaving it out lets such a drop pass the rules,
    // so that the command's own check is put to the test.
    for (auto* set : {&into, &after}) set->insert(set->end(), {"Ikke ind i sig selv", "{(!NOTME)}"});
  }
  return {Command(CLSID_CmdMove, "Flyt", kDrop, {into}), Command(CLSID_CmdMoveSort, "Flyt efter", kDrop, {after}),
          Command(CLSID_CmdSort, "Sorter", kDrop, {{"Sorter %P", "{(SAMEPARENT)}"}})};
}

using TreeCommands = EditingTest;

// The same file is inserted twice, so a copy that kept the ids stored in the file would show up as
// a duplicate.
TEST_F(TreeCommands, InsertTakesTheFirstElementOfItsFileWithFreshIdsAndUndoRedoRestoreTheProject) {
  auto added = New(CLSID_Bool, elem::TypeFlag, "Ny flag");
  WriteDefinition("flag.def", added.Get());
  Start({Command(CLSID_CmdInsert, "Inds\xE6t", kMenu, {}, {"flag.def"})});
  const std::string before = Xml();

  ASSERT_TRUE(Menu("Inds\xE6t", root.Get()));
  ASSERT_TRUE(Menu("Inds\xE6t", root.Get()));
  EXPECT_THAT(ChildTexts(root.Get()), ElementsAre("Program", "Gren", "Lampe", "Ny flag", "Ny flag"));
  const std::string after = Xml();

  // Each insertion is a copy of its own, numbered in this project.
  std::vector<LONG> ids;
  // The root has five children by now, so ids[3] and ids[4] belong to the two inserted flags.
  for (ComPtr<IBasic> e = FirstChildOf(root.Get()); e; e = NextSiblingOf(e.Get())) ids.push_back(IdOf(e.Get()));
  EXPECT_NE(ids[3], ids[4]);
  EXPECT_NE(ids[3], IdOf(flag.Get()));
  EXPECT_EQ(frame.statusTexts.back(), "Inds\xE6t Projekt");

  // The count 2 stands for the two insertions made above.
  UndoRedo(before, after, 2);
}

TEST_F(TreeCommands, InsertingAFunctionBlockSelectsItAndOpensTheFunctionView) {
  WriteDefinition("fb.def", New(CLSID_FB, elem::TypeFunctionBlock, "Blok").Get());
  Start({Command(CLSID_CmdInsert, "Blok", kMenu, {}, {"fb.def"})});
  ASSERT_TRUE(Menu("Blok", root.Get()));
  ComPtr<IBasic> last;
  // The new element is expected at the end of the root's children, so the walk keeps the last one
  // it meets. If nothing was inserted, that would be an older child, which the type check below
  // catches.
  for (ComPtr<IBasic> e = FirstChildOf(root.Get()); e; e = NextSiblingOf(e.Get())) last = e;
  ASSERT_EQ(TypeOf(last.Get()), elem::TypeFunctionBlock);
  ASSERT_FALSE(frame.selections.empty());
  EXPECT_TRUE(SameElement(frame.selections.back().Get(), last.Get()));
  EXPECT_TRUE(frame.mode & kvo::doc::ModeProg);
}

// Menu returns true even though the command cannot do its work; the failure shows in the status
// text, the unchanged project and the missing undo step.
TEST_F(TreeCommands, AMissingDefinitionFileFailsWithAStatusTextAndLeavesNothingToUndo) {
  Start({Command(CLSID_CmdInsert, "Inds\xE6t", kMenu, {}, {"gone.def"}),
         Command(CLSID_CmdUdvigSimpleProg, "Udvid", kMenu, {}, {"gone.def"})});
  const std::string before = Xml();
  for (const char* name : {"Inds\xE6t", "Udvid"}) {
    SCOPED_TRACE(name);
    // Both commands name the same file, so without clearing, the text left by the first could
    // satisfy the check for the second.
    frame.statusTexts.clear();
    ASSERT_TRUE(Menu(name, program.Get()));
    EXPECT_EQ(Xml(), before);
    ASSERT_FALSE(frame.statusTexts.empty());
    EXPECT_THAT(frame.statusTexts.back(), ::testing::HasSubstr("gone.def"));
    EXPECT_FALSE(UndoEnabled());
  }
}

TEST_F(TreeCommands, DeleteSelectsThePreviousSiblingAndUndoPutsTheElementBackWithItsSubtree) {
  Start({Command(CLSID_CmdDelete, "Slet", kMenu)});
  const std::string before = Xml();

  // Removing A2 moves the selection to A1, the sibling before it.
  ASSERT_TRUE(Menu("Slet", actions[1].Get()));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A3"));
  EXPECT_TRUE(SameElement(frame.selections.back().Get(), actions[0].Get()));
  const std::string after = Xml();

  ASSERT_TRUE(Menu("Slet", branch.Get()));
  EXPECT_THAT(ChildTexts(root.Get()), ElementsAre("Program", "Lampe"));
  // The first undo concerns the branch, the latest deletion, and must give the project without A2;
  // the second brings A2 back. The single redo then removes A2 again, which leaves A1 as first
  // child for the last part.
  Undo();
  EXPECT_THAT(ChildTexts(conditions.Get()), ElementsAre("C1", "C2"));
  EXPECT_EQ(Xml(), after);
  Undo();
  EXPECT_EQ(Xml(), before);
  Redo();
  EXPECT_EQ(Xml(), after);

  // The first child has no previous sibling: nothing is selected.
  const auto selections = frame.selections.size();
  ASSERT_TRUE(Menu("Slet", actions[0].Get()));
  EXPECT_EQ(frame.selections.size(), selections);
}

class Drops : public EditingTest {
 protected:
  // C9 gets a parent of its own, apart from C1 and C2, because the move-after rule applies only
  // between different parents. The base SetUp must run first, since it provides the root used
  // here.
  void SetUp() override {
    EditingTest::SetUp();
    other = New(CLSID_Conditions, elem::TypeConditions, "Andre");
    stranger = New(CLSID_Condition, elem::TypeCondition, "C9");
    Add(root.Get(), other.Get());
    Add(other.Get(), stranger.Get());
  }
  ComPtr<IBasic> other, stranger;
};

TEST_F(Drops, OnAConditionAfterItOnAContainerAsItsLastChildAndEachUndoneAndRedone) {
  Start(DropCommands());
  const std::string start = Xml();

  // The target C1 is a condition with another parent, so the move-after command takes the drop and
  // C9 lands between C1 and C2. Drop gives 1 for an accepted drop and 0 for a refused one.
  EXPECT_EQ(Drop(stranger.Get(), conds[0].Get()), 1);
  EXPECT_THAT(ChildTexts(conditions.Get()), ElementsAre("C1", "C9", "C2"));
  EXPECT_THAT(ChildTexts(other.Get()), ElementsAre());
  const std::string afterFirst = Xml();

  // Here the target is a container, so the move-into command answers. C9 has already left it,
  // which makes C1 its sole child.
  EXPECT_EQ(Drop(conds[0].Get(), other.Get()), 1);
  EXPECT_THAT(ChildTexts(conditions.Get()), ElementsAre("C9", "C2"));
  EXPECT_THAT(ChildTexts(other.Get()), ElementsAre("C1"));
  const std::string afterSecond = Xml();

  // Each record holds the place the element had when it was written, so
  // undo and redo go on working over several cycles.
  for (int cycle = 0; cycle < 2; ++cycle) {
    Undo();
    EXPECT_EQ(Xml(), afterFirst);
    Undo();
    EXPECT_EQ(Xml(), start);
    Redo();
    EXPECT_EQ(Xml(), afterFirst);
    Redo();
    EXPECT_EQ(Xml(), afterSecond);
  }
}

TEST_F(Drops, SortOntoTheNextSiblingSwapsTheTwoOntoAnyOtherPutsItBefore) {
  Start(DropCommands());
  const std::string start = Xml();

  // C1 already stands right before C2, so putting it before its target would change nothing; the
  // next sibling is therefore swapped instead.
  EXPECT_EQ(Drop(conds[0].Get(), conds[1].Get()), 1);
  EXPECT_THAT(ChildTexts(conditions.Get()), ElementsAre("C2", "C1"));
  // A3 is not directly before A1, so the general case applies: it goes in front of A1, giving A3,
  // A1, A2.
  EXPECT_EQ(Drop(actions[2].Get(), actions[0].Get()), 1);
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A3", "A1", "A2"));
  const std::string sorted = Xml();

  Undo();
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3"));
  Undo();
  EXPECT_EQ(Xml(), start);
  Redo();
  Redo();
  EXPECT_EQ(Xml(), sorted);
  Undo();
  Undo();
  EXPECT_EQ(Xml(), start);
}

TEST_F(Drops, NothingIsDroppedIntoItsOwnSubtreeWhateverItsType) {
  Start(DropCommands());
  const std::string start = Xml();
  // A branch (31), a simple program (30) and a container (101) onto what lies in them.
  EXPECT_EQ(Drop(branch.Get(), conditions.Get()), 0);
  EXPECT_EQ(Drop(program.Get(), body.Get()), 0);
  // The target is a condition this time, so the refusal comes from the move-after set; the two
  // drops above meet the one for containers.
  EXPECT_EQ(Drop(other.Get(), stranger.Get()), 0);
  EXPECT_EQ(frame.statusTexts.back(), "Ikke ind i sig selv");
  EXPECT_EQ(Xml(), start);
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(Drops, AMoveIntoItsOwnSubtreeIsRefusedEvenWhenTheRulesLetItThrough) {
  Start(DropCommands(false));
  const std::string start = Xml();
  // The results of these drops are left unchecked, because the rules accept them; what counts is
  // that the project stays as it was and no undo step appears.
  Drop(program.Get(), body.Get());
  Drop(other.Get(), stranger.Get());
  EXPECT_EQ(Xml(), start);
  EXPECT_THAT(ChildTexts(root.Get()), ElementsAre("Program", "Gren", "Lampe", "Andre"));
  EXPECT_FALSE(UndoEnabled());
}

// --- extend a simple program ----------------------------------------------------------

class Extend : public EditingTest {
 protected:
  // The template's conditions go in before its actions. That order matters: the body of the
  // extended program ends up in the second child, where the tests look for it.
  void SetUp() override {
    EditingTest::SetUp();
    auto added = New(CLSID_Application, elem::TypeProgramSub, "Hvis");
    added->InsertChild(New(CLSID_Conditions, elem::TypeConditions, "Betingelser").Get(), nullptr);
    added->InsertChild(New(CLSID_Actions, elem::TypeActions, "S\xE5", 1).Get(), nullptr);
    WriteDefinition("hvis.def", added.Get(), "PROGRAM");
  }
};

TEST_F(Extend, TheBodyMovesIntoTheTemplateInItsOrderAndBackOnUndo) {
  Start({Command(CLSID_CmdUdvigSimpleProg, "Udvid", kMenu, {}, {"hvis.def"})});
  const std::string before = Xml();

  ASSERT_TRUE(Menu("Udvid", program.Get()));
  ASSERT_THAT(ChildTexts(body.Get()), ElementsAre("Hvis"));
  const auto added = FirstChildOf(body.Get());
  // The old actions now lie one level deeper, in the template's second child, and must keep their
  // order.
  EXPECT_THAT(ChildTexts(SecondChildOf(added.Get()).Get()), ElementsAre("A1", "A2", "A3"));
  const std::string after = Xml();

  // One undo takes back both the insertion of the template and the move of the three actions.
  Undo();
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3"));
  EXPECT_EQ(Xml(), before);
  Redo();
  EXPECT_EQ(Xml(), after);
  Undo();
  EXPECT_EQ(Xml(), before);
}

TEST_F(Extend, AnEmptyBodyGetsTheTemplateWithAnEmptySecondChild) {
  // The actions are taken out directly, not through a command, and before Start, so the command
  // meets a body that is already empty.
  for (const auto& action : actions) action->Remove();
  Start({Command(CLSID_CmdUdvigSimpleProg, "Udvid", kMenu, {}, {"hvis.def"})});
  ASSERT_TRUE(Menu("Udvid", program.Get()));
  ASSERT_THAT(ChildTexts(body.Get()), ElementsAre("Hvis"));
  // ElementsAre without arguments matches only an empty list: the template arrives whole, with
  // nothing moved into it.
  EXPECT_THAT(ChildTexts(SecondChildOf(FirstChildOf(body.Get()).Get()).Get()), ElementsAre());
}

}  // namespace
}  // namespace kvo::edittest
