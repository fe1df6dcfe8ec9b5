// The report command: kvoprint documents the open project. kvoprint shows
// its template chooser and writes the report before MakeReport returns.

#include "kvo/com/Activation.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CmdBase.h"

namespace kvo::server {

using kvo::com::ComPtr;

namespace {

// In-process, handler, local and remote servers.
constexpr CLSCTX kReportContext = 23;

class CCmdRapport final : public CCmdBase {
 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    // Made as IUnknown first: a server outside the process is running once
    // it has answered, and only then asked for the report interface.
    ComPtr<IUnknown> object;
    CoCreateInstance(kvo::print::CLSID_ReportStart, nullptr, kReportContext, IUnknown::iid, object.PutVoid());
    ComPtr<IReportStart> report;
    if (object) object->QueryInterface(IReportStart::iid, report.PutVoid());
    // Without kvoprint, or when the user cancels its chooser, nothing shows.
    if (report && SUCCEEDED(report->MakeReport(Document()))) ShowStatusText();
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdRapport, &kvo::com::CreateObject<CCmdRapport>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
