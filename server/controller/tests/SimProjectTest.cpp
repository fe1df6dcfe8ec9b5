// Projects built from the library's own elements, run by the simulator on
// its thread: a value change reaches an event, the event runs its program,
// the program's action changes another resource; a program that changes
// its own trigger is cut after its run-away guard; single steps and a
// breakpoint show each checkpoint on the way; the system event lists.

#include <gmock/gmock.h>

#include "LogicTrees.h"
#include "SimRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Int.h"
#include "kvo/ui/Application.h"

namespace kvo::simtest {
namespace {

using namespace kvo::testkit;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace elem = kvo::elem;
namespace sim = kvo::sim;

// Records what the simulator logs.
class LogSink : public kvo::com::ComObject<ISimLogSink> {
 public:
  std::vector<std::string> Lines() const {
    std::lock_guard lock(lock_);
    return lines_;
  }
  HRESULT LogEntry(IBasic*, VARIANT*, VARIANT*, BSTR* text) override {
    std::lock_guard lock(lock_);
    lines_.push_back(text ? kvo::com::BstrToAnsi(*text) : "");
    return S_OK;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class SimProject : public SimTest {
 protected:
  // Integers A and B under the settings; a simple program whose event
  // fires when A changes and whose action counts `counted` up (B unless
  // told otherwise). The event's Value text names a system event it
  // subscribes to, if any.
  void Build(bool countA = false, const char* eventValue = "",
             LONG eventMethod = kvo::server::intmethod::Changed) {
    a = Integer("A");
    b = Integer("B");
    auto settings = New(kvo::server::CLSID_Simple, "Indstillinger", elem::TypeSettings);
    auto programs = New(kvo::server::CLSID_Simple, "Programmer", elem::TypePrograms);
    Add(settings.Get());
    Add(programs.Get());
    kvo::testkit::Add(settings.Get(), a.Get());
    kvo::testkit::Add(settings.Get(), b.Get());
    auto program = Program(elem::TypeProgramSimple, "P");
    auto events = New(kvo::server::CLSID_Events, "H\xE6ndelser", elem::TypeEvents);
    auto event = New(kvo::server::CLSID_MyEvent, "%P \xE6ndret", elem::TypeEvent, eventMethod);
    event->put_Link(a.Get());
    event->put_Value(Bstr::FromAnsi(eventValue).Get());
    auto actions = Actions(1, "Handlinger");
    action = Increment(countA ? a.Get() : b.Get(), "T\xE6l %P op");
    kvo::testkit::Add(programs.Get(), program.Get());
    kvo::testkit::Add(program.Get(), events.Get());
    kvo::testkit::Add(events.Get(), event.Get());
    kvo::testkit::Add(program.Get(), actions.Get());
    kvo::testkit::Add(actions.Get(), action.Get());
  }

  // The names of the elements the main window was shown, in order.
  std::vector<std::string> Steps() const {
    std::vector<std::string> names;
    for (IBasic* e : window->steps) names.push_back(TextOf(e));
    return names;
  }
  // Waits until the simulation thread made `count` more rounds.
  bool WaitForRounds(std::uint64_t count = 3) {
    const std::uint64_t from = sim->Rounds();
    return WaitFor([&] { return sim->Rounds() >= from + count; });
  }

  ComPtr<IBasic> a = Integer("A"), b = Integer("B");
  ComPtr<IBasic> action;
  ComPtr<LogSink> log = kvo::com::MakeObject<LogSink>();
};

TEST_F(SimProject, AChangeOfAFiresTheProgramThatCountsB) {
  Build();
  Setup();
  Setup_()->SetLog(static_cast<ISimLogSink*>(log.Get()));
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 1; }));
  EXPECT_EQ(RunOf(a.Get()), 5);
  ASSERT_TRUE(WaitFor([&] { return log->Lines().size() >= 4; }));
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{"A = 5", "A \xE6ndret", "T\xE6l B op", "B = 1"}));

  // The same value again changes nothing; another one fires it again.
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{6}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 2; }));
  Stop();
  // A new start begins from the resources' starting values.
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  EXPECT_EQ(RunOf(a.Get()), 0);
  EXPECT_EQ(RunOf(b.Get()), 0);
}

