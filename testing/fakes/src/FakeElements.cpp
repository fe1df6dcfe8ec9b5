/*
 * Describes the attributes of a flag element and makes that element creatable through COM for as
 * long as a FakeElementClasses object lives.
 */
#include "kvo/fakes/FakeElements.h"

#include "kvo/com/Activation.h"

namespace kvo::fakes {

using kvo::server::CXmlElementDesc;
using kvo::server::TagRow;
namespace xmlattr = kvo::server::xmlattr;

std::atomic<int>& LiveFakeElements() {
  // A local static is set up on first use, so the counter is ready even for objects built during
  // static initialisation.
  static std::atomic<int> live{0};
  return live;
}

namespace fakedecl {

void Flag(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Id(d);
  xmlattr::Name(d);
  xmlattr::Flags(d);
  xmlattr::Icon(d);
  xmlattr::Note(d);
  xmlattr::Value(d, "inivalue");
  xmlattr::IniString(d);
  xmlattr::HelpId(d);
  xmlattr::Access(d);
}

}  // namespace fakedecl

FakeElementClasses::FakeElementClasses() {
  auto offer = [&](REFCLSID clsid, kvo::com::CreatorFn create) {
    auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(create);
    DWORD cookie = 0;
    // Only successful registrations leave a cookie, so the destructor revokes nothing else.
    if (CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK)
      cookies_.push_back(cookie);
  };
  offer(kvo::server::CLSID_Bool, &kvo::com::CreateObject<FakeFlag>);
}

FakeElementClasses::~FakeElementClasses() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
}

}  // namespace kvo::fakes
