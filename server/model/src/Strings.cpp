// The library's string table. Written here as UTF-8 and handed out as
// Windows-1252, the form of every element text.

#include "kvo/server/Strings.h"

#include <map>

#include "kvo/sys/Text.h"

namespace kvo::server {

namespace {
const std::map<UINT, const char*>& Table() {
  static const std::map<UINT, const char*> table = {
      {str::ClientWarning, ""},
      {str::ValueFormat, " = %s"},
      {str::DefaultTextFormat, "%s : "},
      {str::AppTitle, "Domaro Demo"},
      {str::AppVersion, "3000"},
      {str::OldestAppVersion, "1030"},
      {str::RunAway, "Afviklingen var kørt i ring og er standset!"},
      {str::ProjectInfo, "Projekt nummer:\t%0\r\nProgrammør:\t%3\r\nInstallatør:\t%4 \r\nKunde:\t\t%12"},
  };
  return table;
}
}  // namespace

std::string LoadResString(UINT id) {
  auto it = Table().find(id);
  return it == Table().end() ? std::string() : kvo::sys::Utf8ToAnsi(it->second);
}

std::string FormatText(std::string_view format, std::string_view text) {
  std::string out(format);
  const std::size_t pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, text);
  return out;
}

}  // namespace kvo::server
