/*
 * Runs the main window of the loader: it reads, backs up and replaces a controller's firmware and
 * shows the state of the connection. Create sets up log, panel, settings and connection in that
 * order, since each builds on earlier ones. The step buttons go through RunStep, which sets busy_
 * so that supervision, closing and the port form stand back until the step ends.
 * SuperviseConnection, driven by a timer and by posted messages, turns connection states into
 * enabled buttons and status text. Boxes wanted by the connection are queued under a mutex and
 * shown from the message loop.
 */
#include "StartForm.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "Forms.h"
#include "kvo/fwloader/FirmwareFile.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/registry/Registry.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Wait.h"

namespace kvo::fwloader {

namespace fs = std::filesystem;
using namespace startform;
using kvo::reg::Hive;
using kvo::ui::ControlKind;
using kvo::ui::ControlTemplate;
namespace style = kvo::ui::style;

namespace {

// PostMessageBox and ConnectionChanged post these two to the window, and OnMessage acts on them.
// The callers thus never open a box or touch the controls themselves.
constexpr unsigned kShowBoxMessage = kvo::ui::WM_APP + 1;
constexpr unsigned kSuperviseMessage = kvo::ui::WM_APP + 2;
// A COLORREF holds red in its lowest byte, then green, then blue: 255 is 0x0000FF, full red, and
// 32768 is 0x008000, a half-bright green.
constexpr kvo::ui::COLORREF kRed = 255;
constexpr kvo::ui::COLORREF kGreen = 32768;
constexpr kvo::ui::COLORREF kWhite = 0xFFFFFF;
// The tool bar above the steps: the window's places count from the top
// of the form.
constexpr int kToolBarHeight = 29;

// The order is the order of the steps. PanelTemplate pairs these ids by index with its labels,
// captions and positions, and RunStep names all four by index.
constexpr int kStepButtons[] = {kShowFirmwareButton, kOpenFirmwareButton, kBackupFirmwareButton,
                                kUpdateFirmwareButton};

// A step button's caption in two lines, broken at the blank nearest the
// middle.
std::string TwoLines(std::string text) {
  // Of two blanks equally near the middle the first wins. "Open the file" has 13 characters and
  // its middle at 6; the blanks at 4 and 8 are both 2 away, so it becomes "Open" above "the file".
  // A text without a blank stays on one line.
  std::size_t best = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    // The smaller value is taken from the larger because the positions are unsigned and a negative
    // difference would wrap to a huge number.
    const auto distance = [&](std::size_t p) { return p > text.size() / 2 ? p - text.size() / 2 : text.size() / 2 - p; };
    if (best == std::string::npos || distance(i) < distance(best)) best = i;
  }
  if (best != std::string::npos) text[best] = '\n';
  return text;
}

// Lays out the step pane. The arrays are read in parallel, so a step needs its entry at the same
// index in each of them and in kStepButtons.
kvo::ui::DialogTemplate PanelTemplate(int height) {
  // Converts a place in the form to one in the pane, which begins below the tool bar: 78 becomes
  // 49.
  auto at = [](int top) { return top - kToolBarHeight; };
  std::vector<ControlTemplate> c;
  const int labelTops[] = {78, 153, 241, 321};
  const int buttonTops[] = {57, 140, 223, 306};
  const char* steps[] = {"Startform.ShowFirmwareButton", "Startform.OpenFirmwareButton",
                         "Startform.BackupFirmwareButton", "Startform.UpdateFirmwareButton"};
  for (int i = 0; i < 4; ++i) {
    c.emplace_back(kLabel1 + i, ControlKind::Static, Text("Startform.Label" + std::to_string(i + 1)), 28,
                   at(labelTops[i]), 59, 26);
    c.emplace_back(kStepButtons[i], ControlKind::PushButton, TwoLines(Text(steps[i])), 87, at(buttonTops[i]), 169,
                   58);
  }
  // The memos and progress bars start hidden, and a step shows its own once it has something to
  // report.
  const std::uint32_t memo = style::MultiLine | style::ReadOnly | style::Hidden;
  c.emplace_back(kMemo1, ControlKind::Edit, "", 295, at(50), 241, 66, memo);
  c.emplace_back(kMemo2, ControlKind::Edit, "", 295, at(137), 241, 66, memo);
  c.emplace_back(kMemo3, ControlKind::Edit, "", 7, at(390), 705, 57, memo);
  c.emplace_back(kBackupProgressBar, ControlKind::Progress, "", 295, at(233), 377, 42, style::Hidden);
  c.emplace_back(kDownloadProgressBar, ControlKind::Progress, "", 295, at(313), 377, 42, style::Hidden);
  return kvo::ui::DialogTemplate(0, "", 725, height, std::move(c),
                                 kvo::ui::dialog_style::Pixels | kvo::ui::dialog_style::Child, "MS Sans Serif", 8);
}

// The steps' pane: its buttons run the main window's steps, and Enter and
// Escape do not end it.
class StepPanel final : public kvo::ui::Dialog {
 public:
  StepPanel(kvo::ui::Window& form, int height, std::vector<kvo::ui::CommandRow> steps)
      : Dialog(PanelTemplate(height), &form) {
    SetCommands(std::move(steps));
  }
  void OnOK() override {}
  void OnCancel() override {}
};

// The info text of a header, read as from a firmware file: the header goes
// to a file of its own under a name nobody else has (made new, so never
// through a link someone put there) in the user's runtime folder, or else
// the temporary folder, and the file goes again once read. Nothing when
// no such file can be written.
std::optional<std::string> HeaderInfo(const std::string& header) {
  // The calls that take ec report failure through it instead of throwing. An unusable runtime
  // folder leads to the temporary one, and if that fails too the path is empty.
  std::error_code ec;
  fs::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime, ec)) {
    folder = runtime;
  } else {
    folder = fs::temp_directory_path(ec);
  }
  if (folder.empty()) return std::nullopt;
  std::string name = (folder / "kvoflash-header-XXXXXX").string();
  // mkstemp creates the file and replaces the X characters inside name itself. From here on name
  // holds the real path, which the reading and the removal below rely on.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  bool written = true;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated, while zero bytes or another error ends the loop as a failure. An empty header skips
  // the loop and counts as written.
  for (std::size_t done = 0; written && done < header.size();) {
    const ssize_t n = ::write(fd, header.data() + done, header.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // close stands left of && so that it runs even after a failed write; otherwise the descriptor
  // would stay open. An error from close also makes the file unusable.
  written = ::close(fd) == 0 && written;
  std::optional<std::string> info;
  if (written) info = InfoText(name);
  // Reached after success and failure alike once the file exists. A failed removal is ignored.
  fs::remove(name, ec);
  return info;
}

}  // namespace

