// kvogate as the separate process its clients share: this test program and
// a second one create the pool by class identifier through the proxy
// library registered in the test's registry; the first of them starts
// kvogate, which serves a socket folder of the test's own and opens a
// pseudo-terminal with the controller emulator behind it.

#include <signal.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GateTestSupport.h"
#include "RecordingCallback.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using test::RecordingCallback;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
namespace gate = kvo::gate;

constexpr LONG kPort = 6;

class GateProcess : public ::testing::Test {
 protected:
  GateProcess() : emu(test::TransportEmulator()) {}

  void SetUp() override {
    ASSERT_TRUE(test::PrepareGate(emu, kPort));
  }

  void TearDown() override {
    pool.Reset();
    // Whatever happened, the server must not outlive the test for long.
    EXPECT_TRUE(test::WaitUntil([&] { return test::ServersOf(folder.path()).empty(); }, 30s));
  }

  ComPtr<IKVO> Port() {
    ComPtr<IKVO> kvo;
    EXPECT_EQ(pool->GetKVOInterface(kPort, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
    return kvo;
  }

  // Whether a client id is in the port's tables, whichever program added it.
  HRESULT Registered(IKVO* kvo, LONG id) {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    const HRESULT hr = kvo->Management_Request(id, gate::IS_REGISTERED, &result, &type, &size, &data);
    CoTaskMemFree(data);
    return hr;
  }

  bool LinkUp(IKVO* kvo, LONG id) {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    kvo->Management_Request(id, gate::CONNECT_STATUS, &result, &type, &size, &data);
    CoTaskMemFree(data);
    return result == gate::LINK_UP;
  }

  LONG OwnAddress(IKVO* kvo, LONG id) {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(kvo->Management_Request(id, gate::GET_OWN_ADDRESS, &result, &type, &size, &data), S_OK);
    EXPECT_EQ(type, gate::kDataOwnAddress);
    LONG address = -1;
    if (data && size == 4) address = data[0] | (data[1] << 8);
    CoTaskMemFree(data);
    return address;
  }

  // A transaction to receiver 2, which the emulator echoes: confirmed with
  // the same bytes.
  void ExpectEcho(IKVO* kvo, RecordingCallback& cb, LONG id, LONG requestId, const Bytes& data) {
    ASSERT_EQ(kvo->Data_Request(id, 2, static_cast<LONG>(data.size()), data.data(), 1, requestId), S_OK);
    ASSERT_TRUE(cb.WaitFor("Data_Confirm"));
    const auto confirm = cb.CallsOf("Data_Confirm")[0];
    EXPECT_EQ(confirm.a, requestId);
    EXPECT_EQ(confirm.b, 0);
    EXPECT_EQ(confirm.data, data);
  }

  test::SocketFolder folder;
  emulator::ControllerEmulator emu;
  ComPtr<IKVOPool> pool;
};

TEST_F(GateProcess, TwoProgramsShareOneServerAndOnePortAndADeadOneLosesItsClients) {
  const auto ready = folder.path() / "other.ready";
  // Both programs come at once: one kvogate starts between them.
  auto other = kvo::sys::ChildProcess::Start(KVO_GATE_TESTCLIENT, {std::to_string(kPort), "1", ready.string()});
  ASSERT_TRUE(other.running()) << other.error();
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  auto kvo = Port();
  auto cb = MakeObject<RecordingCallback>();
  LONG mine = 0, connected = -1;
  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &mine, &connected), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(ready); }, 60s));
  const std::string report = test::ReadText(ready);
  ASSERT_EQ(report.rfind("ok ", 0), 0u) << report;
  const LONG theirs = std::stol(report.substr(3));
  EXPECT_EQ(test::ServersOf(folder.path()).size(), 1u);

  // One port object, one link layer: both clients are in its tables.
  EXPECT_EQ(Registered(kvo.Get(), theirs), S_OK);
  EXPECT_NE(OwnAddress(kvo.Get(), mine), OwnAddress(kvo.Get(), theirs));

  ASSERT_TRUE(cb->WaitFor("Management_Indication"));
  ASSERT_TRUE(test::WaitUntil([&] { return emu.Connected(); }, 30s));

  // The other program dies without a word: its client goes.
  other.Kill();
  other.Wait(30s);
  EXPECT_TRUE(test::WaitUntil([&] { return Registered(kvo.Get(), theirs) == gate::CommandFailed_ClientNotRegistered; }, 30s));

  // This one goes on.
  ASSERT_TRUE(test::WaitUntil([&] {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    kvo->Management_Request(mine, gate::CONNECT_STATUS, &result, &type, &size, &data);
    CoTaskMemFree(data);
    return result == gate::LINK_UP;
  }, 30s));
  ExpectEcho(kvo.Get(), *cb, mine, 0x202, {0x00, 0x01});

  // Everything let go: kvogate ends five seconds later, not before.
  const auto servers = test::ServersOf(folder.path());
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(kvo->Client_Remove(mine), S_OK);
  kvo.Reset();
  pool.Reset();
  const auto released = std::chrono::steady_clock::now();
  EXPECT_FALSE(test::WaitUntil([&] { return test::Ended(servers[0]); }, 4500ms));
  EXPECT_TRUE(test::WaitUntil([&] { return test::Ended(servers[0]); }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - released, 20s);
}

