#pragma once
// The collecting visitor: walks the tree along a route from a start
// element and keeps, in walk order, the elements whose type or main type a
// rule string selects.

#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

// Whether a rule string such as "{(T='40'50')}{(M='1')}" selects an element
// of that type and main type.
bool RuleMatches(std::string_view rule, LONG type, LONG mainType);

class CVisitAll : public kvo::com::ComObject<IVisitAll, IVisitor> {
 public:
  HRESULT start(IBasic* pStartItem, LONG route, BSTR ruleString) override;
  HRESULT GetItem(LONG index, IBasic** pItem) override;
  HRESULT GetCount(LONG* count) override;
  HRESULT VisitBasic(IBasic* pItem, LONG* route) override;

 private:
  std::string ruleText_;
  std::vector<IBasic*> found_;  // no references: valid while the tree holds them
  IBasic* current_ = nullptr;
};

}  // namespace kvo::server
