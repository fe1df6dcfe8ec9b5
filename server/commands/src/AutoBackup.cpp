// Automatic backup: a copy of the open project in the data folder every
// tenth notification of a command or of the minute timer, and at start-up
// the offer to open it when the editor did not end normally last time.

#include <filesystem>
#include <system_error>

#include "CommandDialogs.h"
#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/EditingCommands.h"

namespace kvo::server {

using kvo::com::Variant;

namespace {

constexpr const char* kSection = "BACKUP";
constexpr const char* kActive = "ACTIVE";
constexpr const char* kState = "STATE";
constexpr const char* kOn = "ON";
constexpr const char* kOff = "OFF";
constexpr const char* kOpen = "OPEN";
constexpr const char* kClosed = "CLOSED";
constexpr const char* kBackupFile = "autobackup.kvo";
// Message 57466.
constexpr const char* kOfferBackup = "Der findes en backup fra tidligere!\nVil du \xE5" "bne denne?";

constexpr LONG kCommandExecuted = 3;
constexpr LONG kMinuteTick = 4;
constexpr LONG kStartUpDone = 7;
constexpr LONG kEvery = 10;

// Counts the notifications 3 and 4 of the process.
LONG g_notifications = 1;

bool BackupActive() { return AppProfile().GetProfileString(kSection, kActive, kOn) == kOn; }

class CCmdAutoBackup final : public CCmdBase {
 public:
  ~CCmdAutoBackup() override { AppProfile().WriteProfileString(kSection, kState, kClosed); }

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
  std::string BackupPath() { return DataFile(GetDataDir(), kBackupFile); }

  void SaveBackup() {
    if (GetMode() & kvo::doc::ModeSim) return;
    CallDocument(kvo::doc::SaveToFile, {Variant::Ansi(BackupPath())});
  }

  void OfferBackup() {
    if (AppProfile().GetProfileString(kSection, kState, kClosed) == kOpen) {
      const std::string path = BackupPath();
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec) &&
          ShowMessage(kOfferBackup, MbYesNo) == IdYes) {
        // Opened as a copy: untitled and modified, so that saving it asks
        // for a name instead of writing over the backup.
        CallDocument(kvo::doc::OpenFile, {Variant::Ansi(path), Variant(true)});
      }
    }
    AppProfile().WriteProfileString(kSection, kState, kOpen);
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdAutoBackup, &kvo::com::CreateObject<CCmdAutoBackup>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

void ResetBackupCounterForTesting() { g_notifications = 1; }

}  // namespace kvo::server
