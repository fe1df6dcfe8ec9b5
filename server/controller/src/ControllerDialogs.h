#pragma once
// The dialogs of the communication set-up command: the controller set-up
// (port, connection state, firmware version and the controller's
// functions), the controller's clock, its clock calibration and its error
// log.

#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace dlg {
inline constexpr int ControllerSetup = 259;  // "Opsætning af KVO Controller"
inline constexpr int ErrorLog = 280;         // "Fejl Log"
inline constexpr int ControllerClock = 282;  // "Opsætning af KVO Controller ur"
inline constexpr int Calibration = 283;      // "Kalibrering af KVO Controller ur"
}  // namespace dlg

namespace ctl {
inline constexpr int ComPorts = 304;
inline constexpr int InfoGroup = 314;
inline constexpr int VersionText = 326;
inline constexpr int ErrorLogButton = 327;
inline constexpr int ClockButton = 328;
inline constexpr int ClearAllButton = 329;
inline constexpr int CalibrationButton = 337;
inline constexpr int ErrorList = 330;
inline constexpr int DatePicker = 229;
inline constexpr int TimePicker = 231;
inline constexpr int CalibrationSpin = 335;
inline constexpr int CalibrationEdit = 336;
inline constexpr int CalibrationReset = 338;
inline constexpr int CurrentAdjustment = 339;
}  // namespace ctl

const kvo::ui::Resources& ControllerResources();

// The ports listed: COM1 to COM8 whose devices exist.
inline constexpr LONG kLastListedPort = 8;
// The timer that watches the connection state, and its period.
inline constexpr unsigned kStateTimer = 1;
inline constexpr unsigned kStatePeriodMs = 1000;

class CComSetupDlg : public kvo::ui::Dialog {
 public:
  explicit CComSetupDlg(ICmdComSetup* command);

 protected:
  bool OnInitDialog() override;
  void OnTimer(unsigned id) override;
  void OnCancel() override;
  void OnDestroy() override;

 private:
  void FillPorts();
  void Refresh();
  void OnPortChosen();
  void OnClearAll();
  void OnErrorLog();
  void OnClock();
  void OnCalibration();
  void EnableFunctions(bool enable);
  // The command's status object; null when it has none.
  kvo::com::ComPtr<IKVOStatus> Status() const;
  void ShowUnknownError();

  kvo::com::ComPtr<ICmdComSetup> command_;
  LONG startPort_ = 0;
  LONG shownState_ = 0;
  std::string versionText_;
};

// The controller's clock: a date picker and a time picker.
class CClockDlg : public kvo::ui::Dialog {
 public:
  CClockDlg(DATE time, kvo::ui::Window* parent);
  // The date of the date picker with the time of day of the time picker.
  DATE time = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The calibration of the controller's clock, in seconds per month.
class CCalibrationDlg : public kvo::ui::Dialog {
 public:
  CCalibrationDlg(LONG upper, LONG lower, LONG current, kvo::ui::Window* parent);
  LONG newValue = 0;
  // "Nulstil": take the current adjustment back before the new value.
  bool reset = false;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  LONG upper_, lower_, current_;
};

// The controller's error log, one row per code; closed with "&Slet" the
// caller clears the log.
class CErrorLogDlg : public kvo::ui::Dialog {
 public:
  CErrorLogDlg(IKVOStatus* status, kvo::ui::Window* parent);

 protected:
  bool OnInitDialog() override;

 private:
  kvo::com::ComPtr<IKVOStatus> status_;
};

// The controller's error log holds this many codes.
inline constexpr LONG kErrorLogSize = 19;

}  // namespace kvo::server
