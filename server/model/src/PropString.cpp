#include "kvo/server/PropString.h"

#include <cstdlib>

namespace kvo::server {

void CPropString::AddString(std::string_view text) {
  data_ += text;
  data_ += separator_;
}

void CPropString::AddLong(long value) {
  data_ += std::to_string(value);
  data_ += separator_;
}

bool CPropString::EnsureSeparator() {
  if (separator_.empty()) {
    if (data_.empty()) return false;
    separator_.assign(1, data_.back());
  }
  return true;
}

std::string CPropString::GetString() {
  if (!EnsureSeparator()) return {};
  const std::size_t pos = data_.find(separator_);
  if (pos == std::string::npos) return {};
  std::string item = data_.substr(0, pos);
  data_.erase(0, pos + separator_.size());
  return item;
}

long CPropString::GetLong() {
  if (!EnsureSeparator()) return 0;
  if (data_.find(separator_) == std::string::npos) return -1;
  return std::strtol(GetString().c_str(), nullptr, 10);
}

}  // namespace kvo::server
