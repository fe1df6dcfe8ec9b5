#pragma once
// kvoflash's main window: four numbered steps (look at the controller's
// firmware, choose a new firmware file, back up the controller's firmware,
// load the new one), the settings, the connection follow-up once a second
// with its state in the status bar, and the debug log.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kvo/fwloader/BootConnection.h"
#include "kvo/fwloader/DispLog.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Frame.h"

namespace kvo::fwloader {

// Control, menu and timer ids of the main window.
namespace startform {
inline constexpr int kLabel1 = 101;  // .. kLabel1 + 3
inline constexpr int kShowFirmwareButton = 111;
inline constexpr int kOpenFirmwareButton = 112;
inline constexpr int kBackupFirmwareButton = 113;
inline constexpr int kUpdateFirmwareButton = 114;
inline constexpr int kMemo1 = 121;
inline constexpr int kMemo2 = 122;
inline constexpr int kMemo3 = 123;
inline constexpr int kBackupProgressBar = 131;
inline constexpr int kDownloadProgressBar = 132;
inline constexpr unsigned kMenuComport = 201;
inline constexpr unsigned kMenuExit = 202;
inline constexpr unsigned kMenuContents = 203;
inline constexpr unsigned kMenuAbout = 204;
inline constexpr unsigned kConnectionSupervisor = 1;
inline constexpr unsigned kSupervisorMs = 1000;
}  // namespace startform

// The settings key under the current user.
inline constexpr char kSettingsKey[] = "Software\\Halmor KVOFirmware\\Settings";

class ComportForm;
class OpenFilePanel;
class BackupFilePanel;

class Tstartform : public kvo::ui::FrameWindow, public BootHost {
 public:
  struct Options {
    std::filesystem::path programFolder;
    int logMode = 0;  // bit 0 the file "Debug.Log", bit 1 the log pane
  };

  explicit Tstartform(Options options);
  ~Tstartform() override;

  // Builds the window and runs the start: settings, connection, boot-code
  // mode.
  bool Create();

  // The steps, as their buttons run them.
  void ShowFirmware();
  void OpenFirmware();
  void BackupFirmware();
  void UpdateFirmware();
  // One round of the connection follow-up.
  void SuperviseConnection();
  void ShowHelp();

  CBootConnection& connection() { return connection_; }
  kvo::ui::Dialog& panel() { return *panel_; }
  const std::filesystem::path& chosenFile() const { return chosenFile_; }
  int comport() const { return comport_; }
  DispLog* logger() { return log_.get(); }

  // BootHost.
  void Message(const std::string& text, const std::string& caption) override;
  void PostMessageBox(const std::string& text, const std::string& caption) override;
  void Log(const std::string& line) override;
  void Pump() override;
  void SetProgressRange(Bar bar, int maximum) override;
  void SetProgress(Bar bar, int position) override;
  void ConnectionChanged() override;

  bool OnCommand(int id, int code) override;
  void OnTimer(unsigned id) override;
  bool OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  bool PreTranslateKey(const kvo::ui::KeyEvent& k) override;
  bool OnClose() override;
  std::string GetToolTipText(unsigned id) override;

 private:
  void StartLog();
  void ReadSettings();
  // Runs a step that exchanges with the controller: the step buttons, the
  // menu and the tool bar are off meanwhile, and the connection state is
  // shown anew once it ends.
  void RunStep(const std::function<void()>& step);
  void Update();
  // The update ended with part of a firmware in the controller.
  void UpdateIncomplete();
  void ShowIncompleteStatus();
  // A firmware file that cannot be loaded as it is: why.
  void FileRefused(const std::string& why);
  void ShowMemo(int id, const std::string& text);
  void HideMemo(int id);
  // The open or save dialog of firmware files: the chosen file.
  std::optional<std::filesystem::path> ChooseFile(bool save);
  void Error(const char* key);
  void Success(const char* key);
  // Backs up into a temporary file beside `target`; true when it passed the
  // checksum test (the caller renames it).
  bool Backup(const std::filesystem::path& temporary);

  Options options_;
  std::unique_ptr<DispLog> log_;
  CBootConnection connection_;
  std::unique_ptr<kvo::ui::Dialog> panel_;
  std::unique_ptr<ComportForm> comportForm_;
  std::unique_ptr<OpenFilePanel> openPanel_;
  std::unique_ptr<BackupFilePanel> backupPanel_;
  std::filesystem::path chosenFile_;
  std::optional<std::filesystem::path> openFolder_, saveFolder_;
  int comport_ = 1;
  bool busy_ = false;
  // The controller holds part of a firmware since an update failed.
  bool incomplete_ = false;
  bool closed_ = false;
  int lastState_ = -1;
  LONG lastPort_ = -1;
  std::mutex boxesMutex_;
  std::deque<std::pair<std::string, std::string>> boxes_;
};

}  // namespace kvo::fwloader
