/*
 * Drives a dispatch map from the caller's side: the tests build an Automation object, call it by
 * id or ask it for names, and check the HRESULT and what came back. The constructor of Automation
 * registers three lambdas under ids 1 to 3, and its Invoke and GetIDsOfNames pass straight on to
 * that map. Arguments travel as a list of Variants through CallMethod and reach the lambdas
 * wrapped in DispArgs, with index 0 as the first one written in the call.
 */
#include <gtest/gtest.h>

#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"

using namespace kvo::com;

namespace {

// A small automation object served through a dispatch map, as the editor's
// document is.
class Automation : public ComObject<IDispatch> {
 public:
  Automation() {
    map_.Add(1, "Concat", [](const DispArgs& args, VARIANT* result) {
      if (HRESULT hr = args.Expect(3); FAILED(hr)) return hr;
      auto a = args.Ansi(0);
      auto n = args.Long(1);
      auto flag = args.Bool(2);
      // The readers yield an empty optional when an argument does not convert, so this check must
      // stand before the dereferences below.
      if (!a || !n || !flag) return DISP_E_TYPEMISMATCH;
      // A caller that wants no result passes null. Detach hands the string over to the caller's
      // VARIANT.
      if (result) Variant::Ansi(*a + std::to_string(*n) + (*flag ? "!" : "")).Detach(result);
      return S_OK;
    });
    map_.Add(2, "ReadOut", [](const DispArgs& args, VARIANT*) {
      // An out-text argument: the caller owns the string.
      VARIANT* out = args.Raw(0);
      // The type must match exactly, because pbstrVal is meaningful only for a by-reference
      // string.
      if (!out || out->vt != (VT_BYREF | VT_BSTR)) return DISP_E_TYPEMISMATCH;
      // Frees the caller's old string and stores the new pointer in the caller's own variable.
      SysReAllocString(out->pbstrVal, u"filled");
      return S_OK;
    });
    // Capturing this is sound because the map is a member and goes away with the object.
    map_.Add(3, "Keep", [this](const DispArgs& args, VARIANT*) {
      auto unk = args.Unknown(0);
      if (!unk) return DISP_E_TYPEMISMATCH;
      kept_ = *unk;
      return S_OK;
    });
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override {
    return map_.GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    return map_.Invoke(id, flags, params, result);
  }
  ComPtr<IUnknown> kept_;

 private:
  DispatchMap map_;
};

}  // namespace

TEST(Dispatch, ArgumentsArriveInNaturalOrderWithConversions) {
  auto obj = MakeObject<Automation>();
  Variant result;
  // The number comes as text and the flag as a number: both convert.
  ASSERT_EQ(CallMethod(obj.Get(), 1, {Variant::Ansi("n\xf8gle"), Variant(u"12"), Variant(std::int32_t{1})}, &result),
            S_OK);
  EXPECT_EQ(result.ToAnsi(), "n\xf8gle12!");
  EXPECT_EQ(CallMethod(obj.Get(), 1, {Variant(u"a")}, &result), DISP_E_BADPARAMCOUNT);
  // The count is right here, so the call gets past Expect and fails on "x", which Long(1) cannot
  // convert.
  EXPECT_EQ(CallMethod(obj.Get(), 1, {Variant(u"a"), Variant(u"x"), Variant(true)}, &result), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(CallMethod(obj.Get(), 99), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallMethod(nullptr, 1), E_POINTER);
}

TEST(Dispatch, OutTextAndInterfaceArguments) {
  auto obj = MakeObject<Automation>();
  BSTR text = SysAllocString(u"old");
  VARIANT ref;
  // The argument carries the address of text, not its characters, so the method's write shows up
  // in this local variable.
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;
  ASSERT_EQ(CallMethod(obj.Get(), 2, {Variant(ref)}), S_OK);
  EXPECT_EQ(BstrView(text), u"filled");
  SysFreeString(text);

  auto other = MakeObject<Automation>();
  ASSERT_EQ(CallMethod(obj.Get(), 3, {Variant(static_cast<IDispatch*>(other.Get()))}), S_OK);
  EXPECT_EQ(obj->kept_.Get(), other->GetUnknown());
}

TEST(Dispatch, NamesMapToIdentifiers) {
  auto obj = MakeObject<Automation>();
  char16_t a[] = u"concat";
  char16_t b[] = u"nothing";
  char16_t* names[] = {a, b};
  DISPID ids[2];
  EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  // One unknown name fails the whole call, yet every slot is filled in. "concat" also finds
  // "Concat", so case does not matter.
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}
