// The link layer's receiver and frame codec on line bytes. The receiver
// takes any byte stream; every data frame it accepts must encode and be
// received again as the same frame, and so must a frame built from the
// input itself; every short frame likewise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvo/testing/Fuzz.h"
#include "l2/Frame.h"
#include "l2/Receiver.h"

namespace {

using namespace kvo::linkserver;

struct Frame {
  std::uint8_t control, destination, source;
  std::vector<std::uint8_t> data;
  bool overflow;
  bool operator==(const Frame&) const = default;
};

struct Recorder final : ReceiverEvents {
  std::vector<Frame> frames;
  std::vector<std::uint8_t> shorts;
  void OnShortFrame(std::uint8_t typeAndSequence, bool) override { shorts.push_back(typeAndSequence); }
  void OnBadShortFrame() override {}
  void OnFrame(const ReceivedFrame& f) override {
    KVO_FUZZ_CHECK(f.data.size() <= kMaxFrameData);
    frames.push_back({f.control, f.destination, f.source, {f.data.begin(), f.data.end()}, f.overflow});
  }
  void OnChecksumError() override {}
};

// Encoded and received by a fresh receiver: the same frame, once.
void CheckFrameRoundTrip(const Frame& f) {
  std::vector<std::uint8_t> line;
  EncodeDataFrame(f.control, f.destination, f.source, f.data, line);
  KVO_FUZZ_CHECK(line.size() <= kMaxEncodedFrame);
  L2Receiver receiver;
  Recorder got;
  for (std::uint8_t b : line) receiver.Feed(b, got);
  KVO_FUZZ_CHECK(got.frames.size() == 1);
  KVO_FUZZ_CHECK(got.frames[0] == f);
  KVO_FUZZ_CHECK(got.shorts.empty());
  KVO_FUZZ_CHECK(receiver.state() == L2Receiver::kIdle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  L2Receiver receiver;
  Recorder got;
  for (std::size_t i = 0; i < size; ++i) {
    receiver.Feed(data[i], got);
    // A pause on the line abandons a frame in progress.
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFF) receiver.Reset();
  }
  for (const Frame& f : got.frames) {
    if (!f.overflow) CheckFrameRoundTrip(f);
  }
  for (std::uint8_t s : got.shorts) {
    const auto line = EncodeShortFrame(s);
    L2Receiver fresh;
    Recorder again;
    for (std::uint8_t b : line) fresh.Feed(b, again);
    KVO_FUZZ_CHECK(again.shorts == std::vector<std::uint8_t>{s});
  }
  // The input as the fields and data of a frame of its own. Addresses are
  // not stuffed: they are link addresses, 0x21 and up, never a control
  // byte.
  if (size >= 3) {
    auto address = [](std::uint8_t b) { return static_cast<std::uint8_t>(0x21 + b % 0xDF); };
    Frame own{static_cast<std::uint8_t>(0x20 | (data[0] & 0x1F)), address(data[1]), address(data[2]),
              {data + 3, data + std::min(size, std::size_t{3} + kMaxFrameData)}, false};
    CheckFrameRoundTrip(own);
  }
  return 0;
}
