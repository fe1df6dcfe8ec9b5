#include "kvo/sys/Text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kvo::sys {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 control character of the same value.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char32_t kReplacementAnsi = U'?';

char16_t ByteToUnit(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHighBlock[b - 0x80];
  return static_cast<char16_t>(b);
}

// The byte of a code point, or '?' when Windows-1252 has none.
char CodePointToByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(static_cast<unsigned char>(cp));
  for (std::size_t i = 0; i < kHighBlock.size(); ++i) {
    if (kHighBlock[i] == cp) return static_cast<char>(static_cast<unsigned char>(0x80 + i));
  }
  return static_cast<char>(kReplacementAnsi);
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls sink(code point) for each character of UTF-16 text; an unpaired
// surrogate is passed as the invalid value 0xFFFFFFFF.
constexpr char32_t kInvalid = 0xFFFFFFFF;

template <typename Sink>
void DecodeUtf16(std::u16string_view wide, Sink&& sink) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char16_t u = wide[i];
    if (IsHighSurrogate(u)) {
      if (i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
        char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                      (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
        sink(cp);
        ++i;
      } else {
        sink(kInvalid);
      }
    } else if (IsLowSurrogate(u)) {
      sink(kInvalid);
    } else {
      sink(static_cast<char32_t>(u));
    }
  }
}

// Calls sink(code point) for each character of UTF-8 text; each byte that
// does not start a well-formed sequence (overlong forms, surrogates and
// values above U+10FFFF included) is passed as kInvalid on its own.
template <typename Sink>
void DecodeUtf8(std::string_view utf8, Sink&& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      sink(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Bounds of the second byte (Unicode table 3-7), which exclude overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      sink(kInvalid);
      ++i;
      continue;
    }
    bool ok = i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char c = p[i + k];
      unsigned char min = k == 1 ? lo : 0x80;
      unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) {
        ok = false;
      } else {
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    if (!ok) {
      sink(kInvalid);
      ++i;
      continue;
    }
    sink(cp);
    i += len;
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out.push_back(ByteToUnit(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  std::string out;
  // Most texts are ASCII, which maps to itself: copied without decoding.
  std::size_t ascii = 0;
  while (ascii < wide.size() && wide[ascii] < 0x80) ++ascii;
  out.resize(ascii);
  for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(wide[i]);
  if (ascii == wide.size()) return out;
  out.reserve(wide.size());
  DecodeUtf16(wide.substr(ascii), [&](char32_t cp) { out.push_back(cp == kInvalid ? '?' : CodePointToByte(cp)); });
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 4);
  for (char c : ansi) AppendUtf8(out, ByteToUnit(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  Utf8ToAnsi(utf8, out);
  return out;
}

void Utf8ToAnsi(std::string_view utf8, std::string& out) {
  // An ASCII start is copied as it stands, eight bytes tested at a time:
  // most attribute values are nothing else.
  std::size_t ascii = 0;
  for (std::uint64_t word = 0; ascii + 8 <= utf8.size(); ascii += 8) {
    std::memcpy(&word, utf8.data() + ascii, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
  if (ascii == utf8.size()) {
    out.assign(utf8);
    return;
  }
  out.resize(utf8.size());
  std::memcpy(out.data(), utf8.data(), ascii);
  char* d = out.data() + ascii;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data()) + ascii;
  const auto* end = reinterpret_cast<const unsigned char*>(utf8.data()) + utf8.size();
  // ASCII maps to itself and U+00A0..U+00FF to the byte of that value:
  // that is nearly all of a Danish or French text, taken without decoding.
  while (s != end) {
    if (*s < 0x80) {
      *d++ = static_cast<char>(*s++);
    } else if ((*s == 0xC2 || *s == 0xC3) && end - s >= 2 && (s[1] & 0xC0) == 0x80 && (*s == 0xC3 || s[1] >= 0xA0)) {
      *d++ = static_cast<char>(((*s & 0x03) << 6) | (s[1] & 0x3F));
      s += 2;
    } else {
      break;
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
  if (s == end) return;
  DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(end - s)),
             [&](char32_t cp) { out.push_back(cp == kInvalid ? '?' : CodePointToByte(cp)); });
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](char32_t cp) { AppendUtf16(out, cp == kInvalid ? U'?' : cp); });
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() + wide.size() / 2);
  DecodeUtf16(wide, [&](char32_t cp) { AppendUtf8(out, cp == kInvalid ? U'?' : cp); });
  return out;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace kvo::sys
