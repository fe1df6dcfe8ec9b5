#pragma once
// The start menu's INI file as the class library reads one: sections and
// keys without regard to ASCII case, blanks around names and values
// dropped, one pair of quotes round a value removed, the first of two
// equal sections or keys answering. The file is Windows-1252 text with
// CR LF or LF line ends (a UTF-8 file marked with its byte order mark is
// read as UTF-8); values come back as Windows-1252 bytes.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::startmenu {

class IniFile {
 public:
  // A file that is missing or cannot be read reads as empty.
  explicit IniFile(const std::filesystem::path& file);
  static IniFile FromText(std::string_view text);

  bool SectionExists(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // A decimal number with an optional sign, or hexadecimal after "$" or
  // "0x"; anything else (or a missing key) gives `def`.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;

 private:
  IniFile() = default;
  void Parse(std::string_view text);
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Section* Find(std::string_view section) const;
  std::vector<Section> sections_;
};

// A decimal or hexadecimal integer as ReadInteger takes it; false when the
// text is not one or does not fit an int.
bool ParseInteger(std::string_view text, int& value);

}  // namespace kvo::startmenu
