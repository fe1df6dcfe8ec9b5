// The editor's start-up to its main window shown, with the splash time set
// to 0, against a bare main window started the same way: each a program
// started as a child on the offscreen platform that saves its shown main
// window and ends. Goal: the editor takes at most 1.5 times the bare
// window, measured side by side in one run; the summary says whether it
// holds.
//
// Run it from the build folder with the editor's companion servers
// registered (scripts/stage does that), e.g. build-bench/bin/kvo_editor_startup_bench.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The median time of starting `program` until it ended, in milliseconds;
// negative when a start failed.
double MedianStart(const fs::path& program, int runs, const fs::path& shot) {
  kvo::sys::ProcessOptions options;
  options.environment = {{"KVO_SPLASH_MS", "0"}, {"KVO_SCREENSHOT", shot.string()}};
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = kvo::sys::RunProcess(program, {}, 60s, options);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.exitCode != 0) {
      std::fprintf(stderr, "%s ended with %d: %s\n", program.c_str(), result.exitCode, result.error.c_str());
      return -1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const fs::path bin = kvo::sys::ExecutableFolder();
  const fs::path shot = fs::temp_directory_path() / "kvo-startup-bench.png";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Warm the file cache for both before measuring.
  MedianStart(bin / "kvo_bare_window", 1, shot);
  MedianStart(bin / "Domaro", 1, shot);
  double bare = 0, editor = 0;
  // Side by side: alternate so both see the same machine load.
  std::vector<double> bares, editors;
  for (int i = 0; i < runs; ++i) {
    bares.push_back(MedianStart(bin / "kvo_bare_window", 1, shot));
    editors.push_back(MedianStart(bin / "Domaro", 1, shot));
  }
  std::sort(bares.begin(), bares.end());
  std::sort(editors.begin(), editors.end());
  bare = bares[bares.size() / 2];
  editor = editors[editors.size() / 2];
  std::error_code ec;
  fs::remove(shot, ec);
  if (bare <= 0 || editor <= 0) {
    std::printf("start-up: a program did not start (are the companion servers registered?)\n");
    return 1;
  }
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("bare main window %.1f ms; editor %.1f ms (%.2f times): %s (load average %.2f)\n", bare, editor,
              editor / bare, editor <= 1.5 * bare ? "goal met" : "goal missed", load[0]);
  return 0;
}
