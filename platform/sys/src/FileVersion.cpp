/*
 * Finds the version record of an ELF file by walking its section headers on disk, and turns a
 * version into a line of text. ReadFileVersion takes the field positions from the Layout for the
 * file's class, loads the section-name table, then looks for the wanted section by name. Its reads
 * go through FileBytes, and a failed read ends the search without a version.
 */
#include "kvo/sys/FileVersion.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace kvo::sys {

namespace {

// A reader of little-endian fields at file offsets; every read is checked
// against what the file holds.
class FileBytes {
 public:
  explicit FileBytes(const std::filesystem::path& file) : in_(file, std::ios::binary) {}
  bool Good() const { return in_.is_open(); }

  // True when the full size was read; a file that ends early gives false. Offsets beyond streamoff
  // are refused first, as the cast would turn them negative.
  bool Read(std::uint64_t offset, void* to, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return false;
    // An earlier short read leaves the stream in a failed state, in which seeking and reading
    // would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(to), static_cast<std::streamsize>(size));
    return in_.gcount() == static_cast<std::streamsize>(size);
  }
  // An unsigned little-endian field of 1 to 8 bytes.
  std::optional<std::uint64_t> Unsigned(std::uint64_t offset, std::size_t size) {
    unsigned char bytes[8] = {};
    if (size > sizeof bytes || !Read(offset, bytes, size)) return std::nullopt;
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant: bytes 34 12 (hex) give 0x1234.
    for (std::size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
  }

 private:
  std::ifstream in_;
};

// Needs four readable bytes at the pointer. Building the value by shifts makes it independent of
// the host's byte order.
std::uint32_t Word(const unsigned char* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// Where the ELF headers keep what is needed here, by file class.
struct Layout {
  std::size_t shoff, shoffSize, shentsize, shnum, shstrndx;   // in the file header
  std::size_t minEntry, nameOff, typeOff, offsetOff, sizeOff, wordSize;  // in a section header
};
// File offsets and sizes take 4 bytes in the 32-bit class and 8 in the 64-bit one; a section
// header takes at least 40 or 64 bytes.
constexpr Layout kElf32 = {0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 16, 20, 4};
constexpr Layout kElf64 = {0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 8};
constexpr std::uint32_t kNoBits = 8;  // a section that takes no room in the file
// A section-name table larger than this is no table of a program of ours.
constexpr std::uint64_t kMaxNames = 1u << 20;

}  // namespace

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file) {
  FileBytes f(file);
  if (!f.Good()) return std::nullopt;
  unsigned char ident[16] = {};
  // The literal is split because the E would otherwise be read as another digit of the hex escape.
  if (!f.Read(0, ident, sizeof ident) || std::memcmp(ident, "\x7F" "ELF", 4) != 0) return std::nullopt;
  if (ident[5] != 1) return std::nullopt;  // little-endian only
  // The class byte is 1 for 32-bit files and 2 for 64-bit ones.
  const Layout* layout = ident[4] == 1 ? &kElf32 : ident[4] == 2 ? &kElf64 : nullptr;
  if (!layout) return std::nullopt;

  const auto shoff = f.Unsigned(layout->shoff, layout->shoffSize);
  const auto entry = f.Unsigned(layout->shentsize, 2);
  const auto count = f.Unsigned(layout->shnum, 2);
  const auto namesIndex = f.Unsigned(layout->shstrndx, 2);
  // A zero offset means there is no section header table. Entries may be larger than the minimum,
  // since the file's own entry size is the step; the index test also rejects a count of 0.
  if (!shoff || !entry || !count || !namesIndex || *shoff == 0 || *entry < layout->minEntry || *namesIndex >= *count)
    return std::nullopt;

  struct Section {
    std::uint32_t name = 0, type = 0;
    std::uint64_t offset = 0, size = 0;
  };
  const auto section = [&](std::uint64_t index) -> std::optional<Section> {
    // With a table at 0x1000 and entries of 64 bytes, section 3 starts at 0x10C0.
    const std::uint64_t at = *shoff + index * *entry;
    const auto name = f.Unsigned(at + layout->nameOff, 4);
    const auto type = f.Unsigned(at + layout->typeOff, 4);
    const auto offset = f.Unsigned(at + layout->offsetOff, layout->wordSize);
    const auto size = f.Unsigned(at + layout->sizeOff, layout->wordSize);
    if (!name || !type || !offset || !size) return std::nullopt;
    return Section{static_cast<std::uint32_t>(*name), static_cast<std::uint32_t>(*type), *offset, *size};
  };

  const auto namesSection = section(*namesIndex);
  // The size is checked before the vector is made, so a damaged header cannot ask for a huge
  // allocation.
  if (!namesSection || namesSection->type == kNoBits || namesSection->size > kMaxNames) return std::nullopt;
  std::vector<char> names(static_cast<std::size_t>(namesSection->size));
  if (!f.Read(namesSection->offset, names.data(), names.size())) return std::nullopt;

  const std::string_view wanted(kFileVersionSection);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto s = section(i);
    if (!s) return std::nullopt;
    // The name must end inside the table.
    if (s->name >= names.size()) continue;
    const std::size_t room = names.size() - s->name;
    const std::size_t length = strnlen(names.data() + s->name, room);
    // A length equal to the room means no terminator was found. The whole name is compared, so a
    // longer name that begins alike does not match.
    if (length == room || std::string_view(names.data() + s->name, length) != wanted) continue;

    // The first section of this name decides: if its record is malformed the answer is none, and
    // later sections are not tried.
    if (s->type == kNoBits || s->size != sizeof(FixedFileInfo)) return std::nullopt;
    unsigned char record[sizeof(FixedFileInfo)];
    if (!f.Read(s->offset, record, sizeof record)) return std::nullopt;
    if (Word(record) != kFixedFileInfoSignature) return std::nullopt;
    // Bytes 8 and 12 of the record are fileVersionMS and fileVersionLS.
    const std::uint32_t ms = Word(record + 8), ls = Word(record + 12);
    // Each word holds two parts, the high half first: 0x00020005 gives 2 and 5.
    return FileVersion{static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16),
                       static_cast<int>(ls & 0xFFFF)};
  }
  return std::nullopt;
}

std::string FileVersionLine(std::string_view label, const std::optional<FileVersion>& version) {
  if (!version) return {};
  // Four ints of at most 11 characters, the separators and the terminator need 51 bytes.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " - %d.%d.%d.%d", (*version)[0], (*version)[1], (*version)[2], (*version)[3]);
  return std::string(label) + numbers;
}

}  // namespace kvo::sys
