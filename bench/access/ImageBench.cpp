// The program image compiler: a whole compile (the tables made and
// collected, the three passes, the fit check, every block taken and the
// initial values handed to a value store) of generated projects of 1,000,
// 5,000 and 20,000 resources, spread over the thirteen resource tables.
// Every resource links to another and every third takes a parameter, so
// each record asks the builder's lookups once or twice.
//
// Reported: the time per resource ("per_resource"). Goal: flat from 1,000
// to 20,000 resources, i.e. nothing inside the walk looks through a list
// that grows with the project.

#include <benchmark/benchmark.h>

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

void BM_Compile(benchmark::State& state) {
  WalkerClass walker;
  const long n = state.range(0);
  Project project(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    image::CImageBuilder builder(project.root.Get(), ResourceTables());
    if (builder.Build(nullptr) != S_OK) {
      state.SkipWithError("the compile failed");
      return;
    }
    const Image image = TakeImage(builder);
    kvo::access::CResourceValueStore store;
    builder.FillResourceValues(store);
    bytes = image.first.size();
    for (const auto& block : image.blocks) bytes += block.size();
    benchmark::DoNotOptimize(store);
  }
  state.counters["per_resource"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Compile)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
