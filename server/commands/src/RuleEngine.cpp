// The command base's rule engine: which rule set applies, what the rules
// of a condition say about the primary and secondary elements, the mode
// and the drop modifier.

#include "kvo/com/Bstr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/server/Message.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/ui/Menu.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

// A null element or a failed getter gives no value instead of 0, so the rules built on it count as
// not met and 0 is never mistaken for a real type.
std::optional<LONG> TypeOf(IBasic* element) {
  LONG value = 0;
  if (!element || FAILED(element->get_type(&value))) return std::nullopt;
  return value;
}
std::optional<LONG> MainTypeOf(IBasic* element) {
  LONG value = 0;
  if (!element || FAILED(element->get_MainType(&value))) return std::nullopt;
  return value;
}
std::optional<LONG> FlagsOf(IBasic* element) {
  LONG value = 0;
  if (!element || FAILED(element->get_flags(&value))) return std::nullopt;
  return value;
}
// Null in gives null out, so a caller can pass the result straight to TypeOf, which then reports
// no type.
ComPtr<IBasic> ParentOf(IBasic* element) {
  ComPtr<IBasic> parent;
  if (element) element->get_Parent(parent.ReleaseAndGetAddressOf());
  return parent;
}
// COM gives an object a single IUnknown pointer, while pointers to its other interfaces may
// differ, so this is the one to compare. The result carries no reference of its own.
IUnknown* Identity(IBasic* element) {
  if (!element) return nullptr;
  ComPtr<IUnknown> unknown;
  element->QueryInterface(IUnknown::iid, unknown.PutVoid());
  return unknown.Get();  // the element is kept alive by its caller
}

// The element's type is listed in the rule.
bool TypeListed(IBasic* element, std::string_view rule) {
  const auto type = TypeOf(element);
  return type && RuleListHas(rule, *type);
}
bool MainTypeListed(IBasic* element, std::string_view rule) {
  const auto type = MainTypeOf(element);
  return type && RuleListHas(rule, *type);
}
// The element's flags share a bit with the number after the word.
bool FlagsShared(IBasic* element, std::string_view rule, std::string_view word) {
  const auto flags = FlagsOf(element);
  // BaseRuleOf has already matched the word at the start of the rule, so substr stays in range.
  // One common bit is enough: "PF=6" holds for flags 4, because 4 & 6 is 4.
  const auto bits = FlagsNumber(rule.substr(word.size()));
  return flags && bits && (static_cast<ULONG>(*flags) & *bits) != 0;
}

// The element must not be null; Expand calls this only after it has found one.
std::string MenuTextOf(IBasic* element) {
  Bstr text;
  if (FAILED(element->GetFormattedText(4, text.Out()))) return {};
  return text.Ansi();
}

}  // namespace

// ---------------------------------------------------------------------------
// Menu state and drops

const RuleSet* CCmdBase::ChosenSet() {
  // Sets are tried in order and the first whose condition holds wins, so a broad condition has to
  // stand after the narrower ones. Entry 0 is the set's text and entry 1 its condition.
  for (const RuleSet& set : ruleSets_) {
    if (set.size() >= 2 && TestCondition(set[1])) return &set;
  }
  return nullptr;
}

const std::string* CCmdBase::RefusingText(const RuleSet& set) {
  // Refusals follow from entry 2 as pairs of text and condition. In a set of six entries, 3 and 5
  // are tested, and the text returned is 2 or 4. The first that holds wins.
  for (std::size_t i = 2; i + 1 < set.size(); i += 2) {
    if (TestCondition(set[i + 1])) return &set[i];
  }
  return nullptr;
}

HRESULT CCmdBase::TestMenu(IBasic* primary, LONG commandId, LONG* result) {
  if (!result) return E_POINTER;
  // Must be set before ChosenSet, because the rules and the text expansion read the element from
  // this member.
  primary_ = primary;
  *result = kvo::menustate::Disable;
  std::string status;
  // There are three outcomes: a set without a refusal enables the item with the set's text, a
  // refusal disables it with its own text, and no matching set enables it with an empty status.
  if (const RuleSet* set = ChosenSet()) {
    if (const std::string* refusal = RefusingText(*set)) {
      status = *refusal;
    } else {
      *result = kvo::menustate::Enable;
      status = set->front();
    }
  } else {
    *result = kvo::menustate::Enable;
  }
  SetMessageMap(ExpandMenuText(status, commandId), commandId);
  return S_OK;
}

