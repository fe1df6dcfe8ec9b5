#include "kvo/registry/Registry.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HiveText.h"
#include "kvo/sys/Paths.h"
#include "KeyTree.h"

namespace fs = std::filesystem;

namespace kvo::reg {

using detail::Key;
using detail::Path;

namespace {

// --- small POSIX helpers -----------------------------------------------------

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string ErrnoText(int err) { return std::strerror(err); }

// An exclusive flock on "<hive file>.lock". The hive file itself cannot
// carry the lock: it is replaced by every write.
class FileLock {
 public:
  explicit FileLock(const fs::path& lockFile) {
    fd_ = UniqueFd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_) {
      error_ = ErrnoText(errno);
      return;
    }
    int rc;
    do {
      rc = ::flock(fd_.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      error_ = ErrnoText(errno);
      fd_.Reset();
    }
  }
  // Closing the descriptor releases the lock.
  bool locked() const { return static_cast<bool>(fd_); }
  const std::string& error() const { return error_; }

 private:
  UniqueFd fd_;
  std::string error_;
};

// Reads to the end of the file straight into `out`, room first made for
// `expected` bytes and one more, so that a file of that size is read
// without a copy and its end is seen by the next read.
bool ReadAll(int fd, std::string& out, std::size_t expected) {
  std::size_t used = 0;
  out.resize(expected + 1);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n == 0) {
      out.resize(used);
      return true;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    used += static_cast<std::size_t>(n);
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What tells one version of a hive file from another. The cache keeps the
// file it parsed open, so its inode number cannot be handed to a newer
// file while the cache relies on it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  static FileId Of(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// --- damage reports ------------------------------------------------------

std::mutex& ReporterMutex() {
  static std::mutex m;
  return m;
}

DamageReporter& CurrentReporter() {
  static DamageReporter reporter;
  return reporter;
}

void DefaultReport(const std::string& message) {
  std::string line = message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Reports collected while a hive is locked and delivered after it is
// released, so a reporter may itself use the registry.
class PendingReports {
 public:
  PendingReports() = default;
  PendingReports(const PendingReports&) = delete;
  PendingReports& operator=(const PendingReports&) = delete;
  ~PendingReports() {
    if (messages_.empty()) return;
    DamageReporter reporter;
    {
      std::lock_guard lock(ReporterMutex());
      reporter = CurrentReporter();
    }
    for (const std::string& m : messages_) {
      try {
        if (reporter) {
          reporter(m);
        } else {
          DefaultReport(m);
        }
      } catch (...) {
        DefaultReport(m);
      }
    }
  }
  void Add(std::string message) { messages_.push_back(std::move(message)); }

 private:
  std::vector<std::string> messages_;
};

// --- the hives -----------------------------------------------------------

constexpr std::array<const char*, 3> kFileNames = {"classes_root.ini", "current_user.ini",
                                                   "local_machine.ini"};

std::size_t Index(Hive hive) { return static_cast<std::size_t>(hive); }

struct Cache {
  bool valid = false;
  std::string file;      // the path this parse is of
  bool present = false;  // whether the file existed
  bool damaged = false;  // a damaged file that could not be moved aside
  FileId id;
  UniqueFd pin;
  Key root;
};

struct HiveState {
  // Recursive: the function given to Update may read the hive it edits
  // through the plain functions, and sees its own changes.
  std::recursive_mutex mutex;
  Cache cache;
};

HiveState& State(Hive hive) {
  static std::array<HiveState, 3> states;
  return states[Index(hive)];
}

// Hives this thread is changing through Update: a nested change of the same
// hive would wait for its own file lock forever, so it is refused.
thread_local std::array<int, 3> tUpdating{};

void Invalidate(Cache& cache) {
  cache.valid = false;
  cache.present = false;
  cache.damaged = false;
  cache.pin.Reset();
  cache.root = Key{};
}

void SetEmpty(Cache& cache, const std::string& file) {
  Invalidate(cache);
  cache.valid = true;
  cache.file = file;
}

fs::path LockFileOf(const fs::path& file) { return fs::path(file.string() + ".lock"); }

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves a damaged file aside under a name nobody uses yet. Called with the
// hive's file lock held, so no writer of this hive races for the name.
bool MoveAside(const std::string& file, std::string& aside, std::string& error) {
  const std::string base = file + ".damaged-" + TimeStamp();
  for (int n = 0; n < 1000; ++n) {
    aside = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(file.c_str(), aside.c_str()) == 0) return true;
    error = ErrnoText(errno);
    return false;
  }
  error = "no free name for the copy";
  return false;
}

enum class Load { Ok, Failed };

// Brings the cache up to date with the hive file. `haveLock` tells whether
// the caller holds the hive's file lock; a damaged file is only moved aside
// under that lock (after checking again that it is still the same file).
Load Refresh(Hive hive, const std::string& file, bool haveLock, PendingReports& reports) {
  Cache& cache = State(hive).cache;
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) {
        SetEmpty(cache, file);
        return Load::Ok;
      }
      Invalidate(cache);
      return Load::Failed;
    }
    if (!S_ISREG(st.st_mode)) {  // a folder or a pipe in its place: nothing to parse
      Invalidate(cache);
      return Load::Failed;
    }
    // A damaged file that could not be moved aside is looked at again by
    // each change, which holds the lock that moving it needs.
    if (cache.valid && cache.file == file && cache.present && cache.id == FileId::Of(st) &&
        !(cache.damaged && haveLock)) {
      return Load::Ok;
    }

    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      const int err = errno;
      if (err == ENOENT) continue;  // replaced between stat and open
      Invalidate(cache);
      return Load::Failed;
    }
    struct stat fst;
    std::string text;
    if (::fstat(fd.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) {
      Invalidate(cache);
      return Load::Failed;
    }
    if (!ReadAll(fd.get(), text, static_cast<std::size_t>(fst.st_size))) {
      Invalidate(cache);
      return Load::Failed;
    }
    const FileId id = FileId::Of(fst);

    Key root;
    detail::ParseError parseError;
    if (detail::ParseHive(text, root, parseError)) {
      Invalidate(cache);
      cache.valid = true;
      cache.file = file;
      cache.present = true;
      cache.id = id;
      cache.pin = std::move(fd);
      cache.root = std::move(root);
      return Load::Ok;
    }

    std::string lockError;
    if (!haveLock) {
      // Read it again under the lock: a writer may have replaced it, and a
      // file must not be moved aside from under one.
      FileLock lock(LockFileOf(file));
      if (lock.locked()) return Refresh(hive, file, true, reports);
      lockError = lock.error();
    } else {
      struct stat now;
      if (::stat(file.c_str(), &now) != 0 || !(FileId::Of(now) == id)) continue;
    }

    const std::string where =
        "line " + std::to_string(parseError.line) + ": " + parseError.what;
    std::string aside, moveError;
    if (haveLock && MoveAside(file, aside, moveError)) {
      reports.Add(std::string("registry: the ") + HiveName(hive) + " file \"" + file +
                  "\" cannot be read (" + where + "); it was moved to \"" + aside +
                  "\", the hive reads as empty and the next change writes a new file");
      SetEmpty(cache, file);
      return Load::Ok;
    }
    if (haveLock) {
      reports.Add(std::string("registry: the ") + HiveName(hive) + " file \"" + file +
                  "\" cannot be read (" + where + ") and could not be moved aside (" +
                  moveError + "); it is left as it is, the hive reads as empty and changes are refused");
    } else {
      reports.Add(std::string("registry: the ") + HiveName(hive) + " file \"" + file +
                  "\" cannot be read (" + where + "); it is left as it is (its lock file cannot be used: " +
                  lockError + ") and the hive reads as empty");
    }
    // Remember the verdict for this version of the file, so it is reported
    // once rather than on every read.
    Invalidate(cache);
    cache.valid = true;
    cache.file = file;
    cache.present = true;
    cache.damaged = true;
    cache.id = id;
    cache.pin = std::move(fd);
    return Load::Ok;
  }
  Invalidate(cache);  // the file kept changing while it was read
  return Load::Failed;
}

