// kvogate's socket server in this process, over a fake link layer: the
// messages as a client program sends them (and as a broken one might),
// and the proxy library talking to it.

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeLink.h"
#include "GateTestSupport.h"
#include "RecordingCallback.h"
#include "kvogate/SocketServer.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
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
namespace protocol = kvo::linkserver::protocol;

// Runs a GateServer inside the test process and checks what it answers, what reaches the link and
// what it lets go. SetUp starts a server whose ports run a CL4 over a FakeLink; a test then talks
// to it through Raw, which writes the messages by hand on a socket, or through the proxy library
// by way of CreateInstance. Results show in the returns, in the port table and in the FakeLink
// state, which is shared with the server and guarded by its mutex. Effects that no return
// announces are polled for with WaitUntil.
class GateServerTest : public ::testing::Test {
 protected:
  // A test that needs another send limit calls StartServer again, which replaces this server; it
  // must do so before it connects.
  void SetUp() override { StartServer(5s); }

  // The ASSERT leaves only this function. A failure during SetUp keeps the test body from running,
  // but after a call from within a test the body goes on.
  void StartServer(std::chrono::milliseconds sendTimeLimit) {
    // The old server has to go first: the assignment below would destroy it only after the new one
    // had been built on the same folder.
    server.reset();
    KvoObjectsOptions o;
    o.statusTable = &table;
    o.callbackStopWait = 100ms;
    // The lambdas hold their own reference to the shared state, so a link can outlive the
    // fixture's pointer. The links of all ports report to this one object, so Frames() does not
    // tell ports apart.
    o.transport = [sh = shared](const Settings& s) {
      return std::make_unique<CL4>(s, [sh](const Settings&) { return std::make_unique<FakeLink>(sh); });
    };
    server = std::make_unique<GateServer>(GateServer::Options{folder.path(), KvoObjects::Create(o), 1s, sendTimeLimit});
    std::string why;
    ASSERT_TRUE(server->Start(&why)) << why;
  }
  void TearDown() override { server.reset(); }

