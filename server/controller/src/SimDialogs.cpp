// The simulator's windows (texts in UTF-8 here).

#include "SimDialogs.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "LocalTimes.h"
#include "SimCtrl.h"
#include "SimStrings.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

constexpr const char* kFont = "MS Sans Serif";
constexpr int kGripId = 17733;

DialogTemplate SimTime() {
  return DialogTemplate(dlg::SimTime, "Dato og tid", 160, 70,
                        {
                            {IDC_STATIC, ControlKind::Static, "&Tid:", 10, 11, 30, 8},
                            {ctl::SimTimeOfDay, ControlKind::TimePicker, "", 44, 8, 106, 14, style::Right},
                            {IDC_STATIC, ControlKind::Static, "&Dato:", 10, 31, 30, 8},
                            {ctl::SimDate, ControlKind::DatePicker, "", 44, 28, 106, 14, style::Right},
                            {IDOK, ControlKind::PushButton, "OK", 45, 50, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 100, 50, 50, 14},
                        },
                        0, kFont, 8);
}

// The template has the Hidden style, so creating the window does not by itself show it. The
// Autoreset check box is hidden as well, yet its filter is loaded and stored like the others.
DialogTemplate SimLog() {
  return DialogTemplate(
      dlg::SimLog, "Simulerings Log", 330, 200,
      {
          {ctl::LogList, ControlKind::ListView, "", 7, 7, 240, 186},
          {ctl::LogSettings, ControlKind::GroupBox, "Log instillinger", 253, 4, 70, 112},
          {ctl::LogEvents, ControlKind::CheckBox, "Hændelser", 258, 16, 62, 10},
          {ctl::LogConditions, ControlKind::CheckBox, "Betingelser", 258, 29, 62, 10},
          {ctl::LogActions, ControlKind::CheckBox, "Kommandoer", 258, 42, 62, 10},
          {ctl::LogValueChange, ControlKind::CheckBox, "Værdi skift", 258, 55, 62, 10},
          {ctl::LogLinks, ControlKind::CheckBox, "Links", 258, 68, 62, 10},
          {ctl::LogMarked, ControlKind::CheckBox, "Log mærkede", 258, 81, 62, 10},
          {ctl::LogAutoreset, ControlKind::CheckBox, "Start ved ?", 258, 98, 62, 10, style::Hidden},
          {ctl::LogCommands, ControlKind::GroupBox, "Kommandoer", 253, 120, 70, 66},
          {ctl::LogClear, ControlKind::PushButton, "Tøm log", 263, 132, 50, 14},
          {ctl::LogPause, ControlKind::PushButton, "Stop", 263, 150, 50, 14},
          {ctl::LogSave, ControlKind::PushButton, "Save", 263, 168, 50, 14},
          {kGripId, ControlKind::SizeGrip, "", 0, 0, 0, 0},
      },
      kvo::ui::dialog_style::Resizable | kvo::ui::dialog_style::ToolWindow | kvo::ui::dialog_style::MinMaxBox |
          kvo::ui::dialog_style::Hidden,
      kFont, 8);
}

// Each check box and the filter it sets, with the profile entry and default.
struct FilterBox {
  CSimLogWnd::Filter filter;
  int id;
  // Key of the filter in the kLogSection part of the profile, read in OnInitDialog and written in
  // OnDestroy; renaming it loses the stored setting.
  const char* entry;
  int def;
};
// Each row carries its own filter index, so loops over this table do not depend on its order. With
// an empty profile only ValueChange starts at 1, so a first log shows value changes and the
// elements flagged for logging.
constexpr FilterBox kFilterBoxes[] = {
    {CSimLogWnd::Autoreset, ctl::LogAutoreset, "Autoreset", 0},
    {CSimLogWnd::Actions, ctl::LogActions, "LogActions", 0},
    {CSimLogWnd::Conditions, ctl::LogConditions, "LogConditions", 0},
    {CSimLogWnd::Events, ctl::LogEvents, "LogEvents", 0},
    {CSimLogWnd::Links, ctl::LogLinks, "LogLinks", 0},
    {CSimLogWnd::Marked, ctl::LogMarked, "LogLogflag", 0},
    {CSimLogWnd::ValueChange, ctl::LogValueChange, "LogValueChange", 1},
};

// The filter that decides on an element type; FilterCount for none.
CSimLogWnd::Filter FilterOfType(LONG type) {
  // Autoreset and Marked are not returned for any type, so neither box selects rows through this
  // function.
  switch (type) {
    case 200: return CSimLogWnd::Events;
    case 201: return CSimLogWnd::Conditions;
    case 202: return CSimLogWnd::Actions;
    case 44:
    case 45: return CSimLogWnd::Links;
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 17: case 18: case 23: case 26: case 27:
      return CSimLogWnd::ValueChange;
    // FilterCount is one past the last valid index of filters_, so a caller must test for it
    // before indexing.
    default: return CSimLogWnd::FilterCount;
  }
}


}  // namespace

