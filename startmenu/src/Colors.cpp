#include "kvo/startmenu/Colors.h"

#include "kvo/sys/Text.h"

namespace kvo::startmenu {

namespace {

struct NamedColor {
  const char* name;
  ColorRef value;
};

// The class library's named colours with fixed values. Its system colours
// (clBtnFace, clWindowText, ...) name whatever the desktop scheme holds and
// have no value here.
constexpr NamedColor kColors[] = {
    {"clBlack", 0x000000},      {"clMaroon", 0x000080},  {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},       {"clPurple", 0x800080},  {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0x0000FF},     {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},    {"clWhite", 0xFFFFFF},
    {"clLtGray", 0xC0C0C0},     {"clDkGray", 0x808080},  {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},      {"clMedGray", 0xA4A0A0},
};

}  // namespace

QColor ToQColor(ColorRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::optional<ColorRef> ColorFromName(std::string_view name) {
  if (name == "clHalmorBlue") return kHalmorBlue;
  for (const auto& c : kColors) {
    if (kvo::sys::EqualsNoCase(name, c.name)) return c.value;
  }
  return std::nullopt;
}

}  // namespace kvo::startmenu
