// The simulator's thread in follow mode over 500 running timers, as the
// editor runs it: the CPU time of the process per 10 ms round while the
// main thread only waits (goal: under 1 ms a round).

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Goal.h"
#include "SimCtrl.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/Timer.h"
#include "kvo/server/commands/RuleGrammar.h"

namespace {

using kvo::com::ComPtr;

// Counts every thread of the process, so the simulator's work shows up although the benchmark's
// thread is the one that asks.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

ComPtr<IBasic> Make(REFCLSID clsid) {
  ComPtr<IBasic> e;
  kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid());
  return e;
}

// The processor time of a round over 500 timers, for the goal line.
double& RoundMs500() {
  // Negative until the run with 500 timers has stored its figure; main prints no goal line when a
  // filter has left that run out.
  static double ms = -1;
  return ms;
}

void BM_FollowRoundWithTimers(benchmark::State& state) {
  const auto timers = static_cast<int>(state.range(0));
  auto root = Make(kvo::server::CLSID_Simple);
  root->put_type(kvo::elem::TypeGroup);
  std::vector<ComPtr<IBasic>> all;
  for (int i = 0; i < timers; ++i) {
    auto t = Make(kvo::server::CLSID_MyTimer);
    t->put_flags(static_cast<LONG>(kvo::elem::FlagSystemResource));
    t->put_Value(kvo::com::Bstr(u"010000000").Get());  // an hour
    root->InsertChild(t.Get(), nullptr);
    // Kept beside the tree so that each iteration can start the countdowns again without searching
    // the root's children.
    all.push_back(t);
  }
  auto doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  doc->SetRoot(root.Get());
  auto store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  std::vector<std::string> lines(17, "0");
  lines.emplace_back(kvo::server::kEndRuleSet);
  store->SetSettings(lines);
  auto sim = kvo::com::MakeObject<kvo::server::CCmdSimCtrl>();
  sim->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6000);

  for (auto _ : state) {
    sim->SetMode(kvo::sim::ModeFollow, 0);
    for (auto& t : all) {
      LONG info = 0, counter = 100;
      kvo::com::QueryAs<IRes>(t.Get())->Execute(&info, kvo::server::timermethod::CountDown, nullptr, &counter);
    }
    // Both readings start after the mode change and the countdown calls, so the cost of those
    // calls made here stays out of the figure.
    const std::uint64_t rounds = sim->Rounds();
    const double cpu = ProcessCpuSeconds();
    // A sleeping thread uses next to no processor time, so what the process spends meanwhile is
    // the simulator's; at 10 ms a round this gives about 200 rounds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = ProcessCpuSeconds() - cpu;
    // The rounds really made are the divisor, so late rounds do not distort the average: 0.1 s
    // over 200 rounds is 0.0005 s, reported as 500 us and kept as 0.5 ms.
    const auto made = static_cast<double>(sim->Rounds() - rounds);
    sim->SetMode(kvo::sim::ModeStopped, 0);
    state.SetIterationTime(used / made);
    state.counters["rounds"] = made;
    state.counters["cpu_us_per_round"] = used / made * 1e6;
    if (timers == 500) RoundMs500() = used / made * 1e3;
  }
}
// The run without timers shows what an empty round costs. The iteration count is fixed because
// manual time is only microseconds: left to itself the library would repeat the two-second wait
// very many times to reach its minimum time.
BENCHMARK(BM_FollowRoundWithTimers)->Arg(0)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (RoundMs500() >= 0) kvo::bench::ReportGoal("simulator round over 500 timers (ms)", RoundMs500(), 1);
  return 0;
}
