// The controller element and the I/O modules: module numbers, deletable
// halves, addresses, and the place an undone address change restores.

#include <gtest/gtest.h>

#include "LogicTrees.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Controller.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
using kvo::server::CLSID_Module;

namespace {

// The address range is set by SetIoRange, not by New, so the tests below depend on that call being
// accepted. If the object is no CModule, the && stops before the null pointer is used, the
// expectation fails, and the element is still returned.
ComPtr<IBasic> Module(LONG type, LONG offset, LONG count, const std::string& name = "m") {
  auto m = New(CLSID_Module, name, type, count);
  auto* module = dynamic_cast<kvo::server::CModule*>(m.Get());
  EXPECT_TRUE(module && module->SetIoRange(offset, count));
  return m;
}

std::string ValueOf(IBasic* e) {
  Bstr v;
  e->get_Value(v.Out());
  return v.Ansi();
}

TEST(Controller, ModuleNumbers) {
  struct Case {
    LONG type, offset, count;
    const char* number;
  };
  // An input module spans 16 addresses and may be split in halves A and B: offset 24 is the second
  // module's upper half, so "2B". An output module spans 8: offset 40 gives 40 / 8 + 1 = 6, and 16
  // addresses from 48 cover two of them, "7+8".
  const Case cases[] = {
      {elem::TypeInputModule, 24, 8, "2B"},  {elem::TypeInputModule, 16, 8, "2A"},
      {elem::TypeInputModule, 32, 16, "3"},  {elem::TypeInputModule, 0, 8, "1A"},
      {elem::TypeOutputModule, 40, 8, "6"},  {elem::TypeOutputModule, 48, 16, "7+8"},
      {elem::TypeOutputModule, 0, 16, "1+2"},
  };
  for (const Case& c : cases) {
    auto m = Module(c.type, c.offset, c.count);
    EXPECT_EQ(ValueOf(m.Get()), c.number) << c.offset << "/" << c.count;
    EXPECT_EQ(kvo::server::IoAddressOf(m.Get()), c.offset);
  }
  // A type that is no I/O module has no number, even with a valid offset and count.
  EXPECT_FALSE(kvo::server::ModuleNumber(elem::TypeController, 0, 8));
}

TEST(Controller, OnlyTheFirstHalfBeforeItsSecondHalfKeepsItsFlags) {
  struct Case {
    LONG type, offset, count, nextOffset;
    bool deletable;
  };
  // A nextOffset of -1 means that no module follows. Only an input half at 0 with its other half
  // at 8 loses the delete flag; a second half, a whole module of 16, a half standing alone and an
  // output module keep it.
  const Case cases[] = {
      {elem::TypeInputModule, 0, 8, 8, false},   {elem::TypeInputModule, 8, 8, 16, true},
      {elem::TypeInputModule, 0, 16, 16, true},  {elem::TypeInputModule, 0, 8, -1, true},
      {elem::TypeOutputModule, 0, 8, 8, true},
  };
  for (const Case& c : cases) {
    auto parent = New(kvo::server::CLSID_Simple, "moduler", elem::TypeInputModules);
    auto m = Module(c.type, c.offset, c.count);
    Add(parent.Get(), m.Get());
    if (c.nextOffset >= 0) Add(parent.Get(), Module(c.type, c.nextOffset, 8).Get());
    // The -1 makes sure that the 0 expected below was written by GetTreeInfo and is not just the
    // starting value.
    LONG flags = 0, treeFlags = -1;
    m->get_flags(&flags);
    EXPECT_EQ((flags & elem::FlagDelete) != 0, c.deletable) << c.offset << "/" << c.nextOffset;
    m->GetTreeInfo(0, nullptr, &treeFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(treeFlags, 0);
  }
}

TEST(Controller, PropertiesPutTheModuleBackInItsPlace) {
  auto parent = New(kvo::server::CLSID_Simple, "moduler", elem::TypeOutputModules);
  auto a = Module(elem::TypeOutputModule, 0, 8, "a"), b = Module(elem::TypeOutputModule, 8, 8, "b"),
       c = Module(elem::TypeOutputModule, 16, 8, "c");
  for (auto* m : {a.Get(), b.Get(), c.Get()}) Add(parent.Get(), m);
  // The string is taken while a is first at address 0, so it has to carry both the place and the
  // address for the restore below.
  Bstr before;
  ASSERT_EQ(a->get_Properties(before.Out()), S_OK);
  // Moved behind c with a new address, as the dialog does.
  dynamic_cast<kvo::server::CModule*>(a.Get())->SetIoRange(40, 8);
  a->Remove();
  parent->InsertChild(a.Get(), nullptr);
  ASSERT_EQ(a->put_Properties(before.Get()), S_OK);
  ComPtr<IBasic> first;
  parent->get_Child(first.ReleaseAndGetAddressOf());
  EXPECT_EQ(first.Get(), a.Get());
  EXPECT_EQ(ValueOf(a.Get()), "1");
  EXPECT_EQ(kvo::server::IoAddressOf(a.Get()), 0);
}

TEST(Controller, TreeIconAndConnectionState) {
  auto ctrl = New(kvo::server::CLSID_KVOCtrl, "KVO", elem::TypeController);
  ctrl->put_Icon(4);
  ctrl->put_DefaultText(Bstr(u"Styring").Get());
  // Mode 8 shows the icon one higher, 4 becoming 5. The text stays the element's own in both
  // modes, although a default text is set.
  for (LONG mode : {0, 8}) {
    LONG icon = 0;
    Bstr text;
    ctrl->GetTreeInfo(mode, nullptr, nullptr, &icon, nullptr, text.Out(), nullptr, nullptr);
    EXPECT_EQ(icon, mode ? 5 : 4);
    EXPECT_EQ(text.Ansi(), "KVO");
  }
  auto cb = QueryAs<IConnectionStateCallback>(ctrl.Get());
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->ConnectionChange(7), S_OK);
  EXPECT_EQ(dynamic_cast<kvo::server::CKVOCtrl*>(ctrl.Get())->ConnectionState(), 7);
}

}  // namespace
