#pragma once
// kvoprint's entry object, which turns the editor's open project (or a
// project file) into HTML documentation after the user has chosen a page
// template. The editor's report command creates it by class identifier.

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"

// A dual interface: called directly in the editor, by dispatch identifier
// (the method's position) from automation clients.
struct IReportStart : IDispatch {
  static constexpr IID iid = kvo::com::MakeGuid("{D483AAAE-81D0-4CE0-8EF5-06127E871436}");
  using Base = IDispatch;
  // A report of a project file; `path` is the program folder that holds the
  // report folders. S_OK when a template was chosen, E_FAIL when cancelled.
  virtual HRESULT ReportStart(BSTR path, BSTR projectFile) = 0;
  // A report of the editor's open project; `document` answers IDomaroDoc.
  // S_OK when a template was chosen, E_FAIL when cancelled.
  virtual HRESULT MakeReport(IUnknown* document) = 0;

 protected:
  ~IReportStart() = default;
};

namespace kvo::print {

inline constexpr CLSID CLSID_ReportStart = kvo::com::MakeGuid("{E9E0ACBA-1C8E-4C2B-A400-F634382D586C}");

enum ReportStartDispId : DISPID { DispReportStart = 1, DispMakeReport = 2 };

}  // namespace kvo::print
