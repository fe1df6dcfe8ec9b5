#pragma once
// Link commands (frames from address 0x20 to 0x20 with 5 data bytes) and
// the answers the controller's link management entity sends back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/Codes.h"

namespace kvo::linkserver {

// P1..P4 from the settings: T = L2_NoActivityTime + KVO_NoActivityTimeOffset,
// P1 = T mod 256, P2 = (T div 256) mod 256, P3 = 0, P4 = P2 div 5 + 4.
std::array<std::uint8_t, 4> MakeConnectParameters(const Settings& settings);

// The rate codes of LC_BITRATE: 1 19200, 2 38400, 3 57600; 0 for others.
std::uint8_t BitRateCode(std::uint32_t rate);

// The five data bytes of a command; empty for an unknown command or a
// rate without a code.
std::optional<std::array<std::uint8_t, 5>> BuildLinkCommand(std::uint8_t command, std::uint32_t rate,
                                                            const std::array<std::uint8_t, 4>& connectParameters);

enum class AnswerKind { Failure, Version, Connected, RateAccepted, RateRefused };

// The first data byte A decides: 0x20 + code is positive, code alone
// negative.
AnswerKind ParseAnswer(std::span<const std::uint8_t> answer);

// A version answer carries the controller information in bytes 1..19.
inline constexpr std::size_t kVersionAnswerLength = 20;

}  // namespace kvo::linkserver
