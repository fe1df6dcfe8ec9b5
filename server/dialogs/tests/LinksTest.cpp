// Links between resources in a simulation: a direct link carries a value
// one way without an echo, a double link both ways without a loop, a
// function link runs its body through the proxies; deleting one link of a
// pair deletes its partner and undeleting restores both; tree texts,
// records and project files.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "LogicTrees.h"
#include "ValueFixtures.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/server/Links.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
using kvo::server::AsBasic;

namespace {

// The two links of a pair, each under its resource, naming each other
// through `partnerLink` (2: Link2, 1: Link).
void Tie(IBasic* a, IBasic* linkA, IBasic* b, IBasic* linkB, int partnerLink = 2) {
  Add(a, linkA);
  Add(b, linkB);
  // Function links pair through Link because their Link2 is needed for the proxy inside the
  // function. Direct and double links have no proxy, so they pair through Link2. Both ends are set
  // here, so either link can find the other.
  if (partnerLink == 2) {
    linkA->put_Link2(linkB);
    linkB->put_Link2(linkA);
  } else {
    linkA->put_Link(linkB);
    linkB->put_Link(linkA);
  }
}

// Expected tree texts are built from this, so the tests do not spell out how a resource formats
// itself.
std::string FormattedTextOfElement(IBasic* e) {
  Bstr text;
  e->GetFormattedText(0, text.Out());
  return text.Ansi();
}

// The flags arrive as a signed LONG. The cast lets callers mask single bits such as FlagDeleted in
// an unsigned value.
ULONG FlagsOfElement(IBasic* e) {
  LONG flags = 0;
  e->get_flags(&flags);
  return static_cast<ULONG>(flags);
}

// Asks GetTreeInfo for the text alone and passes null for every other output. Mode 0 is the
// ordinary tree; mode 8 is the simulation tree used for the icon check further down.
std::string Shown(IBasic* e, LONG mode = 0) {
  Bstr text;
  e->GetTreeInfo(mode, nullptr, nullptr, nullptr, nullptr, text.Out(), nullptr, nullptr);
  return text.Ansi();
}

// Integers A and B sit under one group, and the simulation harness is built over that group. SetUp
// adds the resources but does not start the simulation: each test first ties its links and then
// calls Start itself.
class LinksTest : public ::testing::Test {
 protected:
  // Counts the recorded CheckPoint calls that name this element. The record accumulates until
  // ClearCalls, so two Set calls in a row are counted together.
  int CheckPointsAt(IBasic* e) const {
    int n = 0;
    for (const auto& c : harness_.Simulator().Calls()) n += (c.operation == "CheckPoint" && c.item == e);
    return n;
  }
  // Queues the value and runs one round, so the effect on the other resource can be read as soon
  // as this returns.
  void Set(IBasic* e, LONG v) {
    harness_.Queue(e, Variant(static_cast<std::int32_t>(v)));
    harness_.Round();
  }

