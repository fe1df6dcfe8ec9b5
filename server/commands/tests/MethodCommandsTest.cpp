// The method commands over a method definition file of integers: a drop
// offers the methods that fit the container with the enclosing function
// block's parameters, the chosen entry inserts the method, undo removes it.

#include <gmock/gmock.h>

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
using ::testing::UnorderedElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// Passed as New's fourth argument for the two stored methods, so the condition and the action
// differ in more than their text.
constexpr LONG kEquals = 0x41;
constexpr LONG kSet = 0x42;

// The tests build the popup entries they expect from this text instead of spelling it out, so they
// hold whatever GetFormattedText adds to an element's name.
std::string Label(IBasic* e) {
  Bstr text;
  e->GetFormattedText(0, text.Out());
  return text.Ansi();
}

// The getter's result code is dropped, so a link that is not set comes back as an empty pointer.
// AnActionWithoutParameterIsTheOnlyEntryAndRunsAtOnce relies on that for the second link.
ComPtr<IBasic> LinkOf(IBasic* e, bool second = false) {
  ComPtr<IBasic> link;
  second ? e->get_Link2(link.ReleaseAndGetAddressOf()) : e->get_Link(link.ReleaseAndGetAddressOf());
  return link;
}

// A function block with inputs, settings and internal settings, a block
// nested in them, and a program whose conditions and actions take methods.
class Methods : public EditingTest {
 protected:
  // The tree is laid out around a drop of counter: input, limit and output are integers that fit
  // as its parameter, while Flag has another type and Andet gets another IniString. Adding a
  // further plain integer to one of these groups would add an entry and shift the command ids the
  // tests expect.
  void SetUp() override {
    EditingTest::SetUp();
    block = New(CLSID_FB, elem::TypeFunctionBlock, "Styring");
    Add(root.Get(), block.Get());
    auto ins = Group(block.Get(), elem::TypeInputs, "Indgange");
    input = Value(ins.Get(), CLSID_Int, elem::TypeInteger, "Ind");
    Value(ins.Get(), CLSID_Bool, elem::TypeFlag, "Flag");
    auto other = Value(ins.Get(), CLSID_Int, elem::TypeInteger, "Andet");
    other->put_IniString(Bstr(u"X").Get());
    auto settings = Group(block.Get(), elem::TypeSettings, "Indstillinger");
    limit = Value(settings.Get(), CLSID_Int, elem::TypeInteger, "Gr\xE6nse");
    auto internal = Group(block.Get(), elem::TypeInternalSettings, "Interne");
    counter = Value(internal.Get(), CLSID_Int, elem::TypeInteger, "T\xE6ller");
    // The nested block sits inside the internal settings, so its output can be offered only if the
    // search goes down into blocks below the enclosing one.
    nested = New(CLSID_FB, elem::TypeFunctionBlock, "Under");
    Add(internal.Get(), nested.Get());
    auto nestedOuts = Group(nested.Get(), elem::TypeOutputs, "Udgange");
    output = Value(nestedOuts.Get(), CLSID_Int, elem::TypeInteger, "Ud");
    auto logic = New(CLSID_Application, elem::TypeProgramSub, "Logik");
    Add(block.Get(), logic.Get());
    ifs = New(CLSID_Conditions, elem::TypeConditions, "Hvis");
    thens = New(CLSID_Actions, elem::TypeActions, "S\xE5", 1);
    Add(logic.Get(), ifs.Get());
    Add(logic.Get(), thens.Get());
    first = New(CLSID_Condition, elem::TypeCondition, "C1");
    Add(ifs.Get(), first.Get());
    Add(ifs.Get(), New(CLSID_Condition, elem::TypeCondition, "C2").Get());
    // The definition file has to be on disk before StartMethods, which the tests call themselves
    // so that they can first rename elements or delete the file.
    WriteMethods();
  }

