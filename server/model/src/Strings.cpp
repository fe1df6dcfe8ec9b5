// The library's string table. Written here as UTF-8 and handed out as
// Windows-1252, the form of every element text.

#include "kvo/server/Strings.h"

#include <map>

#include "kvo/sys/Text.h"

namespace kvo::server {

namespace {
// Maps numeric string ids to fixed texts and fills a text into a simple pattern. LoadResString
// looks an id up in a table that is built on the first call and not changed afterwards, then
// converts the UTF-8 literal to Windows-1252 for that call. FormatText works on its two arguments
// alone, so a caller that wants a filled pattern loads it first and passes the result on. Field
// marks such as %0, %P or %CT come back from both functions as they stand, for the caller to
// expand.
const std::map<UINT, const char*>& Table() {
  static const std::map<UINT, const char*> table = {
      {str::ClientWarning, ""},
      {str::ValueFormat, " = %s"},
      {str::DefaultTextFormat, "%s : "},
      {str::IntRange, "Der er en fejl i værdifeltet!\nVærdien skal være mellem %d og %d"},
      {str::AppTitle, "Domaro Demo"},
      {str::CurrentValue, "Aktuel værdi"},
      {str::TwoStates, "Der skal mindst være defineret to tilstande!"},
      {str::Milliseconds, "%.3d"},
      {str::TimeAndMilliseconds, "%s%.3d"},
      {str::TimerMilliseconds, "%.3d"},
      {str::FunctionLinkTreeText, "%CT -> %LPT"},
      {str::LinkFromProxyTreeText, "%LCT <- %LPT"},
      {str::ProxyInTreeText, "d"},
      {str::ProxyOutTreeText, "c"},
      {str::LinkFromTreeText, "%L2PT"},
      {str::LinkTreeText, "%L2PT"},
      {str::TreeTextSeparator, " / "},
      {str::ConditionsHold, "Betingelser er opfyldt"},
      {str::ConditionFails, "Betingelsen er ikke opfyldt"},
      {str::ConditionHolds, "Betingelsen er opfyldt"},
      {str::ConditionsFail, "Betingelser er ikke opfyldt"},
      {str::BoolTip, "%0"},
      {str::WeekDayTip, "%0"},
      {str::IntTip, "%0"},
      {str::ClockTip, "%0"},
      {str::DateTip, "%0"},
      {str::EnumTip, "%0"},
      {str::TimerTip, "%0"},
      {str::ProgramTip, "%0"},
      {str::ConditionsTip, "%0"},
      {str::EventsTip, "%0"},
      {str::FolderTip, "%0"},
      {str::ActionsTip, "%0"},
      {str::FunctionBlockTip, "%0"},
      {str::FunctionLinkTip, "%0"},
      {str::TerminalTip, "%0\n%1\n%3\n%4"},
      {str::ModuleTip, "%0"},
      {str::ModemTip, "%0"},
      {str::ControllerTip, "%0"},
      {str::AppVersion, "3000"},
      {str::OldestAppVersion, "1030"},
      {str::ConstantInUse, "Den valgte værdi er ikke lovlig fordi den er brugt i forvejen!"},
      {str::RunAway, "Afviklingen var kørt i ring og er standset!"},
      {str::BlockParameter, "%FB/%PAR"},
      {str::NewText, "Ny text"},
      {str::FollowLink, "Følg"},
      {str::NewFunctionLink, "Ny funktionslink"},
      {str::FollowLinkPrompt, "Direkte link hvor %P styrer %S. (%S følger %P's værdi)"},
      {str::NewFunctionLinkPrompt, "Ny FunktionLink. (%P styrer funktion og %S styres af funktion)"},
      {str::DoubleLink, "Dobbelt link"},
      {str::DoubleLinkPrompt, "Dobbelt link hvor %P og %S følger hinanden"},
      {str::AllCategories, "[Alle kategorier]"},
      {str::ShiftKeyText, "Skift+"},
      {str::CtrlKeyText, "Ctrl.+"},
      {str::DuplicateBlock,
       "Der findes en funktionsblok med samme navn!\nVil du erstatte den eksisterende funktionsblok?"},
      {str::DuplicateLink, "Der findes en funktionslink med samme navn!\nVil du erstatte den eksisterende funktionslink?"},
      {str::WeekDayTypeName, "Ugedag"},
      {str::FlagTypeName, "Flag"},
      {str::IntTypeName, "Heltal"},
      {str::CounterTypeName, "Tæller"},
      {str::ClockTypeName, "Tidspunkt"},
      {str::DateTypeName, "Dato"},
      {str::EnumTypeName, "Enumerator"},
      {str::TimerTypeName, "Timer"},
      {str::InputTypeName, "Indgang"},
      {str::OutputTypeName, "Udgang"},
      {str::TimerTimeTypeName, "Timertid"},
      {str::PhysicalInputTypeName, "Fysisk indgang"},
      {str::PhysicalOutputTypeName, "Fysisk udgang"},
      {str::ProjectInfo, "Projekt nummer:\t%0\r\nProgrammør:\t%3\r\nInstallatør:\t%4 \r\nKunde:\t\t%12"},
  };
  // The map lives until the program ends, and each call hands out the same object.
  return table;
}
}  // namespace

// An id without an entry gives an empty string, not an error.
std::string LoadResString(UINT id) {
  auto it = Table().find(id);
  // The iterator may be compared with the end of a second Table() call because both calls return
  // the same map. The converted string is a new one that belongs to the caller.
  return it == Table().end() ? std::string() : kvo::sys::Utf8ToAnsi(it->second);
}

// Replaces just the first "%s": the pattern "%s : " with the text "Lampe" gives "Lampe : ". This
// is plain text replacement, not printf, so a percent sign inside the text is copied as it is and
// number marks such as "%.3d" stay in the result.
std::string FormatText(std::string_view format, std::string_view text) {
  std::string out(format);
  const std::size_t pos = out.find("%s");
  // A pattern without the mark is returned unchanged. The test is needed because replace throws
  // std::out_of_range when given npos as its position.
  if (pos != std::string::npos) out.replace(pos, 2, text);
  return out;
}

}  // namespace kvo::server