  ComPtr<IBasic> root_ = New(kvo::server::CLSID_Simple, "rod", elem::TypeGroup);
  ComPtr<IBasic> a_ = Integer("A"), b_ = Integer("B");
  // Declared after root_ because members are initialised in declaration order and the harness
  // takes the root's pointer. It is mutable so that the const CheckPointsAt can reach the
  // simulator.
  mutable kvo::fakes::SimHarness harness_{root_.Get()};
  void SetUp() override {
    Add(root_.Get(), a_.Get());
    Add(root_.Get(), b_.Get());
  }
};

TEST_F(LinksTest, ADirectLinkCarriesTheValueOneWayOnceWithoutAnEcho) {
  auto from = New(kvo::server::CLSID_LinkFromRes, "fra", elem::TypeLinkOutResource, 5);
  auto to = New(kvo::server::CLSID_LinkToRes, "til", elem::TypeLinkInResource, 6);
  Tie(a_.Get(), from.Get(), b_.Get(), to.Get());
  harness_.Start();
  // Drops whatever Start recorded, so the counts below belong to the single update that follows.
  harness_.Simulator().ClearCalls();
  Set(a_.Get(), 5);
  EXPECT_EQ(RunOf(b_.Get()), 5);
  // One checkpoint at each end shows that the update passed the pair once. An echo back from B
  // would raise a count.
  EXPECT_EQ(CheckPointsAt(from.Get()), 1);
  EXPECT_EQ(CheckPointsAt(to.Get()), 1);
  EXPECT_TRUE(harness_.Simulator().Messages().empty());
  EXPECT_EQ(AsBasic(from.Get())->IconOffset(), 0);  // back once the update has passed

  // A still holds 5 from the first Set, so a value leaking backwards would show up as 9.
  Set(b_.Get(), 9);  // the other way nothing goes
  EXPECT_EQ(RunOf(a_.Get()), 5);
}

// Both ends are the same class with the same main type, so the direction comes from which resource
// changed. The checkpoint is made at the receiving end: setting A counts at atB, setting B counts
// at atA.
TEST_F(LinksTest, ADoubleLinkCarriesValuesBothWaysWithoutALoop) {
  auto atA = New(kvo::server::CLSID_DoubleLink, "a", elem::TypeDoubleLink, 6);
  auto atB = New(kvo::server::CLSID_DoubleLink, "b", elem::TypeDoubleLink, 6);
  Tie(a_.Get(), atA.Get(), b_.Get(), atB.Get());
  harness_.Start();
  harness_.Simulator().ClearCalls();
  Set(a_.Get(), 5);
  EXPECT_EQ(RunOf(b_.Get()), 5);
  EXPECT_EQ(CheckPointsAt(atA.Get()), 0);  // from its own resource: no checkpoint
  EXPECT_EQ(CheckPointsAt(atB.Get()), 1);
  Set(b_.Get(), 7);
  EXPECT_EQ(RunOf(a_.Get()), 7);
  // The calls were not cleared between the two updates. This 1 therefore comes wholly from setting
  // B, since the count was still 0 after setting A.
  EXPECT_EQ(CheckPointsAt(atA.Get()), 1);
  EXPECT_TRUE(harness_.Simulator().Messages().empty());

  // A checkpoint that stops leaves the guard open for the next update.
  harness_.Simulator().SetStepHandler([&](IBasic* item, LONG) {
    // The stop comes exactly when the update reaches the receiving end, before the value has been
    // handed to B.
    if (item == atB.Get()) harness_.Simulator().SetMode(kvo::sim::ModeStopped);
  });
  harness_.Simulator().SetMode(kvo::sim::ModeSingleStep);
  Variant v(std::int32_t{3});
  LONG word = elem::UpdateWordSetValue, counter = elem::RunAwayCounterStart;
  // Goes straight to A's Update instead of through Queue and Round. A takes 3, but B keeps the 7
  // from before because the step was stopped at atB.
  QueryAs<IRes>(a_.Get())->Update(nullptr, &v, &word, &counter);
  EXPECT_EQ(RunOf(b_.Get()), 7);
  // The handler must go before the next Set, or it would stop the simulation at atB again.
  harness_.Simulator().SetStepHandler({});
  harness_.Simulator().SetMode(kvo::sim::ModeFollow);
  // If the interrupted update had left the link's guard closed, this 4 would be taken for a loop
  // and B would stay at 7.
  Set(a_.Get(), 4);
  EXPECT_EQ(RunOf(b_.Get()), 4);
}

TEST_F(LinksTest, AFunctionLinksBodyRunsThroughItsProxies) {
  // A -> [body: when the input proxy takes a value, add one to the output
  // proxy] -> B.
  auto toProxy = New(kvo::server::CLSID_LinkToProxy, "til", elem::TypeLinkOutProxy, 1);
  auto fromProxy = New(kvo::server::CLSID_LinkFromProxy, "fra", elem::TypeLinkInProxy, 2);
  // Paired through Link, which leaves Link2 of both links free for the proxies tied to them below.
  Tie(a_.Get(), toProxy.Get(), b_.Get(), fromProxy.Get(), 1);
  auto body = New(kvo::server::CLSID_FL, "plus en", elem::TypeFunctionLink);
  auto inputs = New(kvo::server::CLSID_Simple, "ind", elem::TypeInputs);
  auto outputs = New(kvo::server::CLSID_Simple, "ud", elem::TypeOutputs);
  auto in = New(kvo::server::CLSID_ResProxyIn, "i", elem::TypeInteger, 3);
  auto out = New(kvo::server::CLSID_ResProxyOut, "o", elem::TypeInteger, 4);
  Add(inputs.Get(), in.Get());
  Add(outputs.Get(), out.Get());
  // Each proxy and its link name each other through Link2: the input proxy with the link under A,
  // the output proxy with the link under B. A proxy reaches its resource by way of that link.
  in->put_Link2(toProxy.Get());
  out->put_Link2(fromProxy.Get());
  toProxy->put_Link2(in.Get());
  fromProxy->put_Link2(out.Get());
  auto program = Program(elem::TypeProgramSimple, "p");
  auto events = New(kvo::server::CLSID_Events, "h", elem::TypeEvents);
  auto event = New(kvo::server::CLSID_MyEvent, "e", elem::TypeEvent, kvo::server::intmethod::Changed);
  // The event listens to the input proxy, not to A itself. The body knows nothing of the resources
  // outside it and could be placed between two others unchanged.
  event->put_Link(in.Get());
  Add(events.Get(), event.Get());
  auto then = Actions(1);
  Add(then.Get(), Increment(out.Get(), "plus").Get());
  Add(program.Get(), events.Get());
  Add(program.Get(), then.Get());
  for (auto* e : {inputs.Get(), outputs.Get(), program.Get()}) Add(body.Get(), e);
  // The body hangs under the link at A's end; the link at B's end finds it through its partner.
  // Start comes after this, when the whole tree is in place.
  Add(toProxy.Get(), body.Get());
  harness_.Start();
  harness_.Simulator().ClearCalls();

  Set(a_.Get(), 5);
  // B becomes 1 and not 5, because A's value is not copied across. The change only triggers the
  // body, which adds one to B's starting 0.
  EXPECT_EQ(RunOf(b_.Get()), 1);
  EXPECT_EQ(CheckPointsAt(toProxy.Get()), 1);
  Set(a_.Get(), 6);
  // The second change of A, from 5 to 6, runs the body once more and takes B from 1 to 2.
  EXPECT_EQ(RunOf(b_.Get()), 2);
  EXPECT_EQ(RunOf(in.Get()), 6);  // the proxy's values are the resource's

  // The texts show the function under both resources.
  EXPECT_EQ(Shown(toProxy.Get()), "plus en -> " + FormattedTextOfElement(b_.Get()) + " / rod");
  // The link under B names the resource at the other end, with the arrow turned round because the
  // value comes in from there.
  EXPECT_EQ(Shown(fromProxy.Get()), "plus en <- " + FormattedTextOfElement(a_.Get()) + " / rod");
  EXPECT_EQ(Shown(in.Get()), Shown(a_.Get()));
  LONG type = 0, flags = 0;
  IBasic* sibling = nullptr;
  in->GetTreeInfo(0, &type, &flags, nullptr, nullptr, nullptr, nullptr, &sibling);
  EXPECT_EQ(type, elem::TypeInteger);
  EXPECT_EQ(sibling, nullptr);  // its own place in the tree
}

// The input proxy has no function body here, just its link. It finds A as the parent of the link
// named by its Link2.
TEST_F(LinksTest, AProxyHandsAValueNoElementSentToItsResource) {
  auto toProxy = New(kvo::server::CLSID_LinkToProxy, "til", elem::TypeLinkOutProxy, 1);
  Add(a_.Get(), toProxy.Get());
  auto in = New(kvo::server::CLSID_ResProxyIn, "i", elem::TypeInteger, 3);
  in->put_Link2(toProxy.Get());
  Add(root_.Get(), in.Get());
  harness_.Start();
  Variant v(std::int32_t{8});
  LONG word = elem::UpdateSetValue, counter = elem::RunAwayCounterStart;
  // With A itself as the sender, the value already comes from the resource, and handing it back
  // would go in a circle. The call succeeds and A keeps its 0.
  EXPECT_EQ(QueryAs<IRes>(in.Get())->Update(a_.Get(), &v, &word, &counter), S_OK);
  EXPECT_EQ(RunOf(a_.Get()), 0);  // sent by an element: not forwarded
  EXPECT_EQ(QueryAs<IRes>(in.Get())->Update(nullptr, &v, &word, &counter), S_OK);
  EXPECT_EQ(RunOf(a_.Get()), 8);

  // Untied, a proxy does nothing and keeps its own texts.
  auto loose = New(kvo::server::CLSID_ResProxyOut, "l\xF8s", elem::TypeInteger, 4);
  EXPECT_EQ(QueryAs<IRes>(loose.Get())->Update(nullptr, &v, &word, &counter), S_OK);
  Variant run;
  // Update on an untied proxy is quietly accepted, but reading a value has to fail because there
  // is no resource to read from.
  EXPECT_TRUE(FAILED(QueryAs<IRes>(loose.Get())->GetRunValue(&run)));
  EXPECT_EQ(TextOf(loose.Get()), "l\xF8s");
  EditRig rig;
  // A proxy is edited through its resource's dialog, so without a resource there is nothing to
  // open.
  EXPECT_EQ(rig.Edit(loose.Get()), E_FAIL);
}

TEST_F(LinksTest, DeletingOneLinkDeletesItsPartnerAndUndeleteRestoresBoth) {
  // One kind of link pair: the name for the trace, the class at each end, and the link field
  // passed on to Tie.
  struct Pair {
    const char* name;
    CLSID first, second;
    int partnerLink;
  };
  const Pair pairs[] = {
      {"direct", kvo::server::CLSID_LinkFromRes, kvo::server::CLSID_LinkToRes, 2},
      {"double", kvo::server::CLSID_DoubleLink, kvo::server::CLSID_DoubleLink, 2},
      {"function", kvo::server::CLSID_LinkToProxy, kvo::server::CLSID_LinkFromProxy, 1},
  };
  for (const Pair& p : pairs) {
    // Each of the three kinds is deleted from either end, six rounds in all, so neither end may be
    // the only one that knows its partner.
    for (bool deleteFirst : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (deleteFirst ? " first" : " second"));
      auto one = New(p.first, "1"), two = New(p.second, "2");
      Tie(a_.Get(), one.Get(), b_.Get(), two.Get(), p.partnerLink);
      IBasic* victim = deleteFirst ? one.Get() : two.Get();
      // Delete is called on one link only, yet both resources must be left without a child and
      // both links must carry the deleted flag.
      ASSERT_EQ(victim->Delete(), S_OK);
      EXPECT_FALSE(ChildOf(a_.Get()));
      EXPECT_FALSE(ChildOf(b_.Get()));
      EXPECT_TRUE(FlagsOfElement(one.Get()) & elem::FlagDeleted);
      EXPECT_TRUE(FlagsOfElement(two.Get()) & elem::FlagDeleted);
      // Undelete goes to the same link that was deleted, and the partner has to follow from there.
      ASSERT_EQ(victim->UnDelete(), S_OK);
      EXPECT_EQ(ChildOf(a_.Get()).Get(), one.Get());
      EXPECT_EQ(ChildOf(b_.Get()).Get(), two.Get());
      EXPECT_FALSE(FlagsOfElement(one.Get()) & elem::FlagDeleted);
      EXPECT_FALSE(FlagsOfElement(two.Get()) & elem::FlagDeleted);
      // Deleting a resource takes the partner under the other one along.
      ASSERT_EQ(a_->Delete(), S_OK);
      // Only A was deleted. Its link goes with it and takes the partner under B along, although B
      // itself stays.
      EXPECT_FALSE(ChildOf(b_.Get()));
      ASSERT_EQ(a_->UnDelete(), S_OK);
      EXPECT_EQ(ChildOf(b_.Get()).Get(), two.Get());
      // Both links are taken out again, so the next round finds A and B empty and ChildOf returns
      // that round's own links.
      one->Remove();
      two->Remove();
    }
  }
  // A link without its partner deletes alone.
  auto lone = New(kvo::server::CLSID_LinkToRes, "alene");
  Add(a_.Get(), lone.Get());
  EXPECT_EQ(lone->Delete(), S_OK);
  EXPECT_EQ(lone->UnDelete(), S_OK);
  Bstr tip(u"u\u00E6ndret");
  EXPECT_EQ(lone->GetTipText(0, tip.Out()), S_OK);
  // There is neither a partner to pass the update to nor a value to pass, and the call must still
  // succeed.
  LONG word = elem::UpdateWordSetValue, counter = elem::RunAwayCounterStart;
  EXPECT_EQ(QueryAs<IRes>(lone.Get())->Update(b_.Get(), nullptr, &word, &counter), S_OK);
}

