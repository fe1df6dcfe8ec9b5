// A data request's round trip (a transaction: the request, the
// controller's answer, the confirm) from this program through kvogate,
// started by the proxy library as a separate process, over a
// pseudo-terminal to the controller emulator, which answers at once (no
// pacing).
//
// The pseudo-terminal has no line, so kvogate's port waits the time the
// written bytes would take at 57600 bit/s before it sends its next frame.
// A single round trip does not wait for that (the answer comes in while
// the request's line time runs out), so one client measures kvogate's own
// time (with the emulator's, which is small); its requests are spaced so
// that each finds the line free. With 18 clients at once the line is the
// bound: the counters give it beside the time measured.

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "PrivateGate.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kvo::com::ComPtr;
namespace gate = kvo::gate;

constexpr LONG kPort = 1;
constexpr std::size_t kPayload = 16;
constexpr double kRate = 57600;

// The line time of one transaction in kvogate's port: the request's frame
// (6 bytes around a 2-byte header and the payload) and the short frame
// that acknowledges the answer.
double LineSecondsPerRequest() { return (6 + 2 + kPayload + 3) * 10 / kRate; }

class Client final : public kvo::com::ComObject<IKVOCallback> {
 public:
  HRESULT Connect_Indication(LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Connect_Confirm(LONG, LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnect_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnected_Indication(LONG, LONG) override { return S_OK; }
  HRESULT Disconnect_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Data_Indication(LONG, LONG, const BYTE*, BYTE, LONG) override { return S_OK; }
  HRESULT Data_Confirm(LONG requestId, LONG result, LONG, const BYTE*) override {
    {
      std::lock_guard lock(mutex_);
      confirmed_ = requestId;
      result_ = result;
    }
    changed_.notify_all();
    return S_OK;
  }
  HRESULT Management_Indication(LONG type, LONG, LONG, const BYTE*) override {
    {
      std::lock_guard lock(mutex_);
      up_ = type == gate::LINK_UP;
    }
    changed_.notify_all();
    return S_OK;
  }

  bool WaitUp() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return up_; });
  }
  // A transaction: false unless it was answered.
  bool RoundTrip(IKVO* kvo, LONG id, LONG request) {
    const std::vector<BYTE> data(kPayload, 0x5A);
    if (kvo->Data_Request(id, 2, static_cast<LONG>(data.size()), data.data(), 1, request) != S_OK) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return confirmed_ == request; }) && result_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool up_ = false;
  LONG confirmed_ = 0;
  LONG result_ = -1;
};

struct Gate {
  Gate() {
    kvo::emulator::EmulatorOptions o;
    o.transport = true;
    emulator = std::make_unique<kvo::emulator::ControllerEmulator>(o);
    kvo::reg::SetPortDevice(kPort, emulator->SlavePath());
    ok = kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER) == S_OK &&
         pool->GetKVOInterface(kPort, 0, kvo.ReleaseAndGetAddressOf()) == S_OK;
  }
  ~Gate() {
    kvo.Reset();
    pool.Reset();
  }
  // A client, up and connected; its id.
  LONG Add(const ComPtr<Client>& client) {
    LONG id = 0, connected = 0;
    if (kvo->Client_AddEx(client.Get(), &id, &connected) != S_OK || !client->WaitUp()) return 0;
    return id;
  }
  std::unique_ptr<kvo::emulator::ControllerEmulator> emulator;
  ComPtr<IKVOPool> pool;
  ComPtr<IKVO> kvo;
  bool ok = false;
};

void BM_RoundTrip(benchmark::State& state) {
  Gate g;
  if (!g.ok) return state.SkipWithError("kvogate not reached");
  auto client = kvo::com::MakeObject<Client>();
  const LONG id = g.Add(client);
  if (!id) return state.SkipWithError("no link");
  LONG request = 0;
  for (int i = 0; i < 20; ++i) client->RoundTrip(g.kvo.Get(), id, ++request);  // warm up
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * LineSecondsPerRequest()));
    state.ResumeTiming();
    if (!client->RoundTrip(g.kvo.Get(), id, ++request)) return state.SkipWithError("not answered");
  }
  g.kvo->Client_Remove(id);
}

void BM_RoundTrip18Clients(benchmark::State& state) {
  constexpr int kClients = 18;
  constexpr int kRounds = 20;
  Gate g;
  if (!g.ok) return state.SkipWithError("kvogate not reached");
  std::vector<ComPtr<Client>> clients;
  std::vector<LONG> ids;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(kvo::com::MakeObject<Client>());
    ids.push_back(g.Add(clients.back()));
    if (!ids.back()) return state.SkipWithError("client not added");
  }
  double seconds = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        for (int r = 1; r <= kRounds; ++r) {
          if (!clients[c]->RoundTrip(g.kvo.Get(), ids[c], r)) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  if (failed) return state.SkipWithError("requests not answered");
  const double requests = kClients * kRounds;
  state.counters["requests"] = requests;
  state.counters["ms_per_request"] = seconds * 1000 / requests;
  state.counters["line_ms_per_request"] = LineSecondsPerRequest() * 1000;
  state.counters["ms_per_request_over_line"] = (seconds / requests - LineSecondsPerRequest()) * 1000;
  for (LONG id : ids) g.kvo->Client_Remove(id);
}

BENCHMARK(BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RoundTrip18Clients)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunWithPrivateGate(argc, argv, "kvo-gate-bench", {KVOGATE_PROXY_PATH}); }
