/*
 * Checks the printf-like Format and the strftime-like FormatTime against tables of expected text,
 * compared byte for byte. The first table holds well-formed calls, the second holds calls whose
 * arguments do not fit the format, and the last covers dates with Danish names.
 */
#include <gtest/gtest.h>

#include "UiTest.h"
#include "kvo/ui/Strings.h"

using namespace kvo::ui;

namespace {

TEST(UiFormat, TheProgramsFormats) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Precision pads with zeros, so "%.3d" turns 7 into 007, while "%*d" takes its width, 4, from
  // the arguments. 2.25 lies exactly between two results and goes to the even digit, 2.2.
  const Case cases[] = {
      {Format("COM%d", 3), "COM3"},
      {Format("%d.%d.%d.%d", 2, 3, 1, 0), "2.3.1.0"},
      {Format("%02d:%02d:%02d", 7, 5, 0), "07:05:00"},
      {Format("%04d-%02d-%02d, ", 2026, 1, 9), "2026-01-09, "},
      {Format("   %-35s: %d (0x%X)\n", "PreferredBitRate", 57600, 57600),
       "   PreferredBitRate                   : 57600 (0xE100)\n"},
      {Format("%X", -1), "FFFFFFFF"},
      {Format("%x", 0xE4000001u), "e4000001"},
      {Format("%llX", -1LL), "FFFFFFFFFFFFFFFF"},
      {Format("%s%.3d", "101736", 7), "101736007"},
      {Format("%.3d", 789), "789"},
      {Format(" = %s", "T\xE6nd"), " = T\xE6nd"},
      {Format("100%%"), "100%"},
      {Format("%5.1f|%-4s|%c", 2.25, "ab", 'Z'), "  2.2|ab  |Z"},
      {Format("%u", 4000000000u), "4000000000"},
      {Format("%i %+d", -5, 5), "-5 +5"},
      {Format("%.2s", "abc"), "ab"},
      {Format("%*d", 4, 7), "   7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A format with too few or wrong arguments never reads past them, and a
// text from outside is only ever an argument.
TEST(UiFormat, WrongArgumentsAreHarmless) {
  struct Case {
    std::string got;
    const char* expected;
  };
  const std::string user = "%s%s%n%x";
  // A missing argument gives empty text, a surplus one is ignored, and one of the wrong type is
  // printed as what it is. Unsupported conversions stay in the text as written.
  const Case cases[] = {
      {Format("COM%d"), "COM"},
      {Format("%s and %s", "one"), "one and "},
      {Format("%d", "12"), "12"},
      {Format("%s", 42), "42"},
      {Format("%n|%p|%"), "%n|%p|%"},
      {Format("Fil: %s", user), "Fil: %s%s%n%x"},
      {Format("%d", 1, 2, 3), "1"},
      {Format("%#d|%#x", 5, 255), "5|0xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // A runaway width is capped, not honoured.
  EXPECT_LE(Format("%999999999d", 1).size(), 4096u);
}

TEST(UiFormatTime, DanishNamesAndFixedFormats) {
  const kvo::sys::LocalTime t{2026, 3, 5, 9, 7, 3, 250, 0};   // a Thursday; the day of week is ignored
  struct Case {
    const char* format;
    const char* expected;
  };
  // "%#" drops the leading zero, so 05 becomes 5. "%j" counts from 1 January: 31 + 28 + 5 = 64,
  // padded to 064.
  const Case cases[] = {
      {"%H%M%S", "090703"},
      {"%X", "09:07:03"},
      {"%x", "05-03-2026"},
      {"%c", "05-03-2026 09:07:03"},
      {"%A %d. %B %Y", "torsdag 05. marts 2026"},
      {"%a %b %y", "to mar 26"},
      {"%#d/%#m kl. %#H", "5/3 kl. 9"},
      {"%j", "064"},
      {"100%% %Q", "100% %Q"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTime(c.format, t), c.expected) << c.format;
  EXPECT_EQ(FormatTime("%A", {2024, 12, 29}), "s\xF8ndag");
  // 2024 is a leap year, so its last day is number 366.
  EXPECT_EQ(FormatTime("%A %j", {2024, 12, 31}), "tirsdag 366");
}

}  // namespace