Tstartform::Tstartform(Options options) : options_(std::move(options)), connection_(*this) {}

Tstartform::~Tstartform() {
  KillTimer(kConnectionSupervisor);
  // OnClose has already released the connection when closed_ is set, so this serves a window
  // destroyed without a regular close.
  if (!closed_) connection_.KillComObject();
}

// Returns false only when the step pane cannot be made. A port that cannot be opened is reported
// and start-up continues, because the person can pick another from the menu.
bool Tstartform::Create() {
  SetWindowText(Text("Startform.Caption"));
  StartLog();

  // The menu: settings and help.
  using kvo::ui::MenuItemTemplate;
  SetMenu(kvo::ui::Menu::FromTemplate(
      {MenuItemTemplate(Text("Startform.MenuSettings"), 0, 0,
                        {MenuItemTemplate(Text("Startform.MenuComport"), kMenuComport), MenuItemTemplate(),
                         MenuItemTemplate(Text("Startform.MenuExit"), kMenuExit)}),
       MenuItemTemplate(Text("Startform.MenuHelp"), 0, 0,
                        {MenuItemTemplate(Text("Startform.MenuContents"), kMenuContents), MenuItemTemplate(),
                         MenuItemTemplate(Text("Startform.MenuAbout"), kMenuAbout)})},
      true));
  // The tool bar: COM port, about, exit.
  kvo::ui::ImageList images(16, 16);
  images.AddStrip(options_.programFolder / "kvoflash.png");
  const int first = toolBar().AddImages(images);
  toolBar().AddButton(kMenuComport, first);
  // The strip's pictures follow one another from first on. A negative index means none were added,
  // and -1 is then passed on so that no sum such as -1 + 1 points at a picture.
  toolBar().AddButton(kMenuAbout, first < 0 ? -1 : first + 1);
  toolBar().AddButton(kMenuExit, first < 0 ? -1 : first + 2);
  statusBar().SetPanes({-1});

  // The log pane below the steps makes the window taller.
  const int height = 421 - kToolBarHeight + (options_.logMode & 2 ? 40 : 0);
  // The pane is 421 - 29 = 392 high, or 432 with the log pane. The log memo starts at 390 - 29 =
  // 361 and is 57 high, so it ends at 418 and needs the extra 40.
  panel_ = std::make_unique<StepPanel>(
      *this, height,
      std::vector<kvo::ui::CommandRow>{{kShowFirmwareButton, kvo::ui::AnyNotification, [this] { ShowFirmware(); }},
                                       {kOpenFirmwareButton, kvo::ui::AnyNotification, [this] { OpenFirmware(); }},
                                       {kBackupFirmwareButton, kvo::ui::AnyNotification, [this] { BackupFirmware(); }},
                                       {kUpdateFirmwareButton, kvo::ui::AnyNotification, [this] { UpdateFirmware(); }}});
  // The controls exist only after this call, so fonts, memo and log display are set up below it.
  if (!panel_->Create()) return false;
  // The step numbers are large: as large as fits beside the buttons in the
  // fonts this desktop substitutes.
  for (int i = 0; i < 4; ++i) panel_->item(kLabel1 + i)->SetFont("MS Sans Serif", 13);
  SetClient(panel_->widget());
  MoveWindow({0, 0, 725, height + kToolBarHeight + 60});
  CenterOnScreen();
  // The side panels of the file dialogs, made once as the other forms are.
  openPanel_ = std::make_unique<OpenFilePanel>();
  backupPanel_ = std::make_unique<BackupFilePanel>();
  // The results are not needed here: ChooseFile asks for the widget before it attaches a side
  // panel.
  openPanel_->Create();
  backupPanel_->Create();

  // Bit 2 of logMode turns on the pane and bit 1 the file. Mode 2 logs to the pane alone and mode
  // 3 to both; mode 1 was dealt with in StartLog.
  if (log_ && options_.logMode & 2) {
    panel_->ShowItem(kMemo3, true);
    panel_->item(kMemo3)->SetFont("Courier New", 8);
    // The display callback gets all the lines held and rebuilds the memo's text from them, so
    // lines dropped from the log also leave the pane.
    log_->InitDisplay([this](const std::deque<std::string>& lines) {
      std::string text;
      for (const auto& l : lines) text += l + "\r\n";
      panel_->SetItemText(kMemo3, text);
      // The newest line in sight.
      if (auto* memo = panel_->item<kvo::ui::Edit>(kMemo3)) memo->SetSel(static_cast<int>(text.size()), -1);
    });
    log_->SetKeepLogOpen(true);
    log_->SetDisplayLine(true);
    log_->showTime = log_->showMillis = log_->showDate = true;
    if (options_.logMode == 3) {
      log_->fileTime = log_->fileMillis = log_->fileDate = true;
      log_->SetLogLine(true);
    }
    log_->SetSeparator("  ");
  }
  Log("****** Logstart for KVO Firmware Loader version = 1");

  // Has to come before ComportForm is constructed: its constructor reads the stored port only if
  // HelpFile is there. In this order the form and comport_ begin with the same port.
  ReadSettings();
  comportForm_ = std::make_unique<ComportForm>(connection_, *this);
  // A port that cannot be opened is shown in a box, whereas a refused boot code mode is only
  // logged. That second case is normal when no controller answers yet, and the supervisor reports
  // the state in the status bar.
  if (connection_.ReconnectPort(comport_) != S_OK) {
    Error("IDS_MB_1_TEXT");
  } else if (const HRESULT hr = connection_.ConnectBootCodeMode(); hr != S_OK) {
    Log("ConnectBootCode() ERROR ! Hresult= " + std::to_string(hr));
  }
  // Started last, so that no tick meets a panel or connection still being set up.
  SetTimer(kConnectionSupervisor, kSupervisorMs);
  return true;
}