// The placeholders are part of the contract with the callers: the refusal texts take exactly one
// unsigned value for 0x%X, and InfoFormat takes time specifiers instead of printf arguments.
void AddSimStrings(kvo::ui::Resources& r) {
  r.AddStrings({
      {simstr::Stop, "Stop"},
      {simstr::Start, "Start"},
      {simstr::InfoFormat, "Simulerings tid og dato: %X %A  %d %B"},
      {simstr::EventColumn, "Hændelse"},
      {simstr::TimeColumn, "Tidspunkt"},
      {simstr::StartRefused,
       "KVO controlleren startede ikke installationssimuleringen (0x%X).\nSimuleringen kører uden KVO controlleren."},
      {simstr::WithoutController, "Simulerer uden KVO controlleren"},
      {simstr::StopNotTaken,
       "KVO controlleren tog ikke imod værdierne fra simuleringen (0x%X).\n"
       "Simuleringen kører videre: stop den igen for at sende værdierne igen."},
  });
}

std::string LoadSimString(UINT id) { return SimResources().LoadString(id); }

const kvo::ui::Resources& SimResources() {
  // Built once, on first use, and kept until the program ends. Both dialogs pass this object to
  // their base class, so it has to outlive them.
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(SimTime());
    r.AddDialog(SimLog());
    AddSimStrings(r);
    return r;
  }();
  return resources;
}

// ---- the simulated date and time ----------------------------------------------------------

CSimTimeDlg::CSimTimeDlg(CCmdSimCtrl& simulator) : Dialog(SimResources(), dlg::SimTime), simulator_(simulator) {}

bool CSimTimeDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* time = item<kvo::ui::DateTimePicker>(ctl::SimTimeOfDay);
  auto* date = item<kvo::ui::DateTimePicker>(ctl::SimDate);
  if (time) time->SetFormat("HH:mm:ss");
  if (date) date->SetFormat("dd-MM-yyyy");
  // One reading serves both pickers. Two readings could fall on either side of midnight and show a
  // date that does not belong to the time.
  const auto now = LocalTimeOfSim(simulator_.SimulatedTime());
  if (time) time->SetTime(now);
  if (date) date->SetTime(now);
  return true;
}

void CSimTimeDlg::OnOK() {
  auto* time = item<kvo::ui::DateTimePicker>(ctl::SimTimeOfDay);
  auto* date = item<kvo::ui::DateTimePicker>(ctl::SimDate);
  // With either picker missing, the simulated time stays as it is and the dialog still closes.
  if (time && date) {
    kvo::sys::LocalTime chosen = date->GetTime();
    const kvo::sys::LocalTime clock = time->GetTime();
    // The day comes from the date picker and the clock from the time picker. With 24-12 chosen in
    // one and 18:30:00 in the other, the result is 24-12 at 18:30:00, whatever time of day the
    // date picker carried.
    chosen.hour = clock.hour;
    chosen.minute = clock.minute;
    chosen.second = clock.second;
    simulator_.SetSimulatedTime(SimSecondsOf(chosen));
  }
  Dialog::OnOK();
}

// ---- the log window ---------------------------------------------------------------------

CSimLogWnd::CSimLogWnd(IDispatch* document, ISimulator* simulator)
    : Dialog(SimResources(), dlg::SimLog), document_(document), simulator_(simulator) {
  std::vector<kvo::ui::CommandRow> rows;
  // The filter boxes share one handler: a click on one of them reads the whole set again, so no
  // box needs code of its own.
  for (const FilterBox& box : kFilterBoxes) rows.push_back({box.id, kvo::ui::BN_CLICKED, [this] { ReadChecks(); }});
  rows.push_back({ctl::LogPause, kvo::ui::BN_CLICKED, [this] {
                    // The button names what the next click does: it reads Start while paused and
                    // Stop while logging. Changes reported during a pause are dropped by AddRow,
                    // not kept for later.
                    paused_ = !paused_;
                    SetItemText(ctl::LogPause, LoadSimString(paused_ ? simstr::Start : simstr::Stop));
                  }});
  rows.push_back({ctl::LogClear, kvo::ui::BN_CLICKED, [this] { OnClearClicked(); }});
  rows.push_back({ctl::LogSave, kvo::ui::BN_CLICKED, [this] { Save(); }});
  SetCommands(std::move(rows));
}

