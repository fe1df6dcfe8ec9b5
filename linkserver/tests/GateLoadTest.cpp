// kvogate under load: twenty client programs poll it over and over while
// a client of this program sends connection data to the controller
// emulator, which runs at the line's own pace on a pseudo-terminal with
// the default link timings. The link comes up once, at the negotiated
// rate, and never drops.

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GateTestSupport.h"
#include "RecordingCallback.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using test::RecordingCallback;
namespace gate = kvo::gate;

constexpr LONG kPort = 6;
constexpr int kPrograms = 20;

std::chrono::seconds LoadTime() {
  const char* s = std::getenv("KVO_GATE_LOAD_SECONDS");
  return std::chrono::seconds(s && std::atoi(s) > 0 ? std::atoi(s) : 40);
}

struct Reply {
  LONG result = 0, type = 0, size = 0;
  std::vector<BYTE> data;
};

Reply Ask(IKVO* kvo, LONG client, LONG command) {
  Reply r;
  BYTE* data = nullptr;
  kvo->Management_Request(client, command, &r.result, &r.type, &r.size, &data);
  if (data && r.size > 0) r.data.assign(data, data + r.size);
  CoTaskMemFree(data);
  return r;
}

std::array<std::uint32_t, 18> Statistics(IKVO* kvo, LONG client) {
  std::array<std::uint32_t, 18> s{};
  const Reply r = Ask(kvo, client, gate::GET_STATISTICS);
  if (r.data.size() == sizeof s) std::memcpy(s.data(), r.data.data(), sizeof s);
  return s;
}

TEST(GateLoad, TwentyPollingProgramsDuringASendNeverTakeTheLinkDown) {
  test::SocketFolder folder;
  kvo::emulator::EmulatorOptions o = test::TransportEmulator();
  o.pace = true;
  emulator::ControllerEmulator emu(o);
  ASSERT_TRUE(test::PrepareGate(emu, kPort));
  // The link's own timings as shipped: the controller's no-activity time
  // is 7 s, so a rate switch out of step would cost seconds of link.
  for (const auto& [name, value] : {std::pair{"L2_RetransmissionTime", 1000}, {"L2_NoActivityTime", 5000},
                                    {"KVO_NoActivityTimeOffset", 2000}, {"TimeBetweenConnectAttempts", 1000},
                                    {"L4_NoResponseFromClientTimeout", 5000}}) {
    kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, kSettingsKey, name, static_cast<std::uint32_t>(value));
  }

  // The pollers start first, so the link comes up (and its rate is
  // negotiated) under their load too. Each program adds a client, asks
  // for the link state, the controller's version and the statistics, and
  // leaves; a stop file ends the loops.
  kvo::testing::TempDir work("kvogate-load");
  const auto stopFile = work.path() / "stop";
  std::vector<kvo::sys::ChildProcess> programs;
  for (int i = 0; i < kPrograms; ++i) {
    programs.push_back(kvo::sys::ChildProcess::Start(
        "/bin/sh", {"-c", "while [ ! -e '" + stopFile.string() + "' ]; do '" KVO_PROBE_PATH "' -p " +
                              std::to_string(kPort) + " -w 1; done"}));
    ASSERT_TRUE(programs.back().running()) << programs.back().error();
  }
  struct StopPrograms {
    std::filesystem::path file;
    std::vector<kvo::sys::ChildProcess>& programs;
    ~StopPrograms() {
      kvo::sys::WriteFileAtomic(file, "stop");
      for (auto& p : programs) p.Wait(30s);  // killed when it takes longer
    }
  } stopPrograms{stopFile, programs};

  ComPtr<IKVOPool> pool;
  ASSERT_TRUE(test::WaitUntil(
      [&] { return kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER) == S_OK; }, 30s));
  ComPtr<IKVO> kvo;
  ASSERT_EQ(pool->GetKVOInterface(kPort, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
  auto sender = MakeObject<RecordingCallback>();
  LONG id = 0, connected = 0;
  // The pollers may hold every free client entry for a moment.
  ASSERT_TRUE(test::WaitUntil([&] { return kvo->Client_AddEx(sender.Get(), &id, &connected) == S_OK; }, 30s));
  ASSERT_TRUE(test::WaitUntil([&] { return Ask(kvo.Get(), id, gate::CONNECT_STATUS).result == gate::LINK_UP; }, 60s));

  // A client added while the link is still down is told so; only what
  // comes after the link is up counts.
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto calls = sender->CallsOf("Management_Indication");
    return !calls.empty() && calls.back().a == gate::LINK_UP;
  }, 30s));
  const std::size_t before = sender->CallsOf("Management_Indication").size();

  // The send: connection data of 1020 bytes, twenty blocks a connection.
  const std::vector<BYTE> block(1020, 0x55);
  const BYTE open[] = {1};
  int sent = 0;
  const auto end = std::chrono::steady_clock::now() + LoadTime();
  while (std::chrono::steady_clock::now() < end) {
    const auto confirms = sender->CallsOf("Connect_Confirm").size();
    ASSERT_EQ(kvo->Connect_Request(id, 0x500, 2, 1, open), S_OK);
    ASSERT_TRUE(sender->WaitFor("Connect_Confirm", confirms + 1, 30s));
    const auto confirm = sender->CallsOf("Connect_Confirm").back();
    ASSERT_EQ(confirm.c, 0) << "connection refused";
    for (int k = 0; k < 20 && std::chrono::steady_clock::now() < end; ++k) {
      const auto done = sender->CallsOf("ConnectionData_Confirm").size();
      ASSERT_EQ(kvo->ConnectionData_Request(id, confirm.b, static_cast<LONG>(block.size()), block.data()), S_OK);
      ASSERT_TRUE(sender->WaitFor("ConnectionData_Confirm", done + 1, 30s));
      ASSERT_TRUE(sender->CallsOf("Disconnected_Indication").empty()) << "the connection was ended";
      ++sent;
    }
    const auto ended = sender->CallsOf("Disconnect_Confirm").size();
    ASSERT_EQ(kvo->Disconnect_Request(id, confirm.b, 0, open), S_OK);
    ASSERT_TRUE(sender->WaitFor("Disconnect_Confirm", ended + 1, 30s));
  }

  const auto states = sender->CallsOf("Management_Indication");
  int downs = 0;
  for (std::size_t i = before; i < states.size(); ++i) downs += states[i].a == gate::LINK_DOWN;
  const auto st = Statistics(kvo.Get(), id);
  EXPECT_EQ(downs, 0) << "the link dropped";
  EXPECT_EQ(st[2], 1u) << "the link came up more than once";
  EXPECT_EQ(st[14], 57600u);
  EXPECT_EQ(emu.Rate(), 57600u);
  EXPECT_EQ(emu.GarbledBytes(), 0u) << "bytes were heard at another rate than they went out at";
  EXPECT_GT(sent, 0);
  std::printf("blocks sent %d, retransmissions %u\n", sent, st[3]);
  kvo->Client_Remove(id);
}

}  // namespace
}  // namespace kvo::linkserver