// `name` added to `path` as std::filesystem::path's "/" adds it (a
// separator unless the path is empty or ends in one), without its parse of
// the components: every read names the hive file.
void AppendName(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

std::string FolderText() {
  if (const char* dir = std::getenv("HALMOR_REGISTRY_DIR"); dir && *dir) return dir;
  std::string folder;
  // A relative XDG_CONFIG_HOME is invalid and to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    folder = xdg;
  } else {
    if (const char* h = std::getenv("HOME"); h && *h) {
      folder = h;
    } else {
      struct passwd pw;
      struct passwd* found = nullptr;
      char buf[4096];
      if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
        folder = found->pw_dir;
      }
    }
    AppendName(folder, ".config");
  }
  AppendName(folder, "halmor");
  AppendName(folder, "registry");
  return folder;
}

std::string HiveFileName(Hive hive) {
  std::string file = FolderText();
  AppendName(file, kFileNames[Index(hive)]);
  return file;
}

// Runs `read` on the current tree of a hive. A hive whose file cannot be
// read at all answers as empty.
template <typename Result, typename Fn>
Result Read(Hive hive, Fn&& read) {
  PendingReports reports;
  HiveState& state = State(hive);
  std::lock_guard lock(state.mutex);
  // Inside this thread's own Update of the hive the cache holds the change
  // in progress (not yet in the file): answer from it as it is.
  if (tUpdating[Index(hive)] > 0) return read(state.cache.root);
  if (Refresh(hive, HiveFileName(hive), false, reports) != Load::Ok) return read(Key{});
  return read(state.cache.root);
}

