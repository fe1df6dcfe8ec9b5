// The transport layer over a fake link layer, with the timer driven by
// hand: 100 ms ticks are counted, not waited for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeLink.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/l4/CL4.h"
#include "l4/Pdu.h"

namespace kvo::linkserver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeLink;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace gate = kvo::gate;

// The transport layer is itself a client of the link layer. Messages pushed up must carry this id,
// and the frames CL4 sends are checked to carry it too.
constexpr std::uint32_t kTransport = 1;

// Runs a started CL4 with two registered clients, a and b, on one thread. Client calls leave
// frames in the fake link, FromController and Outcome feed answers back up, Tick moves time on,
// and Take collects what the client callback was given. Tests that need an unstarted CL4 use plain
// TEST instead, because SetUp has already called Start.
class L4 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two separate limits run in these tests: a client gets 10 ticks to answer the controller, and
    // the controller gets 30 ticks to answer a client.
    settings.L4_NoResponseFromClientTimeout = 1000;  // 10 ticks
    L4Options options;
    options.manualClock = true;
    options.answerLimitMs = 3000;  // 30 ticks
    l4 = std::make_unique<CL4>(
        settings, [s = shared](const Settings&) { return std::make_unique<FakeLink>(s); }, options);
    // One callback serves both clients, so tests tell them apart by the clientId in the message.
    ASSERT_EQ(l4->Start(1,
                        [this](ClientMessage&& m) {
                          std::lock_guard lock(mutex);
                          got.push_back(std::move(m));
                        }),
              0u);
    // The order matters: a takes table index 0 and b index 1, which the controller addresses as
    // 0x20 and 0x21.
    a = AddClient();
    b = AddClient();
  }

  std::uint32_t AddClient() {
    std::uint32_t id = 0;
    EXPECT_EQ(l4->RegisterClient(&id), 0u);
    return id;
  }

  // Returns a copy made under the lock, so callers can go through the frames while holding
  // nothing.
  std::vector<FrameRequest> Frames() {
    std::lock_guard lock(shared->mutex);
    return shared->frames;
  }
  std::size_t FrameCount() { return Frames().size(); }
  Bytes LastFrame() {
    auto f = Frames();
    return f.empty() ? Bytes{} : f.back().data;
  }
  // Used with a FrameCount taken before a step, to show exactly what that step sent. An empty
  // result means it sent nothing.
  std::vector<Bytes> FramesSince(std::size_t n) {
    std::vector<Bytes> out;
    auto f = Frames();
    for (std::size_t i = n; i < f.size(); ++i) out.push_back(f[i].data);
    return out;
  }

  // Queues a message as if the link had delivered it, then lets CL4 work on it right away. Callers
  // read the outcome with Take or Frames straight after, without waiting, so the Pump cannot be
  // left out.
  void Push(LinkMessage m) {
    shared->messages->Push(std::move(m));
    l4->Pump();
  }
  void FromController(Bytes pdu) {
    LinkMessage m;
    m.clientId = kTransport;
    m.kind = MSG_FRAME_RECEIVED;
    m.sender = 1;
    m.data = std::move(pdu);
    Push(std::move(m));
  }
  // Reports what became of a sent frame. The requestId has to be the one found in that frame,
  // since it is what leads the outcome back to its transaction or connection.
  void Outcome(std::uint32_t requestId, std::int32_t result) {
    LinkMessage m;
    m.clientId = kTransport;
    m.kind = MSG_SEND_RESULT;
    m.value = result;
    m.requestId = static_cast<std::int32_t>(requestId);
    Push(std::move(m));
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) l4->Tick();
  }

  // Empties the list as it reads, so each call shows just what arrived since the last one. A
  // message left untaken turns up in a later check.
  std::vector<ClientMessage> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(got, {});
  }
  // Expects exactly one message. With none it records the failure and hands back a default
  // message, so the caller can go on without touching an empty vector.
  ClientMessage TakeOne() {
    auto all = Take();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? ClientMessage{} : all.front();
  }

  // Sends to receiver 2 and asks for an answer; the `true` separates a transaction from a
  // datagram. The return value is the call's own error code, while the result comes later as a
  // CM_DATA_CONFIRM with this requestId.
  std::uint32_t Transaction(std::uint32_t client, std::int32_t requestId, Bytes data = {1, 2},
                            Backoff backoff = {}) {
    return l4->DataRequest(client, 2, data, true, requestId, backoff);
  }
  // An accepted connection: its own id; the peer's id is `peer`.
  std::uint8_t Connected(std::uint32_t client, std::int32_t requestId, std::uint8_t peer) {
    // ConnectRequest returns an error code and no id, so the connection's own id is read back from
    // the frame it sent. That works only while the connect is the last frame. TakeOne also needs
    // the message list to be empty beforehand, and leaves it empty for the test.
    EXPECT_EQ(l4->ConnectRequest(client, requestId, 2, Bytes{9}, {}), 0u);
    const std::uint8_t own = ParsePdu(LastFrame())->id;
    FromController(BuildPdu(PDU_CONNECT_ACCEPT, own, peer, {}));
    const auto m = TakeOne();
    EXPECT_EQ(m.kind, CM_CONNECT_CONFIRM);
    EXPECT_EQ(m.value, 0);
    return own;
  }

  Settings settings;
  // CL4 owns the FakeLink it gets from the factory, so this shared state is the test's way in to
  // read sent frames, queue messages and change the link's condition.
  std::shared_ptr<FakeLink::Shared> shared = std::make_shared<FakeLink::Shared>();
  std::unique_ptr<CL4> l4;
  std::mutex mutex;
  std::vector<ClientMessage> got;
  std::uint32_t a = 0, b = 0;
};

