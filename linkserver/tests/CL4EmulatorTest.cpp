// The transport layer with its link layer against the controller emulator
// over a pseudo-terminal, with the real threads and clock.

#include <condition_variable>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/l4/CL4.h"
#include "kvo/registry/Registry.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using emulator::ControllerEmulator;
using emulator::Direction;
using emulator::EmulatorOptions;
using emulator::TransportAnswer;
using emulator::TransportRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace gate = kvo::gate;

constexpr int kPort = 4;

EmulatorOptions TransportOptions() {
  EmulatorOptions o;
  o.transport = true;
  o.firstConnectionId = 20;  // the controller's ids need the extension byte
  return o;
}

// Fixture joining a real CL4 to the emulator. The layer's callback appends each client message to
// `got` under `mutex`, and the test thread takes messages out with Next; what went over the line
// is checked on the emulator's side with FromPc and Connections.
class L4Emulator : public ::testing::Test {
 protected:
  L4Emulator() : emu(TransportOptions()) {}

  void SetUp() override {
    ASSERT_TRUE(emu.ok());
    // Start is given only the port number, so the path of the pseudo-terminal has to be under that
    // number in the registry first.
    ASSERT_TRUE(kvo::reg::SetPortDevice(kPort, emu.SlavePath()));
    Settings s = test::FastSettings();
    s.L4_NoResponseFromClientTimeout = 500;
    l4 = std::make_unique<CL4>(s);
    ASSERT_EQ(l4->Start(kPort,
                        [this](ClientMessage&& m) {
                          {
                            // The block ends before the notify, so the woken test thread does not
                            // run straight into a mutex that is still held.
                            std::lock_guard lock(mutex);
                            got.push_back(std::move(m));
                          }
                          changed.notify_all();
                        }),
              0u);
    ASSERT_EQ(l4->RegisterClient(&client), 0u);
    // The link comes up in the background after Start. Each test can count on it being up and send
    // its first request at once.
    ASSERT_TRUE(Wait([&] { return l4->IsLinkUp(); }));
  }
  void TearDown() override {
    // The layer has to go first. Its callback uses `mutex`, `changed` and `got`, which are
    // declared after `l4` and so would be destroyed before it if this were left to the destructor.
    l4.reset();
    EXPECT_THAT(emu.Violations(), IsEmpty());
  }

  static bool Wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns true without a
    // sleep.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The first message of a kind (waiting for it); removes it.
  std::optional<ClientMessage> Next(std::int32_t kind, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex);
    std::optional<ClientMessage> found;
    // The predicate runs with the lock held and before the first wait, so a message that came
    // before the call is found too, and the erase cannot collide with the callback. Messages of
    // other kinds stay queued for a later Next.
    changed.wait_for(lock, timeout, [&] {
      for (auto it = got.begin(); it != got.end(); ++it) {
        if (it->kind == kind) {
          found = std::move(*it);
          got.erase(it);
          return true;
        }
      }
      return false;
    });
    // Empty after a time-out, which is why the tests assert on the result before they read it.
    return found;
  }

  ControllerEmulator emu;  // outlives the link layer, which holds its line
  std::unique_ptr<CL4> l4;
  std::uint32_t client = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ClientMessage> got;
};

TEST_F(L4Emulator, ATransactionIsAnsweredAfterTheControllerWasBusyTwice) {
  // The controller is to be busy 2 times and then respond, so the request is seen 2 + 1 = 3 times
  // below.
  emu.SetTransportAnswer(2, TransportRequest::Data, {TransportAnswer::Respond, 2, Bytes{0x2D, 1, 2}});
  Backoff backoff;
  backoff.l4Time = 100;
  ASSERT_EQ(l4->DataRequest(client, 2, Bytes{0x0D}, true, 77, backoff), 0u);
  const auto m = Next(CM_DATA_CONFIRM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 77);
  EXPECT_EQ(m->value, 0);
  EXPECT_THAT(m->data, ElementsAre(0x2D, 1, 2));
  const auto asked = emu.FromPc(0x70);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].bytes, asked[2].bytes);  // the same transaction each time
  EXPECT_THAT(asked[0].payload, ElementsAre(0x0D));
  // Receiver 2 is addressed on the line as 2 + 32 = 34.
  EXPECT_EQ(asked[0].second, 2 + 32);
}

