// The collecting visitor and its rule strings.

#include "kvo/server/VisitAll.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "kvo/server/Guarded.h"

namespace kvo::server {

using namespace detail;

namespace {

// The number a term's text between two neighbouring apostrophes names,
// when it is written as the term test would write it.
std::optional<LONG> CanonicalNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max()) return std::nullopt;
  // "'" + the decimal value + "'" must occur: "07" or "-0" never does.
  if (std::to_string(value) != text) return std::nullopt;
  return static_cast<LONG>(value);
}

}  // namespace

// A term holds when the tested number, between apostrophes, occurs in it;
// the letter T tests the type, else M the main type, else it fails. The
// searched text has no apostrophe inside, so it can occur only between two
// neighbouring apostrophes: those numbers are the term's values.
CRule::CRule(std::string_view rule) {
  if (rule.find('{') == std::string_view::npos) {
    all_ = true;
    return;
  }
  std::size_t pos = 0;
  while ((pos = rule.find('{', pos)) != std::string_view::npos) {
    const std::size_t close = rule.find('}', pos + 1);
    // A "{" without its "}" begins an empty group, which holds.
    if (close == std::string_view::npos) {
      all_ = true;
      return;
    }
    const std::string_view text = rule.substr(pos + 1, close - pos - 1);
    Group group;
    // A group holds when every term in it holds; a "(" without its ")" is
    // an empty term, which fails.
    std::size_t at = 0;
    while ((at = text.find('(', at)) != std::string_view::npos) {
      const std::size_t end = text.find(')', at + 1);
      if (end == std::string_view::npos) {
        group.fails = true;
        break;
      }
      const std::string_view termText = text.substr(at + 1, end - at - 1);
      Term term;
      term.tested = termText.find('T') != std::string_view::npos   ? Tested::Type
                    : termText.find('M') != std::string_view::npos ? Tested::MainType
                                                                   : Tested::Nothing;
      for (std::size_t q = termText.find('\''); q != std::string_view::npos;) {
        const std::size_t next = termText.find('\'', q + 1);
        if (next == std::string_view::npos) break;
        if (auto value = CanonicalNumber(termText.substr(q + 1, next - q - 1))) term.values.push_back(*value);
        q = next;
      }
      group.terms.push_back(std::move(term));
      at = end + 1;
    }
    groups_.push_back(std::move(group));
    pos = close + 1;
  }
}

bool CRule::Holds(const Group& group, LONG type, LONG mainType) {
  if (group.fails) return false;
  for (const Term& term : group.terms) {
    if (term.tested == Tested::Nothing) return false;
    const LONG value = term.tested == Tested::Type ? type : mainType;
    if (std::find(term.values.begin(), term.values.end(), value) == term.values.end()) return false;
  }
  return true;
}

bool CRule::Matches(LONG type, LONG mainType) const {
  if (all_) return true;
  for (const Group& group : groups_) {
    if (Holds(group, type, mainType)) return true;
  }
  return false;
}

bool RuleMatches(std::string_view rule, LONG type, LONG mainType) { return CRule(rule).Matches(type, mainType); }

HRESULT CVisitAll::start(IBasic* pStartItem, LONG route, BSTR ruleString) {
  if (!pStartItem) return E_FAIL;
  return Guarded([&] {
    ruleText_ = Ansi(ruleString);
    rule_ = CRule(ruleText_);
    found_.clear();
    LONG r = route;
    pStartItem->Accept(this, &r);
    current_ = nullptr;
    return S_OK;
  });
}

HRESULT CVisitAll::GetItem(LONG index, IBasic** pItem) {
  if (!pItem) return E_POINTER;
  *pItem = nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= found_.size()) return E_FAIL;
  *pItem = found_[static_cast<std::size_t>(index)];
  (*pItem)->AddRef();
  return S_OK;
}

HRESULT CVisitAll::GetCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(found_.size());
  return S_OK;
}

HRESULT CVisitAll::VisitBasic(IBasic* pItem, LONG*) {
  if (!pItem) return S_OK;
  return Guarded([&] {
    current_ = pItem;
    LONG mainType = 0;
    pItem->get_MainType(&mainType);
    if (rule_.Matches(TypeOf(pItem), mainType)) found_.push_back(pItem);
    return S_OK;
  });
}

}  // namespace kvo::server
