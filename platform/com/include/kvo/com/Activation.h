#pragma once
// Creating objects by class identifier. In-process classes are found under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32: that library is loaded once
// (never unloaded) and its DllGetClassObject asked. A class registered as a
// local server (LocalServer32) is served through the client-side library
// named by that key's "ProxyLibrary" value, whose DllGetClassObject connects
// to the server program. Class objects that a process registers itself
// (CoRegisterClassObject) are found first.

#include <string>
#include <string_view>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Unknown.h"

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr CLSCTX CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Apartments need no set-up here; these exist so callers keep their shape.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID riid, void** ppv);

// HKEY_CLASSES_ROOT\<ProgID>\CLSID (following CurVer when the key has no
// CLSID of its own). CO_E_CLASSSTRING when not registered or malformed.
HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
// HKEY_CLASSES_ROOT\CLSID\{...}\ProgID.
HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId);

// Class objects offered by this process, found before the registry.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, CLSCTX context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

namespace kvo::com {

template <class I>
HRESULT CreateInstance(REFCLSID clsid, ComPtr<I>* out, CLSCTX context = CLSCTX_ALL) {
  if (!out) return E_POINTER;
  return CoCreateInstance(clsid, nullptr, context, I::iid, out->PutVoid());
}

// A class object this process registered (CoRegisterClassObject), never
// one from the registry: what a local server hands its clients. One
// registered with REGCLS_SINGLEUSE is handed out once, then withdrawn, so
// the next client starts a server of its own. CLASS_E_CLASSNOTAVAILABLE
// when there is none.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// The path of the library or program registered for a class (InprocServer32
// or LocalServer32 default value); empty when none.
std::string RegisteredServerPath(REFCLSID clsid, CLSCTX context);

}  // namespace kvo::com
