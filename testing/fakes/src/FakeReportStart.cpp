/*
 * Offers a report object that records what it is asked to print and returns a planted answer.
 * ReportStartOffer registers a factory for it with COM and revokes it on destruction; the factory
 * hands out the same report each time, so a test can inspect one object however often the client
 * activates it.
 */
#include "kvo/fakes/FakeReportStart.h"

#include "kvo/com/Activation.h"

namespace kvo::fakes {

using kvo::com::ComPtr;

HRESULT FakeReportStart::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT FakeReportStart::ReportStart(BSTR path, BSTR projectFile) {
  files.emplace_back(kvo::com::BstrToAnsi(path), kvo::com::BstrToAnsi(projectFile));
  return answer;
}

HRESULT FakeReportStart::MakeReport(IUnknown* document) {
  // Stored before the hook runs, so the hook already finds the document in the list.
  documents.emplace_back(document);
  if (onMakeReport) onMakeReport(document);
  return answer;
}

class ReportStartOffer::Factory final : public kvo::com::ComObject<IClassFactory> {
 public:
  explicit Factory(FakeReportStart* report) : report_(report) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Counts requests for an unsupported interface too, but not refused aggregation.
    ++creations;
    return report_->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int creations = 0;

 private:
  ComPtr<FakeReportStart> report_;
};

ReportStartOffer::ReportStartOffer()
    : report_(kvo::com::MakeObject<FakeReportStart>()),
      factory_(kvo::com::MakeObject<Factory>(report_.Get())) {
  CoRegisterClassObject(kvo::print::CLSID_ReportStart, factory_.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie_);
}

ReportStartOffer::~ReportStartOffer() {
  if (cookie_) CoRevokeClassObject(cookie_);
}

int ReportStartOffer::creations() const { return factory_->creations; }

}  // namespace kvo::fakes
