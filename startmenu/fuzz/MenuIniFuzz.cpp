// The start menu's INI reader on outside bytes, read as the window reads
// its menu file: the general section, then each option's keys, numbers and
// colour names. Read from the file or from the text, the answers agree;
// no value holds a line end, and a number read back in decimal is the
// same number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kvo/startmenu/Colors.h"
#include "kvo/startmenu/IniFile.h"
#include "kvo/testing/Fuzz.h"

using kvo::startmenu::ColorFromName;
using kvo::startmenu::IniFile;
using kvo::startmenu::ParseInteger;

namespace {

constexpr const char* kOptionKeys[] = {"Text", "ColorNormal", "ColorSelected", "Font",
                                       "Graphic", "Hint", "Action", "FileName"};

void CheckValue(const IniFile& fromFile, const IniFile& fromText, const std::string& section, const char* key) {
  const std::string value = fromText.ReadString(section, key, "\x01");
  KVO_FUZZ_CHECK(fromFile.ReadString(section, key, "\x01") == value);
  KVO_FUZZ_CHECK(value.find('\n') == std::string::npos);
  int number = 0;
  if (ParseInteger(value, number)) {
    int again = -1;
    KVO_FUZZ_CHECK(ParseInteger(std::to_string(number), again) && again == number);
    KVO_FUZZ_CHECK(fromText.ReadInteger(section, key, number == 0 ? 1 : 0) == number);
  }
  ColorFromName(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IniFile fromText = IniFile::FromText(text);
  const IniFile fromFile(kvo::fuzz::WriteScratch("menu.ini", data, size));
  for (const char* key : {"BackgroundGraphic", "TitlebarText"}) CheckValue(fromFile, fromText, "General", key);
  // The window looks at its options by number until one is missing; more
  // than a screenful tells nothing new.
  for (int n = 1; n <= 20; ++n) {
    const std::string section = "Option" + std::to_string(n);
    KVO_FUZZ_CHECK(fromFile.SectionExists(section) == fromText.SectionExists(section));
    if (!fromText.SectionExists(section)) continue;
    for (const char* key : kOptionKeys) CheckValue(fromFile, fromText, section, key);
  }
  return 0;
}
