#pragma once
// What crosses between the link layer and its user (the transport layer):
// frames to send, and the messages the link layer hands up.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kvo/com/Threads.h"

namespace kvo::linkserver {

// One data frame to send. The link layer owns it once queued.
struct FrameRequest {
  std::uint32_t clientId = 0;   // the owner; the outcome goes to it
  std::uint32_t requestId = 0;  // the owner's tag, returned with the outcome
  std::int32_t backoffRetries = 0;
  std::int32_t backoffRemaining = 0;
  std::int32_t backoffTime = 0;       // milliseconds when queued; 100 ms ticks once queued
  std::int32_t backoffCountdown = 0;  // ticks
  std::uint8_t source = 0;            // the owner's link address, filled in by the link layer
  std::int32_t destination = 0;       // the receiver id when queued; receiver id + 32 once queued
  std::vector<std::uint8_t> data;     // at most 1024 bytes
  bool inFlight = false;
};

struct LinkMessage {
  std::uint32_t clientId = 0;
  std::int32_t kind = 0;       // MSG_LINK_INDICATION, MSG_SEND_RESULT, MSG_FRAME_RECEIVED
  std::int32_t value = 0;      // LINK_UP/LINK_DOWN, the send result, or 0
  std::int32_t requestId = 0;  // the frame's request id; 1 with LINK_UP, 0 with LINK_DOWN
  std::int32_t sender = 0;     // source address - 32 of a received frame
  std::vector<std::uint8_t> data;  // ControllerInfo with LINK_UP, a received frame's data
};

// The user's message queue: the link layer appends and signals the event.
class LinkMessageQueue {
 public:
  void Push(LinkMessage message) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    event_.Set();
  }
  std::optional<LinkMessage> Pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    LinkMessage m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }
  std::deque<LinkMessage> TakeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }
  kvo::com::Event& event() { return event_; }

 private:
  std::mutex mutex_;
  std::deque<LinkMessage> messages_;
  kvo::com::Event event_{kvo::com::Event::Mode::Auto};
};

}  // namespace kvo::linkserver