TEST(LinkTexts, TheOtherResourceThenTheFunctionBlocksAndGroupsAroundThePartner) {
  auto a = Integer("A"), b = Integer("B");
  auto group = New(kvo::server::CLSID_Simple, "G", elem::TypeGroup);
  auto block = New(kvo::server::CLSID_FB, "F", elem::TypeFunctionBlock);
  Add(group.Get(), block.Get());
  Add(block.Get(), a.Get());
  auto from = New(kvo::server::CLSID_LinkFromRes, "fra", elem::TypeLinkOutResource, 5);
  auto to = New(kvo::server::CLSID_LinkToRes, "til", elem::TypeLinkInResource, 6);
  Tie(a.Get(), from.Get(), b.Get(), to.Get());
  // The text starts with the partner's resource and climbs from it: block F, then group G. B has
  // no parent, so the text at the other end is B's alone.
  EXPECT_EQ(Shown(to.Get()), FormattedTextOfElement(a.Get()) + " / F / G");
  EXPECT_EQ(Shown(from.Get()), FormattedTextOfElement(b.Get()));
  Bstr own;
  to->GetFormattedText(0, own.Out());
  // The formatted text is the link's own name. The text about the other resource appears only in
  // the tree.
  EXPECT_EQ(own.Ansi(), "til");

  // A function link's link by its main type.
  const std::pair<LONG, const char*> kinds[] = {{3, "d"}, {4, "c"}, {7, ""}};
  // These links have no partner and no body, so the text can come from the main type alone: 3
  // gives d, 4 gives c, and 7 gives an empty text.
  for (auto [mainType, text] : kinds) {
    auto link = New(kvo::server::CLSID_LinkToProxy, "x", elem::TypeLinkOutProxy, mainType);
    EXPECT_EQ(Shown(link.Get()), text) << mainType;
  }

  // The icon shows an update passing only in simulation mode.
  LONG icon = -1;
  // The offset is added to the element's icon: 4 + 1 gives 5 in mode 8, while mode 0 shows the
  // plain 4. Setting the offset does not change the stored icon.
  AsBasic(to.Get())->SetIconOffset(1);
  to->put_Icon(4);
  to->GetTreeInfo(8, nullptr, nullptr, &icon, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(icon, 5);
  to->GetTreeInfo(0, nullptr, nullptr, &icon, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(icon, 4);
}

TEST(LinkRecords, VersionsOneAndTwoReadAnotherIsRefused) {
  kvo::testing::TempDir dir;
  const std::vector<std::string> v1 = {"1", "til", "", "", "", "", "44", "6", "0", "3", "0", "-1", "-1"};
  auto e = ReadRecord(dir, kvo::server::CLSID_LinkToRes, v1);
  ASSERT_TRUE(e);
  EXPECT_EQ(AsBasic(e.Get())->Icon(), 3);
  auto v2 = v1;
  v2[0] = "2";
  // Version 2 is version 1 with one more field at the end, which is read as the element's id.
  v2.push_back("300");
  e = ReadRecord(dir, kvo::server::CLSID_DoubleLink, v2);
  ASSERT_TRUE(e);
  EXPECT_EQ(AsBasic(e.Get())->Id(), 300);
  auto v3 = v2;
  v3[0] = "3";
  // Starts as success, so the failure checked below must have been reported by the read itself.
  HRESULT hr = S_OK;
  EXPECT_FALSE(ReadRecord(dir, kvo::server::CLSID_LinkFromProxy, v3, &hr));
  EXPECT_TRUE(FAILED(hr));
}

TEST(LinkFiles, PairsAndProxiesComeBackTied) {
  kvo::testing::TempDir dir;
  auto a = Integer("A"), b = Integer("B");
  auto from = New(kvo::server::CLSID_LinkFromRes, "fra", elem::TypeLinkOutResource, 5);
  auto to = New(kvo::server::CLSID_LinkToRes, "til", elem::TypeLinkInResource, 6);
  Tie(a.Get(), from.Get(), b.Get(), to.Get());
  auto toProxy = New(kvo::server::CLSID_LinkToProxy, "fl", elem::TypeLinkOutProxy, 1);
  auto fromProxy = New(kvo::server::CLSID_LinkFromProxy, "fl", elem::TypeLinkInProxy, 2);
  Tie(a.Get(), toProxy.Get(), b.Get(), fromProxy.Get(), 1);
  // Deliberately made with another type than A's, so the check at the end can tell a type taken
  // from the resource from one kept in the file.
  auto in = New(kvo::server::CLSID_ResProxyIn, "i", elem::TypeFlag, 3);
  in->put_Link2(toProxy.Get());
  toProxy->put_Link2(in.Get());
  LONG id = 10;
  // The type goes in the low eight bits and a running number from 10 above them, which gives the
  // four links distinct ids.
  for (auto* e : {from.Get(), to.Get(), toProxy.Get(), fromProxy.Get()}) AsBasic(e)->SetID((id++ << 8) | AsBasic(e)->Type());
  const auto read = RoundTrip(dir, {a.Get(), b.Get(), in.Get()}).read;
  ASSERT_EQ(read.size(), 3u);
  // The direct links were added before the function links, so the first child of each resource is
  // the direct pair.
  auto readFrom = ChildOf(read[0].Get()), readTo = ChildOf(read[1].Get());
  ASSERT_TRUE(readFrom && readTo);
  // Compared with the links just read, not with the originals: the partners must be tied to each
  // other inside the new tree.
  EXPECT_EQ(AsBasic(readFrom.Get())->Link2Ptr(), readTo.Get());
  EXPECT_EQ(AsBasic(readTo.Get())->Link2Ptr(), readFrom.Get());
  EXPECT_EQ(AsBasic(readFrom.Get())->Type(), elem::TypeLinkOutResource);
  EXPECT_EQ(AsBasic(readFrom.Get())->MainType(), 5);
  EXPECT_EQ(AsBasic(readTo.Get())->MainType(), 6);
  // The proxy takes the represented resource as Link and its type.
  auto* proxy = AsBasic(read[2].Get());
  // The test set only Link2 on the proxy. Link is worked out from it: the proxy's link, then that
  // link's parent A.
  EXPECT_EQ(proxy->LinkPtr(), read[0].Get());
  EXPECT_EQ(proxy->Type(), elem::TypeInteger);
  // Unlike the type, the main type stays the proxy's own.
  EXPECT_EQ(proxy->MainType(), 3);
}

}  // namespace

namespace {

TEST(LinkProperties, LinksUseTheGenericDialogAndProxiesTheirResourcesDialog) {
  EditRig rig;
  auto a = Integer("A");
  // A and the link are made editable, the proxy is not: its edit runs on A.
  a->put_flags(static_cast<LONG>(kEditable));
  auto toProxy = New(kvo::server::CLSID_LinkToProxy, "til", elem::TypeLinkOutProxy, 1);
  toProxy->put_flags(static_cast<LONG>(kEditable));
  Add(a.Get(), toProxy.Get());
  auto in = New(kvo::server::CLSID_ResProxyIn, "i", elem::TypeInteger, 3);
  in->put_Link2(toProxy.Get());

  kvo::ui::ScriptedDriver driver;
  // Each scripted answer is bound to a dialog id, so renaming through the wrong dialog would give
  // the wrong text. The link must open the generic one and the proxy the integer one.
  driver.Dialog(kvo::server::dlg::Generic, [](kvo::ui::Dialog& d) {
    d.SetItemText(kvo::server::ctl::Name, "ny");
    return kvo::ui::IDOK;
  });
  driver.Dialog(kvo::server::dlg::Integer, [](kvo::ui::Dialog& d) {
    d.SetItemText(kvo::server::ctl::Name, "A2");
    return kvo::ui::IDOK;
  });
  EXPECT_EQ(rig.Edit(toProxy.Get()), S_OK);
  EXPECT_EQ(TextOf(toProxy.Get()), "ny");
  rig.Undo();
  EXPECT_EQ(TextOf(toProxy.Get()), "til");

  // The proxy is what gets edited, but the new name lands on A.
  EXPECT_EQ(rig.Edit(in.Get()), S_OK);
  EXPECT_EQ(TextOf(a.Get()), "A2");
  EXPECT_EQ(rig.LastRecord().at(1), EditRig::Ptr(a.Get()));  // the resource's undo step
  rig.Undo();
  EXPECT_EQ(TextOf(a.Get()), "A");
  EXPECT_TRUE(driver.errors().empty());

  rig.doc->SetMode(kSimulating);
  // The same link was editable a moment ago, so the refusal comes from the simulating mode alone.
  EXPECT_EQ(rig.Edit(toProxy.Get()), E_FAIL);
}

}  // namespace