TEST_F(GateProcess, TheNineteenthClientIsRefusedAndACallbackAnswersFromInsideItself) {
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  auto kvo = Port();
  std::vector<ComPtr<RecordingCallback>> callbacks;
  std::vector<LONG> ids;
  for (int i = 0; i < 18; ++i) {
    callbacks.push_back(MakeObject<RecordingCallback>());
    LONG id = 0;
    ASSERT_EQ(kvo->Client_Add(callbacks.back().Get(), &id), S_OK) << i;
    ids.push_back(id);
  }
  auto extra = MakeObject<RecordingCallback>();
  LONG refused = 0;
  EXPECT_EQ(kvo->Client_Add(extra.Get(), &refused), gate::CommandFailed_ClientNotRegistered);

  // The first client (the first entry of the port's table) answers the
  // controller's request from inside the indication.
  std::atomic<HRESULT> answered{E_FAIL};
  callbacks[0]->SetHook([&](const test::Call& c) {
    if (c.method != "Data_Indication") return;
    const BYTE reply[] = {0x99, 0x98};
    answered = kvo->Data_Response(ids[0], c.c, 2, reply);
  });
  ASSERT_TRUE(test::WaitUntil([&] { return emu.Connected(); }, 30s));
  ASSERT_TRUE(callbacks[0]->WaitFor("Management_Indication", 1));
  ASSERT_TRUE(test::WaitUntil([&] {
    return !callbacks[0]->CallsOf("Management_Indication").empty() &&
           callbacks[0]->CallsOf("Management_Indication").back().a == gate::LINK_UP;
  }, 30s));
  emu.StartDataRequest(0x20, 7, Bytes{1, 2});
  ASSERT_TRUE(emu.WaitUntil([&] { return !emu.FromPc(0x50).empty(); }, 30s));
  const auto response = emu.FromPc(0x50)[0];
  EXPECT_EQ(response.id, 7);
  EXPECT_THAT(response.payload, ElementsAre(0x99, 0x98));
  ASSERT_TRUE(test::WaitUntil([&] { return answered.load() != E_FAIL; }, 30s));
  EXPECT_EQ(answered.load(), S_OK);
  const auto indication = callbacks[0]->CallsOf("Data_Indication")[0];
  EXPECT_EQ(indication.a, 7);
  EXPECT_EQ(indication.b, 1);
  EXPECT_THAT(indication.data, ElementsAre(1, 2));

  for (LONG id : ids) EXPECT_EQ(kvo->Client_Remove(id), S_OK);
}

