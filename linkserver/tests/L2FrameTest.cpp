/*
 * Checks the bytes the link layer writes and reads against vectors worked out by hand, with no
 * line or receiver involved. Data and short frames are compared byte for byte, link commands as
 * arrays of five bytes, and answers by the kind they parse to. The connect parameters made from
 * Settings are the four bytes a connect command then carries. The tests share no state.
 */
#include <gtest/gtest.h>

#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/Codes.h"
#include "l2/Frame.h"
#include "l2/LinkCommands.h"

namespace kvo::linkserver {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Golden frames, summed by hand.
TEST(L2FrameTest, DataFramesOnTheLine) {
  // The checksum is the low byte of the sum of STX, control, destination, source, data and ETX,
  // without the DLEs added by stuffing. The frame without data gives 02+20+21+40+03 = 86; the last
  // row sums to 0x410 and keeps 0x10.
  struct Case {
    const char* what;
    std::uint8_t control, destination, source;
    Bytes data;
    Bytes line;
  } cases[] = {
      {"connect command, default parameters", 0x21, 0x20, 0x20, {0x01, 0x58, 0x1B, 0x00, 0x09},
       {0x02, 0x21, 0x20, 0x20, 0x01, 0x58, 0x1B, 0x00, 0x09, 0x03, 0xE3}},
      {"framing bytes stuffed and counted once", 0x25, 0x21, 0x21, {0x02, 0x41, 0x03, 0x10},
       {0x02, 0x25, 0x21, 0x21, 0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x10, 0x03, 0xC2}},
      {"no data", 0x20, 0x21, 0x40, {}, {0x02, 0x20, 0x21, 0x40, 0x03, 0x86}},
      {"checksum wraps; a checksum of 0x10 is not stuffed", 0x3F, 0xFF, 0xFF, {0xFF, 0xCF},
       {0x02, 0x3F, 0xFF, 0xFF, 0xFF, 0xCF, 0x03, 0x10}},
  };
  // Reused from row to row, so the encoder has to replace the old content and not append to it.
  Bytes out;
  for (const auto& c : cases) {
    EncodeDataFrame(c.control, c.destination, c.source, c.data, out);
    EXPECT_EQ(out, c.line) << c.what;
    EXPECT_EQ(FrameChecksum(c.control, c.destination, c.source, c.data), c.line.back()) << c.what;
  }
}

// The type sits in the high three bits and a number from 0 to 31 in the low five. The check byte
// is STX plus that byte: 0x02 + 0x45 = 0x47.
TEST(L2FrameTest, ShortFrames) {
  struct Case {
    std::uint8_t b;
    std::array<std::uint8_t, 3> line;
  } cases[] = {
      {SF_ACK + 5, {0x02, 0x45, 0x47}},
      {SF_REJECT + 31, {0x02, 0x9F, 0xA1}},
      {SF_BACKOFF + 0, {0x02, 0xA0, 0xA2}},
      {SF_BUSY + 30, {0x02, 0xDE, 0xE0}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeShortFrame(c.b), c.line);
  // 0x3F and 0x60 lie just outside the range of SF_ACK, 0x40 to 0x5F.
  EXPECT_TRUE(IsShortFrameType(0x5F));
  EXPECT_FALSE(IsShortFrameType(0x3F));
  EXPECT_FALSE(IsShortFrameType(0x60));
  EXPECT_FALSE(IsShortFrameType(0xE0));
}

TEST(L2FrameTest, ConnectParametersAndLinkCommands) {
  const Settings defaults;  // T = 7000 = 0x1B58
  // The time goes out low byte first: 0x1B58 becomes 58 1B.
  EXPECT_EQ(MakeConnectParameters(defaults), (std::array<std::uint8_t, 4>{0x58, 0x1B, 0x00, 0x09}));
  Settings s;
  s.L2_NoActivityTime = 500;
  s.KVO_NoActivityTimeOffset = 300;  // 800 = 0x320
  EXPECT_EQ(MakeConnectParameters(s), (std::array<std::uint8_t, 4>{0x20, 0x03, 0x00, 0x04}));

  const std::array<std::uint8_t, 4> p{0x58, 0x1B, 0x00, 0x09};
  using Cmd = std::array<std::uint8_t, 5>;
  EXPECT_EQ(BuildLinkCommand(LC_VERSION, 0, p), (Cmd{0, 0, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_CONNECT, 0, p), (Cmd{1, 0x58, 0x1B, 0, 9}));
  EXPECT_EQ(BuildLinkCommand(LC_RESET, 0, p), (Cmd{3, 0, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_BITRATE, 19200, p), (Cmd{4, 1, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_BITRATE, 38400, p), (Cmd{4, 2, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_BITRATE, 57600, p), (Cmd{4, 3, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_KEEPALIVE, 0, p), (Cmd{5, 0, 0, 0, 0}));
  EXPECT_EQ(BuildLinkCommand(LC_CONNECT_BOOTCODE, 0, p), (Cmd{6, 0x58, 0x1B, 0, 9}));
  // A rate without a code and an unknown command give no command at all.
  EXPECT_FALSE(BuildLinkCommand(LC_BITRATE, 115200, p));
  EXPECT_FALSE(BuildLinkCommand(0x02, 0, p));
}

TEST(L2FrameTest, Answers) {
  struct Case {
    Bytes answer;
    AnswerKind kind;
  } cases[] = {
      {{0x20}, AnswerKind::Version},      {{0x00}, AnswerKind::Failure},
      {{0x21, 0}, AnswerKind::Connected}, {{0x26}, AnswerKind::Connected},
      {{0x01}, AnswerKind::Failure},      {{0x24, 3}, AnswerKind::RateAccepted},
      {{0x04, 3}, AnswerKind::RateRefused}, {{0x25}, AnswerKind::Failure},
      {{}, AnswerKind::Failure},
  };
  for (const auto& c : cases) {
    // An empty answer has no first byte to print, so -1 stands in for it.
    EXPECT_EQ(ParseAnswer(c.answer), c.kind) << (c.answer.empty() ? -1 : c.answer[0]);
  }
}

}  // namespace
}  // namespace kvo::linkserver
