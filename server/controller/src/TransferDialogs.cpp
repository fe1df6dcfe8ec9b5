// The dialogs of the project transfers (texts in UTF-8 here).

#include "TransferDialogs.h"

#include <map>

#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

// Supplies the texts and layouts of the project transfers and runs their dialogs. Texts are looked
// up by id in a table, layouts come from one shared resource set that each dialog class passes to
// its base. The send dialog edits one bit of its flags, the fetch dialog displays a given text,
// and the progress dialog polls a TransferWatch on a timer until its value turns negative or the
// user cancels. The watch is not owned and must outlive the dialog.
constexpr const char* kFont = "MS Sans Serif";

// Step texts sit at FirstStep + step: step 1 gives 57410 and step 9 gives 57418. The next id,
// 57419, is already LinkLost, so a tenth step cannot simply follow. Texts with 0x%X hold two
// placeholders and are stored unformatted, so a caller that formats one must pass two values.
const std::map<UINT, const char*>& Table() {
  static const std::map<UINT, const char*> table = {
      {57410, "Sender program..."},
      {57411, "Komprimerer projekt..."},
      {57412, "Sender projekt..."},
      {57413, "Updaterer KVO controller ur..."},
      {57414, "Kompilerer program..."},
      {57415, "Updaterer variable..."},
      {57416, "DS7"},
      {57417, "DS8"},
      {57418, " "},
      {xferstr::LinkLost, "Forbindelsen til KVO controlleren blev afbrudt! (0x%X,0x%X)"},
      {xferstr::TooBig, "Send projekt fejl!\nProgrammet er for stort (0x%X,0x%X)"},
      {xferstr::TooManyKept,
       "Send projekt fejl!\nDer er for mange variable som skal huske deres værdi ved strømsvigt (0x%X,0x%X)"},
      {xferstr::SendFailed, "Der er sket en fejl under Send projekt!\nFejlnummer: 0x%X,0x%X"},
      {xferstr::FetchFailed, "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0x%X,0x%X"},
      {xferstr::CompileFailed, "Send projekt fejl!\nDer er sket en kompileringsfejl (0x%X,0x%X)"},
      {xferstr::SendTimedOut, "Send projekt fejl!\nKVO controlleren svarer ikke (0x%X,0x%X)"},
      {xferstr::FetchTimedOut, "Hent projekt fejl!\nKVO controlleren svarer ikke (0x%X,0x%X)"},
      {xferstr::ProjectFileNotStored,
       "Programmet er sendt til KVO controlleren og kører nu, men projekt filen blev ikke gemt i KVO "
       "controlleren.\nDen projekt fil som KVO controlleren har gemt, er stadig den tidligere. (0x%X,0x%X)"},
      {xferstr::OtherProjectStored,
       "Projekt filen som er gemt i KVO controlleren, er ikke det projekt som KVO controlleren kører.\n"
       "Vil du alligevel åbne den gemte projekt fil?"},
  };
  return table;
}

DialogTemplate SendProject() {
  return DialogTemplate(dlg::SendProject, "Send projekt til KVO Controller", 186, 62,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "Indstillinger", 7, 4, 172, 30},
                            {ctl::StoreProjectFile, ControlKind::CheckBox, "&Medtag projekt fil", 15, 16, 150, 10},
                            {IDOK, ControlKind::PushButton, "&Send", 74, 41, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 129, 41, 50, 14},
                        },
                        0, kFont, 8);
}

// The step text stays hidden until kvolink reports a step.
DialogTemplate SendProgress() {
  // There is no OK button: OnTimer ends the dialog with IDOK once the transfer has ended.
  return DialogTemplate(dlg::SendProgress, "Send Projekt", 206, 66,
                        {
                            {ctl::TransferStep, ControlKind::Static, "", 7, 8, 192, 9, style::Hidden},
                            {ctl::TransferBar, ControlKind::Progress, "", 7, 22, 192, 12},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 149, 45, 50, 14},
                        },
                        0, kFont, 8);
}

DialogTemplate FetchProject() {
  return DialogTemplate(dlg::FetchProject, "Hent projekt fra KVO Controller", 220, 126,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "Projekt information", 7, 4, 206, 92},
                            {ctl::ProjectInfo, ControlKind::Edit, "", 14, 17, 192, 72,
                             style::ReadOnly | style::MultiLine},
                            {IDOK, ControlKind::PushButton, "&Hent", 108, 104, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 163, 104, 50, 14},
                        },
                        0, kFont, 8);
}

