// The menu file as the class library reads an INI file, and the colour
// names it may hold.

#include "kvo/startmenu/IniFile.h"

#include <climits>
#include <fstream>

#include <gtest/gtest.h>

#include "kvo/startmenu/Colors.h"
#include "kvo/testing/TempDir.h"

namespace kvo::startmenu {
namespace {

// One text holds all the odd cases together, so the checks also show that none of them upsets the
// lines after it.
TEST(IniFile, ReadsSectionsAndKeysAsWindowsWritesThem) {
  // CR LF, blanks round names and values, quotes, comments, other case,
  // a key before any section, a repeated section and key, Windows-1252.
  const IniFile ini = IniFile::FromText(
      "Stray=1\r\n"
      "; comment\r\n"
      "[General]\r\n"
      "  TitlebarText =  Velkommen til KVO  \r\n"
      "BackgroundGraphic=\"bag grund.bmp\"\r\n"
      "[ option1 ]\r\n"
      "text=L\xE6s manualen\r\n"
      "Text=second\r\n"
      "Empty=\r\n"
      "NoEquals\r\n"
      "[Option1]\r\n"
      "Hint=from the repeated section\r\n"
      "[Option2]\n"
      "Text=LF only");
  EXPECT_EQ(ini.ReadString("General", "TitlebarText", "x"), "Velkommen til KVO");
  EXPECT_EQ(ini.ReadString("general", "backgroundgraphic", "x"), "bag grund.bmp");
  // "[ option1 ]" answers to Option1, and of its two Text keys the first wins although it is
  // spelled in lower case.
  EXPECT_EQ(ini.ReadString("Option1", "Text", "x"), "L\xE6s manualen");
  // A key with an empty value is present, so the default is not used.
  EXPECT_EQ(ini.ReadString("Option1", "Empty", "x"), "");
  // Keys of the repeated section are dropped, not merged into the first.
  EXPECT_EQ(ini.ReadString("Option1", "Hint", "x"), "x");
  EXPECT_EQ(ini.ReadString("Option1", "NoEquals", "x"), "x");
  // The last line has no line end and is still read.
  EXPECT_EQ(ini.ReadString("Option2", "Text", "x"), "LF only");
  // A key before any section cannot be reached, not even through an empty section name.
  EXPECT_EQ(ini.ReadString("", "Stray", "x"), "x");
  EXPECT_TRUE(ini.SectionExists("OPTION2"));
  EXPECT_FALSE(ini.SectionExists("Option3"));
}

TEST(IniFile, AFileMarkedAsUtf8IsReadAsUtf8) {
  const IniFile ini = IniFile::FromText("\xEF\xBB\xBF[General]\nTitlebarText=L\xC3\xA6s\n");
  // The two UTF-8 bytes C3 A6 come back as the single byte E6, so callers get the same encoding
  // from either kind of file.
  EXPECT_EQ(ini.ReadString("General", "TitlebarText", ""), "L\xE6s");
}

TEST(IniFile, AMissingFileReadsAsEmpty) {
  kvo::testing::TempDir dir("kvo-menu-ini");
  // The file is not written until further down, so this object holds no sections and each read
  // gives its default.
  const IniFile missing(dir / "menu.ini");
  EXPECT_FALSE(missing.SectionExists("General"));
  EXPECT_EQ(missing.ReadString("General", "TitlebarText", "d"), "d");
  EXPECT_EQ(missing.ReadInteger("Option1", "Font", 8), 8);

  std::ofstream(dir / "menu.ini", std::ios::binary) << "[Option1]\r\nFont=14\r\n";
  // A new object is needed because the file is read only on construction.
  EXPECT_EQ(IniFile(dir / "menu.ini").ReadInteger("Option1", "Font", 8), 14);
}

// The limits are tried from both sides: 2147483648 is one too many, but with a minus sign it is
// INT_MIN and accepted. "0x" has no digits after the prefix and "12pt" has letters after the
// number, so both give the default.
TEST(IniFile, IntegersAndWhatIsNone) {
  const struct {
    const char* text;
    int expected;  // 77: the default, no number
  } cases[] = {
      {"12", 12},       {"-3", -3},       {"+4", 4},          {"$1A", 26},   {"0x10", 16},
      {"", 77},         {"abc", 77},      {"12pt", 77},       {"1 2", 77},   {"-", 77},
      {"0x", 77},       {"2147483647", INT_MAX}, {"2147483648", 77}, {"-2147483648", INT_MIN},
      {"99999999999999999999", 77},
  };
  for (const auto& c : cases) {
    const IniFile ini = IniFile::FromText(std::string("[S]\nFont=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "Font", 77), c.expected) << '"' << c.text << '"';
  }
}

// Values hold blue in the high byte and red in the low one, so clRed is 0x0000FF. An optional is
// needed because clBlack is 0, which must differ from no colour at all.
TEST(Colors, NamesGiveTheirValues) {
  const struct {
    const char* name;
    std::optional<ColorRef> value;
  } cases[] = {
      {"clHalmorBlue", 6882304}, {"clRed", 0x0000FF},   {"clNavy", 0x800000},  {"clPurple", 0x800080},
      {"clYellow", 0x00FFFF},    {"clAqua", 0xFFFF00},  {"clWhite", 0xFFFFFF}, {"clBlack", 0},
      {"clMoneyGreen", 0xC0DCC0}, {"clred", 0x0000FF},
      // The house blue is compared exactly; other texts are no colour.
      {"clhalmorblue", std::nullopt}, {"", std::nullopt}, {"red", std::nullopt}, {"$0000FF", std::nullopt},
      {"clBtnFace", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ColorFromName(c.name), c.value) << c.name;
}

TEST(Colors, TheValueIsBlueGreenRedFromTheTop) {
  // 6882304 is 0x690400: blue 0x69, green 0x04, red 0x00.
  EXPECT_EQ(ToQColor(kHalmorBlue), QColor(0x00, 0x04, 0x69));
  EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(ToQColor(0xFF0000), QColor(0, 0, 255));
}

}  // namespace
}  // namespace kvo::startmenu
