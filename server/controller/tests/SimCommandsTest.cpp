// The simulation mode commands: start, step, follow and stop as their
// settings lines say, their rule words, the breakpoint toggle, the
// inversion of a boolean and the placeholder; and the simulated date and
// time dialog.

#include <gmock/gmock.h>

#include "CommandRig.h"
#include "SimDialogs.h"
#include "SimRig.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::simtest {
namespace {

using kvo::com::ComPtr;
using kvo::com::Variant;
using ::testing::ElementsAre;
namespace sim = kvo::sim;

// The simulator as the commands see it.
class FakeSimSetup : public kvo::com::ComObject<ICmdSimSetup> {
 public:
  // GetMode reports this value and SetMode leaves it alone, so a test fixes the mode a command
  // sees, whatever the command asked for before.
  LONG mode = 0;
  LONG possible = 0;
  HRESULT possibleResult = S_OK;
  std::vector<std::pair<LONG, LONG>> setModes;
  // The item is kept as a bare pointer without a reference, which is enough because the tests only
  // compare it with an element they still hold.
  std::vector<std::pair<IBasic*, Variant>> queued;

  // The comma expression records the request and then yields S_OK. The asked mode is not carried
  // over into `mode`.
  HRESULT SetMode(LONG m, LONG installation) override { return setModes.emplace_back(m, installation), S_OK; }
  HRESULT GetMode(LONG* m) override { return *m = mode, S_OK; }
  HRESULT SetLog(IUnknown*) override { return S_OK; }
  HRESULT GetLog(IUnknown**) override { return S_OK; }
  HRESULT SubscribeEvent(IUnknown*, BSTR) override { return S_OK; }
  HRESULT UnSubscribeEvent(IUnknown*) override { return S_OK; }
  HRESULT SetVariabelValue(IBasic* item, VARIANT value) override { return queued.emplace_back(item, value), S_OK; }
  HRESULT SetSystemEvent(BSTR) override { return S_OK; }
  HRESULT SetSystemValue(BSTR, VARIANT) override { return S_OK; }
  HRESULT GetSimInfoStr(BSTR*) override { return S_OK; }
  // The answer is written even when the result is a failure, so a case can pair any value with a
  // failing HRESULT.
  HRESULT IsInstallationSimulationPossible(LONG* r) override {
    *r = possible;
    return possibleResult;
  }
};

class SimCommands : public ::testing::Test {
 protected:
  // The fakes stand in the document under their names before any command is made, because Make
  // hands this document to SetupCmd, and a command may subscribe to the connection reports there.
  void SetUp() override {
    doc->SetObject("CMDSIMCTRL", static_cast<ICmdSimSetup*>(simulator.Get()));
    doc->SetObject("CMDCOMSETUP", static_cast<ICmdComSetup*>(comSetup.Get()));
    step = kvo::com::Event::Create(sim::StepEventName);
    // The event is found by name and could still carry a signal from an earlier test, so it starts
    // cleared.
    step->Reset();
  }

  // A command of the class set up from its lines, the extra lines after
  // the rule sets, with the rule sets given.
  ComPtr<ICommand> Make(REFCLSID clsid, std::vector<std::string> extra = {},
                        std::vector<std::vector<std::string>> ruleSets = {}) {
    kvo::cmdtest::CommandLines lines;
    lines.ruleSets = std::move(ruleSets);
    auto all = lines.Lines();
    all.insert(all.end(), extra.begin(), extra.end());
    // The settings go into the store before SetupCmd is called with it. The rule sets come first
    // in the lines and the command's own arguments after them.
    store->SetSettings(all);
    ComPtr<ICommand> command;
    EXPECT_EQ(kvo::server::CreateServerObject(clsid, ICommand::iid, command.PutVoid()), S_OK);
    // EXPECT is used because a fatal ASSERT returns void and cannot stand in a function with a
    // result. The null check keeps a failed creation from crashing here, and the caller then gets
    // an empty pointer.
    if (command) {
      EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6000),
                S_OK);
    }
    return command;
  }
  bool Enabled(ICommand* command, IBasic* element = nullptr) {
    // The result of TestMenu is not looked at. The state starts at 0, so a call that writes
    // nothing reads as disabled.
    LONG state = 0;
    command->TestMenu(element, 0x6000, &state);
    return (state & kvo::menustate::Enable) != 0;
  }

  ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  ComPtr<FakeSimSetup> simulator = kvo::com::MakeObject<FakeSimSetup>();
  ComPtr<FakeComSetup> comSetup = kvo::com::MakeObject<FakeComSetup>();
  std::shared_ptr<kvo::com::Event> step;
};

