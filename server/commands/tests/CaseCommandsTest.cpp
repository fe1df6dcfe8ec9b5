// The case commands run by kvocore through the document on a real case
// program: the link element that names the case variable, new case values
// and value groups, and a condition given the variable and a constant;
// undo and redo are compared by saving the project.

#include <gmock/gmock.h>

#include <fstream>
#include <functional>

#include "../src/EditCommands.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/Module.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// Builds a small project with one case program in it, runs the four case commands on it through
// menu calls and drops, and compares the whole tree as XML before and after. The Cases fixture
// makes the elements and the definition files, and StartAll then registers the commands that read
// them. A test that expects a value dialog first installs a ValueDialogs whose handler comes from
// a ValueAnswer, so no dialog waits for a user. Reopen swaps the built tree for one read back from
// disk, and SetVariable adds an unlinked condition to the first case.
void PutValue(IBasic* e, const std::string& value) { e->put_Value(Bstr::FromAnsi(value).Get()); }

// Takes direct children only and does not filter by class, so a link holder or a group among the
// values gives an entry of its own. Positions in the result are therefore child positions.
std::vector<std::string> Values(IBasic* caseElement) {
  std::vector<std::string> values;
  for (auto e = FirstChildOf(caseElement); e; e = NextSiblingOf(e.Get())) values.push_back(ValueOf(e.Get()));
  return values;
}

// The first element below `from` (itself included) with this text.
ComPtr<IBasic> Find(IBasic* from, const std::string& text) {
  if (TextOf(from) == text) return ComPtr<IBasic>(from);
  // Depth first: the whole subtree of one child is searched before its next sibling. Where two
  // elements share a text the earlier one in the tree wins, so elements that Reopen looks up need
  // texts of their own.
  for (auto e = FirstChildOf(from); e; e = NextSiblingOf(e.Get())) {
    if (auto found = Find(e.Get(), text)) return found;
  }
  return {};
}

// The value dialogs answered by a function for as long as it lives.
class ValueDialogs {
 public:
  // Installing a handler hands back the previous one, which is kept and put back by the
  // destructor. Declare this object after the ValueAnswer it uses: locals are destroyed in reverse
  // order, so the handler is gone before the answer it points to.
  explicit ValueDialogs(ValueDialogHandler handler) : old_(SetValueDialogHandler(std::move(handler))) {}
  ~ValueDialogs() { SetValueDialogHandler(std::move(old_)); }

 private:
  ValueDialogHandler old_;
};

// A dialog that sets the element's value and answers `button`; counts its calls.
struct ValueAnswer {
  std::string value;
  int button = kvo::ui::IDOK;
  int shown = 0;
  ValueDialogHandler Handler() {
    // The lambda keeps a pointer to this ValueAnswer, not a copy. A test can thus change `value`
    // between two commands and the next dialog uses the new one, but the object must not be moved
    // or destroyed while the handler is installed.
    return [this](ValueDialog, IBasic* element, IDomaroDoc*) {
      ++shown;
      // The value is written whatever the button is. With IDCANCEL the element has already been
      // changed when the command gets its answer, so an unchanged project afterwards shows that
      // the command itself cleaned up.
      PutValue(element, value);
      return button;
    };
  }
};