// Key paths as callers give them, checked for use in a change.
bool WritablePath(const Path& path) { return !path.empty() && path.size() <= detail::kMaxDepth; }

class TreeEditor final : public Editor {
 public:
  explicit TreeEditor(Key& root) : root_(root) {}
  bool changed() const { return changed_; }

  bool KeyExists(std::string_view key) const override { return detail::FindKey(root_, key) != nullptr; }
  std::optional<Value> GetValue(std::string_view key, std::string_view name) const override {
    const Key* k = detail::FindKey(root_, key);
    if (!k) return std::nullopt;
    const NamedValue* v = k->values.Find(name);
    if (!v) return std::nullopt;
    return v->value;
  }
  std::vector<std::string> EnumKeys(std::string_view key) const override {
    std::vector<std::string> out;
    if (const Key* k = detail::FindKey(root_, key)) {
      out.reserve(k->children.items().size());
      for (const Key& child : k->children.items()) out.push_back(child.name);
    }
    return out;
  }
  std::vector<NamedValue> EnumValues(std::string_view key) const override {
    if (const Key* k = detail::FindKey(root_, key)) return k->values.items();
    return {};
  }
  bool CreateKey(std::string_view key) override {
    const Path path = detail::SplitPath(key);
    if (!WritablePath(path)) return false;
    detail::MakeKey(root_, path, &changed_);
    return true;
  }
  bool SetValue(std::string_view key, std::string_view name, Value value) override {
    const Path path = detail::SplitPath(key);
    if (!WritablePath(path)) return false;
    Key& k = detail::MakeKey(root_, path, &changed_);
    if (detail::PutValue(k, name, std::move(value))) changed_ = true;
    return true;
  }
  bool DeleteValue(std::string_view key, std::string_view name) override {
    Key* k = detail::FindKey(root_, detail::SplitPath(key));
    if (!k || !k->values.Remove(name)) return false;
    changed_ = true;
    return true;
  }
  bool DeleteTree(std::string_view key) override {
    if (!detail::RemoveKey(root_, detail::SplitPath(key))) return false;
    changed_ = true;
    return true;
  }
  bool DeleteKeyIfEmpty(std::string_view key) override {
    const Path path = detail::SplitPath(key);
    const Key* k = path.empty() ? nullptr : detail::FindKey(root_, path);
    if (!k || !k->values.empty() || !k->children.empty()) return false;
    return DeleteTree(key);
  }

 private:
  Key& root_;
  bool changed_ = false;
};

// Writes `text` as the new hive file: a temporary file in the same folder,
// flushed, then renamed over the old one. On success `pin` and `id` describe
// the new file.
bool ReplaceFile(const std::string& file, std::string_view text, mode_t mode, UniqueFd& pin,
                 FileId& id) {
  // Of the kind every atomic writer makes: the next writer removes it if
  // this process is killed before the rename.
  fs::path temp;
  UniqueFd fd(kvo::sys::CreateTemporaryBeside(file, temp));
  if (!fd) return false;
  struct stat st;
  const bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0 &&
                  ::fstat(fd.get(), &st) == 0 && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  pin = std::move(fd);
  id = FileId::Of(st);
  return true;
}

// Keeps a hive marked as being changed by this thread.
class UpdatingMark {
 public:
  explicit UpdatingMark(Hive hive) : count_(tUpdating[Index(hive)]) { ++count_; }
  ~UpdatingMark() { --count_; }
  UpdatingMark(const UpdatingMark&) = delete;
  UpdatingMark& operator=(const UpdatingMark&) = delete;

 private:
  int& count_;
};

}  // namespace

std::optional<Hive> HiveFromName(std::string_view name) {
  const detail::NoCaseEqual is;
  if (is(name, "HKEY_CLASSES_ROOT") || is(name, "HKCR")) return Hive::ClassesRoot;
  if (is(name, "HKEY_CURRENT_USER") || is(name, "HKCU")) return Hive::CurrentUser;
  if (is(name, "HKEY_LOCAL_MACHINE") || is(name, "HKLM")) return Hive::LocalMachine;
  return std::nullopt;
}

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

fs::path Folder() { return fs::path(FolderText()); }

