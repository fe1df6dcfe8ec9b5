#pragma once
// Firmware files built byte by byte, with the checksums worked out the
// way the format defines them.

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::fwloader::test {

// The sum the checksums make of lines: signed characters, then CR and LF.
inline std::uint16_t SumOf(const std::vector<std::string>& lines) {
  std::uint16_t sum = 0;
  for (const auto& line : lines) {
    for (char c : line) sum = static_cast<std::uint16_t>(sum + static_cast<signed char>(c));
    sum = static_cast<std::uint16_t>(sum + 23);
  }
  return sum;
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

// The [Product] and [Date] lines of a firmware of that version.
inline std::vector<std::string> HeaderLines(const std::string& version = "2.14") {
  return {"[Product]", "Name=KVO 2000", "Version=" + version, "Country=DK", "Agent=Halmor", "[Date]",
          "Date=15-12-2026"};
}

// The header text of a firmware file (its lines before the records).
inline std::string HeaderText(const std::vector<std::string>& records, const std::string& version = "2.14",
                              const std::string& end = "\r\n") {
  const auto header = HeaderLines(version);
  return Join(header, end) + "[Checksum]" + end + "FirmwareChecksum=" + std::to_string(SumOf(records)) + end +
         "FileHeaderChecksum=" + std::to_string(SumOf(header)) + end;
}

// The bytes of a record line (":" and hexadecimal pairs).
inline std::vector<std::uint8_t> RecordBytes(const std::string& line) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    b.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// A whole firmware file with correct checksums.
inline std::string FirmwareText(const std::vector<std::string>& records, const std::string& version = "2.14",
                                const std::string& end = "\r\n") {
  return HeaderText(records, version, end) + Join(records, end);
}

}  // namespace kvo::fwloader::test
