// The dialogs of the communication set-up command (texts in UTF-8 here).

#include "ControllerDialogs.h"

#include <filesystem>
#include <system_error>

#include "ControllerStrings.h"
#include "kvo/com/Date.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/DateParts.h"
#include "kvo/server/Module.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Strings.h"
#include "kvo/ui/WaitCursor.h"

namespace kvo::server {

using kvo::com::ComPtr;
using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

constexpr const char* kFont = "MS Sans Serif";

// Boxes and texts that no code touches share IDC_STATIC. InfoGroup has an id of its own because
// Refresh replaces its caption along with the text inside it.
DialogTemplate ControllerSetup() {
  return DialogTemplate(dlg::ControllerSetup, "Opsætning af KVO Controller", 232, 136,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "COM Port", 7, 4, 218, 32},
                            {ctl::ComPorts, ControlKind::ComboBox, "", 14, 16, 80, 90, style::DropDownList},
                            {ctl::InfoGroup, ControlKind::GroupBox, "Infomation", 7, 40, 218, 30},
                            {ctl::VersionText, ControlKind::Static, "", 14, 53, 204, 10},
                            {IDC_STATIC, ControlKind::GroupBox, "Funktioner", 7, 74, 218, 34},
                            {ctl::ClockButton, ControlKind::PushButton, "&Ur", 14, 87, 48, 14},
                            {ctl::CalibrationButton, ControlKind::PushButton, "&Kalibrering", 66, 87, 48, 14},
                            {ctl::ErrorLogButton, ControlKind::PushButton, "&Fejl Log", 118, 87, 48, 14},
                            {ctl::ClearAllButton, ControlKind::PushButton, "Slet", 170, 87, 48, 14},
                            {IDOK, ControlKind::PushButton, "OK", 120, 115, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 175, 115, 50, 14},
                        },
                        0, kFont, 8);
}

DialogTemplate ControllerClock() {
  return DialogTemplate(dlg::ControllerClock, "Opsætning af KVO Controller ur", 160, 84,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "Dato og tid", 7, 4, 146, 52},
                            {IDC_STATIC, ControlKind::Static, "Tid:", 16, 20, 30, 8},
                            {ctl::TimePicker, ControlKind::TimePicker, "", 50, 18, 94, 13, style::UpDownPicker},
                            {IDC_STATIC, ControlKind::Static, "Dato:", 16, 38, 30, 8},
                            {ctl::DatePicker, ControlKind::DatePicker, "", 50, 36, 94, 13},
                            {IDOK, ControlKind::PushButton, "&Sæt", 48, 63, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 103, 63, 50, 14},
                        },
                        0, kFont, 8);
}

// The order of the items matters. AutoBuddy ties the spin to the control just before it, so
// CalibrationEdit has to stay directly ahead of CalibrationSpin, and SetBuddyInt then writes the
// spin's position into that edit field.
DialogTemplate Calibration() {
  return DialogTemplate(
      dlg::Calibration, "Kalibrering af KVO Controller ur", 200, 124,
      {
          // The value to enter comes first: it has the focus when the dialog opens.
          {IDC_STATIC, ControlKind::GroupBox, "Kalibrering", 7, 4, 186, 92},
          {IDC_STATIC, ControlKind::GroupBox, "Yderlig justering per måned i sekunder", 14, 54, 172, 34},
          {ctl::CalibrationEdit, ControlKind::Edit, "", 22, 68, 50, 13},
          {ctl::CalibrationSpin, ControlKind::UpDown, "", 72, 68, 10, 13,
           style::AutoBuddy | style::SetBuddyInt | style::ArrowKeys},
          {IDC_STATIC, ControlKind::GroupBox, "Nuværende justering", 14, 16, 172, 32},
          {ctl::CurrentAdjustment, ControlKind::Static, "", 22, 31, 60, 8},
          {ctl::CalibrationReset, ControlKind::PushButton, "Nulstil", 128, 28, 50, 14},
          {IDOK, ControlKind::PushButton, "&Sæt", 88, 103, 50, 14, style::Default},
          {IDCANCEL, ControlKind::PushButton, "&Annuller", 143, 103, 50, 14},
      },
      0, kFont, 8);
}

