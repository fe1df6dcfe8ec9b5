#pragma once
// Element classes that take part in records, created by class identifier
// the way the file manager creates them. The folder carries the real
// folder's class identifier, so what it stores reads back as the
// library's own folder (and records built byte by byte as files in the
// field are written read into that class); the project root is the
// library's own too.

#include <string>
#include <vector>

#include "TestElements.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/ServerClasses.h"

namespace kvo::testkit {

inline constexpr CLSID CLSID_TestValue = kvo::com::MakeGuid("{7D0A3C51-94E2-4B6F-8C1D-2E5F60A7B802}");
inline constexpr CLSID CLSID_TestLogic = kvo::com::MakeGuid("{7D0A3C51-94E2-4B6F-8C1D-2E5F60A7B803}");
inline constexpr CLSID CLSID_TestLink = kvo::com::MakeGuid("{7D0A3C51-94E2-4B6F-8C1D-2E5F60A7B804}");

// Writes Link and Link2 as references before the unique id, and reads
// them back into the links.
template <class Base>
class WithRefs : public Base {
 public:
  HRESULT SaveFields(IArchive* a) override {
    a->WriteRef(this->LinkPtr());
    a->WriteRef(this->Link2Ptr());
    return Base::SaveFields(a);
  }
  HRESULT LoadFields(IArchive* a, LONG version) override {
    IBasic* link = nullptr;
    IBasic* link2 = nullptr;
    if (FAILED(a->ReadRef(&link)) || FAILED(a->ReadRef(&link2))) return E_FAIL;
    this->put_Link(link);
    this->put_Link2(link2);
    return Base::LoadFields(a, version);
  }
};

class StoredFolder : public Folder {
 public:
  StoredFolder() { SetClassId(kvo::server::CLSID_Simple); }
};

class StoredValue : public IntValue {
 public:
  StoredValue() { SetClassId(CLSID_TestValue); }
};

class StoredLogic : public WithRefs<Logic> {
 public:
  StoredLogic() { SetClassId(CLSID_TestLogic); }
};

// A link between resources (type 44 or 45 in the tests): Link2 is its far end.
class StoredLink : public WithRefs<ForwardLink> {
 public:
  StoredLink() { SetClassId(CLSID_TestLink); }
};

// Offers the classes above by class identifier for the life of the object.
class StoredClasses {
 public:
  StoredClasses();
  ~StoredClasses();
  StoredClasses(const StoredClasses&) = delete;
  StoredClasses& operator=(const StoredClasses&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

// The tree below and including root as text, one line per element in
// pre-order: depth, class, the texts, the numbers, and the links as
// pre-order positions within the tree ("out" for an element outside it).
std::string DumpTree(IBasic* root);

// Lines joined with CR LF after each, as files in the field are written.
std::string Crlf(const std::vector<std::string>& lines);

}  // namespace kvo::testkit
