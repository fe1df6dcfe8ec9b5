// Installation simulation as the editor runs it: kvolink's Sim created by
// class identifier, kvogate as a process of its own and the controller
// emulator on a pseudo-terminal playing the controller. The controller's
// values, clock and mode select start the simulation, its inputs drive the
// elements, the outputs reach it, and the values go back at the stop.

#include <gmock/gmock.h>

#include "GateRig.h"
#include "SimFixtures.h"
#include "SimRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/emulator/ControllerSimulation.h"
#include "kvo/interfaces/ElementTypes.h"

namespace kvo::simtest {
namespace {

using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::access::test::Bytes;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
namespace sim = kvo::sim;

// The gate's fixture as a part of this one.
struct Gate : kvo::access::test::GateRig {
  void TestBody() override {}
  using GateRig::app;
  using GateRig::emu;
  using GateRig::SetUpGate;
};

class SimInstallation : public SimTest {
 protected:
  // kvolink's waits for the controller run on the process clock: a clock
  // held still would turn a missing answer into a hang instead of a
  // failure. The simulated clock is only checked to start from the
  // controller's.
  void SetUp() override {
    SimTest::SetUp();
    kvo::sys::SetClock(nullptr);
  }

  // The project gets its ids, and the controller runs it.
  void RunThisProject() {
    auto project = kvo::com::QueryAs<IProject>(root.Get());
    ASSERT_TRUE(project);
    project->SetProjectId1();
    project->SetProjectId2();
    LONG id1 = 0, id2 = 0;
    project->GetProjectId(&id1);
    project->GetProjectId2(&id2);
    gate.app.SetRunningProject(
        std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(id1), static_cast<std::uint32_t>(id2)});
  }

  Gate gate;
  kvo::emulator::ControllerSimulation simulation{gate.emu, gate.app};
};

TEST_F(SimInstallation, TheControllersValuesAndInputsDriveTheSimulationAndItsOutputsReachTheController) {
  ASSERT_NO_FATAL_FAILURE(gate.SetUpGate());
  simulation.Attach();
  // The standard values, the controller's clock (weekday, date, time of
  // day) and its mode-select input on.
  auto table = kvo::access::test::StandardTable();
  const std::uint32_t ms = (13 * 3600 + 45 * 60 + 9) * 1000;
  const Bytes time{BYTE(ms), BYTE(ms >> 8), BYTE(ms >> 16), BYTE(ms >> 24)};
  Bytes both = time;
  both.insert(both.end(), time.begin(), time.end());
  table.groups.push_back({15, {{110, {2, 2}}, {114, {1, 1}}}});
  table.groups.push_back({16, {{111, {17, 3, 0xEA, 0x07, 17, 3, 0xEA, 0x07}}}});
  table.groups.push_back({17, {{112, both}}});
  simulation.SetStartTable(table.Blocks(200));
  ASSERT_NO_FATAL_FAILURE(RunThisProject());

  // Two flags known to the controller, and input 3 driving output 7.
  auto first = Probe::Make(journal, "F1", elem::TypeFlag);
  first->SetId(0x101);
  auto second = Probe::Make(journal, "F2", elem::TypeFlag);
  second->SetId(0x201);
  auto input = Probe::Make(journal, "I3", elem::TypeSystemInput);
  input->SetAddress(3);
  input->SetId((3 << 8) | 26);
  input->SetOutputAddress(7);
  for (auto* p : {first.Get(), second.Get(), input.Get()}) Add(p);
  comSetup->port = kvo::access::test::kPort;
  Setup(false);
  ASSERT_TRUE(WaitFor([&] {
    LONG possible = 0;
    return SUCCEEDED(Setup_()->IsInstallationSimulationPossible(&possible)) && possible == 1;
  }));

  Setup_()->SetMode(sim::ModeFollow, 1);
  EXPECT_TRUE(simulation.StartTableSent());
  DATE last = 0, now = 0;
  Simulator()->GetSystemDateTime(&last, &now);
  // From the controller's time on, moved by the seconds since the start.
  const DATE start = *kvo::com::DateFromParts(2026, 3, 17, 13, 45, 9);
  EXPECT_GE(now, start);
  EXPECT_LT(now, start + 60.0 / 86400);
  LONG msb = 0;
  Simulator()->EvaluateSysCondition(kvo::com::Bstr::FromAnsi("MSB").Get(), &msb);
  EXPECT_EQ(msb, 1);
  ASSERT_EQ(first->Forced().size(), 1u);
  EXPECT_EQ(first->RunValue().ToBool(), false);
  EXPECT_EQ(second->RunValue().ToBool(), true);

  simulation.SendInputs(kvo::access::test::Bits({3, 5}));
  ASSERT_TRUE(WaitFor([&] { return input->RunValue().ToBool() == true; }));
  ASSERT_TRUE(gate.emu.WaitUntil([&] { return !simulation.Outputs().empty(); }, std::chrono::seconds(30)));
  EXPECT_THAT(simulation.Outputs(), ElementsAre(std::make_pair(7, 1)));

  Stop();
  EXPECT_FALSE(simulation.StopBlocks().empty());
  EXPECT_TRUE(simulation.StopClosed());
}

// The controller refuses the start: the person is told, the simulation
// runs without it, and the answer keeps the mode command from saying that
// the installation simulation runs.
TEST_F(SimInstallation, ARefusedStartIsToldAndTheSimulationRunsWithoutTheController) {
  ASSERT_NO_FATAL_FAILURE(gate.SetUpGate());
  simulation.Attach();
  simulation.RefuseStart(4);
  ASSERT_NO_FATAL_FAILURE(RunThisProject());
  auto timer = Probe::Make(journal, "T", elem::TypeInteger, sim::SubscribeTimeDependent);
  Add(timer.Get());
  comSetup->port = kvo::access::test::kPort;
  Setup(false);
  ASSERT_TRUE(WaitFor([&] {
    LONG possible = 0;
    return SUCCEEDED(Setup_()->IsInstallationSimulationPossible(&possible)) && possible == 1;
  }));

  EXPECT_EQ(Setup_()->SetMode(sim::ModeFollow, 1), S_FALSE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], ::testing::StartsWith("KVO controlleren startede ikke installationssimuleringen (0xE"));
  EXPECT_EQ(doc->StatusTexts(), std::vector<std::string>{"Simulerer uden KVO controlleren"});
  EXPECT_EQ(Mode(), sim::ModeFollow);
  EXPECT_TRUE(WaitRounds("T"));
  Stop();
  EXPECT_EQ(Mode(), sim::ModeStopped);
}

}  // namespace
}  // namespace kvo::simtest
