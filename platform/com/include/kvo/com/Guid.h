#pragma once
// Globally unique identifiers, with the registry's text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kvo/com/Types.h"

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr GUID IID_NULL{};

namespace kvo::com {

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex
// digits of any case). Nothing else is accepted.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  constexpr int groups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 1;
  std::uint64_t parts[5] = {};
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < groups[g]; ++i, ++pos) {
      int d = detail::HexDigit(text[pos]);
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    parts[g] = v;
  }
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(parts[0]);
  g.Data2 = static_cast<std::uint16_t>(parts[1]);
  g.Data3 = static_cast<std::uint16_t>(parts[2]);
  g.Data4[0] = static_cast<std::uint8_t>(parts[3] >> 8);
  g.Data4[1] = static_cast<std::uint8_t>(parts[3]);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(parts[4] >> (8 * (5 - i)));
  return g;
}

// For identifiers written in the source: a malformed literal fails to
// compile when used in a constant expression.
consteval GUID MakeGuid(std::string_view text) {
  auto g = ParseGuid(text);
  if (!g) throw std::invalid_argument("malformed GUID literal");
  return *g;
}

// The registry form, upper-case hex, with braces.
std::string GuidToString(const GUID& guid);

// A new random identifier (version 4).
GUID NewGuid();

}  // namespace kvo::com

// The interface identifier of an interface type, declared by each interface
// as `static constexpr IID iid`.
template <class I>
constexpr const IID& uuidof() {
  return I::iid;
}

HRESULT CLSIDFromString(std::string_view text, CLSID* clsid);  // CO_E_CLASSSTRING when malformed
HRESULT IIDFromString(std::string_view text, IID* iid);

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a = (std::uint64_t{g.Data1} << 32) | (std::uint64_t{g.Data2} << 16) | g.Data3;
    std::uint64_t b = 0;
    for (auto byte : g.Data4) b = (b << 8) | byte;
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
