#pragma once
// Text conversions. "ANSI" throughout the tool set is Windows-1252, fixed:
// element texts, project files and templates hold those bytes. Wide text
// (BSTR, Qt) is UTF-16. Characters that Windows-1252 lacks become '?'.

#include <string>
#include <string_view>

namespace kvo::sys {

// Windows-1252 bytes -> UTF-16. All 256 bytes map; the five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control characters of the same value, so every byte round-trips.
std::u16string AnsiToWide(std::string_view ansi);

// UTF-16 -> Windows-1252; a character without a byte becomes '?'. An
// unpaired surrogate is one character and becomes '?'.
std::string WideToAnsi(std::u16string_view wide);

// The same conversions to and from UTF-8 (file names, the terminal, Qt).
// Invalid UTF-8 sequences become '?' (one per bad byte).
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// The same into `out`, whose memory is reused: for readers that convert
// text after text.
void Utf8ToAnsi(std::string_view utf8, std::string& out);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// ASCII-only case folding, as the programs compare names without case.
char AsciiLower(char c);
std::string AsciiLower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ASCII letters compared without case.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace kvo::sys
