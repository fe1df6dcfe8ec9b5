// The dialogs of the editing commands (texts in UTF-8 here).

#include "CommandDialogs.h"

#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

constexpr const char* kFont = "MS Sans Serif";

DialogTemplate StoreItem() {
  return DialogTemplate(dlg::StoreItem, "Store Item dialog", 250, 62,
                        {
                            {IDC_STATIC, ControlKind::Static, "&Tag + info: (eks: RESOURCE NAME='Timer'  )", 7, 7, 236, 10},
                            {ctl::StoreItemTag, ControlKind::Edit, "", 7, 19, 236, 13},
                            {ctl::StoreItemOpen, ControlKind::PushButton, "&Open", 139, 41, 50, 14},
                            {ctl::StoreItemSave, ControlKind::PushButton, "&Save", 193, 41, 50, 14},
                        },
                        0, kFont, 8);
}

DialogTemplate AutoBackup() {
  return DialogTemplate(dlg::AutoBackup, "Auto backup", 186, 54,
                        {
                            {ctl::BackupActive, ControlKind::CheckBox, "Aktiver automatisk projekt backup", 10, 10, 166, 12},
                            {IDOK, ControlKind::PushButton, "OK", 72, 33, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "Annuller", 127, 33, 50, 14},
                        },
                        0, kFont, 8);
}

}  // namespace

const kvo::ui::Resources& CommandResources() {
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(StoreItem());
    r.AddDialog(AutoBackup());
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------

CStoreItemDlg::CStoreItemDlg(IBasic* element, IDispatch* document)
    : Dialog(CommandResources(), dlg::StoreItem), element_(element), document_(document) {}

bool CStoreItemDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  CreateServerObject(CLSID_FileManager, IFileManager::iid, files_.PutVoid());
  return true;
}

bool CStoreItemDlg::OnCommand(int id, int code) {
  if (code == kvo::ui::BN_CLICKED && id == ctl::StoreItemOpen) {
    OnOpen();
    return true;
  }
  if (code == kvo::ui::BN_CLICKED && id == ctl::StoreItemSave) {
    OnSave();
    return true;
  }
  return Dialog::OnCommand(id, code);
}

void CStoreItemDlg::OnOpen() {
  kvo::ui::FileDialogInfo info;
  info.save = false;
  const auto chosen = kvo::ui::FileDialog(info, this);
  if (chosen && files_) files_->Open(Bstr::FromUtf8(chosen->string()).Get());
}

void CStoreItemDlg::OnSave() {
  const std::string tag = GetItemText(ctl::StoreItemTag);
  kvo::ui::FileDialogInfo info;
  info.save = true;
  info.askOverwrite = true;
  const auto chosen = kvo::ui::FileDialog(info, this);
  if (!chosen || !files_) return;
  files_->StoreElement(element_.Get(), Bstr::FromAnsi(tag).Get());
  files_->Save(Bstr::FromUtf8(chosen->string()).Get());
}

// ---------------------------------------------------------------------------

CAutoBackupDlg::CAutoBackupDlg() : Dialog(CommandResources(), dlg::AutoBackup) {}

bool CAutoBackupDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetCheck(ctl::BackupActive, active ? kvo::ui::BST_CHECKED : kvo::ui::BST_UNCHECKED);
  return true;
}

void CAutoBackupDlg::OnOK() {
  active = IsChecked(ctl::BackupActive) == kvo::ui::BST_CHECKED;
  Dialog::OnOK();
}

}  // namespace kvo::server
