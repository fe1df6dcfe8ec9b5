/*
 * Translates between link commands and their bytes. Settings become connect parameters, a command
 * code with its parameters becomes five data bytes, and the first byte of an answer becomes an
 * AnswerKind. All functions are free of state.
 */
#include "l2/LinkCommands.h"

namespace kvo::linkserver {

std::array<std::uint8_t, 4> MakeConnectParameters(const Settings& s) {
  const std::uint32_t t = static_cast<std::uint32_t>(s.L2_NoActivityTime + s.KVO_NoActivityTimeOffset);
  const std::uint8_t p1 = static_cast<std::uint8_t>(t % 256);
  const std::uint8_t p2 = static_cast<std::uint8_t>((t / 256) % 256);
  // For example T = 2000 is 7 * 256 + 208, so P1 = 208, P2 = 7 and P4 = 7 / 5 + 4 = 5 in integer
  // division.
  return {p1, p2, 0, static_cast<std::uint8_t>(p2 / 5 + 4)};
}

std::uint8_t BitRateCode(std::uint32_t rate) {
  switch (rate) {
    case 19200: return 1;
    case 38400: return 2;
    case 57600: return 3;
    default: return 0;
  }
}

std::optional<std::array<std::uint8_t, 5>> BuildLinkCommand(std::uint8_t command, std::uint32_t rate,
                                                            const std::array<std::uint8_t, 4>& p) {
  switch (command) {
    case LC_VERSION:
    case LC_RESET:
    case LC_KEEPALIVE:
      return std::array<std::uint8_t, 5>{command, 0, 0, 0, 0};
    case LC_CONNECT:
    case LC_CONNECT_BOOTCODE:
      return std::array<std::uint8_t, 5>{command, p[0], p[1], p[2], p[3]};
    case LC_BITRATE: {
      const std::uint8_t code = BitRateCode(rate);
      // Code 0 marks a rate without a code, so no command is built and the caller gets an empty
      // optional.
      if (code == 0) return std::nullopt;
      return std::array<std::uint8_t, 5>{command, code, 0, 0, 0};
    }
    default:
      return std::nullopt;
  }
}

AnswerKind ParseAnswer(std::span<const std::uint8_t> answer) {
  if (answer.empty()) return AnswerKind::Failure;
  const std::uint8_t a = answer[0];
  const bool positive = a >= 0x20;
  const std::uint8_t code = positive ? static_cast<std::uint8_t>(a - 0x20) : a;
  switch (code) {
    case LC_VERSION:
      return positive ? AnswerKind::Version : AnswerKind::Failure;
    case LC_CONNECT:
    case LC_CONNECT_BOOTCODE:
      return positive ? AnswerKind::Connected : AnswerKind::Failure;
    case LC_BITRATE:
      // Only a rate command tells a refusal apart from other failures; every other negative answer
      // is Failure.
      return positive ? AnswerKind::RateAccepted : AnswerKind::RateRefused;
    default:
      return AnswerKind::Failure;
  }
}

}  // namespace kvo::linkserver
