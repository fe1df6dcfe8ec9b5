// The resource and logic bases: values, clients, propagation with the
// simulator, deletion of a resource's logic, and the hand-over between the
// simulation thread and the main thread.

#include <gtest/gtest.h>

#include <thread>

#include "TestElements.h"
#include "kvo/fakes/FakeSimulator.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::fakes::FakeSimulator;
namespace elem = kvo::elem;

namespace {

using Clients = std::vector<IBasic*>;

Variant I4(std::int32_t v) { return Variant(v); }

LONG RunOf(IRes* r) {
  Variant v;
  r->GetRunValue(&v);
  return v.ToI4().value_or(-12345);
}

TEST(Clients, ListsKeepEachClientOncePerLinkType) {
  auto r = Make<IntValue>("R", 11);
  auto a = Make<Logic>("a", 200), b = Make<Logic>("b", 201);
  r->AddLink(a.Get(), 1);
  r->AddLink(a.Get(), 1);
  r->AddLink(a.Get(), 2);
  r->AddLink(b.Get(), 1);
  r->AddLink(b.Get(), 3);  // not a link type: nothing
  EXPECT_EQ(r->MethodClients(), (Clients{a.Get(), b.Get()}));
  EXPECT_EQ(r->ParClients(), (Clients{a.Get()}));

  // The iterator gives each client once, with a reference, then null.
  Clients seen;
  IBasic* c = nullptr;
  for (r->GetMethodLink(&c); c; r->GetMethodLink(&c)) {
    seen.push_back(c);
    c->Release();  // the caller releases the one it passes back
  }
  EXPECT_EQ(seen, (Clients{a.Get(), b.Get()}));

  // RemoveLink takes the method list first.
  r->RemoveLink(a.Get());
  EXPECT_EQ(r->MethodClients(), (Clients{b.Get()}));
  EXPECT_EQ(r->ParClients(), (Clients{a.Get()}));
  r->RemoveLink(a.Get());
  EXPECT_TRUE(r->ParClients().empty());
  EXPECT_EQ(r->RemoveLink(a.Get()), S_OK);  // absent: still fine

  BSTR warning = nullptr;
  LONG warn = 0;
  EXPECT_EQ(r->WarnBeforeDelete(&warning, &warn), S_OK);
  EXPECT_EQ(warn, 1);
  EXPECT_EQ(SysStringLen(warning), 0u);
  SysFreeString(warning);
}

TEST(Clients, LinksOfLogicElementsRegisterAndStayConsistent) {
  auto r1 = Make<IntValue>("R1", 11), r2 = Make<IntValue>("R2", 11);
  auto folder = Make<Folder>("F");
  auto action = Make<Logic>("act", 202);
  auto parent = Make<Folder>("P");
  parent->InsertChild(action.Get(), nullptr);

  action->put_Link(folder.Get());  // no IRes: stored, not registered
  EXPECT_EQ(action->LinkPtr(), folder.Get());
  action->put_Link(r1.Get());
  action->put_Link(r1.Get());
  action->put_Link2(r1.Get());
  EXPECT_EQ(r1->MethodClients(), Clients{action.Get()});
  EXPECT_EQ(r1->ParClients(), Clients{action.Get()});

  // Deleting the logic element unregisters it; undeleting registers it once.
  ASSERT_EQ(action->Delete(), S_OK);
  EXPECT_TRUE(r1->MethodClients().empty());
  EXPECT_TRUE(r1->ParClients().empty());
  EXPECT_EQ(action->LinkPtr(), r1.Get());  // the links stay
  ASSERT_EQ(action->UnDelete(), S_OK);
  EXPECT_EQ(r1->MethodClients(), Clients{action.Get()});
  EXPECT_EQ(r1->ParClients(), Clients{action.Get()});

  // Re-linking leaves the old target's list.
  action->put_Link2(r2.Get());
  EXPECT_TRUE(r1->ParClients().empty());
  EXPECT_EQ(r1->MethodClients(), Clients{action.Get()});
  EXPECT_EQ(r2->ParClients(), Clients{action.Get()});

  // A client that goes leaves every list; a resource that goes leaves no link.
  action->Remove();
  action.Reset();
  EXPECT_TRUE(r1->MethodClients().empty());
  EXPECT_TRUE(r2->ParClients().empty());
  auto holder = Make<Logic>("cond", 201);
  holder->put_Link(r2.Get());
  r2.Reset();
  EXPECT_EQ(holder->LinkPtr(), nullptr);

  // A logic element without an evaluation of its own leaves the result.
  LONG info = 0x1000, counter = 2000, result = 77;
  EXPECT_EQ(QueryAs<IMethod>(holder->Self())->Evaluate(&info, &counter, &result), S_OK);
  EXPECT_EQ(result, 77);
}

TEST(Values, SetAndForceMoveTheCallersValue) {
  auto r = Make<IntValue>("R", 11);
  Variant five = I4(5);
  EXPECT_EQ(r->SetRunValue(&five), S_OK);
  EXPECT_EQ(five.vt, VT_EMPTY);
  EXPECT_EQ(RunOf(r.Get()), 5);
  EXPECT_EQ(r->PrevValue().vt, VT_EMPTY);
  // An equal value changes nothing, not even the previous value.
  Variant again = I4(5);
  r->SetRunValue(&again);
  EXPECT_EQ(r->PrevValue().vt, VT_EMPTY);
  EXPECT_EQ(again.vt, VT_I4);
  Variant six = I4(6);
  r->SetRunValue(&six);
  EXPECT_EQ(r->PrevValue().ToI4(), 5);

  Variant init = I4(1);
  EXPECT_EQ(r->SetInitValue(&init), S_OK);
  EXPECT_EQ(init.vt, VT_EMPTY);
  EXPECT_EQ(r->SetInitValue(nullptr), S_OK);
  Variant i = I4(2), run = I4(3), state = I4(4);
  EXPECT_EQ(r->ForceSetValues(&i, &run, &state), S_OK);
  EXPECT_EQ(i.vt, VT_EMPTY);
  EXPECT_EQ(run.vt, VT_EMPTY);
  EXPECT_EQ(state.vt, VT_I4);  // not read
  EXPECT_EQ(r->PrevValue().ToI4(), 3);
  Variant gi, gr, gs;
  r->GetResourceValues(&gi, &gr, &gs);
  EXPECT_EQ(gi.ToI4(), 2);
  EXPECT_EQ(gr.ToI4(), 3);
  EXPECT_EQ(gs.vt, VT_I4);
  EXPECT_EQ(gs.lVal, 0);
  Variant lo, hi;
  r->GetMinValue(&lo);
  r->GetMaxValue(&hi);
  EXPECT_EQ(lo.ToI4(), 0);
  EXPECT_EQ(hi.ToI4(), 1);
  EXPECT_EQ(r->GetRunValue(nullptr), E_POINTER);
  EXPECT_EQ(r->SetRunValue(nullptr), E_POINTER);

  // Value put refreshes the value texts.
  r->put_Value(Bstr(u"42").Get());
  Bstr text;
  r->GetValueStr(text.Out());
  EXPECT_EQ(text.Ansi(), "42");
  EXPECT_EQ(r->LogSuffix(), " = 42");
}

// R (a flag-like resource) with two value children, one event client, one
// condition client and a simulator that runs without stepping.
class Propagation : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = MakeObject<FakeSimulator>();
    sim->SetMode(kvo::sim::ModeFollow);
    sim->SetLogging(true);
    r = Make<IntValue>("Lys", 10);
    for (const char* name : {"c1", "c2"}) {
      auto c = Make<IntValue>(name, 44);
      r->InsertChild(c.Get(), nullptr);
      children.push_back(c);
    }
    event = Make<Logic>("when", 200);
    condition = Make<Logic>("if", 201);
    event->put_Link(r.Get());
    condition->put_Link(r.Get());
    for (auto* e : std::initializer_list<CBasicPtr>{r.Get(), children[0].Get(), children[1].Get()}) e->SetSimPtr(sim.Get());
  }
  using CBasicPtr = kvo::server::CBasic*;

  ComPtr<FakeSimulator> sim;
  ComPtr<IntValue> r;
  std::vector<ComPtr<IntValue>> children;
  ComPtr<Logic> event, condition;
};

