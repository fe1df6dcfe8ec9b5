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
#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoPrint.h"

namespace kvo::fakes {

class FakeReportStart : public kvo::com::ComObject<IReportStart> {
 public:
  FakeReportStart();

  HRESULT answer = S_OK;
  // The documents of MakeReport, and the path and project file of ReportStart.
  std::vector<kvo::com::ComPtr<IUnknown>> documents;
  std::vector<std::pair<std::string, std::string>> files;
  // Called inside MakeReport, before it answers (as the chooser would run).
  std::function<void(IUnknown* document)> onMakeReport;

  // --- IDispatch ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, char16_t** names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;
  // --- IReportStart ---
  HRESULT ReportStart(BSTR path, BSTR projectFile) override;
  HRESULT MakeReport(IUnknown* document) override;

 private:
  kvo::com::DispatchMap map_;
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
