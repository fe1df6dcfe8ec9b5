/*
 * Checks the in-memory port pair: bytes written at one end arrive in order at the other, and a
 * read ends on a timeout, an interrupt or a hang-up. Reads that should deliver bytes carry a
 * timeout, so a lost byte fails the test instead of blocking it.
 */
#include <thread>

#include <gtest/gtest.h>

#include "kvo/serial/FakePort.h"

namespace kvo::serial {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> ReadAll(Port& port, std::size_t want) {
  std::vector<std::uint8_t> got;
  while (got.size() < want) {
    std::uint8_t buf[8];
    auto r = port.Read(buf, 2s);
    // Ends with what arrived so far, and the caller's comparison then reports the gap.
    if (!r.ok()) break;
    got.insert(got.end(), buf, buf + r.count);
  }
  return got;
}

TEST(FakePortPairTest, BytesCrossInBothDirections) {
  auto pair = MakeFakePortPair();
  const std::vector<std::uint8_t> ab = {1, 2, 3, 0x10, 0x02, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<std::uint8_t> ba = {0xFF, 0};
  ASSERT_TRUE(pair.a->Write(ab, 0ms).ok());
  ASSERT_TRUE(pair.b->Write(ba, 0ms).ok());
  EXPECT_EQ(ReadAll(*pair.b, ab.size()), ab);  // reads in pieces of 8
  EXPECT_EQ(ReadAll(*pair.a, ba.size()), ba);
  std::uint8_t buf[4];
  EXPECT_EQ(pair.a->Read(buf, 10ms).error, Error::TimedOut);
}

TEST(FakePortPairTest, InterruptHangUpAndRates) {
  auto pair = MakeFakePortPair(9600);
  std::uint8_t buf[4];
  IoResult woken;
  // The interrupt may come before or after this read begins; the flag stays set, so either order
  // ends it.
  std::thread reader([&] { woken = pair.a->Read(buf, std::nullopt); });
  pair.a->Interrupt();
  reader.join();
  EXPECT_EQ(woken.error, Error::Interrupted);
  // Left set, the flag would end the reads below as well.
  pair.a->ClearInterrupt();

  EXPECT_TRUE(pair.a->SetBitRate(57600));
  EXPECT_FALSE(pair.a->SetBitRate(1234));
  EXPECT_EQ(pair.line->BitRateOf(0), 57600u);
  EXPECT_EQ(pair.line->BitRateOf(1), 9600u);

  const std::uint8_t last[] = {7};
  ASSERT_TRUE(pair.b->Write(last, 0ms).ok());
  pair.line->HangUp();
  // What arrived before the hang-up is still read, then the hang-up shows.
  auto r = pair.a->Read(buf, 1s);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(pair.a->Read(buf, 1s).error, Error::HungUp);
  EXPECT_EQ(pair.a->Write(last, 0ms).error, Error::HungUp);
}

}  // namespace
}  // namespace kvo::serial
