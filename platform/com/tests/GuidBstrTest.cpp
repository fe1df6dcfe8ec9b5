/*
 * Checks the text form of GUIDs and the handling of BSTRs, both through the plain Sys functions
 * and through the owning Bstr class. The GUID tests go from text to value and back, then feed in
 * malformed text that both parsers must refuse. The string tests free each raw BSTR by hand with
 * SysFreeString, while strings held in a Bstr are left to that object.
 */
#include <gtest/gtest.h>

#include "kvo/com/Bstr.h"
#include "kvo/com/Guid.h"
#include "kvo/sys/Text.h"

using namespace kvo::com;

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
  // constexpr makes the parse run at compile time. The lower-case f in the input is accepted, and
  // formatting below gives it back in upper case.
  constexpr GUID g = MakeGuid("{9ce3f059-C578-11D2-AA61-006008C5ECDF}");
  static_assert(g.Data1 == 0x9CE3F059 && g.Data2 == 0xC578 && g.Data3 == 0x11D2);
  EXPECT_EQ(g.Data4[0], 0xAA);
  EXPECT_EQ(g.Data4[7], 0xDF);
  EXPECT_EQ(GuidToString(g), "{9CE3F059-C578-11D2-AA61-006008C5ECDF}");
  EXPECT_EQ(ParseGuid(GuidToString(g)), g);
}

// Every field keeps its leading zeros and its full width.
TEST(Guid, FormatsEveryFieldAtItsWidth) {
  // A field printed without padding would break the third text: 0000000A would come out as A.
  for (const char* text : {"{00000000-0000-0000-0000-000000000000}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
                           "{0000000A-00B0-0C00-D00E-0F0102030405}", "{A0000000-B000-C000-0D0E-F00000000010}"}) {
    const auto g = ParseGuid(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(GuidToString(*g), text);
  }
}

TEST(Guid, RejectsMalformedText) {
  // Each text breaks the form in its own way: missing braces, one digit too few or too many, a
  // misplaced dash at the right total length, a letter that is not hexadecimal, round brackets, a
  // leading space.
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
  // The top four bits of Data3 hold the GUID version, and 4 means randomly generated.
  EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(Bstr, LengthIsStoredAndEmbeddedNullsSurvive) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The length is passed explicitly, since SysAllocString would stop at the first null and give a
  // string of length 1.
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Three code units of two bytes each; the terminator is not counted.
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

// Plain ASCII and texts with Windows-1252 letters give the same wide text
// as the one conversion function; an empty text is an empty string, not null.
TEST(Bstr, FromAnsiMatchesTheConversion) {
  // The literal "\xc9" is split from "diter" because d is a hexadecimal digit and would otherwise
  // be read as part of the escape.
  for (std::string_view text : {std::string_view(""), std::string_view("Menu\tCtrl+N [x]"),
                                std::string_view("\x7f\x01 end"), std::string_view("\xc9" "diter \x80"),
                                std::string_view("ascii then \xff")}) {
    BSTR b = AllocBstrFromAnsi(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BstrView(b), kvo::sys::AnsiToWide(text));
    EXPECT_EQ(b[SysStringLen(b)], 0);
    EXPECT_EQ(BstrToAnsi(b), text);
    SysFreeString(b);
  }
}

TEST(Bstr, AnsiRoundTripAndOwnership) {
  Bstr b = Bstr::FromAnsi("Str\xf8m \x80");  // Windows-1252: ø and the euro sign
  EXPECT_EQ(b.View(), u"Str\u00f8m \u20ac");
  EXPECT_EQ(b.Ansi(), "Str\xf8m \x80");
  EXPECT_EQ(b.Utf8(), "Str\xc3\xb8m \xe2\x82\xac");
  Bstr copy = b;
  // A copy has its own allocation, so either object can release its string without touching the
  // other.
  EXPECT_NE(copy.Get(), b.Get());
  EXPECT_EQ(copy, b);
  // Copy returns a raw BSTR that the caller must free.
  BSTR out = copy.Copy();
  EXPECT_EQ(BstrView(out), b.View());
  SysFreeString(out);
  Bstr moved = std::move(copy);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(moved, b);
  *moved.Out() = SysAllocString(u"x");
  EXPECT_EQ(moved.View(), u"x");
}
