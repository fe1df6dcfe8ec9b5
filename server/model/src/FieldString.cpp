#include "kvo/server/FieldString.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kvo::server {

namespace {
constexpr char kSep = '|';
}

int CFieldString::GetCount() const {
  const auto n = static_cast<int>(std::count(text_.begin(), text_.end(), kSep));
  return n > 2 ? n - 1 : 0;
}

std::string CFieldString::GetField(int n) const { return std::string(FieldOf(text_, n)); }

std::string_view CFieldString::FieldOf(std::string_view text, int n) {
  if (text.size() <= 1) return text;
  // -1 asks for no separator: the whole text. Lower indexes have no field
  // either and read the same way.
  if (n < 0) return text;
  // Find separator number n (from 0) among all characters but the last.
  // Counted without n + 1: an index near the largest int (a number read
  // from a file) is past every field, not an overflow.
  const auto wanted = static_cast<std::size_t>(n);
  std::size_t counted = 0;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != kSep) continue;
    if (counted++ == wanted) {
      start = i + 1;
      break;
    }
  }
  if (counted == 0) return text;
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(kSep, start);
  if (end == std::string_view::npos) return {};
  return text.substr(start, end - start);
}

void CFieldString::SetField(std::string value, int n) {
  if (n < 0) return;  // no field to write
  Clean(value);
  // In unsigned sizes: n + 2 must not overflow for an index near the
  // largest int.
  const auto wanted = static_cast<std::size_t>(n);
  const auto k = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), kSep));
  if (k < wanted + 2) text_.append(wanted + 2 - k, kSep);
  // Separators number n and n + 1, counted from 0.
  std::size_t open = std::string::npos, close = std::string::npos;
  std::size_t index = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] != kSep) continue;
    if (index == wanted) open = i;
    if (index++ == wanted + 1) {
      close = i;
      break;
    }
  }
  if (open == std::string::npos || close == std::string::npos) return;
  text_.replace(open + 1, close - open - 1, value);
}

int CFieldString::FindField(std::string_view value) const {
  std::string needle;
  needle.reserve(value.size() + 2);
  needle += kSep;
  needle += value;
  needle += kSep;
  const std::size_t pos = text_.find(needle);
  if (pos == std::string::npos) return -1;
  // Separators from the start up to and including the found one, less one.
  return static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(pos) + 1, kSep)) - 1;
}

int CFieldString::ToInt(std::string_view text) {
  std::string s(text);
  // A number beyond the 32-bit range saturates, as the platform's
  // conversion does, instead of wrapping into a value of the other sign.
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

void CFieldString::Clean(std::string& text) {
  std::erase_if(text, [](char c) { return c == '/' || c == kSep; });
}

}  // namespace kvo::server
