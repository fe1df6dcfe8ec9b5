#pragma once
// Small element classes on the three base layers, for the tests: a plain
// element, a value element holding an integer, a logic element that counts
// its evaluations and a link that passes updates on to its Link.

#include <atomic>
#include <string>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/server/Basic.h"
#include "kvo/server/Method.h"
#include "kvo/server/Res.h"
#include "kvo/server/Strings.h"

namespace kvo::testkit {

inline constexpr CLSID CLSID_TestElement = kvo::com::MakeGuid("{7D0A3C51-94E2-4B6F-8C1D-2E5F60A7B801}");

// How many test elements are alive, to see when the tree lets one go.
inline std::atomic<int>& LiveElements() {
  static std::atomic<int> n{0};
  return n;
}

// A base layer made concrete, with the base's text record.
template <class Base>
class Element : public Base {
 public:
  Element() { ++LiveElements(); }
  ~Element() override { --LiveElements(); }
  const CLSID& ClassId() const override { return clsid_; }
  void SetClassId(const CLSID& clsid) { clsid_ = clsid; }

  using Base::SetTagTable;
  using Base::TagTable;

 private:
  CLSID clsid_ = CLSID_TestElement;
};

using Folder = Element<kvo::server::CBasic>;

// An integer resource: Value holds the initial value as decimal text.
class IntValue : public Element<kvo::server::CRes> {
 public:
  std::atomic<int> updates{0};

  HRESULT Update(IBasic* src, VARIANT* value, LONG* info, LONG* counter) override {
    ++updates;
    return CRes::Update(src, value, info, counter);
  }
  void SyncValue(LONG bits) override {
    auto lock = LockData();
    const std::string value = Value();
    const auto parsed = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    if (bits & 1) RunValueRef() = kvo::com::Variant(parsed);
    if (bits & 16) InitValueRef() = kvo::com::Variant(parsed);
    std::string text;
    if (bits & 4) text = value;
    if (bits & 8) text = std::to_string(RunValueRef().ToI4().value_or(0));
    if (bits & (4 | 8)) {
      StoreValueText(text);
      SetLogSuffix(kvo::server::FormatText(ValueFormat(), text));
    }
  }
  // Method 1 adds one to the run value; condition 1 holds for a non-zero value.
  bool ExecuteMethod(LONG methodId, IBasic*) override {
    if (methodId != 1) return false;
    auto lock = LockData();
    PrevValueRef() = RunValueRef();
    RunValueRef() = kvo::com::Variant(RunValueRef().ToI4().value_or(0) + 1);
    return true;
  }
  bool EvaluateMethod(LONG methodId, IBasic*) override {
    return methodId == 1 && RunValue().ToI4().value_or(0) != 0;
  }
};

// A logic element; as an event (type 200) it counts the evaluations the
// resource's updates reach it with.
class Logic : public Element<kvo::server::CMethod> {
 public:
  std::atomic<int> evaluations{0};
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override {
    ++evaluations;
    if (counter) --*counter;
    return S_OK;
  }
  using CMethod::Evaluate;
};

// Passes every update on to the resource its Link names, as the links
// between resources do.
class ForwardLink : public Element<kvo::server::CRes> {
 public:
  HRESULT Update(IBasic*, VARIANT* value, LONG* info, LONG* counter) override {
    if (!kvo::server::CountStep(info, counter)) return S_OK;
    if (auto res = kvo::com::QueryAs<IRes>(LinkPtr())) return res->Update(Self(), value, info, counter);
    return S_OK;
  }
};

template <class T>
kvo::com::ComPtr<T> Make(const char* text = "", LONG type = 0) {
  auto e = kvo::com::MakeObject<T>();
  e->SetText(text);
  e->SetType(type);
  return e;
}

// Tree neighbours, each with a reference.
inline kvo::com::ComPtr<IBasic> ChildOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> c;
  if (e) e->get_Child(c.ReleaseAndGetAddressOf());
  return c;
}
inline kvo::com::ComPtr<IBasic> SiblingOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> s;
  if (e) e->get_Sibling(s.ReleaseAndGetAddressOf());
  return s;
}

inline std::string TextOf(IBasic* e) {
  kvo::com::Bstr t;
  if (e) e->get_Text(t.Out());
  return t.Ansi();
}

// The names of the children of an element in chain order; fails the test
// when a link of the chain is inconsistent.
std::vector<std::string> ChildNames(IBasic* parent);

}  // namespace kvo::testkit
