#pragma once
// Automation strings: UTF-16, length-prefixed, allocated and freed by the
// functions below (the callee allocates out-strings, the caller frees
// them). A null BSTR is an empty string.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kvo/com/Types.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);                  // null gives null
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);   // null text: uninitialised
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Replaces *target with a copy of text (freeing the old one).
BOOL SysReAllocString(BSTR* target, const OLECHAR* text);

// Task memory (management replies and the like).
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* block);

namespace kvo::com {

// Allocates a BSTR from Windows-1252 text or from UTF-8 text.
BSTR AllocBstrFromAnsi(std::string_view ansi);
BSTR AllocBstrFromUtf8(std::string_view utf8);
BSTR AllocBstr(std::u16string_view text);

// Views and conversions of a BSTR (null reads as empty).
std::u16string_view BstrView(BSTR text);
std::string BstrToAnsi(BSTR text);
std::string BstrToUtf8(BSTR text);

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : s_(AllocBstr(text)) {}
  explicit Bstr(const char16_t* text) : s_(SysAllocString(text)) {}
  Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }

  static Bstr FromAnsi(std::string_view ansi) { return Adopt(AllocBstrFromAnsi(ansi)); }
  static Bstr FromUtf8(std::string_view utf8) { return Adopt(AllocBstrFromUtf8(utf8)); }
  static Bstr Adopt(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }

  BSTR Get() const { return s_; }
  // For out-parameters: frees what is held first.
  BSTR* Out() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR Detach() { return std::exchange(s_, nullptr); }
  // A new copy for the caller to free (an out-string handed on).
  BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  void Attach(BSTR s) {
    SysFreeString(s_);
    s_ = s;
  }

  bool IsNull() const { return s_ == nullptr; }
  UINT Length() const { return SysStringLen(s_); }
  bool Empty() const { return Length() == 0; }
  std::u16string_view View() const { return BstrView(s_); }
  std::string Ansi() const { return BstrToAnsi(s_); }
  std::string Utf8() const { return BstrToUtf8(s_); }

  friend bool operator==(const Bstr& a, const Bstr& b) { return a.View() == b.View(); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace kvo::com
