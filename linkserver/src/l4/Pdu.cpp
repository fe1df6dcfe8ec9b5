/*
 * Builds and splits transport PDUs with one header layout. BuildPdu writes a second field whenever
 * it is given one, but ParsePdu expects it by type, so callers must pass it for exactly the types
 * HasSecondField names.
 */
#include "l4/Pdu.h"

namespace kvo::linkserver {

bool HasSecondField(std::uint8_t type) {
  return type == PDU_DATA_REQUEST || type == PDU_CONNECT_ACCEPT || type == PDU_CONNECT_REQUEST;
}

std::vector<std::uint8_t> BuildPdu(std::uint8_t type, std::uint8_t id, std::optional<std::uint8_t> second,
                                   std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> pdu;
  pdu.reserve(3 + payload.size());
  // Id 14 fits the low nibble; id 15 goes out as nibble 0x0F, then byte 0x0F.
  if (id < 15) {
    pdu.push_back(static_cast<std::uint8_t>(type | id));
  } else {
    pdu.push_back(static_cast<std::uint8_t>(type | 0x0F));
    pdu.push_back(id);
  }
  if (second) pdu.push_back(*second);
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  return pdu;
}

std::optional<ParsedPdu> ParsePdu(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return std::nullopt;
  ParsedPdu p;
  p.type = frame[0] & 0xF0;
  if (p.type == PDU_NOT_ACCEPTED) return std::nullopt;
  std::size_t at = 1;
  p.id = frame[0] & 0x0F;
  if (p.id == 15) {
    if (frame.size() < 2) return std::nullopt;
    p.id = frame[1];
    at = 2;
  }
  if (HasSecondField(p.type)) {
    // A frame that ends right after its id has no byte at `at` to read.
    if (frame.size() <= at) return std::nullopt;
    p.second = frame[at++];
  }
  // Copied, so the result outlives the frame; empty when the header ends it.
  p.payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
  return p;
}

}  // namespace kvo::linkserver