// "Slet" is IDOK and makes OnErrorLog clear the log, while "Luk" is IDCANCEL and the default
// button, so pressing Enter closes the dialog without clearing anything.
DialogTemplate ErrorLog() {
  return DialogTemplate(dlg::ErrorLog, "Fejl Log", 250, 154,
                        {
                            {ctl::ErrorList, ControlKind::ListView, "", 7, 7, 236, 120},
                            {IDOK, ControlKind::PushButton, "&Slet", 138, 133, 50, 14},
                            {IDCANCEL, ControlKind::PushButton, "&Luk", 193, 133, 50, 14, style::Default},
                        },
                        0, kFont, 8);
}

// Column widths of the error log, in pixels.
constexpr int kErrorColumnWidth = 175;
constexpr int kCauseColumnWidth = 150;

// A request to the controller, which may take it a while to answer.
template <class Request>
HRESULT Waiting(Request request) {
  // The wait cursor is an object of this scope, so it lasts until the request has returned,
  // whether that succeeded or failed.
  kvo::ui::WaitCursor wait;
  return request();
}

// A box of the controller dialogs, with the library's title.
int Box(UINT textId, unsigned flags, kvo::ui::Window* owner) {
  return kvo::ui::MessageBox(LoadControllerString(textId), AppTitle(), flags, owner);
}

}  // namespace

// The templates are built once, at the first call, and live until the program ends. The dialog
// constructors pick theirs by id from this one object, so a new dialog's template has to be added
// here as well.
const kvo::ui::Resources& ControllerResources() {
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(ControllerSetup());
    r.AddDialog(ControllerClock());
    r.AddDialog(Calibration());
    r.AddDialog(ErrorLog());
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------

CComSetupDlg::CComSetupDlg(ICmdComSetup* command)
    : Dialog(ControllerResources(), dlg::ControllerSetup), command_(command) {
  // OK and Cancel are not in this list: they go through the dialog's OnOK and OnCancel. OK needs
  // no handler here, because OnPortChosen has applied the port by then.
  SetCommands({{ctl::ComPorts, kvo::ui::CBN_SELCHANGE, [this] { OnPortChosen(); }},
               {ctl::ClearAllButton, kvo::ui::BN_CLICKED, [this] { OnClearAll(); }},
               {ctl::ErrorLogButton, kvo::ui::BN_CLICKED, [this] { OnErrorLog(); }},
               {ctl::ClockButton, kvo::ui::BN_CLICKED, [this] { OnClock(); }},
               {ctl::CalibrationButton, kvo::ui::BN_CLICKED, [this] { OnCalibration(); }}});
}

bool CComSetupDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  FillPorts();
  command_->GetComPort(&startPort_);
  auto* ports = item<kvo::ui::ComboBox>(ctl::ComPorts);
  // Start with no selection. If the current port is not listed, for example port 12 when the list
  // ends at COM8, the box stays empty instead of showing a wrong port.
  ports->SetCurSel(-1);
  for (int i = 0; i < ports->GetCount(); ++i) {
    // Compare the stored port number, not the list index: with only COM1 and COM3 present, COM3
    // has index 1 but item data 3.
    if (ports->GetItemData(i) == startPort_) {
      ports->SetCurSel(i);
      break;
    }
  }
  Refresh();
  // Remember the state just shown, so that the timer refreshes only after a later change.
  command_->GetConnectionState(&shownState_);
  SetTimer(kStateTimer, kStatePeriodMs);
  return true;
}

// Only whether a port's device exists is asked: opening a device to see
// whether it is there can reset what hangs on it. A port in use by another
// program is listed too.
void CComSetupDlg::FillPorts() {
  auto* ports = item<kvo::ui::ComboBox>(ctl::ComPorts);
  for (LONG n = 1; n <= kLastListedPort; ++n) {
    std::error_code ec;
    // The overload with an error code does not throw. A device that cannot be queried counts as
    // absent, and the loop goes on with the next port.
    if (!std::filesystem::exists(kvo::reg::PortDevice(static_cast<int>(n)), ec)) continue;
    const int index = ports->AddString(kvo::ui::Format("COM%d", n));
    ports->SetItemData(index, n);
  }
}

