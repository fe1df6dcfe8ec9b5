/*
 * Runs a report request that arrives over COM, from the choice of a template to the opened page.
 * The dispatch map built in the CReportStart constructor unpacks the arguments and calls
 * ReportStart, which starts from a folder and a project file, or MakeReport, which starts from an
 * open document. Both derive the report folders from one base path, show CTemplateDlg as a modal
 * dialog and hand its choices to MakePages. MakePages generates a page per choice and opens it, or
 * tells the user why it was not made. Exceptions are turned into HRESULTs inside the two entry
 * methods.
 */
#include "kvo/print/ReportStart.h"

#include <filesystem>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::print {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::ui::ControlKind;

namespace {

// In-process, handler, local and remote servers.
constexpr CLSCTX kModelContext = 23;

kvo::ui::Resources MakeResources() {
  // The template list is sorted, so a row's index says nothing of the order in which files were
  // added. OK starts disabled because nothing is selected at first; the selection handler in
  // CTemplateDlg enables it.
  kvo::ui::Resources r;
  namespace style = kvo::ui::style;
  r.AddDialog(kvo::ui::DialogTemplate(
      res::TemplateDialog, "Vælg skabelon", 254, 186,
      {
          {res::TemplateList, ControlKind::ListBox, "", 10, 15, 234, 130, style::Sorted},
          {kvo::ui::IDOK, ControlKind::PushButton, "&Lav rapport", 59, 165, 60, 14, style::Default | style::Disabled},
          {kvo::ui::IDCANCEL, ControlKind::PushButton, "&Fortryd", 135, 165, 60, 14},
      },
      0, "MS Shell Dlg", 8));
  return r;
}

// Either kind of slash counts as an ending, so "C:/Kvo" becomes "C:/Kvo/" and a path that already
// ends in one stays as it is. An empty path becomes "/".
std::string AsFolder(std::string path) {
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path;
}

void TellNoBrowser() { kvo::ui::MessageBox(kNoBrowser, "", kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION); }

// The shell opens the page; a failure is told and changes nothing else. An
// opener that fails after it started is told on the main thread.
void OpenPage(const std::string& file) {
  // The error_code overload reports a failure instead of throwing it; the name then goes to the
  // shell as it came.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (!kvo::sys::ShellOpen(ec ? file : absolute.string(), [] { kvo::com::PostToMain(&TellNoBrowser); }))
    TellNoBrowser();
}

std::optional<std::string> TextResult(IDispatch* document, DISPID id) {
  // A failed call and a result of another type both give nullopt. An empty string still counts as
  // a result.
  kvo::com::Variant v;
  if (FAILED(kvo::com::CallMethod(document, id, {}, &v)) || v.vt != VT_BSTR) return std::nullopt;
  return kvo::com::BstrToAnsi(v.bstrVal);
}

// A string of the editor's texts; none when it has no such string.
std::optional<std::string> EditorString(IResourceStrings* strings, UINT id) {
  // Only S_OK counts, so a success code such as S_FALSE also means that there is no string.
  Bstr text;
  if (strings->LoadString(id, text.Out()) != S_OK || !text.Get()) return std::nullopt;
  return text.Ansi();
}

}  // namespace

// Built on the first call and kept until the program ends, so dialogs may hold the reference.
const kvo::ui::Resources& PrintResources() {
  static const kvo::ui::Resources resources = MakeResources();
  return resources;
}

// All three folders hang under one base: "C:/Kvo" gives "C:/Kvo/ReportTemplate/" for the
// templates. Each keeps its final slash, so a file name can be appended directly.
ReportFolders::ReportFolders(std::string path) {
  path = AsFolder(std::move(path));
  templates = path + "ReportTemplate/";
  sections = path + "ReportTemplate/ReportTypeTemplate/";
  output = path + "ReportOutput/";
}

// ---------------------------------------------------------------------------

CTemplateDlg::CTemplateDlg(std::string templateFolder, std::string outputFolder, IResourceStrings* strings)
    : Dialog(PrintResources(), res::TemplateDialog),
      templateFolder_(std::move(templateFolder)),
      outputFolder_(std::move(outputFolder)),
      strings_(strings) {
  // OK only with a template chosen.
  SetCommands({{res::TemplateList, kvo::ui::LBN_SELCHANGE, [this] {
                  auto* list = item<kvo::ui::ListBox>(res::TemplateList);
                  EnableItem(kvo::ui::IDOK, list && list->GetCurSel() >= 0);
                }}});
}

// With a template folder holding "Month.htm" and "Year.HTM", the list offers "Month" alone.
// Without an editor's strings, as when ReportStart opens the dialog, the Danish texts of the
// resource stay.
bool CTemplateDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  if (auto* list = item<kvo::ui::ListBox>(res::TemplateList)) {
    // The page is read back as name + ".htm": only names that end so are
    // offered (the file system tells letter case apart).
    for (const auto& file : kvo::sys::ListFiles(templateFolder_, "*.htm")) {
      if (file.extension() == ".htm") list->AddString(file.stem().string());
    }
  }
  if (strings_) {
    // Only the texts the editor has replace the dialog's own.
    if (auto text = EditorString(strings_.Get(), res::ChooserTitle)) SetWindowText(*text);
    if (auto text = EditorString(strings_.Get(), res::ConfirmText)) SetItemText(kvo::ui::IDOK, *text);
    if (auto text = EditorString(strings_.Get(), res::CancelText)) SetItemText(kvo::ui::IDCANCEL, *text);
  }
  return true;
}