// The type sits in the high four bits and the id in the low four. A low half of 15 means the id
// follows in the next byte, so 14 gives 0x7E alone, but 15 gives 0x7F, 15 and 200 gives 0xDF, 200.
TEST(L4Pdu, IdsFromFifteenTravelInAByteOfTheirOwn) {
  struct Case {
    std::uint8_t type, id;
    // A field that just some types have, placed after the id and before the payload. Without it
    // the payload moves up by one byte.
    std::optional<std::uint8_t> second;
    Bytes payload, wire;
  } cases[] = {
      {PDU_DATA_REQUEST, 0, 0x22, {7}, {0x70, 0x22, 7}},
      {PDU_DATA_REQUEST, 14, 0x22, {}, {0x7E, 0x22}},
      {PDU_DATA_REQUEST, 15, 0x22, {7}, {0x7F, 15, 0x22, 7}},
      {PDU_CONNECT_ACCEPT, 200, 31, {1, 2}, {0xDF, 200, 31, 1, 2}},
      {PDU_CONNDATA_REQUEST, 255, std::nullopt, {5}, {0xBF, 255, 5}},
      {PDU_DATA_BUSY, 3, std::nullopt, {}, {0x63}},
  };
  // Each case goes both ways, built to bytes and parsed back, so the two functions cannot drift
  // apart unnoticed.
  for (const auto& c : cases) {
    EXPECT_EQ(BuildPdu(c.type, c.id, c.second, c.payload), c.wire) << int(c.type) << "/" << int(c.id);
    const auto p = ParsePdu(c.wire);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->id, c.id);
    // A type without the second field parses with 0 there, so callers have to go by the type to
    // know whether the value means anything.
    EXPECT_EQ(p->second, c.second.value_or(0));
    EXPECT_EQ(p->payload, c.payload);
  }
  // Frames that do not parse: nothing, an id or second field cut off, the
  // type that is never valid.
  for (const Bytes& bad : {Bytes{}, Bytes{0x7F}, Bytes{0x70}, Bytes{0xDF, 20}, Bytes{0x40, 1, 2}}) {
    EXPECT_FALSE(ParsePdu(bad)) << ::testing::PrintToString(bad);
  }
}

TEST_F(L4, TransactionIdsFromFifteenUseTheExtensionByte) {
  // Nothing answers, so all 15 stay open and each needs an id of its own. The payload repeats the
  // loop number to show which frame belongs to which call.
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(Transaction(a, 100 + i, {static_cast<std::uint8_t>(i)}), 0u);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 15u);
  // Receiver numbers travel raised by 32: the client's receiver 2 goes out as 34.
  EXPECT_THAT(frames[0].data, ElementsAre(0x71, 2 + 32, 1));  // the first id given is 1
  EXPECT_THAT(frames[13].data, ElementsAre(0x7E, 2 + 32, 14));
  EXPECT_THAT(frames[14].data, ElementsAre(0x7F, 15, 2 + 32, 15));
  EXPECT_EQ(frames[14].clientId, kTransport);
  EXPECT_EQ(frames[14].destination, 1);  // the controller's transport entity

  // A response to transaction 15, with the id again in its own byte. It must come back under the
  // client's number, 100 + 15 = 115, and not under the transaction id.
  FromController({0x5F, 15, 0xAA, 0xBB});
  const auto m = TakeOne();
  EXPECT_EQ(m.clientId, a);
  EXPECT_EQ(m.kind, CM_DATA_CONFIRM);
  EXPECT_EQ(m.id, 115);
  EXPECT_EQ(m.value, 0);
  EXPECT_THAT(m.data, ElementsAre(0xAA, 0xBB));
}

// Three kinds of answer end a transaction with one confirmation. Busy with a retry left is the
// exception: the client hears nothing, as the request is still going to be repeated.
TEST_F(L4, AnswersToATransaction) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::int32_t retries;
    bool confirmed;
    std::int32_t result;
    Bytes data;
  } cases[] = {
      {"response", PDU_DATA_RESPONSE, 5, true, 0, {4, 5}},
      {"reject", PDU_DATA_REJECT, 5, true, gate::CommandFailed_Rejected, {}},
      {"busy, no retries left", PDU_DATA_BUSY, 0, true, gate::CommandFailed_Busy, {}},
      {"busy, retries left", PDU_DATA_BUSY, 1, false, 0, {}},
  };
  std::int32_t request = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Backoff backoff;
    backoff.l4Retries = c.retries;
    ASSERT_EQ(Transaction(a, ++request, {1}, backoff), 0u);
    // Taken from the frame because the call does not return it, and the controller's answer must
    // name it.
    const std::uint8_t tid = ParsePdu(LastFrame())->id;
    // The same two payload bytes go with every type, which shows that only a response passes its
    // data on; a reject or busy confirms with none.
    FromController(BuildPdu(c.type, tid, std::nullopt, Bytes{4, 5}));
    const auto all = Take();
    ASSERT_EQ(all.size(), c.confirmed ? 1u : 0u);
    if (c.confirmed) {
      EXPECT_EQ(all[0].id, request);
      EXPECT_EQ(all[0].value, c.result);
      EXPECT_EQ(all[0].data, c.data);
    }
  }
  // An answer for no open transaction reaches nobody.
  FromController({0x5E, 1});
  EXPECT_TRUE(Take().empty());
}

