#pragma once
// The model's classes offered by class identifier while the object lives,
// as the installed library would offer them through the registry.

#include <initializer_list>
#include <vector>

#include "kvo/com/Activation.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::testing {

class ServerClasses {
 public:
  explicit ServerClasses(std::initializer_list<CLSID> classes) {
    for (const CLSID& clsid : classes) {
      kvo::com::ComPtr<IClassFactory> factory;
      DWORD cookie = 0;
      if (kvo::server::GetServerClassObject(clsid, factory.ReleaseAndGetAddressOf()) == S_OK &&
          CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK) {
        cookies_.push_back(cookie);
      }
    }
  }
  ~ServerClasses() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }
  ServerClasses(const ServerClasses&) = delete;
  ServerClasses& operator=(const ServerClasses&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

// The walker alone, which most of the model's users need.
class WalkerClass : public ServerClasses {
 public:
  WalkerClass() : ServerClasses({kvo::server::CLSID_VisitAll}) {}
};

}  // namespace kvo::testing
