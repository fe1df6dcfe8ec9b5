#pragma once
// Readable names for the cases of value-parameterised tests, so that a
// case is named by what it holds rather than by a dump of its bytes.

#include <cctype>
#include <string>
#include <string_view>

namespace kvo::testing {

// Letters and digits as they are, "*" and "?" as words, every other
// character as "_"; "empty" for a name with nothing left.
inline std::string ParamName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (c == '*') {
      name += "star";
    } else if (c == '?') {
      name += "any";
    } else {
      name += '_';
    }
  }
  return name.empty() ? "empty" : name;
}

// Bytes as upper-case hexadecimal digits.
inline std::string HexName(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  return name.empty() ? "empty" : name;
}

}  // namespace kvo::testing
