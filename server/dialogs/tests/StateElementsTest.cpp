// The elements whose value is one of named states: flags, inputs and
// outputs; enumerations; week days. Their method ids, value texts, the
// conversion of older records that held state names, and their XML form.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "Recorders.h"
#include "ValueFixtures.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/server/Bool.h"
#include "kvo/server/Enum.h"
#include "kvo/server/Int.h"
#include "kvo/server/WeekDay.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CBool;
using kvo::server::CEnum;
using kvo::server::CWeekDay;
namespace elem = kvo::elem;

namespace {

// Tests elements whose value is the index of a named state, the names standing between bars in the
// IniString. The method tables give an element a run value, call a condition or an action by its
// id, with or without an operand, and compare the result, the run value left behind and the beeps;
// an id the element does not know gives 0 and one beep. Other tests feed in older records that
// hold a state name and expect its index, or write elements to XML and compare what is read back.
// Flags carry their state as a raw VT_BOOL word, which can be other than 0 or 1.
Variant BoolWord(SHORT w) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = w;
  return v;
}

// A flag with the run value `r` (the previous value equal).
ComPtr<CBool> Flag(SHORT r) {
  auto b = MakeObject<CBool>();
  b->SetIniString("|Fra|Til|");
  Variant init = BoolWord(0), run = BoolWord(r);
  b->ForceSetValues(&init, &run, nullptr);
  return b;
}

// Returns the raw word after checking the type. Converting to bool would make 1, 2 and -1 look
// alike, and the tests depend on telling them apart.
SHORT WordOf(const Variant& v) {
  EXPECT_EQ(v.vt, VT_BOOL);
  return v.boolVal;
}

