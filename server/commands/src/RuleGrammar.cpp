/*
 * Turns the text form of the command rules into pieces that the rule engine can test, and reads
 * the numbers inside them. ReadRuleSets collects pairs of text and condition from a line source; a
 * condition is later split by ConditionGroups into groups and by GroupTerms into terms, and
 * BaseRuleOf names the rule in a term. The split pieces are views into the caller's string, which
 * has to outlive them. The functions keep no state between calls.
 */
#include "kvo/server/commands/RuleGrammar.h"

#include <charconv>

namespace kvo::server {

namespace {

bool HasMarker(std::string_view line) { return line.find(kEndRuleSet) != std::string_view::npos; }

// The texts between an opening and the first closing character after it.
std::vector<std::string_view> Enclosed(std::string_view text, char open, char close) {
  // Pairs do not nest, and quotes are not respected: the first closing character ends a part. An
  // unclosed last part runs to the end of the text, so "{a}{b" gives "a" and "b".
  std::vector<std::string_view> parts;
  std::size_t at = text.find(open);
  while (at != std::string_view::npos) {
    const std::size_t end = text.find(close, at + 1);
    parts.push_back(text.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
    if (end == std::string_view::npos) break;
    at = text.find(open, end + 1);
  }
  return parts;
}

struct Word {
  std::string_view text;
  BaseRule rule;
};
// In the order the base tests them.
constexpr Word kWords[] = {
    {"P=", BaseRule::PType},
    {"S=", BaseRule::SType},
    {"MODE_EDIT", BaseRule::ModeEdit},
    {"MODE_SIM", BaseRule::ModeSim},
    {"MODE_PROG", BaseRule::ModeProg},
    {"MODE_CONF", BaseRule::ModeConf},
    {"PF=", BaseRule::PFlags},
    {"SF=", BaseRule::SFlags},
    {"DROPEFFECT_COPY", BaseRule::DropCopy},
    {"DROPEFFECT_MOVE", BaseRule::DropMove},
    {"DROPEFFECT_LINK", BaseRule::DropLink},
    {"PM=", BaseRule::PMainType},
    {"SM=", BaseRule::SMainType},
    {"SAMEPARENT", BaseRule::SameParent},
    {"PP=", BaseRule::PParentType},
    {"SP=", BaseRule::SParentType},
    {"EXIST", BaseRule::Exist},
    {"SEARCHUP", BaseRule::SearchUp},
    {"PHASCHILD", BaseRule::PHasChild},
    {"SAMEPS", BaseRule::SameType},
    {"SAMEMAINPS", BaseRule::SameMainType},
    {"SAMEPPS", BaseRule::PParentIsS},
    {"222", BaseRule::Silent},
};

}  // namespace

std::optional<std::vector<RuleSet>> ReadRuleSets(const std::function<std::optional<std::string>()>& next) {
  std::vector<RuleSet> sets;
  for (;;) {
    auto text = next();
    // Input that ends before the closing marker discards the sets read so far. For the lines A, B,
    // C, D, marker, marker the result is one set of four entries; the second marker, in the place
    // of a new set, ends the list.
    if (!text) return std::nullopt;
    if (HasMarker(*text)) return sets;  // no further set
    RuleSet set;
    // Lines go two at a time; only a line in the place of a text can end the set.
    for (;;) {
      auto condition = next();
      if (!condition) return std::nullopt;
      set.push_back(std::move(*text));
      set.push_back(std::move(*condition));
      text = next();
      if (!text) return std::nullopt;
      if (HasMarker(*text)) break;
    }
    sets.push_back(std::move(set));
  }
}

std::vector<std::string_view> ConditionGroups(std::string_view condition) { return Enclosed(condition, '{', '}'); }

std::vector<RuleTerm> GroupTerms(std::string_view group) {
  std::vector<RuleTerm> terms;
  for (std::string_view term : Enclosed(group, '(', ')')) {
    const bool negated = !term.empty() && term.front() == '!';
    // Only one "!" is taken off; a second would stay in the rule and match no word.
    if (negated) term.remove_prefix(1);
    terms.push_back({negated, term});
  }
  return terms;
}

BaseRule BaseRuleOf(std::string_view rule) {
  if (rule.empty()) return BaseRule::Empty;
  for (const Word& word : kWords) {
    // Only the start is compared, so text after a word such as MODE_EDIT is ignored.
    if (!rule.starts_with(word.text)) continue;
    if ((word.rule == BaseRule::Exist || word.rule == BaseRule::SearchUp) && !NumberAfterFirstQuote(rule))
      return BaseRule::Unknown;
    return word.rule;
  }
  return BaseRule::Unknown;
}

std::string_view BaseRuleWord(BaseRule rule) {
  for (const Word& word : kWords) {
    if (word.rule == rule) return word.text;
  }
  return {};
}

bool RuleListHas(std::string_view rule, LONG number) {
  // The quotes belong to the search, so 5 is not found in "P='15'". The number must be written
  // plainly: '05' does not match 5.
  return rule.find("'" + std::to_string(number) + "'") != std::string_view::npos;
}

std::optional<LONG> NumberAfterFirstQuote(std::string_view rule) {
  const std::size_t quote = rule.find('\'');
  if (quote == std::string_view::npos) return std::nullopt;
  const std::string_view rest = rule.substr(quote + 1);
  LONG value = 0;
  // Reading stops at the first character that is not a digit, normally the closing quote. A blank
  // after the opening quote or a number too large for LONG gives no value.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

std::optional<ULONG> FlagsNumber(std::string_view afterWord) {
  int base = 10;
  // from_chars does not accept a "0x" prefix, so it is cut off here: "0x1F" is read as 31, "31" as
  // the same number in base 10.
  if (afterWord.starts_with("0x") || afterWord.starts_with("0X")) {
    afterWord.remove_prefix(2);
    base = 16;
  }
  ULONG value = 0;
  const auto [end, ec] = std::from_chars(afterWord.data(), afterWord.data() + afterWord.size(), value, base);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<LONG> LeadingNumber(std::string_view line) {
  // from_chars refuses a leading plus sign, so "+12" is read only once the sign is gone.
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  LONG value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Without a bracket or tab, find_first_of returns npos and substr keeps the whole line. Blanks
// before the cut remain.
std::string_view SettingText(std::string_view line) { return line.substr(0, line.find_first_of("[\t")); }

}  // namespace kvo::server
