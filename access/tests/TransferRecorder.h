#pragma once
// A client's transfer callback that records every status call, and can
// cancel the transfer when a given report comes (so a test cancels at an
// exact step).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/UpDownload.h"

namespace kvo::access::test {

struct StatusCall {
  LONG type = 0, subtype = 0, progress = 0;
  bool operator==(const StatusCall&) const = default;
};

class TransferRecorder final : public kvo::com::ComObject<IUpDownloadManagerCallback> {
 public:
  HRESULT Management_Indication(LONG type, LONG subtype) override {
    Record(links_, {type, subtype, 0});
    return S_OK;
  }
  HRESULT UploadStatus_Indication(LONG type, LONG subtype, LONG progress) override {
    Record(uploads_, {type, subtype, progress});
    return S_OK;
  }
  HRESULT DownloadStatus_Indication(LONG type, LONG subtype, LONG progress) override {
    Record(downloads_, {type, subtype, progress});
    return S_OK;
  }

  // Called (on the reporting thread) with every status call.
  void OnCall(std::function<void(const StatusCall&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // Waits (real time) for the final status of a download or upload: the
  // first call that is not a progress report.
  std::optional<StatusCall> WaitDownload(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return WaitEnd(downloads_, static_cast<LONG>(0xE4000007u), timeout);
  }
  std::optional<StatusCall> WaitUpload(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return WaitEnd(uploads_, static_cast<LONG>(0xE4000003u), timeout);
  }
  bool WaitLink(LONG state, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !links_.empty() && links_.back().type == state; });
  }

  std::vector<StatusCall> Downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  std::vector<StatusCall> Uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    downloads_.clear();
    uploads_.clear();
  }

 private:
  void Record(std::vector<StatusCall>& calls, StatusCall call) {
    std::function<void(const StatusCall&)> hook;
    {
      std::lock_guard lock(mutex_);
      calls.push_back(call);
      hook = hook_;
    }
    if (hook) hook(call);
    changed_.notify_all();
  }

  std::optional<StatusCall> WaitEnd(const std::vector<StatusCall>& calls, LONG progress,
                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<StatusCall> end;
    changed_.wait_for(lock, timeout, [&] {
      for (const StatusCall& c : calls) {
        if (c.type != progress) {
          end = c;
          return true;
        }
      }
      return false;
    });
    return end;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(const StatusCall&)> hook_;
  std::vector<StatusCall> links_, downloads_, uploads_;
};

}  // namespace kvo::access::test
