#pragma once
// Stand-ins for element classes that later parts of the project model
// build (the flag). Each carries its real class identifier, its class's tag
// rows and the XML attributes its class declares, so that project files can
// be written and read before those classes exist. While a FakeElementClasses
// object lives they are offered by class identifier, as the reader and the
// file manager create elements; the library's own classes are asked first,
// so a stand-in steps back once its real class is built.

#include <atomic>

#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Basic.h"
#include "kvo/server/TagTable.h"

namespace kvo::fakes {

// How many stand-in elements are alive, to see that nothing is left behind.
std::atomic<int>& LiveFakeElements();

template <const CLSID& Clsid, void (*Declare)(kvo::server::TagRow&)>
class FakeElement : public kvo::server::CBasic {
 public:
  FakeElement() {
    ++LiveFakeElements();
    SetTagTable(Tags());
  }
  ~FakeElement() override { --LiveFakeElements(); }
  const CLSID& ClassId() const override { return Clsid; }
  static kvo::server::ElementTagTable& Tags() {
    static kvo::server::ElementTagTable table(kvo::server::ClassTagRows(Clsid), Declare);
    return table;
  }
};

namespace fakedecl {
void Flag(kvo::server::TagRow& row);  // id, name, flags, icon, note, inivalue, inistring, helpid, access
}  // namespace fakedecl

// Bool: read with MainType 10, or 1 when "access" says read-only.
class FakeFlag : public FakeElement<kvo::server::CLSID_Bool, &fakedecl::Flag> {
 protected:
  LONG StartingMainType() const override { return 10; }
};

// Offers the stand-ins by class identifier for the life of the object.
class FakeElementClasses {
 public:
  FakeElementClasses();
  ~FakeElementClasses();
  FakeElementClasses(const FakeElementClasses&) = delete;
  FakeElementClasses& operator=(const FakeElementClasses&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

}  // namespace kvo::fakes
