// Case structures: the choice of the first matching case value, else the
// default, with the run passed on afterwards; the constants' texts in the
// tree, their conversion for the image compiler, the records and the
// edit of a case value's constant.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "LogicTrees.h"
#include "ValueFixtures.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/server/Case.h"
#include "kvo/server/Enum.h"
#include "kvo/server/Message.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace ui = kvo::ui;

namespace {

// Asks GetTreeInfo for the text alone; null is passed for the results not wanted.
std::string Shown(IBasic* e) {
  Bstr text;
  e->GetTreeInfo(0, nullptr, nullptr, nullptr, nullptr, text.Out(), nullptr, nullptr);
  return text.Ansi();
}

class CaseTest : public ::testing::Test {
 protected:
  // A case value with its constant and a branch that counts in `counter`.
  ComPtr<IBasic> Value(const char* constant, IBasic* counter) {
    // The constant goes both into the name and into Value. Only Value matters for the comparison;
    // the name just tells the elements apart.
    auto v = New(kvo::server::CLSID_CaseValue, std::string("v") + constant, elem::TypeActions);
    v->put_Value(Bstr::FromAnsi(constant).Get());
    auto branch = Actions(1, "gren");
    Add(branch.Get(), Increment(counter, "a").Get());
    Add(v.Get(), branch.Get());
    return v;
  }
  // A case element on x in a chain of actions, followed by an action that
  // counts in `after`; its case values are the constants given, each with
  // its own counter (the last is the default).
  void Build(std::initializer_list<const char*> constants) {
    auto chain = Actions(1, "kaede");
    case_ = New(kvo::server::CLSID_CCase, "case %LT", elem::TypeProgramCase);
    for (const char* c : constants) {
      // One counter for each constant, in the same order, so a position in Counts() is the
      // position in the list given to Build. Equal constants get separate counters, which lets a
      // test see which of the two ran.
      counters_.push_back(Integer(std::string("n") + c));
      Add(root_.Get(), counters_.back().Get());
      Add(case_.Get(), Value(c, counters_.back().Get()).Get());
    }
    Add(chain.Get(), case_.Get());
    // Added after the case element in the same chain, so its counter rises only when the case
    // element passes the run on.
    Add(chain.Get(), Increment(after_.Get(), "efter").Get());
    Add(root_.Get(), chain.Get());
    chain_ = chain;
    // As reading a project file ties them: the case element, then each
    // value, follows x.
    case_->put_Link(x_.Get());
    for (auto v = ChildOf(case_.Get()); v; v = SiblingOf(v.Get())) v->put_Link(x_.Get());
    // Started last, when the tree and its links are complete.
    harness_.Start();
  }
  void RunWith(LONG x) {
    Variant v(static_cast<std::int32_t>(x));
    // Sets x and then runs the chain once from its head. A failed ASSERT leaves only this helper,
    // not the calling test, which goes on to its own checks.
    QueryAs<IRes>(x_.Get())->SetRunValue(&v);
    LONG info = elem::UpdateCheckpoints, counter = elem::RunAwayCounterStart;
    ASSERT_EQ(QueryAs<IMethod>(chain_.Get())->Execute(&info, &counter), S_OK);
  }
  // The counters in the order of the constants, then the one behind the case element. Nothing
  // resets them, so the numbers add up over several calls of RunWith.
  std::vector<LONG> Counts() const {
    std::vector<LONG> out;
    for (const auto& c : counters_) out.push_back(RunOf(c.Get()));
    out.push_back(RunOf(after_.Get()));
    return out;
  }

