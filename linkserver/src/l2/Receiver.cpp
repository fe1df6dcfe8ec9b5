/*
 * Turns the bytes from the line into frame events, one byte per call. The state says how the next
 * byte is read, and the running sum collects control, addresses and data until the byte after ETX
 * is compared with it. A short frame inside the data leaves sum, count and data alone, so the
 * outer frame continues where it stopped.
 */
#include "l2/Receiver.h"

#include "l2/Frame.h"

namespace kvo::linkserver {

void L2Receiver::Store(std::uint8_t b) {
  if (overflow_) return;
  // A frame of exactly 1024 data bytes fits; only a byte beyond them
  // overflows.
  if (count_ == data_.size()) {
    overflow_ = true;
    return;
  }
  data_[count_++] = b;
}

void L2Receiver::Feed(std::uint8_t b, ReceiverEvents& events) {
  switch (state_) {
    case kIdle:
      if (b == STX) {
        sum_ = STX;
        overflow_ = false;
        state_ = kAfterStx;
      } else if (b == ETX || b == DLE) {
        state_ = kSkipOne;
      }
      break;
    case kSkipOne:
      // The byte is dropped whatever it is, even an STX.
      state_ = kIdle;
      break;
    case kSkipOneInData:
      state_ = kData;
      break;
    case kData:
      if (b == STX) {
        state_ = kStxInData;
      } else if (b == ETX) {
        sum_ += ETX;
        state_ = kChecksum;
      } else if (b == DLE) {
        state_ = kAfterDle;
      } else {
        // The sum takes the byte even if Store drops it, so an overlong frame can still pass its
        // checksum and be reported with overflow set.
        sum_ += b;
        Store(b);
      }
      break;
    case kAfterStx:
      // Only 0x20..0x3F is a control byte; its low five bits are the sequence.
      if ((b & 0xE0) == 0x20) {
        sum_ += b;
        control_ = b;
        state_ = kDestination;
      } else if (IsShortFrameType(b)) {
        short_ = b;
        state_ = kShortCheck;
      } else {
        state_ = kIdle;
      }
      break;
    case kStxInData:
      if (IsShortFrameType(b)) {
        short_ = b;
        state_ = kShortCheckInData;
      } else {
        state_ = kSkipOneInData;
      }
      break;
    case kShortCheck:
    case kShortCheckInData: {
      const bool inside = state_ == kShortCheckInData;
      // The cast makes the comparison wrap as the sender's does: 0xFF is followed by 0x01.
      if (b == static_cast<std::uint8_t>(short_ + 2)) {
        events.OnShortFrame(short_, inside);
      } else {
        events.OnBadShortFrame();
      }
      state_ = inside ? kData : kIdle;
      break;
    }
    case kChecksum:
      state_ = kIdle;
      if (b == sum_) {
        ReceivedFrame f;
        f.control = control_;
        f.destination = destination_;
        f.source = source_;
        // The view points into the receiver's own buffer, which the next frame overwrites.
        f.data = std::span<const std::uint8_t>(data_.data(), count_);
        f.overflow = overflow_;
        events.OnFrame(f);
      } else {
        events.OnChecksumError();
      }
      break;
    case kDestination:
      if (b < 0x20) {
        state_ = kIdle;
      } else {
        sum_ += b;
        destination_ = b;
        state_ = kSource;
      }
      break;
    case kSource:
      if (b < 0x20) {
        state_ = kIdle;
      } else {
        sum_ += b;
        // The count restarts only here, once the header is accepted.
        count_ = 0;
        source_ = b;
        state_ = kData;
      }
      break;
    case kAfterDle:
      if (b == STX || b == ETX || b == DLE) {
        sum_ += b;
        Store(b);
        state_ = kData;
      } else {
        state_ = kIdle;
      }
      break;
    default:
      state_ = kIdle;
      break;
  }
}

}  // namespace kvo::linkserver
