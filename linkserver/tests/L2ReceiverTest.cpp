/*
 * Feeds byte sequences one byte at a time to a fresh L2Receiver and compares what it reports, and
 * in what order, with a written list of events. Recorder turns each callback into a short text, so
 * a row of the table can state its result as strings. A pause on the line is a marker in the input
 * and becomes a call to Reset. After its last byte each row must leave the receiver idle.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "l2/Receiver.h"

namespace kvo::linkserver {
namespace {

// Negative, so it cannot be mistaken for a byte; this is why the inputs are lists of int.
constexpr int GAP = -1;  // a pause of more than 100 ms between two bytes

class Recorder : public ReceiverEvents {
 public:
  std::vector<std::string> events;
  std::vector<ReceivedFrame> frames;

  // A short frame met in the middle of a data frame gets its own text, so the table can tell the
  // two cases apart.
  void OnShortFrame(std::uint8_t b, bool inside) override { events.push_back(Hex(inside ? "short-in " : "short ", b)); }
  void OnBadShortFrame() override { events.push_back("bad-short"); }
  void OnChecksumError() override { events.push_back("checksum"); }
  void OnFrame(const ReceivedFrame& f) override {
    std::string e = Hex("frame ", f.control) + Hex(" ", f.destination) + Hex(" ", f.source) + " [";
    // Longer data is given by its size alone, which keeps the rows of 1024 bytes readable.
    if (f.data.size() <= 8) {
      for (std::size_t i = 0; i < f.data.size(); ++i) e += Hex(i ? " " : "", f.data[i]);
    } else {
      e += std::to_string(f.data.size()) + " bytes";
    }
    e += f.overflow ? "] overflow" : "]";
    events.push_back(e);
  }

 private:
  static std::string Hex(const char* prefix, std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return prefix + std::string(buf);
  }
};

// The checksum is passed in, not computed. 1024 times 0x55 is a multiple of 256 and adds nothing,
// so the sum stays 02+25+21+21+03 = 6C. The 1025th byte adds 0x55 and makes it C1: a byte that no
// longer fits is still summed.
std::vector<int> Long(std::size_t dataBytes, std::uint8_t checksum) {
  std::vector<int> in = {0x02, 0x25, 0x21, 0x21};
  in.insert(in.end(), dataBytes, 0x55);
  in.push_back(0x03);
  in.push_back(checksum);
  return in;
}

// The event lists must match in full, so an extra report fails a row as a missing one does. In the
// rows with a short frame inside a data frame, the checksum EF is 02+25+21+21+41+42+03: the inner
// bytes are not summed.
struct Case {
  const char* what;
  std::vector<int> input;
  std::vector<std::string> events;
};

// Golden byte vectors, checksums summed by hand.
const Case kCases[] = {
    {"stuffed bytes are unstuffed and counted once",
     {0x02, 0x25, 0x21, 0x21, 0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x10, 0x03, 0xC2},
     {"frame 25 21 21 [02 41 03 10]"}},
    {"wrong checksum", {0x02, 0x25, 0x21, 0x21, 0x41, 0x42, 0x03, 0x00}, {"checksum"}},
    {"short frame between frames", {0x02, 0x45, 0x47}, {"short 45"}},
    {"short frame with a wrong check byte", {0x02, 0x45, 0x48}, {"bad-short"}},
    {"short frame inside a data frame, which goes on",
     {0x02, 0x25, 0x21, 0x21, 0x41, 0x02, 0x45, 0x47, 0x42, 0x03, 0xEF},
     {"short-in 45", "frame 25 21 21 [41 42]"}},
    {"bad short frame inside a data frame",
     {0x02, 0x25, 0x21, 0x21, 0x41, 0x02, 0xC5, 0x00, 0x42, 0x03, 0xEF},
     {"bad-short", "frame 25 21 21 [41 42]"}},
    {"an STX in data that starts no short frame skips the byte after it",
     {0x02, 0x25, 0x21, 0x21, 0x41, 0x02, 0x30, 0x31, 0x42, 0x03, 0xEF},
     {"frame 25 21 21 [41 42]"}},
    {"a stray DLE while idle makes the next byte, even an STX, be ignored",
     {0x10, 0x02, 0x45, 0x47, 0x02, 0x46, 0x48},
     {"short 46"}},
    {"a stray ETX while idle does the same", {0x03, 0x02, 0x45, 0x47}, {}},
    {"a pause inside a frame abandons it",
     {0x02, 0x25, 0x21, 0x21, 0x41, GAP, 0x42, 0x03, 0xEF, 0x02, 0x45, 0x47},
     {"short 45"}},
    {"a pause between frames changes nothing",
     {0x02, 0x45, 0x47, GAP, 0x02, 0x25, 0x21, 0x21, 0x41, 0x42, 0x03, 0xEF},
     {"short 45", "frame 25 21 21 [41 42]"}},
    {"a destination below 0x20 abandons the frame",
     {0x02, 0x25, 0x1F, 0x21, 0x03, 0x77, 0x02, 0x45, 0x47},
     {"short 45"}},
    {"a source below 0x20 abandons the frame", {0x02, 0x25, 0x21, 0x00, 0x02, 0x46, 0x48}, {"short 46"}},
    {"a DLE before a plain byte abandons the frame",
     {0x02, 0x25, 0x21, 0x21, 0x10, 0x41, 0x42, 0x03, 0xEF, 0x02, 0x45, 0x47},
     {"short 45"}},
    {"neither frame kind after STX", {0x02, 0x00, 0x02, 0x45, 0x47}, {"short 45"}},
    {"two frames back to back",
     {0x02, 0x20, 0x21, 0x40, 0x03, 0x86, 0x02, 0x3F, 0xFF, 0xFF, 0xFF, 0xCF, 0x03, 0x10},
     {"frame 20 21 40 []", "frame 3F FF FF [FF CF]"}},
    {"exactly 1024 data bytes fit", Long(1024, 0x6C), {"frame 25 21 21 [1024 bytes]"}},
    {"1025 data bytes overflow", Long(1025, 0xC1), {"frame 25 21 21 [1024 bytes] overflow"}},
};

TEST(L2ReceiverTest, GoldenVectors) {
  for (const auto& c : kCases) {
    L2Receiver receiver;
    Recorder events;
    for (int b : c.input) {
      if (b == GAP) {
        // The receiver has no clock of its own in this test; whoever feeds it reports the pause by
        // resetting it.
        receiver.Reset();
      } else {
        receiver.Feed(static_cast<std::uint8_t>(b), events);
      }
    }
    EXPECT_EQ(events.events, c.events) << c.what;
    // Also holds for rows that end in an abandoned frame or an ignored byte: nothing half read may
    // be left to spoil the next frame.
    EXPECT_EQ(receiver.state(), L2Receiver::kIdle) << c.what;
  }
}

}  // namespace
}  // namespace kvo::linkserver
