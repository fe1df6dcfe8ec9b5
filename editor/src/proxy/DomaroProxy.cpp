// The proxy library of the editor's document: what a client program loads
// to create "Document.KVO". Each document it creates is served by an
// editor process of its own, which it starts.

#include <filesystem>

#include "kvo/com/DispatchProxy.h"
#include "kvo/com/Module.h"
#include "kvo/editor/DocumentClass.h"

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kvo::com::MakeGuid(kvo::editor::kDocumentClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  kvo::com::DispatchClass cls{clsid, {}};
  if (const auto folder = kvo::editor::AutomationFolder()) cls.log = kvo::editor::AutomationLog(*folder);
  return kvo::com::GetDispatchProxyClassObject(cls, riid, ppv);
}

KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); }

// The class is served by the editor beside this library.
KVO_COM_EXPORT HRESULT DllRegisterServer() {
  const std::filesystem::path self = kvo::com::ThisModulePath();
  return kvo::editor::RegisterDocumentClass(self.parent_path() / kvo::editor::kEditorProgramName, self);
}

KVO_COM_EXPORT HRESULT DllUnregisterServer() { return kvo::editor::UnregisterDocumentClass(); }
