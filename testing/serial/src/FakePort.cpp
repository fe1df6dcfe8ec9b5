/*
 * Joins two ports through one shared block of memory: a write at end i appends to input[1 - i],
 * and a read at end i takes from input[i]. One mutex guards the queues, rates and flags, and one
 * condition variable wakes readers after a change that can end their wait. Both ports and the line
 * control own the block together, so it lives as long as the last of them.
 */
#include "kvo/serial/FakePort.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kvo::serial {

namespace {

using Clock = std::chrono::steady_clock;

struct Shared final : FakeLine {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::uint8_t> input[2];  // input[i]: what end i reads
  std::uint32_t rate[2] = {0, 0};
  // Stays set until ClearInterrupt, so an interrupt that comes before the read still ends it.
  bool interrupted[2] = {false, false};
  bool closed[2] = {false, false};
  bool hungUp = false;

  void HangUp() override {
    {
      std::lock_guard lock(mutex);
      hungUp = true;
    }
    changed.notify_all();
  }
  std::uint32_t BitRateOf(int end) const override {
    std::lock_guard lock(mutex);
    // The mask keeps the index within the two ends.
    return rate[end & 1];
  }
};

class FakePort final : public Port {
 public:
  FakePort(std::shared_ptr<Shared> shared, int end) : s_(std::move(shared)), end_(end) {}
  ~FakePort() override { Close(); }

  IoResult Write(std::span<const std::uint8_t> data, std::chrono::milliseconds) override {
    {
      std::lock_guard lock(s_->mutex);
      if (s_->closed[end_]) return {Error::Closed, 0, 0};
      if (s_->hungUp) return {Error::HungUp, 0, 0};
      auto& peer = s_->input[1 - end_];
      peer.insert(peer.end(), data.begin(), data.end());
    }
    // Readers of both ends wait on the same condition variable, so waking just one could pick the
    // wrong end.
    s_->changed.notify_all();
    return {Error::None, data.size(), 0};
  }

  IoResult Drain(std::chrono::milliseconds) override {
    std::lock_guard lock(s_->mutex);
    if (s_->closed[end_]) return {Error::Closed, 0, 0};
    if (s_->hungUp) return {Error::HungUp, 0, 0};
    return {};
  }

  void PurgeOutput() override {}

  void PurgeInput() override {
    std::lock_guard lock(s_->mutex);
    s_->input[end_].clear();
  }

  IoResult Read(std::span<std::uint8_t> buffer, std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(s_->mutex);
    auto& in = s_->input[end_];
    auto ready = [&] { return !in.empty() || s_->interrupted[end_] || s_->closed[end_] || s_->hungUp; };
    if (timeout) {
      s_->changed.wait_for(lock, *timeout, ready);
    } else {
      s_->changed.wait(lock, ready);
    }
    // The order matters: closing and interrupting win over waiting bytes, which stay queued, while
    // a hang-up shows only once the queue is empty. With 3 bytes queued and a buffer of 2, one
    // read gives 2 and the next gives 1, even after HangUp.
    if (s_->closed[end_]) return {Error::Closed, 0, 0};
    if (s_->interrupted[end_]) return {Error::Interrupted, 0, 0};
    if (!in.empty()) {
      const std::size_t n = std::min(buffer.size(), in.size());
      std::copy_n(in.begin(), n, buffer.begin());
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      return {Error::None, n, 0};
    }
    if (s_->hungUp) return {Error::HungUp, 0, 0};
    return {Error::TimedOut, 0, 0};
  }

  void Interrupt() override {
    {
      std::lock_guard lock(s_->mutex);
      s_->interrupted[end_] = true;
    }
    s_->changed.notify_all();
  }

  void ClearInterrupt() override {
    std::lock_guard lock(s_->mutex);
    s_->interrupted[end_] = false;
  }

  bool SetBitRate(std::uint32_t bitsPerSecond) override {
    if (!IsSupportedBitRate(bitsPerSecond)) return false;
    std::lock_guard lock(s_->mutex);
    if (s_->closed[end_]) return false;
    s_->rate[end_] = bitsPerSecond;
    return true;
  }

  std::uint32_t BitRate() const override {
    std::lock_guard lock(s_->mutex);
    return s_->rate[end_];
  }

  PortStatus Status() const override {
    std::lock_guard lock(s_->mutex);
    PortStatus st;
    st.open = !s_->closed[end_];
    st.bitRate = s_->rate[end_];
    st.hungUp = s_->hungUp;
    return st;
  }

  void Close() override {
    {
      std::lock_guard lock(s_->mutex);
      // Marks this end alone: the peer's writes still succeed and its reads are not told.
      s_->closed[end_] = true;
    }
    s_->changed.notify_all();
  }

 private:
  std::shared_ptr<Shared> s_;
  const int end_;
};

}  // namespace

FakePortPair MakeFakePortPair(std::uint32_t bitRate) {
  auto shared = std::make_shared<Shared>();
  // Needs no lock, as neither port exists yet.
  shared->rate[0] = shared->rate[1] = bitRate;
  FakePortPair pair;
  pair.a = std::make_unique<FakePort>(shared, 0);
  pair.b = std::make_unique<FakePort>(shared, 1);
  pair.line = shared;
  return pair;
}

}  // namespace kvo::serial
