// Sim, the main thread's face of the simulation handler: calls go through
// unchanged, the handler's callbacks reach the client on the main thread,
// posted in order, never waited for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "SimRig.h"
#include "kvo/com/Threads.h"

namespace kvo::access::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace link = kvo::link;

// Drives the relay on the main thread with a scripted controller behind the handler, and checks
// both directions. Calls on the relay are followed into the handler's state and sent frames.
// Indications fed in from the fake gate are queued by the relay and stay invisible to the recorder
// until PumpMain runs, so the tests look at the recorder before and after pumping. The relay must
// be initialized and the link up before a simulation is started.
class SimRelayTest : public SimRig {
 protected:
  SimRelayTest() : relay(kvo::com::MakeObject<CSimRelay>(ComPtr<ISim>(sim))) {}
  // This runs before the rig's members go away, so queued calls are drained while their targets
  // still exist. A test may already have uninitialized the relay; the result is therefore not
  // checked.
  ~SimRelayTest() override {
    relay->Uninitialize();
    kvo::com::PumpMain();
  }

  void Start() {
    ASSERT_EQ(relay->Initialize(4, recorder.Get()), S_OK);
    fake().LinkUp(0, {3, 1, 0, 7});
    ASSERT_EQ(relay->StartSimulation(project.Get()), S_OK);
    kvo::com::PumpMain();
    // Pumping before clearing matters: a link indication still in the queue would otherwise turn
    // up among the test's own calls.
    recorder->Clear();
  }

  ComPtr<CSimRelay> relay;
};

TEST_F(SimRelayTest, InputsReachTheClientOnTheMainThreadInOrder) {
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Start();
  // kvogate's callback thread hands over three statuses while the main
  // thread is busy elsewhere: none of them waits for it.
  auto delivered = std::async(std::launch::async, [&] {
    fake().SendDataIndication(kRxSimulation, InputStatus(Bits({1})));
    fake().SendDataIndication(kRxSimulation, InputStatus(Bits({1, 2})));
    fake().SendDataIndication(kRxSimulation, UpdateModeSelect(1));
    fake().SendDataIndication(kRxSimulation, InputStatus(Bits({})));
  });
  // The main thread blocks here without pumping, so an indication that waited for it could not
  // finish and the wait would time out.
  ASSERT_EQ(delivered.wait_for(30s), std::future_status::ready);
  EXPECT_THAT(recorder->Calls(), IsEmpty());

  kvo::com::PumpMain();
  const auto calls = recorder->Calls();
  // Each status is compared with the one before: {1} gives 1 on, {1, 2} gives 2 on, the mode
  // select gives 128 on, and the empty bitmap turns 1 and 2 off but leaves 128. With the start
  // refused, the comparison begins from all inputs off.
  EXPECT_THAT(calls, ElementsAre(In(1, 1), In(2, 1), In(128, 1), In(1, 0), In(2, 0)));
  for (const auto& c : calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

TEST_F(SimRelayTest, TheLinkStateAndEventsArePassedOn) {
  ASSERT_EQ(relay->Initialize(4, recorder.Get()), S_OK);
  EXPECT_EQ(relay->relayState(), 2);
  fake().LinkUp(0, {3, 1, 0, 7});
  // The event is raised on the relay directly, right after the link indication came through the
  // handler; both must share one queue to keep this order.
  relay->Event_Indication(0x301, Variant(std::int32_t{17}));
  EXPECT_THAT(recorder->Calls(), IsEmpty());
  kvo::com::PumpMain();
  EXPECT_THAT(recorder->Calls(), ElementsAre(SimCall{SimCall::Link, link::STATUS_LINK_UP, 0, {}},
                                             SimCall{SimCall::Event, 0x301, 17, {}}));
}

TEST_F(SimRelayTest, CallsGoToTheHandlerUnchanged) {
  Start();
  LONG state = 0;
  ASSERT_EQ(relay->GetSimulationState(0, 0, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_RUNNING);
  EXPECT_EQ(relay->SetOutputValue(128, 1), link::E_KVO_OUT_OF_RANGE);
  ASSERT_EQ(relay->SetOutputValue(4, 1), S_OK);
  // The last two bytes are the output number and its value. The refused output 128 before it must
  // not have changed what is sent.
  EXPECT_EQ(Sent(kRxSimulation).back(), (Bytes{0x08, 0x06, 0x01, 0x01, 0x07, 0x10, 0x01, 4, 1}));
  EXPECT_EQ(relay->SetResourceValue(1, 1, Variant(1)), E_NOTIMPL);

  // The values taken at the start, through either interface.
  Variant ini, run, iniEx, runEx;
  ASSERT_EQ(relay->GetResourceValue(0x201, nullptr, &ini, &run, &iniEx, &runEx), S_OK);
  EXPECT_NE(run.boolVal, 0);
  // The second interface is asked for through QueryInterface, as a client would, and must reach
  // the same start values.
  ComPtr<IResourceValueSet> values = ComPtr<ISim>(relay).As<IResourceValueSet>();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->GetResourceValue(0x101, nullptr, &ini, &run, &iniEx, &runEx), S_OK);
  EXPECT_NE(ini.boolVal, 0);
  EXPECT_EQ(values->GetSpecialResourceValue(1, &ini, &run), E_FAIL);  // no resource 114

  ASSERT_EQ(relay->PauseSimulation(), S_OK);
  // The state is read from the handler itself, which shows that the relay passed the call on.
  EXPECT_EQ(sim->state(), CSim::State::Paused);
  ASSERT_EQ(relay->StopSimulation(nullptr, 0), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
}

TEST_F(SimRelayTest, NothingReachesTheClientAfterUninitialize) {
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Start();
  fake().SendDataIndication(kRxSimulation, InputStatus(Bits({9})));
  // The change of input 9 is already queued at this point, so the relay has to discard it when the
  // queue is pumped later.
  ASSERT_EQ(relay->Uninitialize(), S_OK);
  EXPECT_EQ(relay->relayState(), 1);
  kvo::com::PumpMain();
  EXPECT_THAT(recorder->Calls(), IsEmpty());
  EXPECT_EQ(sim->state(), CSim::State::NotInitialised);
}

TEST_F(SimRelayTest, AFailedInitializeKeepsNoClient) {
  fake().SetAddResult(kvo::gate::CommandFailed_PortOpen);
  EXPECT_EQ(relay->Initialize(4, recorder.Get()), link::E_KVO_PORT_OPEN);
  // After the failure the relay is back in the state it has when uninitialized, so the same object
  // can be initialized again without a call to Uninitialize.
  EXPECT_EQ(relay->relayState(), 1);
  fake().SetAddResult(0);
  ASSERT_EQ(relay->Initialize(4, recorder.Get()), S_OK);
  EXPECT_EQ(relay->relayState(), 2);
}

}  // namespace
}  // namespace kvo::access::test
