// The simulator: its rounds, its clock and system events, single steps and
// breakpoints, stopping, the controller's inputs and the installation
// simulation over the controller bridge.

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <set>
#include <thread>

#include "SimRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"

namespace kvo::simtest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace sim = kvo::sim;
namespace elem = kvo::elem;

constexpr LONG kTimeDependent = sim::SubscribeTimeDependent;
constexpr LONG kSystemEvent = sim::SubscribeSystemEvent;

// type_identity_t keeps `item` out of the template deduction, so T comes from the vector alone and
// a constant of another integer type or a string literal converts to it.
template <class T>
long Count(const std::vector<T>& items, const std::type_identity_t<T>& item) {
  return std::count(items.begin(), items.end(), item);
}

std::vector<std::string> Calls(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.probe + " " + e.call);
  return out;
}

// Three changes are queued before the start, so the first three rounds each have one to hand on.
// The order V, T, V, T, V, T shows both that a round takes a single change and that the change
// comes before the tick.
TEST_F(SimTest, EachRoundHandsOnOneQueuedChangeThenTicksTheTimers) {
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(timer.Get());
  Add(value.Get());
  Setup();
  for (std::int32_t v : {1, 2, 3}) Setup_()->SetVariabelValue(value.Get(), Variant(v));
  journal.Clear();
  Setup_()->SetMode(sim::ModeFollow, 0);
  // Each change gives V two updates, the value and then its events, so six updates mean that all
  // three changes are through.
  ASSERT_TRUE(WaitFor([&] { return journal.Of("V", "Update").size() >= 6 && journal.Of("T").size() >= 8; }));
  Stop();

  // Per round: the change (set, then its events), then the timer (tick, then its events).
  std::vector<std::string> rounds;
  std::vector<std::int32_t> values;
  for (const auto& e : journal.Entries()) {
    // Only the updates that open a change or a tick are kept. The event updates that follow them
    // would otherwise appear as extra rounds.
    if (e.call != "Update" || (e.word != elem::UpdateWordSetValue && e.word != elem::UpdateWordTick)) continue;
    rounds.push_back(e.probe);
    if (e.probe == "V") values.push_back(e.value.ToI4().value_or(-1));
  }
  // This must be fatal, since the next line builds a range from the first six items.
  ASSERT_GE(rounds.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(rounds.begin(), rounds.begin() + 6), ElementsAre("V", "T", "V", "T", "V", "T"));
  EXPECT_THAT(values, ElementsAre(1, 2, 3));
  for (const auto& e : journal.Of("V", "Update")) {
    // Each queued change starts with a full run-away counter, not with what the previous one left.
    if (e.word == elem::UpdateWordSetValue) { EXPECT_EQ(e.counter, elem::RunAwayCounterStart); }
  }
}

// The sum of all ticks is compared with the time advanced so far: 250, then 1484, then 1491. No
// millisecond may be lost or counted twice.
TEST_F(SimTest, TimersGetTheExactMillisecondsBetweenRounds) {
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  Add(timer.Get());
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  ASSERT_TRUE(WaitRounds("T"));
  std::int64_t advanced = 0;
  for (int ms : {250, 1234, 7}) {
    clock.Advance(std::chrono::milliseconds(ms));
    advanced += ms;
    // Waiting for each advance before making the next keeps two of them from falling into one
    // round, which would merge their ticks.
    ASSERT_TRUE(WaitFor([&] {
      std::int64_t sum = 0;
      for (const auto& e : journal.Of("T", "Update"))
        if (e.word == elem::UpdateWordTick) sum += e.value.ToI4().value_or(0);
      return sum == advanced;
    }));
  }
  Stop();
  // Rounds that pass while the clock stands still tick with 0, and how many there are depends on
  // the machine, so they are left out.
  std::vector<std::int32_t> nonZero;
  for (const auto& e : journal.Of("T", "Update")) {
    if (e.word != elem::UpdateWordTick) continue;
    EXPECT_EQ(e.value.vt, VT_I4);
    EXPECT_EQ(e.counter, elem::RunAwayCounterStart);
    if (e.value.ToI4().value_or(0) != 0) nonZero.push_back(*e.value.ToI4());
  }
  EXPECT_THAT(nonZero, ElementsAre(250, 1234, 7));
}