void CComSetupDlg::OnTimer(unsigned id) {
  if (id != kStateTimer) return Dialog::OnTimer(id);
  LONG state = 0;
  command_->GetConnectionState(&state);
  // Refresh asks the controller for its version, so it runs only when the state has changed and
  // not at every tick. A change therefore shows up to one period (1000 ms) late.
  if (state != shownState_) {
    Refresh();
    shownState_ = state;
  }
}

// A chosen port takes effect at once, so Cancel has to set the old one again. Starting on port 1
// and choosing 3 leads to SetComPort(1) here, which also puts 1 back in the profile. With an
// unchanged port the call is skipped, because it would close and reopen a working link.
void CComSetupDlg::OnCancel() {
  LONG port = 0;
  command_->GetComPort(&port);
  if (port != startPort_) command_->SetComPort(startPort_);
  Dialog::OnCancel();
}

void CComSetupDlg::OnDestroy() {
  KillTimer(kStateTimer);
  Dialog::OnDestroy();
}

// Applies the choice immediately: the command closes the old port, opens the new one and stores
// its number. The link comes up later through an indication, and OnTimer then shows the new state.
// Without a selection nothing is changed.
void CComSetupDlg::OnPortChosen() {
  SetItemText(ctl::VersionText, versionText_);
  auto* ports = item<kvo::ui::ComboBox>(ctl::ComPorts);
  const int index = ports->GetCurSel();
  if (index < 0) return;
  command_->SetComPort(static_cast<LONG>(ports->GetItemData(index)));
}

// Shows the connection state as a caption and a line of text. The caption starts as "no
// connection" and changes only when a version was read from a controller that runs its Windows
// program; the other paths keep it and differ in the text below.
void CComSetupDlg::Refresh() {
  std::string caption = LoadControllerString(ctrlstr::NoConnection);
  LONG state = 0;
  command_->GetConnectionState(&state);
  if (state >= 1 && state <= 3) {
    const auto status = Status();
    const auto info = status ? status.As<IKVOInfo>() : ComPtr<IKVOInfo>();
    if (info) {
      T_KVO_ControllerVersion version{};
      // The type is looked at only after a successful call. Below 3 the controller is not running
      // its Windows program (kWindowsProgram in ComSetup.cpp), so there is no version to show and
      // its functions are switched off.
      if (FAILED(info->GetKVOVersion(&version)) || version.KVOType < 3) {
        versionText_.clear();
        EnableFunctions(false);
      } else {
        const auto& v = version.KVO;
        // Version 1.2.3 with Test 4 reads "KVO Windows firmware version: 1.2.3 Test: 4"; with Test
        // 0 the suffix is left out.
        versionText_ = kvo::ui::Format(LoadControllerString(ctrlstr::FirmwareVersion), v.Major, v.Minor, v.Revision);
        if (v.Test > 0) versionText_ += kvo::ui::Format(" Test: %d", v.Test);
        caption = LoadControllerString(ctrlstr::Information);
        EnableFunctions(true);
      }
    }
  } else if (state == 4) {
    versionText_ = LoadControllerString(ctrlstr::PortInUse);
  } else {
    versionText_ = LoadControllerString(ctrlstr::PortNotOpened);
  }
  SetItemText(ctl::InfoGroup, caption);
  SetItemText(ctl::VersionText, versionText_);
}

// Covers just the buttons that send requests to the controller. The port list stays usable, so
// another port can be tried while there is no connection.
void CComSetupDlg::EnableFunctions(bool enable) {
  for (int id : {ctl::ErrorLogButton, ctl::ClearAllButton, ctl::ClockButton, ctl::CalibrationButton})
    EnableItem(id, enable);
}

// The object is fetched anew for each use, because the command drops it at shut-down.
// GetKVOStatusPtr hands out a counted reference, which the pointer takes over and which keeps the
// object alive while the caller works with it.
ComPtr<IKVOStatus> CComSetupDlg::Status() const {
  ComPtr<IUnknown> unknown;
  if (FAILED(command_->GetKVOStatusPtr(unknown.ReleaseAndGetAddressOf())) || !unknown) return {};
  return unknown.As<IKVOStatus>();
}

