#pragma once
// The text form of a hive file.
//
//   ; Halmor registry: HKEY_LOCAL_MACHINE
//
//   [Software\Halmor\KVO Server]
//   @="default value"
//   Port="COM1"
//   Timeout=dword:0000000a
//
// One section per key, parents before children, keys and values in
// creation order, so a file read back enumerates as it did when written.
// A key without values is an empty section. Strings are quoted; "\\", "\"",
// "\n", "\r", "\t" and "\xHH" escape the bytes that would break a line or
// a quote (every byte below 0x20 and 0x7F), so any byte string round-trips;
// other bytes are written as they are (strings are not assumed to be
// UTF-8). Value names are written unquoted with the same escapes, plus "="
// and the characters that would make the line mean something else. A
// section whose path holds such bytes is written quoted: ["..."].
//
// Reading also accepts what people write by hand: blank lines, comments
// (";" or "#"), CR LF line ends, blanks around "=", quoted value names,
// "DWORD:" in any case with fewer digits, and a key whose parents have no
// section of their own. Anything else is an error, so a damaged file is
// never mistaken for a smaller one.

#include <cstddef>
#include <string>
#include <string_view>

#include "KeyTree.h"

namespace kvo::reg::detail {

struct ParseError {
  std::size_t line = 0;  // 1-based
  std::string what;
};

// Parses `text` into `root` (which should be empty). Returns false and
// fills `error` when the text is not a hive file.
bool ParseHive(std::string_view text, Key& root, ParseError& error);

std::string FormatHive(const Key& root, std::string_view hiveName);

}  // namespace kvo::reg::detail
