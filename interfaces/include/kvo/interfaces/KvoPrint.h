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
  // report folders. Results as MakeReport's.
  virtual HRESULT ReportStart(BSTR path, BSTR projectFile) = 0;
  // A report of the editor's open project; `document` answers IDomaroDoc
  // (and IResourceStrings when it has texts for the chooser). S_OK when the
  // chosen page and its print copy were written, E_FAIL when cancelled,
  // REPORT_E_NOTWRITTEN when the page could not be made (the user was told why).
  virtual HRESULT MakeReport(IUnknown* document) = 0;

 protected:
  ~IReportStart() = default;
};

namespace kvo::print {

inline constexpr CLSID CLSID_ReportStart = kvo::com::MakeGuid("{E9E0ACBA-1C8E-4C2B-A400-F634382D586C}");

enum ReportStartDispId : DISPID { DispReportStart = 1, DispMakeReport = 2 };

// The chosen page could not be made: a folder or file that cannot be read or
// written, or a section that failed.
inline constexpr HRESULT REPORT_E_NOTWRITTEN = MAKE_HRESULT(1, 4, 0x0211);
// A section's source has a root whose text begins with no time stamp.
inline constexpr HRESULT REPORT_E_NOTIMESTAMP = MAKE_HRESULT(1, 4, 0x0212);

}  // namespace kvo::print

// A report section: fills the section template `param` (a full path) from
// the report source `lpUnk` (the editor's document) and gives the filled
// text in `result`. The page generator calls it through the first slot
// after the IDispatch methods.
struct IReportHeader : IDispatch {
  static constexpr IID iid = kvo::com::MakeGuid("{2774CD39-49D7-489A-9C82-36DF6E563138}");
  using Base = IDispatch;
  virtual HRESULT MakeReport(IUnknown* lpUnk, BSTR param, BSTR* result) = 0;

 protected:
  ~IReportHeader() = default;
};

// The function-block print's own interface, in the same shape.
struct IReportFunktionBlokPrint : IDispatch {
  static constexpr IID iid = kvo::com::MakeGuid("{B95B9943-8942-11D4-AEDA-0060971BC4EF}");
  using Base = IDispatch;
  virtual HRESULT MakeReport(IUnknown* lpUnk, BSTR param, BSTR* result) = 0;

 protected:
  ~IReportFunktionBlokPrint() = default;
};

namespace kvo::print {

// The section classes, named by class identifier in the page templates.
inline constexpr CLSID CLSID_ReportHeader = kvo::com::MakeGuid("{980E6AF5-CD7B-4868-B3D9-A696CF7E1139}");
inline constexpr CLSID CLSID_ReportInput = kvo::com::MakeGuid("{149271D9-0348-44B8-B2AA-8080CB6B3234}");
inline constexpr CLSID CLSID_ReportOutput = kvo::com::MakeGuid("{815B5779-F810-4702-A639-297FF70137E7}");
inline constexpr CLSID CLSID_ReportInOut = kvo::com::MakeGuid("{23793FFA-9296-43F8-99C0-43AFA1C09C10}");
inline constexpr CLSID CLSID_ReportTilslutningKomp = kvo::com::MakeGuid("{39A5702F-1F82-4515-A9B3-A8283B38505E}");
inline constexpr CLSID CLSID_ReportTilslutningModul = kvo::com::MakeGuid("{364B130F-F7AD-49BC-B584-A3F095DBA046}");
inline constexpr CLSID CLSID_ReportProgramInput = kvo::com::MakeGuid("{5BEE3516-32B0-4D35-AB66-32D3518D3324}");
inline constexpr CLSID CLSID_ReportProgramOutput = kvo::com::MakeGuid("{EE80BD91-B1A1-4DCD-B402-BE1BF74E081E}");
inline constexpr CLSID CLSID_ReportFunktionBlokLink = kvo::com::MakeGuid("{474BA495-764A-44D9-8672-7FA8EC3019CF}");
inline constexpr CLSID CLSID_ReportFunktionBlokPrint = kvo::com::MakeGuid("{B95B9944-8942-11D4-AEDA-0060971BC4EF}");

// kvoprint's type library, named in every class's registration.
inline constexpr GUID LIBID_kvoprint = kvo::com::MakeGuid("{58199F76-0800-414C-A334-7A079B3CA6DA}");

}  // namespace kvo::print
