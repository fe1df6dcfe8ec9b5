#pragma once
// An object that a table names by a plain pointer: the table hands out a
// new reference only while the object is alive (TryAddRef), never to one
// whose last reference is gone and which is being destroyed.

#include <atomic>

#include "kvo/com/Object.h"

namespace kvo::linkserver {

template <class... I>
class TableObject : public kvo::com::ComObject<I...> {
 public:
  TableObject() = default;
  // An object that does not keep the module in use (one its owner holds).
  explicit TableObject(typename kvo::com::ComObject<I...>::NotCounted n) : kvo::com::ComObject<I...>(n) {}
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  bool TryAddRef() {
    ULONG r = refs_.load(std::memory_order_relaxed);
    while (r != 0) {
      if (refs_.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

}  // namespace kvo::linkserver