HRESULT CCmdBase::TestDrag(IBasic* primary, IBasic* secondary, LONG modifier, LONG* result) {
  if (!result) return E_POINTER;
  primary_ = primary;
  secondary_ = secondary;
  // Kept for the DROPEFFECT rules, which test its bits 1, 2 and 4 while ChosenSet and RefusingText
  // run.
  dropModifier_ = modifier;
  *result = 0;
  // Unlike in TestMenu, a drop that no set matches is refused: the result stays 0, and the general
  // refusal text is shown if there is one.
  if (const RuleSet* set = ChosenSet()) {
    if (const std::string* refusal = RefusingText(*set)) {
      SetStatusText(ExpandMenuText(*refusal, baseId_));
    } else {
      SetStatusText(ExpandMenuText(set->front(), baseId_));
      *result = settings_.dropEffect;
    }
  } else if (!settings_.refusalText.empty()) {
    SetStatusText(ExpandMenuText(settings_.refusalText, baseId_));
  }
  return S_OK;
}

namespace {

// One pass, so that an element's own text is never expanded again.
std::string Expand(std::string_view text, IBasic* primary, IBasic* secondary, bool forMenuItem) {
  std::string expanded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    IBasic* element = nullptr;
    // A mark whose element is missing stays as written: without a secondary element, "%P to %S"
    // keeps its "%S". A "%" at the very end or before another letter is copied too.
    if (text[at] == '%' && at + 1 < text.size()) element = text[at + 1] == 'P'   ? primary
                                                           : text[at + 1] == 'S' ? secondary
                                                                                 : nullptr;
    if (element) {
      // Only the inserted element text goes through MenuLiteral; the characters of the surrounding
      // format keep their menu meaning.
      expanded += forMenuItem ? kvo::ui::MenuLiteral(MenuTextOf(element)) : MenuTextOf(element);
      ++at;
    } else {
      expanded += text[at];
    }
  }
  return expanded;
}

}  // namespace

std::string CCmdBase::ExpandMenuText(std::string_view text, LONG) {
  return Expand(text, primary_.Get(), secondary_.Get(), false);
}

std::string CCmdBase::ExpandMenuItemText(std::string_view text) {
  return Expand(text, primary_.Get(), secondary_.Get(), true);
}

// ---------------------------------------------------------------------------
// Conditions and rules

bool CCmdBase::TestCondition(std::string_view condition) {
  // A condition without any group holds, even an empty one. Otherwise the groups are alternatives:
  // "{(P='5')}{(P='7')}" holds for type 5 and for type 7.
  if (condition.find('{') == std::string_view::npos) return true;
  for (std::string_view group : ConditionGroups(condition)) {
    if (TestRuleGroup(group)) return true;
  }
  return false;
}

bool CCmdBase::TestRuleGroup(std::string_view group) {
  // All terms must hold. A plain term fails when its rule is false, a negated one when its rule is
  // true, hence the single comparison. A group without terms holds.
  for (const RuleTerm& term : GroupTerms(group)) {
    if (TestRule(term.rule) == term.negated) return false;
  }
  return true;
}

// Groups call this method and not TestBaseRule, so that a derived command can add words of its
// own. CMoveCmd does so for NOTME and hands every other rule down.
bool CCmdBase::TestRule(std::string_view rule) { return TestBaseRule(rule); }