// The window has to go while this object is still a CSimLogWnd. In the base destructor a virtual
// call would no longer reach OnDestroy here, and filters_ would already be gone.
CSimLogWnd::~CSimLogWnd() { DestroyWindow(); }

bool CSimLogWnd::OnInitDialog() {
  Dialog::OnInitDialog();
  const auto& profile = AppProfile();
  SetPosition(profile.GetProfileInt(kLogSection, "Left", 200), profile.GetProfileInt(kLogSection, "Top", 200));
  // The filters must be loaded before ShowChecks below, which copies them into the check boxes.
  for (const FilterBox& box : kFilterBoxes) filters_[box.filter] = profile.GetProfileInt(kLogSection, box.entry, box.def);

  auto* list = item<kvo::ui::ListView>(ctl::LogList);
  if (list && document_) {
    Variant images;
    kvo::com::CallMethod(document_.Get(), kvo::doc::GetImageList, {}, &images);
    // The document hands over the image list as a pointer in number form. A VT_I8 holds all 64
    // bits of it; other types go through a 32-bit conversion, and a value that cannot be converted
    // counts as 0, which leaves the list without images.
    const LONG_PTR handle = images.vt == VT_I8 ? static_cast<LONG_PTR>(images.llVal) : images.ToI4().value_or(0);
    if (handle) list->SetImageList(reinterpret_cast<const kvo::ui::ImageList*>(handle));
  }
  if (list) {
    list->InsertColumn(0, LoadSimString(simstr::EventColumn), kvo::ui::LVCFMT_LEFT, 150);
    list->InsertColumn(1, LoadSimString(simstr::TimeColumn), kvo::ui::LVCFMT_LEFT, 100);
  }
  Anchor(ctl::LogList, 1, 1);
  for (int id : {ctl::LogSettings, ctl::LogCommands, ctl::LogEvents, ctl::LogConditions, ctl::LogActions,
                 ctl::LogValueChange, ctl::LogLinks, ctl::LogMarked, ctl::LogPause, ctl::LogClear, ctl::LogSave}) {
    Anchor(id, 2, 2);
  }
  ShowChecks();
  return true;
}

void CSimLogWnd::ShowChecks() {
  for (const FilterBox& box : kFilterBoxes) SetCheck(box.id, filters_[box.filter] ? kvo::ui::BST_CHECKED : kvo::ui::BST_UNCHECKED);
}

void CSimLogWnd::ReadChecks() {
  // Without the list control the filters keep their values, so a call made when the controls are
  // not there does not replace what the profile gave.
  if (!item(ctl::LogList)) return;
  // Stored as exactly 1 or 0, because AddRow compares with 1. The elements are atomic since the
  // simulation thread reads them while the main thread writes here.
  for (const FilterBox& box : kFilterBoxes) filters_[box.filter] = IsChecked(box.id) == kvo::ui::BST_CHECKED ? 1 : 0;
}

void CSimLogWnd::OnClearClicked() {
  // A file name exists only after a file has been chosen in Save and until the next Clear, so a
  // log that was not saved is cleared without a question.
  if (!fileName_.empty() &&
      kvo::ui::MessageBox("Save Log?", "Save simulering", kvo::ui::MB_YESNO | kvo::ui::MB_ICONQUESTION, this) ==
          kvo::ui::IDYES) {
    Save();
  }
  Clear();
}

// Enter, Escape and the close box only hide the window.
void CSimLogWnd::OnOK() { ShowWindow(false); }
// The base class is not called, so the rows and filters stay and new rows are still added while
// the window is hidden.
void CSimLogWnd::OnCancel() { ShowWindow(false); }

void CSimLogWnd::OnDestroy() {
  // The check boxes and the window position must be read while the window still exists, so the
  // base class comes last.
  ReadChecks();
  auto& profile = AppProfile();
  const auto r = GetWindowRect();
  profile.WriteProfileInt(kLogSection, "Left", r.left);
  profile.WriteProfileInt(kLogSection, "Top", r.top);
  for (const FilterBox& box : kFilterBoxes) profile.WriteProfileInt(kLogSection, box.entry, filters_[box.filter]);
  Dialog::OnDestroy();
}

void CSimLogWnd::Clear() {
  // Forgetting the name makes the next Save ask for a file, so a new log does not overwrite the
  // one saved before.
  fileName_.clear();
  if (auto* list = item<kvo::ui::ListView>(ctl::LogList)) list->DeleteAllItems();
}

// Gives one line per row, such as "Lamp ; 12:30:05" followed by CR LF, and an empty text when
// there is no list or no row.
std::string CSimLogWnd::ExportText() const {
  std::string text;
  if (auto* list = item<kvo::ui::ListView>(ctl::LogList)) {
    for (int row = 0; row < list->GetItemCount(); ++row) {
      text += list->GetItemText(row, 0);
      text += " ; ";
      text += list->GetItemText(row, 1);
      text += "\r\n";
    }
  }
  return text;
}

