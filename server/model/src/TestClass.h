#pragma once
// The diagnostic class Test: shows a text in a message box.

#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

class CTest : public kvo::com::ComObject<ITest> {
 public:
  HRESULT Hejsa(BSTR text) override;
};

}  // namespace kvo::server
