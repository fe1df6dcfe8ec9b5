/*
 * Reads a firmware text file into buffers, checks its checksums and writes uploaded records back
 * out as text. Lines starting with a colon are records and go to the download store as bytes; the
 * other lines are the header, kept as text and also searched as bracketed sections of key=value
 * pairs. ForEachLine feeds both checksums and both readers, so they split lines in the same way,
 * while FindValue reads the file on its own. ReadFirmwareFile fills a local set of buffers first
 * and hands it over only when records and header were both accepted.
 */
#include "kvo/fwloader/FirmwareFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>

namespace kvo::fwloader {

namespace {

// Longest lines the checksums and the record reader take (a record of
// the largest size the stores hold), and the header reader.
constexpr std::size_t kRecordLineLimit = 1 + 2 * kMaxRecordBytes;
constexpr std::size_t kHeaderLineLimit = 99;

// Reads a file as text, one line at a time without its line end (CR LF or
// LF); a last line without a line end is taken whole. A line longer than
// `limit` is cut to limit - 1 characters and is the last one read, and
// `overlong` (when given) is set. fn returns false to stop.
void ForEachLine(const std::filesystem::path& file, std::size_t limit,
                 const std::function<bool(const std::string&)>& fn, bool* overlong = nullptr) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives no lines: the checksums become 0, the header reader reports
  // success with an empty header, and only the record reader turns this into an error.
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string line;
    if (end == std::string::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      pos = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Measured after the CR is removed, so a line of exactly `limit` characters still passes.
    if (line.size() > limit) {
      // Set before fn runs, because the record reader looks at the flag to keep from parsing the
      // cut line.
      if (overlong) *overlong = true;
      line.resize(limit - 1);
      fn(line);
      return;
    }
    if (!fn(line)) return;
  }
}

bool IsRecordLine(const std::string& line) { return !line.empty() && line[0] == ':'; }

// The sum of a line's characters as signed bytes, then CR and LF.
std::uint16_t LineSum(const std::string& line) {
  std::uint16_t sum = 0;
  // Characters above 127 lower the sum: byte 0xE6 counts as 230 - 256 = -26. The cast keeps the
  // sum within 16 bits, so it wraps.
  for (char c : line) sum = static_cast<std::uint16_t>(sum + static_cast<signed char>(c));
  // CR and LF are added whatever the file really has, so a copy with bare LF ends gives the same
  // sum. A line holding only a colon gives 58 + 23 = 81.
  return static_cast<std::uint16_t>(sum + 13 + 10);
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the first match for the key inside the section, comparing both without regard to case.
// No value is returned for a missing file, section or key, whereas a key with nothing after its
// equals sign returns an empty string.
std::optional<std::string> FindValue(const std::filesystem::path& file, std::string_view section,
                                     std::string_view key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const auto close = t.find(']');
      // For "[Date]" the bracket is found at 5, so the 4 characters from position 1 are the name.
      // A line without a closing bracket ends the current section and opens none.
      inSection = close != std::string::npos && SameText(Trim(std::string_view(t).substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos || !SameText(Trim(std::string_view(t).substr(0, eq)), key)) continue;
    std::string value = Trim(std::string_view(t).substr(eq + 1));
    // Only one matching pair of quotes is removed, after trimming, so blanks inside the quotes
    // survive. The size test keeps a single quote character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies a received message without its first byte, the code. The buffer is zeroed first, so a
// shorter message leaves nothing of an earlier one, and a null message or one with a code alone
// leaves it all zero. Bytes beyond the capacity are dropped.
void StoreAfterCode(std::uint8_t* buffer, std::size_t capacity, const std::uint8_t* message, std::size_t length) {
  std::fill(buffer, buffer + capacity, 0);
  if (!message || length < 2) return;
  std::copy_n(message + 1, std::min(length - 1, capacity), buffer);
}

}  // namespace

std::string FirmwareBuffers::HeaderText() const {
  const auto end = std::find(header.begin(), header.end(), 0);
  return std::string(header.begin(), end);
}

void FirmwareBuffers::StoreHeader(const std::uint8_t* message, std::size_t length) {
  // One byte less than the buffer is offered, which keeps the last byte free for the terminating
  // zero.
  StoreAfterCode(header.data(), header.size() - 1, message, length);
  header.back() = 0;
}

void FirmwareBuffers::StoreProductionData(const std::uint8_t* message, std::size_t length) {
  StoreAfterCode(productionData.data(), productionData.size(), message, length);
}

std::uint16_t HeaderChecksum(const std::filesystem::path& file) {
  std::uint16_t sum = 0;
  int lines = 0;
  ForEachLine(file, kRecordLineLimit, [&](const std::string& line) {
    if (!IsRecordLine(line)) sum = static_cast<std::uint16_t>(sum + LineSum(line));
    // Counts every line, records included, so only header text among the first seven lines of the
    // file enters the sum.
    return ++lines < 7;
  });
  return sum;
}

std::uint16_t RecordChecksum(const std::filesystem::path& file) {
  std::uint16_t sum = 0;
  ForEachLine(file, kRecordLineLimit, [&](const std::string& line) {
    if (IsRecordLine(line)) sum = static_cast<std::uint16_t>(sum + LineSum(line));
    return true;
  });
  return sum;
}

std::string ReadHeaderString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view fallback) {
  return FindValue(file, section, key).value_or(std::string(fallback));
}

// Reads an optional sign and the digits after it, stopping at the first other character: "12ab"
// gives 12. The fallback applies only when the key is not found; a value without leading digits
// gives 0.
long ReadHeaderInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   long fallback) {
  const auto value = FindValue(file, section, key);
  if (!value) return fallback;
  std::size_t i = 0;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  long n = 0;
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
    n = n * 10 + ((*value)[i] - '0');
    if (n > 0x7FFFFFFFL) break;
  }
  return negative ? -n : n;
}