// Mode 0 leaves log_ null, and Log() then does nothing. Modes 2 and 3 only create the object here,
// because the pane it writes to is not there yet; Create finishes them.
void Tstartform::StartLog() {
  if (options_.logMode == 0) return;
  log_ = std::make_unique<DispLog>();
  if (options_.logMode == 1) {
    log_->SetKeepLogOpen(true);
    log_->fileTime = log_->fileMillis = log_->fileDate = true;
    log_->SetSeparator("  ");
    try {
      // Turning on the file can throw. The message goes to stderr and the window still opens.
      log_->SetLogLine(true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kvoflash: %s\n", e.what());
    }
  }
}

void Tstartform::ReadSettings() {
  // Has to be read before HelpFile is written on the next lines, or every start would look like a
  // later one.
  const bool existed = kvo::reg::GetString(Hive::CurrentUser, kSettingsKey, "HelpFile").has_value();
  const std::string folder = options_.programFolder.string();
  // ShowHelp appends the file name directly, so a slash is added where it is missing:
  // "/opt/loader" is stored as "/opt/loader/". An empty folder stays empty and is not turned into
  // the root.
  kvo::reg::SetString(Hive::CurrentUser, kSettingsKey, "HelpFile", folder.empty() || folder.back() == '/' ? folder : folder + "/");
  kvo::reg::SetString(Hive::CurrentUser, kSettingsKey, "FirmwareFiles",
                      (options_.programFolder / "Firmware Files").string());
  // The port gets its preset on the first start only, which keeps the person's later choice. The
  // two folders are written on every start and so follow the program when it is moved.
  if (!existed) kvo::reg::SetDword(Hive::CurrentUser, kSettingsKey, "Comport", 1);
  comport_ = static_cast<int>(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport").value_or(1));
}

// ---- BootHost ------------------------------------------------------------------------------

void Tstartform::Message(const std::string& text, const std::string& caption) {
  kvo::ui::MessageBox(text, caption, kvo::ui::MB_OK, this);
}

// Queues the box and returns without waiting for an answer. Each entry is matched by one posted
// message, and OnMessage takes one entry per message, so boxes appear in the order they were
// queued.
void Tstartform::PostMessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(boxesMutex_);
    boxes_.emplace_back(text, caption);
  }
  PostMessage(kShowBoxMessage);
}

