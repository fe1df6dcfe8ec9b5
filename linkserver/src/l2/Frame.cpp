/*
 * Builds the bytes of data frames and short frames and tests a byte for a short-frame type. The
 * data encoder escapes the data as it writes it, while the checksum is taken over the unescaped
 * bytes. Nothing is kept between calls.
 */
#include "l2/Frame.h"

#include "kvo/linkserver/l2/Codes.h"

namespace kvo::linkserver {

std::uint8_t FrameChecksum(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                           std::span<const std::uint8_t> data) {
  unsigned sum = STX + control + destination + source + ETX;
  for (std::uint8_t b : data) sum += b;
  // The cast keeps the low 8 bits. Control and both addresses 0x20 with no data give 0x65.
  return static_cast<std::uint8_t>(sum);
}

void EncodeDataFrame(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                     std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  out.clear();
  out.push_back(STX);
  out.push_back(control);
  out.push_back(destination);
  out.push_back(source);
  for (std::uint8_t b : data) {
    if (b == STX || b == ETX || b == DLE) out.push_back(DLE);
    out.push_back(b);
  }
  out.push_back(ETX);
  // The checksum is never escaped, even if it equals STX, ETX or DLE.
  out.push_back(FrameChecksum(control, destination, source, data));
}

std::array<std::uint8_t, 3> EncodeShortFrame(std::uint8_t b) {
  return {STX, b, static_cast<std::uint8_t>(b + 2)};
}

bool IsShortFrameType(std::uint8_t b) {
  const std::uint8_t type = b & 0xE0;
  return type == SF_ACK || type == SF_REJECT || type == SF_BACKOFF || type == SF_BUSY;
}

}  // namespace kvo::linkserver