// A server that cannot start costs its client no long wait, and the
// client's error names the log that holds the reason.
TEST_F(GateProcess, AServerThatCannotStartIsReportedAtOnceWithItsLog) {
  const std::string key = "CLSID\\" + kvo::com::GuidToString(gate::CLSID_KVOPool) + "\\LocalServer32";
  const auto registered = kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key, "");
  ASSERT_TRUE(registered.has_value());
  const auto log = kvo::linkserver::protocol::LogPath(folder.path());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;  // in the log
  } cases[] = {
      {"the socket cannot be made",
       [&] { std::filesystem::create_directory(kvo::linkserver::protocol::SocketPath(folder.path())); },
       "kvogate: cannot listen on " + kvo::linkserver::protocol::SocketPath(folder.path()).string()},
      {"the registered program ends at once",
       [&] {
         std::filesystem::remove(kvo::linkserver::protocol::SocketPath(folder.path()));
         std::filesystem::remove(log);
         kvo::reg::SetString(kvo::reg::Hive::ClassesRoot, key, "", "/bin/false");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ::testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Well below the half minute a client used to wait.
    EXPECT_LT(took, 15s);
    EXPECT_THAT(said, ::testing::HasSubstr(log.string()));
    if (!c.reason.empty()) { EXPECT_THAT(test::ReadText(log), ::testing::HasSubstr(c.reason)); }
  }
  kvo::reg::SetString(kvo::reg::Hive::ClassesRoot, key, "", *registered);
}

// Whether every thread of a process is stopped by a signal.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string stat = test::ReadText(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    if (stat[close + 2] != 'T') return false;
    any = true;
  }
  return any;
}

// A kvogate that hangs (here: stopped) costs each call its time limit and
// an error code, never the calling thread.
TEST_F(GateProcess, EveryCallOfAStoppedServerEndsWithAnErrorWithinItsTimeLimit) {
  ::setenv("KVOGATE_CALL_TIME_LIMIT_MS", "1500", 1);
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  auto kvo = Port();
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0, connected = -1;
  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connected), S_OK);
  const auto servers = test::ServersOf(folder.path());
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(::kill(servers[0], SIGSTOP), 0);
  // A signal takes effect when each thread next runs: wait until all have
  // stopped.
  ASSERT_TRUE(test::WaitUntil([&] { return AllThreadsStopped(servers[0]); }, 30s));
  for (int i = 0; i < 2; ++i) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Registered(kvo.Get(), id), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  }
  ComPtr<IKVO> another;
  EXPECT_EQ(pool->GetKVOInterface(kPort + 1, 0, another.ReleaseAndGetAddressOf()), RPC_E_TIMEOUT);
  ASSERT_EQ(::kill(servers[0], SIGCONT), 0);
  // Once it goes on, so do the calls.
  EXPECT_TRUE(test::WaitUntil([&] { return Registered(kvo.Get(), id) == S_OK; }, 30s));
  EXPECT_EQ(kvo->Client_Remove(id), S_OK);
}