// The root holds two integers and, besides the rig's elements, a case
// program: its link holder with a link element to the first integer, two
// cases each comparing the variable with a constant, and a case element
// with the values 1, 2 and a default.
class Cases : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    varA = New(CLSID_Int, elem::TypeInteger, "Trin A");
    varB = New(CLSID_Int, elem::TypeInteger, "Trin B");
    Add(root.Get(), varA.Get());
    Add(root.Get(), varB.Get());
    caseProgram = New(CLSID_Application, elem::TypeProgramCase, "Valg");
    holder = New(CLSID_Actions, elem::TypeCaseLinkHolder, "Variabel");
    linkElement = New(CLSID_Action, elem::TypeAction, "Link");
    Add(root.Get(), caseProgram.Get());
    Add(caseProgram.Get(), holder.Get());
    Add(holder.Get(), linkElement.Get());
    linkElement->put_Link(varA.Get());
    for (const char* n : {"1", "2"}) {
      // A hex escape runs on as long as hex digits follow. Here the `l` ends it, but a letter from
      // a to f straight after it would be swallowed, and the literal would have to be split in
      // two.
      auto c = New(CLSID_Simple, elem::TypeCase, std::string("Tilf\xE6lde ") + n);
      auto constants = New(CLSID_Simple, elem::TypeCaseConstants, "Konstanter");
      auto condition = New(CLSID_Condition, elem::TypeCondition, std::string("Lig med ") + n);
      auto constant = New(CLSID_Int, elem::TypeInteger, std::string("K") + n, elem::MainTypeConstant);
      PutValue(constant.Get(), n);
      Add(caseProgram.Get(), c.Get());
      Add(c.Get(), constants.Get());
      Add(constants.Get(), condition.Get());
      Add(condition.Get(), constant.Get());
      // Each condition has the variable as its first link and its own constant as its second, and
      // the constant links to the variable as well. Changing the case variable therefore has to
      // move two links per case, four in this program.
      condition->put_Link(varA.Get());
      condition->put_Link2(constant.Get());
      constant->put_Link(varA.Get());
      Add(c.Get(), New(CLSID_Actions, elem::TypeActions, "S\xE5", 1).Get());
      caseConditions.push_back(condition);
    }
    caseElement = New(CLSID_CCase, elem::TypeProgramCase, "V\xE6lg");
    Add(caseProgram.Get(), caseElement.Get());
    caseElement->put_Link(varA.Get());
    // Order matters: the last value is the one the commands treat as the default. With 1, 2, 0 the
    // default is 0, and a new value belongs between 2 and 0.
    for (const char* v : {"1", "2", "0"}) AddValue(caseElement.Get(), v);

    // These files are what the commands make new elements from. Their texts differ from those of
    // the elements built above, so a test can tell from the text alone whether an element was
    // inserted by a command.
    WriteDefinition("caselink.def", New(CLSID_Action, elem::TypeAction, "Ny link").Get());
    WriteDefinition("casevalue.def", New(CLSID_CaseValue, elem::TypeActions, "Ny v\xE6rdi").Get());
    WriteDefinition("casegroup.def", New(CLSID_Simple, elem::TypeCaseConstants, "Gruppe").Get());
    WriteDefinition("m11.def", New(CLSID_Int, elem::TypeInteger, "Konstant", elem::MainTypeConstant).Get());
  }

  void AddValue(IBasic* parent, const std::string& value) {
    auto v = New(CLSID_CaseValue, elem::TypeActions, "V\xE6rdi");
    PutValue(v.Get(), value);
    Add(parent, v.Get());
    v->put_Link(varA.Get());
  }

  // Call this after the tree and the definition files are in place. The file names are parameters
  // so that a test can point one command at a bad file and leave the others working.
  void StartAll(const std::string& linkFile = "caselink.def", const std::string& valueFile = "casevalue.def",
                const std::string& groupFile = "casegroup.def") {
    // The last two texts of an entry belong together: when the expression in braces holds, the
    // command is refused and the text before it is shown. The expressions are negated, so "Forkert
    // type" appears when the link types do not match.
    Start({Command(CLSID_CmdCaseLink, "Variabel", kDrop, {{"Link til %P", "", "Forkert type", "{(!SAMELINKTYPE)}"}},
                   {linkFile}),
           Command(CLSID_CmdCaseNewValue, "Ny", kMenu, {{"Ny v\xE6rdi", "", "Ikke linket", "{(!ISLINKED)}"}},
                   {valueFile}),
           Command(CLSID_CmdCaseNewValueGroup, "Gruppe", kMenu, {}, {groupFile}),
           Command(CLSID_CmdCaseSetVar, "Til", kMenu, {}, {"ubrugt.def"})});
  }

  // Saves the project to XML, opens it again as the document's project and
  // finds the elements by their texts.
  void Reopen() {
    const auto file = dir_.path() / "reopened.kvo";
    ASSERT_EQ(doc->SaveToFileEx(file.string()), S_OK);
    ComPtr<IFileManager3> files;
    ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager3::iid, files.PutVoid()), S_OK);
    ComPtr<IBasic> opened;
    ASSERT_EQ(files->OpenEx(Bstr::FromUtf8(file.string()).Get(), opened.ReleaseAndGetAddressOf()), S_OK);
    // From here on the document works on the elements read from the file. Only the members looked
    // up again below belong to that tree; varB, linkElement and caseConditions still point into
    // the old one, and a test must not use them to judge the new project.
    root = opened;
    doc->SetRoot(root.Get());
    caseProgram = Find(root.Get(), "Valg");
    holder = Find(root.Get(), "Variabel");
    caseElement = Find(root.Get(), "V\xE6lg");
    varA = Find(root.Get(), "Trin A");
    ASSERT_TRUE(caseProgram && holder && caseElement && varA);
    ASSERT_EQ(TypeOf(holder.Get()), elem::TypeCaseLinkHolder);
  }

  ComPtr<IBasic> varA, varB, caseProgram, holder, linkElement, caseElement;
  // In the order of the cases: index 0 compares with 1, index 1 with 2.
  std::vector<ComPtr<IBasic>> caseConditions;
};

