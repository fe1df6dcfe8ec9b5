// The fakes keep the contracts the project model relies on; a fake that
// drifts would let the model's tests pass against the wrong neighbour.

#include <gtest/gtest.h>

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/com/Dispatch.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/interfaces/ElementTypes.h"

using namespace kvo::com;
using namespace kvo::fakes;

namespace {

// An object that counts its references, to see who holds it.
class Counted : public ComObject<IUnknown> {
 public:
  ULONG Refs() {
    // Takes a reference to learn the new count, gives it back and subtracts the one it added. An
    // object held by the test's pointer alone goes to 2 and back, so the answer is 1.
    ULONG n = AddRef();
    Release();
    return n - 1;
  }
};

// Only the flags word matters to the simulator's checkpoint.
class FlagItem : public ComObject<IBasic> {
 public:
  explicit FlagItem(LONG flags = 0) : flags_(flags) {}
  HRESULT get_flags(LONG* f) override {
    *f = flags_;
    return S_OK;
  }
  HRESULT get_Value(BSTR* v) override {
    *v = AllocBstrFromAnsi(value_);
    return S_OK;
  }
  // Public so that a test can set it after MakeObject; the simulator files a system event by the
  // name it reads from here.
  std::string value_;

#define NOT_USED(...) \
  HRESULT __VA_ARGS__ override { return E_NOTIMPL; }
  NOT_USED(GetTypeInfoCount(UINT*))
  NOT_USED(GetTypeInfo(UINT, LCID, ITypeInfo**))
  NOT_USED(GetIDsOfNames(REFIID, char16_t**, UINT, LCID, DISPID*))
  NOT_USED(Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))
  NOT_USED(get_Icon(LONG*)) NOT_USED(put_Icon(LONG)) NOT_USED(get_Text(BSTR*)) NOT_USED(put_Text(BSTR))
  NOT_USED(get_Parent(IBasic**)) NOT_USED(put_Parent(IBasic*)) NOT_USED(get_Child(IBasic**))
  NOT_USED(put_Child(IBasic*)) NOT_USED(get_Sibling(IBasic**)) NOT_USED(put_Sibling(IBasic*))
  NOT_USED(get_PrevSibling(IBasic**)) NOT_USED(put_PrevSibling(IBasic*)) NOT_USED(InsertChild(IBasic*, IBasic*))
  NOT_USED(InsertSibling(IBasic*, IBasic*)) NOT_USED(Delete()) NOT_USED(NotifyDelete(LONG)) NOT_USED(Remove())
  NOT_USED(UnDelete()) NOT_USED(NotifyUnDelete(LONG)) NOT_USED(id()) NOT_USED(get_type(LONG*))
  NOT_USED(put_type(LONG)) NOT_USED(put_flags(LONG)) NOT_USED(get_MainType(LONG*)) NOT_USED(put_MainType(LONG))
  NOT_USED(get_Note(BSTR*)) NOT_USED(put_Note(BSTR)) NOT_USED(get_DefaultText(BSTR*)) NOT_USED(put_DefaultText(BSTR))
  NOT_USED(get_IniString(BSTR*)) NOT_USED(put_IniString(BSTR)) NOT_USED(InsertSiblingAfter(IBasic*, IBasic*))
  NOT_USED(get_Link(IBasic**)) NOT_USED(put_Link(IBasic*)) NOT_USED(put_Value(BSTR)) NOT_USED(get_HelpID(LONG*))
  NOT_USED(put_HelpID(LONG)) NOT_USED(get_COM_ID(BSTR*)) NOT_USED(put_COM_ID(BSTR)) NOT_USED(get_LibID(LONG*))
  NOT_USED(put_LibID(LONG)) NOT_USED(GetTipText(LONG, BSTR*)) NOT_USED(GetChildCount(LONG*))
  NOT_USED(GetChildIndex(IBasic*, LONG*)) NOT_USED(GetFirst(LONG, IBasic**)) NOT_USED(get_Link2(IBasic**))
  NOT_USED(put_Link2(IBasic*)) NOT_USED(GetNextSiblingType(LONG, IBasic**)) NOT_USED(WarnBeforeDelete(BSTR*, LONG*))
  NOT_USED(GetRefCount(ULONG*)) NOT_USED(UnRemove()) NOT_USED(SetFlag(LONG)) NOT_USED(ResetFlag(LONG))
  NOT_USED(SwapData(LONG, IBasic*)) NOT_USED(GetFirstOfTwo(LONG, LONG, IBasic**)) NOT_USED(SearchText(BSTR, IBasic**))
  NOT_USED(GetTreeInfo(LONG, LONG*, LONG*, LONG*, LONG*, BSTR*, IBasic**, IBasic**))
  NOT_USED(GetNextItem(IBasic*, IBasic**)) NOT_USED(GetFirstSibling(IBasic*, IBasic**))
  NOT_USED(GetLevel(LONG, LONG*)) NOT_USED(GetStateIcon(LONG, LONG*)) NOT_USED(EditProp(IUnknown*, LONG*))
  NOT_USED(RunTimeInitialize(IUnknown*)) NOT_USED(get_Properties(BSTR*)) NOT_USED(put_Properties(BSTR))
  NOT_USED(GetFormattedText(LONG, BSTR*)) NOT_USED(GetSubNote(LONG, BSTR*)) NOT_USED(PutSubNote(LONG, BSTR))
  NOT_USED(SetSimPtr(ISimulator*)) NOT_USED(Accept(IVisitor*, LONG*))
#undef NOT_USED

