#pragma once
// Finding the server processes a test started, through /proc: by their
// program and a variable of their environment that names the test's own
// folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvo::testing {

inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A process that has ended (gone, or a zombie nobody reaped).
inline bool Ended(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// The live processes of `program` whose environment holds variable=value.
inline std::vector<pid_t> ProcessesWith(const std::filesystem::path& program, const std::string& variable,
                                        const std::string& value) {
  std::vector<pid_t> pids;
  std::error_code ec;
  const auto wantedProgram = std::filesystem::canonical(program, ec);
  const std::string wanted = variable + "=" + value;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != wantedProgram) continue;
    const std::string environ = ReadWhole(entry.path() / "environ");
    bool has = false;
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = environ.find('\0', at);
      if (environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, wanted) == 0) has = true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (has && !Ended(pid)) pids.push_back(pid);
  }
  return pids;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kvo::testing
