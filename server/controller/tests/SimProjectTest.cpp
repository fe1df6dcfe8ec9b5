// Projects built from the library's own elements, run by the simulator on
// its thread: a value change reaches an event, the event runs its program,
// the program's action changes another resource; a program that changes
// its own trigger is cut after its run-away guard.

#include <gmock/gmock.h>

#include "LogicTrees.h"
#include "SimRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Int.h"

namespace kvo::simtest {
namespace {

using namespace kvo::testkit;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace elem = kvo::elem;
namespace sim = kvo::sim;

// Records what the simulator logs.
class LogSink : public kvo::com::ComObject<ISimLogSink> {
 public:
  std::vector<std::string> Lines() const {
    std::lock_guard lock(lock_);
    return lines_;
  }
  HRESULT LogEntry(IBasic*, VARIANT*, VARIANT*, BSTR* text) override {
    std::lock_guard lock(lock_);
    lines_.push_back(text ? kvo::com::BstrToAnsi(*text) : "");
    return S_OK;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class SimProject : public SimTest {
 protected:
  // Integers A and B under the settings; a simple program whose event
  // fires when A changes and whose action counts `counted` up (B unless
  // told otherwise).
  void Build(bool countA = false) {
    auto settings = New(kvo::server::CLSID_Simple, "Indstillinger", elem::TypeSettings);
    auto programs = New(kvo::server::CLSID_Simple, "Programmer", elem::TypePrograms);
    Add(settings.Get());
    Add(programs.Get());
    kvo::testkit::Add(settings.Get(), a.Get());
    kvo::testkit::Add(settings.Get(), b.Get());
    auto program = Program(elem::TypeProgramSimple, "P");
    auto events = New(kvo::server::CLSID_Events, "H\xE6ndelser", elem::TypeEvents);
    auto event = New(kvo::server::CLSID_MyEvent, "%P \xE6ndret", elem::TypeEvent, kvo::server::intmethod::Changed);
    event->put_Link(a.Get());
    auto actions = Actions(1, "Handlinger");
    auto action = Increment(countA ? a.Get() : b.Get(), "T\xE6l %P op");
    kvo::testkit::Add(programs.Get(), program.Get());
    kvo::testkit::Add(program.Get(), events.Get());
    kvo::testkit::Add(events.Get(), event.Get());
    kvo::testkit::Add(program.Get(), actions.Get());
    kvo::testkit::Add(actions.Get(), action.Get());
  }

  ComPtr<IBasic> a = Integer("A"), b = Integer("B");
  ComPtr<LogSink> log = kvo::com::MakeObject<LogSink>();
};

TEST_F(SimProject, AChangeOfAFiresTheProgramThatCountsB) {
  Build();
  Setup();
  Setup_()->SetLog(static_cast<ISimLogSink*>(log.Get()));
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 1; }));
  EXPECT_EQ(RunOf(a.Get()), 5);
  ASSERT_TRUE(WaitFor([&] { return log->Lines().size() >= 4; }));
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{"A = 5", "A \xE6ndret", "T\xE6l B op", "B = 1"}));

  // The same value again changes nothing; another one fires it again.
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{5}));
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{6}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 2; }));
  Stop();
  // A new start begins from the resources' starting values.
  Setup_()->SetMode(sim::ModeSingleStep, 0);
  EXPECT_EQ(RunOf(a.Get()), 0);
  EXPECT_EQ(RunOf(b.Get()), 0);
}

TEST_F(SimProject, AChainThatDoesNotDieOutIsCutWithTheRunAwayMessage) {
  Build(true);  // A's change counts A up: each change makes the next
  Setup();
  Setup_()->SetMode(sim::ModeFollow, 0);
  Setup_()->SetVariabelValue(a.Get(), Variant(std::int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"Afviklingen var k\xF8rt i ring og er standset!"});
  const LONG reached = RunOf(a.Get());
  // Over 1,900 propagation steps from 2000 down to the guard, a few per change.
  EXPECT_GT(reached, 100);
  EXPECT_LT(reached, 1000);
  // The simulation goes on.
  EXPECT_EQ(Mode(), sim::ModeFollow);
  Setup_()->SetVariabelValue(b.Get(), Variant(std::int32_t{9}));
  ASSERT_TRUE(WaitFor([&] { return RunOf(b.Get()) == 9; }));
  EXPECT_EQ(RunOf(a.Get()), reached);
}

}  // namespace
}  // namespace kvo::simtest
