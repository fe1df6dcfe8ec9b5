// The simulation handler over the fake link server: its states, the
// message-pump mode, the value exchange at start and stop with the
// controller's failures, outputs and the controller's datagrams.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SimRig.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using C = kvo::fakes::ConnectionCall;
using kvo::com::Variant;
namespace link = kvo::link;

// Runs the simulation handler against a scripted controller behind the fake link server. Script
// sets how the controller will behave, Connect initialises the handler, and starting, pausing and
// stopping then move it through its states. A simulation runs in one of two ways: with values,
// where the start fetches the controller's value table over a connection and the stop sends it
// back over another, or in message-pump mode, where short requests switch the controller. The
// tests compare the returned codes and state with the calls the server recorded and the events the
// recorder caught.
TEST_F(SimRig, EveryRequestWaitsForInitialize) {
  T_KVO_Version version{};
  LONG state = 0;
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"version", [&] { return sim->GetKVOVersionEx(&version); }},
      {"start", [&] { return sim->StartSimulation(project.Get()); }},
      {"stop", [&] { return sim->StopSimulation(nullptr, 0); }},
      {"pause", [&] { return sim->PauseSimulation(); }},
      {"output", [&] { return sim->SetOutputValue(1, 1); }},
      {"state", [&] { return sim->GetSimulationState(1, 2, &state); }},
      {"pump", [&] { return sim->SetMessagePumpMode(1); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), link::E_KVO_NOT_INITIALISED) << name;
  EXPECT_EQ(sim->Uninitialize(), S_OK);
  EXPECT_EQ(sim->SetResourceValue(1, 1, Variant(1)), E_NOTIMPL);
  Variant a, b, c, d;
  // An empty value store answers with the same E_FAIL as an unknown id, so this call has no
  // not-initialised code of its own.
  EXPECT_EQ(sim->GetResourceValue(0x101, nullptr, &a, &b, &c, &d), E_FAIL);
  EXPECT_TRUE(fake().Requests().empty());
}

TEST_F(SimRig, InitializeConnectsOnceAndReportsTheLink) {
  // The server turns the client down. The handler must stay NotInitialised, or the Connect that
  // follows would be refused as a second Initialize.
  fake().SetAddResult(kvo::gate::CommandFailed_PortInUse);
  EXPECT_EQ(sim->Initialize(4, recorder.Get()), link::E_KVO_PORT_IN_USE);
  EXPECT_EQ(sim->state(), CSim::State::NotInitialised);

  fake().SetAddResult(0);
  Connect();
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  EXPECT_EQ(sim->Initialize(4, recorder.Get()), link::E_KVO_ALREADY_INITIALISED);
  fake().LinkDown();
  EXPECT_THAT(recorder->Calls(), ElementsAre(SimCall{SimCall::Link, link::STATUS_LINK_UP, 0, {}},
                                             SimCall{SimCall::Link, link::STATUS_LINK_DOWN, 0, {}}));

  // Stopped: leaving only disconnects; the callback is let go.
  EXPECT_EQ(sim->Uninitialize(), S_OK);
  EXPECT_EQ(fake().RemovedClients().size(), 1u);
  EXPECT_FALSE(fake().HasCallback());
  // No command 3 goes out here, because the controller was not simulating; leaving a running
  // simulation does send it.
  EXPECT_TRUE(Sent(kRxApplication).empty());
}

TEST_F(SimRig, TheVersionsComeFromTheLinkAndTheVersionAnswer) {
  Connect();
  T_KVO_Version v{};
  ASSERT_EQ(sim->GetKVOVersionEx(&v), S_OK);
  EXPECT_EQ(v.KVOType, 0);
  // The first version is the one the link reported when it came up; the other two are taken from
  // the controller's version answer.
  EXPECT_EQ(std::tie(v.KVO.Major, v.KVO.Minor, v.KVO.Revision, v.KVO.Test), std::make_tuple(3, 1, 0, 7));
  EXPECT_EQ(std::tie(v.ApplicationManager.Major, v.ApplicationManager.Minor), std::make_tuple(1, 2));
  EXPECT_EQ(std::tie(v.MessagePump.Major, v.MessagePump.Minor, v.MessagePump.Revision), std::make_tuple(2, 0, 1));
  fake().LinkDown();
  // A version that was read earlier is not handed out once the link is down.
  EXPECT_EQ(sim->GetKVOVersionEx(&v), link::E_KVO_NO_CONNECTION);
}