ChecksumTest TestChecksums(const std::filesystem::path& file, long recordFallback) {
  const long record = ReadHeaderInt(file, "Checksum", "FirmwareChecksum", recordFallback);
  // Without a header checksum of its own, the file's record checksum is what the header sum is
  // compared with.
  const long header = ReadHeaderInt(file, "Checksum", "FileHeaderChecksum", record);
  ChecksumTest t;
  // Both stored values are reduced to 16 bits before comparing, so one written as -1 matches a sum
  // of 65535.
  t.headerOk = static_cast<std::uint16_t>(header) == HeaderChecksum(file);
  t.recordOk = static_cast<std::uint16_t>(record) == RecordChecksum(file);
  return t;
}

std::string InfoText(const std::filesystem::path& file) {
  auto v = [&](std::string_view section, std::string_view key) { return ReadHeaderString(file, section, key); };
  return v("Product", "Name") + " \r\n" + v("Product", "Version") + "  " + v("Product", "Country") + " \r\n" +
         v("Product", "Agent") + " \r\n" + v("Date", "Date") + " \r\n";
}

bool ReadFirmwareHeader(const std::filesystem::path& file, FirmwareBuffers& buffers) {
  buffers.header.fill(0);
  std::size_t used = 0;
  bool whole = true;
  // The last byte stays zero, so the text always ends inside the buffer.
  const std::size_t room = buffers.header.size() - 1;
  // Record lines are the record reader's to judge; a header line longer
  // than the header reader takes ends it, its first characters still taken.
  ForEachLine(file, kRecordLineLimit, [&](const std::string& line) {
    // Records are skipped, not taken as the end, so header lines placed after them are collected
    // too.
    if (IsRecordLine(line)) return true;
    const bool overlong = line.size() > kHeaderLineLimit;
    // A header line of 120 characters is stored as its first 98 plus CR LF, and the result is then
    // false.
    const std::string withEnd = (overlong ? line.substr(0, kHeaderLineLimit - 1) : line) + "\r\n";
    // Takes what still fits. If fewer bytes than the line has were copied, the header is
    // incomplete and reading stops.
    const std::size_t n = std::min(withEnd.size(), room - used);
    std::copy_n(withEnd.begin(), n, buffers.header.begin() + static_cast<std::ptrdiff_t>(used));
    used += n;
    // The header travels as text up to its first zero byte: one inside it
    // would cut it short.
    if (n < withEnd.size() || overlong || line.find('\0') != std::string::npos) whole = false;
    return whole;
  });
  return whole;
}

