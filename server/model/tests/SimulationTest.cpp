// A project built in code and run headless round by round, as the
// simulation thread runs it: a value change reaches an event, the event
// runs its program, the program's action changes another resource; with
// the log lines and checkpoints on the way, stops at checkpoints, and the
// simulator's own event lists.

#include <gtest/gtest.h>

#include "LogicTrees.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/server/Project.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::fakes::SimHarness;
namespace elem = kvo::elem;

namespace {

// Integers A and B under the settings; a simple program whose event fires
// when A changes and whose action counts B up.
struct Project {
  ComPtr<kvo::server::CProject> root = MakeObject<kvo::server::CProject>();
  ComPtr<IBasic> a = Integer("A"), b = Integer("B");
  ComPtr<IBasic> event, events, program, actions, action;

  explicit Project(const char* eventValue = "", LONG eventMethod = kvo::server::intmethod::Changed) {
    auto settings = New(kvo::server::CLSID_Simple, "Indstillinger", elem::TypeSettings);
    auto programs = New(kvo::server::CLSID_Simple, "Programmer", elem::TypePrograms);
    Add(root->Self(), settings.Get());
    Add(root->Self(), programs.Get());
    Add(settings.Get(), a.Get());
    Add(settings.Get(), b.Get());
    program = Program(elem::TypeProgramSimple, "P");
    events = New(kvo::server::CLSID_Events, "H\xE6ndelser", elem::TypeEvents);
    event = New(kvo::server::CLSID_MyEvent, "%P \xE6ndret", elem::TypeEvent, eventMethod);
    event->put_Link(a.Get());
    event->put_Value(Bstr::FromAnsi(eventValue).Get());
    actions = Actions(1, "Handlinger");
    action = Increment(b.Get(), "T\xE6l %P op");
    Add(programs.Get(), program.Get());
    Add(program.Get(), events.Get());
    Add(events.Get(), event.Get());
    Add(program.Get(), actions.Get());
    Add(actions.Get(), action.Get());
  }
  IBasic* Root() { return root->Self(); }
};

std::vector<std::string> CheckPoints(kvo::fakes::FakeSimulator& sim) {
  std::vector<std::string> names;
  for (const auto& c : sim.Calls()) {
    if (c.operation == "CheckPoint") names.push_back(TextOf(c.item));
  }
  return names;
}

std::vector<std::string> Logged(kvo::fakes::FakeSimulator& sim) {
  std::vector<std::string> lines;
  for (const auto& l : sim.Log()) lines.push_back(l.text);
  return lines;
}

TEST(Simulation, AChangeOfAFiresTheProgramThatCountsB) {
  Project p;
  SimHarness harness(p.Root());
  harness.Start();
  auto& sim = harness.Simulator();
  sim.SetLogging(true);
  sim.ClearCalls();

  harness.Queue(p.a.Get(), Variant(std::int32_t{5}));
  harness.Round();
  EXPECT_EQ(RunOf(p.a.Get()), 5);
  EXPECT_EQ(RunOf(p.b.Get()), 1);
  EXPECT_EQ(Logged(sim), (std::vector<std::string>{"A = 5", "A \xE6ndret", "T\xE6l B op", "B = 1"}));
  EXPECT_EQ(CheckPoints(sim), (std::vector<std::string>{"%P \xE6ndret", "H\xE6ndelser", "P", "Handlinger",
                                                        "T\xE6l %P op", "B"}));
  const auto log = sim.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].item, p.a.Get());
  EXPECT_EQ(log[0].oldValue.ToI4(), 0);
  EXPECT_EQ(log[3].item, p.b.Get());
  EXPECT_EQ(log[3].newValue.ToI4(), 1);

  // The same value again changes nothing: the event is evaluated, and
  // does not fire.
  sim.ClearCalls();
  harness.Queue(p.a.Get(), Variant(std::int32_t{5}));
  harness.Round();
  EXPECT_EQ(RunOf(p.b.Get()), 1);
  EXPECT_TRUE(Logged(sim).empty());
  EXPECT_TRUE(CheckPoints(sim).empty());

  // Another value fires it again.
  harness.Queue(p.a.Get(), Variant(std::int32_t{6}));
  harness.Round();
  EXPECT_EQ(RunOf(p.b.Get()), 2);
}

