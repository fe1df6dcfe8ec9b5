#include "TestElements.h"

#include <gtest/gtest.h>

namespace kvo::testkit {

std::vector<std::string> ChildNames(IBasic* parent) {
  std::vector<std::string> names;
  kvo::com::ComPtr<IBasic> e, prev;
  parent->get_Child(e.ReleaseAndGetAddressOf());
  while (e) {
    kvo::com::ComPtr<IBasic> p, back;
    e->get_Parent(p.ReleaseAndGetAddressOf());
    e->get_PrevSibling(back.ReleaseAndGetAddressOf());
    if (p.Get() != parent) ADD_FAILURE() << TextOf(e.Get()) << " has another parent";
    if (back.Get() != prev.Get()) ADD_FAILURE() << TextOf(e.Get()) << " has a wrong previous sibling";
    names.push_back(TextOf(e.Get()));
    if (names.size() > 1000) {
      ADD_FAILURE() << "the chain does not end";
      break;
    }
    prev = e;
    kvo::com::ComPtr<IBasic> next;
    e->get_Sibling(next.ReleaseAndGetAddressOf());
    e = next;
  }
  return names;
}

}  // namespace kvo::testkit