void CComSetupDlg::ShowUnknownError() { Box(ctrlstr::UnknownError, kvo::ui::MB_OK, this); }

void CComSetupDlg::OnClearAll() {
  kvo::ui::WaitCursor wait;
  const int answer = kvo::ui::MessageBox(LoadControllerString(ctrlstr::ClearAllQuestion), GetWindowText(),
                                         kvo::ui::MB_OKCANCEL | kvo::ui::MB_ICONQUESTION, this);
  if (answer == IDCANCEL) return;
  const auto status = Status();
  // A missing status object is reported like a failed request. The test has to come first, since
  // the request calls through the pointer.
  if (!status || FAILED(Waiting([&] { return status->ClearAll(); }))) ShowUnknownError();
}

// The log dialog reads the entries itself. It ends with IDCANCEL if that fails, so a log that
// could not be shown is not cleared here.
void CComSetupDlg::OnErrorLog() {
  const auto status = Status();
  if (!status) return ShowUnknownError();
  CErrorLogDlg log(status.Get(), this);
  // A log that was not cleared is said so, like every other failure.
  if (log.DoModal() == IDOK && FAILED(Waiting([&] { return status->ClearErrorLog(); }))) ShowUnknownError();
}

// The clock is read once, before the dialog opens, and the pickers start from that moment. If it
// cannot be read there is nothing to edit, and the dialog does not open.
void CComSetupDlg::OnClock() {
  const auto status = Status();
  DATE now = 0;
  if (!status || FAILED(Waiting([&] { return status->GetRTC(&now); }))) return ShowUnknownError();
  CClockDlg clock(now, this);
  // A clock that was not set is said so, like every other failure.
  if (clock.DoModal() == IDOK && FAILED(Waiting([&] { return status->SetRTC(clock.time); }))) ShowUnknownError();
}

// The limits and the current adjustment come from the controller, so the dialog can check the
// input before anything is sent.
void CComSetupDlg::OnCalibration() {
  const auto status = Status();
  LONG upper = 0, lower = 0, current = 0;
  if (!status || FAILED(Waiting([&] { return status->GetRTCCalibration(&upper, &lower, &current); })))
    return ShowUnknownError();
  CCalibrationDlg calibration(upper, lower, current, this);
  if (calibration.DoModal() != IDOK) return;
  const HRESULT hr = Waiting([&] {
    // The new value is a further adjustment, so a reset first sends the current one with its sign
    // reversed. With current 12 and new value 5, the calls are -12 and then 5; without a reset
    // only 5 is sent. If the first call fails, the second is not made and its error is reported.
    const HRESULT taken = calibration.reset ? status->SetRTCCalibration(-current) : S_OK;
    return SUCCEEDED(taken) ? status->SetRTCCalibration(calibration.newValue) : taken;
  });
  if (FAILED(hr)) ShowUnknownError();
}

// ---------------------------------------------------------------------------

CClockDlg::CClockDlg(DATE time, kvo::ui::Window* parent)
    : Dialog(ControllerResources(), dlg::ControllerClock, parent), time(time) {}

bool CClockDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // A date that has no calendar parts starts the pickers at the default time. Both pickers get the
  // full time, and each format shows only its own half.
  const kvo::sys::LocalTime t = LocalTimeOfDate(time).value_or(kvo::sys::LocalTime{});
  auto* timePicker = item<kvo::ui::DateTimePicker>(ctl::TimePicker);
  // Case matters in picker formats: "mm" is minutes and "MM" in the date format is the month,
  // while "HH" gives the 24-hour clock.
  timePicker->SetFormat("HH:mm:ss");
  timePicker->SetTime(t);
  auto* datePicker = item<kvo::ui::DateTimePicker>(ctl::DatePicker);
  datePicker->SetFormat("dd-MM-yyyy");
  datePicker->SetTime(t);
  return true;
}

