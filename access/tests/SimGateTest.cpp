// The simulation bridge as the editor meets it: Sim created by class
// identifier on the main thread, its SimHandler behind it, kvogate as a
// process of its own and the controller emulator playing the controller's
// side of an installation simulation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GateRig.h"
#include "SimFixtures.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Guid.h"
#include "kvo/com/Threads.h"
#include "kvo/emulator/ControllerSimulation.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::access::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace link = kvo::link;

// Runs a whole installation simulation through the registered COM classes and compares what the
// emulated controller received with what the client was told. The first test needs just the
// library and its registration; the others share a fixture with a fixed order. The gate and the
// start table come first, then a test may adjust the emulator, and then Initialize creates sim and
// waits for the link. Calls on sim travel out to the emulator, while input changes come back into
// the recorder as long as the main thread is pumped.
TEST(KvoLinkLibrary, RegistersSimOnTheMainThreadAndItsHandlerFreeThreaded) {
  ASSERT_TRUE(RegisterLibrary(KVOLINK_PATH));
  const struct {
    CLSID clsid;
    const char* progId;
    const char* name;
    const char* model;
  } classes[] = {
      {link::CLSID_Sim, "kvolink.Sim.1", "Sim Class", "Apartment"},
      {link::CLSID_SimHandler, "kvolink.SimHandler.1", "SimHandler Class", "Free"},
  };
  for (const auto& c : classes) {
    const std::string key = "CLSID\\" + kvo::com::GuidToString(c.clsid);
    EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key, "").value_or(""), c.name);
    EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\ProgID", "").value_or(""), c.progId);
    EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel")
                  .value_or(""),
              c.model);
  }
  // Sim makes its handler by class identifier; both answer the value set.
  ComPtr<ISim> sim;
  ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_Sim, &sim, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_TRUE(sim.As<ISimCallback>());
  EXPECT_TRUE(sim.As<IResourceValueSet>());
  LONG state = 0;
  EXPECT_EQ(sim->GetSimulationState(0, 0, &state), link::E_KVO_NOT_INITIALISED);
  ComPtr<ISim> handler;
  ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_SimHandler, &handler, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_TRUE(handler.As<IKVOCallback>());
  EXPECT_TRUE(handler.As<IResourceValueSet>());
}

class SimGate : public GateRig {
 protected:
  void SetUp() override {
    // A failed assertion inside the rig leaves only the rig's own function, so this macro is what
    // ends the setup here as well.
    ASSERT_NO_FATAL_FAILURE(SetUpGate());
    simulation.Attach();
    // The table holds 130 records of 6 bytes, 780 in all, so cuts of 200 give a header and data
    // blocks of 200, 200, 200 and 180 bytes. As 200 is no multiple of 6, the record starting at
    // byte 198 runs over into the next block, and the receiver has to join the blocks before it
    // splits records.
    simulation.SetStartTable(StandardTable().Blocks(200));
  }

  // Tests wrap this in ASSERT_NO_FATAL_FAILURE, since a failure here would otherwise let them go
  // on with a null or unconnected sim.
  void Initialize() {
    ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_Sim, &sim, CLSCTX_ALL), S_OK);
    ASSERT_EQ(sim->Initialize(kPort, recorder.Get()), S_OK);
    ASSERT_TRUE(kvo::com::PumpMainUntil(
        [&] {
          const auto calls = recorder->Calls();
          return !calls.empty() && calls.back().a == link::STATUS_LINK_UP;
        },
        60s));
    // The link indications are dropped, so a test finds only calls made after the link came up.
    recorder->Clear();
  }

  // The client is detached first, then calls still queued are run while sim exists, and only then
  // is the reference released. The check for null covers a setup that failed before sim was
  // created.
  void TearDown() override {
    if (sim) {
      EXPECT_EQ(sim->Uninitialize(), S_OK);
    }
    kvo::com::PumpMain();
    sim.Reset();
  }

  // Pumps the main thread until `count` inputs reached the client.
  std::vector<SimCall> Inputs(std::size_t count) {
    // The result of the wait is ignored on purpose: after a timeout the caller gets the shorter
    // list, and its matcher shows which inputs are missing.
    kvo::com::PumpMainUntil([&] { return recorder->Inputs().size() >= count; }, 30s);
    return recorder->Inputs();
  }

  kvo::emulator::ControllerSimulation simulation{emu, app};
  ComPtr<SimRecorder> recorder = kvo::com::MakeObject<SimRecorder>();
  // Eight different bytes make the byte order visible in the stop record, where 0x11223344 appears
  // as 44 33 22 11.
  ComPtr<FakeProject> project = kvo::com::MakeObject<FakeProject>(0x11223344, 0x55667788);
  ComPtr<ISim> sim;
};

