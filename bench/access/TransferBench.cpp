// Project download and upload from this program through kvogate (started
// by the proxy library as its own process) over a pseudo-terminal to the
// controller emulator, which sends at the line rate (paced). Each run
// reports the bytes the transfer carried and the ratio of its time to the
// time those bytes need on the wire at the line's rate (10 bits a byte):
// the transfer's own cost on top of the line is the ratio above 1.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "Goal.h"
#include "PrivateGate.h"
#include "TransferRecorder.h"
#include "TransferRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/emulator/ControllerTransfers.h"
#include "kvo/registry/Registry.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace kvo::access::test;
namespace link = kvo::link;

constexpr LONG kPort = 2;

std::string RandomText(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text(length, ' ');
  for (char& c : text) c = static_cast<char>(letter(random));
  return text;
}

struct Rig {
  Rig() : emu(Options()) {
    app.Attach(emu);
    transfers.Attach(emu);
    kvo::reg::SetPortDevice(kPort, emu.SlavePath());
    std::error_code ec;
    fs::create_directories(folder / "tools", ec);
    fs::copy_file(KVO_GZIP_PATH, folder / "tools" / "gzip", fs::copy_options::overwrite_existing, ec);
    manager = kvo::com::MakeObject<kvo::access::CUpDownloadManager>();
    manager->SetToolFolder(folder / "tools");
    ok = manager->Initialize(kPort, recorder.Get()) == S_OK && recorder->WaitLink(link::STATUS_LINK_UP);
  }
  ~Rig() {
    manager->Uninitialize();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  static kvo::emulator::EmulatorOptions Options() {
    kvo::emulator::EmulatorOptions o;
    o.transport = true;
    o.pace = true;
    return o;
  }
  double WireSeconds(std::size_t bytes) const { return static_cast<double>(bytes) * 10 / emu.Rate(); }

  fs::path folder = fs::temp_directory_path() / ("kvo-transfer-bench-" + std::to_string(::getpid()));
  ModelClasses model;
  kvo::emulator::ControllerApplication app;
  kvo::emulator::ControllerTransfers transfers{app};
  kvo::emulator::ControllerEmulator emu;
  kvo::com::ComPtr<TransferRecorder> recorder = kvo::com::MakeObject<TransferRecorder>();
  kvo::com::ComPtr<kvo::access::CUpDownloadManager> manager;
  bool ok = false;
};

void Report(benchmark::State& state, const Rig& rig, std::size_t bytes, double seconds) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["rate_bit_s"] = rig.emu.Rate();
  state.counters["wire_ms"] = rig.WireSeconds(bytes) * 1000;
  state.counters["ratio_to_wire"] = seconds / rig.WireSeconds(bytes);
}

// The stored file of `range(0)` bytes (random, so gzip cannot shrink it)
// fetched back.
void BM_Upload(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) return state.SkipWithError("no link");
  const Bytes file = Compressed(KVO_GZIP_PATH, rig.folder, RandomText(static_cast<std::size_t>(state.range(0)), 1));
  rig.transfers.SetStoredFile(file, kProjectId1, kProjectId2);
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((rig.folder / "upload.kvo").string());
  double seconds = 0;
  for (auto _ : state) {
    rig.recorder->Clear();
    const auto start = Clock::now();
    if (rig.manager->UploadProjectFile(name.Get()) != S_OK) return state.SkipWithError("not started");
    const auto end = rig.recorder->WaitUpload(600s);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!end || end->type != link::UPLOAD_DONE) return state.SkipWithError("upload failed");
    state.SetIterationTime(seconds);
  }
  Report(state, rig, file.size(), seconds);
}

// A project whose file holds a note of `range(0)` random letters, sent with
// its compressed copy: the image and the copy on the wire.
void BM_Download(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) return state.SkipWithError("no link");
  const std::string text = ProjectText().insert(ProjectText().find("note=\"") + 6,
                                                RandomText(static_cast<std::size_t>(state.range(0)), 2));
  const fs::path project = rig.folder / "project.kvo";
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8(project.string());
  std::size_t bytes = 0;
  double seconds = 0, fastest = 0;
  for (auto _ : state) {
    WriteFile(project, text);
    ComPtr<IFileManager3> fm;
    ComPtr<IBasic> root;
    kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &fm);
    if (!fm || fm->OpenEx(name.Get(), root.ReleaseAndGetAddressOf()) != S_OK) return state.SkipWithError("no project");
    rig.recorder->Clear();
    const auto start = Clock::now();
    if (rig.manager->DownloadProject(root.Get(), name.Get(), link::DOWNLOAD_STORE_PROJECT_FILE) != S_OK) {
      return state.SkipWithError("not started");
    }
    const auto end = rig.recorder->WaitDownload(600s);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!end || end->type != link::DOWNLOAD_DONE) return state.SkipWithError("download failed");
    state.SetIterationTime(seconds);
    fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    const auto d = rig.transfers.Downloads().back();
    bytes = d.firstBlock.size() + rig.transfers.StoredFile().size();
    for (const Bytes& b : d.blocks) bytes += b.size();
  }
  Report(state, rig, bytes, seconds);
  // A send, from the plain project's (about 12 KB on the line) up, moves
  // at least 0.9 of what the line carries: its fixed steps cost little
  // beside the bytes. The fastest run counts, so a busy machine's pause
  // does not.
  const std::string goal = state.range(0) == 0 ? std::string("small send (12 KB on the line)")
                                               : "send with a note of " + std::to_string(state.range(0)) + " letters";
  kvo::bench::ReportGoal(goal + ", share of the wire bound", rig.WireSeconds(bytes) / fastest, 0.9,
                         kvo::bench::Goal::AtLeast);
}

BENCHMARK(BM_Upload)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Arg(0)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithPrivateGate(argc, argv, "kvo-transfer-bench", {KVOGATE_PROXY_PATH});
}