DialogTemplate FetchProgress() {
  // The step text is visible from the start, so a dialog created with showsStep false keeps this
  // wording throughout.
  return DialogTemplate(dlg::FetchProgress, "Hent projekt", 206, 66,
                        {
                            {ctl::TransferStep, ControlKind::Static, "Henter projekt...", 7, 8, 192, 9},
                            {ctl::TransferBar, ControlKind::Progress, "", 7, 22, 192, 12},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 149, 45, 50, 14},
                        },
                        0, kFont, 8);
}

}  // namespace

// An id missing from the table, such as that of step 0 (57409), gives an empty string rather than
// a failure.
std::string LoadTransferString(UINT id) {
  const auto it = Table().find(id);
  return it == Table().end() ? std::string() : kvo::sys::Utf8ToAnsi(it->second);
}

// The set is built on the first call and lives until the program ends, so dialogs can be handed a
// reference to it. A new template must be added here before a dialog can use its id.
const kvo::ui::Resources& TransferResources() {
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(SendProject());
    r.AddDialog(SendProgress());
    r.AddDialog(FetchProject());
    r.AddDialog(FetchProgress());
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------

CSendProjectDlg::CSendProjectDlg(LONG flags_) : Dialog(TransferResources(), dlg::SendProject), flags(flags_) {}

bool CSendProjectDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetCheck(ctl::StoreProjectFile, (flags & kStoreProjectFileFlag) ? kvo::ui::BST_CHECKED : kvo::ui::BST_UNCHECKED);
  return true;
}

// Bit 3 alone changes: 0x5 becomes 0xD when the box is checked, and 0xD becomes 0x5 when it is
// not. Cancelling does not pass through here, so flags then keeps the value given to the
// constructor.
void CSendProjectDlg::OnOK() {
  if (IsChecked(ctl::StoreProjectFile) == kvo::ui::BST_CHECKED)
    flags |= kStoreProjectFileFlag;
  else
    flags &= ~kStoreProjectFileFlag;
  Dialog::OnOK();
}

CFetchProjectDlg::CFetchProjectDlg(std::string info)
    : Dialog(TransferResources(), dlg::FetchProject), info_(std::move(info)) {}

bool CFetchProjectDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetItemText(ctl::ProjectInfo, info_);
  return true;
}

CTransferProgressDlg::CTransferProgressDlg(int templateId, unsigned pollMs, bool showsStep, TransferWatch& watch)
    : Dialog(TransferResources(), templateId), pollMs_(pollMs), showsStep_(showsStep), watch_(watch) {}

bool CTransferProgressDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // The range matches TransferWatch::Progress, so its value goes to the bar unscaled.
  if (auto* bar = item<kvo::ui::ProgressBar>(ctl::TransferBar)) bar->SetRange(0, 100);
  // The first poll comes one interval after opening, so even a transfer that has already ended
  // leaves the dialog up for that long, 500 ms with kSendPollMs.
  SetTimer(kProgressTimer, pollMs_);
  return true;
}

void CTransferProgressDlg::OnTimer(unsigned id) {
  // A late tick must not poll the watch or end the dialog a second time.
  if (id != kProgressTimer || IsEnded()) return;
  // Read once, so the end test and the bar use the same value even if the worker thread changes it
  // in between.
  const LONG progress = watch_.Progress();
  // Zero still counts as running, while -1 ends the dialog. IDOK tells the caller that the
  // transfer stopped by itself, not that it succeeded.
  if (progress < 0) {
    KillTimer(kProgressTimer);
    EndDialog(IDOK);
    return;
  }
  if (auto* bar = item<kvo::ui::ProgressBar>(ctl::TransferBar)) bar->SetPos(progress);
  if (showsStep_) {
    SetItemText(ctl::TransferStep, watch_.StepText());
    ShowItem(ctl::TransferStep, true);
  }
}

void CTransferProgressDlg::OnCancel() {
  // The timer stops first, so no new tick can find a negative value brought about by Cancel and
  // end the dialog with IDOK.
  KillTimer(kProgressTimer);
  watch_.Cancel();
  Dialog::OnCancel();
}

}  // namespace kvo::server
