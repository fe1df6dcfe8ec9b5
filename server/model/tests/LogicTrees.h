#pragma once
// Building programs from the library's own element classes: integers,
// conditions that hold or not, actions that count, containers and
// programs, put together under a folder.

#include <gtest/gtest.h>

#include <string>

#include "TestElements.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Int.h"
#include "kvo/server/Module.h"

namespace kvo::testkit {

inline kvo::com::ComPtr<IBasic> New(REFCLSID clsid, const std::string& text, LONG type = 0, LONG mainType = 0) {
  kvo::com::ComPtr<IBasic> e;
  EXPECT_EQ(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid()), S_OK);
  if (!e) return e;
  auto* b = kvo::server::AsBasic(e.Get());
  b->SetText(text);
  if (type) b->SetType(type);
  b->SetMainType(mainType);
  return e;
}

inline void Add(IBasic* parent, IBasic* child) { ASSERT_EQ(parent->InsertChild(child, nullptr), S_OK); }

// An integer with the bounds 0 to 1000.
inline kvo::com::ComPtr<IBasic> Integer(const std::string& name, const char* value = "0") {
  auto e = New(kvo::server::CLSID_Int, name, kvo::elem::TypeInteger);
  kvo::server::AsBasic(e.Get())->SetIniString("|0|1000|");
  e->put_Value(kvo::com::Bstr::FromAnsi(value).Get());
  return e;
}

inline LONG RunOf(IBasic* e) {
  kvo::com::Variant v;
  if (auto r = kvo::com::QueryAs<IRes>(e)) r->GetRunValue(&v);
  return v.ToI4().value_or(-999);
}

// A condition on the resource that always holds (155) or never (20).
inline kvo::com::ComPtr<IBasic> Condition(IBasic* resource, bool holds, const std::string& name) {
  auto c = New(kvo::server::CLSID_Condition, name, kvo::elem::TypeCondition,
               holds ? kvo::server::intmethod::Always : kvo::server::intmethod::Nothing);
  c->put_Link(resource);
  return c;
}

// An action that adds one to the integer.
inline kvo::com::ComPtr<IBasic> Increment(IBasic* integer, const std::string& name) {
  auto a = New(kvo::server::CLSID_Action, name, kvo::elem::TypeAction, kvo::server::intmethod::Increment);
  a->put_Link(integer);
  return a;
}

inline kvo::com::ComPtr<IBasic> Conditions(LONG logic, const std::string& name = "betingelser") {
  return New(kvo::server::CLSID_Conditions, name, kvo::elem::TypeConditions, logic);
}

// An actions container of a branch: 1 or 2 then, 0 else.
inline kvo::com::ComPtr<IBasic> Actions(LONG branch, const std::string& name = "handlinger") {
  return New(kvo::server::CLSID_Actions, name, kvo::elem::TypeActions, branch);
}

inline kvo::com::ComPtr<IBasic> Program(LONG type, const std::string& name) {
  return New(kvo::server::CLSID_Application, name, type);
}

}  // namespace kvo::testkit
