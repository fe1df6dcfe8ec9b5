/*
 * Drives a tree of elements against a FakeSimulator on the caller's thread, one round at a time.
 * Start clears old state, gives the simulator to the elements and runs their first update; then
 * Queue and ReportInput supply values, and each Round delivers at most one of them, ticks the
 * time-dependent elements and advances the clock. Values must be queued after Start, which empties
 * the queue, and the clock is best set before it, because Start takes its reference second from
 * there.
 */
#include "kvo/fakes/SimHarness.h"

#include <cmath>
#include <vector>

#include "kvo/interfaces/ElementTypes.h"

namespace kvo::fakes {

using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

LONG TypeOf(IBasic* e) {
  LONG t = 0;
  e->get_type(&t);
  return t;
}

// The types the simulator hands itself to.
bool Simulated(LONG t) {
  return (t >= 9 && t <= 18) || t == 23 || (t >= 26 && t <= 28) || (t >= 30 && t <= 33) || (t >= 44 && t <= 48) ||
         t == 100 || t == 101 || t == 102 || t == 105 || (t >= 200 && t <= 203);
}

// Every element of the tree, parents before children.
std::vector<ComPtr<IBasic>> PreOrder(IBasic* root) {
  // Uses a work stack instead of recursion. Children are pushed in reverse so that the first one
  // is popped first: a root with A (child a1) and B comes out as root, A, a1, B.
  std::vector<ComPtr<IBasic>> out;
  std::vector<ComPtr<IBasic>> work{ComPtr<IBasic>(root)};
  while (!work.empty()) {
    ComPtr<IBasic> e = std::move(work.back());
    work.pop_back();
    std::vector<ComPtr<IBasic>> children;
    ComPtr<IBasic> c;
    e->get_Child(c.ReleaseAndGetAddressOf());
    while (c) {
      children.push_back(c);
      ComPtr<IBasic> next;
      c->get_Sibling(next.ReleaseAndGetAddressOf());
      c = std::move(next);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
    out.push_back(std::move(e));
  }
  return out;
}

// A day fraction times 86400 can land just below a whole second. The small addition lifts
// 41.9999999 to 42 instead of letting it round down to 41.
long long WholeSeconds(DATE d) { return static_cast<long long>(std::floor(d * 86400.0 + 1e-6)); }

}  // namespace

SimHarness::SimHarness(IBasic* root, ComPtr<FakeSimulator> simulator)
    : root_(root), simulator_(simulator ? std::move(simulator) : kvo::com::MakeObject<FakeSimulator>()) {}

SimHarness::~SimHarness() = default;

void SimHarness::SetClock(DATE now) { simulator_->SetTimes(now, now); }

bool SimHarness::Running() const { return simulator_->Mode() != kvo::sim::ModeStopped; }

IBasic* SimHarness::AddressTable(LONG address) const {
  auto it = addresses_.find(address);
  return it == addresses_.end() ? nullptr : it->second;
}

void SimHarness::Start(LONG mode) {
  // Must come before SetSimPtr, or it would wipe subscriptions made during this start.
  simulator_->Stop();
  addresses_.clear();
  queue_.clear();
  // Set before any element runs, since CheckPoint ends updates while the mode is stopped.
  simulator_->SetMode(mode);
  const auto elements = PreOrder(root_.Get());
  for (const auto& e : elements) {
    const LONG t = TypeOf(e.Get());
    if (Simulated(t)) e->SetSimPtr(simulator_.Get());
    if (t == kvo::elem::TypeSystemInput || t == kvo::elem::TypeModeSelect) {
      if (auto io = kvo::com::QueryAs<IIoAddress>(e.Get())) {
        LONG address = -1;
        if (SUCCEEDED(io->GetAddress(&address))) addresses_[address] = e.Get();
      }
    }
  }
  // A second pass, so that the simulated elements all have their simulator before the first update
  // runs.
  for (const auto& e : elements) {
    const LONG t = TypeOf(e.Get());
    if (t < 9 || t > 29) continue;
    if (auto res = kvo::com::QueryAs<IRes>(e.Get())) {
      LONG word = kvo::elem::UpdateWordStart, counter = 5000;
      res->Update(nullptr, nullptr, &word, &counter);
    }
  }
  DATE last = 0, now = 0;
  simulator_->GetSystemDateTime(&last, &now);
  // The reference for Round, which evaluates the clock lists only once the second differs from
  // this one.
  lastSecond_ = WholeSeconds(now);
  EvaluateList("POWERUP");
}

void SimHarness::Stop() {
  simulator_->Stop();
  addresses_.clear();
  queue_.clear();
}

void SimHarness::Queue(IBasic* element, Variant value) { queue_.emplace_back(ComPtr<IBasic>(element), std::move(value)); }

void SimHarness::EvaluateList(const std::string& name) {
  // EventList returns a copy, so an evaluation may subscribe elements or stop the simulator
  // without upsetting the loop.
  for (IBasic* e : simulator_->EventList(name)) {
    if (auto method = kvo::com::QueryAs<IMethod>(e)) {
      LONG info = kvo::elem::UpdateCheckpoints, counter = kvo::elem::RunAwayCounterStart, result = 0;
      method->Evaluate(&info, &counter, &result);
    }
  }
}

void SimHarness::Round(LONG elapsedMs) {
  if (!Running()) return;
  if (!queue_.empty()) {
    // Taken off the queue before the update, so values queued meanwhile wait for a later round.
    auto [element, value] = std::move(queue_.front());
    queue_.pop_front();
    if (auto res = kvo::com::QueryAs<IRes>(element.Get())) {
      LONG word = kvo::elem::UpdateWordSetValue, counter = kvo::elem::RunAwayCounterStart;
      res->Update(nullptr, &value, &word, &counter);
      // Setting the value may have stopped the simulation, for example from a step handler; the
      // event pass is then left out. Both passes share one runaway counter.
      if (Running()) {
        word = kvo::elem::UpdateWordEvents;
        res->Update(nullptr, nullptr, &word, &counter);
      }
    }
  }
  for (IBasic* e : simulator_->TimeDependent()) {
    if (!Running()) break;
    auto res = kvo::com::QueryAs<IRes>(e);
    if (!res) continue;
    Variant ms(static_cast<std::int32_t>(elapsedMs));
    LONG word = kvo::elem::UpdateWordTick, counter = kvo::elem::RunAwayCounterStart;
    res->Update(nullptr, &ms, &word, &counter);
    word = kvo::elem::UpdateWordEvents;
    res->Update(nullptr, nullptr, &word, &counter);
  }
  DATE last = 0, now = 0;
  simulator_->GetSystemDateTime(&last, &now);
  const DATE next = now + elapsedMs / 86400000.0;
  simulator_->SetTimes(now, next);
  // Compares whole seconds, so from a full second three rounds of 400 ms evaluate the lists once,
  // in the third. A single round of 2500 ms also evaluates them once, not twice.
  if (const long long second = WholeSeconds(next); second != lastSecond_) {
    lastSecond_ = second;
    for (const char* list : {"WEEK", "CLOCK", "DATE"}) EvaluateList(list);
  }
}

void SimHarness::ReportInput(LONG input, bool on) {
  // The mode switch bypasses the queue and takes effect at once, without waiting for a Round.
  if (input == kvo::sim::ModeSelectInput) {
    simulator_->SetModeSelect(on);
    EvaluateList("MODESELECT");
    return;
  }
  // Inputs without an element in the address table, which Start fills, are ignored.
  if (IBasic* e = AddressTable(input)) Queue(e, Variant(on));
}

}  // namespace kvo::fakes
