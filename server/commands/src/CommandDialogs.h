#pragma once
// The dialogs of the editing commands: their templates, in the commands'
// own resources, and the dialog classes the commands run.

#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace dlg {
inline constexpr int StoreItem = 244;   // "Store Item dialog"
inline constexpr int AutoBackup = 288;  // "Auto backup"
}  // namespace dlg

namespace ctl {
inline constexpr int StoreItemOpen = 281;
inline constexpr int StoreItemSave = 282;
inline constexpr int StoreItemTag = 283;
inline constexpr int BackupActive = 303;
}  // namespace ctl

const kvo::ui::Resources& CommandResources();

// Writes an element as a record of a definition file: "&Open" takes the
// records of a file in, "&Save" adds the element as one more record whose
// type is the tag text and writes every record held to the chosen file.
class CStoreItemDlg : public kvo::ui::Dialog {
 public:
  CStoreItemDlg(IBasic* element, IDispatch* document);

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;

 private:
  void OnOpen();
  void OnSave();

  kvo::com::ComPtr<IBasic> element_;
  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<IFileManager> files_;
};

// Switches the automatic backup on or off: the check box stands for the
// profile value BACKUP/ACTIVE.
class CAutoBackupDlg : public kvo::ui::Dialog {
 public:
  CAutoBackupDlg();
  bool active = true;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

}  // namespace kvo::server
