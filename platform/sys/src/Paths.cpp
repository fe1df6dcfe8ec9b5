#include "kvo/sys/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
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

constexpr std::string_view kTempMark = ".tmp-";

std::string TempSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  return std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(rng() % 1000000u);
}

fs::path TemporaryNameFor(const fs::path& folder, const fs::path& target) {
  return folder / ("." + target.filename().string() + TempSuffix());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool Locked(int fd, int how) {
  int rc;
  do {
    rc = ::flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Whether `path` still names the file open at `fd`.
bool Names(const fs::path& path, int fd) {
  struct stat byName {}, byFd {};
  return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

void SyncFolder(const fs::path& folder) {
  // Makes a rename durable; failing here does not undo it.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

fs::path FolderOf(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  // The pid, the counter and the random number: digits, "-", digits, "-", digits.
  int groups = 0;
  bool digit = false;
  for (char c : name.substr(mark + kTempMark.size())) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '-' && digit && groups < 2) {
      ++groups;
      digit = false;
    } else {
      return false;
    }
  }
  return groups == 2 && digit;
}

void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (!IsTemporaryName(p.filename().string())) continue;
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A live writer holds its temporary's lock from the moment it made it
    // (see CreateTemporaryBeside); the kernel dropped a killed one's.
    if (!Locked(fd.get(), LOCK_EX | LOCK_NB)) continue;
    // Only the file locked here: the name may have gone to a rename since.
    if (Names(p, fd.get())) ::unlink(p.c_str());
  }
}

int CreateTemporaryBeside(const fs::path& target, fs::path& temporary) {
  const fs::path folder = FolderOf(target);
  RemoveStaleTemporaries(folder);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = TemporaryNameFor(folder, target);
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      err = errno;
      if (err == EEXIST || err == EINTR) continue;
      break;
    }
    // Between the creation and the lock another writer's clean-up may have
    // taken it for a leftover and removed it: then another name is tried.
    if (!Locked(fd.get(), LOCK_EX | LOCK_NB) || !Names(name, fd.get())) {
      err = EEXIST;
      continue;
    }
    temporary = std::move(name);
    return fd.release();
  }
  errno = err;
  return -1;
}

bool KeepCopy(const fs::path& file, const fs::path& copy, std::string* error) {
  const fs::path folder = FolderOf(copy);
  RemoveStaleTemporaries(folder);
  Fd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) {
    SetError(error, "cannot read \"" + file.string() + "\": " + ErrnoText(errno));
    return false;
  }
  // While the lock is held, a link of the file beside the copy is not
  // taken by another writer's clean-up for the leftover of a killed one.
  Locked(source.get(), LOCK_EX);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = TemporaryNameFor(folder, copy);
    if (::link(file.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      break;  // a file system without hard links: a copy instead
    }
    // The file may have been replaced since it was opened: the link must
    // be of the content read here.
    if (!Names(name, source.get())) {
      ::unlink(name.c_str());
      continue;
    }
    if (::rename(name.c_str(), copy.c_str()) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      SetError(error, "cannot replace \"" + copy.string() + "\": " + ErrnoText(err));
      return false;
    }
    SyncFolder(folder);
    return true;
  }
  return WriteFileAtomic(
      copy,
      [&](const ByteWriter& write) {
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
          if (n < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          if (n == 0) return true;
          if (!write(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
        }
      },
      error);
}

fs::path ExecutableFile() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

fs::path ExecutableFolder() { return ExecutableFile().parent_path(); }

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
    const fs::path folder = FolderOf(target);

    struct stat old {};
    const bool hadTarget = ::stat(target.c_str(), &old) == 0;
    if (hadTarget && S_ISDIR(old.st_mode)) {
      SetError(error, "cannot write \"" + target.string() + "\": it is a folder");
      return false;
    }

    fs::path temp;
    int fd = CreateTemporaryBeside(target, temp);
    if (fd < 0) {
      int err = errno;
      SetError(error, "cannot create a file in \"" + folder.string() + "\": " + ErrnoText(err));
      return false;
    }

    auto fail = [&](const std::string& what, int err) {
      ::unlink(temp.c_str());
      if (fd >= 0) ::close(fd);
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
    // Renamed while still open: the lock keeps other writers' clean-up from
    // taking the finished temporary for a leftover.
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);
    ::close(fd);  // the content is on the disk already (fsync)
    SyncFolder(folder);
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
