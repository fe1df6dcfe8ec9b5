// The rule engine of the command base: the rule grammar over a small
// project, how rule sets are read from a command's lines, and which set
// and pair decide the menu state and a drop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "CommandRig.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/server/Message.h"

using namespace kvo::cmdtest;
using kvo::com::ComPtr;
using kvo::fakes::FakeCmdStore;
using kvo::fakes::FakeDocument;
using ::testing::ElementsAre;

namespace {

constexpr LONG kEdit = kvo::doc::ModeAfterStartUp;  // configuration view, editing
constexpr LONG kSim = kvo::doc::ModeWord(0xFFF9);   // configuration view, simulation

// Records the boxes the library shows.
class Boxes {
 public:
  Boxes() {
    old_ = kvo::server::SetMessageHook([this](const std::string& text, const std::string&, unsigned) {
      shown.push_back(text);
      return kvo::server::IdOk;
    });
  }
  ~Boxes() { kvo::server::SetMessageHook(old_); }
  std::vector<std::string> shown;

 private:
  kvo::server::MessageHook old_;
};

// root (81)
//   block (40, main type 1) "Kedel"
//     flag (10, main type 10, flags 0x800) "Pumpe"
//     flag2 (10)
//   number (11, main type 11)
//   module (75), only while a test wants one
class Project : public ::testing::Test {
 protected:
  void SetUp() override {
    Adopt(root.Get(), block.Get());
    Adopt(block.Get(), flag.Get());
    Adopt(block.Get(), flag2.Get());
    Adopt(root.Get(), number.Get());
    document->SetRoot(root.Get());
    command = MakeCommand(CommandLines{}, *store, *document);
  }

  IBasic* Named(const std::string& name) {
    const std::map<std::string, IBasic*> elements{{"root", root.Get()},   {"block", block.Get()},
                                                  {"flag", flag.Get()},   {"flag2", flag2.Get()},
                                                  {"number", number.Get()}, {"", nullptr}};
    return elements.at(name);
  }
  // Keeps P and S (and the modifier) as a drag test does, then asks.
  bool Holds(const std::string& condition, const std::string& p, const std::string& s = {}, LONG modifier = 0) {
    LONG ignored = 0;
    command->TestDrag(Named(p), Named(s), modifier, &ignored);
    return command->TestCondition(condition);
  }

