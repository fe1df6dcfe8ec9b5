#pragma once
// kvoprint's report start as the editor's report command sees it: offered
// under its class identifier for as long as the fake lives, it records the
// documents handed to MakeReport and answers what the test chose (S_OK for
// a template chosen, E_FAIL for a cancelled chooser).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoPrint.h"

namespace kvo::fakes {

class FakeReportStart : public kvo::com::ComObject<IReportStart> {
 public:
  HRESULT answer = S_OK;
  // The documents of MakeReport, and the path and project file of ReportStart.
  std::vector<kvo::com::ComPtr<IUnknown>> documents;
  std::vector<std::pair<std::string, std::string>> files;
  // Called inside MakeReport, before it answers (as the chooser would run).
  std::function<void(IUnknown* document)> onMakeReport;

  // --- IDispatch: the editor calls the interface directly ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // --- IReportStart ---
  HRESULT ReportStart(BSTR path, BSTR projectFile) override;
  HRESULT MakeReport(IUnknown* document) override;
};

// Offers one FakeReportStart under kvoprint's class identifier while it
// lives; every creation hands out that same object.
class ReportStartOffer {
 public:
  ReportStartOffer();
  ~ReportStartOffer();
  ReportStartOffer(const ReportStartOffer&) = delete;
  ReportStartOffer& operator=(const ReportStartOffer&) = delete;

  FakeReportStart& report() { return *report_.Get(); }
  // How many objects were asked of the class.
  int creations() const;

 private:
  class Factory;
  kvo::com::ComPtr<FakeReportStart> report_;
  kvo::com::ComPtr<Factory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace kvo::fakes
