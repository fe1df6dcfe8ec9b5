#pragma once
// A simulation without its thread: what the simulator does when a
// simulation starts and in one round of its thread, done synchronously on
// the caller's thread over the fake simulator, so that tests can run a
// project's logic step by step and look at every checkpoint and log line.
//
// Start (from the stopped state): every element of the simulated types is
// handed the simulator; system inputs and the mode-select resource are
// entered in the address table by their I/O address; every resource
// (types 9 to 29) is reset with the update word 0x1; the power-up list is
// evaluated.
// Round: one queued value change goes to its element (update words 0x10A8
// with the value, then 0x1100), the elapsed milliseconds go to every
// time-dependent resource (0x00200088, then 0x1100), and the clock lists
// ("WEEK", "CLOCK", "DATE") are evaluated when the simulated time in whole
// seconds has changed.

#include <deque>
#include <map>
#include <utility>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Variant.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::fakes {

class SimHarness {
 public:
  // The project's root; the simulator the elements get (a new fake one
  // when none is given).
  explicit SimHarness(IBasic* root, kvo::com::ComPtr<FakeSimulator> simulator = {});
  ~SimHarness();
  SimHarness(const SimHarness&) = delete;
  SimHarness& operator=(const SimHarness&) = delete;

  FakeSimulator& Simulator() { return *simulator_.Get(); }

  // The simulated clock before the start (an automation date).
  void SetClock(DATE now);
  // Starts in `mode` (kvo::sim::ModeSingleStep or ModeFollow).
  void Start(LONG mode = kvo::sim::ModeFollow);
  // Mode 0; the simulator's tables and lists and the queue are emptied.
  void Stop();
  bool Running() const;

  // A value change for the element, for the next round.
  void Queue(IBasic* element, kvo::com::Variant value);
  std::size_t Queued() const { return queue_.size(); }
  // One round of the simulation thread.
  void Round(LONG elapsedMs = 0);
  // A controller input reported during installation simulation: input 128
  // is the mode-select state (the mode-select list is evaluated, also when
  // the state stays the same); another input queues a boolean change for
  // the element entered at that address, if any.
  void ReportInput(LONG input, bool on);

  // The element entered at an I/O address, or null.
  IBasic* AddressTable(LONG address) const;

 private:
  void EvaluateList(const std::string& name);

  kvo::com::ComPtr<IBasic> root_;
  kvo::com::ComPtr<FakeSimulator> simulator_;
  std::map<LONG, IBasic*> addresses_;  // the tree holds the elements
  std::deque<std::pair<kvo::com::ComPtr<IBasic>, kvo::com::Variant>> queue_;
  long long lastSecond_ = -1;
};

}  // namespace kvo::fakes
