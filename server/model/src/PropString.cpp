/*
 * Packs texts and numbers into one string and takes them out again. Items are added at the end,
 * each followed by the separator, and read from the front, where reading removes them. They must
 * therefore be read in the order in which they were added. With a separator of one character, that
 * character may also occur inside a text, because it is escaped.
 */
#include "kvo/server/PropString.h"

#include <cstdlib>

namespace kvo::server {

namespace {
// Introduces an escape inside a text item: followed by itself it stands
// for itself, followed by kSepCode for the separator.
constexpr char kEscape = '\x1B';
constexpr char kSepCode = '+';
}  // namespace

// A longer or empty separator, or the escape byte itself, turns escaping off.
bool CPropString::CanEscape() const { return separator_.size() == 1 && separator_[0] != kEscape; }

void CPropString::AddString(std::string_view text) {
  if (CanEscape()) {
    for (char c : text) {
      if (c == kEscape) {
        data_ += kEscape;
        data_ += kEscape;
      } else if (c == separator_[0]) {
        data_ += kEscape;
        data_ += kSepCode;
      } else {
        data_ += c;
      }
    }
  } else {
    data_ += text;
  }
  data_ += separator_;
}

void CPropString::AddLong(long value) {
  data_ += std::to_string(value);
  data_ += separator_;
}

bool CPropString::EnsureSeparator() {
  if (separator_.empty()) {
    if (data_.empty()) return false;
    // Each item ends with the separator, so the last character of the data shows which one was
    // used.
    separator_.assign(1, data_.back());
  }
  return true;
}

std::string CPropString::GetString() {
  if (!EnsureSeparator()) return {};
  const std::size_t pos = data_.find(separator_);
  if (pos == std::string::npos) return {};
  std::string item;
  if (CanEscape()) {
    item.reserve(pos);
    for (std::size_t i = 0; i < pos; ++i) {
      const char c = data_[i];
      if (c == kEscape && i + 1 < pos && data_[i + 1] == kEscape) {
        item += kEscape;
        ++i;
      } else if (c == kEscape && i + 1 < pos && data_[i + 1] == kSepCode) {
        item += separator_[0];
        ++i;
      } else {
        item += c;  // a lone escape byte is kept as it is
      }
    }
  } else {
    item = data_.substr(0, pos);
  }
  data_.erase(0, pos + separator_.size());
  return item;
}

long CPropString::GetLong() {
  if (!EnsureSeparator()) return 0;
  // Nothing is removed when no complete item is left.
  if (data_.find(separator_) == std::string::npos) return -1;
  return std::strtol(GetString().c_str(), nullptr, 10);
}

}  // namespace kvo::server
