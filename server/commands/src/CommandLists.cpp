/*
 * Checks command list files and collects what is wrong with them as problems, without setting up a
 * command. ReadFolder joins the lines of a folder's files into one sequence, and Check walks it
 * command by command: the class identifier, the base settings, the rule sets, then the class's
 * further lines. Check and CommandReader share one position in that sequence, and a command that
 * is too short leaves it on the next identifier, so checking resumes there. What a class expects
 * comes from its CommandFormat. The constructor copies the added formats under a mutex, so
 * AddCommandFormats has to run before a checker is made.
 */
#include "kvo/server/commands/CommandLists.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "kvo/server/Module.h"
#include "kvo/sys/Paths.h"

namespace kvo::server {

namespace {

// Being local statics, the mutex and the list below are created on first use, so formats can be
// added while other files' static objects are still being initialised.
std::mutex& FormatsMutex() {
  static std::mutex m;
  return m;
}
std::vector<CommandFormat>& AddedFormats() {
  static std::vector<CommandFormat> formats;
  return formats;
}

std::optional<CLSID> ClassAtStart(std::string_view line) {
  // An identifier in braces has 38 characters: 32 hex digits, 4 hyphens and 2 braces. Text after
  // it is not looked at.
  if (line.size() < 38) return std::nullopt;
  return kvo::com::ParseGuid(line.substr(0, 38));
}

// The cast matters: isdigit is undefined for negative values, which letters beyond ASCII have
// where char is signed.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A number line as a person means it: a decimal number, then nothing but a
// comment ("[", a tab or a blank before further text).
bool IsDecimalLine(std::string_view line) {
  std::size_t i = 0;
  // "-3 left" and "12[help" pass. "0x10" fails, because the digits end at the "x", and a lone sign
  // fails for want of digits.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i == digits) return false;
  return i == line.size() || line[i] == '[' || line[i] == '\t' || line[i] == ' ';
}

// "'n'n'...'": a list of decimal numbers, each followed by a quote.
bool IsNumberList(std::string_view text) {
  // The shortest list is one digit between two quotes, hence three characters.
  if (text.size() < 3 || text.front() != '\'') return false;
  text.remove_prefix(1);
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits])) ++digits;
    // Each round takes a number with its closing quote: "'12'7'" is read as 12, then 7. "'12'7"
    // fails because the last number reaches the end without a quote.
    if (digits == 0 || digits == text.size() || text[digits] != '\'') return false;
    text.remove_prefix(digits + 1);
  }
  return true;
}

