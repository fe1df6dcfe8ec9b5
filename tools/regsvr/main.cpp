// regsvr [-u] [-s] LIBRARY...
//   Loads each component library and calls its DllRegisterServer, or with
//   -u its DllUnregisterServer. -s prints nothing on success. The exit code
//   is 0 when every library succeeded.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kvo/com/Types.h"

namespace {

// Registers or unregisters component libraries by loading each one and calling its entry point.
// main reads all arguments before it loads anything, so -u and -s apply to every library wherever
// they stand, and a bad option ends in Usage with code 2 before any library is touched. Process
// then handles the libraries in the order given and reports its own failures.
int Usage() {
  std::fprintf(stderr, "usage: regsvr [-u] [-s] LIBRARY...\n");
  return 2;
}

bool Process(const std::string& given, bool unregister, bool silent) {
  std::error_code ec;
  // Gives an absolute path and fails if the file does not exist. With a slash in the name, dlopen
  // loads that file instead of searching the library directories.
  const auto path = std::filesystem::canonical(given, ec);
  if (ec) {
    std::fprintf(stderr, "regsvr: %s: %s\n", given.c_str(), ec.message().c_str());
    return false;
  }
  // RTLD_NOW resolves undefined functions at load time, so a missing one is reported here and not
  // in the middle of registration.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), why ? why : "unknown error");
    return false;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  using Fn = HRESULT (*)();
  auto fn = reinterpret_cast<Fn>(dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "regsvr: %s has no %s\n", path.c_str(), entry);
    return false;
  }
  const HRESULT hr = fn();
  if (FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s of %s failed: 0x%08X\n", entry, path.c_str(), static_cast<unsigned>(hr));
    return false;
  }
  if (!silent) std::printf("%s: %s succeeded\n", path.c_str(), entry);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      libraries.emplace_back(argv[i]);
    }
  }
  if (libraries.empty()) return Usage();
  bool ok = true;
  // Process stands left of &&, so the remaining libraries are still handled after one fails, while
  // ok stays false.
  for (const auto& lib : libraries) ok = Process(lib, unregister, silent) && ok;
  return ok ? 0 : 1;
}