  ComPtr<IBasic> root = MakeElement(81);
  ComPtr<IBasic> block = MakeElement(40, 1, 0, "Kedel");
  ComPtr<IBasic> flag = MakeElement(10, 10, 0x800, "Pumpe");
  ComPtr<IBasic> flag2 = MakeElement(10, 10);
  ComPtr<IBasic> number = MakeElement(11, 11, 0, "Taeller");
  ComPtr<FakeCmdStore> store = kvo::com::MakeObject<FakeCmdStore>();
  ComPtr<FakeDocument> document = kvo::com::MakeObject<FakeDocument>();
  ComPtr<RuleCommand> command;
};

struct GrammarCase {
  const char* condition;
  const char* p;
  const char* s;
  LONG mode;
  LONG modifier;
  bool holds;
};

TEST_F(Project, RuleGrammar) {
  const GrammarCase cases[] = {
      // Lists hold whole numbers between quotes.
      {"{(P='1')}", "flag", "", kEdit, 0, false},
      {"{(P='1')}", "number", "", kEdit, 0, false},
      {"{(P='110'210')}", "flag", "", kEdit, 0, false},
      {"{(P='9'10'11')}", "flag", "", kEdit, 0, true},
      {"{(P='10')}", "", "", kEdit, 0, false},
      // Groups are alternatives, terms within a group all must hold.
      {"{(MODE_EDIT)(P='10')}{(MODE_SIM)}", "flag", "", kEdit, 0, true},
      {"{(MODE_EDIT)(P='10')}{(MODE_SIM)}", "number", "", kEdit, 0, false},
      {"{(MODE_EDIT)(P='10')}{(MODE_SIM)}", "number", "", kSim, 0, true},
      {"{(MODE_EDIT)(P='10')}{(MODE_SIM)}", "", "", kSim, 0, true},
      {"", "", "", kEdit, 0, true},
      {"{}", "", "", kEdit, 0, true},
      {"(MODE_SIM)", "", "", kEdit, 0, true},  // no group: always
      {"{(!MODE_SIM)}", "", "", kEdit, 0, true},
      {"{(!MODE_SIM)}", "", "", kSim, 0, false},
      {"{(MODE_CONF)(!MODE_PROG)}", "", "", kEdit, 0, true},
      // A word takes whatever follows it.
      {"{(MODE_EDITx)}", "", "", kEdit, 0, true},
      {"{(MODE_EDITx)}", "", "", kSim, 0, false},
      // SEARCHUP walks from P itself up to the root.
      {"{(SEARCHUP='40')}", "block", "", kEdit, 0, true},
      {"{(SEARCHUP='40')}", "flag", "", kEdit, 0, true},
      {"{(SEARCHUP='31'33')}", "flag", "", kEdit, 0, false},
      {"{(SEARCHUP='40')}", "number", "", kEdit, 0, false},
      {"{(SEARCHUP='40')}", "", "", kEdit, 0, false},
      // Comparisons of P and S: SAMEPPS is not SAMEPS.
      {"{(SAMEPPS)}", "flag", "block", kEdit, 0, true},
      {"{(SAMEPS)}", "flag", "block", kEdit, 0, false},
      {"{(SAMEPS)}", "flag", "flag2", kEdit, 0, true},
      {"{(SAMEPPS)}", "flag", "flag2", kEdit, 0, false},
      {"{(SAMEMAINPS)}", "flag", "flag2", kEdit, 0, true},
      {"{(SAMEMAINPS)}", "flag", "number", kEdit, 0, false},
      {"{(SAMEPARENT)}", "flag", "flag2", kEdit, 0, true},
      {"{(SAMEPARENT)}", "flag", "number", kEdit, 0, false},
      {"{(SAMEPARENT)}", "root", "root", kEdit, 0, false},  // no parent
      {"{(S='11')}", "flag", "number", kEdit, 0, true},
      {"{(S='11')}", "flag", "", kEdit, 0, false},
      {"{(PM='10')}", "flag", "", kEdit, 0, true},
      {"{(SM='1')}", "flag", "block", kEdit, 0, true},
      {"{(SM='1')}", "flag", "", kEdit, 0, false},
      {"{(PP='40')}", "flag", "", kEdit, 0, true},
      {"{(PP='81')}", "root", "", kEdit, 0, false},
      {"{(SP='81')}", "flag", "number", kEdit, 0, true},
      {"{(PHASCHILD)}", "block", "", kEdit, 0, true},
      {"{(PHASCHILD)}", "flag", "", kEdit, 0, false},
      // Flags: decimal or hexadecimal, any common bit.
      {"{(PF=2048)}", "flag", "", kEdit, 0, true},
      {"{(PF=0x800)}", "flag", "", kEdit, 0, true},
      {"{(PF=1)}", "flag", "", kEdit, 0, false},
      {"{(SF=2048)}", "block", "flag", kEdit, 0, true},
      {"{(SF=2048)}", "flag", "", kEdit, 0, false},
      // The drop modifier.
      {"{(DROPEFFECT_MOVE)}", "flag", "block", kEdit, 2, true},
      {"{(DROPEFFECT_MOVE)}", "flag", "block", kEdit, 1, false},
      {"{(DROPEFFECT_COPY)(DROPEFFECT_LINK)}", "flag", "block", kEdit, 5, true},
      // A word of the command class comes before the base's.
      {"{(ISTOP)}", "root", "", kEdit, 0, true},
      {"{(ISTOP)}", "flag", "", kEdit, 0, false},
      {"{(!ISTOP)(P='10')}", "flag", "", kEdit, 0, true},
      // Never holding.
      {"{()}", "flag", "", kEdit, 0, false},
      {"{(222)}", "flag", "", kEdit, 0, false},
      {"{(!222)}", "flag", "", kEdit, 0, true},
  };
  Boxes boxes;
  for (const GrammarCase& c : cases) {
    document->SetMode(c.mode);
    EXPECT_EQ(Holds(c.condition, c.p, c.s, c.modifier), c.holds)
        << c.condition << " P=" << c.p << " S=" << c.s << " mode=" << c.mode;
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Project, ExistLooksThroughTheWholeProject) {
  EXPECT_FALSE(Holds("{(EXIST'75')}", "flag"));
  const ComPtr<IBasic> module = MakeElement(75);
  Adopt(number.Get(), module.Get());
  EXPECT_TRUE(Holds("{(EXIST'75')}", "flag"));
  EXPECT_TRUE(Holds("{(EXIST'75')}", ""));  // needs no P
  document->SetRoot(nullptr);
  EXPECT_FALSE(Holds("{(EXIST'75')}", "flag"));
}

TEST_F(Project, UnknownWordsShowOneBoxEachAndNeverHold) {
  Boxes boxes;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Holds("{(FOO)}", "flag"));
    EXPECT_FALSE(Holds("{(SEARCHUP)}", "flag"));   // without a number it is no word
    EXPECT_FALSE(Holds("{(EXIST'x')}", "flag"));
  }
  EXPECT_THAT(boxes.shown, ElementsAre("Rule not found: FOO\nCommand: Udf\xF8rer",
                                       "Rule not found: SEARCHUP\nCommand: Udf\xF8rer",
                                       "Rule not found: EXIST'x'\nCommand: Udf\xF8rer"));
}

