#pragma once
// The controller's side of a program image: reads the first block's
// section descriptors and the data blocks back into sections, and checks
// what the controller relies on (every index names an existing entry,
// every run of steps ends, every count stays inside its list). Written
// from the image's record layouts alone, apart from the compiler, so the
// two can be held against each other.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvo::emulator {

class ProgramImage {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // False with the reason when the blocks do not make an image.
  bool Read(const Bytes& firstBlock, const std::vector<Bytes>& blocks, std::string* error);

  // The section ids in the order of the first block.
  const std::vector<std::uint16_t>& order() const { return order_; }
  // A section's bytes; null when the image has no such section.
  const Bytes* Section(std::uint16_t id) const;
  // The record size of a resource kind; 0 for an unknown kind.
  static std::size_t RecordSize(int kind);
  // The entry size of a section id; 0 for an unknown id.
  static std::size_t EntrySize(std::uint16_t id);
  // The number of entries a section holds, by its entry size.
  std::size_t Count(std::uint16_t id, std::size_t entrySize) const;
  // A resource record's bytes (kind, index), or none.
  std::optional<Bytes> Record(int kind, std::size_t index) const;

  // Every broken rule, one line each; empty when the image holds.
  std::vector<std::string> CheckInvariants() const;

  static unsigned U16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
  static std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }

 private:
  std::vector<std::uint16_t> order_;
  std::map<std::uint16_t, Bytes> sections_;
};

}  // namespace kvo::emulator