// Posting puts the work on the message loop, so SuperviseConnection does not run inside the
// connection's own call.
void Tstartform::ConnectionChanged() { PostMessage(kSuperviseMessage); }

void Tstartform::Log(const std::string& line) {
  // Safe to call in each log mode, as a null log_ means that logging is off.
  if (!log_) return;
  try {
    log_->Add(line);
  } catch (const std::exception& e) {
    // A log that cannot be written stops; the loader goes on.
    std::fprintf(stderr, "kvoflash: %s\n", e.what());
    try {
      // Turning off the file may throw as well. That is swallowed, since the first error has
      // already been printed.
      log_->SetLogLine(false);
    } catch (const std::exception&) {
    }
  }
}

// The condition never holds, so the wait ends by its time limit of zero and not by an event.
void Tstartform::Pump() { kvo::ui::WaitOnMain([] { return false; }, std::chrono::milliseconds(0)); }

void Tstartform::SetProgressRange(Bar bar, int maximum) {
  if (auto* p = panel_->item<kvo::ui::ProgressBar>(bar == Bar::Backup ? kBackupProgressBar : kDownloadProgressBar)) {
    p->SetRange(0, maximum);
  }
}

void Tstartform::SetProgress(Bar bar, int position) {
  if (auto* p = panel_->item<kvo::ui::ProgressBar>(bar == Bar::Backup ? kBackupProgressBar : kDownloadProgressBar)) {
    p->SetPos(position);
  }
}

// ---- helpers ---------------------------------------------------------------------------------

void Tstartform::Error(const char* key) { Message(Text(key), Text("IDS_MB_ERR_CAPTION")); }

void Tstartform::Success(const char* key) { Message(Text(key), Text("IDS_MB_SUC_CAPTION")); }