// --- rule sets ---

// The rule sets a command reads from its lines after line 17, and the line
// that follows them.
struct Read {
  std::vector<kvo::server::RuleSet> sets;
  std::string next;
};
Read ReadAfterSettings(const std::vector<std::string>& ruleLines) {
  std::vector<std::string> lines = CommandLines{}.Lines();
  lines.resize(kvo::server::kBaseSettings.size());
  lines.insert(lines.end(), ruleLines.begin(), ruleLines.end());
  lines.push_back("after");
  auto store = kvo::com::MakeObject<FakeCmdStore>();
  auto document = kvo::com::MakeObject<FakeDocument>();
  store->SetSettings(lines);
  auto command = kvo::com::MakeObject<RuleCommand>();
  EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(document.Get()), 0x6000),
            S_OK);
  Read read{command->RuleSets(), {}};
  command->LoadSettingText(read.next);
  return read;
}

TEST(RuleSets, AreReadAsTheirMarkersSay) {
  const std::string M(kvo::server::kEndRuleSet);
  using Sets = std::vector<kvo::server::RuleSet>;
  // No sets: one marker.
  EXPECT_EQ(ReadAfterSettings({M}).sets, Sets{});
  EXPECT_EQ(ReadAfterSettings({M}).next, "after");
  // Two sets; a marker may stand anywhere in its line, comments are cut.
  const Read two = ReadAfterSettings({"ok", "{(MODE_EDIT)}", "nej", "{(P='10')} [type 10]", "-- " + M + " --", "t",
                                      "", M, M});
  EXPECT_EQ(two.sets, (Sets{{"ok", "{(MODE_EDIT)}", "nej", "{(P='10')} "}, {"t", ""}}));
  EXPECT_EQ(two.next, "after");
  // An odd number of lines before a marker: the marker is taken as the last
  // text's condition, and the set ends only at the next marker.
  const Read odd = ReadAfterSettings({"ok", "{}", "nej", M, M, M});
  EXPECT_EQ(odd.sets, (Sets{{"ok", "{}", "nej", M}}));
  EXPECT_EQ(odd.next, "after");
}

