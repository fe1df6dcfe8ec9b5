#pragma once
// Element classes that take part in records, created by class identifier
// the way the file manager creates them. The folder and the project borrow
// their real class identifiers, so records built byte by byte as the
// original tools write them read into these stand-ins for as long as the
// library has no class of its own for them (the library's own class table
// is asked first).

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

// The project root: its record of versions 1 to 4 and the identifiers it
// hands out. Fresh project identifiers are marked with fixed values.
class StoredProject : public kvo::com::ComExtend<Folder, IProject> {
 public:
  static constexpr LONG kFreshId1 = 0x11111111;
  static constexpr LONG kFreshId2 = 0x22222222;
  LONG counter = 0, id1 = 0, id2 = 0;

  StoredProject() { SetClassId(kvo::server::CLSID_Project); }

  HRESULT CreateUniqueId(LONG type, LONG* id) override {
    *id = (++counter << 8) | type;
    return S_OK;
  }
  HRESULT CreateUniqueIdEx(LONG type, LONG mainType, LONG* id) override {
    return CreateUniqueId(mainType == 3 ? 121 : mainType == 4 ? 122 : type, id);
  }
  HRESULT ResetUniqueId() override {
    counter = 0;
    return S_OK;
  }
  HRESULT GetProjectId(LONG* id) override {
    *id = id1;
    return S_OK;
  }
  HRESULT GetProjectId2(LONG* id) override {
    *id = id2;
    return S_OK;
  }
  HRESULT SetProjectId1() override {
    id1 = kFreshId1;
    return S_OK;
  }
  HRESULT SetProjectId2() override {
    id2 = kFreshId2;
    return S_OK;
  }
  HRESULT GetProjectInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetProjectInfoEx(T_ProjectFileInfo*) override { return E_NOTIMPL; }
  HRESULT SetModifiedDate(DATE) override { return E_NOTIMPL; }

  LONG TextRecordVersion() const override { return 4; }
  HRESULT SaveFields(IArchive* a) override {
    a->WriteLong(Id());
    a->WriteLong(counter);
    a->WriteLong(id1);
    return a->WriteLong(id2);
  }
  HRESULT LoadFields(IArchive* a, LONG version) override {
    LONG id = -1;
    auto read = [&](LONG& v) { return SUCCEEDED(a->ReadLong(&v)); };
    switch (version) {
      case 1:
        return S_OK;
      case 2:
        if (!read(id) || !read(counter)) return E_FAIL;
        SetID(id);
        SetProjectId1();
        SetProjectId2();
        return S_OK;
      case 3:
      case 4:
        if (!read(id) || !read(counter) || !read(id1) || !read(id2)) return E_FAIL;
        SetID(id);
        if (version == 3) {
          counter = 0;
          SetProjectId1();
          SetProjectId2();
        }
        return S_OK;
      default:
        return E_FAIL;
    }
  }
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

// Lines joined with CR LF after each, as the original tools write files.
std::string Crlf(const std::vector<std::string>& lines);

}  // namespace kvo::testkit
