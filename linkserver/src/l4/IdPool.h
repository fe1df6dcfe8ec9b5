#pragma once
// Transaction ids or connection ids of one port: 256 ids handed out in
// rotation, so an id just freed is not given again at once.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kvo::linkserver {

class IdPool {
 public:
  // Scans from the id after the last one given; nothing when all are taken.
  std::optional<std::uint8_t> Take() {
    std::lock_guard lock(mutex_);
    unsigned id = last_;
    for (int i = 0; i < 257; ++i) {
      id = (id + 1) & 0xFF;
      if (!used_[id]) {
        used_[id] = true;
        last_ = static_cast<std::uint8_t>(id);
        return static_cast<std::uint8_t>(id);
      }
    }
    return std::nullopt;
  }
  void Free(std::uint8_t id) {
    std::lock_guard lock(mutex_);
    used_[id] = false;
  }
  bool InUse(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return used_[id];
  }

 private:
  mutable std::mutex mutex_;
  std::array<bool, 256> used_{};
  std::uint8_t last_ = 0;
};

}  // namespace kvo::linkserver