TEST_F(SimRig, AnOutputOutOfRangeIsRefusedWithNothingSent) {
  Connect();
  // Outputs run from 0 to 127 and values are 0 or 1; each pair breaks one of the four limits.
  const std::pair<LONG, LONG> bad[] = {{128, 1}, {-1, 0}, {0, 2}, {5, -1}};
  for (const auto& [output, value] : bad) {
    EXPECT_EQ(sim->SetOutputValue(output, value), link::E_KVO_OUT_OF_RANGE) << output << "=" << value;
  }
  EXPECT_TRUE(fake().Requests().empty());

  ASSERT_EQ(sim->SetOutputValue(127, 1), S_OK);
  ASSERT_EQ(sim->SetOutputValue(0, 0), S_OK);
  const auto requests = fake().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rxId, kRxSimulation);
  EXPECT_EQ(requests[0].l7ResponseRequired, 0);  // a datagram
  // The last two bytes are the output and its value; the seven before them are the same in both
  // datagrams.
  EXPECT_THAT(requests[0].data, ElementsAre(0x08, 0x06, 0x01, 0x01, 0x07, 0x10, 0x01, 127, 1));
  EXPECT_THAT(requests[1].data, ElementsAre(0x08, 0x06, 0x01, 0x01, 0x07, 0x10, 0x01, 0, 0));
}

TEST_F(SimRig, AnOutputGivesTheLinksOutcome) {
  Connect();
  Script([](ScriptedController& c) { c.outputResult = kvo::gate::CommandFailed_LinkDown; });
  EXPECT_EQ(sim->SetOutputValue(3, 1), link::E_KVO_NO_CONNECTION);
  // A datagram asks no answer of the controller, yet SetOutputValue waits for the link server's
  // confirm and gives up after 15 seconds without one.
  Script([](ScriptedController& c) { c.answerOutputs = false; });
  std::chrono::milliseconds waited{};
  EXPECT_EQ(RunOnClock(clock, [&] { return sim->SetOutputValue(3, 1); }, &waited), link::E_KVO_TIMEOUT);
  EXPECT_GE(waited, 15000ms);
}

TEST_F(SimRig, AnOldControllerSimulatesInMessagePumpMode) {
  // Version 0.1 is too old for the value exchange. The script is in place before Connect, so it
  // already applies when the version is asked.
  Script([](ScriptedController& c) { c.manager = {0, 1, 0, 0}; });
  Connect();
  LONG state = 0;
  ASSERT_EQ(sim->GetSimulationState(1, 2, &state), S_OK);
  // An old controller is not asked which project it runs; the answer is that there is none.
  EXPECT_EQ(state, link::SIM_STATE_NO_PROJECT);

  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Running);
  EXPECT_FALSE(sim->valuesExchanged());
  // The mode record carries the own link address - 32.
  EXPECT_THAT(Sent(kRxApplication), ElementsAre(ElementsAre(0), ElementsAre(2, 5, 0, 10)));
  EXPECT_THAT(fake().ConnectionCalls(), IsEmpty());

  // Asking for the state while running changes nothing: the stop still
  // only returns the controller to normal mode.
  ASSERT_EQ(sim->GetSimulationState(1, 2, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_RUNNING);
  ASSERT_EQ(sim->PauseSimulation(), S_OK);
  ASSERT_EQ(sim->GetSimulationState(1, 2, &state), S_OK);
  EXPECT_EQ(state, link::SIM_STATE_PAUSED);
  EXPECT_FALSE(sim->valuesExchanged());
  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  // In this mode the stop is the single command 3. No connection is opened, since no values were
  // taken at the start.
  EXPECT_EQ(Sent(kRxApplication).back(), Bytes{3});
  EXPECT_THAT(fake().ConnectionCalls(), IsEmpty());
}