  // A client program that speaks the messages itself.
  struct Raw {
    // The server speaks first: its hello must carry the magic number and then the version, read in
    // that order. A failed connect leaves fd negative and hello false, and the constructor reports
    // neither, so a test that cares has to check hello.
    explicit Raw(const std::filesystem::path& folder) : fd(protocol::Connect(protocol::SocketPath(folder))) {
      protocol::Header h;
      protocol::Reader r;
      hello = fd >= 0 && protocol::Receive(fd, &h, &r) && h.kind == protocol::kHello && r.U32() == protocol::kMagic &&
              r.U32() == protocol::kProtocolVersion;
    }
    ~Raw() {
      if (fd >= 0) ::close(fd);
    }
    // A call; the return's arguments, the result read off first.
    template <class Fill>
    HRESULT Call(std::uint32_t handle, std::uint32_t method, Fill&& fill, protocol::Reader* reply = nullptr) {
      // Call numbers start at 1 and go up by one, so that the matching return can be told from
      // whatever else arrives first.
      auto w = protocol::Message(protocol::kCall, ++calls, handle, method);
      fill(w);
      if (!protocol::Send(fd, w.Finish())) return RPC_E_DISCONNECTED;
      protocol::Header h;
      protocol::Reader r;
      for (;;) {
        if (!protocol::Receive(fd, &h, &r)) return RPC_E_DISCONNECTED;
        if (h.kind == protocol::kReturn && h.callId == calls) break;
        // Only the header is kept; the next Receive reuses the reader, so the arguments of such a
        // message are gone.
        posts.push_back(h);  // callbacks meanwhile
      }
      // Reading the result here leaves the reader at the first out argument. If the connection
      // fails before the return comes, the caller's reader is left untouched.
      const HRESULT hr = r.I32();
      if (reply) *reply = std::move(r);
      return hr;
    }
    // Creation is a call on the server's own handle; the new object's handle is the first value
    // behind the result.
    std::uint32_t Create(const CLSID& clsid) {
      protocol::Reader r;
      EXPECT_EQ(Call(protocol::kServerHandle, protocol::kCreateInstance, [&](protocol::Writer& w) { w.Guid(clsid); }, &r), S_OK);
      return r.U32();
    }
    // Gives references to an object back.
    void Release(std::uint32_t handle, std::uint32_t count) {
      // A release has call number 0 and no return is awaited, so a test can see its effect only by
      // polling.
      auto w = protocol::Message(protocol::kRelease, 0, handle, 0);
      w.U32(count);
      protocol::Send(fd, w.Finish());
    }
    // Method 1 of a pool takes the port number and a zero, like GetKVOInterface, and answers with
    // the port object's handle.
    std::uint32_t Port(std::uint32_t pool, LONG port) {
      protocol::Reader r;
      EXPECT_EQ(Call(pool, 1, [&](protocol::Writer& w) { w.I32(port).I32(0); }, &r), S_OK);
      return r.U32();
    }
    // Whether the server has closed the connection (an end, or a reset
    // when it left bytes unread).
    bool Closed() {
      // With the limit, a server that keeps the connection open makes recv fail after 10 s of
      // silence, and the answer is false instead of a test that hangs.
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buffer[256];
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Answers sent before the close still lie in the socket and have to be read away before
        // the end shows.
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n == 0 || errno == ECONNRESET;
      }
    }
    int fd;
    bool hello = false;
    std::uint32_t calls = 0;
    std::vector<protocol::Header> posts;
  };

  // Returns a copy taken under the lock, so a test can look at the frames while the link goes on
  // adding to them.
  std::vector<FrameRequest> Frames() {
    std::lock_guard lock(shared->mutex);
    return shared->frames;
  }

  test::SocketFolder folder;
  // The server's objects are given a pointer to this table, so it must outlive them; being
  // declared before the server, it is destroyed after it.
  PortStatusTable table;
  std::shared_ptr<FakeLink::Shared> shared = std::make_shared<FakeLink::Shared>();
  std::unique_ptr<GateServer> server;
};

