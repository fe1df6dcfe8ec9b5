/*
 * Converts class and interface identifiers to and from text and makes new random ones. The text
 * form is the braced one with dashes and capital digits, and both parsing functions go through
 * ParseGuid.
 */
#include "kvo/com/Guid.h"

#include <cstdint>
#include <random>
#include <string>

namespace kvo::com {

std::string GuidToString(const GUID& g) {
  // Written digit by digit: class lookups turn every identifier into its
  // text, and a formatted print costs some thousand instructions each.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The 38 characters are 32 digits, 4 dashes and 2 braces. The dashes are already in place, so
  // the code below just steps over them.
  std::string text(38, '-');
  std::size_t at = 0;
  auto hex = [&](std::uint32_t value, int digits) {
    // Takes the highest digit first: 0x1A2B with 4 digits shifts by 12, 8, 4 and 0 and gives
    // "1A2B". Leading zeros are kept, so each group has its fixed width.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = kDigits[(value >> shift) & 0xF];
  };
  text[at++] = '{';
  hex(g.Data1, 8);
  ++at;
  hex(g.Data2, 4);
  ++at;
  hex(g.Data3, 4);
  ++at;
  hex(g.Data4[0], 2);
  hex(g.Data4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
  text[at] = '}';
  return text;
}

GUID NewGuid() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::uint8_t b[16];
  for (auto& x : b) x = static_cast<std::uint8_t>(byte(rd));
  // Only the upper four bits are replaced: F7 becomes 47. Bytes 6 and 7 form Data3, so its text
  // starts with 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10: FF turns into BF, so the fourth group starts with 8, 9, A or B.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  GUID g;
  g.Data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

}  // namespace kvo::com

// Differs from IIDFromString in the code for a malformed text, CO_E_CLASSSTRING here and
// E_INVALIDARG there. Both leave the output unchanged on failure.
HRESULT CLSIDFromString(std::string_view text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  auto g = kvo::com::ParseGuid(text);
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

HRESULT IIDFromString(std::string_view text, IID* iid) {
  if (!iid) return E_POINTER;
  auto g = kvo::com::ParseGuid(text);
  if (!g) return E_INVALIDARG;
  *iid = *g;
  return S_OK;
}
