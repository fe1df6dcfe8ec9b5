// A tree pane's fill of a 10,000-element project (into an empty pane)
// against a refresh of the filled pane after one element's text changed and
// after nothing changed. Goal: each refresh at most a twentieth of a full
// fill, measured in the same run; the summary at the end says whether it
// holds. Runs offscreen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/server/Basic.h"
#include "kvo/ui/Application.h"

namespace {

using kvo::com::ComPtr;
namespace hint = kvo::editor::hint;

class Element : public kvo::server::CBasic {
 public:
  const CLSID& ClassId() const override {
    static constexpr CLSID kClsid = kvo::com::MakeGuid("{6A0C1E52-4B7D-4E19-9C2A-3F5D7B9E1A20}");
    return kClsid;
  }
};

ComPtr<Element> Make(LONG type, const std::string& text, IBasic* parent) {
  auto e = kvo::com::MakeObject<Element>();
  e->put_type(type);
  e->put_Text(kvo::com::Bstr::FromAnsi(text).Get());
  if (parent) parent->InsertChild(e.Get(), nullptr);
  return e;
}

// 100 folders of 99 inputs each, under one root: 10,000 elements.
struct Project {
  ComPtr<Element> root;
  std::vector<ComPtr<Element>> elements;
  Project() {
    root = Make(1, "Hus", nullptr);
    for (int f = 0; f < 100; ++f) {
      auto folder = Make(9, "Rum " + std::to_string(f), root.Get());
      elements.push_back(folder);
      for (int i = 0; i < 99; ++i) elements.push_back(Make(11, "Lys " + std::to_string(i), folder.Get()));
    }
  }
};

struct Rig {
  kvo::editor::CMainFrame frame{{kvo::editor::kProfileRoot}};
  ComPtr<kvo::editor::CDomaroDoc> doc;
  Project project;
  Rig() {
    doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{"/tmp"});
    frame.AttachDocument(doc.Get());
    frame.CreateClient();
    doc->SetRoot(project.root.Get());
  }
  ~Rig() {
    doc->ReleaseCommandHandler();
    frame.DetachDocument();
    doc->SetRoot(nullptr);
  }
  void FullFill() {
    frame.UpdateViews(hint::Empty);
    frame.UpdateViews(hint::RebuildOnly);
  }
  void Refresh() { frame.UpdateViews(hint::RebuildOnly); }
  int changes = 0;
  void ChangeOne() {
    project.elements[5000]->put_Text(kvo::com::Bstr::FromAnsi("Lys " + std::to_string(++changes)).Get());
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig();
  return *rig;
}

void BM_FullFill(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) rig.FullFill();
}
BENCHMARK(BM_FullFill)->Unit(benchmark::kMillisecond);

void BM_RefreshAfterOneChange(benchmark::State& state) {
  Rig& rig = TheRig();
  rig.FullFill();
  for (auto _ : state) {
    rig.ChangeOne();
    rig.Refresh();
  }
}
BENCHMARK(BM_RefreshAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_RefreshAfterNoChange(benchmark::State& state) {
  Rig& rig = TheRig();
  rig.FullFill();
  for (auto _ : state) rig.Refresh();
}
BENCHMARK(BM_RefreshAfterNoChange)->Unit(benchmark::kMillisecond);

// The median of a few runs of `work`, in milliseconds.
template <class F>
double Median(F work, int runs = 9) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kvo::ui::EnsureApplication();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Rig& rig = TheRig();
  const double fill = Median([&] { rig.FullFill(); });
  const double one = Median([&] {
    rig.ChangeOne();
    rig.Refresh();
  });
  const double none = Median([&] { rig.Refresh(); });
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf(
      "full fill %.2f ms; refresh after one change %.3f ms (1/%.0f); after none %.3f ms (1/%.0f): %s (load average "
      "%.2f)\n",
      fill, one, fill / one, none, fill / none, (one * 20 <= fill && none * 20 <= fill) ? "goal met" : "goal missed",
      load[0]);
  benchmark::Shutdown();
  return 0;
}
