/*
 * Every interface method passes its arguments to Record, which stores them as a Call under the
 * mutex, wakes waiting tests and then runs the hook with the mutex released. Tests read copies of
 * the list or block in WaitFor until enough calls have come. The overlap and null-data flags are
 * never cleared once set, so they can be read at the end of a test.
 */
#pragma once
// A client's callback for tests: it records every call with its fields,
// notes calls that overlap, and can run a hook inside a call.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoGate.h"

namespace kvo::linkserver::test {

// Numbers a method does not have stay 0. The length argument is not kept as a number; the size of
// data stands for it.
struct Call {
  std::string method;
  LONG a = 0, b = 0, c = 0;  // the numeric arguments in order
  std::vector<BYTE> data;
  std::thread::id thread;
};

class RecordingCallback final : public kvo::com::ComObject<IKVOCallback> {
 public:
  // Runs inside each call (after it is recorded), on the callback thread.
  void SetHook(std::function<void(const Call&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  ~RecordingCallback() override {
    if (destroyed) *destroyed = true;
  }
  // Owned by the test and must outlive this object; null means nobody watches for the destruction.
  std::atomic<bool>* destroyed = nullptr;

  HRESULT Connect_Indication(LONG txId, LONG connectionId, LONG length, const BYTE* data) override {
    return Record("Connect_Indication", txId, connectionId, 0, length, data);
  }
  HRESULT Connect_Confirm(LONG requestId, LONG connectionId, LONG result, LONG length, const BYTE* data) override {
    return Record("Connect_Confirm", requestId, connectionId, result, length, data);
  }
  HRESULT Disconnect_Indication(LONG connectionId, LONG length, const BYTE* data) override {
    return Record("Disconnect_Indication", connectionId, 0, 0, length, data);
  }
  HRESULT Disconnected_Indication(LONG connectionId, LONG reason) override {
    return Record("Disconnected_Indication", connectionId, reason, 0, 0, nullptr);
  }
  HRESULT Disconnect_Confirm(LONG connectionId, LONG length, const BYTE* data) override {
    return Record("Disconnect_Confirm", connectionId, 0, 0, length, data);
  }
  HRESULT ConnectionData_Indication(LONG connectionId, LONG length, const BYTE* data) override {
    return Record("ConnectionData_Indication", connectionId, 0, 0, length, data);
  }
  HRESULT ConnectionData_Confirm(LONG connectionId, LONG length, const BYTE* data) override {
    return Record("ConnectionData_Confirm", connectionId, 0, 0, length, data);
  }
  HRESULT Data_Indication(LONG txId, LONG length, const BYTE* data, BYTE l7, LONG responseId) override {
    return Record("Data_Indication", txId, l7, responseId, length, data);
  }
  HRESULT Data_Confirm(LONG requestId, LONG result, LONG length, const BYTE* data) override {
    return Record("Data_Confirm", requestId, result, 0, length, data);
  }
  HRESULT Management_Indication(LONG type, LONG subtype, LONG length, const BYTE* data) override {
    return Record("Management_Indication", type, subtype, 0, length, data);
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> CallsOf(const std::string& method) {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  // Waits until `n` calls of the method have come.
  bool WaitFor(const std::string& method, std::size_t n = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // Counts all calls since creation, including those made before the wait: after one call, n = 2
    // waits for just one more. Returns false on time-out.
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t k = 0;
      for (const auto& c : calls_) k += c.method == method;
      return k >= n;
    });
  }
  bool overlapped() const { return overlapped_; }
  bool nullData() const { return nullData_; }

 private:
  HRESULT Record(const char* method, LONG a, LONG b, LONG c, LONG length, const BYTE* data) {
    // exchange returns the former value, so true means another call has not finished yet, be it on
    // another thread or made from within the hook.
    if (inside_.exchange(true)) overlapped_ = true;
    Call call{method, a, b, c, {}, std::this_thread::get_id()};
    if (length > 0 && data) call.data.assign(data, data + length);
    // A null pointer counts even with length 0. Disconnected_Indication is exempt because it has
    // no data argument and passes null itself.
    if (length >= 0 && !data && std::string(method) != "Disconnected_Indication") nullData_ = true;
    std::function<void(const Call&)> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      // Copied so that it can run after the lock ends; a hook that calls Calls or SetHook would
      // otherwise block on the mutex its own thread holds.
      hook = hook_;
    }
    // Comes before the hook, so WaitFor may return while the hook is still running.
    changed_.notify_all();
    if (hook) hook(call);
    // Cleared after the hook, so time spent in the hook counts as part of the call.
    inside_ = false;
    return S_OK;
  }

  // Guards calls_ and hook_; the flags are atomic and read without it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::function<void(const Call&)> hook_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> nullData_{false};
};

}  // namespace kvo::linkserver::test
