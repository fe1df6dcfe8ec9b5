// The library's dialogs behind the model's dialog provider.

#include "kvo/server/dialogs/Provider.h"

#include <functional>
#include <map>

#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/dialogs/ElementDialogs.h"
#include "kvo/server/dialogs/HardwareDialogs.h"
#include "kvo/server/dialogs/ValueDialogs.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::server {

namespace {

using Factory = std::function<std::unique_ptr<CPropDlg>()>;

// Gives a maker, not a dialog: each call of the result builds a new dialog, so no state passes
// from one showing to the next. Dlg must be constructible without arguments.
template <class Dlg>
Factory Make() {
  return [] { return std::make_unique<Dlg>(); };
}

// The element classes' dialogs by template id; any other template of the
// library opens as the plain name-and-note dialog.
const std::map<int, Factory>& Factories() {
  // Built at the first call and kept from then on, so the registration below can run at load time
  // without needing the table.
  static const std::map<int, Factory> factories = {
      {dlg::Bool, Make<CBoolPropDlg>()},
      {dlg::WeekDay, Make<CWeekDayPropDlg>()},
      {dlg::Clock, Make<CClockPropDlg>()},
      {dlg::Date, Make<CDatePropDlg>()},
      {dlg::Timer, Make<CTimerPropDlg>()},
      {dlg::Integer, Make<CIntPropDlg>()},
      {dlg::Enum, Make<CEnumPropDlg>()},
      {dlg::Conditions, Make<CConditionsPropDlg>()},
      {dlg::InputModule, Make<CInputModuleDlg>()},
      {dlg::OutputModule, Make<COutputModuleDlg>()},
      {dlg::InputTerminal, Make<CInputTerminalDlg>()},
      {dlg::OutputTerminal, Make<COutputTerminalDlg>()},
      {dlg::Modem, Make<CModemDlg>()},
  };
  return factories;
}

// Installed while the library is loaded.
struct Registration {
  CDialogProvider provider;
  Registration() { SetDialogProvider(&provider); }
  ~Registration() {
    // Cleared only if this provider is still the installed one; a provider that another caller has
    // put in since then stays.
    if (DialogProvider() == &provider) SetDialogProvider(nullptr);
  }
};
const Registration registration;

}  // namespace

// The table is asked first, so the resource lookup matters only for ids without a class of their
// own. An id with neither gives null, which ShowPropertyDialog turns into -1.
std::unique_ptr<CPropDlg> CDialogProvider::MakePropDlg(int templateId) {
  const auto& factories = Factories();
  if (auto it = factories.find(templateId); it != factories.end()) return it->second();
  if (!ServerResources().FindDialog(templateId)) return nullptr;
  return std::make_unique<CPropDlg>(templateId);
}

int CDialogProvider::ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document) {
  std::unique_ptr<CPropDlg> dialog = MakePropDlg(templateId);
  if (!dialog) return -1;
  // Element and document must be in place before DoModal, because OnInitDialog reads the name,
  // note and flags from the element.
  dialog->SetElement(element);
  dialog->SetDocument(document);
  return dialog->DoModal();
}

// Any choice but Constant opens the run-value dialog. LoadValue comes before DoModal since the
// dialog's OnInitDialog picks its control by the element's type.
int CDialogProvider::ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document) {
  std::unique_ptr<CValueChoiceDlg> dialog;
  if (which == ValueDialog::Constant) {
    dialog = std::make_unique<CConstDlg>();
  } else {
    dialog = std::make_unique<CRunValueDlg>();
  }
  dialog->LoadValue(element, document, 0);
  return dialog->DoModal();
}

int CDialogProvider::ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return kvo::ui::MessageBox(text, caption, flags);
}

}  // namespace kvo::server