  // Order matters here: members are initialised as declared, and the harness further down takes
  // root_, which must exist by then.
  ComPtr<IBasic> root_ = New(kvo::server::CLSID_Simple, "rod", elem::TypeGroup);
  ComPtr<IBasic> x_ = Integer("x");
  ComPtr<IBasic> after_ = Integer("efter");
  ComPtr<IBasic> case_, chain_;
  std::vector<ComPtr<IBasic>> counters_;
  kvo::fakes::SimHarness harness_{root_.Get()};
  void SetUp() override {
    // Runs before the test body, so x and the last counter come before everything that Build adds
    // to the root.
    Add(root_.Get(), x_.Get());
    Add(root_.Get(), after_.Get());
  }
};

TEST_F(CaseTest, TheFirstMatchingValueRunsElseTheDefaultAndTheRunGoesOn) {
  Build({"1", "2", "1", "0"});
  auto* element = dynamic_cast<kvo::server::CCaseElement*>(kvo::server::AsBasic(case_.Get()));
  ASSERT_NE(element, nullptr);
  // Four constants but a count of 3: the last value is the default and is not counted among those
  // compared.
  EXPECT_EQ(element->ValueCount(), 3u);

  RunWith(1);  // two equal constants: the first wins
  // The slots are 1, 2, the second 1, the default and the action behind. Only the first and the
  // last have counted.
  EXPECT_EQ(Counts(), (std::vector<LONG>{1, 0, 0, 0, 1}));
  RunWith(2);
  // The first slot still holds the 1 from the run before; this run adds one to the second slot and
  // one to the last.
  EXPECT_EQ(Counts(), (std::vector<LONG>{1, 1, 0, 0, 2}));
  RunWith(7);  // nothing matches: the default
  // The default's slot goes up while the three compared values stay, and the last slot is now 3
  // after three runs.
  EXPECT_EQ(Counts(), (std::vector<LONG>{1, 1, 0, 1, 3}));
  RunWith(0);  // the default's own constant is never compared
  EXPECT_EQ(Counts(), (std::vector<LONG>{1, 1, 0, 2, 4}));
}

TEST_F(CaseTest, ACaseWithOnlyItsDefaultRunsItAndPassesTheRunOn) {
  Build({"5"});
  RunWith(1);
  // The constant 5 differs from x = 1, yet its branch counts: a single value is the default and
  // needs no match.
  EXPECT_EQ(Counts(), (std::vector<LONG>{1, 1}));
}

TEST_F(CaseTest, ACheckpointThatStopsAValueLeavesItUnmatched) {
  Build({"1", "9"});
  auto value = ChildOf(case_.Get());
  // Stops the simulator just as the step reaches the first value, before its comparison can lead
  // to a branch.
  harness_.Simulator().SetStepHandler([&](IBasic* item, LONG) {
    if (item == value.Get()) harness_.Simulator().SetMode(kvo::sim::ModeStopped);
  });
  harness_.Simulator().SetMode(kvo::sim::ModeSingleStep);
  RunWith(1);
  // The constant equals x, so without the stop the first slot would be 1. The default does not
  // step in either, and the action behind the case element is not reached.
  EXPECT_EQ(Counts(), (std::vector<LONG>{0, 0, 0}));
}

// Built by hand instead of through Build, because Build links the elements to x. Here neither the
// case element nor its values have a link.
TEST_F(CaseTest, ValuesWithoutTheirResourceNeverMatchAndNothingCrashes) {
  auto c = New(kvo::server::CLSID_CCase, "case %LT", elem::TypeProgramCase);
  auto v = New(kvo::server::CLSID_CaseValue, "%LT = %V", elem::TypeActions);
  auto d = New(kvo::server::CLSID_CaseValue, "ellers", elem::TypeActions);
  Add(c.Get(), v.Get());
  Add(c.Get(), d.Get());
  Add(root_.Get(), c.Get());
  harness_.Start();
  LONG info = elem::UpdateCheckpoints, counter = elem::RunAwayCounterStart, result = 0;
  EXPECT_EQ(QueryAs<IMethod>(v.Get())->Evaluate(&info, &counter, &result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(QueryAs<IMethod>(v.Get())->Execute(&info, &counter), S_OK);  // no branch
  EXPECT_EQ(QueryAs<IMethod>(c.Get())->Execute(&info, &counter), S_OK);
  Bstr tip(u"uberoert");
  EXPECT_EQ(v->GetTipText(8, tip.Out()), S_OK);
  // Without a link the case element shows "?" for %LT, while the value shows nothing for it and
  // leaves %V as written, so "%LT = %V" becomes " = %V".
  EXPECT_EQ(Shown(c.Get()), "case ?");
  EXPECT_EQ(Shown(v.Get()), " = %V");
  Variant constant(std::int32_t{42});
  // S_OK comes back even though no constant was delivered, so the caller cannot tell from the
  // result and has to look at the variant.
  EXPECT_EQ(QueryAs<ICaseValue>(v.Get())->GetValue(&constant), S_OK);
  EXPECT_EQ(constant.ToI4(), 42);  // left as it was
}

TEST_F(CaseTest, TextsTipsAndTheCompilersConstant) {
  Build({"3", "0"});
  auto value = ChildOf(case_.Get());
  // Changes only the text pattern: %LT becomes the name of the linked x and %V the constant,
  // giving "x er 3".
  value->put_Text(Bstr(u"%LT er %V").Get());
  EXPECT_EQ(Shown(case_.Get()), "case x");
  EXPECT_EQ(Shown(value.Get()), "x er 3");
  Variant constant;
  EXPECT_EQ(QueryAs<ICaseValue>(value.Get())->GetValue(&constant), S_OK);
  EXPECT_EQ(constant.ToI4(), 3);
  // The tip compares the constant 3 with the current run value of x, without the chain being run:
  // 3 fulfils the condition, 4 does not.
  for (LONG x : {3, 4}) {
    Variant v(static_cast<std::int32_t>(x));
    QueryAs<IRes>(x_.Get())->SetRunValue(&v);
    Bstr tip;
    EXPECT_EQ(value->GetTipText(8, tip.Out()), S_OK);
    EXPECT_EQ(tip.Ansi(), x == 3 ? "Betingelsen er opfyldt" : "Betingelsen er ikke opfyldt");
  }
}

TEST(CaseValue, AConstantAboveAShrunkEnumerationBecomesZeroAndTheProjectChanged) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  auto e = Create(kvo::server::CLSID_Enum);
  e->put_IniString(Bstr(u"|Av|Lav|H\u00F8j|").Get());
  auto v = New(kvo::server::CLSID_CaseValue, "%V", elem::TypeActions);
  // The document is given to the case value itself, as the change checked at the end is reported
  // by that element and not by the enumeration.
  QueryAs<ISysInfo>(v.Get())->SetDocumentPtr(doc.Get());
  v->put_Link(e.Get());
  v->put_Value(Bstr(u"2").Get());
  EXPECT_EQ(Shown(v.Get()), "H\xF8j");
  // Showing a constant that is within range must not mark the project as changed.
  EXPECT_EQ(doc->SetModifiedCalls(), 0);
  e->put_IniString(Bstr(u"|Av|Lav|").Get());
  LONG type = 0;
  BSTR text = nullptr;
  // Two states are left, 0 and 1, so the stored 2 is out of range. Asking for the tree text is
  // what corrects it: the text is that of state 0, and Value itself is rewritten.
  EXPECT_EQ(v->GetTreeInfo(0, &type, nullptr, nullptr, nullptr, &text, nullptr, nullptr), S_OK);
  EXPECT_EQ(kvo::com::BstrToAnsi(text), "Av");
  // The text was returned through a plain BSTR, which the caller owns and must free.
  SysFreeString(text);
  EXPECT_EQ(kvo::server::AsBasic(v.Get())->Value(), "0");
  EXPECT_TRUE(doc->Modified());
}

TEST(CaseValue, RecordsAndProjectFilesKeepTheLinkAndTheMainType) {
  kvo::testing::TempDir dir;
  auto x = Integer("x");
  auto c = New(kvo::server::CLSID_CCase, "case", elem::TypeProgramCase, 7);
  auto v = New(kvo::server::CLSID_CaseValue, "v", elem::TypeActions, 2);
  v->put_Value(Bstr(u"12").Get());
  Add(c.Get(), v.Get());
  c->put_Link(x.Get());
  v->put_Link(x.Get());
  auto read = RoundTrip(dir, {x.Get(), c.Get()}).read;
  // Only x and the case element are on the top level; the value is found as the child of the
  // second one.
  ASSERT_EQ(read.size(), 2u);
  auto readValue = ChildOf(read[1].Get());
  ASSERT_TRUE(readValue);
  auto* b = kvo::server::AsBasic(readValue.Get());
  EXPECT_EQ(b->MainType(), 5);
  EXPECT_EQ(b->Value(), "12");
  // Compared with the element that was read, not with the x from before: the link must be tied
  // again to the new object.
  EXPECT_EQ(b->LinkPtr(), read[0].Get());
  EXPECT_EQ(kvo::server::AsBasic(read[1].Get())->MainType(), 0);
  EXPECT_EQ(kvo::server::AsBasic(read[1].Get())->LinkPtr(), read[0].Get());

  // The text record keeps the MainType it stored; version 3 is refused.
  auto copy = ReadRecord(dir, kvo::server::CLSID_CaseValue,
                         {"2", "v", "", "", "12", "", "102", "2", "0", "0", "0", "-1", "5"});
  ASSERT_TRUE(copy);
  EXPECT_EQ(kvo::server::AsBasic(copy.Get())->MainType(), 2);
  HRESULT hr = S_OK;
  // The same fields as the record above but for the version in front, so the version alone causes
  // the refusal. No element comes back, and the reason is in hr.
  EXPECT_FALSE(ReadRecord(dir, kvo::server::CLSID_CaseValue,
                          {"3", "v", "", "", "12", "", "102", "2", "0", "0", "0", "-1", "5"}, &hr));
  EXPECT_TRUE(FAILED(hr));
}

// The last of the three values is the default. Its constant is never compared, so another value
// may use the same one.
TEST(CaseValue, EditingRefusesAnotherValuesConstantButNotTheDefaults) {
  EditRig rig;
  auto x = Integer("x");
  x->put_flags(static_cast<LONG>(kEditable));
  auto c = New(kvo::server::CLSID_CCase, "case", elem::TypeProgramCase);
  std::vector<ComPtr<IBasic>> values;
  for (const char* constant : {"1", "2", "3"}) {
    values.push_back(New(kvo::server::CLSID_CaseValue, "v", elem::TypeActions));
    values.back()->put_Value(Bstr::FromAnsi(constant).Get());
    values.back()->put_Link(x.Get());
    Add(c.Get(), values.back().Get());
  }
  QueryAs<ISysInfo>(x.Get())->SetDocumentPtr(rig.doc.Get());
  Bstr before;
  // The properties are saved before the edit, to be compared with the undo record afterwards.
  values[0]->get_Properties(before.Out());

  // The value dialog offers 2 (taken: message, asked again), then 3 (the
  // default's: allowed).
  std::vector<std::string> typed = {"2", "3"};
  // Counts how often the dialog was asked for. A third request would make at() throw, so the test
  // also fails if 3 is refused.
  std::size_t at = 0;
  ValueDialogs dialogs([&](kvo::server::ValueDialog which, IBasic* element, IDomaroDoc*) {
    EXPECT_EQ(which, kvo::server::ValueDialog::Constant);
    // On the second request this shows that the refused 2 has been taken back before the dialog
    // opens again.
    EXPECT_EQ(kvo::server::AsBasic(element)->Value(), "1");  // the same current value each time
    element->put_Value(Bstr::FromAnsi(typed.at(at++)).Get());
    return ui::IDOK;
  });
  ui::ScriptedDriver driver;
  driver.AnswerMessageBox(ui::IDOK);
  EXPECT_EQ(rig.Edit(values[0].Get()), S_OK);
  // Exactly one message: for the 2 that was taken, none for the 3 that the default holds.
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Den valgte v\xE6rdi er ikke lovlig fordi den er brugt i forvejen!");
  EXPECT_EQ(kvo::server::AsBasic(values[0].Get())->Value(), "3");
  const auto record = rig.LastRecord();
  ASSERT_EQ(record.size(), 3u);
  // The third field of the record is the element's state before the edit, from which Undo brings
  // back the constant 1.
  EXPECT_EQ(record[2], before.Ansi());
  rig.Undo();
  EXPECT_EQ(kvo::server::AsBasic(values[0].Get())->Value(), "1");

  // Cancelled: no change, no record.
  ValueDialogs cancel([](kvo::server::ValueDialog, IBasic*, IDomaroDoc*) { return ui::IDCANCEL; });
  // The number of undo entries is noted first, as the edit above may have left some; only a
  // difference would show a new record.
  const auto entries = rig.store->Entries(kvo::cmdstore::Undo).size();
  EXPECT_EQ(rig.Edit(values[1].Get()), E_FAIL);
  EXPECT_EQ(rig.store->Entries(kvo::cmdstore::Undo).size(), entries);
  EXPECT_EQ(kvo::server::AsBasic(values[1].Get())->Value(), "2");
}

TEST(CaseElement, EditsNameAndNoteInTheGenericDialogOnlyWhileEditing) {
  EditRig rig;
  auto c = New(kvo::server::CLSID_CCase, "case", elem::TypeProgramCase);
  c->put_flags(static_cast<LONG>(kEditable));
  ui::ScriptedDriver driver;
  // Answers the plain name-and-note dialog by typing a new name and pressing OK, with no user
  // present.
  driver.Dialog(kvo::server::dlg::Generic, [](ui::Dialog& d) {
    d.SetItemText(kvo::server::ctl::Name, "valg");
    return ui::IDOK;
  });
  EXPECT_EQ(rig.Edit(c.Get()), S_OK);
  EXPECT_EQ(TextOf(c.Get()), "valg");
  // The element and its flags are the same as in the edit that worked, so only the document's mode
  // can cause the refusal.
  rig.doc->SetMode(kSimulating);
  EXPECT_EQ(rig.Edit(c.Get()), E_FAIL);
}

}  // namespace
