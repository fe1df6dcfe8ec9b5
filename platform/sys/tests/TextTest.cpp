/*
 * Checks the conversions between Windows-1252, UTF-8 and UTF-16 and the ASCII case helpers. Loops
 * over the 256 byte values show that the conversions undo one another, and a table of fixed rows
 * pins the actual characters, since a mapping wrong the same way in both directions would still
 * round-trip. The other conversion tests cover input that has no exact result, where a '?' stands
 * in for what cannot be converted. The overloads that write into a caller's buffer are run
 * repeatedly on one string, so leftovers from an earlier result would show.
 */
#include "kvo/sys/Text.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "kvo/testing/ParamName.h"

namespace kvo::sys {
namespace {

TEST(Text, EveryAnsiByteRoundTripsThroughWide) {
  for (int b = 0; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    const std::u16string wide = AnsiToWide(ansi);
    // Two units for one byte could still convert back correctly, so the length is checked
    // separately from the round trip.
    ASSERT_EQ(wide.size(), 1u) << "byte " << b;
    EXPECT_EQ(WideToAnsi(wide), ansi) << "byte " << b;
  }
}

TEST(Text, EveryAnsiByteRoundTripsThroughUtf8) {
  for (int b = 0; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    const std::string utf8 = AnsiToUtf8(ansi);
    EXPECT_EQ(Utf8ToAnsi(utf8), ansi) << "byte " << b;
    // Going through UTF-8 must reach the same UTF-16 as the direct way, and the next check closes
    // the triangle from the other side.
    EXPECT_EQ(Utf8ToWide(utf8), AnsiToWide(ansi)) << "byte " << b;
    EXPECT_EQ(WideToUtf8(AnsiToWide(ansi)), utf8) << "byte " << b;
  }
}

TEST(Text, AllBytesAtOnceRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  // Distinct bytes give distinct characters.
  std::u16string wide = AnsiToWide(all);
  // std::unique drops only adjacent duplicates, so equal characters must first be sorted together;
  // it returns the end only when it dropped none.
  std::sort(wide.begin(), wide.end());
  EXPECT_EQ(std::unique(wide.begin(), wide.end()), wide.end());
}

TEST(Text, Utf8ToAnsiAfterAsciiRunsOfEveryLength) {
  // ASCII is taken eight bytes at a time: a non-ASCII character at any
  // place within or after those steps, and a buffer that held more before.
  std::string out = "a longer text that was here before";
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string ascii(n, 'x');
    // The buffer still holds the previous pass's longer result: at n = 5 it has 11 characters and
    // must shrink to 5.
    Utf8ToAnsi(ascii, out);
    EXPECT_EQ(out, ascii) << n;
    // At n = 7 the two bytes of the first character sit at offsets 7 and 8, on either side of an
    // eight-byte boundary. The 2n + 6 input bytes become 2n + 3, and the final '!' shows that
    // ASCII is still copied after a three-byte character.
    Utf8ToAnsi(ascii + "\xC3\xB8" + ascii + "\xE2\x82\xAC!", out);
    EXPECT_EQ(out, ascii + "\xF8" + ascii + "\x80!") << n;
  }
}

// One character in its three encodings. The byte is unsigned because 0x80 and above would be a
// narrowing error in the braces where char is signed; utf8 ends at its first NUL, so byte 0 cannot
// be a row.
struct ByteCase {
  unsigned char byte;
  char16_t unit;
  const char* utf8;
};

class AnsiTable : public ::testing::TestWithParam<ByteCase> {};

TEST_P(AnsiTable, MapsBothWays) {
  const ByteCase& c = GetParam();
  const std::string ansi(1, static_cast<char>(c.byte));
  EXPECT_EQ(AnsiToWide(ansi), std::u16string(1, c.unit));
  EXPECT_EQ(WideToAnsi(std::u16string(1, c.unit)), ansi);
  EXPECT_EQ(AnsiToUtf8(ansi), std::string(c.utf8));
  EXPECT_EQ(Utf8ToAnsi(c.utf8), ansi);
}

// From 0xA0 up the byte equals the code point, as 0xE6 is U+00E6, while most of 0x80 to 0x9F maps
// elsewhere, as 0x80 is U+20AC.
INSTANTIATE_TEST_SUITE_P(Cp1252, AnsiTable,
                         ::testing::Values(ByteCase{0x80, u'\u20AC', "\xE2\x82\xAC"},   // €
                                           ByteCase{0x8A, u'\u0160', "\xC5\xA0"},       // Š
                                           ByteCase{0x9F, u'\u0178', "\xC5\xB8"},       // Ÿ
                                           ByteCase{0x99, u'\u2122', "\xE2\x84\xA2"},   // ™
                                           ByteCase{0x85, u'\u2026', "\xE2\x80\xA6"},   // …
                                           ByteCase{0x96, u'\u2013', "\xE2\x80\x93"},   // –
                                           ByteCase{0xE6, u'\u00E6', "\xC3\xA6"},       // æ
                                           ByteCase{0xF8, u'\u00F8', "\xC3\xB8"},       // ø
                                           ByteCase{0xE5, u'\u00E5', "\xC3\xA5"},       // å
                                           ByteCase{0xA0, u'\u00A0', "\xC2\xA0"},
                                           ByteCase{0x41, u'A', "A"},
                                           // The undefined bytes map to the C1 controls.
                                           ByteCase{0x81, u'\u0081', "\xC2\x81"},
                                           ByteCase{0x8D, u'\u008D', "\xC2\x8D"},
                                           ByteCase{0x8F, u'\u008F', "\xC2\x8F"},
                                           ByteCase{0x90, u'\u0090', "\xC2\x90"},
                                           ByteCase{0x9D, u'\u009D', "\xC2\x9D"}),
                         [](const ::testing::TestParamInfo<ByteCase>& info) {
                           // Googletest needs a unique name for each row, so no byte may be listed
                           // twice.
                           return "byte_" + kvo::testing::HexName(std::string(1, static_cast<char>(info.param.byte)));
                         });

TEST(Text, CharactersWithoutAByteBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"\u0100"), "?");
  EXPECT_EQ(WideToAnsi(u"a\u0100b"), "a?b");
  EXPECT_EQ(WideToAnsi(u"\u0080"), "?");  // a C1 control the code page replaces by €
  EXPECT_EQ(WideToAnsi(u"\u4E2D"), "?");
  EXPECT_EQ(Utf8ToAnsi("\xC4\x80"), "?");  // U+0100
  // A character outside the BMP is one character, one '?'.
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");
  // These four bytes are well formed and give one '?'; four malformed bytes give four, as in
  // InvalidUtf8.
  EXPECT_EQ(Utf8ToAnsi("x\xF0\x9F\x98\x80y"), "x?y");
}