// Two retries mean three sendings in all. Each busy answer starts a new wait of three ticks, and
// the third one finds no retry left and ends the transaction.
TEST_F(L4, BusyTransactionGoesOutAgainAfterTheBackoffUntilTheRetriesAreSpent) {
  Backoff backoff;
  backoff.l4Retries = 2;
  backoff.l4Time = 300;  // 3 ticks
  ASSERT_EQ(Transaction(a, 7, {1, 2, 3}, backoff), 0u);
  const auto first = Frames().back();
  const std::uint8_t tid = ParsePdu(first.data)->id;
  for (int round = 0; round < 2; ++round) {
    // Putting the id straight into the type byte works only below 15, which holds for the first id
    // of a new CL4.
    FromController({static_cast<std::uint8_t>(PDU_DATA_BUSY | tid)});
    Tick(2);
    // In round 0 one frame is out after two ticks and two after the third; in round 1 the counts
    // are two and three. The early check catches a repeat that goes out too soon.
    EXPECT_EQ(FrameCount(), 1u + round);
    Tick();
    ASSERT_EQ(FrameCount(), 2u + round);
    EXPECT_EQ(Frames().back().data, first.data);  // same transaction id
    // The repeat keeps the link request id as well, so a later outcome for it still finds this
    // transaction.
    EXPECT_EQ(Frames().back().requestId, first.requestId);  // same sequence
  }
  EXPECT_TRUE(Take().empty());
  FromController({static_cast<std::uint8_t>(PDU_DATA_BUSY | tid)});
  const auto m = TakeOne();
  EXPECT_EQ(m.id, 7);
  EXPECT_EQ(m.value, gate::CommandFailed_Busy);
}

// Three different waits run out together: a transaction, data on an open connection and a connect
// not yet accepted. All start at tick 0, so nothing may come at tick 29 and everything at tick 30.
TEST_F(L4, LostAnswersAreConfirmedAtTheTimeLimit) {
  ASSERT_EQ(Transaction(a, 1), 0u);
  const std::uint8_t own = Connected(b, 2, 40);
  ASSERT_EQ(l4->ConnectionDataRequest(b, own, Bytes{1}, {}), 0u);
  ASSERT_EQ(l4->ConnectRequest(b, 3, 2, Bytes{}, {}), 0u);
  const std::uint8_t waiting = ParsePdu(LastFrame())->id;
  const std::size_t before = FrameCount();
  Tick(29);
  EXPECT_TRUE(Take().empty());
  Tick();
  auto all = Take();
  ASSERT_EQ(all.size(), 3u);
  // Sorted by kind because the test does not rely on the order in which the three expire. This
  // loses nothing, as each wait ends with a different kind.
  std::map<std::int32_t, ClientMessage> byKind;
  for (auto& m : all) byKind[m.kind] = m;
  EXPECT_EQ(byKind[CM_DATA_CONFIRM].id, 1);
  EXPECT_EQ(byKind[CM_DATA_CONFIRM].value, gate::CommandFailed_Timeout);
  // An open connection is named by its own id, while the unaccepted connect below is named by the
  // client's request number, the only one the client knows so far.
  EXPECT_EQ(byKind[CM_DISCONNECTED_INDICATION].id, own);
  EXPECT_EQ(byKind[CM_DISCONNECTED_INDICATION].value, gate::CommandFailed_Timeout);
  EXPECT_EQ(byKind[CM_CONNECT_CONFIRM].id, 3);
  EXPECT_EQ(byKind[CM_CONNECT_CONFIRM].value, gate::CommandFailed_Timeout);
  // The controller hears that both connections are gone.
  EXPECT_THAT(FramesSince(before), ::testing::UnorderedElementsAre(BuildPdu(PDU_CONNECTION_ABORT, own, {}, {}),
                                                                     BuildPdu(PDU_CONNECTION_ABORT, waiting, {}, {})));
  // The slots are free again.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Transaction(a, 10 + i), 0u);
}

// The client table index is the destination less 0x20. 0x25 is index 5, which nobody holds, 0x1F
// and 0x00 lie below the table, and 0x34 is index 20, one past its last entry.
TEST_F(L4, ControllerRequestsReachTheClientAtTheirTableIndex) {
  struct Case {
    std::uint8_t destination;
    std::optional<std::uint32_t> client;  // none: refused
  } cases[] = {{0x20, a}, {0x21, b}, {0x25, std::nullopt}, {0x1F, std::nullopt}, {0x00, std::nullopt},
               {0x34, std::nullopt}};
  std::uint8_t tid = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.destination));
    // A new id per case, from 4 to 9. All stay below 15, so the expected reject fits in one byte.
    ++tid;
    const std::size_t before = FrameCount();
    FromController(BuildPdu(PDU_DATA_REQUEST, tid, c.destination, Bytes{0x11}));
    const auto all = Take();
    if (c.client) {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].clientId, *c.client);
      EXPECT_EQ(all[0].kind, CM_DATA_INDICATION);
      // The client sees the controller's transaction id here, but has to answer with the response
      // id in m.id.
      EXPECT_EQ(all[0].value, tid);
      EXPECT_EQ(all[0].extra, 1);  // an answer is expected
      EXPECT_NE(all[0].id, 0);     // the response id
      EXPECT_THAT(all[0].data, ElementsAre(0x11));
      EXPECT_EQ(FrameCount(), before);
    } else {
      EXPECT_TRUE(all.empty());
      // The controller is told at once instead of being left to time out, and no client learns of
      // the request.
      EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{static_cast<std::uint8_t>(PDU_DATA_REJECT | tid)}));
    }
  }
}