// Without a selection the dialog stays open and no choice is stored. The choice is stored before
// the base class ends the dialog, so the caller finds it in Choices() once DoModal has returned
// IDOK.
void CTemplateDlg::OnOK() {
  auto* list = item<kvo::ui::ListBox>(res::TemplateList);
  if (!list || list->GetCurSel() < 0) return;
  // The name is read from the list's text, since sorting breaks any link between row index and
  // file order.
  choices_.push_back(
      std::make_unique<CTemplateChoice>(templateFolder_, outputFolder_, list->GetItemText(list->GetCurSel())));
  Dialog::OnOK();
}

// ---------------------------------------------------------------------------

HRESULT MakePages(const std::vector<std::unique_ptr<CTemplateChoice>>& choices, const std::string& sectionFolder,
                  IUnknown* source) {
  // One failed page does not stop the others, but it decides the result: later successes leave
  // REPORT_E_NOTWRITTEN in place.
  HRESULT result = S_OK;
  for (const auto& choice : choices) {
    std::string failure;
    {
      // The page lives only in this block, so it is destroyed before the browser or the message
      // box comes up. Its failure text is copied out first because it is needed after that.
      CReportPage page(*choice, sectionFolder, source);
      page.Generate();
      failure = page.Failure();
    }
    // The choice's written mark decides success; Generate's own return, if any, is not looked at.
    if (choice->written == 1) {
      OpenPage(choice->outputFile);
    } else {
      std::string text(kNotMade);
      text += '\n';
      text += failure;
      kvo::ui::MessageBox(text, "", kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION);
      result = REPORT_E_NOTWRITTEN;
    }
  }
  return result;
}

CReportStart::CReportStart() {
  // Argument 0 is the folder and argument 1 the project file. The temporary BSTRs last until the
  // end of the return statement, which covers the whole call.
  map_.Add(kvo::print::DispReportStart, "ReportStart", [this](const kvo::com::DispArgs& args, VARIANT*) {
    if (HRESULT hr = args.Expect(2); FAILED(hr)) return hr;
    const auto path = args.Ansi(0), file = args.Ansi(1);
    if (!path || !file) return DISP_E_TYPEMISMATCH;
    return ReportStart(Bstr::FromAnsi(*path).Get(), Bstr::FromAnsi(*file).Get());
  });
  map_.Add(kvo::print::DispMakeReport, "MakeReport", [this](const kvo::com::DispArgs& args, VARIANT*) {
    if (HRESULT hr = args.Expect(1); FAILED(hr)) return hr;
    const auto document = args.Unknown(0);
    if (!document) return DISP_E_TYPEMISMATCH;
    return MakeReport(document->Get());
  });
}

// A count of zero tells callers that there is no type information, so names must be resolved
// through GetIDsOfNames.
HRESULT CReportStart::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CReportStart::GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) {
  return map_.GetIDsOfNames(names, count, ids);
}

HRESULT CReportStart::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT*) {
  return map_.Invoke(id, flags, params, result);
}

// The user chooses before the file manager is created, so a cancelled dialog, which gives E_FAIL,
// neither starts the server nor opens the project. The pages get the project's root element as
// their source, not a document.
HRESULT CReportStart::ReportStart(BSTR path, BSTR projectFile) {
  try {
    const ReportFolders folders(kvo::com::BstrToAnsi(path));
    CTemplateDlg dialog(folders.templates, folders.output, nullptr);
    if (dialog.DoModal() != kvo::ui::IDOK) return E_FAIL;
    ComPtr<IFileManager3> files;
    if (FAILED(CoCreateInstance(kvo::server::CLSID_FileManager, nullptr, kModelContext, IFileManager3::iid,
                                files.PutVoid())) ||
        !files)
      return E_FAIL;
    // Either format of project file; the model's codes for a file it cannot
    // read are no failures by their severity, so only S_OK counts.
    ComPtr<IBasic> root;
    if (files->OpenEx(projectFile, root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
    return MakePages(dialog.Choices(), folders.sections, root.Get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The root and the application path are fetched before the dialog opens, so a document lacking
// either fails without troubling the user. The root serves only as that test: the pages get the
// document itself as their source.
HRESULT CReportStart::MakeReport(IUnknown* document) {
  try {
    auto doc = kvo::com::QueryAs<IDomaroDoc>(document);
    if (!doc) return E_NOINTERFACE;
    kvo::com::Variant rootValue;
    ComPtr<IBasic> root;
    // IDispatch derives from IUnknown and both pointers share the variant's storage, so punkVal
    // serves for either type.
    if (SUCCEEDED(kvo::com::CallMethod(doc.Get(), kvo::doc::GetRootObject, {}, &rootValue)) &&
        (rootValue.vt == VT_DISPATCH || rootValue.vt == VT_UNKNOWN))
      root = kvo::com::QueryAs<IBasic>(rootValue.punkVal);
    if (!root) return E_FAIL;
    const auto appPath = TextResult(doc.Get(), kvo::doc::GetAppPath);
    if (!appPath) return E_FAIL;
    const ReportFolders folders(*appPath);
    // The editor's texts come through an interface of the document: its
    // resource handle is an address that only the editor may read.
    const auto strings = kvo::com::QueryAs<IResourceStrings>(document);
    CTemplateDlg dialog(folders.templates, folders.output, strings.Get());
    if (dialog.DoModal() != kvo::ui::IDOK) return E_FAIL;
    return MakePages(dialog.Choices(), folders.sections, document);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace kvo::print
