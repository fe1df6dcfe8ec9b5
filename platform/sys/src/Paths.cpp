#include "kvo/sys/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvo/sys/Text.h"

namespace fs = std::filesystem;

namespace kvo::sys {

namespace {

// The path rebuilt from its components without empty ones, so trailing
// separators go ("/opt/x/" -> "/opt/x"); `stop` ends it before the first
// component for which it returns true.
template <typename Stop>
fs::path Rebuild(const fs::path& in, Stop&& stop) {
  fs::path out;
  for (const auto& part : in) {
    if (part.empty()) continue;  // what a trailing separator yields
    if (stop(part)) break;
    out /= part;
  }
  return out;
}

std::string ErrnoText(int err) { return std::strerror(err); }

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool NameLess(const fs::path& a, const fs::path& b) {
  const std::string x = a.filename().string();
  const std::string y = b.filename().string();
  int c = CompareNoCase(x, y);
  if (c != 0) return c < 0;
  return x < y;
}

template <typename Keep>
std::vector<fs::path> List(const fs::path& folder, std::string_view pattern, Keep&& keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!MatchesPattern(p.filename().string(), pattern)) continue;
    std::error_code sec;
    if (keep(it->status(sec)) && !sec) out.push_back(p);
  }
  std::sort(out.begin(), out.end(), NameLess);
  return out;
}

bool WriteAll(int fd, std::string_view bytes, int* err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string TempSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(rng() % 1000000u);
}

}  // namespace

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

fs::path ProgramFolderOf(const fs::path& exeFolder) {
  return Rebuild(exeFolder, [](const fs::path& part) { return part == "Debug" || part == "Release"; });
}

fs::path ProgramFolderOfExecutable(const fs::path& executable) {
  return ProgramFolderOf(executable.parent_path());
}

fs::path ProgramFolder() {
  if (const char* env = std::getenv("KVO_PROGRAM_FOLDER"); env && *env) {
    return Rebuild(fs::path(env), [](const fs::path&) { return false; });
  }
  return ProgramFolderOf(ExecutableFolder());
}

std::optional<fs::path> FindChildNoCase(const fs::path& folder, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path exact = folder / fs::path(std::string(name));
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  if (name == "." || name == "..") return std::nullopt;
  std::optional<fs::path> best;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string child = p.filename().string();
    if (!EqualsNoCase(child, name)) continue;
    // Several spellings: take the smallest in byte order, so the choice
    // does not depend on the order of the directory.
    if (!best || child < best->filename().string()) best = p;
  }
  return best;
}

fs::path ResolveNoCase(const fs::path& base, const fs::path& relative) {
  fs::path out = base;
  for (const auto& part : relative.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out /= part;
      continue;
    }
    if (auto found = FindChildNoCase(out, part.string())) {
      out = *found;
    } else {
      out /= part;
    }
  }
  return out;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // Iterative wildcard match with one back-tracking point (the last '*').
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<fs::path> ListFiles(const fs::path& folder, std::string_view pattern) {
  return List(folder, pattern, [](const fs::file_status& s) { return fs::is_regular_file(s); });
}

std::vector<fs::path> ListFolders(const fs::path& folder, std::string_view pattern) {
  return List(folder, pattern, [](const fs::file_status& s) { return fs::is_directory(s); });
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes, std::string* error) {
  return WriteFileAtomic(target, [bytes](const ByteWriter& write) { return write(bytes); }, error);
}

std::optional<fs::path> CreateUniqueFile(const fs::path& folder, std::string_view stem, std::string_view extension) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix's leading ".tmp" is left out: these names are kept.
    fs::path file = folder / (std::string(stem) + "-" + TempSuffix().substr(5) + std::string(extension));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return file;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  return std::nullopt;
}

bool WriteFileAtomic(const fs::path& targetIn, const std::function<bool(const ByteWriter&)>& produce,
                     std::string* error) {
  try {
    if (targetIn.empty() || !targetIn.has_filename()) {
      SetError(error, "cannot write \"" + targetIn.string() + "\": not a file name");
      return false;
    }
    // Writing through a symbolic link replaces the file it names, not the
    // link.
    fs::path target = targetIn;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
      fs::path resolved = fs::weakly_canonical(target, ec);
      if (!ec && resolved.has_filename()) target = resolved;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    struct stat old {};
    const bool hadTarget = ::stat(target.c_str(), &old) == 0;
    if (hadTarget && S_ISDIR(old.st_mode)) {
      SetError(error, "cannot write \"" + target.string() + "\": it is a folder");
      return false;
    }

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = folder / ("." + target.filename().string() + TempSuffix());
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd < 0) {
      int err = errno;
      SetError(error, "cannot create a file in \"" + folder.string() + "\": " + ErrnoText(err));
      return false;
    }

    auto fail = [&](const std::string& what, int err) {
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
      SetError(error, what + " \"" + target.string() + "\": " + ErrnoText(err));
      return false;
    };

    int err = 0;
    const ByteWriter write = [&](std::string_view bytes) { return err == 0 && WriteAll(fd, bytes, &err); };
    bool produced = false;
    try {
      produced = produce(write);
    } catch (...) {
      fail("cannot write", EIO);  // no temporary file left behind
      throw;
    }
    if (!produced) return fail("cannot write", err != 0 ? err : ECANCELED);
    // Keep the permissions of the file being replaced.
    if (hadTarget && ::fchmod(fd, old.st_mode & 07777) != 0) {
      // Not fatal: the content matters more than the mode bits.
    }
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    int closeResult = ::close(fd);
    fd = -1;
    if (closeResult != 0) return fail("cannot write", errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);

    // Make the rename itself durable; failing here does not undo it.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return true;
  } catch (const std::exception& e) {
    SetError(error, std::string("cannot write \"") + targetIn.string() + "\": " + e.what());
    return false;
  }
}

std::optional<std::string> ReadFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  try {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kvo::sys