std::optional<std::string> ReadFirmwareFile(const std::filesystem::path& file, FirmwareBuffers& buffers) {
  // An error return leaves the caller's buffers as they were. On success only the header and the
  // download store are replaced; the upload store and the production data stay.
  FirmwareBuffers read;
  if (auto error = ReadFirmwareRecords(file, read)) return error;
  if (!ReadFirmwareHeader(file, read)) {
    return "header lines longer than " + std::to_string(kHeaderLineLimit) +
           " characters, a zero byte in the header or more than " + std::to_string(kHeaderSize - 1) +
           " bytes of header";
  }
  buffers.header = read.header;
  buffers.downloadStore = std::move(read.downloadStore);
  return std::nullopt;
}

std::optional<std::string> ReadFirmwareRecords(const std::filesystem::path& file, FirmwareBuffers& buffers) {
  // Emptied before reading, so after an error the caller holds no records from an earlier file.
  buffers.downloadStore.clear();
  std::vector<Record> records;
  std::optional<std::string> error;
  int lineNumber = 0;
  bool overlong = false;
  ForEachLine(file, kRecordLineLimit, [&](const std::string& line) {
    ++lineNumber;
    // The cut line still arrives here once. It is counted for the error message but not parsed,
    // since its digits are incomplete.
    if (overlong) return false;
    if (!IsRecordLine(line)) return true;
    if (records.size() == kMaxRecords) {
      error = "more than " + std::to_string(kMaxRecords) + " records";
      return false;
    }
    Record r;
    // Takes two digits per byte: ":0A1B" gives 0A and 1B, and ":0A1" gives 0A and 01. A lone colon
    // gives an empty record, which is kept.
    for (std::size_t i = 1; i < line.size(); i += 2) {
      const int high = HexDigit(line[i]);
      const int low = i + 1 < line.size() ? HexDigit(line[i + 1]) : 0;
      if (high < 0 || low < 0) {
        error = "line " + std::to_string(lineNumber) + ": not a hexadecimal digit";
        return false;
      }
      // An odd digit count leaves the last digit as a byte of its own.
      r.push_back(static_cast<std::uint8_t>(i + 1 < line.size() ? high * 16 + low : high));
    }
    if (r.size() > kMaxRecordBytes) {
      error = "line " + std::to_string(lineNumber) + ": record longer than " + std::to_string(kMaxRecordBytes) +
              " bytes";
      return false;
    }
    records.push_back(std::move(r));
    return true;
  }, &overlong);
  // A line cut short would send a record cut short and drop the rest.
  if (overlong) error = "line " + std::to_string(lineNumber) + ": longer than " + std::to_string(kRecordLineLimit) +
                        " characters";
  if (!error && records.empty()) error = "no record lines";
  if (error) return error;
  buffers.downloadStore = std::move(records);
  return std::nullopt;
}

// A version starting with 2 is accepted whatever the production data says. One starting with 3
// needs the characters 2, 0, 2 at indexes 3 to 5; an empty version or another first character is
// refused.
bool IsFirmwareAllowed(std::string_view version, const std::array<std::uint8_t, kProductionDataSize>& productionData) {
  if (version.empty()) return false;
  if (version[0] == '2') return true;
  return version[0] == '3' && productionData[3] == '2' && productionData[4] == '0' && productionData[5] == '2';
}

bool WriteBackupRecords(const std::filesystem::path& file, const FirmwareBuffers& buffers) {
  // Opened for appending, so what the file already holds, such as header text, stays in front of
  // the records.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return false;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const auto& r : buffers.uploadStore) {
    std::string line = ":";
    for (std::uint8_t b : r) {
      line += kDigits[b >> 4];
      line += kDigits[b & 0x0F];
    }
    line += "\r\n";
    out << line;
  }
  // Flushing forces buffered output out, so a late write error, such as a full disk, shows in the
  // returned state.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace kvo::fwloader
