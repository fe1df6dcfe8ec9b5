/*
 * Reads INI text once into a list of sections with their keys, and answers lookups from that list
 * without going back to the file. Parse fills the list from either a file or a string, and Find
 * serves both parsing and lookup, so names are compared without case everywhere. The first section
 * or key of a name wins. Numbers are read as strings first and then converted by ParseInteger.
 */
#include "kvo/startmenu/IniFile.h"

#include <climits>

#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::startmenu {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One pair of matching quotes round a value is not part of it.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

// Takes an optional sign, then a decimal number or a hexadecimal one after $ or 0x, so "-$1A"
// gives -26. On failure value is left as it was.
bool ParseInteger(std::string_view text, int& value) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  long long n = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    n = n * base + digit;
    // One more than INT_MAX may pass here because it is the magnitude of INT_MIN; the check after
    // the sign is applied sorts out the rest. Stopping at this point also keeps n from overflowing
    // on long digit strings.
    if (n > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) n = -n;
  if (n > INT_MAX || n < INT_MIN) return false;
  value = static_cast<int>(n);
  return true;
}

IniFile::IniFile(const std::filesystem::path& file) {
  if (auto text = kvo::sys::ReadFile(file)) Parse(*text);
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  ini.Parse(text);
  return ini;
}

void IniFile::Parse(std::string_view text) {
  // Declared out here because text becomes a view into it for the rest of the loop.
  std::string converted;
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    converted = kvo::sys::Utf8ToAnsi(text.substr(kUtf8Mark.size()));
    text = converted;
  }
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // The count is close - 1 because the name starts after the bracket: in "[ab]" close is 3 and
      // the name has 2 characters. Without a closing bracket the rest of the line is the name.
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      // A second section of the same name adds nothing: the first answers.
      current = nullptr;
      if (!Find(name)) {
        sections_.push_back({std::string(name), {}});
        current = &sections_.back();
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    // This drops keys before the first section and keys in a repeated one.
    if (!current || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    // Trimming comes before unquoting, so blanks inside the quotes stay part of the value.
    current->entries.emplace_back(std::string(key), std::string(Unquote(Trim(line.substr(equals + 1)))));
  }
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
  for (const auto& s : sections_) {
    if (kvo::sys::EqualsNoCase(s.name, section)) return &s;
  }
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  if (const Section* s = Find(section)) {
    for (const auto& [name, value] : s->entries) {
      if (kvo::sys::EqualsNoCase(name, key)) return value;
    }
  }
  return std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  int value = def;
  // An absent key reads as empty text, which is no number, so it gives def just as a malformed
  // value does.
  return ParseInteger(ReadString(section, key, ""), value) ? value : def;
}

}  // namespace kvo::startmenu
