// The module of libkvocore.so: its one class and the four entry points.

#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Module.h"

namespace {

using kvo::com::ClassTable;

ClassTable& Table() {
  static ClassTable table({{kvo::server::CLSID_CmdHandler, "kvocore.CmdHandler.1", "kvocore.CmdHandler",
                            "CmdHandler Class", "Apartment",
                            &kvo::com::CreateObject<kvo::cmdhandler::CCmdHandler>}});
  return table;
}

}  // namespace

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return Table().GetClassObject(clsid, riid, ppv);
}
KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return ClassTable::CanUnloadNow(); }
KVO_COM_EXPORT HRESULT DllRegisterServer() { return Table().RegisterServer(); }
KVO_COM_EXPORT HRESULT DllUnregisterServer() { return Table().UnregisterServer(); }