bool CCmdBase::TestBaseRule(std::string_view rule) {
  IBasic* p = primary_.Get();
  IBasic* s = secondary_.Get();
  const auto modeHas = [this](LONG bit) { return (GetMode() & bit) != 0; };
  // A rule about a missing element is false, so its negation is true: "!P='5'" holds when there is
  // no primary element.
  switch (BaseRuleOf(rule)) {
    case BaseRule::Empty:
      return false;
    case BaseRule::PType:
      return TypeListed(p, rule);
    case BaseRule::SType:
      return TypeListed(s, rule);
    case BaseRule::ModeEdit:
      return modeHas(kvo::doc::ModeEdit);
    case BaseRule::ModeSim:
      return modeHas(kvo::doc::ModeSim);
    case BaseRule::ModeProg:
      return modeHas(kvo::doc::ModeProg);
    case BaseRule::ModeConf:
      return modeHas(kvo::doc::ModeConf);
    case BaseRule::PFlags:
      return FlagsShared(p, rule, "PF=");
    case BaseRule::SFlags:
      return FlagsShared(s, rule, "SF=");
    case BaseRule::DropCopy:
      return (dropModifier_ & 1) != 0;
    case BaseRule::DropMove:
      return (dropModifier_ & 2) != 0;
    case BaseRule::DropLink:
      return (dropModifier_ & 4) != 0;
    case BaseRule::PMainType:
      return MainTypeListed(p, rule);
    case BaseRule::SMainType:
      return MainTypeListed(s, rule);
    case BaseRule::SameParent: {
      if (!p || !s) return false;
      const auto pParent = ParentOf(p);
      const auto sParent = ParentOf(s);
      // Both parents must exist, so two elements without a parent do not count as siblings.
      return pParent && sParent && Identity(pParent.Get()) == Identity(sParent.Get());
    }
    case BaseRule::PParentType:
      return p && TypeListed(ParentOf(p).Get(), rule);
    case BaseRule::SParentType:
      return s && TypeListed(ParentOf(s).Get(), rule);
    case BaseRule::Exist: {
      const auto root = GetRootObject();
      // The number can be dereferenced because BaseRuleOf returns Unknown for this word when none
      // follows a quote. Only the first number counts: "EXIST='12'" becomes "{(T='12')}".
      const std::string filter = "{(T='" + std::to_string(*NumberAfterFirstQuote(rule)) + "')}";
      return FindsAny(root.Get(), kvo::route::SubtreeAndFollowing, filter);
    }
    case BaseRule::SearchUp: {
      std::string filter(rule);
      // The word is swapped for the filter's "T" and the rest is kept, so a whole list survives:
      // "SEARCHUP='3','4'" becomes "T='3','4'".
      filter.replace(0, BaseRuleWord(BaseRule::SearchUp).size(), "T");
      return FindsAny(p, kvo::route::Ancestors, "{(" + filter + ")}");
    }
    case BaseRule::PHasChild: {
      LONG count = 0;
      return p && SUCCEEDED(p->GetChildCount(&count)) && count > 0;
    }
    case BaseRule::SameType: {
      const auto pType = TypeOf(p);
      const auto sType = TypeOf(s);
      return pType && sType && *pType == *sType;
    }
    case BaseRule::SameMainType: {
      const auto pType = MainTypeOf(p);
      const auto sType = MainTypeOf(s);
      return pType && sType && *pType == *sType;
    }
    case BaseRule::PParentIsS: {
      // Compares the types of the primary's parent and the secondary element, not the elements
      // themselves.
      const auto parentType = p ? TypeOf(ParentOf(p).Get()) : std::nullopt;
      const auto sType = TypeOf(s);
      return parentType && sType && *parentType == *sType;
    }
    case BaseRule::Silent:
      // False like an unknown rule, but without the message box.
      return false;
    case BaseRule::Unknown:
      ReportUnknownRule(rule);
      return false;
  }
  return false;
}

void CCmdBase::ReportUnknownRule(std::string_view rule) {
  // The menu state is asked for constantly: one box per rule is enough.
  if (!reportedRules_.emplace(rule).second) return;
  // Filled in one pass, so that a "%s" in the rule stays as it is.
  const std::string_view format = kRuleNotFound;
  // The positions below rely on kRuleNotFound holding two "%s": the first takes the rule, the
  // second the command's execution text.
  const std::size_t first = format.find("%s");
  const std::size_t second = format.find("%s", first + 2);
  std::string text(format.substr(0, first));
  text.append(rule).append(format.substr(first + 2, second - first - 2)).append(settings_.executionText);
  text.append(format.substr(second + 2));
  ShowMessage(text, MbOk);
}

}  // namespace kvo::server
