#include <gtest/gtest.h>

#include "kvo/com/Bstr.h"
#include "kvo/com/Guid.h"

using namespace kvo::com;

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
  constexpr GUID g = MakeGuid("{9ce3f059-C578-11D2-AA61-006008C5ECDF}");
  static_assert(g.Data1 == 0x9CE3F059 && g.Data2 == 0xC578 && g.Data3 == 0x11D2);
  EXPECT_EQ(g.Data4[0], 0xAA);
  EXPECT_EQ(g.Data4[7], 0xDF);
  EXPECT_EQ(GuidToString(g), "{9CE3F059-C578-11D2-AA61-006008C5ECDF}");
  EXPECT_EQ(ParseGuid(GuidToString(g)), g);
}

TEST(Guid, RejectsMalformedText) {
  for (const char* text : {"", "9CE3F059-C578-11D2-AA61-006008C5ECDF", "{9CE3F059-C578-11D2-AA61-006008C5ECD}",
                           "{9CE3F059-C578-11D2-AA61-006008C5ECDFF}", "{9CE3F059C578-11D2-AA61-006008C5ECDF-}",
                           "{9CE3F059-C578-11D2-AA61-006008C5ECDG}", "(9CE3F059-C578-11D2-AA61-006008C5ECDF)",
                           " {9CE3F059-C578-11D2-AA61-006008C5ECDF}"}) {
    EXPECT_FALSE(ParseGuid(text)) << text;
    CLSID c;
    EXPECT_EQ(CLSIDFromString(text, &c), CO_E_CLASSSTRING) << text;
  }
}

TEST(Guid, NewGuidsDiffer) {
  GUID a = NewGuid(), b = NewGuid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(Bstr, LengthIsStoredAndEmbeddedNullsSurvive) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);  // terminated
  EXPECT_EQ(BstrView(s), std::u16string_view(text, 3));
  SysFreeString(s);
}

TEST(Bstr, NullIsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(BstrToAnsi(nullptr), "");
  Bstr b;
  EXPECT_TRUE(b.IsNull());
  EXPECT_TRUE(b.Empty());
}

TEST(Bstr, AnsiRoundTripAndOwnership) {
  Bstr b = Bstr::FromAnsi("Str\xf8m \x80");  // Windows-1252: ø and the euro sign
  EXPECT_EQ(b.View(), u"Str\u00f8m \u20ac");
  EXPECT_EQ(b.Ansi(), "Str\xf8m \x80");
  EXPECT_EQ(b.Utf8(), "Str\xc3\xb8m \xe2\x82\xac");
  Bstr copy = b;
  EXPECT_NE(copy.Get(), b.Get());
  EXPECT_EQ(copy, b);
  BSTR out = copy.Copy();
  EXPECT_EQ(BstrView(out), b.View());
  SysFreeString(out);
  Bstr moved = std::move(copy);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(moved, b);
  *moved.Out() = SysAllocString(u"x");
  EXPECT_EQ(moved.View(), u"x");
}
