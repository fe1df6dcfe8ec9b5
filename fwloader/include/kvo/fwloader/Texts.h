#pragma once
// The loader's language table: every text in Danish, English, German and
// Flemish. Flemish is the active language; nothing offers a change.

#include <string>
#include <string_view>

namespace kvo::fwloader {

enum class Language { Danish, English, German, Flemish };

inline constexpr Language kActiveLanguage = Language::Flemish;

// The text of a key (message keys such as "IDS_MB_2_TEXT", or the
// forms' items such as "Startform.Caption") in Windows-1252; empty for an
// unknown key.
std::string Text(std::string_view key, Language language = kActiveLanguage);

}  // namespace kvo::fwloader
