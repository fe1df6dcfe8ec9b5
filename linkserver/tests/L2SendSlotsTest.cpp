/*
 * Checks how send slots choose the next frame and what becomes of a data frame after a send
 * attempt. The slot tests feed frames from a local queue through Pick, which puts them in flight,
 * then set slots back to waiting by hand, so order, countdowns and removal can be checked without
 * a device or a sending thread. The last test calls FinishDataFrame on a bare request and uses no
 * slots.
 */
#include <deque>

#include <gtest/gtest.h>

#include "kvo/linkserver/l2/Codes.h"
#include "l2/SendSlots.h"

namespace kvo::linkserver {
namespace {

std::unique_ptr<FrameRequest> Frame(std::uint32_t requestId, std::int32_t countdown = 0) {
  auto f = std::make_unique<FrameRequest>();
  f->requestId = requestId;
  f->backoffCountdown = countdown;
  return f;
}

// Fills slots through the queue, then sends them back into waiting with the
// given countdowns, as a back-off answer leaves them.
struct Fixture {
  SendSlots slots;
  std::deque<std::unique_ptr<FrameRequest>> queue;

  int Pick() {
    return slots.Pick([this]() -> std::unique_ptr<FrameRequest> {
      if (queue.empty()) return nullptr;
      auto f = std::move(queue.front());
      // The move leaves a null pointer at the front; without the pop the next Pick would take the
      // queue for empty.
      queue.pop_front();
      return f;
    });
  }
  void Wait(int slot, std::int32_t countdown) {
    // The slot must hold a frame, as the result of At is used unchecked.
    slots.At(slot)->inFlight = false;
    slots.At(slot)->backoffCountdown = countdown;
  }
};

TEST(L2SendSlotsTest, PickOrder) {
  Fixture fx;
  // Request id 30 comes twice to set up the tie between slots 2 and 4.
  for (std::uint32_t id : {40u, 30u, 20u, 30u}) fx.queue.push_back(Frame(id));
  // New frames fill the first empty slots in queue order.
  for (int expected : {1, 2, 3, 4}) {
    ASSERT_EQ(fx.Pick(), expected);
  }
  EXPECT_EQ(fx.Pick(), -1) << "every frame is in flight and the queue is empty";
  fx.Wait(1, 0);  // request 40
  fx.Wait(2, 0);  // request 30
  // Request 20 has the lowest id, so passing it over shows that a running countdown outweighs the
  // id.
  fx.Wait(3, 5);  // request 20, still backing off
  fx.Wait(4, 0);  // request 30
  fx.queue.push_back(Frame(7));
  // Frames whose back-off is over go before new ones, lowest request id
  // first, the lower slot on a tie; one still counting waits.
  EXPECT_EQ(fx.Pick(), 2);
  EXPECT_EQ(fx.Pick(), 4);
  EXPECT_EQ(fx.Pick(), 1);
  // Slot 3 still holds request 20, and 1, 2 and 4 are in flight, which makes 5 the first empty
  // slot.
  EXPECT_EQ(fx.Pick(), 5) << "then the queue, into the first empty slot";
  // No Tick has run, so slot 3 still counts 5.
  EXPECT_EQ(fx.Pick(), -1);

  // A link command goes before everything.
  fx.Wait(2, 0);
  auto command = Frame(0);
  fx.slots.PlaceCommand(std::move(command));
  EXPECT_TRUE(fx.slots.CommandSlotBusy());
  EXPECT_EQ(fx.Pick(), SendSlots::kCommandSlot);
  EXPECT_EQ(fx.Pick(), 2);
}

TEST(L2SendSlotsTest, TicksCountBackOffsDown) {
  Fixture fx;
  fx.queue.push_back(Frame(1));
  ASSERT_EQ(fx.Pick(), 1);
  // Two ticks to go: the first leaves 1 and returns false, the second reaches 0 and returns true.
  fx.Wait(1, 2);
  EXPECT_FALSE(fx.slots.Tick());
  EXPECT_EQ(fx.Pick(), -1);
  EXPECT_TRUE(fx.slots.Tick());
  EXPECT_EQ(fx.Pick(), 1);
  EXPECT_EQ(fx.slots.At(1)->backoffCountdown, 0);
}

TEST(L2SendSlotsTest, TakeWaitingLeavesTheFrameInFlight) {
  Fixture fx;
  for (std::uint32_t id : {1u, 2u, 3u}) fx.queue.push_back(Frame(id));
  for (int i = 0; i < 3; ++i) fx.Pick();
  // One waiting frame still counts and the other is ready; both must be taken, in slot order.
  fx.Wait(1, 3);
  fx.Wait(3, 0);
  auto waiting = fx.slots.TakeWaiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0]->requestId, 1u);
  EXPECT_EQ(waiting[1]->requestId, 3u);
  EXPECT_NE(fx.slots.At(2), nullptr);
  EXPECT_EQ(fx.slots.At(1), nullptr);
}

TEST(L2SendSlotsTest, OutcomeOfADataFrame) {
  struct Case {
    const char* what;
    std::uint32_t code;
    std::uint8_t answer;
    std::int32_t remaining;  // back-off retries left before the answer
    bool keep;
    // Compared only when the frame is not kept, so the 0 in the keep row is a filler.
    std::int32_t result;
    bool linkLost;
  } cases[] = {
      {"acknowledged", 0, SF_ACK + 3, 0, false, SEND_ACKED, false},
      {"rejected", 0, SF_REJECT + 3, 0, false, SEND_REJECTED, false},
      {"busy", 0, SF_BUSY + 3, 0, false, SEND_BUSY, false},
      {"back-off with retries left", 0, SF_BACKOFF + 3, 3, true, 0, false},
      {"back-off with the last retry", 0, SF_BACKOFF + 3, 1, false, SEND_BACKOFF_SPENT, false},
      {"back-off with none left", 0, SF_BACKOFF + 3, 0, false, SEND_BACKOFF_SPENT, false},
      {"an answer of no known type", 0, 0x23, 0, false, SEND_FAILED, false},
      {"write time-out", l2err::kWriteTimeout, 0, 0, false, SEND_TIMEOUT, false},
      {"wrong acknowledgement", l2err::kWrongAck, 0, 0, false, SEND_TIMEOUT, false},
      {"no acknowledgement", l2err::kNoAck, 0, 0, false, SEND_LINK_LOST, true},
      {"write error: the device is gone", l2err::kWriteError, 0, 0, false, SEND_FAILED, true},
  };
  for (const auto& c : cases) {
    FrameRequest f;
    f.backoffRemaining = c.remaining;
    f.backoffTime = 4;  // ticks
    // Set beforehand so that the keep row proves the flag is cleared.
    f.inFlight = true;
    const auto out = FinishDataFrame(c.code, c.answer, f);
    EXPECT_EQ(out.keep, c.keep) << c.what;
    if (!c.keep) {
      EXPECT_EQ(out.result, c.result) << c.what;
    }
    EXPECT_EQ(out.linkLost, c.linkLost) << c.what;
    if (c.keep) {
      EXPECT_EQ(f.backoffCountdown, 4) << c.what;
      // With 3 retries left the frame stays with 2; with 1 left it is already given up as
      // SEND_BACKOFF_SPENT.
      EXPECT_EQ(f.backoffRemaining, c.remaining - 1) << c.what;
      EXPECT_FALSE(f.inFlight) << c.what;
    }
  }
}

}  // namespace
}  // namespace kvo::linkserver
