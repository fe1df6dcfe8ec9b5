#pragma once
// Texts made of fields separated by "|": a separator before the first
// field, between fields and after the last. Notes (whose fields are the
// sub-notes), lists of state names and bounds are kept this way.

#include <string>
#include <string_view>

namespace kvo::server {

class CFieldString {
 public:
  explicit CFieldString(std::string text = {}) : text_(std::move(text)) {}
  virtual ~CFieldString() = default;

  const std::string& GetText() const { return text_; }
  // The number of fields: separators less one, 0 with fewer than three.
  int GetCount() const;
  // Field n from 0; a text without separators is one whole value.
  std::string GetField(int n) const;
  // The same, as a view into `text`.
  static std::string_view FieldOf(std::string_view text, int n);
  // Writes field n, adding missing separators; "/" and "|" are removed
  // from the value first.
  void SetField(std::string value, int n);
  // The index of the first field equal to value, or -1.
  int FindField(std::string_view value) const;
  int GetIntValue() const { return ToInt(text_); }

  // A decimal number at the start of a text (optional sign); 0 when none.
  static int ToInt(std::string_view text);
  static std::string FormatInt(int value) { return std::to_string(value); }
  static void Clean(std::string& text);

 private:
  std::string text_;
};

}  // namespace kvo::server