TEST(Text, Utf8ToAnsiIntoABufferReplacesWhatItHeld) {
  std::string out = "a text longer than any of those converted into it below";
  // The literal is split because a hex escape takes as many hex digits as follow: "\xB8d" would be
  // read as one escape.
  Utf8ToAnsi("R\xC3\xB8" "d", out);
  EXPECT_EQ(out, "R\xF8" "d");
  // Latin-1 letters, then a character that needs decoding, then more.
  Utf8ToAnsi("\xC3\xA6\xE2\x82\xAC\xC3\xB8" "x", out);
  EXPECT_EQ(out, "\xE6\x80\xF8" "x");
  // U+0080 is no Latin-1 letter: the code page has no byte for it.
  Utf8ToAnsi("a\xC2\x80" "b\xC2\xA0", out);
  // Both pairs start with 0xC2, so the lead byte alone does not decide: C2 80 gives '?', C2 A0
  // gives the byte 0xA0.
  EXPECT_EQ(out, "a?b\xA0");
  Utf8ToAnsi("\xC3", out);
  EXPECT_EQ(out, "?");
  Utf8ToAnsi("", out);
  EXPECT_EQ(out, "");
}

TEST(Text, UnpairedSurrogatesBecomeQuestionMarks) {
  const std::u16string lone_high{u'a', static_cast<char16_t>(0xD800), u'b'};
  const std::u16string lone_low{u'a', static_cast<char16_t>(0xDC00), u'b'};
  // Here no unit follows the high surrogate, so the end of the text must be handled as well as a
  // wrong successor.
  const std::u16string high_at_end{u'a', static_cast<char16_t>(0xDBFF)};
  EXPECT_EQ(WideToAnsi(lone_high), "a?b");
  EXPECT_EQ(WideToAnsi(lone_low), "a?b");
  EXPECT_EQ(WideToAnsi(high_at_end), "a?");
  EXPECT_EQ(WideToUtf8(lone_high), "a?b");
  EXPECT_EQ(WideToUtf8(lone_low), "a?b");
  EXPECT_EQ(WideToUtf8(high_at_end), "a?");
}

