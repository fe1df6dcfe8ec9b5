#pragma once
// The ten send slots: slot 0 for link commands, slots 1..9 for data frames
// that are being sent or wait out a back-off. No locking here: the link
// layer calls everything under its slot lock. No time either: the
// supervision thread calls Tick() every 100 ms.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kvo/linkserver/l2/Messages.h"

namespace kvo::linkserver {

class SendSlots {
 public:
  static constexpr int kSlots = 10;
  static constexpr int kCommandSlot = 0;

  bool CommandSlotBusy() const { return slots_[kCommandSlot] != nullptr; }
  void PlaceCommand(std::unique_ptr<FrameRequest> command) { slots_[kCommandSlot] = std::move(command); }

  // Chooses the next frame to send and marks it in flight: the link
  // command; else the waiting data frame whose back-off is over with the
  // lowest request id (the lower slot on a tie); else a new frame from
  // `nextQueued` into the first empty slot. -1 when there is nothing.
  int Pick(const std::function<std::unique_ptr<FrameRequest>()>& nextQueued);

  FrameRequest* At(int slot) { return slots_[static_cast<std::size_t>(slot)].get(); }
  std::unique_ptr<FrameRequest> Take(int slot) { return std::move(slots_[static_cast<std::size_t>(slot)]); }

  // One tick of the back-off countdowns; true when an occupied slot's
  // countdown is then 0 (the send thread should look).
  bool Tick();

  // The data frames that wait out a back-off (not in flight), taken out.
  std::vector<std::unique_ptr<FrameRequest>> TakeWaiting();
  // Everything, taken out.
  std::vector<std::unique_ptr<FrameRequest>> TakeAll();

 private:
  std::array<std::unique_ptr<FrameRequest>, kSlots> slots_;
};

// What becomes of a data frame after its sending ended.
struct DataFrameOutcome {
  bool keep = false;         // stays in its slot to wait out a back-off
  std::int32_t result = 0;   // the send result to report when not kept
  bool linkLost = false;     // the line is gone
};

// `sendCode` is 0 when the frame was acknowledged (with `answer`, the
// short frame's type and sequence) or the code that ended the attempts.
// A back-off answer with retries left sets the frame's countdown.
DataFrameOutcome FinishDataFrame(std::uint32_t sendCode, std::uint8_t answer, FrameRequest& frame);

}  // namespace kvo::linkserver
