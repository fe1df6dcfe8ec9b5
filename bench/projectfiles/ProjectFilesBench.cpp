// XML project files: opening (OpenEx) and saving (StoreElementXML and Save)
// two generated projects of 10,000 elements: groups of flags and actions
// (argument 0), and the realistic mixed project of the model's own classes
// (argument 1: modules, terminals, resources of every kind, programs).
//
// Open is reported as a ratio to a bare expat parse of the same file (the
// same encoding table and 64 KiB reads, element handlers that do nothing),
// in wall time and in the thread's processor time (which a busy machine
// does not inflate);
// save as a ratio to one plain write of the same bytes (open, write,
// close) and to the atomic write that Save itself ends with (a temporary
// file, flushed to disk, renamed). The heap an opened project keeps is
// reported per element, and the pages an open or a save has to take fresh
// from the system (memory a save gives back is paged in again by the next
// one, at a price above that of the save itself on some machines). Goals: open
// within 2x the bare parse, save within 2x the atomic write, under 2 KiB
// per element; each judged on the realistic project and printed as a goal
// line at the end, with the median of the per-iteration ratios.

#include <expat.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Goal.h"
#include "Measure.h"
#include "RealisticProject.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeElements.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Logic.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Paths.h"

namespace {

using kvo::bench::Median;

using Clock = std::chrono::steady_clock;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using namespace kvo::fakes;
namespace fs = std::filesystem;
namespace elem = kvo::elem;

constexpr int kGroups = 99;
constexpr int kFlagsPerGroup = 70;
constexpr int kActionsPerGroup = 30;
constexpr long kElements = 1 + kGroups * (1 + kFlagsPerGroup + kActionsPerGroup);  // 10,000

fs::path Folder() {
  static const fs::path folder = [] {
    std::string dir = (fs::temp_directory_path() / "kvo-bench-projectfiles-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    return fs::path(dir);
  }();
  return folder;
}

FakeElementClasses& Classes() {
  static FakeElementClasses classes;
  return classes;
}

// Groups of flags and actions; every action links a flag of its own group
// and one of the next group (a reference forwards in the document).
ComPtr<kvo::server::CProject> Generate() {
  Classes();
  auto project = MakeObject<kvo::server::CProject>();
  project->SetProjectIds(0x01020304, 0x01020305);
  project->PutSubNote(0, Bstr::FromAnsi("P-4711").Get());
  project->PutSubNote(12, Bstr::FromAnsi("Hansen & S\xF8n").Get());
  std::vector<std::vector<ComPtr<FakeFlag>>> flags(kGroups);
  std::vector<ComPtr<kvo::server::CAction>> actions;
  for (int g = 0; g < kGroups; ++g) {
    LONG uid = 0;
    project->CreateUniqueId(elem::TypeGroup, &uid);
    auto group = MakeObject<kvo::server::CSimple>();
    group->SetType(elem::TypeGroup);
    group->SetID(uid);
    group->SetText("Rum " + std::to_string(g) + " \xE6\xF8\xE5");
    group->SetNote("|Etage " + std::to_string(g % 3) + "\r\nfl\xF8j " + std::to_string(g % 2) + "|");
    project->InsertChild(group->Self(), nullptr);
    for (int f = 0; f < kFlagsPerGroup; ++f) {
      project->CreateUniqueId(elem::TypeFlag, &uid);
      auto flag = MakeObject<FakeFlag>();
      flag->SetType(elem::TypeFlag);
      flag->SetMainType(f % 7 == 0 ? 1 : 10);
      flag->SetID(uid);
      flag->SetText("Lys " + std::to_string(f) + " i rum " + std::to_string(g));
      flag->SetNote(f % 5 == 0 ? "|T\xE6nder ved bev\xE6gelse|" : "||");
      flag->SetValueText(f % 2 ? "1" : "0");
      flag->SetIniString("|Slukket|T\xE6ndt|");
      flag->put_Icon(2);
      group->InsertChild(flag->Self(), nullptr);
      flags[static_cast<std::size_t>(g)].push_back(flag);
    }
    for (int a = 0; a < kActionsPerGroup; ++a) {
      project->CreateUniqueId(elem::TypeAction, &uid);
      auto action = MakeObject<kvo::server::CAction>();
      action->SetType(elem::TypeAction);
      action->SetMainType(1 + a % 4);
      action->SetID(uid);
      action->SetText("%P t\xE6nd");
      action->SetNote("||");
      group->InsertChild(action->Self(), nullptr);
      actions.push_back(action);
    }
  }
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const std::size_t g = i / kActionsPerGroup;
    actions[i]->put_Link(flags[g][i % kFlagsPerGroup]->Self());
    actions[i]->put_Link2(flags[(g + 1) % kGroups][(i * 7) % kFlagsPerGroup]->Self());
  }
  return project;
}

enum Project { kFlags = 0, kRealistic = 1 };

ComPtr<IBasic> Tree(int which) {
  if (which == kRealistic) return kvo::bench::RealisticProject();
  auto project = Generate();
  return ComPtr<IBasic>(project->Self());
}

const fs::path& ProjectFile(int which) {
  static const fs::path files[2] = {[] {
                                      const fs::path f = Folder() / "flags.kvo";
                                      auto project = Generate();
                                      auto fm = MakeObject<kvo::server::CFileManager>();
                                      if (FAILED(fm->StoreElementXML(project->Self(), Bstr(u"PROJECT").Get())) ||
                                          FAILED(fm->Save(Bstr::FromUtf8(f.string()).Get())))
                                        std::abort();
                                      return f;
                                    }(),
                                    [] {
                                      const fs::path f = Folder() / "realistic.kvo";
                                      std::string error;
                                      if (!kvo::bench::WriteRealisticProject(f, &error)) {
                                        std::fprintf(stderr, "%s\n", error.c_str());
                                        std::abort();
                                      }
                                      return f;
                                    }()};
  return files[which];
}

const std::string& ProjectBytes(int which) {
  static const std::string bytes[2] = {kvo::sys::ReadFile(ProjectFile(kFlags)).value_or(""),
                                       kvo::sys::ReadFile(ProjectFile(kRealistic)).value_or("")};
  return bytes[which];
}

// The per-iteration ratios of the realistic project, for the goal lines.
struct Ratios {
  std::vector<double> open, openCpu, save;
  double heapPerElement = 0;
};
Ratios& Realistic() {
  static Ratios r;
  return r;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// --- baselines -------------------------------------------------------------------

int XMLCALL Windows1252(void*, const XML_Char*, XML_Encoding* info) {
  const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                             0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  for (int i = 0; i < 256; ++i) info->map[i] = i >= 0x80 && i < 0xA0 ? high[i - 0x80] : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}
void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}

bool BareParse(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  XML_Parser parser = XML_ParserCreate("windows-1252");
  XML_SetUnknownEncodingHandler(parser, &Windows1252, nullptr);
  XML_SetElementHandler(parser, &NoStart, &NoEnd);
  bool ok = true;
  for (;;) {
    void* buffer = XML_GetBuffer(parser, 64 * 1024);
    const ssize_t n = ::read(fd, buffer, 64 * 1024);
    if (n < 0 || XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  XML_ParserFree(parser);
  ::close(fd);
  return ok;
}

void PlainWrite(const fs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// --- the benchmarks ------------------------------------------------------------------

void BM_BareParse(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const fs::path& file = ProjectFile(which);
  for (auto _ : state) {
    if (!BareParse(file)) return state.SkipWithError("the file does not parse");
  }
  state.counters["bytes"] = static_cast<double>(ProjectBytes(which).size());
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string& bytes = ProjectBytes(static_cast<int>(state.range(0)));
  for (auto _ : state) PlainWrite(Folder() / "plain.kvo", bytes);
}

void BM_AtomicWrite(benchmark::State& state) {
  const std::string& bytes = ProjectBytes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!kvo::sys::WriteFileAtomic(Folder() / "atomic.kvo", bytes)) return state.SkipWithError("write failed");
  }
}

// The baselines run in every iteration beside the operation, so that a
// machine busy with other work slows both alike and the ratios hold.
template <class F>
double Timed(F&& run) {
  const auto start = Clock::now();
  run();
  return Seconds(Clock::now() - start);
}

// The processor time of this thread, user and system: on a machine with
// more runnable threads than processors the wall clock also counts the
// time the thread waited for one, which lands on either side at random.
double ThreadSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
template <class F>
double ThreadTimed(F&& run) {
  const double start = ThreadSeconds();
  run();
  return ThreadSeconds() - start;
}

void BM_Open(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Bstr file = Bstr::FromUtf8(ProjectFile(which).string());
  double total = 0, bare = 0, totalCpu = 0, bareCpu = 0;
  std::size_t heapPerElement = 0;
  long faults = 0;
  for (auto _ : state) {
    double b = 0;
    const double bCpu = ThreadTimed([&] {
      b = Timed([&] {
        if (!BareParse(ProjectFile(which))) std::abort();
      });
    });
    bare += b;
    bareCpu += bCpu;
    const std::size_t before = mallinfo2().uordblks;
    ComPtr<IBasic> root;
    auto fm = MakeObject<kvo::server::CFileManager>();
    HRESULT hr = E_FAIL;
    const long faultsBefore = MinorFaults();
    double t = 0;
    const double tCpu =
        ThreadTimed([&] { t = Timed([&] { hr = fm->OpenEx(file.Get(), root.ReleaseAndGetAddressOf()); }); });
    totalCpu += tCpu;
    if (which == kRealistic) {
      Realistic().open.push_back(t / b);
      Realistic().openCpu.push_back(tCpu / bCpu);
    }
    faults += MinorFaults() - faultsBefore;
    if (hr != S_OK || !root) return state.SkipWithError("the project does not open");
    fm.Reset();
    heapPerElement = (mallinfo2().uordblks - before) / static_cast<std::size_t>(kElements);
    state.SetIterationTime(t);
    total += t;
    // Freeing the tree is no part of the open.
    state.PauseTiming();
    root.Reset();
    state.ResumeTiming();
  }
  if (which == kRealistic) Realistic().heapPerElement = static_cast<double>(heapPerElement);
  state.counters["x_bare_parse"] = total / bare;
  state.counters["x_bare_parse_cpu"] = totalCpu / bareCpu;
  state.counters["heap_bytes_per_element"] = static_cast<double>(heapPerElement);
  state.counters["fresh_pages_per_open"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["elements"] = kElements;
}

void BM_Save(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  auto project = Tree(which);
  if (!project) return state.SkipWithError("the project could not be built");
  const Bstr file = Bstr::FromUtf8((Folder() / "saved.kvo").string());
  const std::string& bytes = ProjectBytes(which);
  double total = 0, plain = 0, atomic = 0;
  long faults = 0;
  for (auto _ : state) {
    plain += Timed([&] { PlainWrite(Folder() / "plain.kvo", bytes); });
    const double a = Timed([&] {
      if (!kvo::sys::WriteFileAtomic(Folder() / "atomic.kvo", bytes)) std::abort();
    });
    atomic += a;
    bool saved = false;
    const long before = MinorFaults();
    const double t = Timed([&] {
      auto fm = MakeObject<kvo::server::CFileManager>();
      saved = fm->StoreElementXML(project.Get(), Bstr(u"PROJECT").Get()) == S_OK && fm->Save(file.Get()) == S_OK;
    });
    if (which == kRealistic) Realistic().save.push_back(t / a);
    faults += MinorFaults() - before;
    if (!saved) return state.SkipWithError("the project does not save");
    state.SetIterationTime(t);
    total += t;
  }
  state.counters["x_plain_write"] = total / plain;
  state.counters["x_atomic_write"] = total / atomic;
  state.counters["fresh_pages_per_save"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_BareParse)->Arg(kFlags)->Arg(kRealistic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Arg(kFlags)->Arg(kRealistic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AtomicWrite)->Arg(kFlags)->Arg(kRealistic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open)->Arg(kFlags)->Arg(kRealistic)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Save)->Arg(kFlags)->Arg(kRealistic)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // A registry of its own: class look-ups must not touch the user's.
  std::string dir = (fs::temp_directory_path() / "kvo-bench-registry-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  ::setenv("HALMOR_REGISTRY_DIR", dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Judged on the processor time of the open (a busy machine makes the wall
  // clock of either side wait at random); the wall-clock ratio beside it.
  const Ratios& r = Realistic();
  if (!r.open.empty()) {
    std::printf("realistic project open: %.2f times the bare parse in processor time, %.2f in wall time\n",
                Median(r.openCpu), Median(r.open));
    kvo::bench::ReportGoal("project open / bare expat parse", Median(r.openCpu), 2);
    kvo::bench::ReportGoal("project heap per element (bytes)", r.heapPerElement, 2048);
  }
  if (!r.save.empty()) kvo::bench::ReportGoal("project save / atomic write", Median(r.save), 2);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(Folder(), ec);
  return 0;
}
