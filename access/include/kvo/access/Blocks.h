#pragma once
// Cutting a run of entries into transfer blocks: a block is closed before
// an entry would make it longer than the limit, so no entry is split.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <span>
#include <vector>

#include "kvo/com/Types.h"

namespace kvo::access {

// One block over a buffer: its start and its length in bytes.
struct BlockSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const BlockSpan&) const = default;
};

class BlockCutter {
 public:
  explicit BlockCutter(std::size_t limit) : limit_(limit) {}
  // The next entry, directly after the previous one.
  void Entry(std::size_t size) {
    if (open_.length > 0 && open_.length + size > limit_) Close();
    open_.length += size;
  }
  // Closes the last block; the blocks in order.
  std::vector<BlockSpan> Finish() {
    if (open_.length > 0) Close();
    return std::move(blocks_);
  }

 private:
  void Close() {
    blocks_.push_back(open_);
    open_ = {open_.offset + open_.length, 0};
  }

  std::size_t limit_;
  BlockSpan open_;
  std::vector<BlockSpan> blocks_;
};

// Copies of the blocks of a buffer.
inline std::vector<std::vector<BYTE>> CopyBlocks(std::span<const BYTE> data, std::span<const BlockSpan> blocks) {
  std::vector<std::vector<BYTE>> out;
  out.reserve(blocks.size());
  for (const BlockSpan& b : blocks) out.emplace_back(data.begin() + b.offset, data.begin() + b.offset + b.length);
  return out;
}

// Little-endian writes.
inline void PutU16(std::vector<BYTE>& out, unsigned v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
inline void PutU32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace kvo::access