// kvogate killed: each client hears at once what a lost link brings (a
// connect still waiting is refused, an open connection ends, a request
// still waiting fails, then the link goes down), its calls fail at once,
// and the next creation starts kvogate again, which connects once the
// controller has let go of the old link.
TEST_F(GateProcess, AKilledServerIsALostLinkToEveryClientAndTheNextCreationStartsAnother) {
  // The controller lets go of a link left silent after a second.
  ASSERT_TRUE(kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, kSettingsKey, "L2_NoActivityTime", 1000));
  emu.SetTransportAnswer(2, emulator::TransportRequest::Data, {emulator::TransportAnswer::Ignore, 0, std::nullopt});
  emu.SetTransportAnswer(3, emulator::TransportRequest::Connect, {emulator::TransportAnswer::Ignore, 0, std::nullopt});
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  auto kvo = Port();
  auto cb = MakeObject<RecordingCallback>();
  auto gone = MakeObject<RecordingCallback>();  // a client that left before
  LONG id = 0, left = 0, connected = -1;
  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connected), S_OK);
  ASSERT_EQ(kvo->Client_AddEx(gone.Get(), &left, &connected), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return LinkUp(kvo.Get(), id); }, 30s));
  // What kvogate told the leaving client before it left has arrived, so that
  // only what comes after the removal can count against it.
  auto heardLinkUp = [](test::RecordingCallback& client) {
    for (const auto& c : client.CallsOf("Management_Indication"))
      if (c.a == gate::LINK_UP) return true;
    return false;
  };
  ASSERT_TRUE(test::WaitUntil([&] { return heardLinkUp(*gone); }, 10s));
  ASSERT_EQ(kvo->Client_Remove(left), S_OK);
  const std::size_t heardBeforeLeaving = gone->Calls().size();

  const BYTE open[] = {0x0A};
  ASSERT_EQ(kvo->Connect_Request(id, 0x301, 2, 1, open), S_OK);
  ASSERT_TRUE(cb->WaitFor("Connect_Confirm"));
  const auto accepted = cb->CallsOf("Connect_Confirm")[0];
  ASSERT_EQ(accepted.c, 0);
  const LONG connection = accepted.b;
  ASSERT_EQ(kvo->Connect_Request(id, 0x302, 3, 1, open), S_OK);  // never answered
  const BYTE ask[] = {0x00};
  ASSERT_EQ(kvo->Data_Request(id, 2, 1, ask, 1, 0x303), S_OK);  // never answered
  ASSERT_EQ(kvo->Data_Request(id, 1, 1, ask, 1, 0x304), S_OK);  // answered
  ASSERT_TRUE(cb->WaitFor("Data_Confirm"));
  const std::size_t before = cb->Calls().size();
  const std::size_t indications = cb->CallsOf("Management_Indication").size();

  const auto servers = test::ServersOf(folder.path());
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(cb->WaitFor("Management_Indication", indications + 1, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
  const auto calls = cb->Calls();
  ASSERT_EQ(calls.size(), before + 4);
  const LONG lost = gate::CommandFailed_LinkDown;
  auto is = [](const test::Call& c, const char* method, LONG a, LONG b) {
    return c.method == method && c.a == a && c.b == b;
  };
  EXPECT_TRUE(is(calls[before], "Connect_Confirm", 0x302, 0) && calls[before].c == lost);
  EXPECT_TRUE(is(calls[before + 1], "Disconnected_Indication", connection, lost));
  EXPECT_TRUE(is(calls[before + 2], "Data_Confirm", 0x303, lost));
  EXPECT_TRUE(is(calls[before + 3], "Management_Indication", gate::LINK_DOWN, 0));
  EXPECT_EQ(gone->Calls().size(), heardBeforeLeaving);
  EXPECT_EQ(Registered(kvo.Get(), id), RPC_E_DISCONNECTED);

  // The old stand-ins are still held; a new creation starts a new kvogate
  // (the pool held from the old one is not handed out again).
  ComPtr<IKVOPool> again;
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &again, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_NE(again.Get(), pool.Get());
  ComPtr<IKVO> port;
  ASSERT_EQ(again->GetKVOInterface(kPort, 0, port.ReleaseAndGetAddressOf()), S_OK);
  auto next = MakeObject<RecordingCallback>();
  ASSERT_EQ(port->Client_AddEx(next.Get(), &id, &connected), S_OK);
  const auto restarted = test::ServersOf(folder.path());
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_NE(restarted[0], servers[0]);
  EXPECT_TRUE(test::WaitUntil([&] { return LinkUp(port.Get(), id); }, 30s));
  EXPECT_EQ(port->Client_Remove(id), S_OK);
  port.Reset();
  again.Reset();
}

// The descriptors of a process that are open on `device` (a closed
// pseudo-terminal's shows with " (deleted)").
int DescriptorsOn(pid_t pid, const std::string& device) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (ec) continue;
    const std::string t = target.string();
    if (t == device || t.rfind(device + " ", 0) == 0) ++n;
  }
  return n;
}

std::size_t Indications(test::RecordingCallback& cb, LONG type) {
  std::size_t n = 0;
  for (const auto& c : cb.CallsOf("Management_Indication")) n += c.a == type;
  return n;
}