// Each case runs a fresh command against a simulator in a given mode. The installation word is
// reduced to 0 or 1, so "7" arrives as 1. The step event is expected only when the simulator is in
// single step (1) and the command asks for mode 1 or 3.
TEST_F(SimCommands, SetModeAsksTheSimulatorAndGivesAMenuStepItself) {
  struct Case {
    const char* mode;
    const char* installation;
    LONG simulatorMode;
    std::pair<LONG, LONG> asked;
    bool signalled;
  } cases[] = {
      {"2", "1", 0, {2, 1}, false},
      {"1", "0", 1, {1, 0}, true},   // a step: the command's own signal
      {"1", "7", 2, {1, 1}, false},  // from follow: no signal
      {"3", "0", 1, {3, 0}, true},   // mode 3 signals in single step, and the simulator ignores it
      {"3", "0", 0, {3, 0}, false},
      {"0", "0", 1, {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + "/" + std::to_string(c.simulatorMode));
    auto command = Make(kvo::server::CLSID_CmdSimSetMode, {c.mode, c.installation});
    // The mode is set after the command is made, so the command has to ask for it when it executes
    // and not during its set-up.
    simulator->mode = c.simulatorMode;
    simulator->setModes.clear();
    // Without the reset the signal of the second case would still be set in the third, which
    // expects none.
    step->Reset();
    LONG result = -1;
    EXPECT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_THAT(simulator->setModes, ElementsAre(c.asked));
    EXPECT_EQ(step->IsSet(), c.signalled);
  }
}

// The word is tested through its negation: the "nej" rule set matches when the word does not hold,
// and the command is then disabled. Enabled therefore equals the truth of the word. An unknown
// mode word such as SIMMODE_FAST counts as false.
TEST_F(SimCommands, SetModeRuleWordsFollowTheSimulatorAndTheConnection) {
  struct Case {
    const char* rule;
    LONG mode, possible, connection;
    HRESULT possibleResult;
    bool holds;
  } cases[] = {
      {"SIMMODE_FOLLOW", 2, 0, 0, S_OK, true},  {"SIMMODE_FOLLOW", 1, 0, 0, S_OK, false},
      {"SIMMODE_SINGLE", 1, 0, 0, S_OK, true},  {"SIMMODE_STOP", 0, 0, 0, S_OK, true},
      {"SIMMODE_STOP", 2, 0, 0, S_OK, false},   {"SIMMODE_FAST", 2, 0, 0, S_OK, false},
      {"INSTAPOSSIBLE", 0, 1, 0, S_OK, true},   {"INSTAPOSSIBLE", 0, 0, 0, E_FAIL, false},
      {"CTRLPRESENT", 0, 0, 1, S_OK, true},     {"CTRLPRESENT", 0, 0, 2, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.mode));
    // The connection state is set before the command is made, while the simulator's answers follow
    // after it, so those must be fetched when the menu is tested.
    comSetup->state = c.connection;
    auto command = Make(kvo::server::CLSID_CmdSimSetMode, {"0", "0"}, {{"ok", "{}", "nej", std::string("{(!") + c.rule + ")}"}});
    simulator->mode = c.mode;
    simulator->possible = c.possible;
    simulator->possibleResult = c.possibleResult;
    EXPECT_EQ(Enabled(command.Get()), c.holds);
  }
  // The connection follows the set-up's reports.
  comSetup->state = 0;
  // The set-up object still says 0 here and keeps saying so. Only the report sent to the callback
  // carries the 1, so the command must take the new state from the report.
  auto command = Make(kvo::server::CLSID_CmdSimSetMode, {"0", "0"}, {{"ok", "{}", "nej", "{(!CTRLPRESENT)}"}});
  ASSERT_FALSE(comSetup->callbacks.empty());
  comSetup->callbacks.back()->ConnectionChange(1);
  EXPECT_TRUE(Enabled(command.Get()));
}

// The command flips bit 0x200 and keeps the others: 0x10 becomes 0x210 and then 0x10 again.
TEST_F(SimCommands, ABreakpointTwiceLeavesTheFlagsAsBefore) {
  auto command = Make(kvo::server::CLSID_CmdSimBreakpoint);
  auto element = kvo::cmdtest::MakeElement(11, 0, 0x10, "A");
  // This call does more than check the menu: Execute has no element parameter, so the element
  // given to TestMenu is the one the command works on.
  ASSERT_TRUE(Enabled(command.Get(), element.Get()));
  LONG result = 0, flags = 0;
  command->Execute(0x6000, &result);
  element->get_flags(&flags);
  EXPECT_EQ(flags, 0x210);
  command->Execute(0x6000, &result);
  element->get_flags(&flags);
  EXPECT_EQ(flags, 0x10);
}

