#pragma once
// The colour names of the menu file: the house blue and the class
// library's colour names with their fixed values.

#include <cstdint>
#include <optional>
#include <string_view>

#include <QColor>

namespace kvo::startmenu {

// A colour value as the class library stores it: 0x00BBGGRR.
using ColorRef = std::uint32_t;

// "clHalmorBlue", the dark blue of the house style.
inline constexpr ColorRef kHalmorBlue = 6882304;

QColor ToQColor(ColorRef c);

// "clHalmorBlue" (exactly so spelt), or a colour name of the class library
// ("clRed", "clNavy", ...; compared without ASCII case as the library
// does). Nothing for any other text.
std::optional<ColorRef> ColorFromName(std::string_view name);

}  // namespace kvo::startmenu