TEST_F(Propagation, AQueuedValueReachesEachClientOnce) {
  Variant v = I4(1);
  LONG word = elem::UpdateWordSetValue, counter = 2000;
  ASSERT_EQ(r->Update(nullptr, &v, &word, &counter), S_OK);
  EXPECT_EQ(RunOf(r.Get()), 1);
  for (auto& c : children) {
    EXPECT_EQ(c->updates, 1);
    EXPECT_EQ(RunOf(c.Get()), 1);
  }
  EXPECT_EQ(sim->CallCount("CheckPoint"), 1);  // the value changed, children follow
  auto log = sim->Log();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0].item, r->Self());
  EXPECT_EQ(log[0].text, "Lys = 1");
  EXPECT_EQ(log[0].newValue.ToI4(), 1);

  word = elem::UpdateWordEvents;
  ASSERT_EQ(r->Update(nullptr, nullptr, &word, &counter), S_OK);
  EXPECT_EQ(event->evaluations, 1);
  EXPECT_EQ(condition->evaluations, 0);  // only events are evaluated
  for (auto& c : children) EXPECT_EQ(c->updates, 2);
  EXPECT_EQ(r->PrevValue().ToI4(), 1);
  EXPECT_LT(counter, 2000);
}

TEST_F(Propagation, ChildrenWithoutChangeTakeNoCheckpoint) {
  struct Case {
    const char* name;
    LONG word;
    bool withChildren;
    int checkpoints;
  };
  const Case cases[] = {
      {"0x80 without children", 0x1080, false, 0},
      {"0x80 with an unchanged value", 0x1080, true, 0},
      {"0x02000000 always checks", 0x02001000, true, 1},
      {"no checkpoints without 0x1000", 0x02000080, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Make<IntValue>("R", 10);
    res->SetSimPtr(sim.Get());
    if (c.withChildren) res->InsertChild(Make<IntValue>("c", 44).Get(), nullptr);
    sim->ClearCalls();
    LONG word = c.word, counter = 2000;
    res->Update(nullptr, nullptr, &word, &counter);
    EXPECT_EQ(sim->CallCount("CheckPoint"), c.checkpoints);
  }
}

TEST_F(Propagation, ResetParsesTheValueText) {
  r->put_Value(Bstr(u"7").Get());
  LONG word = elem::UpdateWordStart, counter = 5000;
  r->Update(nullptr, nullptr, &word, &counter);
  EXPECT_EQ(RunOf(r.Get()), 7);
  EXPECT_EQ(r->PrevValue().ToI4(), 7);
  EXPECT_EQ(counter, 4999);
  EXPECT_EQ(children[0]->updates, 0);
}

TEST_F(Propagation, ExecutePassesTheChangeOnAndEvaluatesTheEvents) {
  LONG info = 0x1000, counter = 2000;
  ASSERT_EQ(r->Execute(&info, 1, nullptr, &counter), S_OK);
  EXPECT_EQ(RunOf(r.Get()), 1);
  for (auto& c : children) EXPECT_EQ(RunOf(c.Get()), 1);
  EXPECT_EQ(event->evaluations, 1);
  EXPECT_EQ(r->PrevValue().ToI4(), 1);
  ASSERT_FALSE(sim->Log().empty());
  EXPECT_EQ(sim->Log()[0].text, "Lys = 1");
  // A stopped simulation stops it at the first checkpoint.
  sim->SetMode(kvo::sim::ModeStopped);
  info = 0x1000;
  r->Execute(&info, 1, nullptr, &counter);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(RunOf(r.Get()), 2);  // the method ran, nothing was passed on
  EXPECT_EQ(RunOf(children[0].Get()), 1);
  LONG result = 0;
  r->Evaluate(&info, 1, nullptr, &counter, &result);
  EXPECT_EQ(result, 1);
}

TEST_F(Propagation, ACycleOfLinksStops) {
  // A and B each pass their updates on to the other through a link child.
  struct Case {
    const char* name;
    LONG word;
    std::size_t messages;
  };
  const Case cases[] = {
      {"with checkpoints: the run-away message", elem::UpdateWordSetValue, 1},
      {"without checkpoints: the counter runs out", elem::UpdateWordChildren, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearCalls();
    auto a = Make<IntValue>("A", 10), b = Make<IntValue>("B", 10);
    auto ab = Make<ForwardLink>("ab", 45), ba = Make<ForwardLink>("ba", 45);
    a->InsertChild(ab.Get(), nullptr);
    b->InsertChild(ba.Get(), nullptr);
    ab->put_Link(b.Get());
    ba->put_Link(a.Get());
    for (kvo::server::CBasic* e : {static_cast<kvo::server::CBasic*>(a.Get()), static_cast<kvo::server::CBasic*>(b.Get())})
      e->SetSimPtr(sim.Get());
    Variant v = I4(1);
    LONG word = c.word, counter = elem::RunAwayCounterStart;
    ASSERT_EQ(a->Update(nullptr, &v, &word, &counter), S_OK);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(sim->Messages().size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(sim->Messages()[0], kvo::sim::RunAwayMessageId);
    }
    EXPECT_LE(counter, c.messages ? elem::RunAwayCounterLimit : 0);
    EXPECT_GT(counter, -10);
    EXPECT_EQ(RunOf(b.Get()), 1);
    // The pair holds each other through links, not references: both go.
    ab->put_Link(nullptr);
    ba->put_Link(nullptr);
  }
}

TEST_F(Propagation, DeletingAResourceDeletesItsLogic) {
  // The logic sits in a program folder elsewhere in the tree.
  auto root = Make<Folder>("root");
  auto program = Make<Folder>("program");
  root->InsertChild(r.Get(), nullptr);
  root->InsertChild(program.Get(), nullptr);
  program->InsertChild(event.Get(), nullptr);
  program->InsertChild(condition.Get(), nullptr);
  auto action = Make<Logic>("set", 202);
  program->InsertChild(action.Get(), nullptr);
  action->put_Link2(r.Get());

  ASSERT_EQ(r->Delete(), S_OK);
  for (kvo::server::CBasic* e : {static_cast<kvo::server::CBasic*>(event.Get()),
                                 static_cast<kvo::server::CBasic*>(condition.Get()),
                                 static_cast<kvo::server::CBasic*>(action.Get())}) {
    EXPECT_TRUE(e->HasFlag(elem::FlagDeleted)) << e->Text();
  }
  EXPECT_EQ(ChildNames(program.Get()), std::vector<std::string>{});
  EXPECT_TRUE(r->MethodClients().empty());
  EXPECT_TRUE(r->ParClients().empty());
  EXPECT_TRUE(children[0]->HasFlag(elem::FlagDeleted));  // its subtree goes with it
  EXPECT_EQ(r->Delete(), E_FAIL);  // twice: nothing the second time

  ASSERT_EQ(r->UnDelete(), S_OK);
  EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"Lys", "program"}));
  EXPECT_EQ(ChildNames(program.Get()), (std::vector<std::string>{"when", "if", "set"}));
  // Undeleted last to first, each registers itself once again.
  EXPECT_EQ(r->MethodClients(), (Clients{condition.Get(), event.Get()}));
  EXPECT_EQ(r->ParClients(), Clients{action.Get()});
  EXPECT_FALSE(event->HasFlag(elem::FlagDeleted));
  EXPECT_FALSE(children[1]->HasFlag(elem::FlagDeleted));
}

TEST_F(Propagation, TheSimulationThreadWritesWhileTheMainThreadReads) {
  // Values and texts change on one thread and are read on another.
  std::atomic<bool> done{false};
  std::thread simulation([&] {
    for (int i = 0; i < 2000; ++i) {
      Variant v = I4(i % 7);
      LONG word = elem::UpdateWordSetValue, counter = 2000;
      r->Update(nullptr, &v, &word, &counter);
      word = elem::UpdateWordEvents;
      r->Update(nullptr, nullptr, &word, &counter);
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads < 10) {
    Variant v;
    r->GetRunValue(&v);
    Bstr text, tree;
    r->GetValueStr(text.Out());
    r->get_Text(tree.Out());
    LONG type = 0, flags = 0, icon = 0, overlay = 0;
    IBasic *child = nullptr, *sibling = nullptr;
    r->GetTreeInfo(8, &type, &flags, &icon, &overlay, tree.Out(), &child, &sibling);
    r->SetFlag(elem::FlagVisible);
    r->put_Text(Bstr(u"Lys").Get());
    ++reads;
  }
  simulation.join();
  EXPECT_EQ(event->evaluations, 2000);
}

}  // namespace