TEST(Text, Utf8AndUtf16ConvertSupplementaryCharacters) {
  // U+1F600 becomes the pair D83D DE00: 0xF600 remains after subtracting 0x10000, and its upper
  // and lower ten bits are 0x3D and 0x200.
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(u"\u00E6\u20AC"), "\xC3\xA6\xE2\x82\xAC");
}

struct BadUtf8 {
  std::string in;
  std::string ansi;
};

class InvalidUtf8 : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(InvalidUtf8, EachBadByteBecomesAQuestionMark) {
  const BadUtf8& c = GetParam();
  EXPECT_EQ(Utf8ToAnsi(c.in), c.ansi);
  std::u16string wide;
  // The expected text serves for UTF-16 too, by widening each char; this holds only while the rows
  // expect plain ASCII.
  for (char ch : c.ansi) wide.push_back(static_cast<unsigned char>(ch));
  EXPECT_EQ(Utf8ToWide(c.in), wide);
}

// A rejected lead byte takes nothing with it: in C3 41 the 'A' survives, and in E2 82 each byte
// gets its own '?'. F4 90 80 80 would decode to 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidUtf8,
                         ::testing::Values(BadUtf8{"a\xFF" "b", "a?b"},
                                           BadUtf8{"\x80", "?"},                 // lone continuation
                                           BadUtf8{"\xC3", "?"},                 // truncated at the end
                                           BadUtf8{"\xC3" "A", "?A"},            // truncated before ASCII
                                           BadUtf8{"\xE2\x82", "??"},            // truncated 3-byte form
                                           BadUtf8{"\xC0\xAF", "??"},            // overlong '/'
                                           BadUtf8{"\xE0\x80\xAF", "???"},       // overlong 3-byte
                                           BadUtf8{"\xED\xA0\x80", "???"},       // encoded surrogate
                                           BadUtf8{"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
                                           BadUtf8{"\xF5\x80", "??"}),
                         [](const ::testing::TestParamInfo<BadUtf8>& info) {
                           return "bytes_" + kvo::testing::HexName(info.param.in);
                         });

TEST(Text, AsciiCaseHelpers) {
  EXPECT_EQ(AsciiLower('A'), 'a');
  EXPECT_EQ(AsciiLower('z'), 'z');
  EXPECT_EQ(AsciiLower('\xC6'), '\xC6');  // Æ is not ASCII: unchanged
  EXPECT_EQ(AsciiLower("Upload.KVO"), "upload.kvo");
  EXPECT_TRUE(EqualsNoCase("Upload.KVO", "upload.kvo"));
  EXPECT_FALSE(EqualsNoCase("upload", "uploads"));
  // Æ and æ are a case pair in Windows-1252, yet they stay different because only A to Z are
  // folded.
  EXPECT_FALSE(EqualsNoCase("\xC6", "\xE6"));
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  // Unfolded, 'B' (0x42) would sort before 'a' (0x61).
  EXPECT_GT(CompareNoCase("B", "a"), 0);
  // When one text is a prefix of the other, the shorter sorts first.
  EXPECT_LT(CompareNoCase("ab", "ABC"), 0);
  // As a signed char 0xE6 would be -26 and sort before 'z'.
  EXPECT_GT(CompareNoCase("\xE6", "z"), 0);  // bytes compare unsigned
  EXPECT_GT(CompareNoCase("Z", "_"), 0);  // folded first: 'z' (0x7A) sorts after '_' (0x5F)
}

}  // namespace
}  // namespace kvo::sys
