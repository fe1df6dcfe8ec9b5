// The editor's start-up to its main window shown, with the splash time set
// to 0, against a bare main window started the same way: each a program
// started as a child on the offscreen platform that saves its shown main
// window and ends. The editor starts from the staged program folder, with
// its command lists and its companion servers registered (in a registry
// of this run's own): once while kvogate is already running (this program
// holds it) and once cold, kvogate not running. Runs alternate (bare,
// warm, cold) so all see the same machine load; medians.
// Goal: the warm start at most 1.5 times the bare window; the cold one is
// printed beside it.
//
// kvo_editor_startup_bench [runs] [program folder]; the program folder is
// the one scripts/bench stages (build-bench/prog) unless named.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Goal.h"
#include "Measure.h"
#include "PrivateGate.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"

namespace {

using kvo::bench::Median;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The time of starting `program` until it ended, in milliseconds; negative
// when it failed.
double StartTime(const fs::path& program, const fs::path& shot) {
  kvo::sys::ProcessOptions options;
  options.environment = {{"KVO_SPLASH_MS", "0"}, {"KVO_SCREENSHOT", shot.string()}};
  const auto start = std::chrono::steady_clock::now();
  const auto result = kvo::sys::RunProcess(program, {}, 60s, options);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.exitCode != 0) {
    std::fprintf(stderr, "%s ended with %d: %s\n", program.c_str(), result.exitCode, result.error.c_str());
    return -1;
  }
  return ms;
}

// The staged component libraries the editor finds registered.
std::vector<std::string> Libraries(const fs::path& folder) {
  std::vector<std::string> libraries;
  for (const fs::path& dir : {folder, folder / "DLLS"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".so") libraries.push_back(entry.path().string());
    }
  }
  std::sort(libraries.begin(), libraries.end());
  return libraries;
}

// kvogate has ended once its socket is gone.
bool WaitGateGone() {
  const char* dir = std::getenv("KVOGATE_SOCKET_DIR");
  if (!dir) return true;
  const fs::path socket = fs::path(dir) / "kvogate.sock";
  for (int i = 0; i < 600 && fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
  return !fs::exists(socket);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const fs::path bin = kvo::sys::ExecutableFolder();
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : bin.parent_path() / "prog";
  const fs::path editor = folder / "Domaro";
  if (!fs::exists(editor)) {
    std::fprintf(stderr, "no staged editor in %s (scripts/bench stages it)\n", folder.c_str());
    return 1;
  }
  const std::vector<std::string> libraries = Libraries(folder);
  std::vector<const char*> names;
  for (const std::string& l : libraries) names.push_back(l.c_str());
  PrivateGate gate("kvo-startup-bench", names);
  if (!gate.ok()) return 1;
  const fs::path shot = fs::temp_directory_path() / "kvo-startup-bench.png";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Warm the file cache for both before measuring.
  if (StartTime(bin / "kvo_bare_window", shot) < 0 || StartTime(editor, shot) < 0) return 1;
  std::vector<double> bares, warms, colds;
  for (int i = 0; i < runs; ++i) {
    bares.push_back(StartTime(bin / "kvo_bare_window", shot));
    {
      kvo::com::ComPtr<IKVOPool> pool;
      if (kvo::com::CreateInstance(kvo::gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER) != S_OK) {
        std::fprintf(stderr, "kvogate could not be started\n");
        return 1;
      }
      warms.push_back(StartTime(editor, shot));
    }
    if (!WaitGateGone()) {
      std::fprintf(stderr, "kvogate did not end\n");
      return 1;
    }
    colds.push_back(StartTime(editor, shot));
    WaitGateGone();
  }
  std::error_code ec;
  fs::remove(shot, ec);
  const auto failed = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double t) { return t < 0; }); };
  if (failed(bares) || failed(warms) || failed(colds)) {
    std::printf("start-up: a program did not start\n");
    return 1;
  }
  const double bare = Median(bares), warm = Median(warms), cold = Median(colds);
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("bare main window %.1f ms; editor with kvogate running %.1f ms (%.2f times); cold %.1f ms (%.2f times) "
              "(load average %.2f)\n",
              bare, warm, warm / bare, cold, cold / bare, load[0]);
  kvo::bench::ReportGoal("editor start with kvogate running / bare window", warm / bare, 1.5);
  return 0;
}
