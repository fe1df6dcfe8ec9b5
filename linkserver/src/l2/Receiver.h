#pragma once
// The receiver's state machine: one byte at a time, no allocation. It
// recognises data frames (unstuffing and summing them) and short frames,
// also short frames between the data bytes of an incoming frame. Time
// does not enter here: the receive thread calls Reset() when a frame
// pauses for more than 100 ms.

#include <array>
#include <cstdint>
#include <span>

#include "kvo/linkserver/l2/Codes.h"

namespace kvo::linkserver {

struct ReceivedFrame {
  std::uint8_t control = 0;
  std::uint8_t destination = 0;
  std::uint8_t source = 0;
  std::span<const std::uint8_t> data;  // valid during the call
  bool overflow = false;               // more than 1024 data bytes came; data holds the first 1024
};

class ReceiverEvents {
 public:
  // A valid short frame; `insideFrame` when it came between the data bytes
  // of an incoming data frame.
  virtual void OnShortFrame(std::uint8_t typeAndSequence, bool insideFrame) = 0;
  virtual void OnBadShortFrame() = 0;
  // A data frame with a good checksum.
  virtual void OnFrame(const ReceivedFrame& frame) = 0;
  virtual void OnChecksumError() = 0;

 protected:
  ~ReceiverEvents() = default;
};

class L2Receiver {
 public:
  enum State : int {
    kIdle = 1,
    kSkipOne = 2,         // after a stray ETX or DLE: the next byte is ignored
    kSkipOneInData = 3,   // after an STX in data that began no short frame
    kData = 4,
    kAfterStx = 5,
    kStxInData = 6,
    kShortCheck = 7,
    kChecksum = 8,
    kShortCheckInData = 9,
    kDestination = 10,
    kSource = 11,
    kAfterDle = 12,
  };

  void Feed(std::uint8_t b, ReceiverEvents& events);
  // Abandons a frame in progress.
  void Reset() { state_ = kIdle; }
  int state() const { return state_; }

 private:
  void Store(std::uint8_t b);

  int state_ = kIdle;
  std::uint8_t sum_ = 0;
  std::uint8_t control_ = 0, destination_ = 0, source_ = 0, short_ = 0;
  bool overflow_ = false;
  std::size_t count_ = 0;
  std::array<std::uint8_t, kMaxFrameData> data_{};
};

}  // namespace kvo::linkserver
