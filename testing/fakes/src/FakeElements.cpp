#include "kvo/fakes/FakeElements.h"

#include "kvo/com/Activation.h"
#include "kvo/interfaces/ElementTypes.h"

namespace kvo::fakes {

using kvo::server::CBasic;
using kvo::server::CXmlAttrDesc;
using kvo::server::CXmlElementDesc;
using kvo::server::TagRow;
namespace xmlattr = kvo::server::xmlattr;

std::atomic<int>& LiveFakeElements() {
  static std::atomic<int> live{0};
  return live;
}

namespace {

std::string GetLogic(CBasic& e, bool& present, LONG) {
  present = e.MainType() == 0 || e.MainType() == 1;
  return e.MainType() == 0 ? "AND" : e.MainType() == 1 ? "OR" : "";
}
bool SetLogic(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  if (a.parsedText == "AND") {
    e.SetMainType(0);
  } else if (a.parsedText == "OR") {
    e.SetMainType(1);
  } else {
    return false;
  }
  return true;
}

}  // namespace

namespace fakedecl {

void Common(TagRow& row) { xmlattr::Common(row.descriptor); }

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

void Action(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Common(d);
  xmlattr::Link1(d);
  xmlattr::Link2(d);
  xmlattr::MainTypeNumber(d, "method", kvo::server::XmlValueKind::Hex);
}

void Actions(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Common(d);
  xmlattr::MainTypeNumber(d, "type", kvo::server::XmlValueKind::Hex);
}

void Conditions(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Common(d);
  xmlattr::IniString(d);
  d.DeclareEnumeration("type", "(AND | OR)", &GetLogic, &SetLogic);
}

}  // namespace fakedecl

HRESULT FakeActions::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  const HRESULT hr = FakeElement::LoadXml(tag, attributes);
  SetType(kvo::elem::TypeActions);
  return hr;
}

FakeElementClasses::FakeElementClasses() {
  auto offer = [&](REFCLSID clsid, kvo::com::CreatorFn create) {
    auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(create);
    DWORD cookie = 0;
    if (CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK)
      cookies_.push_back(cookie);
  };
  offer(kvo::server::CLSID_Simple, &kvo::com::CreateObject<FakeFolder>);
  offer(kvo::server::CLSID_Application, &kvo::com::CreateObject<FakeProgram>);
  offer(kvo::server::CLSID_Events, &kvo::com::CreateObject<FakeEvents>);
  offer(kvo::server::CLSID_Action, &kvo::com::CreateObject<FakeAction>);
  offer(kvo::server::CLSID_Bool, &kvo::com::CreateObject<FakeFlag>);
  offer(kvo::server::CLSID_Actions, &kvo::com::CreateObject<FakeActions>);
  offer(kvo::server::CLSID_Conditions, &kvo::com::CreateObject<FakeConditions>);
}

FakeElementClasses::~FakeElementClasses() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
}

void FakeElementClasses::ForgetLiteralDefaults() {
  auto forget = [](kvo::server::ElementTagTable& table) {
    for (TagRow& row : table.Rows()) {
      row.defaultsFetched = false;
      for (CXmlAttrDesc& a : row.descriptor.Attributes()) {
        if (a.defaultKind != kvo::server::XmlDefaultKind::Literal) continue;
        a.defaultText.clear();
        a.defaultNumber = 0;
      }
    }
  };
  forget(FakeFolder::Tags());
  forget(FakeProgram::Tags());
  forget(FakeEvents::Tags());
  forget(FakeAction::Tags());
  forget(FakeFlag::Tags());
  forget(FakeActions::Tags());
  forget(FakeConditions::Tags());
}

}  // namespace kvo::fakes
