/*
 * Holds the frames being sent or waiting out a back-off, and decides which goes next and what an
 * ended sending means. Pick marks a frame in flight; after sending, FinishDataFrame either returns
 * it to waiting with a countdown or names the result to report. Tick runs the countdowns down
 * until Pick may choose the frame again. The slots own their frames until they are taken out.
 */
#include "l2/SendSlots.h"

#include "kvo/linkserver/l2/Codes.h"

namespace kvo::linkserver {

int SendSlots::Pick(const std::function<std::unique_ptr<FrameRequest>()>& nextQueued) {
  if (auto& command = slots_[kCommandSlot]; command && !command->inFlight) {
    command->inFlight = true;
    return kCommandSlot;
  }
  int best = -1;
  for (int i = 1; i < kSlots; ++i) {
    const auto& f = slots_[static_cast<std::size_t>(i)];
    if (!f || f->inFlight || f->backoffCountdown != 0) continue;
    // The strict comparison keeps the lower slot when two request ids are equal.
    if (best < 0 || f->requestId < slots_[static_cast<std::size_t>(best)]->requestId) best = i;
  }
  if (best < 0) {
    for (int i = 1; i < kSlots && best < 0; ++i) {
      // New frames are fetched only if a slot is empty, so a frame never leaves the queue without
      // a place to go.
      if (slots_[static_cast<std::size_t>(i)]) continue;
      auto next = nextQueued();
      if (!next) return -1;
      slots_[static_cast<std::size_t>(i)] = std::move(next);
      best = i;
    }
  }
  if (best >= 0) slots_[static_cast<std::size_t>(best)]->inFlight = true;
  return best;
}

bool SendSlots::Tick() {
  bool due = false;
  for (auto& f : slots_) {
    if (!f) continue;
    if (f->backoffCountdown > 0) --f->backoffCountdown;
    // A frame in flight with countdown 0 counts too, so true is only a hint and Pick decides.
    if (f->backoffCountdown == 0) due = true;
  }
  return due;
}

std::vector<std::unique_ptr<FrameRequest>> SendSlots::TakeWaiting() {
  std::vector<std::unique_ptr<FrameRequest>> out;
  for (int i = 1; i < kSlots; ++i) {
    auto& f = slots_[static_cast<std::size_t>(i)];
    // Moving the pointer out leaves the slot null, which marks it empty.
    if (f && !f->inFlight) out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::unique_ptr<FrameRequest>> SendSlots::TakeAll() {
  std::vector<std::unique_ptr<FrameRequest>> out;
  for (auto& f : slots_) {
    if (f) out.push_back(std::move(f));
  }
  return out;
}

DataFrameOutcome FinishDataFrame(std::uint32_t sendCode, std::uint8_t answer, FrameRequest& frame) {
  DataFrameOutcome out;
  if (sendCode != 0) {
    switch (sendCode) {
      case l2err::kWriteTimeout:
      case l2err::kWrongAck:
        out.result = SEND_TIMEOUT;
        break;
      case l2err::kNoAck:
        out.result = SEND_LINK_LOST;
        out.linkLost = true;
        break;
      default:
        // A write error means the device itself is gone: the link is lost
        // too, or it would stay "up" with every frame failing.
        out.result = SEND_FAILED;
        out.linkLost = sendCode == l2err::kWriteError;
        break;
    }
    return out;
  }
  switch (answer & 0xE0) {
    case SF_ACK:
      out.result = SEND_ACKED;
      break;
    case SF_REJECT:
      out.result = SEND_REJECTED;
      break;
    case SF_BACKOFF:
      // The answer itself uses up one retry: with 2 left the first back-off keeps the frame and
      // the second ends it. A frame that starts with 0 ends at its first back-off.
      if (frame.backoffRemaining > 0) --frame.backoffRemaining;
      if (frame.backoffRemaining > 0) {
        frame.backoffCountdown = frame.backoffTime;
        // Pick skips frames in flight, so without this the kept frame would never be sent again.
        frame.inFlight = false;
        out.keep = true;
      } else {
        out.result = SEND_BACKOFF_SPENT;
      }
      break;
    case SF_BUSY:
      out.result = SEND_BUSY;
      break;
    default:
      out.result = SEND_FAILED;
      break;
  }
  return out;
}

}  // namespace kvo::linkserver
