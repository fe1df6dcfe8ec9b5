// The controller's resource value table on outside bytes: [u16 header
// length][header block][data]. A table whose data has the announced length
// decodes; every group holds what its share of the data carries, and the
// values go back out as whole values in blocks of at most 999 bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kvo/access/ResourceValueStore.h"
#include "kvo/testing/Fuzz.h"

using namespace kvo::access;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t headerLength = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const std::span<const BYTE> header(data + 2, headerLength);
  const std::span<const BYTE> values(data + 2 + headerLength, size - 2 - headerLength);

  CResourceValueStore store;
  const std::size_t total = store.Decode(header);
  const bool decoded = store.Decode(values, values.size());
  KVO_FUZZ_CHECK(decoded == (values.size() == total));
  if (!decoded) return 0;
  KVO_FUZZ_CHECK(store.Groups().size() <= header.size() / 4);

  std::size_t bytes = 0;
  for (const ValueGroup& g : store.Groups()) {
    KVO_FUZZ_CHECK(g.supported || g.entries.empty());
    KVO_FUZZ_CHECK(g.entries.size() <= g.order.size());
    bytes += g.order.size() * g.valueBytes;
  }
  const auto blocks = store.EncodeAll();
  if (!blocks) return 0;  // a group too long for its length field
  KVO_FUZZ_CHECK(blocks->front().size() == 4 * (store.Groups().size() + 1));
  std::size_t sent = 0;
  for (std::size_t i = 1; i < blocks->size(); ++i) {
    KVO_FUZZ_CHECK(!(*blocks)[i].empty() && (*blocks)[i].size() <= kValueBlockLimit);
    sent += (*blocks)[i].size();
  }
  KVO_FUZZ_CHECK(sent == bytes);

  // Nothing is marked against an empty store: every group announces 0.
  CResourceValueStore controller;
  const auto marked = store.EncodeMarked(controller);
  KVO_FUZZ_CHECK(marked && marked->size() == 1);
  return 0;
}