// Frames a step: marks the window busy, disables the four buttons for the inner scope, runs the
// step, then brings the display up to date.
void Tstartform::RunStep(const std::function<void()>& step) {
  busy_ = true;
  {
    kvo::ui::CommandsOff off(*this, {panel_->item(kStepButtons[0]), panel_->item(kStepButtons[1]),
                                     panel_->item(kStepButtons[2]), panel_->item(kStepButtons[3])});
    step();
  }
  busy_ = false;
  // No real state equals -1, so the "nothing changed" test in SuperviseConnection cannot skip the
  // refresh. This comes after the inner scope and after busy_ is cleared: the supervisor then has
  // the last word on the buttons and does not return early.
  lastState_ = -1;
  SuperviseConnection();
}

void Tstartform::FileRefused(const std::string& why) {
  Message(Text("Startform.FileUnusable") + "\n" + why, Text("IDS_MB_ERR_CAPTION"));
}

void Tstartform::ShowIncompleteStatus() {
  statusBar().SetColors(kRed, kWhite);
  SetIdleMessage(Text("Startform.StatusIncomplete") + std::to_string(connection_.Port()));
}

// incomplete_ outlives the message: SuperviseConnection paints the warning over its own status
// until an update succeeds.
void Tstartform::UpdateIncomplete() {
  // The status bar says it already while the person reads the message.
  incomplete_ = true;
  ShowIncompleteStatus();
  Message(Text("IDS_MB_4_TEXT") + "\n" + Text("Startform.RepeatStep4"), Text("IDS_MB_ERR_CAPTION"));
}

// The text is set before the memo appears, so old contents do not flash up.
void Tstartform::ShowMemo(int id, const std::string& text) {
  panel_->SetItemText(id, text);
  panel_->ShowItem(id, true);
  panel_->EnableItem(id, true);
}

void Tstartform::HideMemo(int id) {
  panel_->EnableItem(id, false);
  panel_->ShowItem(id, false);
}

// ---- the steps ---------------------------------------------------------------------------------

void Tstartform::ShowFirmware() {
  RunStep([this] {
    // On failure the memo is emptied as well as hidden, so the header of an earlier controller
    // cannot be taken for the present one.
    if (!connection_.UploadFirmareHeader()) {
      HideMemo(kMemo1);
      panel_->SetItemText(kMemo1, "");
      Log("UploadFirmareHeader FAILED !! :0");
      return;
    }
    Log("UploadFirmareHeader SUCCESS  :1");
    // The header is held as text but InfoText reads a file, hence the detour through HeaderInfo.
    // If no temporary file can be written, the person gets an error and an empty memo.
    const auto info = HeaderInfo(connection_.HeaderText());
    if (!info) Error("IDS_MB_11_TEXT");
    ShowMemo(kMemo1, info.value_or(""));
  });
}

// Serves both dialogs and returns nothing when the person cancels. Opening and saving remember
// their folders separately.
std::optional<fs::path> Tstartform::ChooseFile(bool save) {
  kvo::ui::FileDialogInfo info;
  info.save = save;
  info.title = Text(save ? "BackupFileForm.Caption" : "OpenFileForm.Caption");
  // The first time in the firmware folder, then where the last file was.
  auto& folder = save ? saveFolder_ : openFolder_;
  info.folder = folder.value_or(options_.programFolder / "Firmware Files");
  info.defaultExtension = "KVF";
  info.filter = Text("Startform.Filter");
  info.askOverwrite = true;
  info.mustExist = !save;
  // The cast gives both branches the common base type, as two different panel classes cannot meet
  // in one conditional expression.
  kvo::ui::Dialog& side = save ? static_cast<kvo::ui::Dialog&>(*backupPanel_) : *openPanel_;
  if (side.widget()) info.sidePanel = &side;
  // Captures this and runs while the dialog is open, which is within the life of the window. A
  // save has no info text to follow.
  if (!save) info.selectionChanged = [this](const fs::path& selected) { openPanel_->ShowInfo(selected); };
  auto file = kvo::ui::FileDialog(info, this);
  // A path ending in a slash has no file name and is treated like a cancel. The remembered folder
  // changes only for a file really taken.
  if (file && !file->filename().empty()) {
    folder = file->parent_path();
    return file;
  }
  return std::nullopt;
}

