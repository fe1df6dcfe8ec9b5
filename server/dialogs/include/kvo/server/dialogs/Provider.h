#pragma once
// The library's dialogs as the model's dialog provider. The library
// installs it as it loads; a program or test that links the dialogs' whole
// archive has it installed the same way.

#include <memory>

#include "kvo/server/DialogProvider.h"
#include "kvo/server/dialogs/PropDlg.h"

namespace kvo::server {

class CDialogProvider : public IDialogProvider {
 public:
  int ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document) override;
  int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document) override;
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;

  // The property dialog of a template, bound to nothing yet; null when the
  // library has no such template.
  static std::unique_ptr<CPropDlg> MakePropDlg(int templateId);
};

}  // namespace kvo::server