TEST_F(SimProject, AChainThatDoesNotDieOutIsCutWithTheRunAwayMessage) {
  Build(true);  // A's change counts A up: each change makes the next
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"Afviklingen var k\xF8rt i ring og er standset!"});
  const LONG reached = RunOf(a.Get());
  // Over 1,900 propagation steps from 2000 down to the guard, a few per change.
  EXPECT_GT(reached, 100);
  EXPECT_LT(reached, 1000);
  // The simulation goes on.
  EXPECT_EQ(Mode(), sim::ModeFollow);
  Setup_()->SetVariabelValue(b.Get(), Variant(std::int32_t{9}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 9; }));
  EXPECT_EQ(RunOf(a.Get()), reached);
}

const std::vector<std::string> kCheckpoints{"%P \xE6ndret", "H\xE6ndelser", "P", "Handlinger", "T\xE6l %P op", "B"};

TEST_F(SimProject, SingleStepsShowEveryCheckpointAndAStopAtOneLeavesBAsItWas) {
  for (const std::string& stopAt : kCheckpoints) {
    SCOPED_TRACE(stopAt);
    window->steps.clear();
    Build();
    Setup();
    Setup_()->SetMode(sim::ModeSingleStep, 0);
    Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
    for (std::size_t shown = 1;; ++shown) {
      ASSERT_TRUE(WaitFor([&] { return window->steps.size() == shown; }));
      ASSERT_EQ(Steps().back(), kCheckpoints[shown - 1]);
      if (Steps().back() == stopAt) break;
      Setup_()->SetMode(sim::ModeSingleStep, 0);  // the next step
    }
    Stop();
    EXPECT_EQ(RunOf(a.Get()), 5);
    // B takes its checkpoint once its value changed.
    EXPECT_EQ(RunOf(b.Get()), stopAt == "B" ? 1 : 0);
    // A stopped simulation takes no further changes.
    Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{6}));
    kvo::ui::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(RunOf(a.Get()), 5);
    TearDown();
    SetUp();
  }
}

TEST_F(SimProject, ABreakpointHaltsAtItsElementAndAtEveryCheckpointFromThereOn) {
  Build();
  action->SetFlag(static_cast<LONG>(elem::FlagBreakpoint));
  window->releaseAtOnce = true;
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 1 && window->steps.size() == 2; }));
  EXPECT_THAT(Steps(), ::testing::ElementsAre("T\xE6l %P op", "B"));
  EXPECT_EQ(Mode(), sim::ModeSingleStep);
}

TEST_F(SimProject, TheSystemEventListsRunTheirEvents) {
  struct Case {
    const char* value;
    std::vector<int> rounds;  // milliseconds of the process clock, each followed by a few rounds
    int modeSelectReports;    // after the rounds
    LONG afterStart, afterRounds;
  };
  const Case cases[] = {
      {"POWERUP", {400, 700}, 1, 1, 1},     // once at each start
      {"CLOCK", {400, 700, 100}, 0, 0, 1},  // when the time in whole seconds changed
      {"DATE", {1500, 1000}, 0, 0, 2},
      {"MSB", {1500}, 2, 0, 2},  // at each report, also of the same state
      {"ANDET", {2000}, 1, 0, 0},  // no list of that name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case starts on a whole second of the process clock.
    if (const int ms = clock.Now().millisecond) clock.Advance(std::chrono::milliseconds(1000 - ms));
    Build(false, c.value, kvo::server::intmethod::Always);
    Setup();
    Setup_()->SetMode(sim::ModeFollow, 0);
    EXPECT_EQ(RunOf(b.Get()), c.afterStart);
    for (int ms : c.rounds) {
      clock.Advance(std::chrono::milliseconds(ms));
      ASSERT_TRUE(WaitForRounds());
    }
    ISimCallback* callback = bridge->Callback();
    ASSERT_NE(callback, nullptr);
    for (int k = 0; k < c.modeSelectReports; ++k) {
      callback->InputEvent_Indication(sim::ModeSelectInput, 1);
      ASSERT_TRUE(WaitForRounds());
    }
    EXPECT_EQ(callback->InputEvent_Indication(3, 1), E_FAIL);  // an input no element stands for
    EXPECT_EQ(RunOf(b.Get()), c.afterRounds);
    // A new start: subscribed anew, the values reset.
    Stop();
    Setup_()->SetMode(sim::ModeFollow, 0);
    EXPECT_EQ(RunOf(b.Get()), c.afterStart);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace kvo::simtest