// The subscribers are added as DATE, CLOCK, WEEK but must run as WEEK, CLOCK, DATE. The one
// subscribed to "week" is not evaluated, since event names are told apart by case.
TEST_F(SimTest, TheClockEventsRunInOrderOnlyWhenTheSecondChanges) {
  // Subscribed in another order than they run.
  auto date = Probe::Make(journal, "DATE", elem::TypeInteger, kSystemEvent, "DATE");
  auto clockEvent = Probe::Make(journal, "CLOCK", elem::TypeInteger, kSystemEvent, "CLOCK");
  auto week = Probe::Make(journal, "WEEK", elem::TypeInteger, kSystemEvent, "WEEK");
  auto lower = Probe::Make(journal, "week", elem::TypeInteger, kSystemEvent, "week");
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  for (auto* p : {date.Get(), clockEvent.Get(), week.Get(), lower.Get(), timer.Get()}) Add(p);
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  ASSERT_TRUE(WaitRounds("T", 3));
  clock.Advance(std::chrono::milliseconds(600));  // 12:00:00.6: the same second
  // Three more rounds give a wrong evaluation time to appear before its absence is checked.
  ASSERT_TRUE(WaitRounds("T", 3));
  EXPECT_EQ(journal.Of("WEEK", "Evaluate").size(), 0u);

  // 600 and 500 ms add up to 1.1 s since the start, so the second changes once.
  clock.Advance(std::chrono::milliseconds(500));  // 12:00:01.1
  // DATE comes last in the order, so once it has been evaluated the other events of the same
  // second are in the journal too.
  ASSERT_TRUE(WaitFor([&] { return journal.Of("DATE", "Evaluate").size() == 1; }));
  ASSERT_TRUE(WaitRounds("T", 3));
  Stop();
  std::vector<Entry> evaluations;
  for (const auto& e : journal.Entries())
    if (e.call == "Evaluate") evaluations.push_back(e);
  EXPECT_THAT(Calls(evaluations), ElementsAre("WEEK Evaluate", "CLOCK Evaluate", "DATE Evaluate"));
  for (const auto& e : evaluations) {
    EXPECT_EQ(e.word, elem::UpdateCheckpoints);
    EXPECT_EQ(e.counter, elem::RunAwayCounterStart);
  }
  Bstr info;
  Setup_()->GetSimInfoStr(info.Out());
  // The time is still available after the stop. 1 January 2026, the day the simulated clock starts
  // on, is a Thursday.
  EXPECT_EQ(info.Ansi(), "Simulerings tid og dato: 12:00:01 torsdag  01 januar");
}

TEST_F(SimTest, PowerUpEventsRunAtTheStartAndTheResourcesAreResetAroundIt) {
  auto power = Probe::Make(journal, "POWERUP", elem::TypeInteger, kSystemEvent, "POWERUP");
  auto program = Probe::Make(journal, "P", elem::TypeProgramSimple);
  Add(power.Get());
  Add(program.Get());
  Setup();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  // The journal is copied without waiting, so the resets and the power-up event must be finished
  // when SetMode returns. Copying before Stop keeps the reset of the stop out of the list.
  const auto atStart = journal.Entries();
  Stop();
  std::vector<std::string> seen;
  for (const auto& e : atStart) seen.push_back(e.probe + " " + e.call + " " + std::to_string(e.word));
  // The program (type 100) is no resource: it gets no resets.
  EXPECT_THAT(seen, ElementsAre("POWERUP Update 1", "POWERUP Evaluate 4096", "POWERUP Update 8"));
  // The first reset runs with a counter of 5000, while the last update of the start gets the
  // ordinary start value.
  EXPECT_EQ(atStart[0].counter, 5000);
  EXPECT_EQ(atStart[2].counter, elem::RunAwayCounterStart);
  // At the stop the resources are reset once more.
  EXPECT_EQ(journal.Entries().back().word, elem::UpdateWordEnd);
  EXPECT_EQ(journal.Entries().back().counter, 5000);
}