// --- the case link ------------------------------------------------------------

TEST_F(Cases, RelinkingReplacesTheLinkElementAndMovesTheConditionsUndoRedoFollow) {
  StartAll();
  const std::string before = Xml();
  ASSERT_NE(Drop(varB.Get(), holder.Get()), 0);
  const auto link = FirstChildOf(holder.Get());
  EXPECT_THAT(ChildTexts(holder.Get()), ElementsAre("Ny link"));
  EXPECT_TRUE(SameElement(LinkOf(link.Get()).Get(), varB.Get()));
  for (const auto& condition : caseConditions) {
    EXPECT_TRUE(SameElement(LinkOf(condition.Get()).Get(), varB.Get()));
    // The first child of a condition is its constant. It must follow to the new variable too, or
    // the two sides of the comparison would be linked to different variables.
    EXPECT_TRUE(SameElement(LinkOf(FirstChildOf(condition.Get()).Get()).Get(), varB.Get()));
  }
  EXPECT_EQ(frame.statusTexts.back(), "Variabel Trin B");
  const std::string after = Xml();
  Undo();
  EXPECT_EQ(Xml(), before);
  // Undo has to bring back the very element that was taken out, not a new one with the same
  // content, which the XML comparison alone would not show.
  EXPECT_TRUE(SameElement(FirstChildOf(holder.Get()).Get(), linkElement.Get()));
  EXPECT_TRUE(SameElement(LinkOf(caseConditions[1].Get()).Get(), varA.Get()));
  Redo();
  EXPECT_EQ(Xml(), after);
  // Twice more: each record names the element it took out.
  UndoRedo(before, after);
}

TEST_F(Cases, TheNewLinkElementTakesTheFirstPlaceAndAFirstLinkNeedsNoOldOne) {
  auto extra = New(CLSID_Action, elem::TypeAction, "Anden");
  Add(holder.Get(), extra.Get());
  StartAll();
  const std::string before = Xml();
  ASSERT_NE(Drop(varB.Get(), holder.Get()), 0);
  EXPECT_THAT(ChildTexts(holder.Get()), ElementsAre("Ny link", "Anden"));
  UndoRedo(before, Xml());
  EXPECT_THAT(ChildTexts(holder.Get()), ElementsAre("Ny link", "Anden"));

  // A holder without a link element.
  Undo();
  while (auto child = FirstChildOf(holder.Get())) child->Remove();
  // The children were removed directly, not by a command, so the conditions still link to varA.
  // The drop must move them although the holder has no old link element to read the former
  // variable from.
  ASSERT_NE(Drop(varB.Get(), holder.Get()), 0);
  EXPECT_THAT(ChildTexts(holder.Get()), ElementsAre("Ny link"));
  EXPECT_TRUE(SameElement(LinkOf(caseConditions[0].Get()).Get(), varB.Get()));
  const std::string linked = Xml();
  Undo();
  EXPECT_THAT(ChildTexts(holder.Get()), ElementsAre());
  Redo();
  EXPECT_EQ(Xml(), linked);
}

