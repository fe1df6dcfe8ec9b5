/*
 * Builds small ELF images in memory, writes them to a temporary folder and checks which of them
 * ReadFileVersion accepts. A version is the raw bytes of a FixedFileInfo in the section named
 * kFileVersionSection. MakeElf lays out the image with Put, and the rejected variants change the
 * section's name, type or content, or alter or cut the finished image. The other tests read the
 * version of a built library and check the text of FileVersionLine.
 */
#include "kvo/sys/FileVersion.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo/testing/TempDir.h"

namespace fs = std::filesystem;

namespace kvo::sys {
namespace {

// Writes the low size bytes of value at offset at, lowest byte first, so 0x1234 in two bytes
// becomes 34 12. The string grows with zeros when too short, and bytes already there are
// overwritten, which lets MakeElf fill in header fields late. The size must not exceed 8, the
// width of value.
void Put(std::string& to, std::size_t at, std::uint64_t value, std::size_t size) {
  if (to.size() < at + size) to.resize(at + size, '\0');
  for (std::size_t i = 0; i < size; ++i) to[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Section {
  std::string name;
  std::string bytes;
  std::uint32_t type = 1;  // program data
};

// A small ELF file, little-endian: the file header, each section's bytes,
// the section-name table, then the section headers (a null one first, the
// name table's last).
std::string MakeElf(bool is64, const std::vector<Section>& sections) {
  const std::size_t headerSize = is64 ? 64 : 52;
  const std::size_t entrySize = is64 ? 64 : 40;
  std::string file(headerSize, '\0');
  // The literal is split because "\x7FE" would read the E as another hex digit.
  std::memcpy(file.data(), "\x7F" "ELF", 4);
  file[4] = is64 ? 2 : 1;
  // Declares little-endian data, matching the order Put writes. The big-endian case changes just
  // this byte.
  file[5] = 1;
  file[6] = 1;
  // The leading zero byte makes offset 0 the empty name, which the null section refers to.
  std::string names(1, '\0');
  struct Placed {
    std::size_t name, offset, size;
    std::uint32_t type;
  };
  std::vector<Placed> placed;
  for (const Section& s : sections) {
    placed.push_back({names.size(), file.size(), s.bytes.size(), s.type});
    names += s.name + '\0';
    file += s.bytes;
  }
  // The name table holds its own name too, so its size is known only after that name is appended
  // and is set two lines below. Its offset is already final, as file does not grow in between.
  placed.push_back({names.size(), file.size(), 0, 3});
  names += std::string(".shstrtab") + '\0';
  placed.back().size = names.size();
  file += names;
  const std::size_t shoff = file.size();
  file.append(entrySize, '\0');  // the null section
  for (const Placed& p : placed) {
    std::string entry(entrySize, '\0');
    Put(entry, 0, p.name, 4);
    Put(entry, 4, p.type, 4);
    Put(entry, is64 ? 24 : 16, p.offset, is64 ? 8 : 4);
    Put(entry, is64 ? 32 : 20, p.size, is64 ? 8 : 4);
    file += entry;
  }
  // These header fields wait until the layout is known. The count includes the null section, and
  // the name table is the last header: with two sections given, placed holds three, so there are
  // four headers and the table has index 3.
  Put(file, is64 ? 0x28 : 0x20, shoff, is64 ? 8 : 4);
  Put(file, is64 ? 0x3A : 0x2E, entrySize, 2);
  Put(file, is64 ? 0x3C : 0x30, placed.size() + 1, 2);
  Put(file, is64 ? 0x3E : 0x32, placed.size(), 2);
  return file;
}

// Copies the struct as it lies in memory, so the byte order is the host's.
std::string Record(const FixedFileInfo& info) { return std::string(reinterpret_cast<const char*>(&info), sizeof info); }

TEST(FileVersion, OnlyAWholeRecordWithItsSignatureInItsSectionCounts) {
  const std::string record = Record(MakeFixedFileInfo(3, 0, 12, 7));
  FixedFileInfo unsigned_ = MakeFixedFileInfo(3, 0, 12, 7);
  unsigned_.signature = 0;
  std::string elf64 = MakeElf(true, {{".text", "code"}, {kFileVersionSection, record}});
  std::string bigEndian = elf64;
  bigEndian[5] = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<FileVersion> version;
  };
  // A section counts by its exact name, so a record inside .text is not found. The image cut
  // before its last headers has four of 64 bytes each; removing 2 * 64 + 20 bytes takes away the
  // version section's header and the name table's, and the end of the one for .text.
  const Case cases[] = {
      {"64 bit", elf64, FileVersion{3, 0, 12, 7}},
      {"32 bit", MakeElf(false, {{kFileVersionSection, Record(MakeFixedFileInfo(1, 2, 3, 4))}}), FileVersion{1, 2, 3, 4}},
      {"the largest parts", MakeElf(true, {{kFileVersionSection, Record(MakeFixedFileInfo(65535, 1, 65535, 2))}}),
       FileVersion{65535, 1, 65535, 2}},
      {"no version section", MakeElf(true, {{".text", record}}), std::nullopt},
      {"a name that only begins like it", MakeElf(true, {{std::string(kFileVersionSection) + "x", record}}),
       std::nullopt},
      {"without the signature", MakeElf(true, {{kFileVersionSection, Record(unsigned_)}}), std::nullopt},
      {"two records", MakeElf(true, {{kFileVersionSection, record + record}}), std::nullopt},
      {"a short record", MakeElf(true, {{kFileVersionSection, record.substr(0, 48)}}), std::nullopt},
      {"a section without bytes in the file", MakeElf(true, {{kFileVersionSection, record, 8}}), std::nullopt},
      {"big-endian", bigEndian, std::nullopt},
      {"cut before its last section headers", elf64.substr(0, elf64.size() - 2 * 64 - 20), std::nullopt},
      {"cut inside its file header", elf64.substr(0, 30), std::nullopt},
      {"not a program", "MZ\x90\x00 a file of another kind", std::nullopt},
      {"empty", "", std::nullopt},
  };
  kvo::testing::TempDir dir("kvo-fileversion");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "file";
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // ReadFileVersion opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(ReadFileVersion(file), c.version);
  }
  EXPECT_EQ(ReadFileVersion(dir / "missing"), std::nullopt);
  EXPECT_EQ(ReadFileVersion(dir.path()), std::nullopt) << "a folder";
}

TEST(FileVersion, TheToolSetsLibrariesCarryTheProjectsVersion) {
  // The parentheses keep commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ReadFileVersion(KVO_SYS_LIBRARY), (FileVersion{KVO_PROJECT_VERSION}));
}

TEST(FileVersion, ALineNamesTheFileAndItsFourParts) {
  EXPECT_EQ(FileVersionLine("kvoprint.dll", FileVersion{1, 2, 3, 4}), "kvoprint.dll - 1.2.3.4");
  EXPECT_EQ(FileVersionLine("kvogate.exe (KVO Server)", FileVersion{3, 0, 0, 0}), "kvogate.exe (KVO Server) - 3.0.0.0");
  EXPECT_EQ(FileVersionLine("Server.dll", std::nullopt), "");
}

}  // namespace
}  // namespace kvo::sys
