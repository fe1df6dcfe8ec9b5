#pragma once
// The grammar of the command lists that the command base reads: its
// seventeen settings lines, the rule sets after them, and the conditions
// and rules inside the rule sets. One reading for the command base and for
// the checker of the command lists, so that both see a list alike.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Types.h"

namespace kvo::server {

// The kind of a settings line: a text ends at its first "[" or tab, a
// number is decimal and ends at the first character that is no part of it;
// a file name is a text naming a file of the data folder.
enum class SettingKind { Text, Number, FileName };

struct SettingLine {
  SettingKind kind;
  const char* meaning;
};

// The settings lines of the command base, in the order they are read.
inline constexpr std::array<SettingLine, 17> kBaseSettings{{
    {SettingKind::Text, "name"},
    {SettingKind::Number, "help id"},
    {SettingKind::Number, "menu position"},
    {SettingKind::Text, "key text"},
    {SettingKind::Number, "virtual key"},
    {SettingKind::Number, "key modifier"},
    {SettingKind::Number, "info flags"},
    {SettingKind::Number, "drop effect"},
    {SettingKind::Number, "toolbar bitmap"},
    {SettingKind::Text, "tool-tip text"},
    {SettingKind::Text, "popup path"},
    {SettingKind::Text, "menu item text"},
    {SettingKind::Text, "context-menu text"},
    {SettingKind::Text, "execution text"},
    {SettingKind::Text, "undo text"},
    {SettingKind::Text, "redo text"},
    {SettingKind::Text, "refusal text"},
}};

// Info flags of a command (settings line 7; also its slot flags in kvocore).
namespace cmdflags {
inline constexpr LONG Drag = 0x1;
inline constexpr LONG Menu = 0x2;
inline constexpr LONG Context = 0x4;
inline constexpr LONG MenuTop = 0x8;
inline constexpr LONG MenuEnd = 0x10;
inline constexpr LONG DoubleClick = 0x20;
inline constexpr LONG All = 0x3F;
}  // namespace cmdflags

// The line that ends a rule set; two in a row end the rule sets.
inline constexpr std::string_view kEndRuleSet = "#ENDRULESET#";

// A rule set: text 0, condition 0, then pairs of text and condition.
using RuleSet = std::vector<std::string>;

// Reads rule sets line by line from `next`, which gives the next line, or
// nothing when the lines have ended. A line that holds the end marker in
// the place of a text ends the set (or, at the start of a set, the rule
// sets); in the place of a condition it is taken as that condition. Gives
// nothing when the lines end before the rule sets do.
std::optional<std::vector<RuleSet>> ReadRuleSets(const std::function<std::optional<std::string>()>& next);

// The groups of a condition, the text between each "{" and the first "}"
// after it (or the end). A condition without "{" has none.
std::vector<std::string_view> ConditionGroups(std::string_view condition);

// The terms of a group, the text between each "(" and the first ")" after
// it (or the end); "!" before the rule negates it.
struct RuleTerm {
  bool negated = false;
  std::string_view rule;
};
std::vector<RuleTerm> GroupTerms(std::string_view group);

// The rule words of the command base, in the order they are tested: a rule
// is taken by the first word it begins with.
enum class BaseRule {
  Empty,
  PType,         // P=
  SType,         // S=
  ModeEdit,      // MODE_EDIT
  ModeSim,       // MODE_SIM
  ModeProg,      // MODE_PROG
  ModeConf,      // MODE_CONF
  PFlags,        // PF=
  SFlags,        // SF=
  DropCopy,      // DROPEFFECT_COPY
  DropMove,      // DROPEFFECT_MOVE
  DropLink,      // DROPEFFECT_LINK
  PMainType,     // PM=
  SMainType,     // SM=
  SameParent,    // SAMEPARENT
  PParentType,   // PP=
  SParentType,   // SP=
  Exist,         // EXIST
  SearchUp,      // SEARCHUP
  PHasChild,     // PHASCHILD
  SameType,      // SAMEPS
  SameMainType,  // SAMEMAINPS
  PParentIsS,    // SAMEPPS
  Silent,        // 222: never holds, and says nothing
  Unknown,       // no word of the base
};
// The word a rule begins with. EXIST and SEARCHUP without a decimal number
// right after their first quote are no words.
BaseRule BaseRuleOf(std::string_view rule);
// The word itself ("P=", "MODE_EDIT", ...); empty for Empty and Unknown.
std::string_view BaseRuleWord(BaseRule rule);

// Whether the rule lists the number: "'n'" stands in it.
bool RuleListHas(std::string_view rule, LONG number);
// The decimal number right after the rule's first quote.
std::optional<LONG> NumberAfterFirstQuote(std::string_view rule);
// The number after a word such as "PF=": decimal, or hexadecimal after "0x".
std::optional<ULONG> FlagsNumber(std::string_view afterWord);

// A settings number as kvocore reads it: an optional sign, then digits up
// to the first other character. Nothing when the line has no number there.
std::optional<LONG> LeadingNumber(std::string_view line);
// A settings text as kvocore reads it: up to the first "[" or tab.
std::string_view SettingText(std::string_view line);

}  // namespace kvo::server
