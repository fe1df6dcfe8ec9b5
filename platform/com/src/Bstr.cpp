/*
 * Allocates, measures and frees length-prefixed UTF-16 strings and converts them to and from ANSI
 * and UTF-8. The stored byte count gives a string its length, so zero characters inside it are
 * kept. The allocators all end in SysAllocStringLen, and SysFreeString steps back over the header
 * to free the block, so it must be given only strings made that way.
 */
#include "kvo/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "kvo/sys/Text.h"

// Layout of an allocation: a 32-bit byte count, the characters, a 16-bit
// terminator. The BSTR points at the characters.
namespace {
constexpr std::size_t kHeader = sizeof(std::uint32_t);

std::uint32_t* HeaderOf(BSTR s) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kHeader);
}
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Keeps header, characters and terminator within 32 bits: the longest text is (4294967295 - 4 -
  // 2) / 2 = 2147483644 characters.
  if (length > (std::numeric_limits<std::uint32_t>::max() - kHeader - 2) / 2) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  // malloc's alignment is enough for the header and the characters.
  auto* block = static_cast<char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const auto count = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &count, kHeader);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kHeader);
  if (text) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(HeaderOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t n;
  std::memcpy(&n, HeaderOf(text), kHeader);
  return n;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  // Copied before the old string is freed, so text may point into *target, and a failed allocation
  // leaves the old string in place.
  BSTR copy = SysAllocString(text);
  if (text && !copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

// A request for 0 bytes takes 1, so that null means failure only.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

namespace kvo::com {

// An empty view gives an allocated string of length 0, not null.
BSTR AllocBstr(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
BSTR AllocBstrFromAnsi(std::string_view ansi) {
  // Most texts are ASCII, the same characters in both: widened straight
  // into the string, without a converted copy in between.
  for (char c : ansi) {
    if (static_cast<unsigned char>(c) >= 0x80) return AllocBstr(sys::AnsiToWide(ansi));
  }
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(ansi.size()));
  if (!text) return nullptr;
  for (std::size_t i = 0; i < ansi.size(); ++i) text[i] = static_cast<unsigned char>(ansi[i]);
  return text;
}
BSTR AllocBstrFromUtf8(std::string_view utf8) { return AllocBstr(sys::Utf8ToWide(utf8)); }

// Null reads as an empty text. The view borrows the characters and must not outlive the string.
std::u16string_view BstrView(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}
std::string BstrToAnsi(BSTR text) { return sys::WideToAnsi(BstrView(text)); }
std::string BstrToUtf8(BSTR text) { return sys::WideToUtf8(BstrView(text)); }

}  // namespace kvo::com