// A request from the controller can be answered once, by the client it went to, and within 10
// ticks. After that the controller gets busy and the response id is dead.
TEST_F(L4, ClientAnswersInTimeOrTheControllerHearsBusy) {
  FromController(BuildPdu(PDU_DATA_REQUEST, 8, 0x20, {}));
  const std::int32_t answered = TakeOne().id;
  FromController(BuildPdu(PDU_DATA_REQUEST, 9, 0x20, {}));
  const std::int32_t late = TakeOne().id;

  ASSERT_EQ(l4->DataResponse(a, answered, Bytes{0x42}, {}), 0u);
  // Type 0x50 with the controller's transaction id 8. Unlike the request, a response carries no
  // receiver byte.
  EXPECT_EQ(LastFrame(), (Bytes{0x58, 0x42}));
  EXPECT_EQ(l4->DataResponse(a, answered, Bytes{}, {}), l4err::kNothingToAnswer);
  // The refused attempt by b must not use up the request: it stays open for a, as the busy sent
  // below shows.
  EXPECT_EQ(l4->DataResponse(b, late, Bytes{}, {}), l4err::kNothingToAnswer);  // not b's

  Tick(9);
  const std::size_t before = FrameCount();
  Tick();
  // Busy, 0x60, with transaction id 9. The request answered earlier sends nothing here, since its
  // wait ended with the answer.
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{0x69}));
  EXPECT_EQ(l4->DataResponse(a, late, Bytes{1}, {}), l4err::kNothingToAnswer);
}

// The 20 places are shared by all clients. Client a holds every one of them, so a request for b is
// turned away too, with busy and not reject. Time stands still here, so no place is freed by a
// timeout.
TEST_F(L4, AFullTableOfControllerRequestsAnswersBusy) {
  for (std::uint8_t tid = 0; tid < 20; ++tid) FromController(BuildPdu(PDU_DATA_REQUEST, tid, 0x20, {}));
  EXPECT_EQ(Take().size(), 20u);
  const std::size_t before = FrameCount();
  FromController(BuildPdu(PDU_DATA_REQUEST, 30, 0x21, {}));
  EXPECT_TRUE(Take().empty());
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{0x6F, 30}));
}

// Transactions and connections have tables of their own, 20 and 10 places, each shared between
// clients. The full transaction table does not stop the connects, and b is refused although a
// holds all ten connections.
TEST_F(L4, TheTwentyFirstTransactionAndTheEleventhConnectionAreRefused) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Transaction(i % 2 ? a : b, i), 0u);
  EXPECT_EQ(Transaction(a, 99), l4err::kNoDataSlot);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(l4->ConnectRequest(a, i, 2, Bytes{}, {}), 0u);
  EXPECT_EQ(l4->ConnectRequest(b, 99, 2, Bytes{}, {}), l4err::kNoConnectionSlot);
}

TEST_F(L4, LinkDownEndsEveryTransactionConnectionAndControllerRequest) {
  ASSERT_EQ(Transaction(a, 5), 0u);
  const std::uint8_t own = Connected(b, 6, 3);
  FromController(BuildPdu(PDU_DATA_REQUEST, 2, 0x20, {}));
  const std::int32_t response = TakeOne().id;
  // Set before the message goes in, so that the fake's state and its announcement agree when CL4
  // handles it.
  shared->linkUp = false;
  LinkMessage down;
  down.clientId = kTransport;
  down.kind = MSG_LINK_INDICATION;
  down.value = LINK_DOWN;
  Push(std::move(down));
  auto all = Take();
  // Two messages for three ended items: the controller's request ends silently, and its client
  // finds out only when it tries to answer.
  ASSERT_EQ(all.size(), 2u);
  for (const auto& m : all) {
    if (m.kind == CM_DATA_CONFIRM) {
      EXPECT_EQ(m.clientId, a);
      EXPECT_EQ(m.id, 5);
    } else {
      EXPECT_EQ(m.kind, CM_DISCONNECTED_INDICATION);
      EXPECT_EQ(m.clientId, b);
      EXPECT_EQ(m.id, own);
    }
    EXPECT_EQ(m.value, gate::CommandFailed_LinkDown);
  }
  // Both ids are dead once the link is down, so a client must not expect to carry on with them
  // when it returns.
  EXPECT_EQ(l4->DataResponse(a, response, Bytes{}, {}), l4err::kNothingToAnswer);
  EXPECT_EQ(l4->ConnectionDataRequest(b, own, Bytes{}, {}), l4err::kNoSuchConnection);
}