void Tstartform::OpenFirmware() {
  const auto file = ChooseFile(false);
  if (!file) return;
  // The name may have been typed rather than selected: the panel follows
  // the file taken.
  openPanel_->ShowInfo(*file);
  // The info is shown before the tests, so the person can see which file an error box speaks of. A
  // refused file has its memo hidden again at the end.
  ShowMemo(kMemo2, openPanel_->Info());
  if (auto* memo = panel_->item(kMemo2)) memo->SetToolTip(file->string());
  // A file whose checksums are not right, or that cannot be loaded as it
  // stands, is never chosen.
  FirmwareBuffers probe;
  // The checksums come first, then a trial load into probe. Its contents are thrown away, as only
  // the reason for a failure matters; Update loads the file again.
  if (!TestChecksums(*file, 65535).ok()) {
    Error("IDS_MB_2_TEXT");
  } else if (const auto why = ReadFirmwareFile(*file, probe)) {
    FileRefused(*why);
  } else {
    chosenFile_ = *file;
    return;
  }
  HideMemo(kMemo2);
}

// Writes header and records to the given file, then reads the file back to test it. Each failure
// shows its own box before false is returned, so the caller adds none. Removing the partial file
// is left to the caller.
bool Tstartform::Backup(const fs::path& temporary) {
  {
    // The inner scope closes the stream before WriteBackupRecords and the checksum tests work on
    // the same path.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      Error("IDS_MB_10_TEXT");
      return false;
    }
    panel_->ShowItem(kBackupProgressBar, true);
    if (!connection_.UploadFirmareHeader()) {
      Error("IDS_MB_6_TEXT");
      return false;
    }
    out << connection_.HeaderText();
    // Flushing forces the buffered header out, so that a full disk is noticed here and not
    // silently when the stream closes.
    if (!out.flush()) {
      Error("IDS_MB_10_TEXT");
      return false;
    }
  }
  if (!connection_.UploadFirmare()) {
    Error("IDS_MB_7_TEXT");
    return false;
  }
  bool written = false;
  // The result leaves the visitor through the captured written. It starts as false, so it reports
  // success only if the records were really written.
  connection_.VisitBuffers([&](const FirmwareBuffers& b) { written = WriteBackupRecords(temporary, b); });
  if (!written) {
    Error("IDS_MB_10_TEXT");
    return false;
  }
  const long header = ReadHeaderInt(temporary, "Checksum", "FileHeaderChecksum", 0);
  const long record = ReadHeaderInt(temporary, "Checksum", "FirmwareChecksum", 0);
  // The stored number is cut to 16 bits before the comparison: 70000 would count as 70000 - 65536
  // = 4464, and -1 as 65535. Header and records are tested apart, each with its own message.
  if (static_cast<std::uint16_t>(header) != HeaderChecksum(temporary)) {
    Error("IDS_MB_9_TEXT");
    return false;
  }
  if (static_cast<std::uint16_t>(record) != RecordChecksum(temporary)) {
    Error("IDS_MB_8_TEXT");
    return false;
  }
  return true;
}

void Tstartform::BackupFirmware() {
  RunStep([this] {
    // The dialog opens inside the step, so busy_ holds while it is up: the supervisor does not
    // switch buttons and the main window refuses to close.
    const auto file = ChooseFile(true);
    if (!file) return;
    // The backup goes to a file of its own and takes the chosen name only
    // once it is whole and passed the checksum test, so a failed backup
    // never replaces a file that was there.
    fs::path temporary = *file;
    // The suffix goes after the whole name, "a.KVF" becoming "a.KVF.part". The file thus lies in
    // the same folder as its goal, and the rename need not cross file systems.
    temporary += ".part";
    const bool ok = Backup(temporary);
    std::error_code ec;
    if (ok) fs::rename(temporary, *file, ec);
    // ec is still clear when Backup failed, so both conditions are needed. The removal below
    // overwrites ec, which is why the later test asks ok: true there means that the rename failed
    // and has not been reported yet.
    if (!ok || ec) {
      fs::remove(temporary, ec);
      panel_->ShowItem(kBackupProgressBar, false);
      if (ok) Error("IDS_MB_10_TEXT");
    } else {
      Success("IDS_MB_26_TEXT");
    }
  });
}

