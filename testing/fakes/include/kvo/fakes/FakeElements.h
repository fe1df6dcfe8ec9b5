#pragma once
// Stand-ins for element classes that later parts of the project model
// build: the folder, the flag, the programs with their containers, and the
// action. Each carries its real class identifier, its class's tag rows and
// the XML attributes its class declares, so that project files can be
// written and read before those classes exist. While a FakeElementClasses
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
void Common(kvo::server::TagRow& row);      // id, name, flags, icon, note, helpid
void Flag(kvo::server::TagRow& row);        // and inivalue, inistring, access
void Action(kvo::server::TagRow& row);      // and link1, link2, method
void Actions(kvo::server::TagRow& row);     // and type (the branch, hexadecimal)
void Conditions(kvo::server::TagRow& row);  // and inistring, type (AND | OR)
}  // namespace fakedecl

// Simple: the folders; Application: the four kinds of program; Events:
// the events container.
using FakeFolder = FakeElement<kvo::server::CLSID_Simple, &fakedecl::Common>;
using FakeProgram = FakeElement<kvo::server::CLSID_Application, &fakedecl::Common>;
using FakeEvents = FakeElement<kvo::server::CLSID_Events, &fakedecl::Common>;
using FakeAction = FakeElement<kvo::server::CLSID_Action, &fakedecl::Action>;

// Bool: read with MainType 10, or 1 when "access" says read-only.
class FakeFlag : public FakeElement<kvo::server::CLSID_Bool, &fakedecl::Flag> {
 protected:
  LONG StartingMainType() const override { return 10; }
};

// Actions: its row stands for any type; read back it is type 102.
class FakeActions : public FakeElement<kvo::server::CLSID_Actions, &fakedecl::Actions> {
 public:
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
};

// Conditions: "type" is "AND" for MainType 0, "OR" for 1, left out
// otherwise; any other text read is refused.
using FakeConditions = FakeElement<kvo::server::CLSID_Conditions, &fakedecl::Conditions>;

// Offers the stand-ins by class identifier for the life of the object.
class FakeElementClasses {
 public:
  FakeElementClasses();
  ~FakeElementClasses();
  FakeElementClasses(const FakeElementClasses&) = delete;
  FakeElementClasses& operator=(const FakeElementClasses&) = delete;

  // The literal defaults of the stand-ins' tags are as in a fresh process:
  // empty until the next document written takes them again.
  static void ForgetLiteralDefaults();

 private:
  std::vector<DWORD> cookies_;
};

}  // namespace kvo::fakes