// Follows one connection from connect to disconnect, then a second one that the controller ends.
// Each side names the connection by the other's number: PDUs to the PC carry `own`, those to the
// controller carry 40.
TEST_F(L4, AConnectionsWholeLife) {
  ASSERT_EQ(l4->ConnectRequest(a, 21, 3, Bytes{0xC0}, {}), 0u);
  const std::uint8_t own = ParsePdu(LastFrame())->id;
  EXPECT_EQ(LastFrame(), (Bytes{static_cast<std::uint8_t>(0xF0 | own), 3 + 32, 0xC0}));
  EXPECT_EQ(l4->ConnectionDataRequest(a, own, Bytes{}, {}), l4err::kPending);  // not accepted yet
  FromController(BuildPdu(PDU_CONNECT_ACCEPT, own, 40, Bytes{0x01}));
  auto m = TakeOne();
  EXPECT_EQ(m.kind, CM_CONNECT_CONFIRM);
  EXPECT_EQ(m.id, 21);
  // The confirmation holds two numbers: id is the client's request, 21, and extra is the
  // connection id for all later calls.
  EXPECT_EQ(m.extra, own);
  EXPECT_THAT(m.data, ElementsAre(0x01));

  // Connection data both ways; PDUs to the controller name its id, 40.
  ASSERT_EQ(l4->ConnectionDataRequest(a, own, Bytes{0x10, 0x11}, {}), 0u);
  // 40 is above 14, so it takes a byte of its own: 0xBF, 40, then the data.
  EXPECT_EQ(LastFrame(), (Bytes{0xBF, 40, 0x10, 0x11}));
  // One data request at a time: the next has to wait until the controller has answered this one.
  EXPECT_EQ(l4->ConnectionDataRequest(a, own, Bytes{}, {}), l4err::kPending);
  // Another client's connection is answered as if it did not exist, and this comes before the
  // pending check that a just met.
  EXPECT_EQ(l4->ConnectionDataRequest(b, own, Bytes{}, {}), l4err::kNoSuchConnection);
  FromController(BuildPdu(PDU_CONNDATA_RESPONSE, own, {}, Bytes{0x20}));
  m = TakeOne();
  EXPECT_EQ(m.kind, CM_CONNECTIONDATA_CONFIRM);
  EXPECT_EQ(m.id, own);
  EXPECT_THAT(m.data, ElementsAre(0x20));
  FromController(BuildPdu(PDU_CONNDATA_RESPONSE, own, {}, {}));  // not awaited
  EXPECT_TRUE(Take().empty());

  FromController(BuildPdu(PDU_CONNDATA_REQUEST, own, {}, Bytes{0x30}));
  m = TakeOne();
  EXPECT_EQ(m.kind, CM_CONNECTIONDATA_INDICATION);
  EXPECT_THAT(m.data, ElementsAre(0x30));
  ASSERT_EQ(l4->ConnectionDataResponse(a, own, Bytes{0x31}, {}), 0u);
  EXPECT_EQ(LastFrame(), (Bytes{0xAF, 40, 0x31}));
  // One answer per indication; the first one used it up.
  EXPECT_EQ(l4->ConnectionDataResponse(a, own, Bytes{}, {}), l4err::kNothingToAnswer);

  // The client ends it.
  ASSERT_EQ(l4->DisconnectRequest(a, own, Bytes{0x99}, {}), 0u);
  EXPECT_EQ(LastFrame(), (Bytes{0x9F, 40, 0x99}));
  // The connection stays in the table until the controller answers the disconnect, hence pending
  // here and unknown after the confirmation.
  EXPECT_EQ(l4->DisconnectRequest(a, own, Bytes{}, {}), l4err::kPending);
  FromController(BuildPdu(PDU_DISCONNECT_RESPONSE, own, {}, Bytes{0x77}));
  m = TakeOne();
  EXPECT_EQ(m.kind, CM_DISCONNECT_CONFIRM);
  EXPECT_EQ(m.id, own);
  EXPECT_THAT(m.data, ElementsAre(0x77));
  EXPECT_EQ(l4->DisconnectRequest(a, own, Bytes{}, {}), l4err::kNoSuchConnection);

  // The controller ends another.
  const std::uint8_t second = Connected(a, 22, 7);
  FromController(BuildPdu(PDU_DISCONNECT_REQUEST, second, {}, Bytes{0x55}));
  m = TakeOne();
  EXPECT_EQ(m.kind, CM_DISCONNECT_INDICATION);
  EXPECT_THAT(m.data, ElementsAre(0x55));
  ASSERT_EQ(l4->DisconnectResponse(a, second, Bytes{}, {}), 0u);
  // Type 0x80 with the controller's id 7. The connection is gone as soon as this answer is sent,
  // without a further message to the client.
  EXPECT_EQ(LastFrame(), (Bytes{0x87}));
  EXPECT_EQ(l4->DisconnectResponse(a, second, Bytes{}, {}), l4err::kNoSuchConnection);
}

// Each of these answers ends the attempt with a single confirmation. Only a refusal hands on the
// controller's data, though all three carry the same two bytes.
TEST_F(L4, AnswersToAConnectRequest) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::int32_t result;
    Bytes data;  // what the client gets
  } cases[] = {
      {"reject", PDU_CONNECT_REJECT, gate::CommandFailed_Rejected, {}},
      {"refused: the reason goes on", PDU_CONNECT_REFUSED, gate::CommandFailed_Refused, {0x03, 0x04}},
      {"busy, no retries left", PDU_CONNECT_BUSY, gate::CommandFailed_Busy, {}},
  };
  std::int32_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Backoff backoff;
    backoff.l4Retries = 0;
    ASSERT_EQ(l4->ConnectRequest(a, ++request, 2, Bytes{}, backoff), 0u);
    const std::uint8_t own = ParsePdu(LastFrame())->id;
    FromController(BuildPdu(c.type, own, {}, Bytes{0x03, 0x04}));
    const auto m = TakeOne();
    EXPECT_EQ(m.kind, CM_CONNECT_CONFIRM);
    EXPECT_EQ(m.id, request);
    EXPECT_EQ(m.value, c.result);
    // No connection came about, so there is no id to give; the check with DisconnectRequest shows
    // that the entry is gone as well.
    EXPECT_EQ(m.extra, 0);
    EXPECT_EQ(m.data, c.data);
    EXPECT_EQ(l4->DisconnectRequest(a, own, Bytes{}, {}), l4err::kNoSuchConnection);
  }
}

// Connects back off just as transactions do. 200 ms is two ticks, so one tick sends nothing and
// the second repeats the same bytes, id included. With its one retry spent, the next busy ends it.
TEST_F(L4, BusyConnectRetriesAfterTheBackoff) {
  Backoff backoff;
  backoff.l4Retries = 1;
  backoff.l4Time = 200;
  ASSERT_EQ(l4->ConnectRequest(a, 4, 2, Bytes{0xAB}, backoff), 0u);
  const Bytes connect = LastFrame();
  const std::uint8_t own = ParsePdu(connect)->id;
  FromController({static_cast<std::uint8_t>(PDU_CONNECT_BUSY | own)});
  Tick();
  EXPECT_EQ(FrameCount(), 1u);
  Tick();
  EXPECT_EQ(FramesSince(1), std::vector<Bytes>{connect});
  FromController({static_cast<std::uint8_t>(PDU_CONNECT_BUSY | own)});
  const auto m = TakeOne();
  EXPECT_EQ(m.value, gate::CommandFailed_Busy);
}