// The flagged element stops the run at its checkpoint: the window is told, the mode goes to single
// step by itself and the element has not passed. It goes on only when the next step is given.
TEST_F(SimTest, ABreakpointInFollowModeSwitchesToSingleStepAndWaitsForTheNextStep) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  value->SetFlag(static_cast<LONG>(elem::FlagBreakpoint));
  Add(value.Get());
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(value.Get(), Variant(std::int32_t{7}));
  ASSERT_TRUE(WaitFor([&] { return window->steps.size() == 1; }));
  EXPECT_EQ(window->steps[0], value.Get());
  EXPECT_EQ(Mode(), sim::ModeSingleStep);
  EXPECT_EQ(value->passed, 0);

  // Asking for single step while already in single step is a step. It releases the waiting
  // checkpoint and sends no further mode event, as the list of names below shows.
  Setup_()->SetMode(sim::ModeSingleStep, 0);  // the next step
  ASSERT_TRUE(WaitFor([&] { return value->passed == 1; }));
  EXPECT_EQ(Mode(), sim::ModeSingleStep);
  EXPECT_THAT(events->names, ElementsAre("SIMMODE_FOLLOW", "MODE_SIM", "SIMMODE_SINGLE"));
}

// Nobody gives a step here. Both changes pass because the window releases them itself, yet it is
// still told of each checkpoint.
TEST_F(SimTest, TheMainWindowReleasesACheckpointItDoesNotShow) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(value.Get());
  window->releaseAtOnce = true;
  Setup();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  for (std::int32_t v : {1, 2}) Setup_()->SetVariabelValue(value.Get(), Variant(v));
  ASSERT_TRUE(WaitFor([&] { return value->passed == 2; }));
  EXPECT_EQ(window->steps.size(), 2u);
}

// The first call starts the run and the next two are steps. A step is a signal and not a count, so
// the two together let one checkpoint through: the first value passes and the second is reported
// and waits.
TEST_F(SimTest, TwoStepsGivenWhileNothingWaitsLetOneCheckpointPassAtOnce) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(value.Get());
  Setup();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  for (std::int32_t v : {1, 2}) Setup_()->SetVariabelValue(value.Get(), Variant(v));
  ASSERT_TRUE(WaitFor([&] { return value->passed == 1 && window->steps.size() == 2; }));
  EXPECT_EQ(value->passed, 1);  // the second one waits
}

TEST_F(SimTest, StoppingReleasesAWaitingCheckpointAndANewStartRunsOneThread) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  std::vector<LONG> words;
  // The checkpoint hook can run on the simulation's thread while the test reads the list, so both
  // sides take the lock.
  std::mutex wordsLock;
  value->afterCheckpoint = [&](LONG word) {
    std::lock_guard lock(wordsLock);
    words.push_back(word);
  };
  Add(value.Get());
  Add(timer.Get());
  Setup();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  Setup_()->SetVariabelValue(value.Get(), Variant(std::int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return window->steps.size() == 1; }));
  Stop();
  EXPECT_EQ(Mode(), sim::ModeStopped);
  {
    std::lock_guard lock(wordsLock);
    // The element gets the word 0 after its checkpoint when the stop released it, so it does not
    // carry the change further.
    EXPECT_THAT(words, ElementsAre(0));  // the propagation ended
  }
  EXPECT_EQ(journal.Entries().back().word, elem::UpdateWordEnd);
  // The step signal of the stop is not left for the next run.
  journal.Clear();
  Setup_()->SetMode(sim::ModeFollow, 0);
  ASSERT_TRUE(WaitRounds("T", 3));
  Stop();
  // The journal was cleared between the runs, so these are the ticks of the second run alone. A
  // thread surviving from the first run would add a second id.
  std::set<std::thread::id> threads;
  for (const auto& e : journal.Of("T", "Update"))
    if (e.word == elem::UpdateWordTick) threads.insert(e.thread);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_THAT(doc->Refreshes(), ElementsAre(1, 1));
}

