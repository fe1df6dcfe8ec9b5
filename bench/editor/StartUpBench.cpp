// The editor's start-up to its main window shown and drawn, with the
// splash time set to 0, against a bare main window started the same way:
// each a program started as a child on the offscreen platform that saves
// its shown main window and ends. The moment a person meets is when the
// window is drawn: the child creates its screenshot file right after it
// has drawn the window and before it encodes it, so the time to that file's
// creation is the start; the time to the process's end (encoding and exit
// included, alike on both sides) is printed beside it. The editor starts
// from the staged program folder, with its command lists and its companion
// servers registered (in a registry of this run's own): once while kvogate
// is already running (this program holds it) and once cold, kvogate not
// running. Runs alternate (bare, warm, cold) so all see the same machine
// load; medians.
// Goal: the warm start at most 1.5 times the bare window; the cold one is
// printed beside it.
//
// kvo_editor_startup_bench [runs] [program folder]; the program folder is
// the one scripts/bench stages (build-bench/prog) unless named.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

struct Start {
  double drawn = -1;  // ms to the window drawn (the screenshot file made)
  double ended = -1;  // ms to the process's end; negative when it failed
};

// Starts `program`, which saves its drawn main window as `shot` and ends.
Start StartTime(const fs::path& program, const fs::path& shot) {
  std::error_code ec;
  fs::remove(shot, ec);
  // The file's creation is watched in its folder; the watch is in place
  // before the program starts.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, shot.parent_path().c_str(), IN_CREATE) < 0) {
    std::fprintf(stderr, "cannot watch %s\n", shot.parent_path().c_str());
    if (watch >= 0) ::close(watch);
    return {};
  }
  kvo::sys::ProcessOptions options;
  options.environment = {{"KVO_SPLASH_MS", "0"}, {"KVO_SCREENSHOT", shot.string()}};
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> drawn;
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[4096];
    for (bool last = false; !drawn && !last;) {
      last = ended;  // one more look once the program has ended
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, last ? 0 : 20) <= 0) continue;
      const auto now = std::chrono::steady_clock::now();
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len && shot.filename() == e->name) drawn = now;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  });
  const auto result = kvo::sys::RunProcess(program, {}, 60s, options);
  const auto end = std::chrono::steady_clock::now();
  ended = true;
  watcher.join();
  ::close(watch);
  const auto ms = [&](auto t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
  if (result.exitCode != 0 || !drawn) {
    std::fprintf(stderr, "%s ended with %d: %s\n", program.c_str(), result.exitCode,
                 drawn ? result.error.c_str() : "no screenshot made");
    return {};
  }
  return {ms(*drawn), ms(end)};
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
  // A folder of its own: the screenshot's creation is watched there.
  std::string dir = (fs::temp_directory_path() / "kvo-startup-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  const fs::path shot = fs::path(dir) / "shown.png";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Warm the file cache for both before measuring.
  if (StartTime(bin / "kvo_bare_window", shot).ended < 0 || StartTime(editor, shot).ended < 0) return 1;
  std::vector<Start> bares, warms, colds;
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
  fs::remove_all(dir, ec);
  const auto failed = [](const std::vector<Start>& v) {
    return std::any_of(v.begin(), v.end(), [](const Start& s) { return s.ended < 0; });
  };
  if (failed(bares) || failed(warms) || failed(colds)) {
    std::printf("start-up: a program did not start\n");
    return 1;
  }
  const auto median = [](const std::vector<Start>& v, double Start::*field) {
    std::vector<double> t;
    for (const Start& s : v) t.push_back(s.*field);
    return Median(t);
  };
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  const double bare = median(bares, &Start::drawn), warm = median(warms, &Start::drawn),
               cold = median(colds, &Start::drawn);
  std::printf("window drawn: bare main window %.1f ms; editor with kvogate running %.1f ms (%.2f times); "
              "cold %.1f ms (%.2f times) (load average %.2f)\n",
              bare, warm, warm / bare, cold, cold / bare, load[0]);
  const double bareEnd = median(bares, &Start::ended), warmEnd = median(warms, &Start::ended),
               coldEnd = median(colds, &Start::ended);
  std::printf("to the process's end (the screenshot's encoding and the exit included): bare %.1f ms; "
              "editor with kvogate running %.1f ms (%.2f times); cold %.1f ms\n",
              bareEnd, warmEnd, warmEnd / bareEnd, coldEnd);
  kvo::bench::ReportGoal("editor start with kvogate running / bare window", warm / bare, 1.5);
  return 0;
}