TEST_F(L4, UnexpectedPdusAboutConnections) {
  const std::uint8_t own = Connected(a, 1, 6);
  const std::uint8_t other = Connected(b, 2, 9);
  std::size_t before = FrameCount();
  // The controller cannot open connections.
  FromController(BuildPdu(PDU_CONNECT_REQUEST, 17, 0x21, {}));
  // The answer names the controller's own id, 17, because the PC never gave this connection one.
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{0x1F, 17}));
  // Data for a connection that does not exist.
  before = FrameCount();
  FromController(BuildPdu(PDU_CONNDATA_REQUEST, 99, {}, Bytes{1}));
  FromController(BuildPdu(PDU_DISCONNECT_REQUEST, 98, {}, {}));
  // Data and disconnect for an unknown connection get the same answer, carrying back the id the
  // controller used.
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{0x2F, 99}, Bytes{0x2F, 98}));
  // An accept nobody waits for is ignored.
  FromController(BuildPdu(PDU_CONNECT_ACCEPT, own, 44, {}));
  EXPECT_TRUE(Take().empty());
  // A refusal of an open connection ends it.
  FromController(BuildPdu(PDU_CONNECT_REFUSED, own, {}, {}));
  auto m = TakeOne();
  EXPECT_EQ(m.kind, CM_DISCONNECTED_INDICATION);
  EXPECT_EQ(m.id, own);
  // The client gets the general timeout code here: the refusal code is kept for a connect still
  // waiting for its answer.
  EXPECT_EQ(m.value, gate::CommandFailed_Timeout);
  // An abort names the controller's id; the controller hears it is unknown now.
  before = FrameCount();
  // 9 is the peer id of b's connection, so this PDU is looked up by the controller's number, where
  // the others above are looked up by the PC's.
  FromController(BuildPdu(PDU_CONNECTION_ABORT, 9, {}, {}));
  m = TakeOne();
  EXPECT_EQ(m.clientId, b);
  EXPECT_EQ(m.id, other);
  EXPECT_EQ(m.value, gate::CommandFailed_Timeout);
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{0x29}));
}

// After 10 ticks without an answer the connection ends, and what the controller hears depends on
// what it asked: an abort after data, "unknown" after a disconnect. Both carry its own id, 5,
// whereas aborts after the 30-tick limit carry the PC's.
TEST_F(L4, AnIndicationTheClientLeavesUnansweredEndsTheConnection) {
  struct Case {
    std::uint8_t indication, sentBack;
  } cases[] = {{PDU_CONNDATA_REQUEST, PDU_CONNECTION_ABORT}, {PDU_DISCONNECT_REQUEST, PDU_CONNECTION_UNKNOWN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.indication));
    const std::uint8_t own = Connected(a, 1, 5);
    FromController(BuildPdu(c.indication, own, {}, {}));
    // Drops the indication itself, so that TakeOne below sees just the end of the connection.
    Take();
    Tick(9);
    const std::size_t before = FrameCount();
    Tick();
    EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{static_cast<std::uint8_t>(c.sentBack | 5)}));
    const auto m = TakeOne();
    EXPECT_EQ(m.kind, CM_DISCONNECTED_INDICATION);
    EXPECT_EQ(m.value, gate::CommandFailed_Timeout);
  }
}