  ComPtr<IBasic> Group(IBasic* parent, LONG type, const char* text) {
    auto group = New(CLSID_Simple, type, text);
    Add(parent, group.Get());
    return group;
  }
  ComPtr<IBasic> Value(IBasic* parent, REFCLSID clsid, LONG type, const char* text) {
    auto value = New(clsid, type, text);
    Add(parent, value.Get());
    return value;
  }

  // "m11.def": a condition with a parameter or a constant, an action
  // without parameter, then the constant's element.
  void WriteMethods() {
    ComPtr<IFileManager> files;
    ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid()), S_OK);
    // An ASSERT in here leaves the lambda but not WriteMethods. The failure still counts as fatal,
    // so gtest skips the test body once SetUp has returned.
    auto store = [&](IBasic* e, const std::string& header) {
      ASSERT_EQ(files->StoreElement(e, Bstr::FromAnsi(header).Get()), S_OK);
    };
    // PARTYPES makes the method take a parameter, and CONSTANT adds one more entry beside the
    // parameters found. CONTAINERTYPE ties it to the conditions: a drop on ifs offers this method
    // and not the action, a drop on thens the reverse.
    store(New(CLSID_Condition, elem::TypeCondition, "Lig med", kEquals).Get(),
          "METHOD TEXT=|Er lig med| STATUS=|%P er lig med %S| PARTYPES=|T11T12| CONSTANT=|Konstant| "
          "CONTAINERTYPE=|101|");
    // With neither PARTYPES nor CONSTANT there is nothing to choose, so this method gives a single
    // entry, which a drop runs without a popup choice.
    store(New(CLSID_Action, elem::TypeAction, "S\xE6t", kSet).Get(),
          "METHOD TEXT=|S\xE6t %P| STATUS=|S\xE6t %P til 1| CONTAINERTYPE=|102|");
    // This element is the template for the child that the constant entry puts below the new
    // condition.
    store(New(CLSID_Int, elem::TypeInteger, "Konstant", 1).Get(), "RES");
    ASSERT_EQ(files->Save(Bstr::FromUtf8((DataDir() / "m11.def").string()).Get()), S_OK);
  }

  // The popup entries take consecutive command ids from Id("Metode") upwards, so the drop command
  // needs a range of ids and not just one. The second command reopens the constant of a method
  // that is already inserted.
  void StartMethods() {
    auto method = Command(CLSID_CmdNewMethod, "Metode", kDrop, {{"Metode %P", "{(SEARCHDL)}"}}, {"m11.def"});
    method.ids = 200;
    Start({std::move(method), Command(CLSID_CmdEditMethod, "Konstant", kMenu, {{"Konstant", "{(SEARCHDL)(P='201')}"}})});
  }

  // The entries of the popup the last drop showed.
  std::vector<std::string> Shown() {
    // A drop that showed no menu gives an empty list. Menus pile up over a test, so the last one
    // belongs to the latest drop.
    const auto menus = frame.menuOwner->ShownMenus();
    return menus.empty() ? std::vector<std::string>() : menus.back().items;
  }
  // Looks an entry up by its text, so a test can choose it without knowing its id. A missing entry
  // is reported as a failure and gives 0, and the test runs on.
  LONG EntryId(const std::string& entry) {
    for (const std::string& item : Shown()) {
      // An item reads as the id, a space and the text. The split is at the first space because the
      // text has spaces of its own: "Er lig med/Konstant" must come out whole.
      const auto space = item.find(' ');
      if (item.substr(space + 1) == entry) return std::stol(item.substr(0, space));
    }
    ADD_FAILURE() << "no entry " << entry;
    return 0;
  }

  ComPtr<IBasic> block, nested, input, limit, counter, output, ifs, thens, first;
};