fs::path HiveFile(Hive hive) { return fs::path(HiveFileName(hive)); }

bool KeyExists(Hive hive, std::string_view key) {
  return Read<bool>(hive, [&](const Key& root) { return detail::FindKey(root, key) != nullptr; });
}

std::optional<Value> GetValue(Hive hive, std::string_view key, std::string_view name) {
  return Read<std::optional<Value>>(hive, [&](const Key& root) -> std::optional<Value> {
    const Key* k = detail::FindKey(root, key);
    if (!k) return std::nullopt;
    const NamedValue* v = k->values.Find(name);
    if (!v) return std::nullopt;
    return v->value;
  });
}

std::optional<std::string> GetString(Hive hive, std::string_view key, std::string_view name) {
  std::optional<Value> v = GetValue(hive, key, name);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::uint32_t> GetDword(Hive hive, std::string_view key, std::string_view name) {
  std::optional<Value> v = GetValue(hive, key, name);
  if (!v) return std::nullopt;
  if (auto* d = std::get_if<std::uint32_t>(&*v)) return *d;
  return std::nullopt;
}

std::vector<std::string> EnumKeys(Hive hive, std::string_view key) {
  return Read<std::vector<std::string>>(hive, [&](const Key& root) {
    std::vector<std::string> out;
    if (const Key* k = detail::FindKey(root, key)) {
      out.reserve(k->children.items().size());
      for (const Key& child : k->children.items()) out.push_back(child.name);
    }
    return out;
  });
}

std::vector<NamedValue> EnumValues(Hive hive, std::string_view key) {
  return Read<std::vector<NamedValue>>(hive, [&](const Key& root) {
    const Key* k = detail::FindKey(root, key);
    return k ? k->values.items() : std::vector<NamedValue>{};
  });
}

bool Update(Hive hive, const std::function<bool(Editor&)>& change) {
  if (!change || tUpdating[Index(hive)] > 0) return false;
  PendingReports reports;
  HiveState& state = State(hive);
  std::lock_guard guard(state.mutex);

  const fs::path folder = Folder();
  const std::string file = HiveFileName(hive);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  FileLock lock(LockFileOf(file));
  if (!lock.locked()) return false;
  if (Refresh(hive, file, true, reports) != Load::Ok) return false;
  Cache& cache = state.cache;
  if (cache.damaged) return false;

  // The change is made on the cached tree itself; whenever it does not
  // reach the file, the cache is dropped and the next read parses the file
  // again, so an abandoned change is never seen.
  TreeEditor editor(cache.root);
  bool accepted = false;
  {
    UpdatingMark mark(hive);
    try {
      accepted = change(editor);
    } catch (...) {
      Invalidate(cache);
      throw;
    }
  }
  if (!accepted) {
    if (editor.changed()) Invalidate(cache);
    return false;
  }
  if (!editor.changed()) return true;

  mode_t mode = 0644;
  struct stat st;
  if (cache.pin && ::fstat(cache.pin.get(), &st) == 0) mode = st.st_mode & 07777;
  const std::string text = detail::FormatHive(cache.root, HiveName(hive));
  UniqueFd pin;
  FileId id;
  if (!ReplaceFile(file, text, mode, pin, id)) {
    Invalidate(cache);
    return false;
  }
  cache.present = true;
  cache.id = id;
  cache.pin = std::move(pin);
  return true;
}

bool CreateKey(Hive hive, std::string_view key) {
  if (!WritablePath(detail::SplitPath(key))) return false;
  return Update(hive, [&](Editor& e) { return e.CreateKey(key); });
}

bool SetString(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
  if (!WritablePath(detail::SplitPath(key))) return false;
  return Update(hive, [&](Editor& e) { return e.SetValue(key, name, std::string(value)); });
}

bool SetDword(Hive hive, std::string_view key, std::string_view name, std::uint32_t value) {
  if (!WritablePath(detail::SplitPath(key))) return false;
  return Update(hive, [&](Editor& e) { return e.SetValue(key, name, value); });
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  return Update(hive, [&](Editor& e) { return e.DeleteValue(key, name); });
}

bool DeleteTree(Hive hive, std::string_view key) {
  return Update(hive, [&](Editor& e) { return e.DeleteTree(key); });
}

bool DeleteKeyIfEmpty(Hive hive, std::string_view key) {
  return Update(hive, [&](Editor& e) { return e.DeleteKeyIfEmpty(key); });
}

DamageReporter SetDamageReporter(DamageReporter reporter) {
  std::lock_guard lock(ReporterMutex());
  return std::exchange(CurrentReporter(), std::move(reporter));
}

}  // namespace kvo::reg