TEST_F(GateServerTest, ObjectsTravelAsHandlesOneEachAndKeepTheirIdentity) {
  Raw c(folder.path());
  ASSERT_TRUE(c.hello);
  const std::uint32_t pool = c.Create(gate::CLSID_KVOPool);
  EXPECT_NE(pool, 0u);
  // Asking again for an object the program already holds gives the same handle, not a second one;
  // the same goes for port 1 below, while port 2 gets a handle of its own.
  EXPECT_EQ(c.Create(gate::CLSID_KVOPool), pool);
  const std::uint32_t port = c.Port(pool, 1);
  EXPECT_NE(port, 0u);
  EXPECT_EQ(c.Port(pool, 1), port);
  EXPECT_NE(c.Port(pool, 2), port);
  protocol::Reader r;
  // These four failures come back as ordinary returns and the connection stays usable: a port the
  // pool refuses, an interface id given as a class, a handle that was not handed out, and a method
  // number the port does not have.
  EXPECT_EQ(c.Call(pool, 1, [](protocol::Writer& w) { w.I32(10).I32(0); }, &r), E_FAIL);
  EXPECT_EQ(c.Call(protocol::kServerHandle, protocol::kCreateInstance, [](protocol::Writer& w) { w.Guid(IKVO::iid); }),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(c.Call(4711, 1, [](protocol::Writer&) {}), E_HANDLE);
  EXPECT_EQ(c.Call(port, 99, [](protocol::Writer&) {}), E_NOTIMPL);
}

// Method 3 gets its length twice, once as a plain number and once with the byte array itself, so
// the two can disagree. The server has to compare them before it passes anything on.
TEST_F(GateServerTest, ArgumentsThatDoNotReadAsTheMethodsAreRefusedWhole) {
  Raw c(folder.path());
  const std::uint32_t port = c.Port(c.Create(gate::CLSID_KVOPool), 1);
  protocol::Reader r;
  ASSERT_EQ(c.Call(port, 1, [](protocol::Writer& w) { w.U32(1); }, &r), S_OK);
  const LONG id = r.I32();
  const Bytes three = {1, 2, 3};
  // The array holds 3 bytes throughout. Stated lengths of 5, 1 and -1 contradict it, the fourth
  // case ends before the array, and the last one leaves a byte over after the final argument.
  struct Case {
    const char* what;
    std::function<void(protocol::Writer&)> fill;
  } cases[] = {
      {"stated length above the bytes", [&](protocol::Writer& w) { w.I32(id).I32(2).I32(5).Bytes(three).U8(0).I32(1); }},
      {"stated length below the bytes", [&](protocol::Writer& w) { w.I32(id).I32(2).I32(1).Bytes(three).U8(0).I32(1); }},
      {"bytes behind a negative length", [&](protocol::Writer& w) { w.I32(id).I32(2).I32(-1).Bytes(three).U8(0).I32(1); }},
      {"cut short", [&](protocol::Writer& w) { w.I32(id).I32(2).I32(3); }},
      {"more than the method takes", [&](protocol::Writer& w) { w.I32(id).I32(2).I32(3).Bytes(three).U8(0).I32(1).U8(7); }},
  };
  for (const auto& k : cases) EXPECT_EQ(c.Call(port, 3, k.fill), gate::CommandFailed_BadParameter) << k.what;
  // Refusal must come before the link is touched: not even a shortened frame may have gone out.
  EXPECT_TRUE(Frames().empty());
  // A length that agrees goes through.
  EXPECT_EQ(c.Call(port, 3, [&](protocol::Writer& w) { w.I32(id).I32(2).I32(3).Bytes(three).U8(0).I32(1); }), S_OK);
  ASSERT_EQ(Frames().size(), 1u);
  EXPECT_EQ(Frames()[0].data, three);
  // Management replies carry their data.
  ASSERT_EQ(c.Call(port, 6, [&](protocol::Writer& w) { w.I32(id).I32(gate::CONNECT_STATUS); }, &r), S_OK);
  EXPECT_EQ(r.I32(), gate::LINK_UP);
  EXPECT_EQ(r.I32(), gate::kDataControllerInfo);
  EXPECT_EQ(r.I32(), 6);
  const auto info = r.Bytes();
  EXPECT_EQ(Bytes(info.begin(), info.end()), (Bytes{3, 1, 2, 3, 4, 0}));
  EXPECT_TRUE(r.AtEnd());
}

TEST_F(GateServerTest, AProgramThatGoesAwayLosesItsClientsAndItsObjects) {
  {
    // The program neither removes its client nor releases its handles. The closing of the socket
    // at the end of this block is all the server gets to go by.
    Raw c(folder.path());
    const std::uint32_t port = c.Port(c.Create(gate::CLSID_KVOPool), 3);
    protocol::Reader r;
    ASSERT_EQ(c.Call(port, 13, [](protocol::Writer& w) { w.U32(1); }, &r), S_OK);
    EXPECT_EQ(table.Get(3).clientCount, 1u);
    EXPECT_TRUE(table.Get(3).inUse);
  }
  // The server notices the closed socket in its own time, hence the wait. Once the port is out of
  // use its client count must be back at zero too.
  EXPECT_TRUE(test::WaitUntil([&] { return !table.Get(3).inUse && server->ConnectionCount() == 0; }, 30s));
  EXPECT_EQ(table.Get(3).clientCount, 0u);
}

// A program that is alive but takes nothing (stopped, or held in a
// debugger) while kvogate's answers pile up: it is dropped like a dead one
// and holds up nobody else.
TEST_F(GateServerTest, AProgramThatTakesNothingIsDroppedAndHoldsUpNobody) {
  // Answers that cannot be sent within 300 ms now cost a program its connection. The restart comes
  // before both programs connect, as the first server's connections end with it.
  StartServer(300ms);
  Raw stalled(folder.path());
  const std::uint32_t stalledPool = stalled.Create(gate::CLSID_KVOPool);
  const std::uint32_t stalledPort = stalled.Port(stalledPool, 3);
  ASSERT_EQ(stalled.Call(stalledPort, 13, [](protocol::Writer& w) { w.U32(1); }), S_OK);
  Raw other(folder.path());
  const std::uint32_t otherPool = other.Create(gate::CLSID_KVOPool);
  // Both programs use port 3, so the stalled one holds a client and a reference on the very port
  // the other one needs.
  std::uint32_t otherPort = other.Port(otherPool, 3);
  protocol::Reader added;
  ASSERT_EQ(other.Call(otherPort, 13, [](protocol::Writer& w) { w.U32(1); }, &added), S_OK);
  const LONG otherId = added.I32();
  EXPECT_EQ(table.Get(3).clientCount, 2u);

  // The stalled program asks and asks and reads none of the answers.
  auto ask = protocol::Message(protocol::kCall, 1, stalledPool, 1);
  // A valid call, sent over and over with the same number; that does no harm, as nobody matches
  // the answers.
  ask.I32(3).I32(0);
  const auto bytes = ask.Finish();
  bool refused = false;
  for (int i = 0; i < 200000 && !refused; ++i) {
    // Without waiting, so that a full socket does not block the test itself, and without SIGPIPE,
    // which would end the test program once the server has closed the connection.
    const ssize_t n = ::send(stalled.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Full for now: the server is stuck sending answers and reads no further requests. Other
    // errors mean that it has dropped the connection, which ends the loop; the count of 200000
    // bounds it otherwise.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    refused = n < 0;
  }

  // Meanwhile the other program's calls go on.
  for (int i = 0; i < 5; ++i) {
    protocol::Reader r;
    ASSERT_EQ(other.Call(otherPort, 6, [&](protocol::Writer& w) { w.I32(otherId).I32(gate::IS_REGISTERED); }, &r), S_OK);
    EXPECT_EQ(r.I32(), gate::IS_REGISTERED);
  }
  // The stalled program is dropped, its client with it.
  EXPECT_TRUE(test::WaitUntil([&] { return server->ConnectionCount() == 1 && table.Get(3).clientCount == 1; }, 30s));
  EXPECT_TRUE(stalled.Closed());

  // The other program lets the port go and takes it again.
  ASSERT_EQ(other.Call(otherPort, 2, [&](protocol::Writer& w) { w.I32(otherId); }), S_OK);
  other.Release(otherPort, 1);
  EXPECT_TRUE(test::WaitUntil([&] { return !table.Get(3).inUse; }, 30s));
  otherPort = other.Port(otherPool, 3);
  EXPECT_NE(otherPort, 0u);
  EXPECT_EQ(other.Call(otherPort, 13, [](protocol::Writer& w) { w.U32(2); }), S_OK);
  EXPECT_TRUE(table.Get(3).inUse);
  EXPECT_EQ(table.Get(3).clientCount, 1u);
}

// The first two cases are complete messages, 13 bytes behind a length of 13, so it is their kind
// that is refused. The third sends nothing but a length: the server must give up on that alone and
// not wait for the rest.
TEST_F(GateServerTest, WhatNoClientSendsEndsTheConnection) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"unknown kind", {13, 0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a return", {13, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"too long", {0, 0, 0, 1}},
      {"too short for a header", {3, 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& k : cases) {
    // A connection for each case, since the server ends it. The program after the loop shows that
    // the server itself goes on.
    Raw c(folder.path());
    ASSERT_TRUE(c.hello);
    ASSERT_EQ(::send(c.fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.bytes.size()));
    EXPECT_TRUE(c.Closed()) << k.what;
  }
  Raw fine(folder.path());
  EXPECT_NE(fine.Create(gate::CLSID_KVOPool), 0u);
}

TEST_F(GateServerTest, ASuspendedServerTakesNoConnectionsAndOneServerServesAFolder) {
  // Building a second server for the folder is allowed; it is Start that fails and gives the
  // reason.
  GateServer second({folder.path(), KvoObjects::Create(), 200ms});
  std::string why;
  EXPECT_FALSE(second.Start(&why));
  EXPECT_THAT(why, ::testing::HasSubstr("another kvogate"));
  // Suspending removes the socket from the folder, so a program is turned away at connect and does
  // not wait for a hello. Resume puts it back on the same server object.
  server->Suspend();
  EXPECT_FALSE(std::filesystem::exists(protocol::SocketPath(folder.path())));
  EXPECT_LT(protocol::Connect(protocol::SocketPath(folder.path())), 0);
  ASSERT_TRUE(server->Resume());
  Raw c(folder.path());
  EXPECT_TRUE(c.hello);
}

// A kvogate that has stopped serving (its program still winding down)
// holds no port and lets the next kvogate serve the folder at once, even
// while a program it served still holds its references.
TEST_F(GateServerTest, AStoppedServerHoldsNoPortAndLetsTheNextOneServeAtOnce) {
  // This program stays connected until the test ends, so its references are still out when the
  // server stops.
  Raw c(folder.path());
  const std::uint32_t port = c.Port(c.Create(gate::CLSID_KVOPool), 3);
  ASSERT_EQ(c.Call(port, 13, [](protocol::Writer& w) { w.U32(1); }), S_OK);
  ASSERT_TRUE(table.Get(3).inUse);
  server->Stop();
  {
    // Read right after Stop with no polling: the link has to be closed by the time Stop returns.
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->closed);
  }
  // The stopped server object still exists here, so it is Stop, not the destructor, that must give
  // the folder up.
  GateServer next({folder.path(), KvoObjects::Create(), 200ms});
  std::string why;
  ASSERT_TRUE(next.Start(&why)) << why;
  Raw d(folder.path());
  EXPECT_TRUE(d.hello);
}

// A kvogate of the test's own that hands out a pool, a port and a client
// and never calls a callback; it goes away after adding the client, or
// stays until the program lets go.
class SilentGate {
 public:
  // The socket listens before the thread starts, so a program may connect as soon as the
  // constructor is done. A failed listen shows only in listening().
  SilentGate(const std::filesystem::path& folder, bool vanish)
      : listener_(protocol::Listen(protocol::SocketPath(folder))), vanish_(vanish) {
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a thread still waiting in Accept, and the descriptor is closed only after
  // the join, when the thread no longer uses it. If a program is connected, the join waits until
  // that connection ends, so the program has to let go first.
  ~SilentGate() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  bool listening() const { return listener_ >= 0; }

 private:
  // Serves a single connection: the hello first, then a return for each call until the program
  // closes, a send fails or it is time to vanish.
  void Serve() {
    const int fd = protocol::Accept(listener_, 5s);
    if (fd < 0) return;
    auto hello = protocol::Hello(protocol::kMagic, protocol::kProtocolVersion);
    protocol::Header h;
    protocol::Reader args;
    bool open = protocol::Send(fd, hello.Finish());
    while (open && protocol::Receive(fd, &h, &args)) {
      if (h.kind != protocol::kCall) continue;  // references given back
      auto reply = protocol::Message(protocol::kReturn, h.callId, 0, 0);
      reply.I32(S_OK);
      // The handles are fixed, 1 for the pool and 2 for the port. Method 13 on the port answers
      // client id 7 and not connected.
      if (h.handle == protocol::kServerHandle) reply.U32(1);  // the pool
      if (h.handle == 1) reply.U32(2);                         // its port
      if (h.handle == 2 && h.method == 13) reply.I32(7).I32(0);
      // The answer to method 13 goes out before the loop ends, so adding the client succeeds and
      // the loss comes afterwards.
      open = protocol::Send(fd, reply.Finish()) && !(vanish_ && h.method == 13);
    }
    ::close(fd);
  }

  int listener_;
  bool vanish_;
  std::thread thread_;
};

// A callback object that kvogate has not called yet is still told of a
// kvogate that goes away, and is let go when the connection ends.
TEST_F(GateServerTest, ACallbackNeverCalledHearsOfALostGateAndIsLetGo) {
  ASSERT_TRUE(test::RegisterProxyLibrary());
  // Frees the folder's socket for the SilentGate.
  server.reset();
  struct Case {
    const char* what;
    bool vanish;
    std::size_t indications;
  } cases[] = {{"kvogate goes away", true, 1}, {"the program lets go", false, 0}};
  for (const auto& k : cases) {
    SilentGate silent(folder.path(), k.vanish);
    ASSERT_TRUE(silent.listening()) << k.what;
    std::atomic<bool> destroyed{false};
    auto cb = MakeObject<RecordingCallback>();
    cb->destroyed = &destroyed;
    {
      ComPtr<IKVOPool> pool;
      ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK) << k.what;
      ComPtr<IKVO> kvo;
      ASSERT_EQ(pool->GetKVOInterface(1, 0, kvo.ReleaseAndGetAddressOf()), S_OK) << k.what;
      LONG id = 0, connected = -1;
      ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connected), S_OK) << k.what;
      EXPECT_EQ(id, 7) << k.what;
      if (k.vanish) {
        // SilentGate sends no callbacks, so this indication is made up on the program's side when
        // the connection breaks. It arrives on a thread other than the one that made the calls.
        ASSERT_TRUE(cb->WaitFor("Management_Indication", 1, 10s)) << k.what;
        EXPECT_EQ(cb->Calls()[0].a, gate::LINK_DOWN) << k.what;
        EXPECT_NE(cb->Calls()[0].thread, std::this_thread::get_id()) << k.what;
      }
    }
    // Letting go is not a lost link: with vanish false the callback must have heard nothing.
    EXPECT_EQ(cb->Calls().size(), k.indications) << k.what;
    // The test gives up its own reference, so the object can end only when the proxy library has
    // dropped its one as well; that happens as the connection ends, hence the wait.
    cb.Reset();
    EXPECT_TRUE(test::WaitUntil([&] { return destroyed.load(); }, 10s)) << k.what << ": the callback is held";
  }
}

