/*
 * Tests how VARIANT values are converted, compared, copied and released. Two tables carry most of
 * the work: a row holds its input values and the expected outcome, and one loop runs them all with
 * the row's name in the failure trace. Small helpers build the inputs, and Show turns a result
 * back into text so that targets of different types can share one expected column. The remaining
 * tests look at ownership: conversion in place, values held by reference, and the counts of
 * strings and interfaces that copies share or duplicate.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvo/com/Object.h"
#include "kvo/com/Variant.h"

using namespace kvo::com;

namespace {

Variant I4(LONG v) { return Variant(static_cast<std::int32_t>(v)); }
Variant Text(const char16_t* t) { return Variant(std::u16string_view(t)); }
// Sets the type and the raw 64 bits directly, for types the other helpers do not cover. Use it for
// plain numbers only: with VT_BSTR or an interface type, the bits would later be released as a
// pointer.
Variant Typed(VARTYPE vt, LONGLONG bits) {
  Variant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}
Variant R8(double d) { return Variant(d); }

// What a converted value reads as, for comparison in the table.
std::u16string Show(const VARIANT& v) {
  Variant text;
  // The flag makes booleans read as True or False, which is what the rows with a VT_BOOL target
  // expect. The fallback text matches no row, so a failed conversion shows up as a mismatch.
  if (FAILED(VariantChangeType(&text, &v, VARIANT_ALPHABOOL, VT_BSTR))) return u"<no text>";
  return std::u16string(BstrView(text.bstrVal));
}

struct ConvertCase {
  const char* name;
  Variant from;
  VARTYPE to;
  HRESULT hr;
  std::u16string shown;  // the result as text, when hr succeeds
  // Comes last and has a default, so rows without special flags can leave it out.
  USHORT flags = 0;
};

}  // namespace

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and the date 45351.5 gives 45352.
// True is stored as -1, all bits set, so it becomes 255 in an unsigned byte. Dates count days from
// 30-12-1899 with the time as the fraction: 61 is 01-03-1900 and 0.25 is 06:00:00. Currency is an
// integer scaled by 10000, so 12345678 reads 1234.5678.
TEST(Variant, ConversionTable) {
  // Out of range and unreadable are separate failures: "256" is a valid number that does not fit a
  // byte and overflows, while "4x" is no number and gives a type mismatch. An empty variant
  // converts to 0 or to empty text, but empty text does not convert to a number, and neither does
  // null.
  const ConvertCase cases[] = {
      {"I4 to I2 in range", I4(-32768), VT_I2, S_OK, u"-32768"},
      {"I4 to I2 overflow", I4(70000), VT_I2, DISP_E_OVERFLOW, u""},
      {"negative to UI1", I4(-1), VT_UI1, DISP_E_OVERFLOW, u""},
      {"I4 to UI1 top", I4(255), VT_UI1, S_OK, u"255"},
      {"R8 half rounds to even (down)", R8(2.5), VT_I4, S_OK, u"2"},
      {"R8 half rounds to even (up)", R8(3.5), VT_I4, S_OK, u"4"},
      {"R8 negative half", R8(-2.5), VT_I4, S_OK, u"-2"},
      {"R8 too big for I4", R8(3e9), VT_I4, DISP_E_OVERFLOW, u""},
      {"text with spaces to I4", Text(u"  42 "), VT_I4, S_OK, u"42"},
      {"text not a number", Text(u"4x"), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"empty text to I4", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"text with exponent", Text(u"1e3"), VT_I4, S_OK, u"1000"},
      {"text decimal to I2 rounds", Text(u"-7.5"), VT_I2, S_OK, u"-8"},
      {"hexadecimal text", Text(u"&H1F"), VT_I4, S_OK, u"31"},
      {"text to R8", Text(u"0.125"), VT_R8, S_OK, u"0.125"},
      {"text too big for UI1", Text(u"256"), VT_UI1, DISP_E_OVERFLOW, u""},
      {"true to I2", Variant(true), VT_I2, S_OK, u"-1"},
      {"true to UI1", Variant(true), VT_UI1, S_OK, u"255"},
      {"true to text", Variant(true), VT_BSTR, S_OK, u"-1"},
      {"true to text, alphabetic", Variant(true), VT_BSTR, S_OK, u"True", VARIANT_ALPHABOOL},
      {"text True to bool", Text(u"true"), VT_BOOL, S_OK, u"True"},
      {"text False to bool", Text(u" False "), VT_BOOL, S_OK, u"False"},
      {"text 0 to bool", Text(u"0"), VT_BOOL, S_OK, u"False"},
      {"text 2 to bool", Text(u"2"), VT_BOOL, S_OK, u"True"},
      {"text yes to bool", Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, u""},
      {"zero to bool", I4(0), VT_BOOL, S_OK, u"False"},
      {"small real to bool", R8(0.1), VT_BOOL, S_OK, u"True"},
      {"R8 to text", R8(0.1), VT_BSTR, S_OK, u"0.1"},
      {"big R8 to text", R8(1e20), VT_BSTR, S_OK, u"1E+20"},
      {"negative I4 to text", I4(-5), VT_BSTR, S_OK, u"-5"},
      {"UI1 to I2", Variant(std::uint8_t{200}), VT_I2, S_OK, u"200"},
      {"I2 to R8", Variant(std::int16_t{-3}), VT_R8, S_OK, u"-3"},
      {"date to text", Variant::Date(45351.5), VT_BSTR, S_OK, u"29-02-2024 12:00:00"},
      {"midnight date to text", Variant::Date(45351.0), VT_BSTR, S_OK, u"29-02-2024"},
      {"time alone to text", Variant::Date(0.25), VT_BSTR, S_OK, u"06:00:00"},
      {"date to I4 rounds to even", Variant::Date(45351.5), VT_I4, S_OK, u"45352"},
      {"I4 to date", I4(61), VT_DATE, S_OK, u"01-03-1900"},
      {"huge to date", R8(1e9), VT_DATE, DISP_E_OVERFLOW, u""},
      {"ISO text to date", Text(u"2024-02-29 12:00"), VT_DATE, S_OK, u"29-02-2024 12:00:00"},
      {"Danish text to date", Text(u"29-02-2024"), VT_DATE, S_OK, u"29-02-2024"},
      {"time text to date", Text(u"06:30:15"), VT_DATE, S_OK, u"06:30:15"},
      {"bad date text", Text(u"31-02-2024"), VT_DATE, DISP_E_TYPEMISMATCH, u""},
      {"empty to I4", Variant(), VT_I4, S_OK, u"0"},
      {"empty to text", Variant(), VT_BSTR, S_OK, u""},
      {"null to I4", Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"error to I4", Variant::Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"I8 max to I4", Typed(VT_I8, INT64_MAX), VT_I4, DISP_E_OVERFLOW, u""},
      {"UI4 top to I4", Typed(VT_UI4, 0xFFFFFFFFll), VT_I4, DISP_E_OVERFLOW, u""},
      {"currency to text", Typed(VT_CY, 12345678), VT_BSTR, S_OK, u"1234.5678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant out = Variant::Error(12345);  // must stay as it is on failure
    HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    // Branches on the expected code, so a conversion that wrongly succeeds is still checked
    // against the untouched output.
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(out.vt, c.to);
      // Text results are read as they are, because Show applies its own flag. Other types go
      // through Show to become comparable.
      EXPECT_EQ(c.to == VT_BSTR ? std::u16string(BstrView(out.bstrVal)) : Show(out), c.shown);
    } else {
      EXPECT_EQ(out.vt, VT_ERROR);
      EXPECT_EQ(out.scode, 12345);
    }
  }
}

TEST(Variant, ConvertsInPlaceAndThroughReferences) {
  Variant v = Text(u"17");
  // Source and destination are the same variant, so the text must be read before it is released
  // and overwritten.
  ASSERT_EQ(v.ChangeType(VT_I4), S_OK);  // frees the text (the sanitizer build checks)
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);

  LONG target = 99;
  VARIANT ref;
  // The variant holds the address of target. Conversion follows that address and yields "99".
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Variant text;
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), u"99");
  Variant copy;
  // Copies the value behind the reference, so the result is a plain VT_I4 that no longer depends
  // on target.
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, 99);
  VariantClear(&ref);  // owns nothing
  EXPECT_EQ(target, 99);
}

TEST(Variant, ConvenienceReaders) {
  EXPECT_EQ(Text(u"12").ToI4(), 12);
  // A failed conversion gives an empty optional, which keeps it apart from a real 0.
  EXPECT_EQ(Text(u"x").ToI4(), std::nullopt);
  EXPECT_EQ(I4(3).ToAnsi(), "3");
  EXPECT_EQ(Variant::Ansi("\xe6\xf8\xe5").ToText(), u"\u00e6\u00f8\u00e5");
  EXPECT_EQ(Variant(true).ToBool(), true);
  EXPECT_EQ(I4(2).ToDate(), 2.0);
}

struct CmpCase {
  const char* name;
  Variant left, right;
  ULONG flags;
  // Holds one of the VARCMP codes, not success or failure. VARCMP_NULL is the answer as soon as
  // either side is null.
  HRESULT expected;
};

// Numbers and texts are not converted to each other: 5 is below "1" because numbers sort before
// text. Without the case flag, code units decide, so a (0x61) is above A (0x41). An empty variant
// equals both 0 and empty text.
TEST(Variant, ComparisonTable) {
  // The 64-bit rows guard against shortcuts. Typed(VT_UI8, -1) and Typed(VT_I8, -1) have the same
  // bits, but the first is the largest unsigned value and must win. INT64_MAX and INT64_MAX - 1
  // become the same number as doubles, so they have to be compared as integers.
  const CmpCase cases[] = {
      {"I4 and R8 equal", I4(1), R8(1.0), 0, VARCMP_EQ},
      {"I4 less", I4(-1), I4(1), 0, VARCMP_LT},
      {"true is -1", Variant(true), I4(-1), 0, VARCMP_EQ},
      {"empty is zero", Variant(), I4(0), 0, VARCMP_EQ},
      {"texts by code unit", Text(u"a"), Text(u"A"), 0, VARCMP_GT},
      {"texts ignoring case", Text(u"a"), Text(u"A"), NORM_IGNORECASE, VARCMP_EQ},
      {"Danish letters ignoring case", Text(u"\u00e6\u00f8"), Text(u"\u00c6\u00d8"), NORM_IGNORECASE, VARCMP_EQ},
      {"prefix is less", Text(u"ab"), Text(u"abc"), 0, VARCMP_LT},
      {"null", Variant::Null(), I4(1), 0, VARCMP_NULL},
      {"both null", Variant::Null(), Variant::Null(), 0, VARCMP_NULL},
      {"number below text", I4(5), Text(u"1"), 0, VARCMP_LT},
      {"empty and empty text", Variant(), Text(u""), 0, VARCMP_EQ},
      {"big unsigned over negative", Typed(VT_UI8, -1), Typed(VT_I8, -1), 0, VARCMP_GT},
      {"I8 exact", Typed(VT_I8, INT64_MAX), Typed(VT_I8, INT64_MAX - 1), 0, VARCMP_GT},
      {"dates", Variant::Date(1.5), Variant::Date(1.25), 0, VARCMP_GT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VarCmp(&c.left, &c.right, LOCALE_USER_DEFAULT, c.flags), c.expected);
  }
}

namespace {
struct IProbe : IUnknown {
  static constexpr IID iid = MakeGuid("{0F0E0D0C-0B0A-0908-0706-050403020100}");
  using Base = IUnknown;
};
// Needs no methods of its own, because the test uses it only for its reference count.
class Probe : public ComObject<IProbe> {};
}  // namespace

TEST(Variant, CopiesOwnTheirStringsAndReferences) {
  auto probe = MakeObject<Probe>();
  ASSERT_TRUE(probe);
  {
    Variant a(static_cast<IUnknown*>(probe.Get()));
    Variant b = a;
    probe->AddRef();
    // AddRef takes the count from 3 to 4, and Release reports it back at 3.
    EXPECT_EQ(probe->Release(), 3u);  // ours, a's, b's
    Variant c;
    // The variant already holds an interface pointer, so this conversion must neither lose nor
    // gain a reference.
    ASSERT_EQ(b.ChangeType(VT_UNKNOWN), S_OK);
    c = std::move(b);
    // The move must empty the source, or b and c would both release the same reference.
    EXPECT_EQ(b.vt, VT_EMPTY);
  }
  probe->AddRef();
  // All variants in the block are gone and only probe holds the object. A leaked reference would
  // give a higher number here.
  EXPECT_EQ(probe->Release(), 1u);

  Variant s = Text(u"abc");
  Variant t = s;
  // Unlike the interface above, which is shared and counted, a string is duplicated, so s and t
  // each own one.
  EXPECT_NE(s.bstrVal, t.bstrVal);
  EXPECT_EQ(BstrView(t.bstrVal), u"abc");
}