// The matcher ignores the order of the items, but the ids in them still fix it: input first, then
// limit, then the nested output and the constant at the end.
TEST_F(Methods, ADropOnConditionsOffersTheFittingParametersAndInsertsTheChosenMethodLast) {
  StartMethods();
  const std::string before = Xml();
  EXPECT_EQ(Drop(counter.Get(), ifs.Get()), 1);
  // Never P itself, nor elements of other types or of another IniString;
  // the nested block's outputs under the block's name.
  EXPECT_THAT(Shown(), UnorderedElementsAre(
                           std::to_string(Id("Metode")) + " Er lig med/" + Label(input.Get()),
                           std::to_string(Id("Metode") + 1) + " Er lig med/" + Label(limit.Get()),
                           std::to_string(Id("Metode") + 2) + " Er lig med/Under/" + Label(output.Get()),
                           std::to_string(Id("Metode") + 3) + " Er lig med/Konstant"));

  // Stands in for the user's click. The id comes from the popup of the drop just made, so no other
  // drop may come between the two.
  doc->ExecuteCommand(static_cast<UINT>(EntryId("Er lig med/Under/" + Label(output.Get()))));
  // The new child carries the stored element's own text, "Lig med", and not the popup text "Er lig
  // med" from the header.
  ASSERT_THAT(ChildTexts(ifs.Get()), ElementsAre("C1", "C2", "Lig med"));
  // Two steps from C1: the first reaches C2, the second the method behind it.
  const auto method = NextSiblingOf(NextSiblingOf(first.Get()).Get());
  // The first link points to the element that was dropped, the second to the parameter chosen in
  // the popup. Swapping them would turn the comparison round.
  EXPECT_TRUE(SameElement(LinkOf(method.Get()).Get(), counter.Get()));
  EXPECT_TRUE(SameElement(LinkOf(method.Get(), true).Get(), output.Get()));
  // The inserted copy must have been given an id of its own in the project.
  EXPECT_NE(IdOf(method.Get()), 0);
  const std::string after = Xml();
  UndoRedo(before, after);
  // UndoRedo ends with the change in place again, so one more undo is needed to see the two old
  // conditions alone.
  Undo();
  EXPECT_THAT(ChildTexts(ifs.Get()), ElementsAre("C1", "C2"));
}

// A user's names are shown as they are: an "&" in them makes no mnemonic
// in the popup, and the status prompt has them unchanged.
TEST_F(Methods, ElementNamesInThePopupAreShownAsTheyAre) {
  // The names are changed before the start and the drop, so both the popup and the status text are
  // built from them.
  input->put_Text(Bstr::FromAnsi("Pumpe & ventil").Get());
  nested->put_Text(Bstr::FromAnsi("A&B").Get());
  StartMethods();
  EXPECT_EQ(Drop(counter.Get(), ifs.Get()), 1);
  const std::string pump = Label(input.Get());
  // Has to be fatal: without an "&" in the label, find below would return npos and replace would
  // throw.
  ASSERT_NE(pump.find("Pumpe & ventil"), std::string::npos) << pump;
  std::string shownPump = pump;
  // A popup reads a single "&" as the mark of a mnemonic and "&&" as a plain one, so "Pumpe &
  // ventil" has to arrive as "Pumpe && ventil".
  shownPump.replace(shownPump.find('&'), 1, "&&");
  EXPECT_THAT(Shown(), ::testing::Contains(std::to_string(Id("Metode")) + " Er lig med/" + shownPump));
  EXPECT_THAT(Shown(), ::testing::Contains(std::to_string(Id("Metode") + 2) + " Er lig med/A&&B/" + Label(output.Get())));
  // The status text is no menu, so the name must appear in it with its single "&".
  EXPECT_NE(doc->StatusTextOf(static_cast<UINT>(Id("Metode"))).find(pump), std::string::npos)
      << doc->StatusTextOf(static_cast<UINT>(Id("Metode")));
}

