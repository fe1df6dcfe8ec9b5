// Automatic backup: a copy of the open project in the data folder every
// tenth notification of a command or of the minute timer, one per running
// editor, and at start-up the offer to open the copy of an editor that did
// not end normally.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandDialogs.h"
#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/EditingCommands.h"
#include "kvo/sys/Hooks.h"

namespace kvo::server {

using kvo::com::Variant;

namespace {

constexpr const char* kSection = "BACKUP";
constexpr const char* kActive = "ACTIVE";
constexpr const char* kOn = "ON";
constexpr const char* kOff = "OFF";
// Message 57466.
constexpr const char* kOfferBackup = "Der findes en backup fra tidligere!\nVil du \xE5" "bne denne?";

constexpr LONG kCommandExecuted = 3;
constexpr LONG kMinuteTick = 4;
constexpr LONG kStartUpDone = 7;
constexpr LONG kEvery = 10;

// Counts the notifications 3 and 4 of the process.
LONG g_notifications = 1;

bool BackupActive() { return AppProfile().GetProfileString(kSection, kActive, kOn) == kOn; }

// Each running editor keeps its own backup in a slot of the data folder:
// slot 0 is "autobackup.kvo", slot k "autobackup<k+1>.kvo". Beside the
// backup its running mark (the backup's name and ".running") holds the
// editor's process id; the editor keeps the mark locked (flock) for the
// life of its process and removes it at a normal end. So a mark that
// nobody holds belongs to an editor that ended uncleanly, and its backup is
// the one to offer; an editor still running is never taken for one.
constexpr int kSlots = 64;
constexpr auto kStaleEmptyMark = std::chrono::seconds(10);

std::filesystem::path SlotBackup(const std::filesystem::path& dataDir, int slot) {
  return dataDir / kvo::doc::AutoBackupName(slot);
}
std::filesystem::path SlotMark(const std::filesystem::path& dataDir, int slot) {
  auto mark = SlotBackup(dataDir, slot);
  mark += ".running";
  return mark;
}

// Whether `path` still names the file open at `fd`.
bool Names(const std::filesystem::path& path, int fd) {
  struct stat byName {}, byFd {};
  return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

// A slot's running mark, open and locked by this process.
class HeldMark {
 public:
  HeldMark() = default;
  HeldMark(int slot, int fd, std::filesystem::path mark) : slot_(slot), fd_(fd), mark_(std::move(mark)) {}
  HeldMark(HeldMark&& o) noexcept
      : slot_(o.slot_), fd_(std::exchange(o.fd_, -1)), mark_(std::move(o.mark_)) {}
  HeldMark& operator=(HeldMark&& o) noexcept {
    if (this != &o) {
      Release();
      slot_ = o.slot_;
      fd_ = std::exchange(o.fd_, -1);
      mark_ = std::move(o.mark_);
    }
    return *this;
  }
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;
  ~HeldMark() { Release(); }

  // Opens and locks an existing mark; none when a live editor holds it or it is gone.
  static HeldMark Lock(const std::filesystem::path& dataDir, int slot) {
    const auto mark = SlotMark(dataDir, slot);
    const int fd = ::open(mark.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Names(mark, fd)) {
      ::close(fd);
      return {};
    }
    return HeldMark(slot, fd, mark);
  }
  // Makes a new mark for a slot that has none, locked and holding this
  // process's id; none when the slot has a mark already.
  static HeldMark Create(const std::filesystem::path& dataDir, int slot) {
    const auto mark = SlotMark(dataDir, slot);
    const int fd = ::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    HeldMark held(slot, fd, mark);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Names(mark, fd)) return {};
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      held.Retire();
      return {};
    }
    return held;
  }

