// The pool and the port objects in this process, over a fake link layer:
// the client table, the callback threads, the code mapping and the pool's
// port slots.

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeLink.h"
#include "RecordingCallback.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/client/KvoObjects.h"
#include "kvo/linkserver/l4/CL4.h"
#include "l4/Pdu.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using test::FakeLink;
using test::RecordingCallback;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
namespace gate = kvo::gate;

// Each test starts with a pool and with port 1 already open in kvo. The transport is the real CL4;
// just the link below it is fake, so a test steers the line through shared and sees what the
// client side makes of it.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    KvoObjectsOptions o;
    o.statusTable = &table;
    // Kept short because one test holds a callback for much longer than this and expects
    // Client_Remove to return anyway.
    o.callbackStopWait = 100ms;
    o.transport = [this](const Settings& s) {
      // Counts the transports built, which tells a port object that was handed out again from one
      // made anew. It stands at 1 once SetUp is done.
      opened.fetch_add(1);
      return std::make_unique<CL4>(s, [sh = shared](const Settings&) { return std::make_unique<FakeLink>(sh); });
    };
    objects = KvoObjects::Create(o);
    ASSERT_EQ(objects->GetPool(IKVOPool::iid, pool.PutVoid()), S_OK);
    ASSERT_EQ(pool->GetKVOInterface(1, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
  }

  LONG Add(const ComPtr<RecordingCallback>& cb) {
    LONG id = 0;
    EXPECT_EQ(kvo->Client_Add(cb.Get(), &id), S_OK);
    return id;
  }

  // Plays a PDU arriving from the line: it goes into the message queue the fake link shares with
  // the transport, under the mutex that guards it.
  void FromController(Bytes pdu) {
    LinkMessage m;
    m.clientId = 1;
    m.kind = MSG_FRAME_RECEIVED;
    m.sender = 1;
    m.data = std::move(pdu);
    std::lock_guard lock(shared->mutex);
    shared->messages->Push(std::move(m));
  }
  // Returns a copy, so a test can loop over the frames while it takes the same mutex to push
  // messages.
  std::vector<FrameRequest> Frames() {
    std::lock_guard lock(shared->mutex);
    return shared->frames;
  }

  // The order of the members matters. They are destroyed from the last to the first, so the port
  // object and the pool go before the table, which they reach by plain pointer, and before opened,
  // which the transport factory reaches through this.
  PortStatusTable table;
  std::shared_ptr<FakeLink::Shared> shared = std::make_shared<FakeLink::Shared>();
  std::atomic<int> opened{0};
  std::shared_ptr<KvoObjects> objects;
  ComPtr<IKVOPool> pool;
  ComPtr<IKVO> kvo;
};

// The last two rows both end in CommandFailed_Other: one is a code of the layer's own range, the
// other a code from outside it, so a code without an entry still gives a client a failure.
TEST(ObjectsMapStatus, LayerCodesBecomeClientCodes) {
  struct Case {
    std::uint32_t layer;
    HRESULT client;
  } cases[] = {
      {0, S_OK},
      {0x28000002, gate::CommandFailed_PortInUse},
      {0x28000003, gate::CommandFailed_PortInvalid},
      {0x28000001, gate::CommandFailed_PortOpen},
      {0x28000201, gate::CommandFailed_DriverInit},
      {0x28000404, gate::CommandFailed_ResourcesLow},
      {0x2800020A, gate::CommandFailed_DriverBusy},
      {0x28000007, gate::CommandFailed_LinkDown},
      {0x2800020B, gate::CommandFailed_NoConnection},
      {0x28000204, gate::CommandFailed_RequestPending},
      {0x28000208, gate::CommandFailed_NothingToAnswer},
      {0x28000205, gate::CommandFailed_LinkBusy},
      {0x28000402, gate::CommandFailed_ClientNotRegistered},
      {0x2800000C, gate::CommandFailed_BadParameter},
      {0x2800000F, gate::CommandFailed_UnknownCommand},
      {0x2800020C, gate::CommandFailed_BadReceiver},
      {0x28000202, gate::CommandFailed_Other},
      {0x12345678, gate::CommandFailed_Other},
  };
  for (const auto& c : cases) EXPECT_EQ(MapStatus(c.layer), c.client) << std::hex << c.layer;
}