TEST(Simulation, ACheckpointThatStopsLeavesBAsItWas) {
  for (const char* stopAt : {"%P \xE6ndret", "H\xE6ndelser", "P", "Handlinger", "T\xE6l %P op"}) {
    SCOPED_TRACE(stopAt);
    Project p;
    SimHarness harness(p.Root());
    harness.Start(kvo::sim::ModeSingleStep);
    auto& sim = harness.Simulator();
    sim.SetLogging(true);
    sim.SetStepHandler([&](IBasic* item, LONG delay) {
      EXPECT_EQ(delay, 0);
      if (TextOf(item) == stopAt) sim.SetMode(kvo::sim::ModeStopped);
    });
    harness.Queue(p.a.Get(), Variant(std::int32_t{5}));
    harness.Round();
    EXPECT_EQ(RunOf(p.a.Get()), 5);
    EXPECT_EQ(RunOf(p.b.Get()), 0);
    EXPECT_EQ(CheckPoints(sim).back(), stopAt);
    EXPECT_FALSE(harness.Running());
    // A stopped simulation takes no further rounds.
    harness.Queue(p.a.Get(), Variant(std::int32_t{6}));
    harness.Round();
    EXPECT_EQ(RunOf(p.a.Get()), 5);
  }
}

TEST(Simulation, ABreakpointHaltsAtEveryCheckpointFromThereOn) {
  Project p;
  p.action->SetFlag(elem::FlagBreakpoint);
  SimHarness harness(p.Root());
  harness.Start(kvo::sim::ModeFollow);
  harness.Queue(p.a.Get(), Variant(std::int32_t{5}));
  harness.Round();
  EXPECT_EQ(RunOf(p.b.Get()), 1);
  std::vector<std::string> steps;
  for (const auto& s : harness.Simulator().Steps()) steps.push_back(TextOf(s.item));
  EXPECT_EQ(steps, (std::vector<std::string>{"T\xE6l %P op", "B"}));
  EXPECT_EQ(harness.Simulator().Mode(), kvo::sim::ModeSingleStep);
}

TEST(Simulation, TheSimulatorsListsRunTheirEvents) {
  struct Case {
    const char* value;
    std::vector<LONG> rounds;  // the milliseconds of each round
    int modeSelectReports;     // after the rounds
    LONG afterStart, afterRounds;
  };
  const Case cases[] = {
      {"POWERUP", {400, 700}, 1, 1, 1},  // once at each start
      {"CLOCK", {400, 700, 100}, 0, 0, 1},  // when the time in whole seconds changed
      {"DATE", {1500, 1000}, 0, 0, 2},
      {"MSB", {1500}, 2, 0, 2},  // at each report, also of the same state
      {"ANDET", {2000}, 1, 0, 0},  // no list of that name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Project p(c.value, kvo::server::intmethod::Always);
    SimHarness harness(p.Root());
    harness.SetClock(45000.5);  // noon
    harness.Start();
    EXPECT_EQ(RunOf(p.b.Get()), c.afterStart);
    for (LONG ms : c.rounds) harness.Round(ms);
    for (int k = 0; k < c.modeSelectReports; ++k) harness.ReportInput(kvo::sim::ModeSelectInput, true);
    harness.ReportInput(3, true);  // an input no element stands for
    EXPECT_EQ(harness.Queued(), 0u);
    EXPECT_EQ(RunOf(p.b.Get()), c.afterRounds);
    // A new start: subscribed anew, the values reset.
    harness.Stop();
    harness.Start();
    EXPECT_EQ(RunOf(p.b.Get()), c.afterStart);
  }
}

}  // namespace
