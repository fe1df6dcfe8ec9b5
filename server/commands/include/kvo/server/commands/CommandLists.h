#pragma once
// The checker of the command list files ("*.kvocmd"): it reads the lists
// the way kvocore and the command base do and reports what would make a
// command misread its lines or clash with another: classes that are no
// commands of the library, numbers that are not decimal, settings lines
// missing or left over, rule sets that do not pair up, rule words no one
// tests, commands listed before those they look up, more command ids than
// the editor has, hot keys claimed twice and named files that are missing.
//
// Lines that no command reads are allowed only when empty or when they
// begin with "[" (a comment).

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kvo/com/Guid.h"
#include "kvo/server/commands/RuleGrammar.h"

namespace kvo::server {

// What a command class reads and claims beyond the command base.
struct CommandFormat {
  CLSID clsid{};
  std::vector<SettingKind> extraLines;   // read after the rule sets, in order
  std::vector<std::string> ruleWords;    // its own rule words
  LONG ids = 1;                          // the command ids it claims at least
  std::vector<CLSID> listedAfter;        // classes that must stand before it in the lists
};

// The command classes add their formats while the library loads; a command
// class of the library without one reads the base's lines only.
bool AddCommandFormats(std::span<const CommandFormat> formats);

// The command ids of the editor: from 0x6000 up to 0x7FFF.
inline constexpr LONG kFirstCommandId = 0x6000;
inline constexpr LONG kCommandIdBudget = 0x8000 - kFirstCommandId;

struct CommandListLine {
  std::string file;      // the list's file name
  std::size_t number;    // from 1
  std::string text;      // without its line end
};

struct CommandListProblem {
  std::string file;
  std::size_t line = 0;
  std::string text;
};
std::string ToString(const CommandListProblem& problem);

class CommandListChecker {
 public:
  // Knows the command classes of the library with the formats they added.
  CommandListChecker();
  void AddFormat(CommandFormat format);

  // Every "*.kvocmd" of the folder, joined in the order kvocore reads them;
  // named files are looked up in the same folder.
  std::vector<CommandListProblem> CheckFolder(const std::filesystem::path& folder) const;
  std::vector<CommandListProblem> Check(const std::vector<CommandListLine>& lines,
                                        const std::filesystem::path& dataFolder) const;

  // The lines of the folder's lists as kvocore joins them.
  static std::vector<CommandListLine> ReadFolder(const std::filesystem::path& folder);

 private:
  const CommandFormat* FormatOf(const CLSID& clsid) const;
  std::vector<CommandFormat> formats_;
};

}  // namespace kvo::server