// The controller's line goes away under kvogate (the adapter is pulled; here
// the pseudo-terminal closes): its clients hear at once that the link is
// down, and kvogate lets go of the dead device. While nothing is there,
// choosing the port again answers no connection; once a device is back
// under the port's name, choosing the port again opens it and the link
// comes up for every client of the port.
TEST_F(GateProcess, AVanishedDeviceIsLetGoAndOpenedAgainWhenAClientChoosesThePort) {
  // The port is mapped to a stable name, as an adapter's is; the
  // pseudo-terminal behind it changes.
  const auto name = folder.path() / "ttyKVO";
  std::filesystem::create_symlink(emu.SlavePath(), name);
  ASSERT_TRUE(kvo::reg::SetPortDevice(kPort, name));
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  auto kvo = Port();
  auto cb = MakeObject<RecordingCallback>();
  LONG id = 0, connected = -1;
  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &id, &connected), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return LinkUp(kvo.Get(), id); }, 30s));
  // The first indication tells the state when the client came, up or down.
  ASSERT_TRUE(test::WaitUntil([&] { return Indications(*cb, gate::LINK_UP) == 1; }, 10s));
  const std::size_t downs = Indications(*cb, gate::LINK_DOWN);
  const auto servers = test::ServersOf(folder.path());
  ASSERT_EQ(servers.size(), 1u);
  const pid_t server = servers[0];
  const std::string old = emu.SlavePath();
  ASSERT_EQ(DescriptorsOn(server, old), 1);

  // Gone: no keep-alive is due for a minute, yet the news comes at once.
  emu.HangUp();
  std::filesystem::remove(name);
  EXPECT_TRUE(test::WaitUntil([&] { return Indications(*cb, gate::LINK_DOWN) == downs + 1; }, 10s));
  EXPECT_TRUE(test::WaitUntil([&] { return DescriptorsOn(server, old) == 0; }, 10s)) << "the dead device stays open";
  EXPECT_FALSE(LinkUp(kvo.Get(), id));

  // Still gone: the port is handed out and answers no connection.
  ComPtr<IKVO> again;
  ASSERT_EQ(pool->GetKVOInterface(kPort, 0, again.ReleaseAndGetAddressOf()), S_OK);
  auto other = MakeObject<RecordingCallback>();
  LONG otherId = 0, otherConnected = -1;
  ASSERT_EQ(again->Client_AddEx(other.Get(), &otherId, &otherConnected), S_OK);
  EXPECT_EQ(otherConnected, 0);
  ASSERT_TRUE(other->WaitFor("Management_Indication"));
  EXPECT_EQ(other->CallsOf("Management_Indication")[0].a, gate::LINK_DOWN);
  EXPECT_EQ(again->Client_Remove(otherId), S_OK);
  again.Reset();

  // A new controller under the port's name; the client chooses the port
  // again, as the editor and the firmware loader do.
  emulator::ControllerEmulator fresh(test::TransportEmulator());
  ASSERT_TRUE(fresh.ok());
  std::filesystem::create_symlink(fresh.SlavePath(), name);
  ASSERT_EQ(pool->GetKVOInterface(kPort, 0, again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Registered(again.Get(), id), S_OK) << "the same port object";
  EXPECT_TRUE(test::WaitUntil([&] { return Indications(*cb, gate::LINK_UP) == 2; }, 30s));
  EXPECT_TRUE(LinkUp(kvo.Get(), id));
  EXPECT_TRUE(test::WaitUntil([&] { return fresh.Connected(); }, 10s));
  EXPECT_EQ(DescriptorsOn(server, fresh.SlavePath()), 1);
  ExpectEcho(kvo.Get(), *cb, id, 0x451, {0x00, 0x07});
  EXPECT_EQ(test::ServersOf(folder.path()), servers) << "the same kvogate all along";

  EXPECT_EQ(kvo->Client_Remove(id), S_OK);
  again.Reset();
  kvo.Reset();
  pool.Reset();
  // The server lets go of the new line before the emulator closes it.
  EXPECT_TRUE(test::WaitUntil([&] { return test::Ended(server); }, 30s));
}

TEST_F(GateProcess, TheProbePrintsTheLinkStateAndTheControllerInformation) {
  kvo::sys::ProcessOptions options;
  options.captureOutput = true;
  auto r = kvo::sys::RunProcess(KVO_PROBE_PATH, {"-p", std::to_string(kPort), "-w", "60"}, 120s, options);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("port: COM6\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("link: up\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("controller type: 0 (terminal program)\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("controller version: 3.1.0.7\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("bit rate: 57600\n"));

  ASSERT_TRUE(kvo::reg::SetPortDevice(kPort + 1, folder.path() / "no-such-tty"));
  r = kvo::sys::RunProcess(KVO_PROBE_PATH, {"-p", std::to_string(kPort + 1), "-w", "1"}, 120s, options);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("port: not opened (0x21000002 CommandFailed_PortInvalid)"));

  // A port that is not a number from 1 to 255 is refused before kvogate is asked.
  for (const char* bad : {"0", "256", "-1", "7x", ""}) {
    r = kvo::sys::RunProcess(KVO_PROBE_PATH, {"-p", bad}, 60s, options);
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_THAT(r.output, ::testing::HasSubstr("usage: kvoprobe")) << bad;
  }
}

}  // namespace
}  // namespace kvo::linkserver