TEST_F(L4Emulator, AConnectionsWholeLife) {
  ASSERT_EQ(l4->ConnectRequest(client, 5, 2, Bytes{0xA1}, {}), 0u);
  auto m = Next(CM_CONNECT_CONFIRM);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->value, 0);
  // The connection has two ids: this one, which the client passes in each later call, and the
  // controller's, which starts at 20 here and goes into the frames sent to it.
  const std::int32_t own = m->extra;
  ASSERT_EQ(emu.Connections().size(), 1u);
  EXPECT_EQ(emu.Connections()[0].pcId, own);

  ASSERT_EQ(l4->ConnectionDataRequest(client, own, Bytes{1, 2, 3}, {}), 0u);
  m = Next(CM_CONNECTIONDATA_CONFIRM);
  ASSERT_TRUE(m);
  // With no answer set, the emulator sends the request's data back.
  EXPECT_THAT(m->data, ElementsAre(1, 2, 3));
  EXPECT_EQ(emu.FromPc(0xB0).at(0).id, 20);  // named by the controller's id

  emu.SendConnectionData(static_cast<std::uint8_t>(own), Bytes{9});
  m = Next(CM_CONNECTIONDATA_INDICATION);
  ASSERT_TRUE(m);
  EXPECT_THAT(m->data, ElementsAre(9));
  ASSERT_EQ(l4->ConnectionDataResponse(client, own, Bytes{8}, {}), 0u);
  // No confirmation to the client is awaited for a response, so its arrival at the emulator is the
  // sign that it went out.
  ASSERT_TRUE(emu.WaitUntil([&] { return emu.FromPc(0xA0).size() == 1; }, 20s));
  EXPECT_THAT(emu.FromPc(0xA0)[0].payload, ElementsAre(8));

  ASSERT_EQ(l4->DisconnectRequest(client, own, Bytes{0xEE}, {}), 0u);
  m = Next(CM_DISCONNECT_CONFIRM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, own);
  EXPECT_THAT(m->data, ElementsAre(0xEE));
  EXPECT_THAT(emu.Connections(), IsEmpty());
}

TEST_F(L4Emulator, ARefusedConnectHandsTheReasonOn) {
  emu.SetTransportAnswer(3, TransportRequest::Connect, {TransportAnswer::Refuse, 0, Bytes{0x01, 0x06}});
  ASSERT_EQ(l4->ConnectRequest(client, 6, 3, Bytes{}, {}), 0u);
  const auto m = Next(CM_CONNECT_CONFIRM);
  ASSERT_TRUE(m);
  // A refusal comes as the same kind of message as a success; only a value other than 0 tells them
  // apart.
  EXPECT_EQ(m->value, gate::CommandFailed_Refused);
  EXPECT_THAT(m->data, ElementsAre(0x01, 0x06));
}

TEST_F(L4Emulator, AControllerRequestTheClientLeavesUnansweredTimesOut) {
  // Address 0x20 reaches the one client registered in SetUp; 5 is the controller's transaction
  // number, handed on in `value`.
  emu.StartDataRequest(0x20, 5, Bytes{0x44});
  const auto m = Next(CM_DATA_INDICATION);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, 5);
  EXPECT_EQ(m->extra, 1);
  EXPECT_THAT(m->data, ElementsAre(0x44));
  // After the 500 ms set in SetUp the layer itself ends the transaction towards the controller,
  // under the same number 5.
  ASSERT_TRUE(emu.WaitUntil([&] { return !emu.FromPc(0x60).empty(); }, 20s));
  EXPECT_EQ(emu.FromPc(0x60)[0].id, 5);
  // An answer names the request by the message's `id`, not by the controller's 5. It comes too
  // late here and is turned down, so no response goes out.
  EXPECT_EQ(l4->DataResponse(client, m->id, Bytes{1}, {}), l4err::kNothingToAnswer);
  EXPECT_THAT(emu.FromPc(0x50), IsEmpty());
}

TEST_F(L4Emulator, TheControllerEndsConnectionsAndIsRefusedWhatTheLayerCannotTake) {
  std::vector<std::int32_t> own;
  // Two connections, because each is ended in its own way: the first by a disconnect, the second
  // by an abort.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(l4->ConnectRequest(client, 10 + i, 2, Bytes{}, {}), 0u);
    const auto m = Next(CM_CONNECT_CONFIRM);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->value, 0);
    own.push_back(m->extra);
  }
  // A disconnect the client answers.
  emu.SendDisconnect(static_cast<std::uint8_t>(own[0]), Bytes{0x42});
  auto m = Next(CM_DISCONNECT_INDICATION);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, own[0]);
  ASSERT_EQ(l4->DisconnectResponse(client, own[0], Bytes{}, {}), 0u);
  // An abort.
  emu.SendAbort(static_cast<std::uint8_t>(own[1]));
  m = Next(CM_DISCONNECTED_INDICATION);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, own[1]);
  // An abort carries no data to hand on; the client sees it as a time-out and has nothing to
  // answer.
  EXPECT_EQ(m->value, gate::CommandFailed_Timeout);
  // Waits for both ends of the story: the emulator holds no connection any more, and the answer to
  // its disconnect has come in.
  ASSERT_TRUE(emu.WaitUntil([&] { return emu.Connections().empty() && !emu.FromPc(0x20).empty(); }, 20s));

  // What does not parse is dropped; a request for no client and a connect
  // from the controller are refused.
  emu.SendPdu({0x7F});
  emu.StartDataRequest(0x25, 3, Bytes{});
  emu.SendPdu({0xF4, 0x22});
  // The refusals carry the numbers of what they refuse: 3 from the data request and 4 from the low
  // half of 0xF4. Both come after the unparsable PDU, which shows that the layer went on
  // receiving.
  ASSERT_TRUE(emu.WaitUntil([&] { return !emu.FromPc(0x00).empty() && !emu.FromPc(0x10).empty(); }, 20s));
  EXPECT_EQ(emu.FromPc(0x00)[0].id, 3);
  EXPECT_EQ(emu.FromPc(0x10)[0].id, 4);
  EXPECT_TRUE(l4->IsLinkUp());
}

}  // namespace
}  // namespace kvo::linkserver
