#pragma once
// Items joined by a separator, each item followed by it: the snapshot of an
// element's data for undo records.
//
// A text item may itself hold the separator (a typed "\xA4"): AddString
// writes it, and the escape byte, as two-byte escapes so the items keep
// their places, and GetString reads them back. Texts without either byte
// are stored unchanged.

#include <string>
#include <string_view>

namespace kvo::server {

class CPropString {
 public:
  void SetSeparator(std::string separator) { separator_ = std::move(separator); }
  void SetSeparatorChar(char c) { separator_.assign(1, c); }
  void AddString(std::string_view text);
  void AddLong(long value);
  void SetData(std::string data) { data_ = std::move(data); }
  const std::string& GetData() const { return data_; }

  // Takes the first item off the front. Without a separator set, the last
  // character of the data becomes it. Empty when no separator is left (the
  // data then stays as it is).
  std::string GetString();
  // The same, read as a decimal number: -1 when no separator is left, 0
  // when none can be determined.
  long GetLong();

 private:
  bool EnsureSeparator();
  // The separator when it is one byte that can be escaped.
  bool CanEscape() const;
  std::string separator_;
  std::string data_;
};

}  // namespace kvo::server