void Tstartform::UpdateFirmware() {
  RunStep([this] { Update(); });
}

// Does all it can to refuse a file before the controller is written to: choice, checksums, trial
// load, then permission for this version. The records go in first and their header last.
void Tstartform::Update() {
  if (chosenFile_.empty()) {
    Error("IDS_MB_3_TEXT");
    return;
  }
  // The file is checked again: it may have changed since it was chosen.
  FirmwareBuffers file;
  if (!TestChecksums(chosenFile_, 65535).ok()) {
    Error("IDS_MB_2_TEXT");
    return;
  }
  if (const auto why = ReadFirmwareFile(chosenFile_, file)) {
    FileRefused(*why);
    return;
  }
  panel_->ShowItem(kDownloadProgressBar, true);
  // The box comes first and the bar goes once it is answered. Used only after the bar has been
  // shown; the earlier refusals need no such clean-up.
  const auto refuse = [this](const char* key) {
    Error(key);
    panel_->ShowItem(kDownloadProgressBar, false);
  };
  const std::string version = ReadHeaderString(chosenFile_, "Product", "Version");
  // With production data IsFirmwareAllowed decides. Without it the version's first character does:
  // "2.10" goes on, while "1.4" or an empty version is refused. Testing for empty first keeps
  // version[0] from being read on an empty text.
  if (connection_.UploadProductionData()) {
    if (!IsFirmwareAllowed(version, connection_.ProductionData())) return refuse("IDS_MB_29_TEXT");
  } else if (version.empty() || version[0] != '2') {
    // Only a version that is allowed whatever the controller may go in
    // without the production data.
    return refuse("Startform.NoProductionData");
  }
  // The buffers are filled only after the checks above, so a refused file never gets into them.
  // The store is moved out of file, which must not be used for it afterwards.
  connection_.EditBuffers([&](FirmwareBuffers& b) {
    b.header = file.header;
    b.downloadStore = std::move(file.downloadStore);
  });
  if (!connection_.DownloadFirmare()) {
    panel_->ShowItem(kDownloadProgressBar, false);
    // Tells a download that left the controller with partial firmware from one that did not. The
    // first sets the lasting warning, the second needs just a message.
    if (connection_.DownloadLeftIncomplete()) return UpdateIncomplete();
    return Error("IDS_MB_4_TEXT");
  }
  // The records are in, but without their header the firmware is not whole.
  if (!connection_.DownloadFirmareHeader()) {
    panel_->ShowItem(kDownloadProgressBar, false);
    return UpdateIncomplete();
  }
  // Reached only when both records and header are in. It ends the warning an earlier failed update
  // may have left, and RunStep's refresh then shows the normal status.
  incomplete_ = false;
  Success("IDS_MB_5_TEXT");
}

