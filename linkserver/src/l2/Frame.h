#pragma once
// The link layer's frames on the line.
//
// Data frame: STX 0x02, control 0x20 + sequence (0..31), destination,
// source, data (0..1024 bytes; 0x02, 0x03 and 0x10 preceded by DLE 0x10),
// ETX 0x03, checksum. The checksum is the 8-bit sum of STX, control, both
// addresses, the data bytes before stuffing and ETX.
//
// Short frame: 0x02, B, B + 2, with B = type + sequence of the frame
// answered.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kvo::linkserver {

inline constexpr std::uint8_t STX = 0x02;
inline constexpr std::uint8_t ETX = 0x03;
inline constexpr std::uint8_t DLE = 0x10;

// A data frame of 1024 bytes that all need stuffing.
inline constexpr std::size_t kMaxEncodedFrame = 6 + 2 * 1024;

std::uint8_t FrameChecksum(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                           std::span<const std::uint8_t> data);

// Encodes into `out` (replacing its contents; no allocation once it has
// room for the largest frame).
void EncodeDataFrame(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                     std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

std::array<std::uint8_t, 3> EncodeShortFrame(std::uint8_t typeAndSequence);

// A byte whose top three bits are a short-frame type.
bool IsShortFrameType(std::uint8_t b);

}  // namespace kvo::linkserver