 private:
  LONG flags_;
};

// Reads the next entry of the store, so the order of calls matters. The result code is dropped: a
// failed load shows up only as text that does not match.
std::string LoadText(ICmdStore* store, LONG which) {
  Bstr text;
  store->LoadString(which, text.Out());
  return text.Ansi();
}

}  // namespace

TEST(FakeCmdStore, KeepsEntriesOnlyInTheUndoAndRedoStores) {
  auto store = MakeObject<FakeCmdStore>();
  auto doc = MakeObject<FakeDocument>();
  store->SetDocument(doc.Get());
  auto obj = MakeObject<Counted>();
  Bstr text = Bstr::FromAnsi("Lys\xA4");
  for (LONG which : {0, 1, 3, 5, -2}) {
    EXPECT_EQ(store->StoreString(which, text.Get()), S_OK);
    // Runs once per round, so the five rounds account for all 5 SetModified calls checked below;
    // StoreString adds none.
    EXPECT_EQ(store->StorePtr(which, obj.Get()), S_OK);
  }
  EXPECT_TRUE(store->Entries(2).empty());
  EXPECT_TRUE(store->Entries(4).empty());
  EXPECT_EQ(obj->Refs(), 1u);  // nothing holds it
  // Every StorePtr marks the document modified, whatever the store.
  EXPECT_EQ(doc->SetModifiedCalls(), 5);
  EXPECT_TRUE(doc->Modified());
}

