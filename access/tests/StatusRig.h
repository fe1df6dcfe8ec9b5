#pragma once
// A status object on the fake link server with a client callback, and the
// process clock under the test's hand.

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "StatusRecorder.h"
#include "kvo/access/KvoStatus.h"
#include "kvo/com/Object.h"
#include "kvo/fakes/FakeKvo.h"
#include "kvo/sys/Clock.h"

namespace kvo::access::test {

using namespace std::chrono_literals;

// Moves the process clock until `call` (run on a thread of its own) has
// returned, but never beyond `limit`; how far it moved is in `advanced`.
template <class F>
auto RunOnClock(kvo::sys::ManualClock& clock, F call, std::chrono::milliseconds* advanced,
                std::chrono::milliseconds limit = std::chrono::hours(1)) {
  constexpr auto step = 500ms;
  auto result = std::async(std::launch::async, std::move(call));
  *advanced = 0ms;
  while (result.wait_for(10ms) != std::future_status::ready) {
    if (*advanced + step > limit) {
      result.wait_for(60s);
      break;
    }
    clock.Advance(step);
    *advanced += step;
  }
  return result.get();
}

class StatusRig : public ::testing::Test {
 protected:
  StatusRig() : status(kvo::com::MakeObject<CKVOStatus>()), recorder(kvo::com::MakeObject<StatusRecorder>()) {
    kvo::sys::SetClock(&clock);
  }
  ~StatusRig() override {
    if (status) status->Uninitialize();
    status.Reset();
    kvo::sys::SetClock(nullptr);
  }

  kvo::fakes::FakeKvo& fake() { return gate.kvo(); }

  // Initialised, with the controller reporting `version` at link-up.
  void Connect(std::array<BYTE, 4> version = {3, 1, 0, 7}) {
    ASSERT_EQ(status->Initialize(4, recorder.Get()), S_OK);
    gate.kvo().LinkUp(0, version);
  }

  // Answers every data request with `answer` (confirm result 0).
  void AnswerWith(std::vector<BYTE> answer) {
    gate.kvo().SetResponder([answer](const kvo::fakes::DataRequestCall&) {
      return std::optional<kvo::fakes::Confirm>(kvo::fakes::Confirm{0, answer});
    });
  }

  kvo::sys::ManualClock clock{{2026, 3, 17, 13, 45, 9, 0, 2}};
  kvo::fakes::FakeLinkServer gate;
  kvo::com::ComPtr<CKVOStatus> status;
  kvo::com::ComPtr<StatusRecorder> recorder;
};

}  // namespace kvo::access::test