TEST_F(SimRig, AFailedModeChangeIsReturnedAndLogged) {
  kvo::testing::TempDir dir{"sim-log"};
  sim->SetLogPath(dir.path() / "log.txt");
  Script([](ScriptedController& c) {
    // The old version sends the start straight to the change of mode, so the refusal below decides
    // its result.
    c.manager = {0, 1, 0, 0};
    c.modeAnswers[2] = Bytes{2, 1};  // a refusal
  });
  Connect();
  EXPECT_EQ(sim->StartSimulation(project.Get()), link::E_KVO_UNEXPECTED_EVENT);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  // An unknown mode is turned down under a code of its own, unlike a refusal from the controller.
  EXPECT_EQ(sim->SetMessagePumpMode(7), link::E_KVO_UNKNOWN_SIMULATION_MODE);

  // nullopt leaves the request without an answer, so the call must run on the test clock to reach
  // its time-out.
  Script([](ScriptedController& c) { c.modeAnswers[2] = std::nullopt; });
  std::chrono::milliseconds waited{};
  EXPECT_EQ(RunOnClock(clock, [&] { return sim->SetMessagePumpMode(2); }, &waited), link::E_KVO_TIMEOUT);

  std::ifstream in(dir.path() / "log.txt");
  std::stringstream text;
  text << in.rdbuf();
  // The first line stems from StartSimulation, which changes mode through SetMessagePumpMode. The
  // three codes are those of the refusal, the unknown mode and the time-out.
  EXPECT_THAT(text.str(), ::testing::HasSubstr("SetMessagePumpMode(2) failed: 0xE2000019\r\n"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("SetMessagePumpMode(7) failed: 0xE2000005\r\n"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("SetMessagePumpMode(2) failed: 0xE2000012\r\n"));
}

TEST_F(SimRig, TheStateOfAStoppedHandlerComparesTheRunningProject) {
  // `running` holds the ids of the project on the controller, nullopt for none. In the last case
  // the ids agree, but version 0.1 rules out the comparison.
  const struct {
    std::array<BYTE, 4> manager;
    std::optional<std::array<std::uint32_t, 2>> running;
    LONG expected;
  } cases[] = {
      {{1, 2, 0, 0}, std::array<std::uint32_t, 2>{0x11223344, 0x55667788}, link::SIM_STATE_SAME_PROJECT},
      // Only the first ids are compared.
      {{1, 2, 0, 0}, std::array<std::uint32_t, 2>{0x11223344, 1}, link::SIM_STATE_SAME_PROJECT},
      {{1, 2, 0, 0}, std::array<std::uint32_t, 2>{0x99, 0x55667788}, link::SIM_STATE_OTHER_PROJECT},
      {{1, 2, 0, 0}, std::nullopt, link::SIM_STATE_NO_PROJECT},
      {{0, 1, 0, 0}, std::array<std::uint32_t, 2>{0x11223344, 0x55667788}, link::SIM_STATE_NO_PROJECT},
  };
  Connect();
  for (const auto& c : cases) {
    Script([&](ScriptedController& s) {
      s.manager = c.manager;
      s.running = c.running;
    });
    // The handler keeps the version for as long as the link is up. Without this break the old
    // controller of the last case would still count as version 1.2.
    fake().LinkDown();  // the version is asked again
    fake().LinkUp(0, {3, 1, 0, 7});
    LONG state = 0;
    ASSERT_EQ(sim->GetSimulationState(0x11223344, 0x55667788, &state), S_OK);
    EXPECT_EQ(state, c.expected) << c.expected;
  }
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  fake().LinkDown();
  LONG state = 0;
  EXPECT_EQ(sim->GetSimulationState(0x11223344, 0x55667788, &state), link::E_KVO_NO_CONNECTION);
}

TEST_F(SimRig, AStartTakesTheControllersValuesAndTheStopSendsThemBack) {
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Running);
  EXPECT_TRUE(sim->valuesExchanged());

  const auto connects = Calls(C::Connect);
  ASSERT_EQ(connects.size(), 1u);
  // Connection ids carry a tag, and TagRequestId takes the kind of request out of it: the start
  // and the stop use different ones.
  EXPECT_EQ(TagRequestId(connects[0].id), kRequestIdStartTransfer);
  EXPECT_EQ(connects[0].rxId, kRxApplication);
  EXPECT_THAT(connects[0].data, ElementsAre(12, 5, 0, 10));
  // Every block answered (the header and two data blocks), the
  // controller's disconnect too.
  EXPECT_EQ(Calls(C::DataResponse).size(), 3u);
  EXPECT_EQ(Calls(C::DisconnectResponse).size(), 1u);
  // 0 asks for the version and 13 for the project ids; a start with values sends no command 2.
  EXPECT_THAT(Sent(kRxApplication), ElementsAre(ElementsAre(0), ElementsAre(13)));  // no mode change

  Variant ini, run, iniEx, runEx;
  ASSERT_EQ(sim->GetResourceValue(0x201, nullptr, &ini, &run, &iniEx, &runEx), S_OK);
  EXPECT_EQ(ini.vt, VT_BOOL);
  // The initial value is off and the run value on, so a mix-up of the two would show.
  EXPECT_EQ(std::make_pair(ini.boolVal != 0, run.boolVal != 0), std::make_pair(false, true));
  EXPECT_EQ(sim->GetResourceValue(0x999, nullptr, &ini, &run, &iniEx, &runEx), E_FAIL);

  // A second start of a running simulation does nothing; resuming a paused one neither.
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  ASSERT_EQ(sim->PauseSimulation(), S_OK);
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Running);
  EXPECT_EQ(Calls(C::Connect).size(), 1u);

  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  const auto stopConnects = Calls(C::Connect);
  ASSERT_EQ(stopConnects.size(), 2u);
  EXPECT_EQ(TagRequestId(stopConnects[1].id), kRequestIdStopTransfer);
  // Command 9 with the two ids, low byte first: 0x11223344 goes out as 0x44, 0x33, 0x22, 0x11.
  EXPECT_THAT(stopConnects[1].data, ElementsAre(9, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 2));
  // All values, without ids: the header, then the values in the order the
  // controller sent them.
  std::vector<Bytes> blocks;
  for (const auto& c : Calls(C::Data)) blocks.push_back(c.data);
  EXPECT_EQ(blocks, StandardStopBlocks());
  // At the stop the handler ends the connection; at the start the controller did, and the handler
  // only answered.
  EXPECT_EQ(Calls(C::Disconnect).size(), 1u);
  EXPECT_THAT(Sent(kRxApplication), ElementsAre(ElementsAre(0), ElementsAre(13)));  // no mode change either
}