// The link reports on frames, not on answers. An acknowledgement only says the frame arrived, so
// the transaction goes on waiting; any of the failures in the table ends it at once, without
// waiting for the 30 ticks.
TEST_F(L4, LinkOutcomesReachTheRequestTheyBelongTo) {
  struct Case {
    std::int32_t outcome, code;
  } cases[] = {{SEND_REJECTED, gate::CommandFailed_Rejected}, {SEND_BACKOFF_SPENT, gate::CommandFailed_Busy},
               {SEND_BUSY, gate::CommandFailed_LinkBusy},     {SEND_LINK_LOST, gate::CommandFailed_LinkDown},
               {SEND_TIMEOUT, gate::CommandFailed_Other},     {SEND_FAILED, gate::CommandFailed_Other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    ASSERT_EQ(Transaction(a, 8), 0u);
    Outcome(Frames().back().requestId, SEND_ACKED);
    EXPECT_TRUE(Take().empty());  // the answer still counts
    // A second outcome for the same frame still counts, because the acknowledgement did not close
    // the transaction.
    Outcome(Frames().back().requestId, c.outcome);
    auto m = TakeOne();
    EXPECT_EQ(m.kind, CM_DATA_CONFIRM);
    EXPECT_EQ(m.id, 8);
    EXPECT_EQ(m.value, c.code);

    ASSERT_EQ(l4->ConnectRequest(a, 9, 2, Bytes{}, {}), 0u);
    Outcome(Frames().back().requestId, c.outcome);
    m = TakeOne();
    EXPECT_EQ(m.kind, CM_CONNECT_CONFIRM);
    EXPECT_EQ(m.id, 9);
    EXPECT_EQ(m.value, c.code);
  }
  // Connection data that cannot be delivered ends the connection.
  const std::uint8_t own = Connected(b, 3, 4);
  ASSERT_EQ(l4->ConnectionDataRequest(b, own, Bytes{}, {}), 0u);
  Outcome(Frames().back().requestId, SEND_LINK_LOST);
  auto m = TakeOne();
  EXPECT_EQ(m.kind, CM_DISCONNECTED_INDICATION);
  // On an open connection the link's own reason is lost: the client gets the timeout code although
  // the outcome was a lost link.
  EXPECT_EQ(m.value, gate::CommandFailed_Timeout);
  // So does a disconnect that cannot: the client does not hear of its
  // connect again.
  const std::uint8_t next = Connected(b, 10, 4);
  ASSERT_EQ(l4->DisconnectRequest(b, next, Bytes{}, {}), 0u);
  Outcome(Frames().back().requestId, SEND_REJECTED);
  m = TakeOne();
  EXPECT_EQ(m.kind, CM_DISCONNECTED_INDICATION);
  EXPECT_EQ(m.id, next);
}

// Both clients have a connection and a transaction open, so a clean-up that goes too far would
// take b's with it and one that stops short would leave a's.
TEST_F(L4, RemovingAClientAbortsItsConnectionsAndLeavesTheOthersAlone) {
  const std::uint8_t mine = Connected(a, 1, 11);
  const std::uint8_t theirs = Connected(b, 2, 12);
  ASSERT_EQ(Transaction(a, 3), 0u);
  const std::uint8_t myTid = ParsePdu(LastFrame())->id;
  ASSERT_EQ(Transaction(b, 4), 0u);
  const std::uint8_t theirTid = ParsePdu(LastFrame())->id;
  ASSERT_EQ(l4->ConnectionDataRequest(b, theirs, Bytes{}, {}), 0u);

  const std::size_t before = FrameCount();
  EXPECT_EQ(l4->UnregisterClient(a), 0u);
  // The abort carries the PC's own id; the client hears nothing more.
  EXPECT_THAT(FramesSince(before), ElementsAre(Bytes{static_cast<std::uint8_t>(PDU_CONNECTION_ABORT | mine)}));
  FromController(BuildPdu(PDU_DATA_RESPONSE, myTid, {}, {}));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(l4->UnregisterClient(a), l4err::kNotRegistered);
  EXPECT_EQ(Transaction(a, 5), l4err::kNotRegistered);

  FromController(BuildPdu(PDU_DATA_RESPONSE, theirTid, {}, Bytes{1}));
  FromController(BuildPdu(PDU_CONNDATA_RESPONSE, theirs, {}, Bytes{2}));
  const auto all = Take();
  ASSERT_EQ(all.size(), 2u);
  // The confirmations come in the order the controller's PDUs were pushed, so they can be checked
  // by position.
  EXPECT_EQ(all[0].clientId, b);
  EXPECT_EQ(all[0].kind, CM_DATA_CONFIRM);
  EXPECT_EQ(all[1].clientId, b);
  EXPECT_EQ(all[1].kind, CM_CONNECTIONDATA_CONFIRM);
}

TEST_F(L4, RequestsAreCheckedBeforeAnythingIsSent) {
  Backoff tooMany;
  tooMany.l4Retries = 101;
  Backoff negativeTime;
  negativeTime.l4Time = -1;
  Backoff longTime;
  longTime.l4Time = 10001;
  // One block of zeros, long enough to be refused by the length check in every call that has one.
  const Bytes big(1021, 0);
  struct Case {
    const char* what;
    // Wrapped in a function so that the calls run in the loop below, where a failure is reported
    // with its label. The receiver limit follows from the offset of 32: 223 + 32 = 255 still fits
    // in a byte, 224 does not. 257 guards against cutting first and checking later, which would
    // turn it into receiver 1.
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  } cases[] = {
      {"unknown client", [&] { return Transaction(77, 1); }, l4err::kNotRegistered},
      {"too long", [&] { return Transaction(a, 1, big); }, l4err::kTooLong},
      {"L4 retries", [&] { return Transaction(a, 1, {}, tooMany); }, l4err::kBadBackoff},
      {"L4 time below 0", [&] { return Transaction(a, 1, {}, negativeTime); }, l4err::kBadBackoff},
      {"L4 time above 10 s", [&] { return l4->ConnectRequest(a, 1, 2, Bytes{}, longTime); }, l4err::kBadBackoff},
      {"receiver 0", [&] { return l4->DataRequest(a, 0, Bytes{}, true, 1, {}); }, l4err::kBadReceiver},
      {"receiver 224", [&] { return l4->ConnectRequest(a, 1, 224, Bytes{}, {}); }, l4err::kBadReceiver},
      {"receiver 257", [&] { return l4->DataRequest(a, 257, Bytes{}, true, 1, {}); }, l4err::kBadReceiver},
      {"datagram: checked by the link", [&] { return l4->DataRequest(a, 0, Bytes{}, false, 1, {}); },
       l2err::kBadReceiver},
      {"datagram of an unknown client", [&] { return l4->DataRequest(77, 2, Bytes{}, false, 1, {}); },
       l2err::kNotRegistered},
      {"nothing to answer", [&] { return l4->DataResponse(a, 5, Bytes{}, {}); }, l4err::kNothingToAnswer},
      {"no such connection", [&] { return l4->ConnectionDataResponse(a, 3, Bytes{}, {}); },
       l4err::kNoSuchConnection},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
  // Holds for the whole table, datagrams included: a refused call must leave no frame behind.
  EXPECT_EQ(FrameCount(), 0u);

  ManagementReply reply;
  EXPECT_EQ(l4->Management(a, gate::IS_REGISTERED, &reply), 0u);
  EXPECT_EQ(reply.result, gate::IS_REGISTERED);
  EXPECT_EQ(l4->Management(77, gate::IS_REGISTERED, &reply), l4err::kNotRegistered);
}

// Every checked call against each check it shares with the others: each
// answers the code of the first check that fails, sends nothing, and a
// call that has no back-off or receiver check goes past bad values to its
// own answer.
TEST_F(L4, EachClientCallAnswersItsChecksInTheirOrder) {
  // All rows share this connection. That works because every call below is refused, so even the
  // disconnect rows leave it open and unanswered for the next.
  const std::uint8_t own = Connected(a, 1, 40);
  const std::size_t sent = FrameCount();
  Backoff bad;
  bad.l4Retries = 101;
  const Bytes big(1021, 0);
  const Bytes none;
  using Call = std::function<std::uint32_t(std::uint32_t client, std::int32_t rx, const Bytes&, const Backoff&)>;
  // Says which checks a call has, so that one loop can test them all.
  struct EntryPoint {
    const char* name;
    Call call;
    bool checksBackoff;
    bool checksReceiver;
    bool onConnection;
    std::uint32_t answerPastChecks;  // a call without a back-off check, past its checks
  } entryPoints[] = {
      {"transaction", [&](auto c, auto rx, auto& d, auto& b) { return l4->DataRequest(c, rx, d, true, 1, b); }, true,
       true, false, 0},
      {"data response", [&](auto c, auto, auto& d, auto& b) { return l4->DataResponse(c, 99, d, b); }, false, false,
       false, l4err::kNothingToAnswer},
      {"connect", [&](auto c, auto rx, auto& d, auto& b) { return l4->ConnectRequest(c, 1, rx, d, b); }, true, true,
       false, 0},
      {"disconnect", [&](auto c, auto, auto& d, auto& b) { return l4->DisconnectRequest(c, own, d, b); }, true, false,
       true, 0},
      {"disconnect response", [&](auto c, auto, auto& d, auto& b) { return l4->DisconnectResponse(c, own, d, b); },
       false, false, true, l4err::kNothingToAnswer},
      {"connection data", [&](auto c, auto, auto& d, auto& b) { return l4->ConnectionDataRequest(c, own, d, b); },
       true, false, true, 0},
      {"connection data response",
       [&](auto c, auto, auto& d, auto& b) { return l4->ConnectionDataResponse(c, own, d, b); }, false, false, true,
       l4err::kNothingToAnswer},
  };
  for (const auto& e : entryPoints) {
    SCOPED_TRACE(e.name);
    // Each step mends the fault reported by the one before, which brings the next check to light:
    // client, then length, then back-off, then receiver.
    EXPECT_EQ(e.call(77, 2, big, bad), l4err::kNotRegistered);
    EXPECT_EQ(e.call(a, 0, big, bad), l4err::kTooLong);
    // Receiver 0 is still wrong here, which proves that the back-off is checked before it. Calls
    // without a back-off check ignore the bad value and give their own answer.
    EXPECT_EQ(e.call(a, 0, none, bad), e.checksBackoff ? l4err::kBadBackoff : e.answerPastChecks);
    if (e.checksReceiver) {
      EXPECT_EQ(e.call(a, 0, none, {}), l4err::kBadReceiver);
      EXPECT_EQ(e.call(a, 224, none, {}), l4err::kBadReceiver);
    }
    if (e.onConnection) {
      // The connection belongs to a; b names it in vain.
      EXPECT_EQ(e.call(b, 2, none, {}), l4err::kNoSuchConnection);
    }
  }
  EXPECT_EQ(FrameCount(), sent);
}

// Before a start every checked call answers "not started" first, whatever
// else is wrong with it.
TEST(L4Start, EveryClientCallAnswersNotStartedBeforeItsChecks) {
  L4Options options;
  options.manualClock = true;
  // No Start follows, so CL4 has no working link here.
  CL4 l4({}, [](const Settings&) { return std::make_unique<FakeLink>(std::make_shared<FakeLink::Shared>()); },
         options);
  Backoff bad;
  bad.l4Retries = 101;
  const Bytes big(1021, 0);
  // Client 77 is unknown, the data too long and the back-off bad in these calls where they take
  // them, yet none of that may show. The datagram is included: it too gets the transport's code
  // here, not one from the link.
  const std::uint32_t codes[] = {
      l4.DataRequest(77, 0, big, true, 1, bad),  l4.DataRequest(77, 0, big, false, 1, bad),
      l4.DataResponse(77, 1, big, bad),          l4.ConnectRequest(77, 1, 0, big, bad),
      l4.DisconnectRequest(77, 1, big, bad),     l4.DisconnectResponse(77, 1, big, bad),
      l4.ConnectionDataRequest(77, 1, big, bad), l4.ConnectionDataResponse(77, 1, big, bad),
      l4.UnregisterClient(77),
  };
  for (std::uint32_t code : codes) EXPECT_EQ(code, l4err::kNotStarted);
}

// A failed Start leaves its code behind, and later calls return that in place of "not started", so
// a client learns why nothing works.
TEST(L4Start, BeforeAndWithoutAStartEveryCallAnswersTheLastError) {
  auto shared = std::make_shared<FakeLink::Shared>();
  shared->openResult = l2err::kPortInUse;
  L4Options options;
  options.manualClock = true;
  CL4 l4({}, [shared](const Settings&) { return std::make_unique<FakeLink>(shared); }, options);
  std::uint32_t id = 0;
  EXPECT_EQ(l4.RegisterClient(&id), l4err::kNotStarted);
  EXPECT_EQ(l4.Start(2, {}), l2err::kPortInUse);
  EXPECT_EQ(l4.RegisterClient(&id), l2err::kPortInUse);
  EXPECT_EQ(l4.DataRequest(10, 1, Bytes{}, false, 1, {}), l2err::kPortInUse);
  EXPECT_FALSE(l4.IsLinkUp());
}

TEST(L4Start, TheClientTableHoldsTwentyAndTheLinkLayerItsOwnShare) {
  auto shared = std::make_shared<FakeLink::Shared>();
  // Room for more than 20, so that the transport's own table is the one that fills up.
  shared->capacity = 30;
  L4Options options;
  options.manualClock = true;
  CL4 l4({}, [shared](const Settings&) { return std::make_unique<FakeLink>(shared); }, options);
  ASSERT_EQ(l4.Start(2, {}), 0u);
  std::uint32_t id = 0;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(l4.RegisterClient(&id), 0u);
  // The link still has room for this client, so it can be registered there before the transport
  // finds its table full. The count of 20 below shows that no such entry is left over.
  EXPECT_EQ(l4.RegisterClient(&id), l4err::kNotRegistered);
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->clients.size(), 20u);  // the refused one was given back
}

}  // namespace
}  // namespace kvo::linkserver
