#pragma once
// The report sections: each fills its section template through the table
// layer, with one row per element it finds in the project tree.

#include <memory>
#include <string>

#include "kvo/com/Com.h"
#include "kvo/print/ReportTable.h"

namespace kvo::print {

enum class SectionKind {
  Header,
  Input,
  Output,
  InOut,
  ProgramInput,
  ProgramOutput,
  TilslutningKomp,
  TilslutningModul,
  FunktionBlokLink,
  FunktionBlokPrint,
};

// The section object of a kind for one MakeReport (throws SectionError when
// the source gives no root).
std::unique_ptr<CReportTable> MakeSectionTable(SectionKind kind, const std::string& sectionPath, IUnknown* source);

// MakeReport of every section class: the filled section in `result`; S_OK
// also when the section template cannot be read (the text is then empty),
// E_FAIL when the section fails.
HRESULT MakeSectionReport(SectionKind kind, IUnknown* source, BSTR param, BSTR* result);

// Creation functions of the section classes for the class table.
HRESULT CreateSection(SectionKind kind, REFIID riid, void** ppv);
template <SectionKind K>
HRESULT CreateSectionOf(REFIID riid, void** ppv) {
  return CreateSection(K, riid, ppv);
}

}  // namespace kvo::print