// The second call leaves a signal that no checkpoint uses up. If it lived on into the next run,
// the first value would slip through without a step.
TEST_F(SimTest, AStepLeftFromAStoppedRunDoesNotPassTheFirstCheckpointOfTheNext) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(value.Get());
  Setup();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  Setup_()->SetMode(sim::ModeSingleStep, 0);  // a step nobody takes
  Stop();
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  Setup_()->SetVariabelValue(value.Get(), Variant(std::int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return window->steps.size() == 1; }));
  // The condition stays false, so this pumps messages for the full 50 ms and gives a wrongly
  // released checkpoint the time to pass.
  kvo::ui::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(value->passed, 0);
}

// The steps build on one another, each starting in the mode the one before left. MODE_SIM is sent
// only when leaving the stopped state and MODE_EDIT only when returning to it. Mode 3 succeeds but
// changes nothing, whether stopped or running.
TEST_F(SimTest, ModeSwitchesSendTheirEventsAndSetTheDocumentsMode) {
  Setup();
  struct Step {
    LONG mode;
    LONG expected;
    std::vector<std::string> events;
  } steps[] = {
      {3, sim::ModeStopped, {}},
      {sim::ModeStopped, sim::ModeStopped, {}},
      {sim::ModeSingleStep, sim::ModeSingleStep, {"SIMMODE_SINGLE", "MODE_SIM"}},
      {sim::ModeFollow, sim::ModeFollow, {"SIMMODE_FOLLOW"}},
      {sim::ModeSingleStep, sim::ModeSingleStep, {"SIMMODE_SINGLE"}},
      {3, sim::ModeSingleStep, {}},
      {sim::ModeStopped, sim::ModeStopped, {"SIMMODE_STOP", "MODE_EDIT"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    events->names.clear();
    EXPECT_EQ(Setup_()->SetMode(s.mode, 0), S_OK);
    EXPECT_EQ(Mode(), s.expected);
    EXPECT_EQ(events->names, s.events);
  }
  std::vector<DISPID> modes;
  for (DISPID id : doc->Calls())
    if (id == kvo::doc::SetMode) modes.push_back(id);
  // Of all the switches only the first start and the final stop reach the document. Changing
  // between follow and single step does not.
  EXPECT_EQ(modes.size(), 2u);
}

// Only the value 1 counts as on: 5 and 0 are both queued as false. An input address that no
// element has, 4 here, is refused with E_FAIL.
TEST_F(SimTest, ControllerInputsDriveTheElementsOnlyWhileRunning) {
  auto input = Probe::Make(journal, "I", elem::TypeSystemInput);
  input->SetAddress(3);
  auto select = Probe::Make(journal, "MSB", elem::TypeInteger, kSystemEvent, "MSB");
  Add(input.Get());
  Add(select.Get());
  Setup();
  ISimCallback* callback = bridge->Callback();
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->InputEvent_Indication(3, 1), S_OK);  // stopped: ignored
  Setup_()->SetMode(sim::ModeFollow, 0);
  struct Case {
    LONG input, value;
    HRESULT hr;
    VARIANT_BOOL queued;
  } cases[] = {{3, 1, S_OK, 1}, {3, 5, S_OK, 0}, {3, 0, S_OK, 0}, {4, 1, E_FAIL, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::size_t before = journal.Of("I", "Update").size();
    EXPECT_EQ(callback->InputEvent_Indication(c.input, c.value), c.hr);
    if (c.hr != S_OK) continue;
    // An input gives two updates, the value first, so the entry at the old count is the one that
    // carries it.
    ASSERT_TRUE(WaitFor([&] { return journal.Of("I", "Update").size() >= before + 2; }));
    const Entry e = journal.Of("I", "Update")[before];
    EXPECT_EQ(e.value.vt, VT_BOOL);
    EXPECT_EQ(e.value.boolVal, c.queued);
  }
  // Starting at -1 tells an answer of 0 from an answer that was not written.
  LONG pVal = -1;
  Simulator()->EvaluateSysCondition(Bstr::FromAnsi("MSB").Get(), &pVal);
  EXPECT_EQ(pVal, 0);
  EXPECT_EQ(callback->InputEvent_Indication(sim::ModeSelectInput, 5), S_OK);
  ASSERT_TRUE(WaitFor([&] { return journal.Of("MSB", "Evaluate").size() == 1; }));
  // After the value 5 on the mode select input MSB holds and MSA does not. A condition the
  // simulator does not know counts as true.
  for (const auto& [text, expected] : std::vector<std::pair<const char*, LONG>>{{"MSA", 0}, {"MSB", 1}, {"X", 1}}) {
    Simulator()->EvaluateSysCondition(Bstr::FromAnsi(text).Get(), &pVal);
    EXPECT_EQ(pVal, expected) << text;
  }
}

// Seconds outside the day move the date. 86460 is one day and 60 s, giving 60 on day 2; -60 then
// goes back before midnight of that day, giving 86340 on day 1. The cases therefore depend on
// their order.
TEST_F(SimTest, TheSystemTimeIsSetWithinTheSimulatedDayAndRaisesTheClockEvents) {
  auto clockEvent = Probe::Make(journal, "CLOCK", elem::TypeInteger, kSystemEvent, "CLOCK");
  Add(clockEvent.Get());
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  struct Case {
    LONG seconds;
    LONG expectedTime;
    LONG dayOfYear;
  } cases[] = {{3600, 3600, 1}, {86400 + 60, 60, 2}, {-60, 86340, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const std::size_t before = journal.Of("CLOCK", "Evaluate").size();
    LONG seconds = c.seconds;
    Simulator()->SetSystemTime(&seconds);
    LONG last = 0, now = 0;
    Simulator()->GetSystemTime(&last, &now);
    EXPECT_EQ(now, c.expectedTime);
    Simulator()->GetSystemDayOffYear(&last, &now);
    EXPECT_EQ(now, c.dayOfYear);
    // Setting the time raises CLOCK once, and the next case must not start before that, or its
    // count would be wrong.
    ASSERT_TRUE(WaitFor([&] { return journal.Of("CLOCK", "Evaluate").size() == before + 1; }));
  }
}

// An installation run starts from the controller's state: its clock becomes the simulated time and
// its values are forced into the elements with the same id. After that, changes of output elements
// go back to the controller by output address.
TEST_F(SimTest, InstallationSimulationTakesTheControllersValuesAndClockAndSendsOutputs) {
  auto output = Probe::Make(journal, "O", elem::TypeSystemOutput);
  output->SetId(41);
  output->SetOutputAddress(9);
  auto counter = Probe::Make(journal, "C", elem::TypeInteger);
  counter->SetId(42);
  auto select = Probe::Make(journal, "MSA", elem::TypeInteger, kSystemEvent, "MSA");
  for (auto* p : {output.Get(), counter.Get(), select.Get()}) Add(p);
  Setup();
  // The second of the two values, 17, is the one the element takes over. Nothing is given for id
  // 41, so the output element must stay unforced.
  bridge->SetValue(42, Variant(std::int32_t{1}), Variant(std::int32_t{17}));
  bridge->SetClock(*kvo::com::DateFromParts(2025, 6, 30, 23, 59, 58));
  bridge->SetModeSelect(true);
  Setup_()->SetMode(sim::ModeFollow, 1);
  DATE last = 0, now = 0;
  Simulator()->GetSystemDateTime(&last, &now);
  EXPECT_EQ(now, *kvo::com::DateFromParts(2025, 6, 30, 23, 59, 58));
  ASSERT_EQ(counter->Forced().size(), 1u);
  EXPECT_EQ(counter->RunValue().ToI4(), 17);
  EXPECT_TRUE(output->Forced().empty());
  LONG msa = -1;
  Simulator()->EvaluateSysCondition(Bstr::FromAnsi("MSA").Get(), &msa);
  EXPECT_EQ(msa, 0);

  Setup_()->SetVariabelValue(output.Get(), Variant(true));
  ASSERT_TRUE(WaitFor([&] { return !bridge->Outputs().empty(); }));
  // The output is sent under its address 9, not under its id 41, with true as 1.
  EXPECT_THAT(bridge->Outputs(), ElementsAre(std::pair<LONG, LONG>(9, 1)));
  Stop();
  EXPECT_THAT(bridge->Calls(), ElementsAre("Initialize 3", "StartSimulation", "SetOutputValue", "StopSimulation 1"));
  // No controller animation while the controller runs the simulation.
  EXPECT_EQ(Count(doc->Calls(), kvo::doc::StartAnimation), 1);
}

// Two installation runs come first, so that anything they leave behind would show in the two plain
// runs. Those must add no call to the bridge, and changing the output element must send nothing.
TEST_F(SimTest, APlainRunAfterAnInstallationRunLeavesTheController) {
  auto output = Probe::Make(journal, "O", elem::TypeSystemOutput);
  output->SetOutputAddress(9);
  Add(output.Get());
  Setup();
  for (LONG mode : {sim::ModeFollow, sim::ModeSingleStep}) {
    Setup_()->SetMode(mode, 1);
    Stop();
  }
  // In the single step run the change would otherwise wait at its checkpoint, and the two updates
  // awaited below might not come.
  window->releaseAtOnce = true;
  for (LONG mode : {sim::ModeSingleStep, sim::ModeFollow}) {
    SCOPED_TRACE(mode);
    Setup_()->SetMode(mode, 0);
    const std::size_t before = journal.Of("O", "Update").size();
    Setup_()->SetVariabelValue(output.Get(), Variant(true));
    ASSERT_TRUE(WaitFor([&] { return journal.Of("O", "Update").size() >= before + 2; }));
    Stop();
  }
  EXPECT_THAT(bridge->Calls(), ElementsAre("Initialize 3", "StartSimulation", "StopSimulation 1", "StartSimulation",
                                           "StopSimulation 1"));
  EXPECT_TRUE(bridge->Outputs().empty());
}

// The simulation runs without the controller; the person is told, and the
// answer tells the mode command not to say the installation runs.
TEST_F(SimTest, AFailedControllerStartIsToldStillStopsTheControllerAndShowsTheAnimation) {
  auto counter = Probe::Make(journal, "C", elem::TypeInteger);
  counter->SetId(42);
  Add(counter.Get());
  Setup();
  // What the bridge still holds from an earlier run is not taken.
  bridge->SetValue(42, Variant(std::int32_t{1}), Variant(std::int32_t{17}));
  bridge->SetClock(*kvo::com::DateFromParts(2025, 6, 30, 23, 59, 58));
  bridge->SetStartResult(kvo::link::E_KVO_OTHER_PROJECT);
  // S_FALSE is a success code: the simulation is running, only without the controller.
  EXPECT_EQ(Setup_()->SetMode(sim::ModeFollow, 1), S_FALSE);
  EXPECT_EQ(Mode(), sim::ModeFollow);
  EXPECT_TRUE(counter->Forced().empty());
  DATE last = 0, now = 0;
  Simulator()->GetSystemDateTime(&last, &now);
  EXPECT_NE(now, *kvo::com::DateFromParts(2025, 6, 30, 23, 59, 58));
  // The message is compared in the ANSI code page, so the expected text is converted from the
  // UTF-8 of the source.
  EXPECT_EQ(messages, std::vector<std::string>{kvo::sys::Utf8ToAnsi(
                          "KVO controlleren startede ikke installationssimuleringen (0xE2000027).\nSimuleringen kører "
                          "uden KVO controlleren.")});
  EXPECT_EQ(doc->StatusTexts(), std::vector<std::string>{"Simulerer uden KVO controlleren"});
  Stop();
  // The stop is sent although the start failed.
  EXPECT_THAT(bridge->Calls(), ElementsAre("Initialize 3", "StartSimulation", "StopSimulation 1"));
  // A run the controller has taken over leaves this count at 1, as the installation test above
  // shows. The second start belongs to the run without it.
  EXPECT_EQ(Count(doc->Calls(), kvo::doc::StartAnimation), 2);
  // A start the controller takes says nothing more.
  bridge->SetStartResult(S_OK);
  EXPECT_EQ(Setup_()->SetMode(sim::ModeFollow, 1), S_OK);
  EXPECT_EQ(messages.size(), 1u);
  Stop();
}

// The controller did not take the values: the simulation goes on and the
// next stop sends them again.
TEST_F(SimTest, AStopWhoseValuesDoNotGoIsToldAndCanBeTriedAgain) {
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  Add(timer.Get());
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 1);
  // One failure is set, for the first stop only. The second stop is accepted.
  bridge->SetStopResults({kvo::link::E_KVO_TIMEOUT});
  Stop();
  EXPECT_EQ(messages, std::vector<std::string>{kvo::sys::Utf8ToAnsi(
                          "KVO controlleren tog ikke imod værdierne fra simuleringen (0xE2000012).\nSimuleringen kører "
                          "videre: stop den igen for at sende værdierne igen.")});
  EXPECT_EQ(Mode(), sim::ModeFollow);
  // The rounds must still go on after the failed stop, since a mode that merely says follow would
  // not prove that the thread lives.
  EXPECT_TRUE(WaitRounds("T"));
  EXPECT_THAT(events->names, ::testing::Not(::testing::Contains("MODE_EDIT")));
  Stop();
  EXPECT_EQ(Mode(), sim::ModeStopped);
  EXPECT_THAT(bridge->Calls(), ElementsAre("Initialize 3", "StartSimulation", "StopSimulation 1", "StopSimulation 1"));
  EXPECT_THAT(events->names, ::testing::Contains("MODE_EDIT"));
  EXPECT_EQ(messages.size(), 1u);
}

// The editor's frame as a person drives it: F5 starts a simulation.
class KeyFrame : public kvo::ui::FrameWindow {
 public:
  std::function<void()> onF5;
  std::atomic<int> presses{0};
  bool PreTranslateKey(const kvo::ui::KeyEvent& k) override {
    // Releases and other keys are passed on, so one queued press and release counts as one press.
    if (k.key.vk != 0x74 || !k.down) return false;  // VK_F5
    ++presses;
    if (onF5) onF5();
    return true;
  }
  bool OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    // Checkpoints are released at once, as the editor does for elements it
    // does not show.
    if (msg == kvo::sim::WM_SIMCHECKPOINT) {
      // The step event is opened by name, the same one the waiting checkpoint listens to. If it
      // does not exist the message is still taken as handled.
      if (auto step = kvo::com::Event::Open(kvo::sim::StepEventName)) step->Set();
      return true;
    }
    return FrameWindow::OnMessage(msg, wParam, lParam);
  }
  // F5 as the window system queues it.
  void QueueF5() {
    QWidget* target = widget();
    // Posted events are delivered later by the event loop, which then owns them. Posting is
    // allowed from any thread, so the stop hook can use this too.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier));
  }
};

// A key pressed during the stop must be dropped and not merely delayed. A delayed F5 would start a
// new simulation as soon as the stop was over.
TEST_F(SimTest, TheStopTakesNoInputWhileItWaitsForTheController) {
  KeyFrame frame;
  frame.widget()->show();
  frame.widget()->activateWindow();
  frame.widget()->setFocus();
  // The frame replaces the fixture's window as the main window, so checkpoints and keys go to it.
  // It is a local object and has to be taken out again at the end.
  kvo::ui::SetMainWindow(&frame);
  Setup();
  frame.onF5 = [&] { Setup_()->SetMode(sim::ModeFollow, 1); };
  // Outside a wait F5 starts the simulation: the fixture works.
  frame.QueueF5();
  ASSERT_TRUE(WaitFor([&] { return frame.presses == 1; }));
  ASSERT_EQ(Mode(), sim::ModeFollow);

  // F5 pressed while the stop waits for the controller.
  bool menuOff = false;
  bridge->onStop = [&] {
    frame.QueueF5();
    // The hook runs while the stop is waiting, away from the main thread, and widgets may only be
    // touched there, so the look at the toolbar is handed over.
    kvo::com::InvokeOnMain([&] { menuOff = frame.widget()->findChild<QToolBar*>() == nullptr ||
                                           !frame.widget()->findChild<QToolBar*>()->isEnabled(); });
    // The stop is held long enough for the queued key to be handled, should the frame still take
    // input.
    std::this_thread::sleep_for(200ms);
  };
  frame.toolBar();
  Stop();
  // The hook would queue another F5 during the last stop of the test.
  bridge->onStop = nullptr;
  // Pumping on after the stop gives a key that was only held back the chance to arrive.
  kvo::ui::PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(frame.presses, 1);
  EXPECT_EQ(Mode(), sim::ModeStopped);
  EXPECT_THAT(bridge->Calls(), ElementsAre("Initialize 3", "StartSimulation", "StopSimulation 1"));
  EXPECT_TRUE(menuOff);
  // The frame takes keys again.
  frame.QueueF5();
  ASSERT_TRUE(WaitFor([&] { return frame.presses == 2; }));
  EXPECT_EQ(Mode(), sim::ModeFollow);
  Stop();
  kvo::ui::SetMainWindow(window.get());
}

// The states 3 and 6 allow an installation simulation and 7 does not, though the call succeeds for
// all three. When the bridge itself fails, the call returns E_FAIL and still writes 0.
TEST_F(SimTest, InstallationIsPossibleWhenTheControllerRunsThisProjectOrNone) {
  Setup();
  struct Case {
    HRESULT answer;
    LONG state;
    HRESULT hr;
    LONG result;
  } cases[] = {
      {S_OK, 3, S_OK, 1}, {S_OK, 6, S_OK, 1}, {S_OK, 7, S_OK, 0}, {kvo::link::E_KVO_NOT_INITIALISED, 0, E_FAIL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    bridge->SetState(c.answer, c.state);
    LONG result = -1;
    EXPECT_EQ(Setup_()->IsInstallationSimulationPossible(&result), c.hr);
    EXPECT_EQ(result, c.result);
  }
  // The port is taken again only when it changed.
  comSetup->port = 4;
  LONG result = 0;
  Setup_()->IsInstallationSimulationPossible(&result);
  EXPECT_THAT(bridge->Calls(), ::testing::Contains("Initialize 4"));
  // The four cases above all asked on port 3, yet it was initialised once. Only the change to 4
  // brought a new call.
  EXPECT_EQ(Count(bridge->Calls(), std::string("Initialize 3")), 1);
}

// The run is asked for with the installation, which cannot be had here, and must still go through
// its rounds.
TEST_F(SimTest, WithoutKvolinkAPlainSimulationStillRuns) {
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, kTimeDependent);
  Add(timer.Get());
  Setup(false);
  LONG result = -1;
  EXPECT_EQ(Setup_()->IsInstallationSimulationPossible(&result), E_FAIL);
  EXPECT_EQ(result, 0);
  Setup_()->SetMode(sim::ModeFollow, 1);
  EXPECT_TRUE(WaitRounds("T"));
}

}  // namespace
}  // namespace kvo::simtest