TEST_F(SimRig, AControllerRunningAnotherProjectRefusesTheStart) {
  Connect();
  // Only the first id differs from that of the running project, which is enough for a refusal
  // before any connection is opened.
  auto other = kvo::com::MakeObject<FakeProject>(0x12345678, 0x55667788);
  EXPECT_EQ(sim->StartSimulation(other.Get()), link::E_KVO_OTHER_PROJECT);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
  EXPECT_THAT(fake().ConnectionCalls(), IsEmpty());
  EXPECT_EQ(sim->StartSimulation(nullptr), E_INVALIDARG);
}

TEST_F(SimRig, AControllerWithoutAProjectStartsWithValues) {
  Script([](ScriptedController& c) { c.running.reset(); });
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_TRUE(sim->valuesExchanged());
  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  // The ids sent at the stop are those the controller reported, not those of the project passed to
  // StartSimulation: with none running they are zero.
  EXPECT_THAT(Calls(C::Connect).back().data, ElementsAre(9, 0, 0, 0, 0, 0, 0, 0, 0, 2));
}

TEST_F(SimRig, AStartRefusedForValuesFallsBackToTheMessagePump) {
  // What the refusal carries decides the outcome: the script's default leads to the message pump,
  // while the {12, 3} of the next test makes the start fail.
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  EXPECT_FALSE(sim->valuesExchanged());
  EXPECT_EQ(Sent(kRxApplication).back(), (Bytes{2, 5, 0, 10}));
  ASSERT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_EQ(Sent(kRxApplication).back(), Bytes{3});
  // The one connect is the refused attempt of the start; the stop adds none, because there are no
  // values to return.
  EXPECT_EQ(Calls(C::Connect).size(), 1u);
  EXPECT_THAT(Calls(C::Disconnect), IsEmpty());  // a refused connect opens nothing
}