TEST_F(SimGate, ASimulationExchangesValuesInputsAndOutputsWithTheController) {
  ASSERT_NO_FATAL_FAILURE(Initialize());
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_TRUE(simulation.StartTableSent());
  const auto address = simulation.PcAddress();
  ASSERT_TRUE(address);
  EXPECT_THAT(simulation.StartRecord(), ElementsAre(12, *address, 0, 10));

  // The values taken at the start.
  Variant ini, run, iniEx, runEx;
  // Record 0x101 carries the bytes {1, 0}: the first is the initial value, hence true, and the
  // second the running value, hence false.
  ASSERT_EQ(sim->GetResourceValue(0x101, nullptr, &ini, &run, &iniEx, &runEx), S_OK);
  EXPECT_EQ(std::make_pair(ini.boolVal != 0, run.boolVal != 0), std::make_pair(true, false));

  // Inputs reach the main thread in order; input 5 was on already.
  simulation.SendInputs(Bits({0, 3, 5}));
  // Only differences are reported: the first status turns on 0 and 3 against the start table, the
  // second differs from the first in input 0 alone, which gives three calls from two bitmaps.
  simulation.SendInputs(Bits({3, 5}));
  const auto inputs = Inputs(3);
  EXPECT_THAT(inputs, ElementsAre(In(0, 1), In(3, 1), In(0, 0)));
  for (const auto& c : inputs) EXPECT_EQ(c.thread, std::this_thread::get_id());

  // Outputs go to the controller as datagrams; output 128 is refused with
  // nothing sent.
  ASSERT_EQ(sim->SetOutputValue(7, 1), S_OK);
  ASSERT_EQ(sim->SetOutputValue(127, 0), S_OK);
  EXPECT_EQ(sim->SetOutputValue(128, 1), link::E_KVO_OUT_OF_RANGE);
  // SetOutputValue returning S_OK does not mean the datagram has arrived, so the emulator is given
  // time before its list is compared.
  ASSERT_TRUE(emu.WaitUntil([&] { return simulation.Outputs().size() >= 2; }, 30s));
  EXPECT_THAT(simulation.Outputs(), ElementsAre(std::make_pair(7, 1), std::make_pair(127, 0)));
  EXPECT_THAT(simulation.OtherSimulationFrames(), IsEmpty());

  // The values go back at the stop.
  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_THAT(simulation.StopRecord(), ElementsAre(9, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 2));
  // Without ids each record shrinks to 2 bytes: group 1 has length 4, group 11 has 256, written
  // low byte first as 0, 1, and one block of 260 values follows.
  EXPECT_EQ(simulation.StopBlocks(), StandardStopBlocks());
  EXPECT_TRUE(simulation.StopClosed());
  EXPECT_THAT(simulation.ModeCommands(), IsEmpty());
  EXPECT_EQ(simulation.Outputs().size(), 2u);
}

TEST_F(SimGate, AnOldControllerFallsBackToTheMessagePump) {
  // The version has to be set before Initialize, ahead of the connection on which the bridge meets
  // the controller.
  app.SetVersionGroup(1, {0, 0, 0, 1, 0, 0});
  ASSERT_NO_FATAL_FAILURE(Initialize());
  LONG state = 0;
  ASSERT_EQ(sim->GetSimulationState(0x11223344, 0x55667788, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_NO_PROJECT);

  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_THAT(simulation.ModeCommands(), ElementsAre(2));
  EXPECT_THAT(simulation.StartRecord(), IsEmpty());
  ASSERT_EQ(sim->GetSimulationState(0, 0, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_RUNNING);

  // Without values the first status compares with all inputs off.
  simulation.SendInputs(Bits({9}));
  simulation.SendUpdateModeSelect(1);
  // Input 128 lies just past the bitmap's 0 to 127; it comes from the mode select, not from a
  // status.
  EXPECT_THAT(Inputs(2), ElementsAre(In(9, 1), In(128, 1)));

  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_THAT(simulation.ModeCommands(), ElementsAre(2, 3));
  EXPECT_THAT(simulation.StopRecord(), IsEmpty());
}

TEST_F(SimGate, AControllerRunningAnotherProjectRefusesTheStart) {
  // Only the first id differs from the project's, so one mismatch is enough for a refusal, and
  // neither a start record nor a mode command goes out.
  app.SetRunningProject(std::array<std::uint32_t, 2>{0x0BADF00D, 0x55667788});
  ASSERT_NO_FATAL_FAILURE(Initialize());
  LONG state = 0;
  ASSERT_EQ(sim->GetSimulationState(0x11223344, 0x55667788, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_OTHER_PROJECT);
  EXPECT_EQ(sim->StartSimulation(project.Get()), link::E_KVO_OTHER_PROJECT);
  EXPECT_THAT(simulation.StartRecord(), IsEmpty());
  EXPECT_THAT(simulation.ModeCommands(), IsEmpty());
}

}  // namespace
}  // namespace kvo::access::test