TEST_F(Project, TheFirstSetWhoseConditionHoldsDecides) {
  CommandLines lines;
  lines.ruleSets = {
      {"Slet %P", "{(P='10')}", "Ikke i simulering", "{(MODE_SIM)}", "Ikke en pumpe", "{(PF=1)}"},
      {"Slet alt", "{(P='10'11')}", "Aldrig", "{}"},
      {"Blok", "{(P='40')}"},
  };
  command = MakeCommand(lines, *store, *document);
  struct Case {
    const char* p;
    LONG mode;
    LONG state;
    std::string prompt;
  };
  const Case cases[] = {
      {"flag", kEdit, kvo::menustate::Enable, "Slet Pumpe"},  // first set, no pair holds
      {"flag", kSim, kvo::menustate::Disable, "Ikke i simulering"},
      {"number", kEdit, kvo::menustate::Disable, "Aldrig"},   // the second set
      {"block", kEdit, kvo::menustate::Enable, "Blok"},
      {"root", kEdit, kvo::menustate::Enable, ""},            // no set applies
      {"", kEdit, kvo::menustate::Enable, ""},
  };
  for (const Case& c : cases) {
    document->SetMode(c.mode);
    LONG state = 0;
    ASSERT_EQ(command->TestMenu(Named(c.p), 0x6010, &state), S_OK);
    EXPECT_EQ(state, c.state) << c.p;
    EXPECT_EQ(document->MessageMap().at(0x6010), c.prompt) << c.p;
  }
}

TEST_F(Project, ACommandWhoseOnlySetDoesNotApplyIsEnabledWithAnEmptyPrompt) {
  CommandLines lines;
  lines.ruleSets = {{"Kun i simulering", "{(MODE_SIM)}", "Aldrig", "{}"}};
  command = MakeCommand(lines, *store, *document);
  LONG state = 0;
  command->TestMenu(flag.Get(), 0x6000, &state);
  EXPECT_EQ(state, kvo::menustate::Enable);
  EXPECT_EQ(document->MessageMap().at(0x6000), "");
}

TEST_F(Project, DropsAreAcceptedWithTheDropEffectOrRefusedWithATextShown) {
  CommandLines lines;
  lines.dropEffect = 2;
  lines.refusalText = "Kan ikke flyttes";
  lines.ruleSets = {{"Flyt %P til %S", "{(S='40')}", "Ikke p\xE5 sig selv", "{(SAMEPPS)(!DROPEFFECT_COPY)}"}};
  command = MakeCommand(lines, *store, *document);
  struct Case {
    const char* p;
    const char* s;
    LONG modifier;
    LONG effect;
    const char* shown;  // null: nothing shown
  };
  const Case cases[] = {
      {"number", "block", 2, 2, "Flyt Taeller til Kedel"},
      {"flag", "block", 2, 0, "Ikke p\xE5 sig selv"},
      {"flag", "block", 1, 2, "Flyt Pumpe til Kedel"},
      {"flag", "number", 2, 0, "Kan ikke flyttes"},
  };
  for (const Case& c : cases) {
    const std::size_t before = document->StatusTexts().size();
    LONG effect = -1;
    ASSERT_EQ(command->TestDrag(Named(c.p), Named(c.s), c.modifier, &effect), S_OK);
    EXPECT_EQ(effect, c.effect) << c.p << " on " << c.s;
    ASSERT_EQ(document->StatusTexts().size(), before + 1);
    EXPECT_EQ(document->StatusTexts().back(), c.shown);
  }
  // Without a refusal text nothing is shown.
  lines.refusalText.clear();
  command = MakeCommand(lines, *store, *document);
  const std::size_t before = document->StatusTexts().size();
  LONG effect = -1;
  command->TestDrag(flag.Get(), number.Get(), 2, &effect);
  EXPECT_EQ(effect, 0);
  EXPECT_EQ(document->StatusTexts().size(), before);
}

}  // namespace
