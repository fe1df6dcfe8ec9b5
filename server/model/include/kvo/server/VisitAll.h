#pragma once
// The collecting visitor: walks the tree along a route from a start
// element and keeps, in walk order, the elements whose type or main type a
// rule string selects.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

// A rule string such as "{(T='40'50')}{(M='1')}" read once, so that a walk
// tests each element against numbers rather than reading the text again.
class CRule {
 public:
  explicit CRule(std::string_view rule);
  bool Matches(LONG type, LONG mainType) const;

 private:
  enum class Tested : std::uint8_t { Type, MainType, Nothing };
  struct Term {
    Tested tested;
    std::vector<LONG> values;  // the numbers between neighbouring apostrophes
  };
  struct Group {
    std::vector<Term> terms;
    bool fails = false;  // a "(" without its ")"
  };
  static bool Holds(const Group& group, LONG type, LONG mainType);

  bool all_ = false;  // no "{", or a "{" without its "}" after groups that failed
  std::vector<Group> groups_;
};

// Whether a rule string selects an element of that type and main type.
bool RuleMatches(std::string_view rule, LONG type, LONG mainType);

class CVisitAll : public kvo::com::ComObject<IVisitAll, IVisitor> {
 public:
  HRESULT start(IBasic* pStartItem, LONG route, BSTR ruleString) override;
  HRESULT GetItem(LONG index, IBasic** pItem) override;
  HRESULT GetCount(LONG* count) override;
  HRESULT VisitBasic(IBasic* pItem, LONG* route) override;

 private:
  std::string ruleText_;
  CRule rule_{{}};
  std::vector<IBasic*> found_;  // no references: valid while the tree holds them
  IBasic* current_ = nullptr;
};

}  // namespace kvo::server
