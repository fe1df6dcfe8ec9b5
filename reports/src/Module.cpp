// The module of libkvoprint.so: its class table and the four entry points.

#include "kvo/com/Module.h"

#include "kvo/print/ReportSections.h"
#include "kvo/print/ReportStart.h"
#include "kvo/registry/Registry.h"

namespace {

using kvo::print::SectionKind;

// ProgIDs "kvoprint.<class>.1" and "kvoprint.<class>".
#define KVOPRINT_CLASS(name, create) \
  {kvo::print::CLSID_##name, "kvoprint." #name ".1", "kvoprint." #name, #name " Class", "Apartment", create}

// The table is built on first use and then shared by the entry points that need it. Each row ties
// a class id to its creation function; the section classes share one template that differs only in
// the SectionKind, so a new section needs a kind, a row here and a case in MakeSectionTable.
kvo::com::ClassTable& Table() {
  static kvo::com::ClassTable table(
      {
          KVOPRINT_CLASS(ReportStart, &kvo::com::CreateObject<kvo::print::CReportStart>),
          KVOPRINT_CLASS(ReportHeader, &kvo::print::CreateSectionOf<SectionKind::Header>),
          KVOPRINT_CLASS(ReportInput, &kvo::print::CreateSectionOf<SectionKind::Input>),
          KVOPRINT_CLASS(ReportOutput, &kvo::print::CreateSectionOf<SectionKind::Output>),
          KVOPRINT_CLASS(ReportInOut, &kvo::print::CreateSectionOf<SectionKind::InOut>),
          KVOPRINT_CLASS(ReportTilslutningKomp, &kvo::print::CreateSectionOf<SectionKind::TilslutningKomp>),
          KVOPRINT_CLASS(ReportTilslutningModul, &kvo::print::CreateSectionOf<SectionKind::TilslutningModul>),
          KVOPRINT_CLASS(ReportProgramInput, &kvo::print::CreateSectionOf<SectionKind::ProgramInput>),
          KVOPRINT_CLASS(ReportProgramOutput, &kvo::print::CreateSectionOf<SectionKind::ProgramOutput>),
          KVOPRINT_CLASS(ReportFunktionBlokLink, &kvo::print::CreateSectionOf<SectionKind::FunktionBlokLink>),
          KVOPRINT_CLASS(ReportFunktionBlokPrint, &kvo::print::CreateSectionOf<SectionKind::FunktionBlokPrint>),
      },
      kvo::print::LIBID_kvoprint);
  return table;
}

}  // namespace

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return Table().GetClassObject(clsid, riid, ppv);
}
// Asks the class-table type, not the table, so this call does not build the table.
KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); }
KVO_COM_EXPORT HRESULT DllRegisterServer() {
  // The classes are registered first, since the loop below adds a subkey under each class's CLSID
  // key.
  const HRESULT hr = Table().RegisterServer();
  if (FAILED(hr)) return hr;
  // Every class is an automation class.
  for (const auto& entry : Table().entries()) {
    // Programmable is an empty marker key; its presence alone tells that the class supports
    // automation. The first key that cannot be made ends the registration with E_FAIL.
    if (!kvo::reg::CreateKey(kvo::reg::Hive::ClassesRoot,
                             "CLSID\\" + kvo::com::GuidToString(entry.clsid) + "\\Programmable"))
      return E_FAIL;
  }
  return S_OK;
}
KVO_COM_EXPORT HRESULT DllUnregisterServer() { return Table().UnregisterServer(); }
