// System events and the mode-select condition: power-up runs once per
// start, the mode-select state follows the controller (off without one),
// chains with the mode-select condition, the XML forms of the states, and
// the system action that can never be made.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "LogicTrees.h"
#include "ValueFixtures.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/System.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace ui = kvo::ui;

namespace {

// The state travels as the Value text, so one helper serves both classes. Only CLSID_SysEvent gets
// the event type; another class id is typed as a condition, so a new kind of element would need
// its own branch here.
ComPtr<IBasic> SysElement(REFCLSID clsid, const char* state, const std::string& name) {
  auto e = New(clsid, name, clsid == kvo::server::CLSID_SysEvent ? elem::TypeEvent : elem::TypeCondition);
  e->put_Value(Bstr::FromAnsi(state).Get());
  return e;
}

// Tests build their tree under root_ first and call Start on the harness afterwards.
class SystemTest : public ::testing::Test {
 protected:
  // A program fired by a system event on `state`, counting in y.
  ComPtr<IBasic> FiredProgram(const char* state, IBasic* counter) {
    auto program = Program(elem::TypeProgramSimple, std::string("p") + state);
    auto events = New(kvo::server::CLSID_Events, "h", elem::TypeEvents);
    // The state doubles as the event's name, so POWERUP gives an event called POWERUP inside a
    // program called pPOWERUP.
    Add(events.Get(), SysElement(kvo::server::CLSID_SysEvent, state, state).Get());
    auto then = Actions(1);
    Add(then.Get(), Increment(counter, "a").Get());
    Add(program.Get(), events.Get());
    Add(program.Get(), then.Get());
    Add(root_.Get(), program.Get());
    return program;
  }

