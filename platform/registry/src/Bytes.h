#pragma once
// Eight bytes tested at a time. A hive is mostly runs of plain text between
// the few bytes its reader stops at, and its names are compared and hashed
// without case on every lookup; a word at a time keeps both cheap. Each test
// marks exactly the matching bytes (no carry crosses from one byte into the
// next), so the first mark in memory order is the first match.

#include <bit>
#include <cstdint>
#include <cstring>

namespace kvo::reg::detail::bytes {

using Word = std::uint64_t;

constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr Word kHigh = 0x8080808080808080ull;

constexpr Word Repeat(unsigned char c) { return 0x0101010101010101ull * c; }

inline Word Load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The first `n` (< 8) bytes at `p`, the rest of the word zero.
inline Word LoadPart(const char* p, std::size_t n) {
  Word w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// The high bit of each byte of `w` equal to `c`.
constexpr Word Equal(Word w, unsigned char c) {
  const Word x = w ^ Repeat(c);
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// The high bit of each control byte: below 0x20, and 0x7F.
constexpr Word Control(Word w) {
  const Word below = ~(((w & kLow7) + Repeat(0x80 - 0x20)) | w) & kHigh;
  return below | Equal(w, 0x7F);
}

// Each ASCII capital of `w` made small; every other byte as it is.
constexpr Word FoldCase(Word w) {
  const Word low = w & kLow7;
  const Word fromA = low + Repeat(0x80 - 'A');
  const Word pastZ = low + Repeat(0x80 - 'Z' - 1);
  return w | (((fromA & ~pastZ & ~w) & kHigh) >> 2);
}

// The offset of the first marked byte, in memory order, of a mask that is
// not zero.
inline int FirstMarked(Word mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(mask) / 8;
  } else {
    return std::countl_zero(mask) / 8;
  }
}

// The bytes of a word that lie in its first `n` (1 to 7) bytes in memory.
inline Word FirstBytes(std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    return (Word{1} << (8 * n)) - 1;
  } else {
    return ~(~Word{0} >> (8 * n));
  }
}

// The first byte of [p, end) that `mark` (Word -> mask) marks, or `end`.
template <typename Mark>
const char* FindFirst(const char* p, const char* end, Mark mark) {
  for (; end - p >= 8; p += 8) {
    if (const Word m = mark(Load(p))) return p + FirstMarked(m);
  }
  if (p != end) {
    const auto n = static_cast<std::size_t>(end - p);
    if (const Word m = mark(LoadPart(p, n)) & FirstBytes(n)) return p + FirstMarked(m);
  }
  return end;
}

}  // namespace kvo::reg::detail::bytes