TEST_F(SimRig, AFailedStartLeavesTheHandlerStoppedAndTheConnectionClosed) {
  using Start = ScriptedController::Start;
  // One byte more and one byte less than the header announces. Both end in the same error: the
  // surplus shows as soon as it arrives, the shortage only when the controller disconnects.
  auto tooLong = StandardTable().Blocks();
  tooLong.back().push_back(0);
  auto tooShort = StandardTable().Blocks();
  tooShort.back().pop_back();
  // The handler closes the connection where it is still open when the start fails: no values came,
  // or too many. In the other cases it was refused or the controller has ended it already.
  const struct {
    const char* name;
    Start start;
    std::vector<Bytes> blocks;
    Bytes refusal;
    HRESULT expected;
    bool closes;  // the bridge ends the connection itself
  } cases[] = {
      {"refused", Start::Refuse, {}, {12, 3}, link::E_KVO_REFUSED, false},
      {"no values", Start::ConfirmOnly, {}, {}, link::E_KVO_TIMEOUT, true},
      {"ended at once", Start::DisconnectFirst, {}, {}, link::E_KVO_UNEXPECTED_EVENT, false},
      {"more than announced", Start::Table, tooLong, {}, link::E_KVO_TOO_MUCH_DATA, true},
      {"less than announced", Start::Table, tooShort, {}, link::E_KVO_TOO_MUCH_DATA, false},
      {"aborted", Start::Aborted, StandardTable().Blocks(), {}, link::E_KVO_UNEXPECTED_EVENT, false},
  };
  Connect();
  for (const auto& c : cases) {
    Script([&](ScriptedController& s) {
      s.start = c.start;
      s.startBlocks = c.blocks;
      s.startRefusalData = c.refusal;
    });
    // The recorded calls pile up over the cases, so the difference is what counts.
    const std::size_t before = Calls(C::Disconnect).size();
    std::chrono::milliseconds waited{};
    EXPECT_EQ(RunOnClock(clock, [&] { return sim->StartSimulation(project.Get()); }, &waited), c.expected) << c.name;
    EXPECT_EQ(sim->state(), CSim::State::Stopped) << c.name;
    EXPECT_EQ(Calls(C::Disconnect).size(), before + (c.closes ? 1 : 0)) << c.name;
    Variant a, b, x, y;
    // A partly received table must not stay behind: id 0x101 is in the standard table, and finding
    // it here would mean values from a failed start.
    EXPECT_EQ(sim->GetResourceValue(0x101, nullptr, &a, &b, &x, &y), E_FAIL) << c.name;
  }
  // A stop of a stopped handler sends nothing.
  const std::size_t sent = fake().Requests().size();
  EXPECT_EQ(sim->StopSimulation(nullptr, 0), S_OK);
  EXPECT_EQ(fake().Requests().size(), sent);
}

TEST_F(SimRig, AConnectConfirmedAfterTheStartGaveUpIsClosed) {
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Silent; });
  Connect();
  std::chrono::milliseconds waited{};
  EXPECT_EQ(RunOnClock(clock, [&] { return sim->StartSimulation(project.Get()); }, &waited), link::E_KVO_TIMEOUT);
  // The wait for a connect is shorter than the 15 seconds allowed for a request.
  EXPECT_GE(waited, 5000ms);
  EXPECT_THAT(Calls(C::Disconnect), IsEmpty());
  const auto connects = Calls(C::Connect);
  ASSERT_EQ(connects.size(), 1u);
  // The confirm arrives after the start has returned and names connection 31. Nobody waits for it
  // any more, so the handler has to close it or it would stay open.
  fake().SendConnectConfirm(connects[0].id, 31, 0, {});
  const auto closed = Calls(C::Disconnect);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].id, 31);
  EXPECT_EQ(sim->state(), CSim::State::Stopped);
}

