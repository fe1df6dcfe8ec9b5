#include "TestClass.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/Message.h"

namespace kvo::server {

HRESULT CTest::Hejsa(BSTR text) {
  return detail::Guarded([&] {
    // A null text shows an empty box.
    ShowMessage(detail::Ansi(text), MbOk);
    return S_OK;
  });
}

}  // namespace kvo::server