void Tstartform::SuperviseConnection() {
  // A step that runs keeps the buttons as it set them.
  if (busy_) return;
  // State and port are read once, so the tests, the text and the remembered values below all speak
  // of the same moment.
  const int state = connection_.State();
  const LONG port = connection_.Port();
  // The timer calls this again and again; without a change nothing is repainted or logged. A new
  // port counts as a change, since its number is part of the status text.
  if (state == lastState_ && port == lastPort_) return;
  // Relies on the numeric order of the states: those below normal mode mean that no controller is
  // ready. The button for opening a file is left alone, because choosing one needs no controller.
  if (state < COM_KVO_ONLINE_NORMAL_MODE) {
    for (int id : {kShowFirmwareButton, kBackupFirmwareButton, kUpdateFirmwareButton}) panel_->EnableItem(id, false);
    statusBar().SetColors(kRed, kWhite);
    // The frame's resting text, so a tool button's prompt does not replace
    // it for good.
    SetIdleMessage(Text("IDS_SB_1_TEXT") + std::to_string(port));
    if (lastState_ > COM_CONNECTED) Log("ConnectionSupervisor() Connection Lost to KVO");
  } else if (state == COM_KVO_ONLINE_NORMAL_MODE) {
    // A controller in normal mode is asked to change to boot code mode. Buttons and status wait
    // until that state is reported. The request is made when the state or port changes, not on
    // each tick.
    if (const HRESULT hr = connection_.ConnectBootCodeMode(); hr != S_OK) {
      Log("ConnectBootCode() ERROR ! Hresult= " + std::to_string(hr));
    }
  } else if (state == COM_KVO_BOOTCODE_MODE) {
    for (int id : {kShowFirmwareButton, kBackupFirmwareButton, kUpdateFirmwareButton}) panel_->EnableItem(id, true);
    statusBar().SetColors(kGreen, kWhite);
    SetIdleMessage(Text("IDS_SB_2_TEXT") + std::to_string(port));
    if (lastState_ < COM_KVO_ONLINE_NORMAL_MODE) Log("ConnectionSupervisor() Connection Established to KVO");
  }
  // Until an update succeeds the person keeps seeing that one is owed.
  if (incomplete_) ShowIncompleteStatus();
  // Stored last, because the log conditions above compare the new state with the previous one.
  lastState_ = state;
  lastPort_ = port;
}

void Tstartform::ShowHelp() { fwloader::ShowHelp(); }

// ---- window events -----------------------------------------------------------------------------

bool Tstartform::OnCommand(int id, int code) {
  switch (id) {
    case static_cast<int>(kMenuComport):
      // The port form reconnects when confirmed, which would break into a running exchange, so the
      // command is swallowed while busy.
      if (!busy_) comportForm_->ShowModal(this);
      return true;
    case static_cast<int>(kMenuExit):
      // Exit takes the same way as closing the window: the program quits only if OnClose agrees.
      if (OnClose()) kvo::ui::Application::Quit(0);
      return true;
    case static_cast<int>(kMenuContents): ShowHelp(); return true;
    case static_cast<int>(kMenuAbout): ShowAboutBox(this, options_.programFolder); return true;
    default: return FrameWindow::OnCommand(id, code);
  }
}

void Tstartform::OnTimer(unsigned id) {
  if (id == kConnectionSupervisor) SuperviseConnection();
}

bool Tstartform::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == kSuperviseMessage) {
    SuperviseConnection();
    return true;
  }
  if (msg != kShowBoxMessage) return FrameWindow::OnMessage(msg, wParam, lParam);
  std::pair<std::string, std::string> box;
  {
    std::lock_guard lock(boxesMutex_);
    // An empty queue is no error; the message still counts as handled.
    if (boxes_.empty()) return true;
    box = std::move(boxes_.front());
    boxes_.pop_front();
  }
  // The box is shown after the lock is released. It waits for the person, and holding the mutex
  // meanwhile would block whoever wants to queue the next box.
  Message(box.first, box.second);
  return true;
}

bool Tstartform::PreTranslateKey(const kvo::ui::KeyEvent& k) {
  // 112 is the virtual key code of F1. It must come without modifiers, so combinations such as
  // Alt+F1 go on to the frame.
  if (k.down && k.key.vk == 112 && k.key.modifiers == 0) {
    ShowHelp();
    return true;
  }
  return FrameWindow::PreTranslateKey(k);
}

// Returning false keeps the window open. The work below is done once, however often the window is
// asked to close.
bool Tstartform::OnClose() {
  // Not while an exchange with the boot code runs: it ends first.
  if (busy_) return false;
  if (!closed_) {
    // The timer stops before the connection is released, so no later tick asks a released
    // connection for its state. closed_ then keeps the destructor from releasing it again.
    KillTimer(kConnectionSupervisor);
    connection_.KillComObject();
    closed_ = true;
  }
  return true;
}

// Gives the three tool buttons their hints; other ids are left to the frame.
std::string Tstartform::GetToolTipText(unsigned id) {
  switch (id) {
    case kMenuComport: return Text("Startform.HintComport");
    case kMenuAbout: return Text("Startform.HintAbout");
    case kMenuExit: return Text("Startform.HintExit");
    default: return FrameWindow::GetToolTipText(id);
  }
}

}  // namespace kvo::fwloader