// True is queued as 0 and false as 1, so the inverted true is a plain 1 and not VARIANT_TRUE (-1).
// For the integer 5 the command is still enabled and Execute still succeeds, but nothing is
// queued.
TEST_F(SimCommands, InvertQueuesTheOtherBooleanAndLeavesOtherValues) {
  auto command = Make(kvo::server::CLSID_CmdSimInvertBool);
  struct Case {
    Variant run;
    bool queued;
    VARIANT_BOOL value;
  } cases[] = {{Variant(true), true, 0}, {Variant(false), true, 1}, {Variant(std::int32_t{5}), false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.vt);
    kvo::simtest::Journal journal;
    auto element = Probe::Make(journal, "B", kvo::elem::TypeFlag);
    // SetRunValue takes a pointer to a value that is not const, so the case's own value is copied
    // first.
    Variant run = c.run;
    element->SetRunValue(&run);
    simulator->queued.clear();
    ASSERT_TRUE(Enabled(command.Get(), element.Get()));
    LONG result = 0;
    EXPECT_EQ(command->Execute(0x6000, &result), S_OK);
    ASSERT_EQ(simulator->queued.size(), c.queued ? 1u : 0u);
    if (!c.queued) continue;
    EXPECT_EQ(simulator->queued[0].first, element.Get());
    EXPECT_EQ(simulator->queued[0].second.vt, VT_BOOL);
    EXPECT_EQ(simulator->queued[0].second.boolVal, c.value);
  }
}

// The command only shows a message, which the hook catches instead of a message box, answering 1.
TEST_F(SimCommands, ThePowerFailIsNotDoneYet) {
  auto command = Make(kvo::server::CLSID_CmdSimPowerfail);
  std::vector<std::string> shown;
  auto previous = kvo::server::SetMessageHook([&](const std::string& text, const std::string&, unsigned flags) {
    shown.push_back(text);
    EXPECT_EQ(flags, 0u);
    return 1;
  });
  LONG result = 0;
  EXPECT_EQ(command->Execute(0x6000, &result), S_OK);
  // The hook refers to `shown` on this stack frame, so the previous one must be back before the
  // test returns.
  kvo::server::SetMessageHook(previous);
  EXPECT_THAT(shown, ElementsAre("Endnu ikke f\xE6rdigt"));
}

// The simulator's own command opens the date and time dialog.
class SimTimeDialog : public SimTest {};

// The cancel case runs first, because it expects the untouched start time of 12:00:00 on 1 January
// 2026, which the confirmed case then replaces.
TEST_F(SimTimeDialog, ShowsTheSimulatedTimeAndSetsItOnConfirmation) {
  auto clockEvent = Probe::Make(journal, "CLOCK", kvo::elem::TypeInteger, sim::SubscribeSystemEvent, "CLOCK");
  Add(clockEvent.Get());
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  struct Case {
    int button;
    kvo::sys::LocalTime expected;
  } cases[] = {
      {kvo::ui::IDCANCEL, {2026, 1, 1, 12, 0, 0}},
      {kvo::ui::IDOK, {2024, 2, 29, 6, 30, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(kvo::server::dlg::SimTime, [&](kvo::ui::Dialog& dialog) {
      auto* time = dialog.item<kvo::ui::DateTimePicker>(kvo::server::ctl::SimTimeOfDay);
      auto* date = dialog.item<kvo::ui::DateTimePicker>(kvo::server::ctl::SimDate);
      EXPECT_EQ(dialog.GetWindowText(), "Dato og tid");
      EXPECT_EQ(time->GetTime().hour, 12);
      EXPECT_EQ(date->GetTime().year, 2026);
      if (!std::string(KVO_SHOT_DIR).empty()) {
        std::filesystem::create_directories(KVO_SHOT_DIR);
        dialog.SaveScreenshot(std::string(KVO_SHOT_DIR) + "/sim-time.png");
      }
      // Each picker gets a misleading other half. The result must take 06:30:15 from the time
      // picker and 29 February 2024 from the date picker, so neither the year 2000 nor 23:59:59
      // may show up.
      time->SetTime({2000, 1, 1, 6, 30, 15});
      date->SetTime({2024, 2, 29, 23, 59, 59});
      return c.button;
    });
    // The count is taken before the dialog runs, because the evaluation may come as soon as the
    // new time is set.
    const std::size_t before = journal.Of("CLOCK", "Evaluate").size();
    LONG result = -1;
    EXPECT_EQ(sim->Execute(0x6000, &result), S_OK);
    EXPECT_EQ(result, 0);
    const auto now = kvo::server::LocalTimeOfSim(sim->SimulatedTime());
    // The fields are compared one by one, from the year down to the second, which leaves out
    // whatever else the local time holds.
    EXPECT_EQ(std::tie(now.year, now.month, now.day, now.hour, now.minute, now.second),
              std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                       c.expected.second));
    // The simulation runs its events on its own, so the CLOCK evaluation that follows the new time
    // is waited for and not read at once.
    if (c.button == kvo::ui::IDOK) {
      ASSERT_TRUE(WaitFor([&] { return journal.Of("CLOCK", "Evaluate").size() == before + 1; }));
    }
  }
}

}  // namespace
}  // namespace kvo::simtest
