// The module of libkvolink.so: its class table and entry points.

#include "kvo/access/KvoStatus.h"
#include "kvo/com/Module.h"

namespace {

kvo::com::ClassTable& Classes() {
  static kvo::com::ClassTable table({
      {kvo::link::CLSID_KVOStatus, kvo::link::kStatusProgId, kvo::link::kStatusVersionIndependentProgId,
       kvo::link::kStatusDescription, "Free", &kvo::com::CreateObject<kvo::access::CKVOStatus>},
  });
  return table;
}

}  // namespace

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return Classes().GetClassObject(clsid, riid, ppv);
}
KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); }
KVO_COM_EXPORT HRESULT DllRegisterServer() { return Classes().RegisterServer(); }
KVO_COM_EXPORT HRESULT DllUnregisterServer() { return Classes().UnregisterServer(); }