TEST_F(Methods, TheConstantEntryAsksForTheValueAndADropOnAConditionInsertsAfterIt) {
  StartMethods();
  const std::string before = Xml();
  std::vector<IBasic*> asked;
  // The handler replaces the value dialog. Its first call answers with Cancel and later ones with
  // OK, so one handler serves both halves of the test. It holds asked by reference and is
  // therefore taken out again before the test ends.
  const auto previous = SetValueDialogHandler([&](ValueDialog which, IBasic* element, IDomaroDoc*) {
    EXPECT_EQ(which, ValueDialog::Constant);
    asked.push_back(element);
    return asked.size() == 1 ? kvo::ui::IDCANCEL : kvo::ui::IDOK;
  });

  // Cancelled: no method, no record.
  EXPECT_EQ(Drop(counter.Get(), first.Get()), 1);
  // The entry runs up to the dialog, and the refusal there must take back whatever was prepared:
  // the project text is as before and no undo step exists.
  doc->ExecuteCommand(static_cast<UINT>(EntryId("Er lig med/Konstant")));
  EXPECT_EQ(Xml(), before);
  EXPECT_FALSE(UndoEnabled());

  EXPECT_EQ(Drop(counter.Get(), first.Get()), 1);
  doc->ExecuteCommand(static_cast<UINT>(EntryId("Er lig med/Konstant")));
  // The drop is on the condition C1 itself and not on its container, so the method goes directly
  // behind it instead of after C2.
  ASSERT_THAT(ChildTexts(ifs.Get()), ElementsAre("C1", "Lig med", "C2"));
  const auto method = NextSiblingOf(first.Get());
  const auto constant = FirstChildOf(method.Get());
  ASSERT_TRUE(constant);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(SameElement(asked.back(), constant.Get()));
  // The constant is the method's child and also its second link, so it stands where a chosen
  // parameter would. Its own link leads back to the dropped element.
  EXPECT_TRUE(SameElement(LinkOf(method.Get(), true).Get(), constant.Get()));
  EXPECT_TRUE(SameElement(LinkOf(constant.Get()).Get(), counter.Get()));

  // The constant is edited again through the edit-method command.
  ASSERT_TRUE(Menu("Konstant", method.Get()));
  // A third call with the same element shows that the command opens the existing constant and
  // makes no new one.
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_TRUE(SameElement(asked.back(), constant.Get()));
  SetValueDialogHandler(previous);
  UndoRedo(before, Xml());
}

TEST_F(Methods, AnActionWithoutParameterIsTheOnlyEntryAndRunsAtOnce) {
  StartMethods();
  // No ExecuteCommand follows: with a single fitting entry the drop itself has already inserted
  // the action.
  EXPECT_EQ(Drop(counter.Get(), thens.Get()), 1);
  ASSERT_THAT(ChildTexts(thens.Get()), ElementsAre("S\xE6t"));
  const auto action = FirstChildOf(thens.Get());
  EXPECT_TRUE(SameElement(LinkOf(action.Get()).Get(), counter.Get()));
  EXPECT_FALSE(LinkOf(action.Get(), true));
  Undo();
  EXPECT_THAT(ChildTexts(thens.Get()), ElementsAre());
}

TEST_F(Methods, AMissingDefinitionFileOffersNothing) {
  // Deleted before the start, so the command has no chance to read the file first.
  std::filesystem::remove(DataDir() / "m11.def");
  StartMethods();
  const std::string before = Xml();
  Drop(counter.Get(), ifs.Get());
  // Holds both for no popup and for one without entries, since Shown gives an empty list for
  // either.
  EXPECT_THAT(Shown(), ElementsAre());
  EXPECT_EQ(Xml(), before);
}

// The shipped command list and method file of times of day, as the
// installation runs them: a time of day dropped on a program's conditions.
class ShippedMethods : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    // The files must be in place before Start, which gets no commands of its own here: those the
    // tests use come from the copied list. copy_file throws if a file is missing, which fails the
    // test at once.
    for (const char* file : {"methods.kvocmd", "methodsTime.def"})
      std::filesystem::copy_file(std::filesystem::path(KVO_DATA_DIR) / "Data" / file, DataDir() / file);
    clock = New(CLSID_Clock, elem::TypeTimeOfDay, "V\xE6kning", elem::TypeTimeOfDay);
    Add(root.Get(), clock.Get());
    Start({});
  }
  // The popup the last drop showed, by entry text with its command id.
  std::map<std::string, LONG> Popup() {
    // The map sorts the entries by text, so the order of the popup is lost and two entries with
    // the same text would become one.
    const auto menus = frame.menuOwner->ShownMenus();
    std::map<std::string, LONG> entries;
    if (!menus.empty())
      for (const std::string& item : menus.back().items)
        entries[item.substr(item.find(' ') + 1)] = std::stol(item.substr(0, item.find(' ')));
    return entries;
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> entries;
    for (const auto& [entry, id] : Popup()) entries.push_back(entry);
    return entries;
  }
  LONG EntryId(const std::string& entry) {
    const auto popup = Popup();
    const auto at = popup.find(entry);
    if (at != popup.end()) return at->second;
    ADD_FAILURE() << "no entry " << entry;
    return 0;
  }

  ComPtr<IBasic> clock;
};

