#pragma once
// File versions. Every library and program of the tool set carries a fixed
// version record in its section ".kvo_fileversion", laid out as Windows
// lays out a fixed file version record (thirteen 32-bit little-endian
// words, the first the signature 0xFEEF04BD). The About boxes read it from
// the file on disk, without loading it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::sys {

// The four parts of a file version: the high and low word of the most
// significant version word, then of the least significant.
using FileVersion = std::array<int, 4>;

struct FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t strucVersion;
  std::uint32_t fileVersionMS;
  std::uint32_t fileVersionLS;
  std::uint32_t productVersionMS;
  std::uint32_t productVersionLS;
  std::uint32_t fileFlagsMask;
  std::uint32_t fileFlags;
  std::uint32_t fileOS;
  std::uint32_t fileType;
  std::uint32_t fileSubtype;
  std::uint32_t fileDateMS;
  std::uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr char kFileVersionSection[] = ".kvo_fileversion";

// The record of a file of version a.b.c.d (file and product version alike).
constexpr FixedFileInfo MakeFixedFileInfo(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  const std::uint32_t ms = (std::uint32_t{a} << 16) | b;
  const std::uint32_t ls = (std::uint32_t{c} << 16) | d;
  return {kFixedFileInfoSignature, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0, 0, 0, 0, 0};
}

// The file version of an ELF file (32 or 64 bit, little-endian): only a
// section of that name holding exactly one record with the signature
// counts. None for a file that is missing, unreadable, not such an ELF
// file, or carries no valid record.
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file);

// "<label> - a.b.c.d"; empty when there is no version.
std::string FileVersionLine(std::string_view label, const std::optional<FileVersion>& version);

}  // namespace kvo::sys