// The rows run in order on one project and their changes stay: the third clears the link and the
// fourth then removes the element. A row that needs the original link must stand before them.
TEST_F(Cases, SameLinkTypeComparesTheVariableWithTheDroppedResource) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    IBasic* dropped;
    bool accepted;
  } cases[] = {
      {"a resource of the variable's type", [] {}, varB.Get(), true},
      {"a resource of another type", [] {}, flag.Get(), false},
      {"a link element that links nowhere", [&] { linkElement->put_Link(nullptr); }, flag.Get(), true},
      {"a holder without a link element", [&] { linkElement->Remove(); }, flag.Get(), true},
  };
  StartAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = Xml();
    LONG effect = 0;
    ASSERT_TRUE(doc->WithHandler([&](ICmdHandler& handler) {
      return handler.TestDrag(c.dropped, holder.Get(), 2, &effect);
    }));
    EXPECT_EQ(effect != 0, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(frame.statusTexts.back(), "Forkert type");
    }
    // Asking whether a drop is possible must leave the project alone, for accepted resources as
    // well as refused ones.
    EXPECT_EQ(Xml(), before);
  }
}

class UnreadableLink : public Cases, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableLink, ChangesNothing) {
  std::ofstream(DataDir() / "empty.def", std::ios::binary) << "";
  StartAll(GetParam());
  const std::string before = Xml();
  // The result of the drop is not checked, so the test holds whether the command reports success
  // or not. What counts is that the old link element, the conditions and the undo list are
  // untouched.
  Drop(varB.Get(), holder.Get());
  EXPECT_EQ(Xml(), before);
  EXPECT_TRUE(SameElement(FirstChildOf(holder.Get()).Get(), linkElement.Get()));
  EXPECT_TRUE(SameElement(LinkOf(caseConditions[0].Get()).Get(), varA.Get()));
  EXPECT_FALSE(UndoEnabled());
}

// The names go by position, and every index but 0 becomes "WithoutRecord". A third file would need
// a name of its own, since test names in a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Files, UnreadableLink, ::testing::Values("missing.def", "empty.def"),
                         [](const auto& info) { return info.index == 0 ? "Missing" : "WithoutRecord"; });

// --- new case values ------------------------------------------------------------