TEST(Flag, ConditionMethodIds) {
  struct Case {
    LONG id;
    SHORT r;
    // The operand's run value; when empty, the method gets a null operand.
    std::optional<SHORT> p;
    LONG expected;
    int beeps;
  };
  // 10 is true when the flag is on and 20 when it is off. 30 is true when flag and operand are
  // equal, 40 when they differ: 1 against 0 gives 0 for 30 and 1 for 40. 30 without an operand is
  // false but does not beep, unlike the unknown ids 50 and -3.
  const Case cases[] = {
      {10, 1, {}, 1, 0}, {10, 0, {}, 0, 0},  {20, 0, {}, 1, 0},  {20, 1, {}, 0, 0}, {30, 1, 1, 1, 0},
      {30, 1, 0, 0, 0},  {30, 1, {}, 0, 0},  {40, 1, 0, 1, 0},   {40, 0, 0, 0, 0},  {155, 0, {}, 1, 0},
      {150, 0, {}, 0, 0}, {50, 1, 0, 0, 1},  {-3, 1, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto b = Flag(c.r);
    ComPtr<CBool> operand;
    if (c.p) operand = Flag(*c.p);
    Beeps beeps;
    // The result starts at a value no method gives, so an Evaluate that left it unwritten would be
    // noticed, also for an unknown id.
    LONG info = 0, counter = 10, result = -7;
    EXPECT_EQ(b->Evaluate(&info, c.id, operand ? operand->Self() : nullptr, &counter, &result), S_OK);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(Flag, ActionMethodIds) {
  struct Case {
    LONG id;
    SHORT r;
    std::optional<SHORT> p;
    SHORT expected;
    // What ExecuteMethod returns: true when the run value changed, false when it was already right
    // or the method could not apply.
    bool done;
    int beeps;
  };
  // 10 switches on and 20 switches off, and both leave the word 2 alone. 35 toggles: 0 becomes 1,
  // while 1 and 2 become 0. 30 copies the operand and 40 takes its opposite, so 40 with operand 1
  // turns 1 into 0 but reports no change when the flag is 0 already.
  const Case cases[] = {
      {10, 0, {}, 1, true, 0},  {10, 1, {}, 1, false, 0}, {10, 2, {}, 2, false, 0},  // neither off nor on
      {20, 1, {}, 0, true, 0},  {20, 0, {}, 0, false, 0}, {20, 2, {}, 2, false, 0},
      {35, 0, {}, 1, true, 0},  {35, 1, {}, 0, true, 0},  {35, 2, {}, 0, true, 0},
      {30, 0, 1, 1, true, 0},   {30, 1, 1, 1, false, 0},  {30, 0, {}, 0, false, 0},
      {40, 1, 1, 0, true, 0},   {40, 0, 1, 0, false, 0},  {40, 0, 0, 1, true, 0},
      {50, 0, {}, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto b = Flag(c.r);
    ComPtr<CBool> operand;
    if (c.p) operand = Flag(*c.p);
    Beeps beeps;
    EXPECT_EQ(b->ExecuteMethod(c.id, operand ? operand->Self() : nullptr), c.done);
    EXPECT_EQ(WordOf(b->RunValue()), c.expected);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(Flag, ValuesTextsAndIcon) {
  auto b = MakeObject<CBool>();
  // A new flag already has a VT_BOOL run value of 0, not an empty variant.
  EXPECT_EQ(WordOf(b->RunValue()), 0);
  b->SetIniString("|Fra|Til|");
  b->put_Value(Bstr(u"1").Get());
  EXPECT_EQ(b->ValueText(), "Til");
  EXPECT_EQ(b->LogSuffix(), " = Til");
  Variant init;
  b->GetInitValue(&init);
  EXPECT_EQ(WordOf(init), 1);
  // The reset reads the run value from the Value text.
  LONG word = elem::UpdateWordStart, counter = 10;
  b->Update(nullptr, nullptr, &word, &counter);
  EXPECT_EQ(WordOf(b->RunValue()), 1);
  Variant off = BoolWord(0);
  b->SetRunValue(&off);
  EXPECT_EQ(b->ValueText(), "Fra");
  // The offset is 1 for off and 2 for on.
  EXPECT_EQ(b->IconOffset(), 1);
  Variant on = BoolWord(1);
  b->SetRunValue(&on);
  EXPECT_EQ(b->IconOffset(), 2);

  // A new initial value goes to the Value text as its index.
  Variant two = BoolWord(-1);  // on, though not 1: the text says off
  EXPECT_EQ(b->SetInitValue(&two), S_OK);
  // The call takes the content out of the variant it is given, so the caller cannot use it again
  // afterwards.
  EXPECT_EQ(two.vt, VT_EMPTY);
  EXPECT_EQ(b->Value(), "0");
  Variant ini = BoolWord(-1), run = BoolWord(0);
  b->ForceSetValues(&ini, &run, nullptr);
  // The same word -1 becomes "1" here, whereas SetInitValue above stored "0" for it.
  EXPECT_EQ(b->Value(), "1");
  // Passing null for the third value makes the previous value follow the run value, here 0.
  EXPECT_EQ(WordOf(b->PrevValue()), 0);
  Variant min, max;
  b->GetMinValue(&min);
  b->GetMaxValue(&max);
  EXPECT_EQ(min.ToI4(), 0);
  EXPECT_EQ(max.ToI4(), 1);
}

TEST(Flag, OlderRecordsHeldTheStateName) {
  kvo::testing::TempDir dir("kvo-bool");
  struct Case {
    const char* version;
    const char* value;
    // Whether the record has the extra field at its end. The version 1 records go without it.
    bool withId;
    HRESULT hr;
    const char* valueAfter;
    const char* shown;
  };
  // In versions 1 and 2 the value is a state name and is replaced by its position: "On" is field 1
  // of "|Off|On|", and an unknown name gives -1. In version 3 it is an index already and is kept
  // as text. Version 4 is refused.
  const Case cases[] = {
      {"2", "On", true, S_OK, "1", "On"},
      {"1", "Off", false, S_OK, "0", "Off"},
      {"1", "Maybe", false, S_OK, "-1", "|Off|On|"},  // no such state: the whole IniString shows
      {"3", "1", true, S_OK, "1", "On"},
      // A state number past the largest int is past every state name.
      {"3", "088888888888888888888888888", true, S_OK, "088888888888888888888888888", ""},
      {"4", "1", true, E_FAIL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<std::string> fields = {c.version, "Pumpe", "", "|Off|On|", c.value, "", "17", "8", "0", "3", "0"};
    if (c.withId) fields.push_back("529");
    HRESULT hr = S_OK;
    auto e = ReadRecord(dir, kvo::server::CLSID_Bool, fields, &hr);
    EXPECT_EQ(hr, c.hr);
    // The refused version gives no element, so nothing is left to compare for it.
    if (!e) continue;
    auto& b = dynamic_cast<CBool&>(*kvo::server::AsBasic(e.Get()));
    EXPECT_EQ(b.Value(), c.valueAfter);
    EXPECT_EQ(b.ValueText(), c.shown);
    EXPECT_EQ(b.Type(), elem::TypeInput);
    const auto lines = RecordOf(e.Get());
    ASSERT_GE(lines.size(), 17u);
    EXPECT_EQ(lines[4], "3");
    EXPECT_EQ(lines[8], c.valueAfter);
  }
}

TEST(Flag, OnlyASystemInputSubscribesAtItsAddress) {
  struct Case {
    LONG type;
    ULONG flags;
    bool subscribes;
  };
  // Both conditions are needed: an input without the system flag does not subscribe, and neither
  // does a flag that has it.
  const Case cases[] = {{elem::TypeInput, elem::FlagSystemResource, true},
                        {elem::TypeInput, 0, false},
                        {elem::TypeFlag, elem::FlagSystemResource, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto sim = MakeObject<kvo::fakes::FakeSimulator>();
    auto module = MakeObject<kvo::server::CInt>();  // any parent with a MainType
    module->SetMainType(8);
    auto b = MakeObject<CBool>();
    b->SetType(c.type);
    b->SetMainType(3);
    b->put_flags(static_cast<LONG>(c.flags));
    // The parent has to be in place before SetSimPtr, because the address is worked out from it.
    module->InsertChild(b->Self(), nullptr);
    EXPECT_EQ(b->SetSimPtr(sim.Get()), S_OK);
    // The address is the parent's main type plus the input's own: 8 + 3 = 11.
    EXPECT_EQ(sim->Input(11), c.subscribes ? b->Self() : nullptr);
    EXPECT_EQ(sim->CallCount("Subscribe"), c.subscribes ? 1 : 0);
  }
}

TEST(Flag, XmlTagsOfFlagsInputsAndOutputs) {
  kvo::testing::TempDir dir("kvo-bool");
  const LONG types[] = {elem::TypeFlag, elem::TypeInput, elem::TypeOutput};
  // This vector keeps the elements alive; the other one holds plain pointers to them for
  // RoundTrip.
  std::vector<ComPtr<CBool>> made;
  std::vector<IBasic*> elements;
  for (LONG type : types) {
    auto b = MakeObject<CBool>();
    b->SetType(type);
    // The output gets another main type than the other two, so a reader that gave all three the
    // same number would fail below.
    b->SetMainType(type == elem::TypeOutput ? 1 : 10);
    b->SetText("Lampe");
    b->SetIniString("|Slukket|T\xE6ndt|");
    b->put_Value(Bstr(u"1").Get());
    made.push_back(b);
    elements.push_back(b->Self());
  }
  const auto trip = RoundTrip(dir, elements);
  // (Attributes equal to their tag's declared default are left out.)
  for (const char* tag : {"<resource_flag ", "<resource_input ", "<resource_output "})
    EXPECT_NE(trip.bytes.find(tag), std::string::npos) << tag;
  ASSERT_EQ(trip.read.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto& b = dynamic_cast<CBool&>(*kvo::server::AsBasic(trip.read[i].Get()));
    EXPECT_EQ(b.Type(), types[i]);
    EXPECT_EQ(b.MainType(), i == 2 ? 1 : 10);
    EXPECT_EQ(b.ValueText(), "T\xE6ndt");
  }
  // The tag of an integer is refused even though the method gets nothing to read.
  EXPECT_EQ(MakeObject<CBool>()->LoadXml(u"resource_integer", nullptr), E_FAIL);
}

// --- enumerations --------------------------------------------------------------------------

constexpr const char* kLevels = "|Av|Lav|H\xF8j|";

// The names are converted from ANSI because kLevels holds the byte F8. Three names make the
// indexes 0 to 2, with the initial state at 0 and the run state at r.
ComPtr<CEnum> Levels(LONG r) {
  auto e = MakeObject<CEnum>();
  e->put_IniString(Bstr::FromAnsi(kLevels).Get());
  Variant init(std::int32_t{0}), run(static_cast<std::int32_t>(r));
  e->ForceSetValues(&init, &run, nullptr);
  return e;
}

TEST(Enumeration, MethodIdsKeepToTheStates) {
  struct Case {
    // Chooses between ExecuteMethod and EvaluateMethod, since an id can mean different things in
    // the two: 10 moves to the first state as an action and asks for it as a condition.
    bool action;
    LONG id;
    LONG r;
    std::optional<LONG> p;
    LONG result;
    LONG after;
    int beeps;
  };
  // As actions, 84 steps up and stops at the last state, 87 steps down and stops at 0, 20 goes to
  // the last state and 10 to the first; without a change the result is 0. From state 1, 84 gives
  // 2, and from 2 it stays at 2. The conditions leave the run state as it was.
  const Case cases[] = {
      {true, 84, 2, {}, 0, 2, 0},  {true, 84, 1, {}, 1, 2, 0},  {true, 87, 0, {}, 0, 0, 0},
      {true, 87, 2, {}, 1, 1, 0},  {true, 20, 0, {}, 1, 2, 0},  {true, 20, 2, {}, 0, 2, 0},
      {true, 10, 2, {}, 1, 0, 0},  {true, 10, 0, {}, 0, 0, 0},  {true, 30, 0, 7, 1, 7, 0},  // no range check
      {true, 30, 1, 1, 0, 1, 0},   {true, 40, 1, {}, 0, 1, 1},
      {false, 10, 0, {}, 1, 0, 0}, {false, 20, 0, {}, 0, 0, 0}, {false, 155, 2, {}, 1, 2, 0},
      {false, 50, 2, 1, 1, 2, 0},  {false, 80, 2, 1, 0, 2, 0},  {false, 90, 2, {}, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.action ? "action " : "condition ") + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto e = Levels(c.r);
    EXPECT_EQ(e->LastIndex(), 2);
    // The operand needs a variable of its own: param is a plain pointer and must stay valid during
    // the call.
    auto operand = c.p ? Operand(*c.p) : ComPtr<kvo::server::CInt>();
    IBasic* param = SelfOf(operand);
    Beeps beeps;
    const bool result = c.action ? e->ExecuteMethod(c.id, param) : e->EvaluateMethod(c.id, param);
    EXPECT_EQ(result ? 1 : 0, c.result);
    EXPECT_EQ(e->RunValue().ToI4(), c.after);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(Enumeration, StatesValueAndTexts) {
  auto e = Levels(0);
  e->put_Value(Bstr(u"2").Get());
  EXPECT_EQ(e->ValueText(), "H\xF8j");
  // Fewer states: an initial state beyond them goes back to the first.
  e->put_Value(Bstr(u"5").Get());
  // 5 was accepted while there were three states. Setting new names counts them again, and with
  // two states the last index is 1, so the value falls back to 0.
  e->put_IniString(Bstr(u"|Ja|Nej|").Get());
  EXPECT_EQ(e->Value(), "0");
  EXPECT_EQ(e->LastIndex(), 1);
  EXPECT_EQ(e->ValueText(), "Ja");
  Variant max;
  e->GetMaxValue(&max);
  EXPECT_EQ(max.ToI4(), 1);
  Variant three(std::int32_t{3});
  e->SetInitValue(&three);
  // 3 lies past the last index 1, so it does not become the initial state.
  EXPECT_EQ(e->Value(), "0");

  struct Parse {
    const char16_t* text;
    LONG value;
  };
  // A number is read as an index. Text that is no number, and an empty text, give 0, still typed
  // VT_I4.
  for (const Parse& p : {Parse{u"2", 2}, Parse{u"H\u00F8j", 0}, Parse{u"", 0}}) {
    Bstr s(p.text);
    BSTR raw = s.Get();
    Variant v;
    e->GetValueFromString(&raw, &v);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.ToI4(), p.value);
  }
  Bstr one(u"1"), name;
  BSTR raw = one.Get();
  // This direction does use the names: the index text "1" gives the second state, "Nej".
  e->GetValueString(&raw, name.Out());
  EXPECT_EQ(name.Ansi(), "Nej");
}

TEST(Enumeration, OlderRecordsHeldTheStateName) {
  kvo::testing::TempDir dir("kvo-enum");
  struct Case {
    const char* version;
    const char* value;
    bool withId;
    const char* valueAfter;
  };
  // "Lav" is the second name and becomes 1, an unknown name becomes -1, and version 3 holds an
  // index that is kept.
  for (const Case& c : {Case{"1", "Lav", false, "1"}, Case{"2", "Ukendt", true, "-1"}, Case{"3", "2", true, "2"}}) {
    SCOPED_TRACE(c.version);
    std::vector<std::string> fields = {c.version, "Niveau", "", kLevels, c.value, "", "15", "15", "0", "0", "0"};
    if (c.withId) fields.push_back("783");
    auto e = ReadRecord(dir, kvo::server::CLSID_Enum, fields);
    ASSERT_TRUE(e);
    auto& en = dynamic_cast<CEnum&>(*kvo::server::AsBasic(e.Get()));
    EXPECT_EQ(en.Value(), c.valueAfter);
    // The states are counted when a record is read, so the last index is right without a further
    // call.
    EXPECT_EQ(en.LastIndex(), 2);
    EXPECT_EQ(RecordOf(e.Get())[4], "3");
  }
}

TEST(Enumeration, ALinkedEnumerationTakesItsLinksStates) {
  auto source = Levels(0);
  auto e = MakeObject<CEnum>();
  e->put_IniString(Bstr(u"|a|b|").Get());
  e->put_Link(source->Self());
  // The element takes over the link's IniString on this event, so the link must be set first.
  e->Event(kvo::sysevent::ProjectChanged);
  EXPECT_EQ(e->IniString(), kLevels);
  EXPECT_EQ(e->LastIndex(), 1);  // not counted again until asked

  // No property dialog of its own while the editor edits.
  EditRig rig;
  kvo::ui::ScriptedDriver driver;
  EXPECT_EQ(rig.Edit(e->Self()), E_FAIL);
  EXPECT_TRUE(driver.log().empty());
  EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());

  // A constant of the enumeration's type reads the states when shown.
  e->SetMainType(elem::MainTypeConstant);
  // 2 is past the last index 1 known so far. It gets its name because GetValueStr counts the new
  // states first, after which the last index is 2.
  e->SetValueText("2");
  Bstr shown;
  e->GetValueStr(shown.Out());
  EXPECT_EQ(shown.Ansi(), "H\xF8j");
  EXPECT_EQ(e->LastIndex(), 2);
}

TEST(Enumeration, XmlForm) {
  kvo::testing::TempDir dir("kvo-enum");
  auto e = Levels(0);
  e->SetText("Niveau");
  e->put_Value(Bstr(u"1").Get());
  const auto trip = RoundTrip(dir, {e->Self()});
  EXPECT_NE(trip.bytes.find("<resource_enum "), std::string::npos);
  ASSERT_EQ(trip.read.size(), 1u);
  auto& read = dynamic_cast<CEnum&>(*kvo::server::AsBasic(trip.read[0].Get()));
  EXPECT_EQ(read.Value(), "1");
  EXPECT_EQ(read.ValueText(), "Lav");
  // The state names travel in the file and are counted on reading, otherwise the index 1 could not
  // be shown as "Lav".
  EXPECT_EQ(read.LastIndex(), 2);
  EXPECT_EQ(read.MainType(), elem::TypeEnum);
}

// --- week days ------------------------------------------------------------------------------

constexpr const char* kDays = "|mandag|tirsdag|onsdag|torsdag|fredag|l\xF8rdag|s\xF8ndag|";

// Indexes run from 0 for mandag to 6 for søndag. The simulator supplies the calendar and may be
// null for tests that do not ask for the current day.
ComPtr<CWeekDay> Day(LONG r, kvo::fakes::FakeSimulator* sim) {
  auto d = MakeObject<CWeekDay>();
  d->SetIniString(kDays);
  Variant init(std::int32_t{0}), run(static_cast<std::int32_t>(r));
  d->ForceSetValues(&init, &run, nullptr);
  d->SetSimPtr(sim);
  return d;
}

TEST(WeekDay, MethodIdsAgainstTheSimulatedCalendar) {
  const DATE wednesday = At(2026, 12, 16, 12);
  // These two lie one second apart, on either side of midnight.
  const DATE sunday = At(2026, 12, 20, 23, 59, 59), monday = At(2026, 12, 21);
  struct Case {
    bool action;
    LONG id;
    LONG r;
    // The simulator's previous and current time. A condition on the change of day needs both.
    DATE last, now;
    LONG result;
    LONG after;
    int beeps;
  };
  // Wednesday is index 2, so with day 4 the ids 45 and 65 are true and 55 and 75 false. 10 asks
  // whether today is the day. 5 is true just as the day begins: from Sunday to Monday it holds for
  // 0 but not for 6, and with both times on Monday it is false. As an action, 10 stores today's
  // index, 6 on Sunday. 155 is false without a beep, so it is a known id.
  const Case cases[] = {
      {false, 45, 4, wednesday, wednesday, 1, 4, 0}, {false, 65, 4, wednesday, wednesday, 1, 4, 0},
      {false, 55, 4, wednesday, wednesday, 0, 4, 0}, {false, 75, 4, wednesday, wednesday, 0, 4, 0},
      {false, 10, 2, wednesday, wednesday, 1, 2, 0}, {false, 5, 0, sunday, monday, 1, 0, 0},
      {false, 5, 0, monday, monday, 0, 0, 0},        {false, 5, 6, sunday, monday, 0, 6, 0},
      {false, 155, 0, monday, monday, 0, 0, 0},      {false, 20, 0, monday, monday, 0, 0, 1},
      {true, 10, 0, sunday, sunday, 1, 6, 0},        {true, 10, 6, sunday, sunday, 0, 6, 0},
      {true, 40, 0, sunday, sunday, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.action ? "action " : "condition ") + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto sim = MakeObject<kvo::fakes::FakeSimulator>();
    sim->SetTimes(c.last, c.now);
    auto d = Day(c.r, sim.Get());
    Beeps beeps;
    const bool result = c.action ? d->ExecuteMethod(c.id, nullptr) : d->EvaluateMethod(c.id, nullptr);
    EXPECT_EQ(result ? 1 : 0, c.result);
    EXPECT_EQ(d->RunValue().ToI4(), c.after);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(WeekDay, ValuesRecordsAndXml) {
  auto d = Day(0, nullptr);
  Variant seven(std::int32_t{7});
  d->SetInitValue(&seven);
  // 7 is past søndag at index 6 and leaves the value at 0, whereas 4 is taken below.
  EXPECT_EQ(d->Value(), "0");
  Variant four(std::int32_t{4});
  d->SetInitValue(&four);
  EXPECT_EQ(d->ValueText(), "fredag");
  d->SetIniString("|ma|ti|");
  Variant max;
  d->GetMaxValue(&max);
  EXPECT_EQ(max.ToI4(), 6);  // whatever the names

  kvo::testing::TempDir dir("kvo-weekday");
  auto e = ReadRecord(dir, kvo::server::CLSID_WeekDay,
                      {"1", "Dag", "", kDays, "onsdag", "", "9", "9", "0", "0", "0"});
  ASSERT_TRUE(e);
  // The old record held "onsdag", the third name, which is converted to its index 2.
  EXPECT_EQ(kvo::server::AsBasic(e.Get())->Value(), "2");

  auto x = Day(0, nullptr);
  x->put_Value(Bstr(u"6").Get());
  const auto trip = RoundTrip(dir, {x->Self()});
  EXPECT_NE(trip.bytes.find("<resource_weekday "), std::string::npos);
  ASSERT_EQ(trip.read.size(), 1u);
  auto& read = dynamic_cast<CWeekDay&>(*kvo::server::AsBasic(trip.read[0].Get()));
  // The last day, index 6, comes back with its name, so the names are stored in the file too.
  EXPECT_EQ(read.ValueText(), "s\xF8ndag");
  EXPECT_EQ(read.MainType(), elem::TypeWeekDay);
}

}  // namespace
