// Compiled into every module (shared library or program) on its own, with
// hidden symbols, so each module counts its own objects.

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "kvo/com/Object.h"

namespace kvo::com {

namespace {
std::atomic<long>& Counter() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace

void ModuleLock::Lock() { Counter().fetch_add(1, std::memory_order_relaxed); }
void ModuleLock::Unlock() { Counter().fetch_sub(1, std::memory_order_acq_rel); }
long ModuleLock::Count() { return Counter().load(std::memory_order_acquire); }

std::string ThisModulePath() {
  Dl_info info{};
  std::error_code ec;
  if (dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) && info.dli_fname && *info.dli_fname) {
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return p.string();
  }
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace kvo::com
