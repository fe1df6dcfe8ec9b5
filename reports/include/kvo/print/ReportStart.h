#pragma once
// kvoprint's entry object: the template chooser, the page generator for the
// chosen page, and opening the finished page in the browser.

#include <memory>
#include <string>
#include <vector>

#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/interfaces/ResourceStrings.h"
#include "kvo/print/HtmlTemplate.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::print {

namespace res {
inline constexpr int TemplateDialog = 102;
inline constexpr int TemplateList = 204;
// The editor's texts for the chooser, used when its resources are given.
inline constexpr unsigned CancelText = 61239;
inline constexpr unsigned ConfirmText = 61240;
inline constexpr unsigned ChooserTitle = 61241;
}  // namespace res

// The shell could not start the browser.
inline constexpr std::string_view kNoBrowser = "Kunne ikke starte Browseren.";
// The first line of the message that tells why a page was not made.
inline constexpr std::string_view kNotMade = "Rapporten blev ikke lavet.";

const kvo::ui::Resources& PrintResources();

// The report folders of a program folder (a separator is added to the path
// when it does not end in one); each ends in a separator.
struct ReportFolders {
  explicit ReportFolders(std::string path);
  std::string templates;  // page templates
  std::string sections;   // section templates
  std::string output;
};

// The template chooser: lists the page templates and makes the choice.
class CTemplateDlg : public kvo::ui::Dialog {
 public:
  // `strings` are the editor's texts, or null.
  CTemplateDlg(std::string templateFolder, std::string outputFolder, IResourceStrings* strings);

  const std::vector<std::unique_ptr<CTemplateChoice>>& Choices() const { return choices_; }

  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::string templateFolder_;
  std::string outputFolder_;
  kvo::com::ComPtr<IResourceStrings> strings_;
  std::vector<std::unique_ptr<CTemplateChoice>> choices_;
};

class CReportStart final : public kvo::com::ComObject<IReportStart> {
 public:
  CReportStart();

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override;

  HRESULT ReportStart(BSTR path, BSTR projectFile) override;
  HRESULT MakeReport(IUnknown* document) override;

 private:
  kvo::com::DispatchMap map_;
};

// Makes the pages of the chosen templates from `source` and opens each page
// that was written; a page that was not is told with its cause. S_OK when
// every page was written, else REPORT_E_NOTWRITTEN.
HRESULT MakePages(const std::vector<std::unique_ptr<CTemplateChoice>>& choices, const std::string& sectionFolder,
                  IUnknown* source);

}  // namespace kvo::print