// The pool is one object for the program's life, whoever lets go of it;
// when it goes at the end, the port objects still held lose their clients.
TEST_F(Objects, ThePoolStaysUntilShutdownAndThenDisconnectsThePortsStillHeld) {
  auto cb = MakeObject<RecordingCallback>();
  const LONG id = Add(cb);
  IKVOPool* const first = pool.Get();
  pool.Reset();
  ASSERT_EQ(objects->GetPool(IKVOPool::iid, pool.PutVoid()), S_OK);
  EXPECT_EQ(pool.Get(), first);
  pool.Reset();
  // Client and port stay registered with no pool pointer held outside, because the port object is
  // still held by kvo.
  EXPECT_EQ(table.Get(1).clientCount, 1u);

  objects->Shutdown();
  EXPECT_EQ(table.Get(1).clientCount, 0u);
  LONG result = 0, type = 0, size = 0;
  BYTE* data = nullptr;
  // The id was valid until the shutdown, yet the answer is CommandFailed_DriverInit and not
  // CommandFailed_ClientNotRegistered: a port object that was shut down refuses the call before it
  // looks for the client.
  EXPECT_EQ(kvo->Management_Request(id, gate::IS_REGISTERED, &result, &type, &size, &data),
            gate::CommandFailed_DriverInit);
  LONG again = 0;
  EXPECT_EQ(kvo->Client_Add(cb.Get(), &again), gate::CommandFailed_DriverInit);
  // Let go, the port is free again.
  kvo.Reset();
  EXPECT_FALSE(table.Get(1).inUse);
}

