#pragma once
// Transport PDUs: a header of type (high nibble) and id (low nibble; 15
// means the id follows as a byte), a second field for some types, then the
// payload.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kvo/linkserver/l4/Codes.h"

namespace kvo::linkserver {

// Whether a PDU type carries a second header byte (destination or the
// peer's connection id).
bool HasSecondField(std::uint8_t type);

std::vector<std::uint8_t> BuildPdu(std::uint8_t type, std::uint8_t id, std::optional<std::uint8_t> second,
                                   std::span<const std::uint8_t> payload);

struct ParsedPdu {
  std::uint8_t type = 0;
  std::uint8_t id = 0;
  std::uint8_t second = 0;
  std::vector<std::uint8_t> payload;
};

// Nothing for an empty frame, a missing id or second-field byte, or the
// type that is never valid.
std::optional<ParsedPdu> ParsePdu(std::span<const std::uint8_t> frame);

}  // namespace kvo::linkserver
