// The terminals of the I/O modules: numbers, addresses and ids from their
// place, tree texts, and what they do in a simulation.

#include <gtest/gtest.h>

#include "LogicTrees.h"
#include "TestElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/server/Controller.h"
#include "kvo/server/Terminal.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::fakes::FakeSimulator;
namespace elem = kvo::elem;
namespace server = kvo::server;

namespace {

Variant Bool(SHORT word) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = word;
  return v;
}

// A module at `offset` with `count` terminals of the class.
struct ModuleRig {
  ModuleRig(LONG moduleType, LONG offset, LONG count, REFCLSID terminalClass, LONG terminalType) {
    module = New(server::CLSID_Module, "modul", moduleType, count);
    dynamic_cast<server::CModule*>(module.Get())->SetIoRange(offset, count);
    for (LONG k = 0; k < count; ++k) {
      auto t = New(terminalClass, "t" + std::to_string(k), terminalType);
      t->put_IniString(Bstr(u"|Fra|Til|").Get());
      Add(module.Get(), t.Get());
      terminals.push_back(t);
    }
  }
  server::CSysTerminal& At(std::size_t k) { return *dynamic_cast<server::CSysTerminal*>(terminals.at(k).Get()); }
  ComPtr<IBasic> module;
  std::vector<ComPtr<IBasic>> terminals;
};

TEST(Terminal, NumbersSkipNineAndTen) {
  const std::pair<LONG, LONG> cases[] = {{0, 1}, {7, 8}, {8, 11}, {15, 18}};
  for (auto [index, number] : cases) EXPECT_EQ(server::TerminalNumberOf(index), number);
}

TEST(Terminal, AddressAndIdComeFromThePlaceUnderTheModule) {
  struct Case {
    LONG moduleType;
    REFCLSID terminalClass;
    LONG terminalType, id;
  };
  const Case cases[] = {
      {elem::TypeInputModule, server::CLSID_SysInput, elem::TypeSystemInput, 0x141A},
      {elem::TypeOutputModule, server::CLSID_SysOutput, elem::TypeSystemOutput, 0x141B},
  };
  for (const Case& c : cases) {
    ModuleRig rig(c.moduleType, 16, 8, c.terminalClass, c.terminalType);
    EXPECT_EQ(server::IoAddressOf(rig.terminals[4].Get()), 20);
    LONG id = 0;
    ASSERT_EQ(QueryAs<IIdent>(rig.terminals[4].Get())->GetID(&id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}

// While a document is written the identifier is worked out once and kept;
// the next document, or any question outside one, works it out anew from
// the place the terminal has then.
TEST(Terminal, AnIdKeptForOneDocumentFollowsAMoveBeforeTheNext) {
  ModuleRig rig(elem::TypeInputModule, 16, 8, server::CLSID_SysInput, elem::TypeSystemInput);
  auto idOf = [&](std::size_t k) {
    LONG id = 0;
    EXPECT_EQ(QueryAs<IIdent>(rig.terminals[k].Get())->GetID(&id), S_OK);
    return id;
  };
  {
    const server::CBasic::StillTree still;
    EXPECT_EQ(idOf(4), 0x141A);
    EXPECT_EQ(idOf(4), 0x141A);
  }
  ASSERT_EQ(rig.terminals[0]->Remove(), S_OK);
  EXPECT_EQ(idOf(4), 0x131A);
  {
    const server::CBasic::StillTree still;
    EXPECT_EQ(idOf(4), 0x131A);
  }
  ASSERT_EQ(rig.terminals[1]->Remove(), S_OK);
  {
    const server::CBasic::StillTree still;
    EXPECT_EQ(idOf(4), 0x121A);
  }
}

TEST(Terminal, TreeTextNamesModuleAndTerminal) {
  ModuleRig rig(elem::TypeInputModule, 16, 16, server::CLSID_SysInput, elem::TypeSystemInput);
  IBasic* t = rig.terminals[4].Get();
  t->put_Text(Bstr(u"Lampe").Get());
  // No file read: a terminal placed in the editor shows its number at once.
  struct Case {
    const char16_t* note;
    const char* text;
  };
  const Case cases[] = {{u"stue", "Lampe 2.05 (stue)"}, {u"", "Lampe 2.05"}};
  for (const Case& c : cases) {
    t->PutSubNote(0, Bstr(c.note).Get());
    Bstr text;
    t->GetTreeInfo(0, nullptr, nullptr, nullptr, nullptr, text.Out(), nullptr, nullptr);
    EXPECT_EQ(text.Ansi(), c.text);
  }
  Bstr formatted;
  t->GetFormattedText(0, formatted.Out());
  EXPECT_EQ(formatted.Ansi(), "Lampe 2.05");
}

// A terminal with a simulator and an event watching it.
class TerminalSimulation : public ::testing::Test {
 protected:
  void Prepare(REFCLSID cls, LONG type, LONG moduleType) {
    rig = std::make_unique<ModuleRig>(moduleType, 8, 8, cls, type);
    sim = MakeObject<FakeSimulator>();
    sim->SetMode(kvo::sim::ModeFollow);
    sim->SetInstallation(true);
    event = Make<Logic>("when", 200);
    event->put_Link(rig->terminals[2].Get());
    rig->terminals[2]->SetSimPtr(sim.Get());
  }
  IRes* Res() { return QueryAs<IRes>(rig->terminals[2].Get()).Get(); }
  std::unique_ptr<ModuleRig> rig;
  ComPtr<FakeSimulator> sim;
  ComPtr<Logic> event;
};

TEST_F(TerminalSimulation, AQueuedInputFiresItsEventOnlyOnAChange) {
  Prepare(server::CLSID_SysInput, elem::TypeSystemInput, elem::TypeInputModule);
  auto res = QueryAs<IRes>(rig->terminals[2].Get());
  for (int round = 0; round < 2; ++round) {  // the second brings no change
    Variant on = Bool(1);
    LONG word = elem::UpdateWordSetValue, counter = 2000;
    ASSERT_EQ(res->Update(nullptr, &on, &word, &counter), S_OK);
    word = elem::UpdateWordEvents;
    ASSERT_EQ(res->Update(nullptr, &on, &word, &counter), S_OK);
    EXPECT_EQ(event->evaluations, 1) << round;
    EXPECT_EQ(rig->At(2).PrevValue().boolVal, 1);
  }
}

TEST_F(TerminalSimulation, EveryOutputActionSendsTheState) {
  Prepare(server::CLSID_SysOutput, elem::TypeSystemOutput, elem::TypeOutputModule);
  auto res = QueryAs<IRes>(rig->terminals[2].Get());
  struct Case {
    LONG method, value;
  };
  // On, on again (no change), off, an unknown id.
  const Case cases[] = {{10, 1}, {10, 1}, {20, 0}, {99, 0}};
  for (const Case& c : cases) {
    LONG info = 1, counter = 2000;
    ASSERT_EQ(res->Execute(&info, c.method, nullptr, &counter), S_OK);
    ASSERT_FALSE(sim->Outputs().empty());
    EXPECT_EQ(sim->Outputs().back(), std::make_pair(LONG{10}, c.value)) << c.method;
  }
  // A state that is neither 0 nor 1 still counts as on for action 20.
  Variant odd = Bool(5);
  res->SetRunValue(&odd);
  EXPECT_TRUE(dynamic_cast<server::CSysTerminal&>(rig->At(2)).ExecuteMethod(20, nullptr));
  EXPECT_EQ(rig->At(2).RunValue().boolVal, 0);
}

}  // namespace
