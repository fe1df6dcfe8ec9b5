// The program image compiler: a whole compile (the tables made and
// collected, the three passes, the fit check, every block taken and the
// initial values handed to a value store) of generated projects of 1,000,
// 5,000 and 20,000 resources, spread over the thirteen resource tables.
// Every resource links to another and every third takes a parameter, so
// each record asks the builder's lookups once or twice.
//
// Reported: the time per resource ("per_resource"). Goal: flat from 1,000
// to 5,000 resources (at most 1.2 times), i.e. nothing inside the walk
// looks through a list that grows with the project or does per element
// what the walk could do once; medians of runs that alternate the sizes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "Goal.h"

#include "ImageRig.h"
#include "kvo/access/ResourceValueStore.h"

namespace {

using kvo::com::ComPtr;
using namespace kvo::imagetest;
namespace image = kvo::access::image;

struct Resource {
  image::TableId table;
  LONG type;
  std::uint8_t kind;
};
constexpr Resource kResources[] = {
    {image::TableId::SystemInputs, 26, 11}, {image::TableId::Inputs, 17, 8},
    {image::TableId::SystemOutputs, 27, 12}, {image::TableId::Outputs, 18, 9},
    {image::TableId::Timers, 16, 7},         {image::TableId::TimerTimes, 23, 10},
    {image::TableId::Flags, 10, 1},          {image::TableId::Integers, 11, 2},
    {image::TableId::Counters, 12, 3},       {image::TableId::TimesOfDay, 13, 4},
    {image::TableId::Dates, 14, 5},          {image::TableId::WeekDays, 9, 0},
    {image::TableId::Enumerations, 15, 6},
};

image::TableFactory ResourceTables() {
  return [](image::TableId id, image::CImageBuilder& b, IBasic* root) -> std::unique_ptr<image::CImageTable> {
    for (const Resource& r : kResources) {
      if (r.table == id) return std::make_unique<SampleResourceTable>(b, root, r.type, r.kind);
    }
    return nullptr;
  };
}

// A project of n resources in folders of 50.
struct Project {
  ComPtr<Node> root;
  std::vector<ComPtr<Node>> resources;

  explicit Project(long n) {
    root = MakeNode(81, 0, 0x51, nullptr);
    ComPtr<Node> folder;
    for (long i = 0; i < n; ++i) {
      if (i % 50 == 0) folder = MakeNode(35, 0, static_cast<LONG>(0x24 + 256 * (i / 50)), root.Get());
      const Resource& r = kResources[i % std::size(kResources)];
      auto node = MakeNode(r.type, 0, static_cast<LONG>(r.type + 256 * (i + 1)), folder.Get());
      SetInitial(node.Get(), kvo::com::Variant(static_cast<std::int32_t>(i % 2)));
      resources.push_back(std::move(node));
    }
    // Links to resources spread over the whole project.
    for (long i = 0; i < n; ++i) {
      resources[i]->put_Link(resources[(i * 7919 + 13) % n].Get());
      if (i % 3 == 0) resources[i]->put_Link2(resources[(i * 104729 + 1) % n].Get());
    }
  }
};

// One whole compile; the image's size in bytes, 0 when it failed.
std::size_t Compile(const Project& project) {
  image::CImageBuilder builder(project.root.Get(), ResourceTables());
  if (builder.Build(nullptr) != S_OK) return 0;
  const Image image = TakeImage(builder);
  kvo::access::CResourceValueStore store;
  builder.FillResourceValues(store);
  std::size_t bytes = image.first.size();
  for (const auto& block : image.blocks) bytes += block.size();
  benchmark::DoNotOptimize(store);
  return bytes;
}

void BM_Compile(benchmark::State& state) {
  WalkerClass walker;
  const long n = state.range(0);
  Project project(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = Compile(project);
    if (bytes == 0) {
      state.SkipWithError("the compile failed");
      return;
    }
  }
  state.counters["per_resource"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Compile)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

double CpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct PerResource {
  double cpu, wall;  // medians, in microseconds
};

// The median compile time per resource of each project, the runs
// alternating between them. The compile runs on one thread: its processor
// time is its time on a quiet machine, whatever else the machine runs.
std::vector<PerResource> Measure(const std::vector<const Project*>& projects, int runs) {
  std::vector<std::vector<double>> cpu(projects.size()), wall(projects.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < projects.size(); ++i) {
      const double n = static_cast<double>(projects[i]->resources.size());
      const double cpuStart = CpuMicroseconds();
      const auto start = std::chrono::steady_clock::now();
      Compile(*projects[i]);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      cpu[i].push_back((CpuMicroseconds() - cpuStart) / n);
      wall[i].push_back(took.count() / n);
    }
  }
  auto median = [](std::vector<double>& t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };
  std::vector<PerResource> medians;
  for (std::size_t i = 0; i < projects.size(); ++i) medians.push_back({median(cpu[i]), median(wall[i])});
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  WalkerClass walker;
  const Project small(1000), large(5000);
  const std::vector<PerResource> per = Measure({&small, &large}, 21);
  std::printf("compile per resource: %.3f us at 1,000 resources, %.3f us at 5,000 (processor time; %.3f and %.3f us "
              "by the clock)\n",
              per[0].cpu, per[1].cpu, per[0].wall, per[1].wall);
  kvo::bench::ReportGoal("image-compile-per-resource-5000-vs-1000", per[1].cpu / per[0].cpu, 1.2);
  benchmark::Shutdown();
  return 0;
}
