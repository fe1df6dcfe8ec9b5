#pragma once
// The simulator's windows: the simulated date and time dialog and the
// simulation log window, with their templates in the area's resources.

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

class CCmdSimCtrl;

namespace dlg {
inline constexpr int SimTime = 219;  // "Dato og tid"
inline constexpr int SimLog = 223;   // "Simulerings Log"
}  // namespace dlg

namespace ctl {
inline constexpr int SimDate = 229;
inline constexpr int SimTimeOfDay = 231;
// The log window.
inline constexpr int LogEvents = 238;
inline constexpr int LogConditions = 239;
inline constexpr int LogActions = 240;
inline constexpr int LogMarked = 241;
inline constexpr int LogValueChange = 242;
inline constexpr int LogAutoreset = 244;
inline constexpr int LogClear = 245;
inline constexpr int LogLinks = 246;
inline constexpr int LogList = 247;
inline constexpr int LogPause = 248;
inline constexpr int LogCommands = 263;
inline constexpr int LogSettings = 264;
inline constexpr int LogSave = 340;
}  // namespace ctl

const kvo::ui::Resources& SimResources();

// Shows the simulated time and sets it on confirmation (the previous time
// is left, so the next clock step raises the clock events).
class CSimTimeDlg : public kvo::ui::Dialog {
 public:
  explicit CSimTimeDlg(CCmdSimCtrl& simulator);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  CCmdSimCtrl& simulator_;
};

// The profile section of the log window.
inline constexpr const char* kLogSection = "LOGDLG";

// The log of a simulation: one row per change the simulator reports, as
// the filters choose, with the simulated time of the change. Closing it
// only hides it.
class CSimLogWnd : public kvo::ui::Dialog {
 public:
  // The filters in the order of their profile entries.
  enum Filter { Autoreset, Actions, Conditions, Events, Links, Marked, ValueChange, FilterCount };

  CSimLogWnd(IDispatch* document, ISimulator* simulator);
  ~CSimLogWnd() override;

  // A row for the element when its filter (or its "Logging On" flag) says
  // so; from any thread (the list itself is changed on the main thread).
  void AddRow(IBasic* element);
  // The rows as the export writes them.
  std::string ExportText() const;
  bool Paused() const { return paused_; }
  LONG FilterValue(Filter f) const { return filters_[f]; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnDestroy() override;

 private:
  void ReadChecks();
  void ShowChecks();
  // "Clear": offers to save a log that has a file first.
  void OnClearClicked();
  void AddRowOnMain(IBasic* element, const std::string& text, LONG icon);
  void Clear();
  // False when no file was chosen or it could not be written.
  bool Save();

  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<ISimulator> simulator_;
  std::array<std::atomic<LONG>, FilterCount> filters_{};
  std::atomic<bool> paused_{false};
  std::filesystem::path fileName_;
};

}  // namespace kvo::server