TEST(FakeCmdStore, ReplaysARecordInTheOrderItWasWritten) {
  auto store = MakeObject<FakeCmdStore>();
  auto cmd = MakeObject<Counted>();
  auto element = MakeObject<Counted>();
  store->StorePtr(2, cmd.Get());
  store->StorePtr(2, element.Get());
  // The Bstr is a temporary, gone at the end of the statement, so reading the text back later
  // proves that the store copied it.
  store->StoreString(2, Bstr::FromAnsi("K\xF8kken\xA4\xA4").Get());
  store->StoreString(4, Bstr::FromAnsi("redo").Get());
  EXPECT_EQ(cmd->Refs(), 2u);  // the record holds one
  ASSERT_EQ(store->Entries(2).size(), 3u);
  EXPECT_EQ(store->Entries(2)[0], "$PTR" + std::to_string(reinterpret_cast<std::uintptr_t>(cmd.Get())));

  // Pointer entries count as entries; two reads give consecutive entries.
  store->Rewind(2, 1);
  // Index 1 is the second entry, so cmd at 0 is passed over and the load yields element; the text
  // read after it comes from index 2.
  ComPtr<IUnknown> loaded;
  ASSERT_EQ(store->LoadPtr(2, loaded.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(loaded.Get(), element.Get());
  EXPECT_EQ(LoadText(store.Get(), 2), "K\xF8kken\xA4\xA4");
  EXPECT_EQ(LoadText(store.Get(), 4), "redo");
  // Another store leaves the text untouched.
  Bstr untouched = Bstr::FromAnsi("keep");
  // A borrowed pointer that untouched still owns. Comparing pointers instead of text also catches
  // a load that puts an equal string in its place.
  BSTR raw = untouched.Get();
  EXPECT_EQ(store->LoadString(3, &raw), S_OK);
  EXPECT_EQ(raw, untouched.Get());
  // The loaded reference passed to the caller; the store keeps the other.
  loaded.Reset();
  // element had two references, the test's and the record's. LoadPtr moved the record's into
  // loaded and the Reset above dropped it, which leaves 1.
  EXPECT_EQ(element->Refs(), 1u);
  EXPECT_EQ(store->HeldObjects(), 1u);
  // Destroying the store releases what was never loaded, so cmd drops from 2 to 1.
  store.Reset();
  EXPECT_EQ(cmd->Refs(), 1u);
}

TEST(FakeCmdStore, SettingsLinesEndAtABracketOrTab) {
  auto store = MakeObject<FakeCmdStore>();
  store->SetSettings({"Inds\xE6t[Ins]", "12\tcomment", "-7"});
  EXPECT_EQ(LoadText(store.Get(), 1), "Inds\xE6t");
  LONG n = 0;
  store->LoadLong(1, &n);
  EXPECT_EQ(n, 12);
  store->LoadLong(1, &n);
  EXPECT_EQ(n, -7);
  // Past the end: an error, the value untouched, the index moved on.
  EXPECT_EQ(store->LoadLong(1, &n), E_INVALIDARG);
  EXPECT_EQ(n, -7);
  // Entry 0 holds 5 and the rewind to 1 points past it, so the first load fails and moves the
  // index to 2. The 6 then lands at entry 1, behind the index, and the second load fails too; had
  // the index stayed at 1, it would have read 6.
  store->StoreLong(2, 5);
  store->Rewind(2, 1);
  EXPECT_EQ(store->LoadLong(2, &n), E_INVALIDARG);
  store->StoreLong(2, 6);
  EXPECT_EQ(store->LoadLong(2, &n), E_INVALIDARG);
}

TEST(FakeDocument, AnswersModeAndDataFolderByDispatchId) {
  auto doc = MakeObject<FakeDocument>();
  ComPtr<IDomaroDoc> asDoc = QueryAs<IDomaroDoc>(doc.Get());
  ASSERT_TRUE(asDoc);
  Variant mode;
  ASSERT_EQ(CallMethod(asDoc.Get(), kvo::doc::GetMode, {}, &mode), S_OK);
  // After start-up: negative, low bits 0101.
  EXPECT_EQ(mode.vt, VT_I4);
  EXPECT_LT(mode.lVal, 0);
  // 0101 in binary is ModeConf and ModeEdit together; the mask drops the sign and the other bits
  // above.
  EXPECT_EQ(mode.lVal & 0xF, kvo::doc::ModeConf | kvo::doc::ModeEdit);

  // The low digit A is 1010, the complement of 0101, so each of the four low bits changes against
  // the start-up mode.
  doc->SetMode(kvo::doc::ModeWord(0xFFFA));
  doc->SetDataDir("/opt/kvo/Data");
  ASSERT_EQ(CallMethod(asDoc.Get(), kvo::doc::GetMode, {}, &mode), S_OK);
  EXPECT_EQ(mode.lVal & 0xF, kvo::doc::ModeProg | kvo::doc::ModeSim);
  Variant dir;
  ASSERT_EQ(CallMethod(asDoc.Get(), kvo::doc::GetDataDir, {}, &dir), S_OK);
  ASSERT_EQ(dir.vt, VT_BSTR);
  EXPECT_EQ(BstrToAnsi(dir.bstrVal), "/opt/kvo/Data");
  doc->SetAppPath("/opt/kvo");
  Variant app;
  ASSERT_EQ(CallMethod(asDoc.Get(), kvo::doc::GetAppPath, {}, &app), S_OK);
  ASSERT_EQ(app.vt, VT_BSTR);
  EXPECT_EQ(BstrToAnsi(app.bstrVal), "/opt/kvo");
  EXPECT_EQ(CallMethod(asDoc.Get(), kvo::doc::GetColor, {}, nullptr), DISP_E_MEMBERNOTFOUND);
  // One id per call, in order: 11 twice for the mode, 5 for the data folder, 20 for the
  // application path, and 19 for the colour, which is recorded although it was refused.
  EXPECT_EQ(doc->Calls(), (std::vector<DISPID>{11, 11, 5, 20, 19}));
}

TEST(FakeSimulator, CheckPointFollowsModesBreakpointsAndTheRunAwayGuard) {
  struct Case {
    const char* name;
    LONG mode, delay, flags, word, counter;
    // 0 in a row that started with another word means the checkpoint cleared it, which ends the
    // propagation.
    LONG wordAfter;
    std::size_t messages, steps;
    LONG modeAfter;
  };
  const LONG bp = kvo::elem::FlagBreakpoint;
  // The rows fix the order of the checks. A word of 0 ends the checkpoint before the guard and the
  // breakpoint, though counter 50 and the flag would set off both. The guard comes next and beats
  // a stopped mode: counter 99 or 10 clears the word and leaves one message, while a stopped mode
  // alone clears it silently. A breakpoint turns mode 2 into 1, and that gives a step even with no
  // delay.
  const Case cases[] = {
      {"word 0 does nothing", 2, 0, bp, 0, 50, 0, 0, 0, 2},
      {"run-away below 100", 2, 0, 0, 0x10A8, 99, 0, 1, 0, 2},
      {"run-away even when stopped", 0, 0, 0, 0x10A8, 10, 0, 1, 0, 0},
      {"100 is not below the limit", 2, 0, 0, 0x10A8, 100, 0x10A8, 0, 0, 2},
      {"stopped simulation stops", 0, 0, 0, 0x1100, 2000, 0, 0, 0, 0},
      {"follow without delay runs on", 2, 0, 0, 0x1100, 2000, 0x1100, 0, 0, 2},
      {"follow with delay steps", 2, 250, 0, 0x1100, 2000, 0x1100, 0, 1, 2},
      {"single step steps", 1, 0, 0, 0x1100, 2000, 0x1100, 0, 1, 1},
      {"breakpoint switches to single step", 2, 0, bp, 0x1100, 2000, 0x1100, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = MakeObject<FakeSimulator>();
    auto item = MakeObject<FlagItem>(c.flags);
    sim->SetMode(c.mode);
    sim->SetStepDelay(c.delay);
    LONG word = c.word, counter = c.counter;
    EXPECT_EQ(sim->CheckPoint(item.Get(), nullptr, nullptr, &word, &counter), S_OK);
    EXPECT_EQ(word, c.wordAfter);
    EXPECT_EQ(counter, c.counter);
    EXPECT_EQ(sim->Messages().size(), c.messages);
    EXPECT_EQ(sim->Steps().size(), c.steps);
    EXPECT_EQ(sim->Mode(), c.modeAfter);
  }
}

TEST(FakeSimulator, AStepThatStopsTheSimulationStopsThePropagation) {
  auto sim = MakeObject<FakeSimulator>();
  auto item = MakeObject<FlagItem>();
  sim->SetMode(kvo::sim::ModeSingleStep);
  // Runs inside CheckPoint, so the mode changes between the step and the checkpoint's decision
  // about the word.
  sim->SetStepHandler([&](IBasic* stepped, LONG delay) {
    EXPECT_EQ(stepped, item.Get());
    EXPECT_EQ(delay, 0);
    sim->SetMode(kvo::sim::ModeStopped);
  });
  LONG word = 0x10A8, counter = 2000;
  sim->CheckPoint(item.Get(), nullptr, nullptr, &word, &counter);
  // Counter 2000 is above the guard's limit and the mode was not stopped on entry, so the 0 can
  // come only from a second look at the mode after the step.
  EXPECT_EQ(word, 0);
}

TEST(FakeSimulator, SubscriptionsFillTheTablesAndCheckTheAddress) {
  auto sim = MakeObject<FakeSimulator>();
  auto input = MakeObject<FlagItem>();
  auto timer = MakeObject<FlagItem>();
  auto week = MakeObject<FlagItem>();
  week->value_ = "WEEK";
  auto msb = MakeObject<FlagItem>();
  msb->value_ = "MSB";
  auto other = MakeObject<FlagItem>();
  // Differs from WEEK in case alone; its absence from the list below shows that names are matched
  // exactly.
  other->value_ = "week";
  EXPECT_EQ(sim->Subscribe(input.Get(), 127, kvo::sim::SubscribeInput), S_OK);
  EXPECT_EQ(sim->Input(127), input.Get());
  // 127 was accepted just above, so 128 probes the upper edge and -1 the lower one.
  for (LONG bad : {128, -1, 100000}) EXPECT_EQ(sim->Subscribe(input.Get(), bad, kvo::sim::SubscribeInput), E_INVALIDARG);
  sim->Subscribe(timer.Get(), 0, kvo::sim::SubscribeTimeDependent);
  sim->Subscribe(week.Get(), 0, kvo::sim::SubscribeSystemEvent);
  sim->Subscribe(msb.Get(), 0, kvo::sim::SubscribeSystemEvent);
  sim->Subscribe(other.Get(), 0, kvo::sim::SubscribeSystemEvent);
  EXPECT_EQ(sim->TimeDependent(), std::vector<IBasic*>{timer.Get()});
  EXPECT_EQ(sim->EventList("WEEK"), std::vector<IBasic*>{week.Get()});
  // An item whose value is MSB is filed under a list of another name, MODESELECT.
  EXPECT_EQ(sim->EventList("MODESELECT"), std::vector<IBasic*>{msb.Get()});
  sim->Stop();
  EXPECT_EQ(sim->Input(127), nullptr);
  EXPECT_TRUE(sim->EventList("WEEK").empty());
}

TEST(FakeSimulator, SystemConditionsAndClock) {
  auto sim = MakeObject<FakeSimulator>();
  LONG v = 0;
  const std::pair<const char16_t*, LONG> off[] = {{u"MSA", 1}, {u"MSB", 0}, {u"CLOCK", 1}};
  for (auto [text, expected] : off) {
    // v keeps its value between rounds, and each expected value differs from the one before it (0,
    // then 1, 0, 1), so a call that left v alone would fail.
    sim->EvaluateSysCondition(Bstr(text).Get(), &v);
    EXPECT_EQ(v, expected);
  }
  sim->SetModeSelect(true);
  sim->EvaluateSysCondition(Bstr(u"MSB").Get(), &v);
  EXPECT_EQ(v, 1);

  // 1 March 2024 10:00:05 after 29 February 2024 23:59:59.
  const DATE last = *DateFromParts(2024, 2, 29, 23, 59, 59), now = *DateFromParts(2024, 3, 1, 10, 0, 5);
  sim->SetTimes(last, now);
  LONG a = 0, b = 0;
  // Both come back as seconds since midnight: 23*3600 + 59*60 + 59 = 86399 and 10*3600 + 5 =
  // 36005.
  sim->GetSystemTime(&a, &b);
  EXPECT_EQ(a, 86399);
  EXPECT_EQ(b, 36005);
  // Days count from 1 and 2024 is a leap year: 31 + 29 = 60 for 29 February, and 1 March is 61.
  sim->GetSystemDayOffYear(&a, &b);
  EXPECT_EQ(a, 60);
  EXPECT_EQ(b, 61);
  LONG seconds = 3600;
  sim->SetSystemTime(&seconds);
  sim->GetSystemTime(&a, &b);
  EXPECT_EQ(b, 3600);
}
