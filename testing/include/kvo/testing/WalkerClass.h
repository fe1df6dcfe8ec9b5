#pragma once
// The model's walker, offered by class identifier while the object lives,
// as the installed library would offer it through the registry.

#include "kvo/com/Activation.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::testing {

class WalkerClass {
 public:
  WalkerClass() {
    kvo::com::ComPtr<IClassFactory> factory;
    if (kvo::server::GetServerClassObject(kvo::server::CLSID_VisitAll, factory.ReleaseAndGetAddressOf()) == S_OK) {
      CoRegisterClassObject(kvo::server::CLSID_VisitAll, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                            &cookie_);
    }
  }
  ~WalkerClass() {
    if (cookie_) CoRevokeClassObject(cookie_);
  }
  WalkerClass(const WalkerClass&) = delete;
  WalkerClass& operator=(const WalkerClass&) = delete;

 private:
  DWORD cookie_ = 0;
};

}  // namespace kvo::testing