bool IsBlank(std::string_view line) {
  // An empty line counts as blank too, since all_of holds on an empty range.
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The problems of one rule, or none.
std::optional<std::string> RuleProblem(std::string_view rule, const CommandFormat& format) {
  // The class's own words come first and may overlap the base's; what follows such a word is not
  // checked.
  for (const std::string& word : format.ruleWords) {
    if (rule.starts_with(word)) return std::nullopt;
  }
  const BaseRule base = BaseRuleOf(rule);
  const std::string_view rest = rule.substr(BaseRuleWord(base).size());
  switch (base) {
    case BaseRule::Empty:
      return "an empty rule never holds";
    case BaseRule::Unknown:
      return "unknown rule word \"" + std::string(rule) + "\"";
    case BaseRule::PType:
    case BaseRule::SType:
    case BaseRule::PMainType:
    case BaseRule::SMainType:
    case BaseRule::PParentType:
    case BaseRule::SParentType:
      if (!IsNumberList(rest)) return "\"" + std::string(rule) + "\": the list must be decimal numbers, each between quotes";
      return std::nullopt;
    case BaseRule::Exist:
    case BaseRule::SearchUp:
      // These two words may have "=" before the list, so it is removed before the same test is
      // made.
      if (!IsNumberList(rest.starts_with("=") ? rest.substr(1) : rest))
        return "\"" + std::string(rule) + "\": the list must be decimal numbers, each between quotes";
      return std::nullopt;
    case BaseRule::PFlags:
    case BaseRule::SFlags: {
      std::string_view digits = rest;
      // "31" and "0x1F" pass; "1F" fails without its prefix, and "0x" alone leaves no digit.
      const bool hex = digits.starts_with("0x") || digits.starts_with("0X");
      if (hex) digits.remove_prefix(2);
      const auto isDigit = [hex](char c) { return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : IsDigit(c); };
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return "\"" + std::string(rule) + "\": the flags must be one number, decimal or with 0x";
      return std::nullopt;
    }
    case BaseRule::Silent:
      return std::nullopt;
    default:
      if (!rest.empty()) return "\"" + std::string(rule) + "\": the text after the word is ignored";
      return std::nullopt;
  }
}

// The problems of a condition: its braces and parentheses, and its rules.
std::vector<std::string> ConditionProblems(std::string_view condition, const CommandFormat& format) {
  // Works in two passes: the first follows the brackets through the whole text, the second tests
  // each rule that ConditionGroups and GroupTerms can extract, even if the brackets were wrong.
  std::vector<std::string> problems;
  enum { Outside, InGroup, InTerm } state = Outside;
  for (char c : condition) {
    if (c == '{') {
      if (state != Outside) problems.push_back("groups do not nest: \"{\" inside a group");
      // After a report the state still moves as the character suggests, so later mistakes are
      // found as well. "{(a}" is reported for the open term and then counts as closed.
      state = InGroup;
    } else if (c == '}') {
      if (state == InTerm) problems.push_back("a term is not closed before \"}\"");
      if (state == Outside) problems.push_back("\"}\" without \"{\"");
      state = Outside;
    } else if (c == '(') {
      if (state == Outside) problems.push_back("a term outside any group is ignored");
      if (state == InTerm) problems.push_back("terms do not nest: \"(\" inside a term");
      // A term outside any group leaves the state at Outside, so its ")" matches neither branch
      // below and is not reported a second time.
      if (state != Outside) state = InTerm;
    } else if (c == ')') {
      if (state == InTerm) {
        state = InGroup;
      } else if (state == InGroup) {
        problems.push_back("\")\" without \"(\"");
      }
    }
  }
  if (state != Outside) problems.push_back("a group is not closed");
  for (std::string_view group : ConditionGroups(condition)) {
    for (const RuleTerm& term : GroupTerms(group)) {
      if (auto problem = RuleProblem(term.rule, format)) problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

// Reads one command's lines from `lines` at `at` and reports on them.
class CommandReader {
 public:
  CommandReader(const std::vector<CommandListLine>& lines, std::size_t& at, std::vector<CommandListProblem>& problems)
      : lines_(lines), at_(at), problems_(problems) {}

  // The next line of the command; nothing when the lists end or the next
  // line begins another command (which is then left for the lists).
  const CommandListLine* Next(std::string_view what) {
    // With nothing left to point at, the report names the last line there is, or no file if there
    // are no lines at all.
    if (at_ >= lines_.size()) {
      Report(lines_.empty() ? nullptr : &lines_.back(),
             "the lists end where " + std::string(what) + " belongs: the command has too few lines");
      return nullptr;
    }
    const CommandListLine& line = lines_[at_];
    // The position is not advanced, so Check's loop meets this identifier as the head of the next
    // command. Without this test a short command would swallow the one below it.
    if (ClassAtStart(line.text)) {
      Report(&line, "a class identifier stands where " + std::string(what) +
                        " of the command above belongs: that command has too few lines");
      return nullptr;
    }
    ++at_;
    return &line;
  }

  void Report(const CommandListLine* line, std::string text) {
    problems_.push_back({line ? line->file : std::string(), line ? line->number : 0, std::move(text)});
  }

  // A number line: its value, or nothing (reported) when it is not decimal.
  std::optional<LONG> Number(const CommandListLine& line, std::string_view what) {
    // The line has already been consumed by Next, so a bad number costs one setting and does not
    // shift those after it.
    if (!IsDecimalLine(line.text)) {
      Report(&line, std::string(what) + " must be a decimal number: \"" + line.text + "\"");
      return std::nullopt;
    }
    return LeadingNumber(line.text);
  }

 private:
  const std::vector<CommandListLine>& lines_;
  std::size_t& at_;
  std::vector<CommandListProblem>& problems_;
};

}  // namespace

bool AddCommandFormats(std::span<const CommandFormat> formats) {
  std::lock_guard lock(FormatsMutex());
  AddedFormats().insert(AddedFormats().end(), formats.begin(), formats.end());
  // The answer is always true, which allows a call to serve as the initialiser of a static
  // variable.
  return true;
}

std::string ToString(const CommandListProblem& problem) {
  return problem.file + ":" + std::to_string(problem.line) + ": " + problem.text;
}

CommandListChecker::CommandListChecker() {
  // Every command class of the library reads at least the base's lines.
  for (const ClassRow& row : ClassRows()) {
    // Such a class starts with the least a command can have: no further lines, no required
    // predecessors and one id. AddFormat replaces this entry when the class has added a fuller
    // one.
    if (std::string_view(row.coclass).starts_with("Cmd")) formats_.push_back({row.clsid, {}, {}, 1, {}});
  }
  std::lock_guard lock(FormatsMutex());
  for (const CommandFormat& format : AddedFormats()) AddFormat(format);
}

void CommandListChecker::AddFormat(CommandFormat format) {
  // One format is kept per class, and the last one added wins.
  std::erase_if(formats_, [&](const CommandFormat& f) { return f.clsid == format.clsid; });
  formats_.push_back(std::move(format));
}

const CommandFormat* CommandListChecker::FormatOf(const CLSID& clsid) const {
  for (const CommandFormat& format : formats_) {
    // Points into formats_, so a later AddFormat may leave it dangling.
    if (format.clsid == clsid) return &format;
  }
  return nullptr;
}

std::vector<CommandListLine> CommandListChecker::ReadFolder(const std::filesystem::path& folder) {
  std::vector<CommandListLine> lines;
  for (const auto& file : kvo::sys::ListFiles(folder, "*.kvocmd")) {
    const auto bytes = kvo::sys::ReadFile(file);
    // A file that cannot be read is left out, and the lines of the next one follow directly.
    if (!bytes) continue;
    std::string_view rest = *bytes;
    // Numbers restart at 1 in each file, although the lines form one sequence in which a command
    // could run on from one file into the next.
    std::size_t number = 0;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The text is copied because the views refer to bytes, which ends with this round of the
      // loop.
      lines.push_back({file.filename().string(), ++number, std::string(line)});
    }
  }
  return lines;
}

std::vector<CommandListProblem> CommandListChecker::CheckFolder(const std::filesystem::path& folder) const {
  return Check(ReadFolder(folder), folder);
}

std::vector<CommandListProblem> CommandListChecker::Check(const std::vector<CommandListLine>& lines,
                                                          const std::filesystem::path& dataFolder) const {
  std::vector<CommandListProblem> problems;
  std::vector<CLSID> listed;
  std::map<LONG, const CommandListLine*> keys;
  LONG ids = 0;
  bool budgetReported = false;
  std::size_t at = 0;
  CommandReader reader(lines, at, problems);

  while (at < lines.size()) {
    const CommandListLine& head = lines[at++];
    const auto clsid = ClassAtStart(head.text);
    if (!clsid) {
      // Getting here means that the command before has taken its lines and this one is left over.
      // Blank lines and lines starting with "[" are allowed between commands.
      if (!IsBlank(head.text) && !head.text.starts_with("["))
        reader.Report(&head, "no command reads this line: the command above has too many lines");
      continue;
    }
    const CommandFormat* format = FormatOf(*clsid);
    if (!format) {
      reader.Report(&head, kvo::com::GuidToString(*clsid) + " is no command class of the library");
      continue;
    }
    for (const CLSID& before : format->listedAfter) {
      // Only commands already passed are in listed, so one that appears further down does not
      // satisfy the rule.
      if (std::find(listed.begin(), listed.end(), before) == listed.end())
        reader.Report(&head, "the command must stand after " + kvo::com::GuidToString(before));
    }
    listed.push_back(*clsid);
    ids += format->ids;
    // Reported once, at the command that crosses the limit; otherwise each later command would
    // repeat it.
    if (ids > kCommandIdBudget && !budgetReported) {
      reader.Report(&head, "the commands claim more ids than there are from 0x6000 to 0x7FFF");
      budgetReported = true;
    }

    // The base's settings lines.
    std::array<std::optional<LONG>, kBaseSettings.size()> numbers;
    bool complete = true;
    for (std::size_t i = 0; i < kBaseSettings.size() && complete; ++i) {
      const std::string what = "the " + std::string(kBaseSettings[i].meaning) + " (line " + std::to_string(i + 1) + ")";
      const CommandListLine* line = reader.Next(what);
      if (!line) complete = false;
      else if (kBaseSettings[i].kind == SettingKind::Number) numbers[i] = reader.Number(*line, what);
    }
    // The missing line has been reported and the position is right for the next command, so the
    // remaining checks are skipped.
    if (!complete) continue;
    // The indexes follow kBaseSettings. A number already reported as unreadable becomes 0, which
    // passes the checks below and so causes no second report.
    const LONG vKey = numbers[4].value_or(0), modifier = numbers[5].value_or(0);
    const LONG flags = numbers[6].value_or(0), dropEffect = numbers[7].value_or(0);
    if (flags & ~cmdflags::All) reader.Report(&head, "the info flags have bits beyond 0x3F");
    if (dropEffect < 0 || dropEffect > 7) reader.Report(&head, "the drop effect must be 1, 2, 4 or a sum of them");
    if (vKey != 0) {
      if (modifier < 0 || modifier > 3) reader.Report(&head, "the key modifier must be 0 to 3");
      // The modifier goes above the low 16 bits: modifier 2 with key 65 gives 131072 + 65 =
      // 131137, so one key under two modifiers is no clash. The first command to use a key stays
      // in the map and is the one named.
      const LONG key = (modifier << 16) + vKey;
      if (const auto [it, added] = keys.emplace(key, &head); !added)
        reader.Report(&head, "the hot key is the key of the command at " + it->second->file + ":" +
                                 std::to_string(it->second->number));
    }

    // The rule sets, entry by entry as the command base reads them.
    std::vector<const CommandListLine*> read;
    // Uses the same reader as CmdBase's ReadSettings, so both take the same number of lines. The
    // lines are also noted in read, to trace a faulty condition back to its place.
    const auto sets = ReadRuleSets([&]() -> std::optional<std::string> {
      const CommandListLine* line = reader.Next("a rule set line");
      if (!line) return std::nullopt;
      read.push_back(line);
      return std::string(SettingText(line->text));
    });
    if (!sets) continue;
    std::size_t r = 0;
    for (const RuleSet& set : *sets) {
      for (std::size_t e = 0; e < set.size(); ++e) {
        while (read[r]->text.find(kEndRuleSet) != std::string::npos && SettingText(read[r]->text) != set[e]) ++r;
        // The loop above passes over end marker lines that are not themselves an entry, so r stays
        // with the line that entry e came from.
        const CommandListLine* line = read[r++];
        // The conditions stand at the odd indexes: in a set of four, entries 1 and 3 are checked.
        if (e % 2 == 0) continue;
        // With three lines before the marker, the marker itself lands at index 3, where a
        // condition belongs.
        if (set[e].find(kEndRuleSet) != std::string::npos) {
          reader.Report(line, "an odd number of lines before the end marker: it is taken as a condition that holds");
          continue;
        }
        for (std::string& text : ConditionProblems(set[e], *format)) reader.Report(line, std::move(text));
      }
    }

    // The class's own lines.
    for (std::size_t i = 0; i < format->extraLines.size(); ++i) {
      const std::string what = "further line " + std::to_string(i + 1) + " of the class";
      const CommandListLine* line = reader.Next(what);
      // Too few lines have been reported by Next; the outer loop carries on from the identifier it
      // stopped at.
      if (!line) break;
      if (format->extraLines[i] == SettingKind::Number) {
        // Only the form is tested here, so the value is dropped.
        reader.Number(*line, what);
      } else if (format->extraLines[i] == SettingKind::FileName) {
        const std::string name(SettingText(line->text));
        std::error_code ec;
        // The error code form does not throw, so a path that cannot be examined is reported as a
        // missing file.
        if (name.empty() || !std::filesystem::is_regular_file(dataFolder / name, ec))
          reader.Report(line, "the data folder has no file \"" + name + "\"");
      }
    }
  }
  return problems;
}

}  // namespace kvo::server