TEST_F(Cases, ANewValueGoesJustBeforeTheDefaultWithTheCaseVariable) {
  StartAll();
  const std::string before = Xml();
  ValueAnswer answer{"7"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Ny", caseElement.Get()));
  EXPECT_EQ(answer.shown, 1);
  EXPECT_THAT(Values(caseElement.Get()), ElementsAre("1", "2", "7", "0"));
  // Two steps on from the first child is the third one: in 1, 2, 7, 0 that is the new 7.
  const auto added = NextSiblingOf(NextSiblingOf(FirstChildOf(caseElement.Get()).Get()).Get());
  EXPECT_EQ(TextOf(added.Get()), "Ny v\xE6rdi");
  EXPECT_TRUE(SameElement(LinkOf(added.Get()).Get(), varA.Get()));
  EXPECT_EQ(frame.statusTexts.back(), "Ny V\xE6lg");
  UndoRedo(before, Xml());
  EXPECT_THAT(Values(caseElement.Get()), ElementsAre("1", "2", "7", "0"));
}

TEST_F(Cases, WithOnlyTheDefaultTheNewValueComesFirstAndWithoutValuesNothingHappens) {
  while (auto child = FirstChildOf(caseElement.Get())) child->Remove();
  AddValue(caseElement.Get(), "0");
  StartAll();
  ValueAnswer answer{"4"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Ny", caseElement.Get()));
  // The only value is both first and last, so inserting before the default puts 4 in front.
  EXPECT_THAT(Values(caseElement.Get()), ElementsAre("4", "0"));

  auto empty = New(CLSID_CCase, elem::TypeProgramCase, "Tom");
  Add(caseProgram.Get(), empty.Get());
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Ny", empty.Get()));
  // Still 1 from the call before: without a default to insert before, the command ends before any
  // dialog opens, yet the menu call counts as handled.
  EXPECT_EQ(answer.shown, 1);
  EXPECT_EQ(Xml(), before);
}

TEST_F(Cases, ACancelledValueIsRemovedAgainAndLeavesNothingToUndo) {
  StartAll();
  const std::string before = Xml();
  ValueAnswer answer{"7", kvo::ui::IDCANCEL};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Ny", caseElement.Get()));
  EXPECT_EQ(answer.shown, 1);
  EXPECT_THAT(Values(caseElement.Get()), ElementsAre("1", "2", "0"));
  EXPECT_EQ(Xml(), before);
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(Cases, NewValuesNeedALinkedCaseProgramAlsoAfterTheProjectWasSavedAndOpened) {
  StartAll();
  // Opened from XML the holder is found by its place in the program.
  Reopen();
  ValueAnswer answer{"9"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Ny", caseElement.Get()));
  EXPECT_THAT(Values(caseElement.Get()), ElementsAre("1", "2", "9", "0"));

  // Without a link element in the holder the command is refused.
  while (auto child = FirstChildOf(holder.Get())) child->Remove();
  // Refused by the ISLINKED condition, so unlike the case of an element without values the menu
  // call itself returns false and no dialog is shown.
  EXPECT_FALSE(Menu("Ny", caseElement.Get()));
  EXPECT_EQ(answer.shown, 1);
  // Nor outside a case program.
  EXPECT_FALSE(Menu("Ny", body.Get()));
}

TEST_F(Cases, ACaseElementHoldingItsOwnLinkHolderStaysLinkedAfterSaveAndOpen) {
  // Shaped as the shipped case definition: the case element itself is the
  // case program, its link holder before its values.
  auto own = New(CLSID_CCase, elem::TypeProgramCase, "Eget valg");
  auto ownHolder = New(CLSID_Actions, elem::TypeCaseLinkHolder, "Egen variabel");
  auto ownLink = New(CLSID_Action, elem::TypeAction, "Eget link");
  Add(root.Get(), own.Get());
  Add(own.Get(), ownHolder.Get());
  Add(ownHolder.Get(), ownLink.Get());
  ownLink->put_Link(varA.Get());
  own->put_Link(varA.Get());
  AddValue(own.Get(), "0");
  StartAll();
  Reopen();
  // Both variables still hold the elements from before the save, so they are looked up again in
  // the opened tree.
  own = Find(root.Get(), "Eget valg");
  ownHolder = Find(root.Get(), "Egen variabel");
  ASSERT_TRUE(own && ownHolder);
  EXPECT_EQ(TypeOf(ownHolder.Get()), elem::TypeCaseLinkHolder);

  ValueAnswer answer{"4"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Ny", own.Get()));
  EXPECT_EQ(answer.shown, 1);
  // The holder stays first and is not taken for the default.
  EXPECT_THAT(Values(own.Get()), ElementsAre("", "4", "0"));
}

TEST_F(Cases, AValueGroupGoesBeforeTheFirstValueAndNeedsOne) {
  StartAll();
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Gruppe", caseElement.Get()));
  EXPECT_THAT(ChildTexts(caseElement.Get()), ElementsAre("Gruppe", "V\xE6rdi", "V\xE6rdi", "V\xE6rdi"));
  UndoRedo(before, Xml());

  auto empty = New(CLSID_CCase, elem::TypeProgramCase, "Tom");
  Add(caseProgram.Get(), empty.Get());
  const std::string withEmpty = Xml();
  ASSERT_TRUE(Menu("Gruppe", empty.Get()));
  EXPECT_EQ(Xml(), withEmpty);
  // The call on the empty element must have left no undo record, or this step would take back that
  // one and the group would stay.
  Undo();  // the group added before
  EXPECT_THAT(ChildTexts(caseElement.Get()), ElementsAre("V\xE6rdi", "V\xE6rdi", "V\xE6rdi"));
}

// --- the case variable given to a condition -----------------------------------------

class SetVariable : public Cases {
 protected:
  void SetUp() override {
    Cases::SetUp();
    condition = New(CLSID_Condition, elem::TypeCondition, "Ny betingelse");
    // The first child of a case is its "Konstanter" element, because the fixture adds it before
    // the actions. The new condition lands there after "Lig med 1", with neither of its links set.
    Add(FirstChildOf(FindCase(1).Get()).Get(), condition.Get());
  }
  ComPtr<IBasic> FindCase(int n) { return Find(caseProgram.Get(), "Tilf\xE6lde " + std::to_string(n)); }
  ComPtr<IBasic> condition;
};

TEST_F(SetVariable, TheConditionGetsTheVariableAndAConstantOfItsTypeOnceUndoRedoFollow) {
  StartAll();
  const std::string before = Xml();
  ValueAnswer answer{"5"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_EQ(answer.shown, 1);
  const auto constant = FirstChildOf(condition.Get());
  ASSERT_TRUE(constant);
  EXPECT_EQ(TextOf(constant.Get()), "Konstant");
  EXPECT_EQ(ValueOf(constant.Get()), "5");
  EXPECT_TRUE(SameElement(LinkOf(condition.Get()).Get(), varA.Get()));
  EXPECT_TRUE(SameElement(Link2Of(condition.Get()).Get(), constant.Get()));
  EXPECT_TRUE(SameElement(LinkOf(constant.Get()).Get(), varA.Get()));
  EXPECT_EQ(frame.statusTexts.back(), "Til Ny betingelse");
  const std::string first = Xml();

  // Again: the constant is there, only the dialog opens.
  answer.value = "6";
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_EQ(answer.shown, 2);
  EXPECT_THAT(ChildTexts(condition.Get()), ElementsAre("Konstant"));
  EXPECT_EQ(ValueOf(constant.Get()), "6");
  const std::string second = Xml();

  // Each menu call made one record. The first covers the constant, the three links and the value 5
  // together; the second covers only the change from 5 to 6. Two undos thus lead from 6 over 5 to
  // a condition without a constant.
  Undo();
  EXPECT_EQ(Xml(), first);
  Undo();
  EXPECT_EQ(Xml(), before);
  EXPECT_THAT(ChildTexts(condition.Get()), ElementsAre());
  EXPECT_FALSE(LinkOf(condition.Get()));
  Redo();
  EXPECT_EQ(Xml(), first);
  Redo();
  EXPECT_EQ(Xml(), second);
}

TEST_F(SetVariable, CancelLeavesTheConditionAsItWasAndNothingToUndo) {
  StartAll();
  const std::string before = Xml();
  ValueAnswer answer{"5", kvo::ui::IDCANCEL};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_EQ(answer.shown, 1);
  EXPECT_EQ(Xml(), before);
  EXPECT_THAT(ChildTexts(condition.Get()), ElementsAre());
  EXPECT_FALSE(LinkOf(condition.Get()));
  // Both links need checking: the second pointed at the constant, which is gone after the cancel.
  EXPECT_FALSE(Link2Of(condition.Get()));
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(SetVariable, WithoutACaseVariableOrItsConstantFileTheCommandDoesLessOrNothing) {
  StartAll();
  ValueAnswer answer{"5"};
  ValueDialogs dialogs(answer.Handler());
  // A variable of a type without a constant file: no constant, and the
  // condition's dialog has nothing to show.
  linkElement->put_Link(flag.Get());
  // The call succeeds although nothing is done: the only constant file the fixture writes serves
  // the integer variables, not the flag.
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_THAT(ChildTexts(condition.Get()), ElementsAre());
  EXPECT_FALSE(LinkOf(condition.Get()));
  EXPECT_FALSE(UndoEnabled());
  // No variable at all.
  linkElement->Remove();
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_EQ(Xml(), before);
  // Covers both calls above, the one with the flag and the one without a variable.
  EXPECT_EQ(answer.shown, 0);
}

TEST_F(SetVariable, TheVariableIsFoundInAProjectSavedAndOpenedAgain) {
  StartAll();
  Reopen();
  condition = Find(root.Get(), "Ny betingelse");
  ASSERT_TRUE(condition);
  ValueAnswer answer{"3"};
  ValueDialogs dialogs(answer.Handler());
  ASSERT_TRUE(Menu("Til", condition.Get()));
  EXPECT_THAT(ChildTexts(condition.Get()), ElementsAre("Konstant"));
  EXPECT_TRUE(SameElement(LinkOf(condition.Get()).Get(), varA.Get()));
}

}  // namespace
}  // namespace kvo::edittest
