// The run of a program's logic on the simulation's side: condition chains
// under and and or, the program's choice of branch, runs passed on along
// chains of actions, stops at checkpoints, elements without their resource
// or without a simulator, and the tips that evaluate at once.

#include <gtest/gtest.h>

#include "LogicTrees.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/server/Program.h"
#include "kvo/server/Strings.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::fakes::SimHarness;
namespace elem = kvo::elem;

namespace {

// Builds trees of conditions, actions, events and programs below a common root, hands them the
// simulator, runs or evaluates one element, and compares integers, checkpoints and log lines with
// what is expected. A tree has to be below the root before Start, because that is when elements
// get the simulator, integers their bounds and programs their containers. The word of update bits,
// the runaway counter and the result travel by pointer through the calls. Tests that loop over
// cases remove their elements afterwards, so the next Start meets only its own tree and x_.
constexpr const char* kHolds = "Betingelsen er opfyldt";
constexpr const char* kFails = "Betingelsen er ikke opfyldt";

class LogicTest : public ::testing::Test {
 protected:
  // Hands the simulator to everything below the root and starts to record.
  void Start(LONG mode = kvo::sim::ModeFollow) {
    // The start comes first and the clearing last, so whatever the simulator recorded while being
    // handed round is dropped and a test sees only the calls of its own run.
    harness_.Start(mode);
    Sim().SetLogging(true);
    Sim().ClearCalls();
  }
  kvo::fakes::FakeSimulator& Sim() { return harness_.Simulator(); }

  // Keeps the order of the calls, so a test can read the list as the path the run took. An element
  // passed twice is listed twice, as y is when two actions change it.
  std::vector<std::string> CheckPoints() const {
    std::vector<std::string> names;
    for (const auto& c : const_cast<SimHarness&>(harness_).Simulator().Calls()) {
      if (c.operation == "CheckPoint") names.push_back(TextOf(c.item));
    }
    return names;
  }
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    for (const auto& l : const_cast<SimHarness&>(harness_).Simulator().Log()) lines.push_back(l.text);
    return lines;
  }

  // The word is a copy and the counter starts afresh, so changes made during one run don't carry
  // over to the next. The assertion returns from this helper only; the test itself goes on.
  static void Run(IBasic* element, LONG info = elem::UpdateCheckpoints) {
    LONG counter = elem::RunAwayCounterStart;
    ASSERT_EQ(QueryAs<IMethod>(element)->Execute(&info, &counter), S_OK);
  }
  // The result goes in as well as out: the element receives the start value and may leave it
  // standing, which is how an empty chain started with 1 ends with 1. EXPECT is used because
  // ASSERT can't stand in a function that returns a value.
  static LONG Decide(IBasic* element, LONG start, LONG info = elem::UpdateCheckpoints) {
    LONG counter = elem::RunAwayCounterStart, result = start;
    EXPECT_EQ(QueryAs<IMethod>(element)->Evaluate(&info, &counter, &result), S_OK);
    return result;
  }

  // Members are built in the order they are declared, and harness_ takes the root's pointer, so
  // root_ has to stay above it.
  ComPtr<IBasic> root_ = New(kvo::server::CLSID_Simple, "rod", elem::TypeGroup);
  ComPtr<IBasic> x_ = Integer("x");
  SimHarness harness_{root_.Get()};
  void SetUp() override { Add(root_.Get(), x_.Get()); }
};