bool CSimLogWnd::Save() {
  // The file is asked for only once per log; later saves replace the same file without asking
  // again.
  if (fileName_.empty()) {
    kvo::ui::FileDialogInfo info;
    info.save = true;
    info.defaultExtension = "csv";
    info.fileName = "KVOsimlog.csv";
    info.filter = "Excel Files |*.csv|*.txt|";
    info.askOverwrite = true;
    const auto chosen = kvo::ui::FileDialog(info, this);
    if (!chosen) return false;
    fileName_ = *chosen;
  }
  const std::string text = ExportText();
  // The previous log stays whole until the new one is written.
  std::filesystem::path temporary = fileName_;
  // Appends to the name, so KVOsimlog.csv is written as KVOsimlog.csv.tmp in the same folder.
  // Staying in one folder lets the rename below replace the old file without copying between file
  // systems.
  temporary += ".tmp";
  bool written = false;
  // The file lives only within this if statement, so it is closed before the rename or the
  // removal. A failed fopen gives a null pointer, for which fclose is not called, and written
  // stays false.
  if (std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temporary.c_str(), "wb"), &std::fclose); file) {
    // A full count from fwrite may only mean that the text reached the buffer; fflush brings out a
    // write error, such as a full disk, before the old log is replaced.
    written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && std::fflush(file.get()) == 0;
  }
  std::error_code ec;
  if (written) {
    std::filesystem::rename(temporary, fileName_, ec);
    written = !ec;
  }
  if (!written) {
    // An error here is ignored: after a failed fopen there may be no temporary file to remove.
    std::filesystem::remove(temporary, ec);
    kvo::ui::MessageBox(kvo::sys::Utf8ToAnsi("Loggen kunne ikke gemmes i " + fileName_.string()), "Save simulering",
                        kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
  }
  return written;
}

// Runs on the thread that reports the change. The filters are tested here first, so a change that
// gives no row costs no switch to the main thread.
void CSimLogWnd::AddRow(IBasic* element) {
  if (paused_ || !element) return;
  // The zeros matter, as the result of GetTreeInfo is not tested: if it fills in nothing, type 0
  // matches no filter and the flags are clear, so no row is added.
  LONG type = 0, flags = 0, icon = 0, overlay = 0;
  Bstr text;
  IBasic* child = nullptr;
  IBasic* sibling = nullptr;
  element->GetTreeInfo(8, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling);
  const Filter filter = FilterOfType(type);
  // FilterCount is tested first, because indexing filters_ with it would read past the end.
  const bool chosen = filter != FilterCount && filters_[filter] == 1;
  // The element's own flag overrules its filter: type 202 with Actions at 0 still gets a row when
  // FlagLoggingOn is set. It does not overrule a pause.
  if (!chosen && !(static_cast<ULONG>(flags) & kvo::elem::FlagLoggingOn)) return;
  const std::string rowText = text.Ansi();
  if (kvo::com::IsMainThread()) {
    AddRowOnMain(element, rowText, icon);
  } else {
    // The list belongs to the main thread; the row is there before the
    // simulation goes on.
    ComPtr<IBasic> keep(element);
    // The captures are by reference, which holds only because this call returns after the row is
    // added. The calling thread waits meanwhile, so the main thread must not wait for it without
    // serving such calls, or both stand still.
    kvo::com::InvokeOnMain([&] { AddRowOnMain(keep.Get(), rowText, icon); });
  }
}

void CSimLogWnd::AddRowOnMain(IBasic*, const std::string& text, LONG icon) {
  auto* list = item<kvo::ui::ListView>(ctl::LogList);
  // There is no list until the window has been created; a row reported before that is dropped.
  if (!list) return;
  // Inserting at the current count appends, which keeps the rows in the order they were reported.
  // The returned index is used for the time column and for scrolling.
  const int row = list->InsertItem(list->GetItemCount(), text, icon);
  DATE last = 0, now = 0;
  // The row shows simulated time, not the computer's. Without a simulator now stays 0, which is
  // midnight in automation dates.
  if (simulator_) simulator_->GetSystemDateTime(&last, &now);
  list->SetItemText(row, 1, kvo::ui::FormatTime("%X", LocalTimeOf(now)));
  // Selecting the new row and scrolling to it keeps the latest change in view, and it also moves
  // the user's own selection with each new row.
  list->SelectItem(row);
  list->EnsureVisible(row);
}

}  // namespace kvo::server
