#pragma once
// Firmware files (".KVF"): INI-style header lines, then record lines of
// ":" and hexadecimal byte pairs, CR LF line ends. The header checksum
// covers the header lines among the first seven lines, the record checksum
// every record line; both are stored in the [Checksum] section.
//
// The buffers the loader sends and receives live here too; the boot-code
// connection owns one set and guards it with its lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::fwloader {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kProductionDataSize = 256;
inline constexpr std::size_t kMaxRecords = 19999;
inline constexpr std::size_t kMaxRecordBytes = 100;

using Record = std::vector<std::uint8_t>;

struct FirmwareBuffers {
  // Header text, zero bytes after it; the last byte always stays zero.
  std::array<std::uint8_t, kHeaderSize> header{};
  std::array<std::uint8_t, kProductionDataSize> productionData{};
  std::vector<Record> downloadStore;  // record n (from 1) at n - 1
  std::vector<Record> uploadStore;

  // The header text up to its first zero byte.
  std::string HeaderText() const;
  // Clears the buffer and stores the bytes after a message's code byte
  // (as much as fits, the header keeping its final zero).
  void StoreHeader(const std::uint8_t* message, std::size_t length);
  void StoreProductionData(const std::uint8_t* message, std::size_t length);
};

std::uint16_t HeaderChecksum(const std::filesystem::path& file);
std::uint16_t RecordChecksum(const std::filesystem::path& file);

// A header value, read as the INI functions read it; `fallback` when the
// section or key is missing.
std::string ReadHeaderString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view fallback = {});
// A header value as an integer: optional blanks, sign and decimal digits;
// `fallback` when missing.
long ReadHeaderInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   long fallback);

// Both stored checksums (low 16 bits) equal the ones computed; a missing
// FirmwareChecksum counts as `recordFallback`, a missing FileHeaderChecksum
// as the FirmwareChecksum value read.
struct ChecksumTest {
  bool headerOk = false;
  bool recordOk = false;
  bool ok() const { return headerOk && recordOk; }
};
ChecksumTest TestChecksums(const std::filesystem::path& file, long recordFallback);

// Name, version, country, agent and date, as the info panes show them.
std::string InfoText(const std::filesystem::path& file);

// Fills the header buffer with the file's header lines; false when they
// did not all fit whole (a line longer than 99 characters, a zero byte,
// more header than the buffer holds), the buffer then holding what fitted.
bool ReadFirmwareHeader(const std::filesystem::path& file, FirmwareBuffers& buffers);

// Fills the download store with the file's record lines. A record line
// that is no record (a digit that is not hexadecimal, more than 100
// bytes), a line longer than the reader takes, more than 19999 records or
// none at all leave the store empty: the text says why.
std::optional<std::string> ReadFirmwareRecords(const std::filesystem::path& file, FirmwareBuffers& buffers);

// The header and the records of a firmware file to load, each whole, or
// why the file cannot be loaded (the buffers then stay as they were).
std::optional<std::string> ReadFirmwareFile(const std::filesystem::path& file, FirmwareBuffers& buffers);

// Whether a firmware of this version may go into a controller with this
// production data: versions 2.x always, 3.x only when bytes 3 to 5 of the
// production data read "202"; any other version never.
bool IsFirmwareAllowed(std::string_view version, const std::array<std::uint8_t, kProductionDataSize>& productionData);

// Appends the upload store's records to the file, one ":" line each in
// uppercase hexadecimal with CR LF; false when the file cannot be written.
bool WriteBackupRecords(const std::filesystem::path& file, const FirmwareBuffers& buffers);

}  // namespace kvo::fwloader