// The controller did not take the values: it still simulates, and the
// next stop sends them again.
TEST_F(SimRig, AFailedStopKeepsTheHandlerRunningAndTheNextStopSendsTheValues) {
  // A refusal with a reason gives the code of that reason, one without data the general
  // E_KVO_REFUSED. The last two cases fail later, after the connection has been accepted.
  const struct {
    const char* name;
    std::function<void(ScriptedController&)> script;
    HRESULT expected;
  } cases[] = {
      {"refused", [](ScriptedController& c) { c.refuseStop = true; }, link::E_KVO_NAK_3},
      {"refused without a reason",
       [](ScriptedController& c) {
         c.refuseStop = true;
         c.stopRefusalData = {};
       },
       link::E_KVO_REFUSED},
      {"block not confirmed", [](ScriptedController& c) { c.confirmStopData = false; }, link::E_KVO_TIMEOUT},
      {"end not confirmed", [](ScriptedController& c) { c.confirmStopDisconnect = false; },
       link::E_KVO_UNEXPECTED_EVENT},
  };
  Connect();
  for (const auto& c : cases) {
    // Back to the default script, so that the start succeeds; the fault is set only after it and
    // thus strikes the stop alone.
    Script([](ScriptedController& s) { s = ScriptedController{}; });
    ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK) << c.name;
    Script(c.script);
    std::chrono::milliseconds waited{};
    EXPECT_EQ(RunOnClock(clock, [&] { return sim->StopSimulation(nullptr, 0); }, &waited), c.expected) << c.name;
    // Staying in Running is what lets the repeated stop send: on a Stopped handler it would return
    // S_OK and send nothing.
    EXPECT_EQ(sim->state(), CSim::State::Running) << c.name;
    Script([](ScriptedController& s) { s = ScriptedController{}; });
    const std::size_t connects = Calls(C::Connect).size();
    EXPECT_EQ(RunOnClock(clock, [&] { return sim->StopSimulation(nullptr, 0); }, &waited), S_OK) << c.name;
    EXPECT_EQ(sim->state(), CSim::State::Stopped) << c.name;
    EXPECT_EQ(Calls(C::Connect).size(), connects + 1) << c.name;  // the values went again
  }
}

TEST_F(SimRig, InputsReportEveryChangedBitInOrder) {
  // The refused transfer puts the simulation into message-pump mode, so no values are there to
  // compare the first inputs with.
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Connect();
  // Not running: the controller's datagrams are not looked at.
  std::array<BYTE, 16> bits{};
  bits[0] = 0x01;
  // Input 0 is on in this datagram. It must not be remembered either: once the simulation runs,
  // input 0 is still reported as a change.
  fake().SendDataIndication(kRxSimulation, InputStatus(bits));
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  recorder->Clear();

  // Started without values: the first status compares with all inputs off.
  bits = {};
  bits[0] = 0x81;   // inputs 0 and 7
  bits[15] = 0x80;  // input 127
  fake().SendDataIndication(kRxSimulation, InputStatus(bits));
  // Input n is bit n % 8 of byte n / 8, and changes are reported from the lowest number up: 0x81
  // in byte 0 gives 0 and 7, 0x80 in byte 15 gives 127.
  EXPECT_THAT(recorder->Calls(), ElementsAre(In(0, 1), In(7, 1), In(127, 1)));
  recorder->Clear();
  fake().SendDataIndication(kRxSimulation, InputStatus(bits));  // the same again: nothing
  EXPECT_THAT(recorder->Calls(), IsEmpty());

  // The ignored datagrams carry the same new bits as the good one after them. Had one been stored
  // quietly, the good one would have no change left to report.
  bits[0] = 0x02;
  // Other senders, other sizes and other headers are ignored.
  auto status = InputStatus(bits);
  fake().SendDataIndication(2, status);
  auto longer = status;
  longer.push_back(0);
  fake().SendDataIndication(kRxSimulation, longer);
  auto otherHeader = status;
  otherHeader[4] = 0x07;
  fake().SendDataIndication(kRxSimulation, otherHeader);
  EXPECT_THAT(recorder->Calls(), IsEmpty());
  fake().SendDataIndication(kRxSimulation, status);
  // From 0x81 to 0x02: inputs 0 and 7 go off and input 1 goes on. Input 127 is still on and is not
  // mentioned.
  EXPECT_THAT(recorder->Calls(), ElementsAre(In(0, 0), In(1, 1), In(7, 0)));

  // Paused: not looked at either.
  recorder->Clear();
  ASSERT_EQ(sim->PauseSimulation(), S_OK);
  // With all inputs off, this status would report inputs 1 and 127 if it were looked at.
  fake().SendDataIndication(kRxSimulation, InputStatus({}));
  EXPECT_THAT(recorder->Calls(), IsEmpty());
}

