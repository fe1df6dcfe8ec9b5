// The tree visitor: the five routes and the rule strings.

#include <gtest/gtest.h>

#include "TestElements.h"
#include "kvo/server/VisitAll.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CVisitAll;
using kvo::server::RuleMatches;

namespace {

using Names = std::vector<std::string>;

TEST(Rules, SelectByTypeAndMainType) {
  struct Case {
    const char* rule;
    LONG type, mainType;
    bool selected;
  };
  const Case cases[] = {
      {"{(T='40'50')}", 40, 0, true},
      {"{(T='40'50')}", 50, 0, true},
      {"{(T='40'50')}", 4, 0, false},
      {"{(T='40'50')}", 0, 40, false},
      {"{(T='1')}", 10, 0, false},  // the apostrophes delimit the number
      {"{(T='1')}", 11, 0, false},
      {"{(T='9'10'11')}", 10, 0, true},
      {"{(T='10')}{(T='11')}", 11, 0, true},
      {"{(T='10')}{(T='11')}", 12, 0, false},
      {"{(T='10')(M='1')}", 10, 1, true},
      {"{(T='10')(M='1')}", 10, 0, false},
      {"{(M='3'4')}", 46, 4, true},
      {"{(M='3'4')}", 3, 5, false},
      {"{(T=%s)(M='1')}", 10, 1, false},  // a type list that was never filled in
      {"", 7, 7, true},
      {"T='5'", 7, 7, true},               // no brace: every element
      {"{(T='1')", 10, 0, true},           // an unclosed "{" is an empty group
      {"{(T='10'}", 10, 0, false},         // an unclosed "(" is an empty term, which fails
      {"{}", 10, 0, true},                 // a group without terms holds
      {"{(x='10')}", 10, 10, false},       // a term with neither T nor M
      {"{(T='-1')}", -1, 0, true},
      {"{(T='07')}", 7, 0, false},  // the number as the decimal value is written
      {"{(T='-0')}", 0, 0, false},
      {"{(T=''10'')}", 10, 0, true},
      {"{(T='4294967306')}", 10, 0, false},  // beyond the type's range: no wrap-around
      {"{(T='10' M='3')}", 5, 10, false},  // a term with both letters tests the type,
      {"{(T='10' M='3')}", 3, 0, true},    // against every number in it
      {"{(T='11')}{(T='1')", 10, 0, true},  // an unclosed "{" after a group that fails
      {"{(T='10')(T='11')}", 10, 0, false},  // every term of a group must hold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuleMatches(c.rule, c.type, c.mainType), c.selected)
        << c.rule << " type " << c.type << " main type " << c.mainType;
  }
}

// R (40): A (10, main 1): A1 (11), A2 (10) ; B (11): B1 (10) ; C (10, main 1)
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](const char* name, LONG type, LONG main, Folder* parent) {
      auto e = Make<Folder>(name, type);
      e->SetMainType(main);
      if (parent) parent->InsertChild(e.Get(), nullptr);
      all[name] = e;
      return e.Get();
    };
    Folder* r = add("R", 40, 0, nullptr);
    Folder* a = add("A", 10, 1, r);
    add("A1", 11, 0, a);
    add("A2", 10, 0, a);
    Folder* b = add("B", 11, 0, r);
    add("B1", 10, 0, b);
    add("C", 10, 1, r);
  }
  Names Collect(const char* from, LONG route, const char* rule = "") {
    auto v = MakeObject<CVisitAll>();
    EXPECT_EQ(v->start(all.at(from).Get(), route, Bstr::FromAnsi(rule).Get()), S_OK);
    LONG n = 0;
    v->GetCount(&n);
    Names names;
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IBasic> e;
      EXPECT_EQ(v->GetItem(i, e.ReleaseAndGetAddressOf()), S_OK);
      names.push_back(TextOf(e.Get()));
    }
    return names;
  }
  std::map<std::string, ComPtr<Folder>> all;
};

TEST_F(Routes, EachRouteVisitsItsElementsInOrder) {
  struct Case {
    const char* from;
    LONG route;
    const char* rule;
    Names expected;
  };
  const Case cases[] = {
      {"A", 1, "", {"A", "A1", "A2", "B", "B1", "C"}},
      {"A2", 2, "", {"A2", "A", "R"}},
      {"A", 3, "", {"A", "B", "C"}},
      {"A", 4, "", {"A", "A1", "A2"}},
      {"R", 5, "", {"A", "B", "C"}},
      {"A1", 5, "", {}},  // no children
      {"A", 0, "", {}},
      {"A", 6, "", {}},
      {"R", 4, "{(T='10')}", {"A", "A2", "B1", "C"}},
      {"R", 4, "{(T='10')(M='1')}", {"A", "C"}},
      {"R", 1, "{(T='10')}{(T='11')}", {"A", "A1", "A2", "B", "B1", "C"}},
      {"A2", 2, "{(T='40')}", {"R"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Collect(c.from, c.route, c.rule), c.expected) << c.from << " route " << c.route << " " << c.rule;
  }
}

// Stops the walk at a named element by setting the route to 0.
class Stopper : public ComObject<IVisitor> {
 public:
  explicit Stopper(std::string at) : at_(std::move(at)) {}
  HRESULT VisitBasic(IBasic* item, LONG* route) override {
    seen.push_back(TextOf(item));
    if (seen.back() == at_) *route = 0;
    return S_OK;
  }
  Names seen;

 private:
  std::string at_;
};

TEST_F(Routes, AVisitorStopsTheWalkByClearingTheRoute) {
  auto stopper = MakeObject<Stopper>("A1");
  LONG route = 1;
  EXPECT_EQ(all["R"]->Accept(stopper.Get(), &route), S_OK);
  EXPECT_EQ(stopper->seen, (Names{"R", "A", "A1"}));
  EXPECT_EQ(route, 0);
  // Routes 4 and 5 leave the route at 1 and 3 for the caller.
  auto all4 = MakeObject<Stopper>("");
  route = 4;
  all["A"]->Accept(all4.Get(), &route);
  EXPECT_EQ(route, 1);
  route = 5;
  all["A"]->Accept(all4.Get(), &route);
  EXPECT_EQ(route, 3);
}

TEST_F(Routes, CollectionBoundsAndRestarts) {
  auto v = MakeObject<CVisitAll>();
  LONG n = -1;
  v->GetCount(&n);
  EXPECT_EQ(n, 0);
  ComPtr<IBasic> e;
  EXPECT_EQ(v->GetItem(0, e.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(v->start(nullptr, 1, nullptr), E_FAIL);
  ASSERT_EQ(v->start(all["R"].Get(), 5, nullptr), S_OK);
  v->GetCount(&n);
  EXPECT_EQ(n, 3);
  for (LONG bad : {3, -1, 1000}) {
    IBasic* raw = all["R"].Get();  // overwritten with null
    EXPECT_EQ(v->GetItem(bad, &raw), E_FAIL) << bad;
    EXPECT_EQ(raw, nullptr);
  }
  // Each start replaces the collection.
  ASSERT_EQ(v->start(all["A"].Get(), 4, Bstr(u"{(T='11')}").Get()), S_OK);
  v->GetCount(&n);
  EXPECT_EQ(n, 1);
  v->GetItem(0, e.ReleaseAndGetAddressOf());
  EXPECT_EQ(TextOf(e.Get()), "A1");
}

}  // namespace