TEST_F(LogicTest, AndAndOrChainsEndAtTheConditionThatDecides) {
  struct Case {
    const char* name;
    LONG logic;
    std::vector<bool> holds;
    bool quiet;
    LONG result;
    std::vector<std::string> checked;
    std::vector<std::string> logged;
  };
  // Reading the first case: b is passed, c0 holds, c1 fails and decides, so c2 is never reached.
  // The deciding condition logs its line first and the container logs last, after its chain. When
  // the chain runs to its end without a decision, only the container logs. The quiet bit drops the
  // condition's line but changes neither result nor checkpoints. With logic -1 the false condition
  // isn't visited at all and the start value 1 stands.
  const Case cases[] = {
      {"and, the second fails", 0, {true, false, true}, false, 0, {"b", "c0", "c1"},
       {std::string("c1") + kFails, "b"}},
      {"and, all hold", 0, {true, true, true}, false, 1, {"b", "c0", "c1", "c2"}, {"b"}},
      {"or, none holds", 1, {false, false}, false, 0, {"b", "c0", "c1"}, {"b"}},
      {"or, the second holds", 1, {false, true, false}, false, 1, {"b", "c0", "c1"},
       {std::string("c1") + kHolds, "b"}},
      {"and, empty", 0, {}, false, 1, {"b"}, {"b"}},
      {"or, empty", 1, {}, false, 1, {"b"}, {"b"}},
      {"quiet decisions", 0, {true, false}, true, 0, {"b", "c0", "c1"}, {"b"}},
      {"no logic chosen", -1, {false}, false, 1, {"b"}, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conditions = Conditions(c.logic, "b");
    Add(root_.Get(), conditions.Get());
    for (std::size_t k = 0; k < c.holds.size(); ++k)
      Add(conditions.Get(), Condition(x_.Get(), c.holds[k], "c" + std::to_string(k)).Get());
    Start();
    // A program starts its conditions with 1.
    const LONG info = elem::UpdateCheckpoints | (c.quiet ? elem::UpdateQuietDecisions : 0);
    EXPECT_EQ(Decide(conditions.Get(), 1, info), c.result);
    EXPECT_EQ(CheckPoints(), c.checked);
    EXPECT_EQ(Logged(), c.logged);
    conditions->Remove();
  }
}

TEST_F(LogicTest, NestedContainersCombineWithTheChainAroundThem) {
  struct Case {
    const char* name;
    LONG logic;
    bool first, nested, last;
    LONG result;
    std::vector<std::string> checked;
  };
  // In the "and" case a plain false condition would have ended the chain, as the test above shows;
  // a false nested container doesn't. c2 holds there on purpose: the result must stay 0 although
  // the last condition evaluated is true.
  const Case cases[] = {
      // The condition after a false nested container is still evaluated.
      {"and", 0, true, false, true, 0, {"b", "c0", "n", "n0", "c2"}},
      // After a true nested container nothing more is.
      {"or", 1, false, true, true, 1, {"b", "c0", "n", "n0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outer = Conditions(c.logic, "b");
    auto nested = Conditions(c.logic, "n");
    Add(root_.Get(), outer.Get());
    Add(outer.Get(), Condition(x_.Get(), c.first, "c0").Get());
    Add(outer.Get(), nested.Get());
    Add(nested.Get(), Condition(x_.Get(), c.nested, "n0").Get());
    Add(outer.Get(), Condition(x_.Get(), c.last, "c2").Get());
    Start();
    EXPECT_EQ(Decide(outer.Get(), 1), c.result);
    EXPECT_EQ(CheckPoints(), c.checked);
    outer->Remove();
  }
}

TEST_F(LogicTest, AProgramRunsTheBranchItsConditionsChoose) {
  enum Part { ThenHolds, ThenFails, Then, Then2, Else, Main3, Main5, Holder203 };
  struct Case {
    const char* name;
    std::vector<Part> parts;
    LONG t, e;  // how often the counters behind the first and the second branch ran
  };
  // t belongs to the first actions container in the list and e to the second, whatever their
  // branch. So 0, 1 for {Then, Then2} means that the second replaced the first, while for
  // {ThenFails, Then, Else} it means the else-branch ran. In {Else} the lone container counts in
  // t, and 0 shows that it isn't run for want of a then-branch.
  const Case cases[] = {
      {"no conditions: the then-branch", {Then}, 1, 0},
      {"conditions hold", {ThenHolds, Then, Else}, 1, 0},
      {"conditions fail", {ThenFails, Then, Else}, 0, 1},
      {"conditions fail, no else", {ThenFails, Then}, 0, 0},
      {"the later then-branch wins", {Then, Then2}, 0, 1},
      {"else only as else", {Else}, 0, 0},
      {"main types 3 and 5 never run", {ThenHolds, Main3, Main5}, 0, 0},
      {"type 203 is a then-branch", {ThenHolds, Holder203}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Integer("t"), e = Integer("e");
    auto program = Program(elem::TypeProgramSimple, "p");
    for (IBasic* x : {t.Get(), e.Get(), program.Get()}) Add(root_.Get(), x);
    bool first = true;
    for (Part part : c.parts) {
      ComPtr<IBasic> container;
      switch (part) {
        case ThenHolds:
        case ThenFails:
          container = Conditions(0);
          Add(container.Get(), Condition(x_.Get(), part == ThenHolds, "c").Get());
          break;
        case Then:
          container = Actions(1);
          break;
        case Then2:
          container = Actions(2);
          break;
        case Else:
          container = Actions(0);
          break;
        case Main3:
          container = Actions(3);
          break;
        case Main5:
          container = Actions(5);
          break;
        case Holder203:
          // Main type 0 would make this an else-branch; the changed type must outweigh it, since
          // the conditions hold and t is expected to count.
          container = Actions(0);
          kvo::server::AsBasic(container.Get())->SetType(elem::TypeCaseLinkHolder);
          break;
      }
      if (part != ThenHolds && part != ThenFails) {
        Add(container.Get(), Increment(first ? t.Get() : e.Get(), "a").Get());
        first = false;
      }
      Add(program.Get(), container.Get());
    }
    Start();
    // The second round runs without a new Start: the containers found are still good, and the
    // branch is chosen again, so the counts double.
    for (int round = 1; round <= 2; ++round) {
      Run(program.Get());
      EXPECT_EQ(RunOf(t.Get()), c.t * round);
      EXPECT_EQ(RunOf(e.Get()), c.e * round);
    }
    for (IBasic* x : {t.Get(), e.Get(), program.Get()}) x->Remove();
  }
}

TEST_F(LogicTest, SubAndCaseProgramsPassTheRunOnSimpleAndConditionalOnesDoNot) {
  struct Case {
    LONG type;
    bool conditionsHold;
    LONG sibling;  // runs of the action after the program
  };
  const Case cases[] = {
      {elem::TypeProgramSimple, true, 0},     {elem::TypeProgramConditional, true, 0},
      {elem::TypeProgramSub, true, 1},        {elem::TypeProgramCase, true, 1},
      {elem::TypeProgramSub, false, 1},  // nothing of its own ran: still passed on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.conditionsHold ? " holds" : " fails"));
    auto t = Integer("t"), s = Integer("s");
    auto program = Program(c.type, "p");
    auto conditions = Conditions(0);
    Add(conditions.Get(), Condition(x_.Get(), c.conditionsHold, "c").Get());
    auto then = Actions(1);
    Add(then.Get(), Increment(t.Get(), "a").Get());
    Add(program.Get(), conditions.Get());
    Add(program.Get(), then.Get());
    auto after = Increment(s.Get(), "efter");
    // The order matters: the action has to follow the program directly among the root's children,
    // because that is the sibling a sub or case program passes the run to.
    for (IBasic* x : {t.Get(), s.Get(), program.Get(), after.Get()}) Add(root_.Get(), x);
    Start();
    Run(program.Get());
    EXPECT_EQ(RunOf(t.Get()), c.conditionsHold ? 1 : 0);
    EXPECT_EQ(RunOf(s.Get()), c.sibling);
    for (IBasic* x : {t.Get(), s.Get(), program.Get(), after.Get()}) x->Remove();
  }
}

TEST_F(LogicTest, ActionsRunInTreeOrderWithASubProgramInTheChain) {
  // The last integer starts at 1000, the upper bound Integer sets, so one more increment must be
  // refused.
  auto a = Integer("x1"), b = Integer("x2"), d = Integer("x3"), full = Integer("fuld", "1000");
  auto actions = Actions(1);
  auto sub = Program(elem::TypeProgramSub, "under");
  auto subThen = Actions(1);
  Add(sub.Get(), subThen.Get());
  Add(subThen.Get(), Increment(b.Get(), "a2").Get());
  Add(actions.Get(), Increment(a.Get(), "a1").Get());
  Add(actions.Get(), Increment(full.Get(), "fuld").Get());  // refused at its bound: the chain goes on
  Add(actions.Get(), sub.Get());
  Add(actions.Get(), Increment(d.Get(), "a3").Get());
  for (IBasic* x : {a.Get(), b.Get(), d.Get(), full.Get(), actions.Get()}) Add(root_.Get(), x);
  Start();
  Run(actions.Get());
  // A changed integer logs its new value after the action's name. "fuld" has no such line because
  // its value stayed at 1000, and the sub-program adds no line of its own. That a3 comes after a2
  // shows the run returning from the sub-program to the outer chain.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"a1", "x1 = 1", "fuld", "a2", "x2 = 1", "a3", "x3 = 1"}));
  EXPECT_EQ(RunOf(full.Get()), 1000);
}

TEST_F(LogicTest, ACheckpointThatStopsEndsTheRunThere) {
  // Program p: conditions b (c holds), then-branch h with a1, a2, a3.
  struct Case {
    const char* stopAt;
    std::vector<std::string> checked;
    LONG ran;  // actions that changed their integer
  };
  // A checkpoint comes before the element's own work. Stopping at a2, a1 has already raised y to
  // 1, and y's checkpoint follows from that change; a2 is listed but adds nothing. "none" matches
  // no element, so all three actions run.
  const Case cases[] = {
      {"p", {"p"}, 0},
      {"b", {"p", "b"}, 0},
      {"h", {"p", "b", "c", "h"}, 0},
      {"a2", {"p", "b", "c", "h", "a1", "y", "a2"}, 1},
      {"none", {"p", "b", "c", "h", "a1", "y", "a2", "y", "a3", "y"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    auto y = Integer("y");
    auto program = Program(elem::TypeProgramSimple, "p");
    auto conditions = Conditions(0, "b");
    Add(conditions.Get(), Condition(x_.Get(), true, "c").Get());
    auto then = Actions(1, "h");
    for (const char* n : {"a1", "a2", "a3"}) Add(then.Get(), Increment(y.Get(), n).Get());
    Add(program.Get(), conditions.Get());
    Add(program.Get(), then.Get());
    Add(root_.Get(), y.Get());
    Add(root_.Get(), program.Get());
    // Starting again for each case also sets the mode back, since the case before may have ended
    // stopped.
    Start(kvo::sim::ModeSingleStep);
    Sim().SetStepHandler([&](IBasic* item, LONG) {
      if (TextOf(item) == c.stopAt) Sim().SetMode(kvo::sim::ModeStopped);
    });
    Run(program.Get());
    EXPECT_EQ(CheckPoints(), c.checked);
    EXPECT_EQ(RunOf(y.Get()), c.ran);
    // The handler holds references to this pass's variables, so it is taken away before they go
    // out of scope.
    Sim().SetStepHandler(nullptr);
    y->Remove();
    program->Remove();
  }
}

TEST_F(LogicTest, LogicWithoutItsResourceNeitherCrashesNorStopsTheRun) {
  // A condition without a resource is false; the chain goes on.
  auto orChain = Conditions(1);
  // Main type 155 holds whenever there is a resource, so the false result can come only from the
  // missing link. In the or chain it stands first and the chain must get past it to c; in the and
  // chain it stands last and must turn 1 into 0.
  Add(orChain.Get(), New(kvo::server::CLSID_Condition, "uden", elem::TypeCondition, 155).Get());
  Add(orChain.Get(), Condition(x_.Get(), true, "c").Get());
  auto andChain = Conditions(0);
  Add(andChain.Get(), Condition(x_.Get(), true, "c").Get());
  Add(andChain.Get(), New(kvo::server::CLSID_Condition, "uden", elem::TypeCondition, 155).Get());
  // An action without one is skipped.
  auto y = Integer("y");
  auto actions = Actions(1);
  Add(actions.Get(), New(kvo::server::CLSID_Action, "uden", elem::TypeAction, 84).Get());
  Add(actions.Get(), Increment(y.Get(), "a").Get());
  // An event without one never fires.
  auto program = Program(elem::TypeProgramSimple, "p");
  auto events = New(kvo::server::CLSID_Events, "h", elem::TypeEvents);
  auto event = New(kvo::server::CLSID_MyEvent, "uden", elem::TypeEvent, 155);
  Add(events.Get(), event.Get());
  auto z = Integer("z");
  auto then = Actions(1);
  Add(then.Get(), Increment(z.Get(), "a").Get());
  Add(program.Get(), events.Get());
  Add(program.Get(), then.Get());
  for (IBasic* e : {orChain.Get(), andChain.Get(), y.Get(), actions.Get(), z.Get(), program.Get()}) Add(root_.Get(), e);
  Start();
  EXPECT_EQ(Decide(orChain.Get(), 1), 1);
  EXPECT_EQ(Decide(andChain.Get(), 1), 0);
  Run(actions.Get());
  EXPECT_EQ(RunOf(y.Get()), 1);
  // Starting from 7 shows that the event writes its 0 rather than leaving the value as it was. z
  // staying at 0 shows that its program wasn't run.
  EXPECT_EQ(Decide(event.Get(), 7), 0);
  EXPECT_EQ(RunOf(z.Get()), 0);
}

TEST_F(LogicTest, ElementsNeverHandedASimulatorRunWithoutCheckpoints) {
  auto y = Integer("y");
  auto program = Program(elem::TypeProgramSimple, "p");
  auto conditions = Conditions(0);
  auto condition = Condition(x_.Get(), true, "c");
  Add(conditions.Get(), condition.Get());
  auto then = Actions(1);
  Add(then.Get(), Increment(y.Get(), "a").Get());
  Add(program.Get(), conditions.Get());
  Add(program.Get(), then.Get());
  Add(root_.Get(), y.Get());
  Add(root_.Get(), program.Get());
  // No simulation started: the program has found no containers yet, and
  // nothing has a simulator to ask.
  Run(program.Get());
  EXPECT_EQ(RunOf(y.Get()), 0);
  // Running the branch itself gets round the program, which found no containers, so here the
  // action really is reached.
  Run(then.Get());
  EXPECT_EQ(RunOf(y.Get()), 0);  // bounds are fixed when the simulator comes: 0..0 before
  EXPECT_EQ(Decide(conditions.Get(), 1), 1);
  Bstr tip;
  // Tip 8 evaluates the element and puts the outcome into words; tip 0, used elsewhere, gives the
  // note.
  ASSERT_EQ(condition->GetTipText(8, tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), kHolds);
  ASSERT_EQ(conditions->GetTipText(8, tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), "Betingelser er opfyldt");
}

TEST_F(LogicTest, ACaseExpressionIsNeverHandedTheSimulatorAndRunsAllTheSame) {
  // Type 107 is no type the simulator hands itself to.
  auto conditions = Conditions(1, "b");
  auto expression = Condition(x_.Get(), true, "udtryk");
  kvo::server::AsBasic(expression.Get())->SetType(elem::TypeCaseExpression);
  // This one fails so that the or chain has to go on to the expression, which then decides the
  // result.
  Add(conditions.Get(), Condition(x_.Get(), false, "c").Get());
  Add(conditions.Get(), expression.Get());
  Add(root_.Get(), conditions.Get());
  Start();
  EXPECT_EQ(kvo::server::AsBasic(expression.Get())->Simulator(), nullptr);
  EXPECT_EQ(Decide(conditions.Get(), 1), 1);
  EXPECT_EQ(CheckPoints(), (std::vector<std::string>{"b", "c"}));  // none for the expression
  // A deciding condition with a simulator would have logged too, making two.
  EXPECT_EQ(Sim().CallCount("LogPoint"), 1);                         // the container's only
}

TEST_F(LogicTest, TipsEvaluateAtOnceWithoutCheckpointsOrTheConditionsLogPoints) {
  struct Case {
    LONG logic;
    std::vector<bool> holds;
    const char* tip;
  };
  // An empty "and" gives 0 here but 1 in the chain test, because a program starts its conditions
  // with 1 while the tip starts with the logic value. A caller's start value therefore matters
  // whenever no condition decides.
  const Case cases[] = {
      {0, {}, "Betingelser er ikke opfyldt"},  // the start value: the logic itself
      {1, {}, "Betingelser er opfyldt"},
      {0, {true, false}, "Betingelser er ikke opfyldt"},
      {1, {false, true}, "Betingelser er opfyldt"},
  };
  for (const Case& c : cases) {
    auto conditions = Conditions(c.logic);
    conditions->PutSubNote(0, Bstr(u"noten").Get());
    for (bool h : c.holds) Add(conditions.Get(), Condition(x_.Get(), h, h ? "ja" : "nej").Get());
    Add(root_.Get(), conditions.Get());
    // The simulator has to be in place, or the counts of 0 below would prove nothing.
    Start();
    Bstr tip;
    ASSERT_EQ(conditions->GetTipText(8, tip.Out()), S_OK);
    EXPECT_EQ(tip.Ansi(), c.tip);
    ASSERT_EQ(conditions->GetTipText(0, tip.Out()), S_OK);
    EXPECT_EQ(tip.Ansi(), "noten");
    EXPECT_EQ(Sim().CallCount("CheckPoint"), 0);
    EXPECT_EQ(Sim().CallCount("LogPoint"), 0);
    conditions->Remove();
  }
  // Never added below the root, so it has no simulator; its tip still evaluates, with the wording
  // for a single condition.
  auto no = Condition(x_.Get(), false, "nej");
  Bstr tip;
  ASSERT_EQ(no->GetTipText(8, tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), kFails);
}

TEST_F(LogicTest, AnEventFiresItsProgramWithAWordOfItsOwn) {
  auto y = Integer("y");
  auto program = Program(elem::TypeProgramSimple, "p");
  auto events = New(kvo::server::CLSID_Events, "h", elem::TypeEvents);
  auto event = New(kvo::server::CLSID_MyEvent, "e", elem::TypeEvent, 155);
  event->put_Link(x_.Get());
  Add(events.Get(), event.Get());
  auto then = Actions(1);
  Add(then.Get(), Increment(y.Get(), "a").Get());
  Add(program.Get(), events.Get());
  Add(program.Get(), then.Get());
  Add(root_.Get(), y.Get());
  Add(root_.Get(), program.Get());
  Start();

  // Evaluated with a word of 0: the resource is asked, nothing runs.
  LONG info = 0, counter = 100, result = 0;
  QueryAs<IMethod>(event.Get())->Evaluate(&info, &counter, &result);
  EXPECT_EQ(result, 1);
  // One evaluation took two from the counter, 100 to 98, though no program ran.
  EXPECT_EQ(counter, 98);
  EXPECT_EQ(RunOf(y.Get()), 0);

  // Without checkpoints asked for, the program runs, with them on.
  EXPECT_EQ(Decide(event.Get(), 0, elem::UpdateEvents), 1);
  EXPECT_EQ(RunOf(y.Get()), 1);
  // The event isn't in the list, as its own word asked for no checkpoints. The program's run
  // starts at the events container h and has them on all the same.
  EXPECT_EQ(CheckPoints(), (std::vector<std::string>{"h", "p", "handlinger", "a", "y"}));

  // A checkpoint that clears the event's word: no log point, no run.
  Sim().ClearCalls();
  // Only the mode changes, without a new Start, so y keeps the 1 from the run before. The result
  // is still 1: the stop holds back the program, not the answer of the resource.
  Sim().SetMode(kvo::sim::ModeStopped);
  EXPECT_EQ(Decide(event.Get(), 0), 1);
  EXPECT_EQ(RunOf(y.Get()), 1);
  EXPECT_EQ(CheckPoints(), std::vector<std::string>{"e"});
  EXPECT_TRUE(Logged().empty());
}

TEST_F(LogicTest, EachSimulationFindsTheProgramsContainersAnew) {
  auto program = Program(elem::TypeProgramSimple, "p");
  auto conditions = Conditions(0);
  auto then = Actions(1), otherwise = Actions(0);
  for (IBasic* c : {conditions.Get(), then.Get(), otherwise.Get()}) Add(program.Get(), c);
  Add(root_.Get(), program.Get());
  Start();
  // The containers can be read only from the program's own class, hence the cast; a failed one
  // ends the test before p is used.
  auto* p = dynamic_cast<kvo::server::CApplication*>(kvo::server::AsBasic(program.Get()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ConditionsContainer(), conditions.Get());
  EXPECT_EQ(p->ThenBranch(), then.Get());
  EXPECT_EQ(p->ElseBranch(), otherwise.Get());
  // The local pointer keeps the removed branch alive, so the null below comes from the new search
  // at Start and not from the element's end. Without that search the program would still point to
  // a container no longer its child.
  then->Remove();
  Start();
  EXPECT_EQ(p->ThenBranch(), nullptr);
  EXPECT_EQ(p->ElseBranch(), otherwise.Get());
}

}  // namespace
