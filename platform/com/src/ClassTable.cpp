// Compiled into each component library on its own (hidden symbols): the
// class table must count and locate the library it belongs to.

#include "kvo/com/Module.h"

namespace kvo::com {

// Each entry has its factory slot at the same index, empty until the class is first asked for. The
// slots are counted from entries_, not from the parameter, which has been moved from by then.
ClassTable::ClassTable(std::vector<ClassEntry> entries, std::optional<GUID> typeLib)
    : entries_(std::move(entries)), factories_(entries_.size()), typeLib_(typeLib) {}

void ClassTable::Add(const ClassEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  factories_.emplace_back();
}

HRESULT ClassTable::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].clsid != clsid) continue;
      if (!factories_[i]) {
        // Made on the first request and kept, so later requests share one factory. If this fails,
        // the slot stays empty and the next request tries again.
        factories_[i] = MakeObject<ClassFactory>(entries_[i].create);
        if (!factories_[i]) return E_OUTOFMEMORY;
      }
      factory = factories_[i];
      break;
    }
  }
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, ppv);
}

HRESULT ClassTable::RegisterServer(const std::string& modulePath) const {
  const std::string path = modulePath.empty() ? ThisModulePath() : modulePath;
  // Stops at the first failure; the classes before it stay registered.
  for (const auto& e : entries_) {
    ClassRegistration r;
    r.clsid = e.clsid;
    r.progId = e.progId ? e.progId : "";
    r.versionIndependentProgId = e.versionIndependentProgId ? e.versionIndependentProgId : "";
    r.description = e.description ? e.description : "";
    r.threadingModel = e.threadingModel ? e.threadingModel : "";
    r.inprocServer = path;
    r.typeLib = typeLib_;
    HRESULT hr = RegisterClass(r);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Goes on after a failure so that the other classes are still removed, and returns the first
// failure.
HRESULT ClassTable::UnregisterServer() const {
  HRESULT result = S_OK;
  for (const auto& e : entries_) {
    HRESULT hr = UnregisterClass(e.clsid, e.progId ? e.progId : "",
                                 e.versionIndependentProgId ? e.versionIndependentProgId : "");
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace kvo::com
