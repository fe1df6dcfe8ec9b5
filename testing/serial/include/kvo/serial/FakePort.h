#pragma once
// Two ports joined back to back in memory, for unit tests of protocol code:
// what one end writes, the other reads. No line timing: Drain returns at
// once.

#include <cstdint>
#include <memory>

#include "kvo/serial/Port.h"

namespace kvo::serial {

class FakeLine;

struct FakePortPair {
  std::unique_ptr<Port> a;
  std::unique_ptr<Port> b;
  // Shared control of the pair (hang-up, looking at both ends' rates).
  std::shared_ptr<FakeLine> line;
};

FakePortPair MakeFakePortPair(std::uint32_t bitRate = 9600);

class FakeLine {
 public:
  virtual ~FakeLine() = default;
  // Both ends see HungUp from then on (pending input is still readable).
  virtual void HangUp() = 0;
  // The rate an end set last (0 = a, 1 = b).
  virtual std::uint32_t BitRateOf(int end) const = 0;
};

}  // namespace kvo::serial
