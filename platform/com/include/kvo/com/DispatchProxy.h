#pragma once
// The client's side of automation objects served by a local server (the
// proxy library of such a class). Every object created starts a server
// process of its own (a class registered for multiple instances): the
// program registered under the class's LocalServer32 key, with the words of
// its "Arguments" value (else "-Embedding"). The stand-in it returns has the
// IDispatch methods, answered across the socket (kvo/com/DispatchWire.h),
// and the dispatch interfaces the server names. Releasing it, or the end of
// the client program, ends the connection, and the server releases the
// object.

#include <chrono>
#include <filesystem>

#include "kvo/com/Unknown.h"

namespace kvo::com {

struct DispatchClass {
  CLSID clsid;
  // The server's log, named to the user when the server does not start.
  std::filesystem::path log;
  // How long a start may take before the client gives up.
  std::chrono::milliseconds startWait{30000};
};

// The class object (IClassFactory) for such a class: what the proxy
// library's DllGetClassObject returns.
HRESULT GetDispatchProxyClassObject(const DispatchClass& cls, REFIID riid, void** ppv);

}  // namespace kvo::com