  // Members are built in the order they are declared, and harness_ takes root_.Get() in its
  // initializer. Swapping the two lines would hand the harness a pointer that has not been set
  // yet.
  ComPtr<IBasic> root_ = New(kvo::server::CLSID_Simple, "rod", elem::TypeGroup);
  kvo::fakes::SimHarness harness_{root_.Get()};
};

TEST_F(SystemTest, PowerUpFiresOncePerStartAndModeSelectOnlyOnTheControllersReport) {
  // One counter for each state, so a wrong firing shows up in the counter of the state that fired.
  auto up = Integer("op"), a = Integer("a"), b = Integer("b"), down = Integer("ned");
  for (auto* e : {up.Get(), a.Get(), b.Get(), down.Get()}) Add(root_.Get(), e);
  FiredProgram("POWERUP", up.Get());
  FiredProgram("MSA", a.Get());
  FiredProgram("MSB", b.Get());
  FiredProgram("POWERDOWN", down.Get());

  harness_.Start();
  // Three rounds after the start must leave the power-up counter at 1: the firing belongs to the
  // start and not to the rounds.
  for (int i = 0; i < 3; ++i) harness_.Round();
  // Nothing reported: no mode-select event fires.
  EXPECT_EQ((std::vector<LONG>{RunOf(up.Get()), RunOf(a.Get()), RunOf(b.Get()), RunOf(down.Get())}),
            (std::vector<LONG>{1, 0, 0, 0}));

  // The report false fires MSA and the report true fires MSB. The second true repeats the state
  // already reported and fires again, so one false and two true give a = 1 and b = 2.
  harness_.ReportInput(128, false);
  harness_.ReportInput(128, true);
  harness_.ReportInput(128, true);
  EXPECT_EQ(RunOf(a.Get()), 1);
  EXPECT_EQ(RunOf(b.Get()), 2);

  harness_.Stop();
  harness_.Start();  // the reset puts the counters back to 0, power-up runs again
  EXPECT_EQ(RunOf(up.Get()), 1);
  EXPECT_EQ(RunOf(down.Get()), 0);
}

TEST_F(SystemTest, ModeSelectConditionsInAChainWithoutTheController) {
  struct Case {
    const char* state;
    LONG result;
    std::vector<std::string> logged;
  };
  // With no report from the controller the state counts as A: MSA holds and logs nothing, while
  // MSB fails and logs its refusal.
  const Case cases[] = {
      {"MSA", 1, {}},
      {"MSB", 0, {"MSB Betingelsen er ikke opfyldt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto x = Integer("x");
    auto conditions = Conditions(0);
    // The log puts the element's name straight before the text, so the trailing space in the name
    // is what parts "MSB" from "Betingelsen" in the expected line.
    auto mode = SysElement(kvo::server::CLSID_SysCondition, c.state, std::string(c.state) + " ");
    // The condition that holds comes first, so the result of the chain is decided by the
    // mode-select condition after it.
    Add(conditions.Get(), Condition(x.Get(), true, "altid").Get());
    Add(conditions.Get(), mode.Get());
    Add(root_.Get(), x.Get());
    Add(root_.Get(), conditions.Get());
    harness_.Start();
    harness_.Simulator().SetLogging(true);
    LONG info = elem::UpdateCheckpoints, counter = elem::RunAwayCounterStart, result = 0;
    // Evaluation is asked of the first child only. The 0 expected for MSB therefore shows that the
    // call went on to the next condition in the chain.
    ASSERT_EQ(QueryAs<IMethod>(ChildOf(conditions.Get()).Get())->Evaluate(&info, &counter, &result), S_OK);
    EXPECT_EQ(result, c.result);
    std::vector<std::string> logged;
    // Lines from the other elements are left out; only what the mode-select condition logged
    // itself is compared.
    for (const auto& line : harness_.Simulator().Log()) {
      if (line.item == mode.Get()) logged.push_back(line.text);
    }
    EXPECT_EQ(logged, c.logged);
    Bstr tip;
    EXPECT_EQ(mode->GetTipText(8, tip.Out()), S_OK);
    EXPECT_EQ(tip.Ansi(), c.result ? "Betingelsen er opfyldt" : "Betingelsen er ikke opfyldt");
    harness_.Stop();
    // Both elements leave the root again, so the next case starts from an empty tree.
    conditions->Remove();
    x->Remove();
  }
}

TEST_F(SystemTest, TheModeSelectStateFollowsTheController) {
  auto mode = SysElement(kvo::server::CLSID_SysCondition, "MSB", "b");
  Add(root_.Get(), mode.Get());
  harness_.Start();
  // A report of true is state B, the one this condition asks for. It hangs directly under the root
  // and is evaluated by itself, without a chain.
  harness_.ReportInput(128, true);
  LONG info = 0x1000, counter = elem::RunAwayCounterStart, result = 1;
  EXPECT_EQ(QueryAs<IMethod>(mode.Get())->Evaluate(&info, &counter, &result), S_OK);
  EXPECT_EQ(result, 1);
}

TEST(SystemElements, StatesInProjectFiles) {
  kvo::testing::TempDir dir;
  // The three elements fall under three different tags, so each is the first of its tag and is
  // written with nothing but its id.
  std::vector<ComPtr<IBasic>> elements = {
      SysElement(kvo::server::CLSID_SysEvent, "POWERDOWN", "ned"),
      SysElement(kvo::server::CLSID_SysEvent, "MSB", "b"),
      SysElement(kvo::server::CLSID_SysCondition, "MSA", "a"),
  };
  const auto trip = RoundTrip(dir, {elements[0].Get(), elements[1].Get(), elements[2].Get()});
  // The first element of a tag gives the declared defaults, so its values
  // stand in the declarations.
  EXPECT_NE(trip.bytes.find("<event_power id=\"_0x1c8\"/>"), std::string::npos) << trip.bytes;
  EXPECT_NE(trip.bytes.find("type (UP | DOWN) \"DOWN\""), std::string::npos);
  EXPECT_NE(trip.bytes.find("<event_modeselect id=\"_0x2c8\"/>"), std::string::npos);
  EXPECT_NE(trip.bytes.find("mode (A | B) \"B\""), std::string::npos);
  EXPECT_NE(trip.bytes.find("<condition_modeselect id=\"_0x3c9\"/>"), std::string::npos);
  ASSERT_EQ(trip.read.size(), 3u);
  // Elements come back in the order they were written, and the state is put together again from
  // tag and attribute: event_power with DOWN reads as POWERDOWN.
  const char* states[] = {"POWERDOWN", "MSB", "MSA"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto* b = kvo::server::AsBasic(trip.read[i].Get());
    EXPECT_EQ(b->Value(), states[i]);
    EXPECT_EQ(b->MainType(), 10);
  }
  // Another word is refused; another state has no tag to be written with.
  ReadProject(dir, ProjectWith("<event_power id=\"_0x1c8\" type=\"SIDEWAYS\"/>"), kvo::status::ProjectFileUnreadable);
  // CLOCK can be set as a state, but no tag row matches it, so the lookup answers false.
  auto clock = SysElement(kvo::server::CLSID_SysEvent, "CLOCK", "ur");
  std::size_t row = 9;
  EXPECT_FALSE(kvo::server::AsBasic(clock.Get())->FindTagRowByType(&row));
}

TEST(SystemElements, NoSystemActionCanBeMade) {
  ComPtr<IBasic> e;
  // A failed creation must also leave the out pointer empty, which the next check reads.
  EXPECT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_SysAction, IBasic::iid, e.PutVoid()), E_FAIL);
  EXPECT_FALSE(e);
}

TEST(SystemElements, OnlyTheConditionHasADialog) {
  EditRig rig;
  auto event = SysElement(kvo::server::CLSID_SysEvent, "POWERUP", "op");
  auto condition = SysElement(kvo::server::CLSID_SysCondition, "MSA", "a");
  condition->put_flags(static_cast<LONG>(kEditable));
  ui::ScriptedDriver driver;
  // The scripted answer stands in for the user: it types a new name and closes with OK. It has to
  // be registered before Edit opens the dialog.
  driver.Dialog(kvo::server::dlg::Generic, [](ui::Dialog& d) {
    d.SetItemText(kvo::server::ctl::Name, "tilstand A");
    return ui::IDOK;
  });
  EXPECT_EQ(rig.Edit(event.Get()), E_FAIL);
  EXPECT_EQ(rig.Edit(condition.Get()), S_OK);
  EXPECT_EQ(TextOf(condition.Get()), "tilstand A");
  // The edit is one undo step, so a single Undo brings back the old name.
  rig.Undo();
  EXPECT_EQ(TextOf(condition.Get()), "a");
  EXPECT_TRUE(driver.errors().empty());
}

}  // namespace
