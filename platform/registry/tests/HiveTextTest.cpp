// The hive text reader on its own: what it accepts and the tree it makes,
// the first fault of a damaged text and its line, and names found without
// case. The reader tests eight bytes at a time, so the cases put the bytes
// it stops at on every place of a word.

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "HiveText.h"
#include "KeyTree.h"

namespace kvo::reg::detail {
namespace {

using namespace std::string_literals;

// Feeds hive texts to ParseHive and checks the outcome against a table. An accepted text is
// compared through FormatHive, so one string covers key order, spelling, types and escapes; a
// refused text is compared by line and message. Ok and Fault build the rows, and errorLine picks
// which half of the test runs. The plain tests after the table slide stop bytes and capitals
// across word boundaries and look at the parsed tree, NoCaseEqual and NoCaseHash directly.
struct ReadCase {
  const char* what;
  std::string text;
  // The text as the writer puts the tree read from it, or the fault.
  std::string formatted;
  // Lines count from 1, so 0 is free to mean that the text must be accepted.
  std::size_t errorLine = 0;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

// Must match the header FormatHive writes for the title "X" that the test passes.
const std::string kHead = "; Halmor registry: X\n";

ReadCase Ok(const char* what, std::string text, std::string formatted) {
  return {what, std::move(text), kHead + formatted, 0, {}};
}
// The line must be at least 1: a 0 would send the case down the branch that expects success.
ReadCase Fault(const char* what, std::string text, std::size_t line, std::string error) {
  return {what, std::move(text), {}, line, std::move(error)};
}

// The expected texts show the writer's normal form: a blank line before each section, parents
// before children, dwords as eight lower-case digits. A parent named only in a path still gets its
// section, so "[\A\\B\]" gives [A] and then [A\B]. Among the faults, the earlier line wins, but
// within one line a control byte wins over bad syntax: "bad\x02" reports the byte 0x02, not the
// missing equals sign.
std::vector<ReadCase> ReadCases() {
  return {
      Ok("nothing", "", ""),
      Ok("only blank lines and comments", "\n  \t\n; c\r\n# d\n\t; e", ""),
      Ok("LF, CR LF and no line end", "[K]\r\na=\"1\"\nb=dword:2\r\n[L]", "\n[K]\na=\"1\"\nb=dword:00000002\n\n[L]\n"),
      Ok("a CR at the very end", "[K]\na=\"1\"\r", "\n[K]\na=\"1\"\n"),
      Ok("an empty string", "[K]\na=\"\"\n", "\n[K]\na=\"\"\n"),
      Ok("a tab inside a string", "[K]\na=\"x\ty\"\n", "\n[K]\na=\"x\\ty\"\n"),
      Ok("every escape", "[K]\na=\"\\\\ \\\" \\n \\r \\t \\x41 \\xff\"\n",
         "\n[K]\na=\"\\\\ \\\" \\n \\r \\t A \xFF\"\n"),
      Ok("escapes in a name", "[K]\nx\\x3Dy\\\\z = \"v\"\n", "\n[K]\nx\\x3Dy\\\\z=\"v\"\n"),
      Ok("a quoted name", "[K]\n\"n=\\\"q\\\"\" \t= \"v\"\n", "\n[K]\nn\\x3D\\\"q\\\"=\"v\"\n"),
      Ok("the default value", "[K]\n@=\"d\"\n", "\n[K]\n@=\"d\"\n"),
      Ok("a quoted section", "[\"A\\x01B\\\\C\"]\n", "\n[\"A\\x01B\"]\n\n[\"A\\x01B\\\\C\"]\n"),
      Ok("doubled separators", "[\\A\\\\B\\]\n", "\n[A]\n\n[A\\B]\n"),
      Ok("dword in any case, fewer digits", "[K]\na=DWord:Ab\n", "\n[K]\na=dword:000000ab\n"),
      Ok("bytes above 0x7F as they are", "[K\xE6]\n\xF8=\"\x80\xFF\"\n", "\n[K\xE6]\n\xF8=\"\x80\xFF\"\n"),
      Ok("a repeated name keeps its first spelling and place", "[K]\nAb=\"1\"\nc=\"2\"\naB=\"3\"\n",
         "\n[K]\nAb=\"3\"\nc=\"2\"\n"),
      Ok("sections named again in another case", "[Key\\Sub]\n[KEY\\sub\\X]\n[key]\nv=\"1\"\n",
         "\n[Key]\nv=\"1\"\n\n[Key\\Sub]\n\n[Key\\Sub\\X]\n"),
      Ok("a long line", "[K]\nlong=\"" + std::string(10000, 'x') + "\\x41\"\n",
         "\n[K]\nlong=\"" + std::string(10000, 'x') + "A\"\n"),

      Fault("a NUL byte", "[K]\na=\"1\0\"\n"s, 2, "a control byte 0x00 (not a text line)"),
      Fault("a DEL byte", "[K]\n\x7F\n", 2, "a control byte 0x7F (not a text line)"),
      Fault("a CR inside a line", "[K]\na=\"1\"\rb=\"2\"\n", 2, "a control byte 0x0D (not a text line)"),
      Fault("two CRs before the LF", "[K]\r\r\n", 1, "a control byte 0x0D (not a text line)"),
      Fault("a control byte in a comment", "; \x1B\n", 1, "a control byte 0x1B (not a text line)"),
      Fault("the first fault counts", "[K]\nnot a value\n\x01\n", 2, "neither a section nor a name=value line"),
      Fault("a control byte before the syntax", "[K]\nbad\x02\n", 2, "a control byte 0x02 (not a text line)"),
      Fault("an unknown escape", "[K]\na=\"\\q\"\n", 2, "unknown escape \"\\q\""),
      Fault("a short hex escape", "[K]\na=\"\\x4\"\n", 2, "\"\\x\" without two hexadecimal digits"),
      Fault("a backslash ending a name", "[K]\na\\ =\"v\"\n", 2, "a \"\\\" at the end of the line"),
      Fault("an escaped equals sign hides the only one", "[K]\na\\=dword:1\n", 2,
            "neither a section nor a name=value line"),
      Fault("a quote in a name", "[K]\na\"b=\"v\"\n", 2, "a quote inside a value name"),
      Fault("a quoted name without =", "[K]\n\"a\" \"v\"\n", 2, "a quoted name without \"=\" after it"),
      Fault("an unclosed quote", "[K]\na=\"v\n", 2, "a quote that is not closed"),
      Fault("text after the quote", "[K]\na=\"v\" x\n", 2, "text after the closing quote"),
      Fault("no name", "[K]\n =\"v\"\n", 2, "a value without a name (the default value is written \"@\")"),
      Fault("an unquoted string", "[K]\na=v\n", 2, "a value that is neither a quoted string nor dword:XXXXXXXX"),
      Fault("nine dword digits", "[K]\na=dword:123456789\n", 2, "\"dword:\" without one to eight hexadecimal digits"),
      Fault("a value first", "a=\"v\"\n[K]\n", 1, "a value before the first [key] section"),
      Fault("an unclosed section", "\n[K\n", 2, "a section without its closing \"]\""),
      Fault("a section of separators", "[\\\\]\n", 1, "a section without a key name"),
      Fault("a quoted section with more after it", "[\"A\"B]\n", 1, "text after the closing quote"),
  };
}

// The table cases run as Registry/HiveTextRead, a suite apart from the plain HiveTextRead tests
// below, so a filter for one does not match the other.
class HiveTextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HiveTextRead, MakesTheTreeOrNamesTheFirstFault) {
  const ReadCase& c = GetParam();
  Key root;
  ParseError error;
  const bool ok = ParseHive(c.text, root, error);
  if (c.errorLine == 0) {
    // Stops here on a refused text, so that a half-read tree is not compared as well.
    ASSERT_TRUE(ok) << "line " << error.line << ": " << error.what;
    EXPECT_EQ(FormatHive(root, "X"), c.formatted);
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(error.line, c.errorLine);
    EXPECT_EQ(error.what, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, HiveTextRead, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           // GoogleTest takes only letters, digits and underscores here and wants
                           // each name once, so two descriptions must not become equal after the
                           // replacement.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             // isalnum is undefined for a negative char, hence the cast.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A missing key and a missing value both give nullopt, which compares unequal to the expected
// Value instead of ending in a null dereference.
std::optional<Value> ValueOf(const Key& root, std::string_view key, std::string_view name) {
  const Key* k = FindKey(root, key);
  if (!k) return std::nullopt;
  const NamedValue* v = k->values.Find(name);
  if (!v) return std::nullopt;
  return v->value;
}

// Each stop byte on each place of the words around it.
TEST(HiveTextRead, StopBytesAreFoundWhereverTheyStand) {
  // 0 to 17 puts the byte on every offset of an eight-byte word, past two word boundaries.
  for (std::size_t before = 0; before <= 17; ++before) {
    SCOPED_TRACE("bytes before: " + std::to_string(before));
    const std::string pad(before, 'p');
    Key root;
    ParseError error;
    // With two bytes of padding the second line is ppn="pp\"pp" plus a tab and CR LF, and the
    // third is pp\x3D="pp" without a line end. They must read as the name ppn with the data pp"pp,
    // and the name pp= with the data pp.
    ASSERT_TRUE(ParseHive("[K]\n" + pad + "n=\"" + pad + "\\\"" + pad + "\"\t\r\n" + pad + "\\x3D=\"" + pad + "\"", root,
                          error))
        << error.what;
    EXPECT_EQ(ValueOf(root, "K", pad + "n"), Value(pad + "\"" + pad));
    EXPECT_EQ(ValueOf(root, "K", pad + "="), Value(pad));

    for (const char bad : {'\x01', '\x1F', '\x7F', '\r', '\0'}) {
      Key broken;
      // The line would be a fault even without the bad byte, since it has no equals sign, so only
      // the message shows that the byte was seen. The x keeps the CR from being part of a line
      // end.
      ASSERT_FALSE(ParseHive("[K]\n" + pad + std::string(1, bad) + "x\n", broken, error));
      EXPECT_EQ(error.line, 2u);
      EXPECT_THAT(error.what, ::testing::StartsWith("a control byte"));
    }
  }
}

TEST(HiveTextRead, NamesAreFoundWithoutAsciiCaseOnly) {
  // Every length across a word, the capital at every place; the bytes next
  // to the alphabet and those above 0x7F do not fold.
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string small(length, 'q');
      std::string capital = small;
      capital[at] = 'Q';
      EXPECT_TRUE(NoCaseEqual{}(small, capital)) << length << " " << at;
      // Names that compare equal must hash equal, or a hashed lookup would miss a name written in
      // another case.
      EXPECT_EQ(NoCaseHash{}(small), NoCaseHash{}(capital)) << length << " " << at;
      std::string other = small;
      other[at] = 'r';
      EXPECT_FALSE(NoCaseEqual{}(small, other)) << length << " " << at;
    }
  }
  // The first four pairs differ by 0x20, just as "A" and "a" do, so folding by that bit alone
  // would join them. The last two differ only by a trailing NUL, which a comparison that pads
  // short words with zeros would miss.
  const std::pair<std::string, std::string> unlike[] = {
      {"@", "`"}, {"[", "{"}, {"\xC0", "\xE0"}, {"\xC9", "\xE9"}, {"a", "a\0"s}, {"", "\0"s},
  };
  for (const auto& [a, b] : unlike) EXPECT_FALSE(NoCaseEqual{}(a, b)) << a << " / " << b;
}

}  // namespace
}  // namespace kvo::reg::detail