TEST_F(SimRig, AStartWithValuesComparesTheFirstInputsWithTheControllersValues) {
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  recorder->Clear();
  std::array<BYTE, 16> bits{};
  bits[0] = 0x20;  // input 5, as the value table had it
  bits[1] = 0x01;  // input 8
  fake().SendDataIndication(kRxSimulation, InputStatus(bits));
  // Input 5 was already on in the values fetched at the start, so only input 8 is a change. After
  // a start without values both would be reported.
  EXPECT_THAT(recorder->Calls(), ElementsAre(In(8, 1)));
}

TEST_F(SimRig, AFaultyClientDoesNotStopTheScan) {
  kvo::testing::TempDir dir{"sim-log"};
  sim->SetLogPath(dir.path() / "log.txt");
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  recorder->Clear();
  // The recorder throws when input 3 is reported, in the middle of the three changes.
  recorder->throwOn = 3;
  std::array<BYTE, 16> bits{};
  bits[0] = 0x1C;  // inputs 2, 3 and 4
  fake().SendDataIndication(kRxSimulation, InputStatus(bits));
  // The exception is caught for the single report: input 3 is lost, input 4 still arrives.
  EXPECT_THAT(recorder->Calls(), ElementsAre(In(2, 1), In(4, 1)));
  // The update mode select is reported as an input too, under a number just past the real ones,
  // 128. Its report is guarded separately and logged under its own name.
  recorder->throwOn = link::kUpdateModeSelectInput;
  fake().SendDataIndication(kRxSimulation, UpdateModeSelect(1));
  std::ifstream in(dir.path() / "log.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("CSim::UpdateInputStatus() - EXCEPTION_ACCESS_VIOLATION\r\n"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("CSim::UpdateUpdateModeSelect() - EXCEPTION_ACCESS_VIOLATION\r\n"));
}

TEST_F(SimRig, TheUpdateModeSelectIsReportedOnceAcrossSimulations) {
  Script([](ScriptedController& c) { c.start = ScriptedController::Start::Refuse; });
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  recorder->Clear();
  // The first 1 and the first 0 are changes, their repeats are not. 5 is neither on nor off: it is
  // not reported, and the remembered value stays 0.
  for (BYTE v : {1, 1, 0, 0, 5}) fake().SendDataIndication(kRxSimulation, UpdateModeSelect(v));
  EXPECT_THAT(recorder->Calls(), ElementsAre(In(128, 1), In(128, 0)));
  EXPECT_EQ(LastUpdateModeSelect(), 0);

  // The next simulation, on a handler of its own, hears the same value as
  // nothing new.
  ASSERT_EQ(sim->Uninitialize(), S_OK);
  // A new handler object, yet the last value is still known: it is kept outside the handler,
  // unlike the state of the ordinary inputs.
  sim = kvo::com::MakeObject<CSim>();
  recorder->Clear();
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  fake().SendDataIndication(kRxSimulation, UpdateModeSelect(0));
  fake().SendDataIndication(kRxSimulation, UpdateModeSelect(1));
  // Connect after the Clear has recorded the link coming up; Inputs() leaves such calls out. The 0
  // is the value already remembered, so only the 1 is reported.
  EXPECT_THAT(recorder->Inputs(), ElementsAre(In(128, 1)));
}

TEST_F(SimRig, LeavingARunningSimulationReturnsTheControllerToNormalMode) {
  Connect();
  ASSERT_EQ(sim->StartSimulation(project.Get()), S_OK);
  Variant a, b, x, y;
  ASSERT_EQ(sim->GetResourceValue(0x101, nullptr, &a, &b, &x, &y), S_OK);
  ASSERT_EQ(sim->Uninitialize(), S_OK);
  // Command 3 goes out even though this simulation was started with values, where StopSimulation
  // would send them over a connection.
  EXPECT_EQ(Sent(kRxApplication).back(), Bytes{3});
  EXPECT_EQ(fake().RemovedClients().size(), 1u);
  EXPECT_EQ(sim->state(), CSim::State::NotInitialised);
  // The id was found before Uninitialize; the values are dropped on leaving, so a later simulation
  // cannot see them.
  EXPECT_EQ(sim->GetResourceValue(0x101, nullptr, &a, &b, &x, &y), E_FAIL);
}

}  // namespace
}  // namespace kvo::access::test
