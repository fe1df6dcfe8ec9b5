// The collecting visitor and its rule strings.

#include "kvo/server/VisitAll.h"

#include "kvo/server/Guarded.h"

namespace kvo::server {

using namespace detail;

namespace {

// A term holds when the tested number, between apostrophes, occurs in it;
// the letter T tests the type, else M the main type, else it fails.
bool TermHolds(std::string_view term, LONG type, LONG mainType) {
  LONG value;
  if (term.find('T') != std::string_view::npos) {
    value = type;
  } else if (term.find('M') != std::string_view::npos) {
    value = mainType;
  } else {
    return false;
  }
  const std::string needle = "'" + std::to_string(value) + "'";
  return term.find(needle) != std::string_view::npos;
}

// A group holds when every term in it holds; a "(" without its ")" is an
// empty term, which fails.
bool GroupHolds(std::string_view group, LONG type, LONG mainType) {
  std::size_t pos = 0;
  while ((pos = group.find('(', pos)) != std::string_view::npos) {
    const std::size_t close = group.find(')', pos + 1);
    if (close == std::string_view::npos) return false;
    if (!TermHolds(group.substr(pos + 1, close - pos - 1), type, mainType)) return false;
    pos = close + 1;
  }
  return true;
}

}  // namespace

bool RuleMatches(std::string_view rule, LONG type, LONG mainType) {
  if (rule.find('{') == std::string_view::npos) return true;
  std::size_t pos = 0;
  while ((pos = rule.find('{', pos)) != std::string_view::npos) {
    const std::size_t close = rule.find('}', pos + 1);
    // A "{" without its "}" begins an empty group, which holds.
    if (close == std::string_view::npos) return true;
    if (GroupHolds(rule.substr(pos + 1, close - pos - 1), type, mainType)) return true;
    pos = close + 1;
  }
  return false;
}

HRESULT CVisitAll::start(IBasic* pStartItem, LONG route, BSTR ruleString) {
  if (!pStartItem) return E_FAIL;
  return Guarded([&] {
    ruleText_ = Ansi(ruleString);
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
    if (ruleText_.empty() || RuleMatches(ruleText_, TypeOf(pItem), mainType)) found_.push_back(pItem);
    return S_OK;
  });
}

}  // namespace kvo::server