  explicit operator bool() const { return fd_ >= 0; }
  int slot() const { return slot_; }
  // Whether the mark holds an editor's process id (an empty one is being
  // made, or its editor died while making it).
  bool Written() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0;
  }
  bool OlderThan(std::chrono::seconds age) const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && std::time(nullptr) - st.st_mtime > age.count();
  }
  // The mark of this process from now on.
  void Adopt() {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
  }
  // The mark goes: a normal end, or an offer answered.
  void Retire() {
    if (fd_ >= 0) ::unlink(mark_.c_str());
    Release();
  }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int slot_ = -1;
  int fd_ = -1;
  std::filesystem::path mark_;
};

class CCmdAutoBackup final : public CCmdBase {
 public:
  // A normal end: this editor's mark goes, its backup is no more offered.
  ~CCmdAutoBackup() override { mark_.Retire(); }

  HRESULT Notify(LONG event) override {
    switch (event) {
      case kCommandExecuted:
      case kMinuteTick:
        if (BackupActive() && g_notifications % kEvery == 0) SaveBackup();
        ++g_notifications;
        break;
      case kStartUpDone:
        OfferBackup();
        break;
      default:
        break;
    }
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    CAutoBackupDlg dialog;
    dialog.active = BackupActive();
    if (dialog.DoModal() == kvo::ui::IDOK) {
      AppProfile().WriteProfileString(kSection, kActive, dialog.active ? kOn : kOff);
      ShowStatusText();
    }
    return S_OK;
  }

 private:
  std::filesystem::path DataDir() { return std::filesystem::path(GetDataDir()); }

  // This editor's slot: the first one without a mark.
  bool ClaimFreeSlot(const std::filesystem::path& dataDir) {
    for (int slot = 0; slot < kSlots && !mark_; ++slot) mark_ = HeldMark::Create(dataDir, slot);
    if (!mark_) kvo::sys::Trace("CmdAutoBackup: no backup slot is free in " + dataDir.string());
    return static_cast<bool>(mark_);
  }

  void SaveBackup() {
    if (GetMode() & kvo::doc::ModeSim) return;
    const auto dataDir = DataDir();
    if (!mark_ && !ClaimFreeSlot(dataDir)) return;
    CallDocument(kvo::doc::SaveToFile, {Variant::Ansi(SlotBackup(dataDir, mark_.slot()).string())});
  }

  void OfferBackup() {
    if (mark_) return;
    const auto dataDir = DataDir();
    // The marks nobody holds: editors that ended uncleanly. Held while
    // they are offered, so that another editor starting now does not offer
    // them too.
    std::vector<std::pair<std::filesystem::file_time_type, HeldMark>> orphans;
    for (int slot = 0; slot < kSlots; ++slot) {
      HeldMark held = HeldMark::Lock(dataDir, slot);
      if (!held) continue;
      if (!held.Written()) {
        if (held.OlderThan(kStaleEmptyMark)) held.Retire();
        continue;
      }
      std::error_code ec;
      const auto backup = SlotBackup(dataDir, slot);
      const auto time = std::filesystem::last_write_time(backup, ec);
      if (ec || !std::filesystem::is_regular_file(backup, ec)) {
        held.Retire();  // nothing to offer
        continue;
      }
      orphans.emplace_back(time, std::move(held));
    }
    // The newest first: one backup can be opened; the others stay for the
    // next start.
    std::sort(orphans.begin(), orphans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [time, held] : orphans) {
      if (ShowMessage(kOfferBackup, MbYesNo) != IdYes) {
        held.Retire();
        continue;
      }
      // This editor takes the slot over: the backup it opens is its own
      // from now on, until its first backup replaces it.
      held.Adopt();
      mark_ = std::move(held);
      // Opened as a copy: untitled and modified, so that saving it asks
      // for a name instead of writing over the backup.
      CallDocument(kvo::doc::OpenFile, {Variant::Ansi(SlotBackup(dataDir, mark_.slot()).string()), Variant(true)});
      break;
    }
    orphans.clear();
    if (!mark_) ClaimFreeSlot(dataDir);
  }

  HeldMark mark_;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdAutoBackup, &kvo::com::CreateObject<CCmdAutoBackup>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

void ResetBackupCounterForTesting() { g_notifications = 1; }

}  // namespace kvo::server
