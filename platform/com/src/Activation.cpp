/*
 * Finds class objects by CLSID and creates objects through them. A request looks first among the
 * class objects registered in this process, then in the registry, which names a library whose
 * DllGetClassObject is called; a local server is reached the same way, through its proxy library.
 * The registrations, the cookie counter and the loaded entry points share one mutex. Interface
 * queries and object creation run after it is dropped, so that their code can come back here
 * without a deadlock.
 */
#include "kvo/com/Activation.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "kvo/registry/Registry.h"
#include "kvo/sys/Hooks.h"

namespace {

using kvo::com::ComPtr;
using kvo::com::GuidToString;
using kvo::reg::Hive;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

struct Registered {
  CLSID clsid;
  ComPtr<IUnknown> object;
  DWORD flags = REGCLS_MULTIPLEUSE;
};

struct ActivationState {
  std::mutex mutex;
  std::map<DWORD, Registered> classObjects;
  // Counts up from 1 under the lock. The map is searched in this order, so among several
  // registrations of one class the oldest is found first.
  DWORD nextCookie = 1;
  // Libraries stay loaded for the life of the process: objects and class
  // factories of theirs may be alive anywhere.
  std::unordered_map<std::string, GetClassObjectFn> libraries;
};

ActivationState& State() {
  static ActivationState s;
  return s;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

HRESULT LoadEntryPoint(const std::string& path, GetClassObjectFn* fn) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (auto it = s.libraries.find(path); it != s.libraries.end()) {
    *fn = it->second;
    return S_OK;
  }
  std::error_code ec;
  // Checked before dlopen so that a missing file and a file that does not load give different
  // results. This overload does not throw; a path that cannot be examined counts as missing.
  if (!std::filesystem::exists(path, ec)) {
    kvo::sys::Trace("component library not found: " + path);
    return CO_E_DLLNOTFOUND;
  }
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
  // libraries' symbols apart, since they export the same DllGetClassObject.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    kvo::sys::Trace("cannot load " + path + ": " + (why ? why : "?"));
    return CO_E_ERRORINDLL;
  }
  auto entry = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!entry) {
    kvo::sys::Trace(path + " has no DllGetClassObject");
    return CO_E_ERRORINDLL;
  }
  s.libraries.emplace(path, entry);
  *fn = entry;
  return S_OK;
}

HRESULT FromLibrary(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
  GetClassObjectFn entry = nullptr;
  HRESULT hr = LoadEntryPoint(path, &entry);
  if (FAILED(hr)) return hr;
  return entry(clsid, riid, ppv);
}

}  // namespace

// No state is kept per thread, and nothing below depends on these calls having been made.
HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> own;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    for (auto& [cookie, entry] : s.classObjects) {
      if (entry.clsid == clsid) {
        // The copy holds its own reference, so a revoke on another thread cannot destroy the
        // object before the query below.
        own = entry.object;
        break;
      }
    }
  }
  if (own) return own->QueryInterface(riid, ppv);

  const std::string key = ClassKey(clsid);
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    auto path = kvo::reg::GetString(Hive::ClassesRoot, key + "\\InprocServer32", "");
    if (path && !path->empty()) return FromLibrary(*path, clsid, riid, ppv);
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    const std::string local = key + "\\LocalServer32";
    if (kvo::reg::KeyExists(Hive::ClassesRoot, local)) {
      auto proxy = kvo::reg::GetString(Hive::ClassesRoot, local, "ProxyLibrary");
      // The key alone says that the class is registered, so a missing proxy is reported as a
      // server failure, not as an unregistered class.
      if (!proxy || proxy->empty()) return CO_E_SERVER_EXEC_FAILURE;
      return FromLibrary(*proxy, clsid, riid, ppv);
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = GUID_NULL;
  // A ProgID names one key; it must not reach into other keys.
  if (progId.empty() || progId.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
  std::string key(progId);
  // The second round follows one CurVer link: a key X.App without a CLSID whose CurVer is X.App.2
  // is looked up again as X.App.2. The limit also ends a CurVer that points to itself.
  for (int hop = 0; hop < 2; ++hop) {
    if (auto text = kvo::reg::GetString(Hive::ClassesRoot, key + "\\CLSID", "")) {
      return SUCCEEDED(CLSIDFromString(*text, clsid)) ? S_OK : CO_E_CLASSSTRING;
    }
    auto current = kvo::reg::GetString(Hive::ClassesRoot, key + "\\CurVer", "");
    if (!current || current->empty() || current->find('\\') != std::string::npos) break;
    key = *current;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId) {
  if (!progId) return E_POINTER;
  auto text = kvo::reg::GetString(Hive::ClassesRoot, ClassKey(clsid) + "\\ProgID", "");
  if (!text) return REGDB_E_CLASSNOTREG;
  *progId = *text;
  return S_OK;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, CLSCTX, DWORD flags, DWORD* cookie) {
  if (!classObject || !cookie) return E_INVALIDARG;
  auto& s = State();
  std::lock_guard lock(s.mutex);
  *cookie = s.nextCookie++;
  s.classObjects.emplace(*cookie, Registered{clsid, ComPtr<IUnknown>(classObject), flags});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  // Declared before the lock, so it is destroyed after the unlock: a final Release may run code
  // that takes this mutex again.
  ComPtr<IUnknown> released;
  auto& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.classObjects.find(cookie);
  if (it == s.classObjects.end()) return E_INVALIDARG;
  released = std::move(it->second.object);
  s.classObjects.erase(it);
  return S_OK;
}

namespace kvo::com {

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> object;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    for (auto it = s.classObjects.begin(); it != s.classObjects.end(); ++it) {
      if (it->second.clsid != clsid) continue;
      object = it->second.object;
      // A single-use registration goes with its first lookup here, and its cookie can then no
      // longer be revoked. The local reference keeps the object from being destroyed under the
      // lock.
      if (it->second.flags == REGCLS_SINGLEUSE) s.classObjects.erase(it);
      break;
    }
  }
  if (!object) return CLASS_E_CLASSNOTAVAILABLE;
  return object->QueryInterface(riid, ppv);
}

// Only reads the registry. For a local server the result is the key's default value, not the
// ProxyLibrary that CoGetClassObject loads.
std::string RegisteredServerPath(REFCLSID clsid, CLSCTX context) {
  const std::string key = ClassKey(clsid);
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    if (auto p = reg::GetString(Hive::ClassesRoot, key + "\\InprocServer32", ""); p && !p->empty()) return *p;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    if (auto p = reg::GetString(Hive::ClassesRoot, key + "\\LocalServer32", ""); p && !p->empty()) return *p;
  }
  return {};
}

}  // namespace kvo::com
