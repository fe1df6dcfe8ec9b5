/*
 * Each indication is appended under a mutex and then wakes any waiter, so a test thread can block
 * until a given state is the latest, whichever thread reports it.
 */
#pragma once
// A client's status callback that records the connection states.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::access::test {

class StatusRecorder final : public kvo::com::ComObject<IKVOStatusCallback> {
 public:
  HRESULT Management_Indication(LONG type, LONG subtype) override {
    {
      std::lock_guard lock(mutex_);
      states_.push_back(type);
      subtypes_.push_back(subtype);
    }
    changed_.notify_all();
    return S_OK;
  }
  // Waits (real time) until the last state reported is `state`.
  bool WaitForState(LONG state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Only the newest state counts: one that is overtaken before the waiter looks is missed,
    // though States still lists it. A state already last returns true at once; a timeout returns
    // false.
    return changed_.wait_for(lock, timeout, [&] { return !states_.empty() && states_.back() == state; });
  }
  std::vector<LONG> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<LONG> Subtypes() const {
    std::lock_guard lock(mutex_);
    return subtypes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LONG> states_, subtypes_;
};

}  // namespace kvo::access::test