TEST_F(Objects, OnePoolAndOnePortObjectPerPort) {
  ComPtr<IKVOPool> again;
  ASSERT_EQ(objects->GetPool(IKVOPool::iid, again.PutVoid()), S_OK);
  EXPECT_EQ(again.Get(), pool.Get());
  ComPtr<IKVO> same, other;
  ASSERT_EQ(again->GetKVOInterface(1, 0, same.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(same.Get(), kvo.Get());
  ASSERT_EQ(pool->GetKVOInterface(2, 0, other.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(other.Get(), kvo.Get());
  // One transport for port 1, though it was asked for twice, and one for port 2.
  EXPECT_EQ(opened.load(), 2);
  // A port number out of range gives E_FAIL and leaves the caller's pointer null.
  for (LONG bad : {10, -1}) {
    ComPtr<IKVO> none;
    EXPECT_EQ(pool->GetKVOInterface(bad, 0, none.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_FALSE(none);
  }
  EXPECT_TRUE(table.Get(1).inUse);
  EXPECT_TRUE(table.Get(2).inUse);
  // A port object lives while anyone holds it; then the port is free.
  same.Reset();
  // kvo and same were two references to one object, so the slot becomes free with this second
  // release.
  kvo.Reset();
  EXPECT_FALSE(table.Get(1).inUse);
  ASSERT_EQ(pool->GetKVOInterface(1, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
  // Ports 1 and 2 and then port 1 once more make three; the refused numbers 10 and -1 built no
  // transport.
  EXPECT_EQ(opened.load(), 3);
}

TEST_F(Objects, APortThatCannotOpenLeavesNothingBehindAndIsTriedAgain) {
  // Port 1 was opened in SetUp, so this result meets the next open, that of port 5. The failed
  // attempt must give its slot back, or the second request could not start afresh.
  shared->openResult = 0x28000002;
  ComPtr<IKVO> k;
  EXPECT_EQ(pool->GetKVOInterface(5, 0, k.ReleaseAndGetAddressOf()), gate::CommandFailed_PortInUse);
  EXPECT_FALSE(k);
  EXPECT_FALSE(table.Get(5).inUse);
  shared->openResult = 0;
  EXPECT_EQ(pool->GetKVOInterface(5, 0, k.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(table.Get(5).inUse);
}

// Choosing a port again (the port object asked for anew, a client added)
// asks its link to open a device that went away; a device still missing
// leaves the port handed out with its link down, as before.
TEST_F(Objects, ChoosingThePortAgainReopensALostDevice) {
  // Reads the count of reopen attempts under the lock, since the link may be at work on another
  // thread.
  auto reopens = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->reopens;
  };
  EXPECT_EQ(reopens(), 0) << "a port object just made has just opened its device";
  {
    std::lock_guard lock(shared->mutex);
    shared->reopenResult = l2err::kNoSuchPort;
    shared->linkUp = false;
  }
  ComPtr<IKVO> again;
  // The reopening fails with kNoSuchPort, but the caller still gets S_OK and the same object. The
  // lost device shows only in the link state that clients are told.
  ASSERT_EQ(pool->GetKVOInterface(1, 0, again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(again.Get(), kvo.Get());
  EXPECT_EQ(reopens(), 1);
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0, connection = -1;
  ASSERT_EQ(again->Client_AddEx(cb.Get(), &id, &connection), S_OK);
  // The first attempt came from GetKVOInterface, this second one from adding the client.
  EXPECT_EQ(reopens(), 2);
  // connection went in as -1, so the 0 shows that the call wrote it.
  EXPECT_EQ(connection, 0);
  ASSERT_TRUE(cb->WaitFor("Management_Indication"));
  EXPECT_EQ(cb->Calls().front().a, gate::LINK_DOWN);
  EXPECT_EQ(opened.load(), 1) << "the same port object, not a new one";
}

TEST_F(Objects, ANewClientHearsTheLinkStateFirst) {
  struct Case {
    bool up;
    LONG state, connection;
  } cases[] = {{false, gate::LINK_DOWN, 0}, {true, gate::LINK_UP, 1}};
  for (const auto& c : cases) {
    // Set before the client is added, because Client_AddEx reports the state both in its own
    // result and in the first callback.
    shared->linkUp = c.up;
    auto cb = MakeObject<RecordingCallback>();
    LONG id = 0, connection = -1;
    ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connection), S_OK);
    EXPECT_EQ(connection, c.connection);
    ASSERT_TRUE(cb->WaitFor("Management_Indication"));
    const auto first = cb->Calls().front();
    EXPECT_EQ(first.method, "Management_Indication");
    EXPECT_EQ(first.a, c.state);
    EXPECT_EQ(first.b, c.up ? 1 : 0);
    if (c.up) {
      // With the link up the indication carries six bytes about the controller, the same ones a
      // CONNECT_STATUS request returns. With the link down no such data is expected.
      EXPECT_THAT(first.data, ElementsAre(3, 1, 2, 3, 4, 0));
    }
  }
  // Both clients are still counted although each cb went out of scope with its round of the loop:
  // the registration lasts until Client_Remove, not as long as the caller's pointer.
  EXPECT_EQ(table.Get(1).clientCount, 2u);
}

TEST_F(Objects, CallsAreCheckedAndTheirCodesMapped) {
  auto cb = MakeObject<RecordingCallback>();
  const LONG id = Add(cb);
  const BYTE data[2] = {1, 2};
  LONG result = -1, type = -1, size = -1;
  // A pointer that is neither null nor usable, so that the check after the loop can show that a
  // failed management request clears it.
  BYTE* out = reinterpret_cast<BYTE*>(1);
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"unknown client", [&] { return kvo->Data_Request(999, 2, 2, data, 1, 1); },
       gate::CommandFailed_ClientNotRegistered},
      {"removing an unknown client", [&] { return kvo->Client_Remove(999); }, gate::CommandFailed_ClientNotRegistered},
      {"no callback", [&] { return kvo->Client_Add(nullptr, &result); }, gate::CommandFailed_ClientNotRegistered},
      {"receiver 0, transaction", [&] { return kvo->Data_Request(id, 0, 2, data, 1, 1); },
       gate::CommandFailed_BadReceiver},
      {"receiver 224, datagram", [&] { return kvo->Data_Request(id, 224, 2, data, 0, 1); },
       gate::CommandFailed_BadReceiver},
      {"negative length", [&] { return kvo->Data_Request(id, 2, -1, data, 1, 1); }, gate::CommandFailed_BadParameter},
      {"length without data", [&] { return kvo->Connect_Request(id, 1, 2, 5, nullptr); },
       gate::CommandFailed_BadParameter},
      {"unknown management command", [&] { return kvo->Management_Request(id, 0x24000018, &result, &type, &size, &out); },
       gate::CommandFailed_UnknownCommand},
      {"management below the range", [&] { return kvo->Management_Request(id, 0x24000010, &result, &type, &size, &out); },
       gate::CommandFailed_UnknownCommand},
      {"connect response", [&] { return kvo->Connect_Response(id, 1, 1, 0, data); }, gate::CommandFailed_Other},
      {"nothing to answer", [&] { return kvo->Data_Response(id, 5, 0, data); }, gate::CommandFailed_NothingToAnswer},
      {"no such connection", [&] { return kvo->Disconnect_Request(id, 5, 0, data); },
       gate::CommandFailed_NoConnection},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // A caller that frees the output after a failed call then frees null, which does nothing.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(result, 0);

  // Any back-off values are taken; they are checked when used.
  EXPECT_EQ(kvo->Management_SetupBackoff(id, 500, -3, 11, 0), S_OK);
  // Receiver, length and data are all valid here, so the refusal comes from the back-off values
  // stored just before. Datagram (0) and transaction (1) are both refused, and nothing may reach
  // the link.
  EXPECT_EQ(kvo->Data_Request(id, 2, 2, data, 0, 1), gate::CommandFailed_BadParameter);
  EXPECT_EQ(kvo->Data_Request(id, 2, 2, data, 1, 1), gate::CommandFailed_BadParameter);
  EXPECT_TRUE(Frames().empty());

  EXPECT_EQ(kvo->Management_Request(id, gate::IS_REGISTERED, &result, &type, &size, &out), S_OK);
  EXPECT_EQ(result, gate::IS_REGISTERED);
  EXPECT_EQ(kvo->Management_Request(id, gate::CONNECT_STATUS, &result, &type, &size, &out), S_OK);
  EXPECT_EQ(result, gate::LINK_UP);
  EXPECT_EQ(type, gate::kDataControllerInfo);
  // Size and pointer are asserted, not just expected, because the comparison below reads that many
  // bytes through the pointer.
  ASSERT_EQ(size, 6);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + size), (Bytes{3, 1, 2, 3, 4, 0}));
  // The data block belongs to the caller, who gives it back to the COM allocator.
  CoTaskMemFree(out);
}

// CreateKvo goes round the pool, so the object is tied to no port. Each call tried gives
// CommandFailed_DriverInit, even for client 1, which was never added: being initialised is checked
// before the client is.
TEST_F(Objects, APortObjectMadeDirectlyIsNeverInitialised) {
  ComPtr<IKVO> direct;
  ASSERT_EQ(objects->CreateKvo(IKVO::iid, direct.PutVoid()), S_OK);
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0;
  EXPECT_EQ(direct->Client_Add(cb.Get(), &id), gate::CommandFailed_DriverInit);
  EXPECT_EQ(direct->Data_Request(1, 2, 0, nullptr, 0, 0), gate::CommandFailed_DriverInit);
  EXPECT_EQ(direct->Management_SetupBackoff(1, 0, 0, 0, 0), gate::CommandFailed_DriverInit);
}

// The table takes 18 clients. One more is refused with the code for an unregistered client and
// leaves the count as it was.
TEST_F(Objects, TheNineteenthClientIsRefused) {
  std::vector<ComPtr<RecordingCallback>> callbacks;
  for (int i = 0; i < 18; ++i) {
    callbacks.push_back(MakeObject<RecordingCallback>());
    Add(callbacks.back());
  }
  auto extra = MakeObject<RecordingCallback>();
  LONG id = 0;
  EXPECT_EQ(kvo->Client_Add(extra.Get(), &id), gate::CommandFailed_ClientNotRegistered);
  EXPECT_EQ(table.Get(1).clientCount, 18u);
}

TEST_F(Objects, ACallbackMayAnswerFromInsideItsOwnCall) {
  auto cb = MakeObject<RecordingCallback>();
  const LONG id = Add(cb);
  ASSERT_TRUE(cb->WaitFor("Management_Indication"));
  // E_FAIL stands for "the hook has not run yet"; the wait below ends when another value replaces
  // it.
  std::atomic<HRESULT> answered{E_FAIL};
  cb->SetHook([&](const test::Call& c) {
    if (c.method != "Data_Indication") return;
    const BYTE reply[] = {0x2A};
    // The third argument of the indication names the transaction and is handed back to answer it.
    answered = kvo->Data_Response(id, c.c, 1, reply);
  });
  FromController(BuildPdu(PDU_DATA_REQUEST, 9, 0x20, Bytes{0x0A}));
  ASSERT_TRUE(cb->WaitFor("Data_Indication"));
  const auto indication = cb->CallsOf("Data_Indication")[0];
  EXPECT_EQ(indication.a, 9);
  EXPECT_EQ(indication.b, 1);
  // Seeing the indication recorded does not prove that the answer was sent, so the test waits for
  // the stored result before it looks at the frames.
  ASSERT_TRUE(kvo::com::PumpMainUntil([&] { return answered.load() != E_FAIL; }, 30s));
  EXPECT_EQ(answered.load(), S_OK);
  // The reply is 0x59, whose low four bits hold the 9 of the request, followed by the answer byte
  // 0x2A.
  EXPECT_EQ(Frames().back().data, (Bytes{0x59, 0x2A}));
}

TEST_F(Objects, OneClientsCallbacksComeInOrderOnOneThreadOthersRunAlongside) {
  auto slow = MakeObject<RecordingCallback>();
  auto quick = MakeObject<RecordingCallback>();
  const LONG slowId = Add(slow);
  Add(quick);
  ASSERT_TRUE(slow->WaitFor("Management_Indication"));
  ASSERT_TRUE(quick->WaitFor("Management_Indication"));
  kvo::com::Event release;
  // Holds up only the confirm of datagram 0. The later four must then queue behind it.
  slow->SetHook([&](const test::Call& c) {
    if (c.method == "Data_Confirm" && c.a == 0) release.Wait(30s);
  });
  for (LONG i = 0; i < 5; ++i) {
    const BYTE b = static_cast<BYTE>(i);
    // The last argument is the caller's own number for the request and comes back as the first
    // argument of Data_Confirm.
    ASSERT_EQ(kvo->Data_Request(slowId, 2, 1, &b, 0, i), S_OK);
  }
  // Each datagram's outcome comes back as a Data_Confirm, in order.
  for (const auto& f : Frames()) {
    // The test plays the link's part and reports each frame as acknowledged. The client and
    // request ids are copied from the frame so that the transport can match the outcome to its
    // datagram.
    LinkMessage m;
    m.clientId = f.clientId;
    m.kind = MSG_SEND_RESULT;
    m.value = SEND_ACKED;
    m.requestId = static_cast<std::int32_t>(f.requestId);
    std::lock_guard lock(shared->mutex);
    shared->messages->Push(std::move(m));
  }
  ASSERT_TRUE(slow->WaitFor("Data_Confirm", 1));
  // While the slow client is held up in its first call, the other one is
  // served.
  FromController(BuildPdu(PDU_DATA_REQUEST, 3, 0x21, {}));
  EXPECT_TRUE(quick->WaitFor("Data_Indication"));
  // All five outcomes were pushed long before, yet one call has been made: the client's next
  // callback waits until the current one returns.
  EXPECT_EQ(slow->CallsOf("Data_Confirm").size(), 1u);
  release.Set();
  ASSERT_TRUE(slow->WaitFor("Data_Confirm", 5));
  const auto confirms = slow->CallsOf("Data_Confirm");
  for (LONG i = 0; i < 5; ++i) EXPECT_EQ(confirms[i].a, i);
  // The first call was the link state on joining, so this also shows that indications and confirms
  // share one thread.
  const auto threadOf = slow->Calls().front().thread;
  for (const auto& c : slow->Calls()) EXPECT_EQ(c.thread, threadOf);
  EXPECT_FALSE(slow->overlapped());
  EXPECT_FALSE(slow->nullData());
  EXPECT_NE(quick->Calls().front().thread, threadOf);
}

TEST_F(Objects, RemovalReleasesTheCallbackOnlyWhenItsThreadIsDone) {
  std::atomic<bool> destroyed{false};
  kvo::com::Event inside, release;
  LONG id = 0;
  {
    // The inner block drops the test's own reference. What keeps the callback alive afterwards is
    // the registration and the thread running it.
    auto cb = MakeObject<RecordingCallback>();
    cb->destroyed = &destroyed;
    cb->SetHook([&](const test::Call& c) {
      if (c.method != "Data_Indication") return;
      inside.Set();
      release.Wait(30s);
    });
    id = Add(cb);
  }
  FromController(BuildPdu(PDU_DATA_REQUEST, 4, 0x20, {}));
  ASSERT_TRUE(inside.Wait(30s));
  // The thread does not end within the wait: the removal goes on without it.
  EXPECT_EQ(kvo->Client_Remove(id), S_OK);
  // The hook is still waiting inside the object, so destroying it now would pull it away from
  // under its own thread.
  EXPECT_FALSE(destroyed);
  // The client left the table with the first removal, even though its thread is still running.
  EXPECT_EQ(kvo->Client_Remove(id), gate::CommandFailed_ClientNotRegistered);
  release.Set();
  EXPECT_TRUE(kvo::com::PumpMainUntil([&] { return destroyed.load(); }, 30s));
  EXPECT_EQ(table.Get(1).clientCount, 0u);
}

// The removal is asked for from inside the call being made to that client, whose thread cannot end
// before the removal returns. It must therefore not wait for that end without limit.
TEST_F(Objects, ACallbackMayRemoveItsOwnClient) {
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0;
  std::atomic<HRESULT> removed{E_FAIL};
  cb->SetHook([&](const test::Call& c) {
    if (c.method == "Data_Indication") removed = kvo->Client_Remove(id);
  });
  // The hook reads id by reference, so the indication that makes it act is sent only after id is
  // set.
  id = Add(cb);
  FromController(BuildPdu(PDU_DATA_REQUEST, 4, 0x20, {}));
  ASSERT_TRUE(kvo::com::PumpMainUntil([&] { return removed.load() != E_FAIL; }, 30s));
  EXPECT_EQ(removed.load(), S_OK);
}

TEST_F(Objects, APortObjectBeingDestroyedIsNeverHandedOut) {
  kvo.Reset();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  // Four threads each take and drop port 3 up to 200 times, so the last release on one thread
  // keeps meeting a request on another. The pool must then hand out a live object or make a new
  // one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && !failed; ++i) {
        ComPtr<IKVO> k;
        if (pool->GetKVOInterface(3, 0, k.ReleaseAndGetAddressOf()) != S_OK) {
          failed = true;
          break;
        }
        // Client 1 was never added on this port, so CommandFailed_ClientNotRegistered is the
        // answer of a working object; a closed one would say CommandFailed_DriverInit.
        LONG result = 0, type = 0, size = 0;
        BYTE* out = nullptr;
        // A live object answers; one being torn down would not.
        if (k->Management_Request(1, gate::CONNECT_STATUS, &result, &type, &size, &out) !=
            gate::CommandFailed_ClientNotRegistered)
          failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(table.Get(3).inUse);
}

}  // namespace
}  // namespace kvo::linkserver
