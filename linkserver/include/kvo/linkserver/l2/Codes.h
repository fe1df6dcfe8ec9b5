#pragma once
// The link layer's codes and constants: its result codes, the kinds of the
// messages it hands up, send results, short-frame types, link commands and
// the management commands it answers.

#include <array>
#include <cstdint>

namespace kvo::linkserver {

// Result codes of the link layer.
namespace l2err {
inline constexpr std::uint32_t kPortOpen = 0x28000001;        // port could not be opened or configured
inline constexpr std::uint32_t kPortInUse = 0x28000002;       // port access denied (in use)
inline constexpr std::uint32_t kNoSuchPort = 0x28000003;      // port does not exist
inline constexpr std::uint32_t kNotInitialised = 0x28000004;  // not initialised, already opened, no threads
inline constexpr std::uint32_t kWriteTimeout = 0x28000005;
inline constexpr std::uint32_t kNoAck = 0x28000006;           // no acknowledgement after all retransmissions
inline constexpr std::uint32_t kWrongAck = 0x28000007;        // wrong acknowledgement after all retransmissions
inline constexpr std::uint32_t kNotRegistered = 0x28000008;   // client unknown, table full, own address missing
inline constexpr std::uint32_t kLinkDown = 0x28000009;
inline constexpr std::uint32_t kCommandPending = 0x2800000A;  // a management link command is still pending
inline constexpr std::uint32_t kTooLong = 0x2800000B;
inline constexpr std::uint32_t kBadBackoff = 0x2800000C;
inline constexpr std::uint32_t kWriteError = 0x2800000D;
inline constexpr std::uint32_t kNoRequest = 0x2800000E;       // no request or no memory
inline constexpr std::uint32_t kUnknownCommand = 0x2800000F;
inline constexpr std::uint32_t kBadReceiver = 0x28000010;     // receiver id outside 1..223
}  // namespace l2err

// Kinds of LinkMessage.
inline constexpr std::int32_t MSG_LINK_INDICATION = 16;
inline constexpr std::int32_t MSG_SEND_RESULT = 256;
inline constexpr std::int32_t MSG_FRAME_RECEIVED = 4096;

// Link states, as indications and as management results.
inline constexpr std::int32_t LINK_UP = 0x24000001;
inline constexpr std::int32_t LINK_DOWN = 0x24000003;

// Outcomes of a data frame.
inline constexpr std::int32_t SEND_ACKED = 257;
inline constexpr std::int32_t SEND_REJECTED = 258;
inline constexpr std::int32_t SEND_BACKOFF_SPENT = 259;
inline constexpr std::int32_t SEND_BUSY = 260;
inline constexpr std::int32_t SEND_TIMEOUT = 261;
inline constexpr std::int32_t SEND_LINK_LOST = 262;
inline constexpr std::int32_t SEND_FAILED = 271;

// Short-frame types (the top three bits of the frame's middle byte).
inline constexpr std::uint8_t SF_ACK = 0x40;
inline constexpr std::uint8_t SF_REJECT = 0x80;
inline constexpr std::uint8_t SF_BACKOFF = 0xA0;
inline constexpr std::uint8_t SF_BUSY = 0xC0;

// Link commands: the first data byte of a frame from 0x20 to 0x20.
enum LinkCommand : std::uint8_t {
  LC_VERSION = 0x00,
  LC_CONNECT = 0x01,
  LC_RESET = 0x03,
  LC_BITRATE = 0x04,
  LC_KEEPALIVE = 0x05,
  LC_CONNECT_BOOTCODE = 0x06,
};

// Management commands the link layer answers.
inline constexpr std::uint32_t CONNECT_BOOTCODE = 0x24000011;
inline constexpr std::uint32_t RESET_CONTROLLER = 0x24000012;
inline constexpr std::uint32_t CONNECT_STATUS = 0x24000013;
inline constexpr std::uint32_t REPORT_LINK_STATE = 0x24000014;
inline constexpr std::uint32_t GET_STATISTICS = 0x24000015;
inline constexpr std::uint32_t GET_OWN_ADDRESS = 0x24000016;

// Link addresses.
inline constexpr std::uint8_t kManagementAddress = 0x20;
inline constexpr std::uint8_t kTransportAddress = 0x21;
inline constexpr std::uint8_t kFirstClientAddress = 0x40;

inline constexpr std::size_t kMaxFrameData = 1024;

// The controller's type, four version bytes and one more byte of its
// version answer.
using ControllerInfo = std::array<std::uint8_t, 6>;

// Link statistics, 18 counters; see CL2::Statistics.
using LinkStatistics = std::array<std::uint32_t, 18>;
enum StatIndex {
  kStatLinkUp = 0,
  kStatControllerType = 1,
  kStatLinkUps = 2,
  kStatRetransmissions = 3,
  kStatGivenUp = 4,
  kStatRepeated = 5,
  kStatShortFrames = 6,
  kStatBadShortFrames = 7,
  kStatShortFramesInFrame = 8,
  kStatAcknowledged = 9,
  kStatRejected = 10,
  kStatAlwaysZero = 11,
  kStatBusy = 12,
  kStatChecksumErrors = 13,
  kStatBitRate = 14,
  kStatSecondRetransmissions = 15,
  kStatThirdRetransmissions = 16,
  kStatFourthRetransmissions = 17,
};

}  // namespace kvo::linkserver