void CClockDlg::OnOK() {
  const kvo::sys::LocalTime d = item<kvo::ui::DateTimePicker>(ctl::DatePicker)->GetTime();
  const kvo::sys::LocalTime t = item<kvo::ui::DateTimePicker>(ctl::TimePicker)->GetTime();
  // Each picker also carries the half it does not show, so the date is taken from one and the time
  // of day from the other. A time of 06:00:00 adds a quarter of a day to the date. If the parts
  // make no valid date, time keeps the value the dialog was opened with.
  if (const auto date = kvo::com::DateFromParts(d.year, d.month, d.day, t.hour, t.minute, t.second)) time = *date;
  Dialog::OnOK();
}

// ---------------------------------------------------------------------------

CCalibrationDlg::CCalibrationDlg(LONG upper, LONG lower, LONG current, kvo::ui::Window* parent)
    : Dialog(ControllerResources(), dlg::Calibration, parent), upper_(upper), lower_(lower), current_(current) {
  // The button changes only the shown value and the flag. Nothing reaches the controller until the
  // dialog is closed with OK and OnCalibration sends the reset.
  SetCommands({{ctl::CalibrationReset, kvo::ui::BN_CLICKED, [this] {
                  SetItemText(ctl::CurrentAdjustment, "0");
                  reset = true;
                }}});
}

bool CCalibrationDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* spin = item<kvo::ui::UpDown>(ctl::CalibrationSpin);
  spin->SetRange(static_cast<std::int16_t>(lower_), static_cast<std::int16_t>(upper_));
  // Through SetBuddyInt this also writes 0 into the edit field, which stands for no further
  // adjustment.
  spin->SetPos(0);
  SetItemText(ctl::CurrentAdjustment, kvo::ui::Format("%d", current_));
  reset = false;
  return true;
}

void CCalibrationDlg::OnOK() {
  bool ok = false;
  const int value = GetItemInt(ctl::CalibrationEdit, &ok);
  // The field can be typed in freely, so the spin's range alone does not bound it. Both limits are
  // allowed: with -10 to 10, the value 10 passes and 11 does not. Text that is no number is
  // refused in the same way, and the dialog stays open for another try.
  if (ok && value >= lower_ && value <= upper_) {
    newValue = value;
    Dialog::OnOK();
    return;
  }
  kvo::ui::MessageBox(kvo::ui::Format(LoadControllerString(ctrlstr::CalibrationRange), lower_, upper_), AppTitle(),
                      kvo::ui::MB_OK | kvo::ui::MB_ICONERROR, this);
}

// ---------------------------------------------------------------------------

CErrorLogDlg::CErrorLogDlg(IKVOStatus* status, kvo::ui::Window* parent)
    : Dialog(ControllerResources(), dlg::ErrorLog, parent), status_(status) {}

bool CErrorLogDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* list = item<kvo::ui::ListView>(ctl::ErrorList);
  list->InsertColumn(0, LoadControllerString(ctrlstr::ErrorColumn), kvo::ui::LVCFMT_LEFT, kErrorColumnWidth);
  list->InsertColumn(1, LoadControllerString(ctrlstr::CauseColumn), kvo::ui::LVCFMT_LEFT, kCauseColumnWidth);
  LONG codes[kErrorLogSize] = {};
  // The count goes in as the room in the buffer and is read back as the number of codes.
  LONG count = kErrorLogSize;
  if (FAILED(Waiting([&] { return status_->GetErrorLog(&count, codes); }))) {
    Box(ctrlstr::UnknownError, kvo::ui::MB_OK, this);
    // Ending with IDCANCEL keeps the caller from clearing a log the user has not seen.
    EndDialog(IDCANCEL);
    return true;
  }
  // A count beyond the buffer is not the controller's to give.
  count = std::clamp<LONG>(count, 0, kErrorLogSize);
  for (LONG i = 0; i < count; ++i) {
    const ErrorLogText text = ErrorLogTextOf(codes[i]);
    // The cause goes into the row the list returns for the new item, so that both texts stay on
    // one line.
    const int row = list->InsertItem(i, text.error);
    list->SetItemText(row, 1, text.cause);
  }
  return true;
}

}  // namespace kvo::server
