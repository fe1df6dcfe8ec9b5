// A small component library for the activation tests: two creatable
// classes, one whose construction fails, and a class served as the client
// side of a local server.

#include "TestServer.h"

#include "kvo/com/Bstr.h"
#include "kvo/com/Module.h"

namespace {

using namespace kvo::com;

class Counter : public ComObject<ITestCounter, ITestName> {
 public:
  HRESULT Add(LONG amount) override {
    value_ += amount;
    return S_OK;
  }
  HRESULT Get(LONG* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }
  HRESULT Name(char16_t** name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(u"counter");
    return S_OK;
  }

 private:
  LONG value_ = 0;
};

class Failing : public ComObject<ITestCounter> {
 public:
  HRESULT FinalConstruct() override { return E_ACCESSDENIED; }
  HRESULT Add(LONG) override { return S_OK; }
  HRESULT Get(LONG*) override { return S_OK; }
};

// Stands for a proxy: counts from 1000 so tests can tell it apart.
class Remote : public Counter {
 public:
  Remote() { Add(1000); }
};

ClassTable& Table() {
  static ClassTable table({
      {CLSID_TestCounter, "KvoTest.Counter.1", "KvoTest.Counter", "Counter Class", "Both", &CreateObject<Counter>},
      {CLSID_TestFailing, "KvoTest.Failing.1", "KvoTest.Failing", "Failing Class", "Apartment",
       &CreateObject<Failing>},
  });
  return table;
}

ClassTable& ProxyTable() {
  static ClassTable table({{CLSID_TestRemote, nullptr, nullptr, "Remote Class", nullptr, &CreateObject<Remote>}});
  return table;
}

}  // namespace

KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (clsid == CLSID_TestRemote) return ProxyTable().GetClassObject(clsid, riid, ppv);
  return Table().GetClassObject(clsid, riid, ppv);
}
KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return ClassTable::CanUnloadNow(); }
KVO_COM_EXPORT HRESULT DllRegisterServer() { return Table().RegisterServer(); }
KVO_COM_EXPORT HRESULT DllUnregisterServer() { return Table().UnregisterServer(); }
