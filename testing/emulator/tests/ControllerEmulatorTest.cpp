// The emulator's own side, driven byte by byte from the device end: its
// answers to the link commands, and its checks of what it receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/serial/TtyPort.h"

namespace kvo::emulator {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// An emulator with the device end of its line opened. The port stays null if opening fails, so
// each test asserts it before use.
struct Line {
  Line() {
    serial::OpenOptions o;
    o.lineTiming = serial::OpenOptions::LineTiming::Off;
    port = serial::OpenDevice(emu.SlavePath(), o).port;
  }
  // The timeout covers the whole read, not each piece. When it runs out, the bytes so far are
  // returned and the caller's comparison shows what is missing.
  Bytes Read(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      std::uint8_t buf[64];
      // Asks for no more than is still wanted, so bytes of a following frame are left for the next
      // Read.
      auto r = port->Read({buf, std::min<std::size_t>(sizeof buf, n - got.size())}, left);
      if (r.ok()) got.insert(got.end(), buf, buf + r.count);
    }
    return got;
  }
  // A failed assertion here leaves this function but not the test that called it.
  void Write(const Bytes& b) { ASSERT_TRUE(port->Write(b, 1s).ok()); }

  // Declared before port, so the port is closed before the emulator is destroyed.
  ControllerEmulator emu;
  std::unique_ptr<serial::Port> port;
};

TEST(ControllerEmulatorTest, AnswersConnectAndVersion) {
  Line line;
  ASSERT_TRUE(line.port);
  line.emu.SetControllerInfo(3, {1, 2, 3, 4}, 9);
  // Connect, parameters 58 1B 00 09, sequence 1.
  line.Write({0x02, 0x21, 0x20, 0x20, 0x01, 0x58, 0x1B, 0x00, 0x09, 0x03, 0xE3});
  // The acknowledgement is 0x40 plus the sequence number: 41 for sequence 1, with checksum 41 + 02
  // = 43.
  EXPECT_EQ(line.Read(3), (Bytes{0x02, 0x41, 0x43}));
  EXPECT_EQ(line.Read(11), (Bytes{0x02, 0x21, 0x20, 0x20, 0x21, 0x00, 0x00, 0x00, 0x00, 0x03, 0x87}));
  // The emulator's own answer is acknowledged too, before the test waits for the connection to
  // count as made.
  line.Write({0x02, 0x41, 0x43});
  EXPECT_TRUE(line.emu.WaitUntil([&] { return line.emu.Connected(); }, 5s));
  EXPECT_EQ(line.emu.ConnectParameters(), (std::array<std::uint8_t, 4>{0x58, 0x1B, 0x00, 0x09}));

  // Version, sequence 2: the answer carries type 3, version 1.2.3.4 and 9
  // in its bytes 14..19 (the 2 and the 3 stuffed).
  line.Write({0x02, 0x22, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x67});
  EXPECT_EQ(line.Read(3), (Bytes{0x02, 0x42, 0x44}));
  // Of the 29 bytes, 6 are framing and header and 3 are inserted DLEs, which leaves 20 data bytes.
  // Data byte 14 is therefore frame byte 4 + 14 = 18.
  const Bytes answer = line.Read(29);
  ASSERT_EQ(answer.size(), 29u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), (Bytes{0x02, 0x22, 0x20, 0x20, 0x20}));
  EXPECT_EQ(Bytes(answer.begin() + 18, answer.end() - 2),
            (Bytes{0x10, 0x03, 0x01, 0x10, 0x02, 0x10, 0x03, 0x04, 0x09}));
  EXPECT_THAT(line.emu.Violations(), ::testing::IsEmpty());
}

TEST(ControllerEmulatorTest, FlagsFaultyFrames) {
  // The sound frame 02 25 21 21 41 03 ends in AD; the cases depart from it in one respect each.
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
    const char* violation;
  } cases[] = {
      {"wrong checksum", {{0x02, 0x25, 0x21, 0x21, 0x41, 0x03, 0x00}}, "wrong checksum"},
      {"DLE before a plain byte", {{0x02, 0x25, 0x21, 0x21, 0x10, 0x41, 0x03, 0xAD}}, "stuffing"},
      {"unanswered frame sent again under a new number",
       {{0x02, 0x25, 0x21, 0x21, 0x41, 0x03, 0xAD}, {0x02, 0x26, 0x21, 0x21, 0x41, 0x03, 0xAE}},
       "new sequence number"},
      {"more writes than the retransmissions allow",
       std::vector<Bytes>(5, Bytes{0x02, 0x25, 0x21, 0x21, 0x41, 0x03, 0xAD}), "more often"},
  };
  for (const auto& c : cases) {
    // A fresh emulator for each case keeps sequence numbers and violations from carrying over.
    Line line;
    ASSERT_TRUE(line.port);
    for (const auto& f : c.frames) line.Write(f);
    // The frames are written without reading replies, so the test waits until they have all been
    // counted before it looks at the violations.
    EXPECT_TRUE(line.emu.WaitUntil([&] { return line.emu.ReceivedCount() == c.frames.size(); }, 5s)) << c.what;
    const auto v = line.emu.Violations();
    // Exactly one violation is expected, even from five writes, and the assertion also guards v[0]
    // below.
    ASSERT_EQ(v.size(), 1u) << c.what;
    EXPECT_THAT(v[0], HasSubstr(c.violation)) << c.what;
  }
}

TEST(ControllerEmulatorTest, GarblesWhileTheRatesDiffer) {
  Line line;
  ASSERT_TRUE(line.port);
  ASSERT_TRUE(line.port->SetBitRate(19200));
  line.Write({0x02, 0x21, 0x20, 0x20, 0x01, 0x58, 0x1B, 0x00, 0x09, 0x03, 0xE3});
  // 11 is the length of the frame just written, so the whole of it arrived garbled.
  EXPECT_TRUE(line.emu.WaitUntil([&] { return line.emu.GarbledBytes() >= 11; }, 5s));
  EXPECT_FALSE(line.emu.Connected());
  EXPECT_EQ(line.emu.ReceivedCount(), 1u) << "recorded as sent";
  // At the same rate it is understood.
  ASSERT_TRUE(line.port->SetBitRate(9600));
  // Sent under sequence 2, which moves the checksum from E3 to E4 and the acknowledgement to 42.
  line.Write({0x02, 0x22, 0x20, 0x20, 0x01, 0x58, 0x1B, 0x00, 0x09, 0x03, 0xE4});
  EXPECT_EQ(line.Read(3), (Bytes{0x02, 0x42, 0x44}));
  EXPECT_TRUE(line.emu.WaitUntil([&] { return line.emu.Connected(); }, 5s));
}

}  // namespace
}  // namespace kvo::emulator