// Follows a shipped condition from the popup through the constant's dialog to the links of the
// inserted element.
TEST_F(ShippedMethods, ATimeOfDayDroppedOnConditionsOffersItsConditionsAndTakesAConstant) {
  const std::string before = Xml();
  EXPECT_EQ(Drop(clock.Get(), conditions.Get(), 4), 1);
  const auto shown = Shown();
  for (const std::string& entry : shown) {
    SCOPED_TRACE(entry);
    // rfind from position 0 can match only at the start, so this tests for a prefix:
    // "Handling/..." gives npos and fails.
    EXPECT_EQ(entry.rfind("Betingelse/", 0), 0u);  // neither events nor actions
  }
  // Also guards the loop above, which would pass on an empty popup.
  EXPECT_THAT(shown, ::testing::IsSupersetOf({std::string("Betingelse/V\xE6kning =/Konstant..."),
                                              std::string("Betingelse/V\xE6kning </Konstant...")}));

  std::vector<IBasic*> asked;
  const auto previous = SetValueDialogHandler([&](ValueDialog, IBasic* element, IDomaroDoc*) {
    asked.push_back(element);
    return kvo::ui::IDOK;
  });
  doc->ExecuteCommand(static_cast<UINT>(EntryId("Betingelse/V\xE6kning =/Konstant...")));
  // The handler is put back right after the command, before the first ASSERT that could leave the
  // test early.
  SetValueDialogHandler(previous);
  // The popup shows the dropped element's name in place of %P, while the inserted element keeps
  // the pattern "%P = %S" as its text.
  ASSERT_THAT(ChildTexts(conditions.Get()), ElementsAre("C1", "C2", "%P = %S"));
  // conds[1] is C2, the last condition before the drop.
  const auto method = NextSiblingOf(conds[1].Get());
  LONG type = 0, id = 0;
  method->get_type(&type);
  method->get_MainType(&id);
  EXPECT_EQ(type, elem::TypeCondition);
  EXPECT_EQ(id, 30);  // equal to the parameter
  EXPECT_TRUE(SameElement(LinkOf(method.Get()).Get(), clock.Get()));
  const auto constant = FirstChildOf(method.Get());
  ASSERT_TRUE(constant);
  constant->get_type(&type);
  // The constant has the type of the dropped element, so the two can be compared.
  EXPECT_EQ(type, elem::TypeTimeOfDay);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(SameElement(asked[0], constant.Get()));
  EXPECT_TRUE(SameElement(LinkOf(method.Get(), true).Get(), constant.Get()));
  UndoRedo(before, Xml());
}

TEST_F(ShippedMethods, ATimeOfDayDroppedOnAnActionGetsAnActionAfterIt) {
  EXPECT_EQ(Drop(clock.Get(), actions[0].Get(), 4), 1);
  // An empty popup would pass this loop, but EntryId on the next line then reports the missing
  // entry.
  for (const std::string& entry : Shown()) EXPECT_EQ(entry.rfind("Handling/", 0), 0u) << entry;
  doc->ExecuteCommand(static_cast<UINT>(EntryId("Handling/Stil uret til V\xE6kning")));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "Stil uret til %P", "A2", "A3"));
  // This action takes no constant, so nothing may hang below it.
  EXPECT_FALSE(FirstChildOf(NextSiblingOf(actions[0].Get()).Get()));
}

}  // namespace
}  // namespace kvo::edittest