TEST_F(GateServerTest, TheProxyLibraryReachesTheServer) {
  ASSERT_TRUE(test::RegisterProxyLibrary());
  ComPtr<IKVOPool> pool;
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  ComPtr<IKVO> kvo, same;
  ASSERT_EQ(pool->GetKVOInterface(1, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(pool->GetKVOInterface(1, 0, same.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(kvo.Get(), same.Get());
  // ReleaseAndGetAddressOf gives up the earlier reference first, and the refused call must leave
  // the pointer null.
  EXPECT_EQ(pool->GetKVOInterface(-1, 0, same.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(same);
  // The pool the program holds is the one a second creation gets.
  ComPtr<IKVOPool> again;
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &again, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(again.Get(), pool.Get());
  ASSERT_EQ(again->GetKVOInterface(1, 0, same.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(same.Get(), kvo.Get());
  // Left held, these two would keep the connection and the port alive, and the wait near the end
  // of the test would fail.
  again.Reset();
  same.Reset();

  // A port object made directly serves nobody.
  ComPtr<IKVO> direct;
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVO, &direct, CLSCTX_LOCAL_SERVER), S_OK);
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0, connected = -1;
  // Creating the object succeeds; the refusal comes with the first client, as no pool has tied the
  // object to a port.
  EXPECT_EQ(direct->Client_AddEx(cb.Get(), &id, &connected), gate::CommandFailed_DriverInit);
  direct.Reset();

  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connected), S_OK);
  EXPECT_EQ(connected, 1);
  ASSERT_TRUE(cb->WaitFor("Management_Indication"));
  EXPECT_THAT(cb->Calls()[0].data, ElementsAre(3, 1, 2, 3, 4, 0));

  // Answering from inside the indication; the calls come in order on one
  // thread, never overlapping.
  std::atomic<HRESULT> answered{E_FAIL};
  // Runs on the callback thread, hence the atomic. It calls the server while the server's own
  // callback is still running; if that call were held up until the callback returned, neither
  // would end. The reply is the transaction number as one byte.
  cb->SetHook([&](const test::Call& c) {
    if (c.method != "Data_Indication") return;
    const BYTE reply[] = {static_cast<BYTE>(c.a)};
    answered = kvo->Data_Response(id, c.c, 1, reply);
  });
  for (std::uint8_t tid = 1; tid <= 5; ++tid) {
    LinkMessage m;
    m.clientId = 1;
    m.kind = MSG_FRAME_RECEIVED;
    m.sender = 1;
    // Put in the queue as if the controller had sent it: transaction number and payload are both
    // tid, so a mix-up between the five would show.
    m.data = BuildPdu(PDU_DATA_REQUEST, tid, 0x20, Bytes{tid});
    std::lock_guard lock(shared->mutex);
    shared->messages->Push(std::move(m));
  }
  ASSERT_TRUE(cb->WaitFor("Data_Indication", 5));
  // An indication may be recorded before its answer is sent, so the frames are awaited too; five
  // of them mean that the five responses reached the link.
  ASSERT_TRUE(test::WaitUntil([&] { return Frames().size() == 5; }, 30s));
  EXPECT_EQ(answered.load(), S_OK);
  const auto indications = cb->CallsOf("Data_Indication");
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(indications[i].a, static_cast<LONG>(i + 1));
    EXPECT_THAT(indications[i].data, ElementsAre(i + 1));
    // The answer's first byte is 0x50 with the transaction number in its low bits, the second is
    // the reply: for i = 2 that is 0x53 and 3.
    EXPECT_EQ(Frames()[i].data, (Bytes{static_cast<std::uint8_t>(0x50 | (i + 1)), static_cast<std::uint8_t>(i + 1)}));
    EXPECT_EQ(indications[i].thread, indications[0].thread);
  }
  EXPECT_FALSE(cb->overlapped());

  LONG result = 0, type = 0, size = 0;
  BYTE* data = nullptr;
  ASSERT_EQ(kvo->Management_Request(id, gate::CONNECT_STATUS, &result, &type, &size, &data), S_OK);
  EXPECT_EQ(result, gate::LINK_UP);
  ASSERT_EQ(size, 6);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + size), (Bytes{3, 1, 2, 3, 4, 0}));
  // The reply's data is handed over to the caller, who frees it.
  CoTaskMemFree(data);
  // A negative length and a length of 3 with no data behind it are both refused with an error
  // code.
  EXPECT_EQ(kvo->Data_Request(id, 2, -1, nullptr, 1, 1), gate::CommandFailed_BadParameter);
  EXPECT_EQ(kvo->Data_Request(id, 2, 3, nullptr, 1, 1), gate::CommandFailed_BadParameter);

  // Let go of everything: the connection ends and the port is closed.
  EXPECT_EQ(kvo->Client_Remove(id), S_OK);
  kvo.Reset();
  pool.Reset();
  EXPECT_TRUE(test::WaitUntil([&] { return server->ConnectionCount() == 0 && !table.Get(1).inUse; }, 30s));
  // RTLD_NOLOAD finds the library only if it is already loaded, so the question below goes to the
  // copy that served this test.
  void* library = dlopen(KVOGATE_PROXY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  using CanUnload = HRESULT (*)();
  auto canUnload = reinterpret_cast<CanUnload>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  // S_OK says that no object of the library is alive any more; a leaked reference to a pool or
  // port would show here.
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(library);
}

}  // namespace
}  // namespace kvo::linkserver
