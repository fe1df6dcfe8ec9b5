// An input of an installation simulation from the controller to the
// editor's main thread: the controller emulator sends an input status
// datagram over an unpaced pseudo-terminal, kvogate (a process of its own)
// hands it to kvolink's SimHandler, which reports the changed input
// through Sim, posted to the main thread; the time runs until the client's
// callback has run there. Goal: under 50 ms.
//
// The main thread pumps its queue as the editor's event loop would, woken
// by the post.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kvo/com/Activation.h"
#include "kvo/com/Object.h"
#include "kvo/com/Threads.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/emulator/ControllerSimulation.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "Goal.h"
#include "PrivateGate.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kvo::com::ComPtr;
namespace link = kvo::link;

constexpr LONG kPort = 1;

// The client on the main thread: counts input 0's reports.
class Client final : public kvo::com::ComObject<ISimCallback> {
 public:
  HRESULT InputEvent_Indication(LONG input, LONG value) override {
    if (input == 0) {
      last = value;
      ++reports;
    }
    return S_OK;
  }
  HRESULT Event_Indication(LONG, VARIANT) override { return S_OK; }
  HRESULT Management_Indication(LONG type, LONG) override {
    up = type == link::STATUS_LINK_UP;
    return S_OK;
  }
  bool up = false;
  int reports = 0;
  LONG last = -1;
};

// Main-thread work wakes the pumping loop, as in the editor.
class Wakeup {
 public:
  Wakeup() {
    kvo::com::SetMainWakeup([this] {
      {
        std::lock_guard lock(mutex_);
        posted_ = true;
      }
      wake_.notify_all();
    });
  }
  ~Wakeup() { kvo::com::SetMainWakeup({}); }
  // Pumps until pred() holds; false after `limit`.
  template <class P>
  bool PumpUntil(P pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      kvo::com::PumpMain();
      if (pred()) return true;
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, end, [&] { return posted_; })) return false;
      posted_ = false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool posted_ = false;
};

// The median time of an input to the main thread, for the goal line.
double& MedianMs() {
  static double ms = -1;
  return ms;
}

void BM_InputToMainThread(benchmark::State& state) {
  kvo::emulator::EmulatorOptions options;
  options.transport = true;
  kvo::emulator::ControllerApplication app;
  app.SetVersionGroup(1, {0, 0, 0, 1, 0, 0});  // a message-pump simulation: no values to exchange
  kvo::emulator::ControllerEmulator emulator(options);
  kvo::emulator::ControllerSimulation simulation(emulator, app);
  simulation.Attach();
  kvo::reg::SetPortDevice(kPort, emulator.SlavePath());

  Wakeup wakeup;
  auto client = kvo::com::MakeObject<Client>();
  ComPtr<ISim> sim;
  if (kvo::com::CreateInstance(link::CLSID_Sim, &sim, CLSCTX_ALL) != S_OK) return state.SkipWithError("no Sim");
  if (sim->Initialize(kPort, client.Get()) != S_OK) return state.SkipWithError("not initialised");
  if (!wakeup.PumpUntil([&] { return client->up; }, 60s)) return state.SkipWithError("no link");
  if (sim->StartSimulation(nullptr) != S_OK) return state.SkipWithError("not started");

  std::array<std::uint8_t, 16> bits{};
  double worst = 0;
  std::vector<double> times;
  for (auto _ : state) {
    bits[0] ^= 1;
    const int before = client->reports;
    const auto start = Clock::now();
    simulation.SendInputs(bits);
    if (!wakeup.PumpUntil([&] { return client->reports > before; }, 10s)) {
      return state.SkipWithError("input not reported");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worst = std::max(worst, seconds);
    times.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst * 1000;
  std::sort(times.begin(), times.end());
  if (!times.empty()) MedianMs() = times[times.size() / 2] * 1000;
  sim->StopSimulation(nullptr, 0);
  sim->Uninitialize();
  kvo::com::PumpMain();
}

BENCHMARK(BM_InputToMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  PrivateGate gate("kvo-sim-bench", {KVOGATE_PROXY_PATH, KVOLINK_PATH});
  if (!gate.ok()) return 1;
  kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", "TimeBetweenConnectAttempts", 200);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (MedianMs() >= 0) kvo::bench::ReportGoal("simulated input to the main thread (ms, median)", MedianMs(), 50);
  return 0;
}
