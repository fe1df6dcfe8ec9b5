// The elements of time: the time of day, the date and the timer. Their
// method ids against the simulated clock and calendar (the two steps that
// wrap, midnight and New Year, included), the value texts in their display
// formats, the XML parts of the Value text, the timer's ticks, and the
// time control with its milliseconds field.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "Recorders.h"
#include "ValueFixtures.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Date.h"
#include "kvo/server/Int.h"
#include "kvo/server/Module.h"
#include "kvo/server/Timer.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CClock;
using kvo::server::CDate;
using kvo::server::CMyTimer;
using kvo::server::TimerState;
namespace elem = kvo::elem;
namespace ui = kvo::ui;

namespace {

// The spelling has to stay as it is, because the box texts are compared letter for letter. The
// clock's actions and the timer's conditions use this form, while the timer's actions use the
// correctly spelt one.
constexpr const char* kMisspelt = "Denne funktion er ikke implmenteret";

// A DATE counts days, with the time of day as the fraction. The divisor is a floating-point number
// on purpose: 28810 / 86400.0 gives about 0.333, where a division of integers would give 0 and
// lose the time.
DATE SecondsToDate(DATE day, LONG seconds) { return day + seconds / 86400.0; }

// --- the time of day ---------------------------------------------------------------------

ComPtr<CClock> TimeOfDay(LONG r, kvo::fakes::FakeSimulator* sim) {
  // The initial value stays 0 and only the run value is r, so a result that follows r cannot have
  // come from the initial value. A clock has no state, hence the null third argument.
  auto c = MakeObject<CClock>();
  Variant init(std::int32_t{0}), run(static_cast<std::int32_t>(r));
  c->ForceSetValues(&init, &run, nullptr);
  c->SetSimPtr(sim);
  return c;
}

TEST(TimeOfDay, ConditionsAgainstTheSimulatedClock) {
  struct Case {
    LONG id;
    LONG r;
    LONG last, now;  // seconds after midnight
    // Empty means that the method is called with a null operand.
    std::optional<LONG> p;
    LONG expected;
  };
  // Id 10 asks whether the step from last to now passed r, with last left out and now included:
  // 28810 holds for 28800 to 28810, but 28800 does not, as it belongs to the step before. Across
  // midnight, 86395 to 5, the passed values are those above 86395 and those up to 5, so 86398, 3
  // and 0 hold while 86395 and 100 do not. Ids 45 to 75 in the table compare r with now, and ids
  // 30 to 80 that carry an operand compare r with it.
  const Case cases[] = {
      {10, 28810, 28800, 28810, {}, 1}, {10, 28800, 28800, 28810, {}, 0},
      // A step across midnight passes the last seconds of the day and the first of the next.
      {10, 86398, 86395, 5, {}, 1},     {10, 3, 86395, 5, {}, 1},          {10, 0, 86395, 5, {}, 1},
      {10, 86395, 86395, 5, {}, 0},     {10, 100, 86395, 5, {}, 0},
      {45, 100, 0, 200, {}, 1},         {55, 100, 0, 200, {}, 0},          {65, 200, 0, 200, {}, 1},
      {75, 200, 0, 200, {}, 1},         {75, 199, 0, 200, {}, 0},          {30, 5, 0, 0, 5, 1},
      {50, 5, 0, 0, 4, 1},              {60, 5, 0, 0, 4, 0},               {70, 5, 0, 0, 5, 1},
      {80, 5, 0, 0, 6, 1},              {155, 5, 0, 0, {}, 1},             {150, 5, 0, 0, {}, 0},
  };
  const DATE day = At(2026, 12, 17);
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r) + " last " + std::to_string(c.last));
    auto sim = MakeObject<kvo::fakes::FakeSimulator>();
    // A now smaller than last means the step crossed midnight, so now is put on the following day:
    // 86395 to 5 becomes 17 December 23:59:55 to 18 December 00:00:05. Without the added day the
    // simulated time would run backwards.
    sim->SetTimes(SecondsToDate(day, c.last), SecondsToDate(day + (c.now < c.last ? 1 : 0), c.now));
    auto clock = TimeOfDay(c.r, sim.Get());
    auto operand = c.p ? Operand(*c.p) : ComPtr<kvo::server::CInt>();
    // The recorder has to exist before the call, so that a box shown by the method lands in its
    // list.
    Boxes boxes;
    EXPECT_EQ(clock->EvaluateMethod(c.id, SelfOf(operand)) ? 1 : 0, c.expected);
    EXPECT_TRUE(boxes.shown.empty());
  }
}

TEST(TimeOfDay, ActionsWrapAroundTheDay) {
  struct Case {
    LONG id;
    LONG r;
    std::optional<LONG> p;
    LONG expected;
    // The return value of the method, which is not the same as a changed value: adding 86400 to 5
    // gives 5 again and still returns true.
    bool done;
    bool box;
  };
  // Sums are taken round the day of 86400 seconds: 86000 + 1000 = 87000 becomes 600, and 10 - 20 =
  // -10 becomes 86390. Subtracting -90 from 5 adds, giving 95. Ids 10 and 30 copy the clock's time
  // and the operand, and return false when the value was already there. Id 40 returns false even
  // in the row where the value goes from 1 to 0.
  const Case cases[] = {
      {90, 86000, 1000, 600, true, false},   {100, 10, 20, 86390, true, false},  {90, 5, 86400, 5, true, false},
      {100, 5, -90, 95, true, false},        {30, 5, 7, 7, true, false},         {30, 7, 7, 7, false, false},
      {10, 5, {}, 3600, true, false},        {10, 3600, {}, 3600, false, false}, {25, 5, {}, 5, false, false},
      {40, 1, 1, 0, false, false},           {40, 0, 1, 0, false, false},        {45, 5, {}, 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto sim = MakeObject<kvo::fakes::FakeSimulator>();
    // Now is one o'clock, which is the 3600 expected of id 10.
    sim->SetTimes(At(2026, 12, 17, 0, 59, 59), At(2026, 12, 17, 1));
    auto clock = TimeOfDay(c.r, sim.Get());
    auto operand = c.p ? Operand(*c.p) : ComPtr<kvo::server::CInt>();
    Boxes boxes;
    EXPECT_EQ(clock->ExecuteMethod(c.id, SelfOf(operand)), c.done);
    EXPECT_EQ(clock->RunValue().ToI4(), c.expected);
    ASSERT_EQ(boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes.shown[0].text, kMisspelt);
      // The clock's box has the OK button and no icon; the timer's box adds the exclamation icon.
      EXPECT_EQ(boxes.shown[0].flags, static_cast<unsigned>(kvo::server::MbOk));
    }
  }
}

TEST(TimeOfDay, SettingTheSimulatedClock) {
  auto sim = MakeObject<kvo::fakes::FakeSimulator>();
  sim->SetTimes(At(2026, 12, 17, 8), At(2026, 12, 17, 8));
  auto clock = TimeOfDay(3600, sim.Get());
  // Id 200 works the other way round: the element's run value is written to the simulator's clock,
  // and the element keeps its own value.
  EXPECT_TRUE(clock->ExecuteMethod(200, nullptr));
  LONG last = 0, now = 0;
  sim->GetSystemTime(&last, &now);
  EXPECT_EQ(now, 3600);
  DATE l = 0, n = 0;
  sim->GetSystemDateTime(&l, &n);
  // The cast cuts off the fraction, which is the time of day, so only the day numbers are
  // compared.
  EXPECT_EQ(static_cast<long>(n), static_cast<long>(At(2026, 12, 17)));  // the same day
  EXPECT_EQ(clock->RunValue().ToI4(), 3600);
}

TEST(TimeOfDay, TextsInTheDisplayFormat) {
  struct Case {
    const char* format;
    const char* value;
    const char* shown;
  };
  // A clock holds no date, so a format that asks for weekday and month gets a fixed day, a
  // Saturday 1 January. The Danish letter in the expected text is a single byte, and its escape
  // ends at the r because r is not a hexadecimal digit.
  const Case cases[] = {
      {"%H:%M", "083005", "08:30"},
      {"%H:%M:%S", "0830", "00:00:00"},  // not six characters: midnight
      {"", "083005", ""},
      {"kl. %#H.%M %Q %", "083005", "kl. 8.30 %Q %"},  // what the table lacks stays as it stands
      {"%A %d. %B", "120000", "l\xF8rdag 01. januar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto clock = MakeObject<CClock>();
    clock->SetIniString(c.format);
    clock->put_Value(Bstr::FromAnsi(c.value).Get());
    EXPECT_EQ(clock->ValueText(), c.shown);
  }
  auto clock = MakeObject<CClock>();
  clock->SetIniString("%H:%M:%S");
  EXPECT_EQ(clock->Value(), "000000");
  // 45296 is 12 * 3600 + 34 * 60 + 56, so the Value text, six digits without separators, becomes
  // 123456.
  Variant seconds(std::int32_t{45296});
  clock->SetInitValue(&seconds);
  EXPECT_EQ(clock->Value(), "123456");
  EXPECT_EQ(clock->ValueText(), "12:34:56");
  // 3661 seconds are one hour, one minute and one second. Once a run value is set, both the shown
  // text and the log suffix follow it.
  Variant run(std::int32_t{3661});
  clock->SetRunValue(&run);
  EXPECT_EQ(clock->ValueText(), "01:01:01");
  EXPECT_EQ(clock->LogSuffix(), " = 01:01:01");
  Variant max;
  clock->GetMaxValue(&max);
  // The maximum is a full day, one more than the last second, 86399.
  EXPECT_EQ(max.ToI4(), 86400);
}

TEST(TimeOfDay, XmlPartsOfTheValueText) {
  kvo::testing::TempDir dir("kvo-clock");
  auto clock = MakeObject<CClock>();
  clock->SetText("Start");
  clock->SetIniString("%H:%M");
  clock->put_Value(Bstr(u"071502").Get());
  // The value is written in parts, as hour, minute and second, and not as an inivalue attribute.
  // The display format has to survive as well, since the text read back is 07:15.
  const auto trip = RoundTrip(dir, {clock->Self()});
  EXPECT_NE(trip.bytes.find("<resource_time "), std::string::npos);
  ASSERT_EQ(trip.read.size(), 1u);
  EXPECT_EQ(kvo::server::AsBasic(trip.read[0].Get())->Value(), "071502");
  EXPECT_EQ(dynamic_cast<CClock&>(*kvo::server::AsBasic(trip.read[0].Get())).ValueText(), "07:15");
  EXPECT_EQ(trip.bytes.find("inivalue"), std::string::npos);

  // An hour of three digits would shift the others: the Value text stays.
  const auto read = ReadProject(dir, ProjectWith("<resource_time id=\"_0x10d\" hour=\"100\" minute=\"1\" second=\"2\"/>"
                                                 "<resource_time id=\"_0x20d\" hour=\"9\" minute=\"1\" second=\"2\"/>"));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(kvo::server::AsBasic(read[0].Get())->Value(), "000000");
  EXPECT_EQ(kvo::server::AsBasic(read[1].Get())->Value(), "090102");
}

// --- the date --------------------------------------------------------------------------------

ComPtr<CDate> DateElement(DATE r, kvo::fakes::FakeSimulator* sim) {
  // The operand of a comparison is made with a null simulator, since only its value is wanted; the
  // element under test gets the simulator that supplies last and now.
  auto d = MakeObject<CDate>();
  Variant init = Variant::Date(At(2000, 1, 1)), run = Variant::Date(r);
  d->ForceSetValues(&init, &run, nullptr);
  d->SetSimPtr(sim);
  return d;
}

TEST(Date, ConditionsCompareDayAndMonthOnly) {
  // The two sides of New Year are one second apart, which makes the shortest step that changes
  // day, month and year together.
  const DATE dec31 = At(2025, 12, 31, 23, 59, 59), jan1 = At(2026, 1, 1);
  struct Case {
    LONG id;
    DATE r;
    DATE last, now;
    std::optional<DATE> p;
    LONG expected;
    // An unknown method id makes the date beep, where the clock shows a box.
    int beeps;
  };
  // The year plays no part: 2 June 2000 counts as later than 1 June 2026 for ids 75 and 50, though
  // as whole dates it is 26 years earlier. Id 10 holds for a day entered in the step, so going
  // from 1 June 23:59 to 2 June holds for 2 June and not for 1 June. Id 15 holds for the whole of
  // the present day, still at 23:59. Id 20 is refused silently, while id 25 beeps.
  const Case cases[] = {
      {30, At(1999, 12, 24), jan1, jan1, At(2005, 12, 24, 13), 1, 0},
      {30, At(1999, 12, 24), jan1, jan1, At(1999, 12, 25), 0, 0},
      {10, At(2000, 6, 2), At(2026, 6, 1, 23, 59), At(2026, 6, 2), {}, 1, 0},
      {10, At(2000, 6, 1), At(2026, 6, 1, 23, 59), At(2026, 6, 2), {}, 0, 0},
      // The step across New Year reaches 1 January, not 31 December.
      {10, At(2000, 1, 1), dec31, jan1, {}, 1, 0},
      {10, At(2000, 12, 31), dec31, jan1, {}, 0, 0},
      {10, At(2000, 6, 15), dec31, jan1, {}, 0, 0},
      {15, At(1990, 1, 1), jan1, At(2026, 1, 1, 23, 59), {}, 1, 0},
      {45, At(2000, 5, 1), jan1, At(2026, 6, 1), {}, 1, 0},
      {55, At(2000, 5, 1), jan1, At(2026, 6, 1), {}, 0, 0},
      {65, At(2000, 6, 1), jan1, At(2026, 6, 1), {}, 1, 0},
      {75, At(2000, 6, 2), jan1, At(2026, 6, 1), {}, 1, 0},
      {50, At(2000, 6, 2), jan1, jan1, At(2026, 6, 1), 1, 0},
      {60, At(2000, 6, 2), jan1, jan1, At(2026, 6, 1), 0, 0},
      {20, At(2000, 6, 2), jan1, jan1, {}, 0, 0},
      {155, At(2000, 6, 2), jan1, jan1, {}, 1, 0},
      {25, At(2000, 6, 2), jan1, jan1, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto sim = MakeObject<kvo::fakes::FakeSimulator>();
    sim->SetTimes(c.last, c.now);
    auto d = DateElement(c.r, sim.Get());
    // A null operand element has to be turned into a null pointer here, because Self cannot be
    // called through an empty ComPtr.
    auto operand = c.p ? DateElement(*c.p, nullptr) : ComPtr<CDate>();
    Beeps beeps;
    EXPECT_EQ(d->EvaluateMethod(c.id, operand ? operand->Self() : nullptr) ? 1 : 0, c.expected);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(Date, ActionsCopyWholeDates) {
  auto sim = MakeObject<kvo::fakes::FakeSimulator>();
  const DATE now = At(2026, 3, 5, 14, 30);
  sim->SetTimes(now, now);
  auto d = DateElement(At(2000, 1, 1), sim.Get());
  EXPECT_TRUE(d->ExecuteMethod(10, nullptr));
  EXPECT_EQ(d->RunValue().date, now);  // with its time of day
  // The run value already equals now, so a second copy changes nothing and returns false.
  EXPECT_FALSE(d->ExecuteMethod(10, nullptr));
  auto midnight = DateElement(At(2026, 3, 5), nullptr);
  EXPECT_TRUE(d->EvaluateMethod(30, midnight->Self()));  // keys only
  // Condition 30 finds the two dates equal by day and month, yet action 30 still has work to do:
  // 14:30 differs from midnight. Comparing by day and month in the action too would leave the old
  // time of day in place.
  EXPECT_TRUE(d->ExecuteMethod(30, midnight->Self()));   // whole values differ
  EXPECT_EQ(d->RunValue().date, At(2026, 3, 5));
  // Counting starts after the actions that succeed. Ids 40 and 20 return false without a sound,
  // and id 50 adds the one beep.
  Beeps beeps;
  EXPECT_FALSE(d->ExecuteMethod(40, nullptr));
  EXPECT_FALSE(d->ExecuteMethod(20, nullptr));
  EXPECT_EQ(beeps.count, 0);
  EXPECT_FALSE(d->ExecuteMethod(50, nullptr));
  EXPECT_EQ(beeps.count, 1);
}

TEST(Date, ValueTextsAndConversions) {
  auto d = MakeObject<CDate>();
  // The Value text is day, month and year without separators, two, two and four digits.
  EXPECT_EQ(d->Value(), "01012000");
  d->SetIniString("%#d. %B");
  d->put_Value(Bstr(u"24121999").Get());
  EXPECT_EQ(d->ValueText(), "24. december");
  LONG y = 0, m = 0, day = 0;
  d->GetDateParts(&y, &m, &day);
  EXPECT_EQ(y, 1999);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(day, 24);
  d->put_Value(Bstr(u"2412").Get());  // not eight characters: 1 January 2000
  EXPECT_EQ(d->ValueText(), "1. januar");

  // These conversions need only the day and month, so four characters do here although put_Value
  // wants eight. A year in the text is dropped: 31122005 and 3112 both give 31 December 2000. The
  // shown string uses the element's own format, set above.
  for (const char16_t* text : {u"31122005", u"3112"}) {
    Bstr s(text);
    BSTR raw = s.Get();
    Variant v;
    d->GetValueFromString(&raw, &v);
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_EQ(v.date, At(2000, 12, 31));
    Bstr shown;
    d->GetValueString(&raw, shown.Out());
    EXPECT_EQ(shown.Ansi(), "31. december");
  }
  Variant run = Variant::Date(At(1999, 12, 24));
  d->SetRunValue(&run);
  // Another year and another hour still count as equal, the same rule as in the conditions.
  Variant other = Variant::Date(At(2005, 12, 24, 8));
  LONG equal = 0;
  d->IsValueEqual(&other, &equal);
  EXPECT_EQ(equal, 1);
  Variant init = Variant::Date(At(2026, 7, 9));
  d->SetInitValue(&init);
  EXPECT_EQ(d->Value(), "09072026");
  Variant min, max;
  d->GetMinValue(&min);
  d->GetMaxValue(&max);
  EXPECT_EQ(min.date, At(1900, 1, 1));
  EXPECT_EQ(max.date, At(3000, 1, 1));
}

TEST(Date, XmlPartsAndRecords) {
  kvo::testing::TempDir dir("kvo-date");
  auto d = MakeObject<CDate>();
  d->SetIniString("%d-%m");
  d->put_Value(Bstr(u"05032026").Get());
  const auto trip = RoundTrip(dir, {d->Self()});
  EXPECT_NE(trip.bytes.find("<resource_date "), std::string::npos);
  ASSERT_EQ(trip.read.size(), 1u);
  EXPECT_EQ(kvo::server::AsBasic(trip.read[0].Get())->Value(), "05032026");
  // A year of five digits would shift the eight-character text, so the date falls back to its
  // default, 1 January 2000, instead of being cut.
  const auto read = ReadProject(dir, ProjectWith("<resource_date id=\"_0x10e\" year=\"10000\" month=\"1\" day=\"2\"/>"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(kvo::server::AsBasic(read[0].Get())->Value(), "01012000");

  HRESULT hr = S_OK;
  // The format and the value are both taken from the record, which the text 24/12 shows: %d/%m
  // applied to 24121999.
  auto e = ReadRecord(dir, kvo::server::CLSID_Date, {"1", "Dag", "", "%d/%m", "24121999", "", "14", "14", "0", "0", "0"},
                      &hr);
  ASSERT_TRUE(e) << hr;
  EXPECT_EQ(dynamic_cast<CDate&>(*kvo::server::AsBasic(e.Get())).ValueText(), "24/12");
  EXPECT_EQ(RecordOf(e.Get())[4], "2");
  // Unlike the record above, this one opens with 3, has no format and carries a twelfth field. The
  // read must report failure through hr.
  ReadRecord(dir, kvo::server::CLSID_Date, {"3", "Dag", "", "", "24121999", "", "14", "14", "0", "0", "0", "1"}, &hr);
  EXPECT_EQ(hr, E_FAIL);
}

// --- the timer --------------------------------------------------------------------------------

ComPtr<CMyTimer> Timer(LONG r, TimerState state = TimerState::Stopped) {
  auto t = MakeObject<CMyTimer>();
  // The third value is the timer's state, passed as its integer.
  Variant init(std::int32_t{0}), run(static_cast<std::int32_t>(r)), s(static_cast<std::int32_t>(state));
  t->ForceSetValues(&init, &run, &s);
  return t;
}

void Tick(CMyTimer& t, LONG ms) {
  Variant elapsed(static_cast<std::int32_t>(ms));
  // The update word tells Update what kind of call it is; with the tick word the variant holds the
  // milliseconds that have passed. The ASSERT below leaves only this function when it fails, so
  // the calling test would go on.
  LONG word = elem::UpdateWordTick, counter = 2000;
  ASSERT_EQ(t.Update(nullptr, &elapsed, &word, &counter), S_OK);
  EXPECT_EQ(counter, 2000);  // ticks do not count as steps
}

TEST(Timer, TicksCountAndStopAtTheEnds) {
  // The first tick takes 1500 to 500. The second would give -500, so the value stops at 0 and the
  // timer goes to Stopped by itself, which also takes the icon offset from 1 back to 0.
  auto down = Timer(1500, TimerState::Down);
  Tick(*down, 1000);
  EXPECT_EQ(down->RunValue().ToI4(), 500);
  EXPECT_EQ(down->IconOffset(), 1);
  Tick(*down, 1000);
  EXPECT_EQ(down->RunValue().ToI4(), 0);
  EXPECT_EQ(down->State(), TimerState::Stopped);
  EXPECT_TRUE(down->EvaluateMethod(220, nullptr));
  EXPECT_EQ(down->IconOffset(), 0);

  // Counting up mirrors this: the step would reach 86399500, but the value ends at kTimerMax and
  // the timer stops.
  auto up = Timer(86398500, TimerState::Up);
  Tick(*up, 1000);
  EXPECT_EQ(up->RunValue().ToI4(), kvo::server::kTimerMax);
  EXPECT_EQ(up->State(), TimerState::Stopped);

  // A stopped timer receives the tick and keeps its value.
  auto stopped = Timer(700);
  Tick(*stopped, 1000);
  EXPECT_EQ(stopped->RunValue().ToI4(), 700);
}

TEST(Timer, PassedHoldsInTheStepThatPassedTheOperand) {
  struct Case {
    TimerState state;
    LONG prev, r, p;
    bool holds;
  };
  // Counting down, id 30 holds when the previous value is above the operand and the new one is at
  // or below it: 1200 to 900 passes 1000, while 1000 to 900 does not, because 1000 was reached in
  // the step before. Counting up is the mirror image, so 900 to 1000 holds and 1000 to 1100 does
  // not. A stopped timer passes nothing.
  const Case cases[] = {
      {TimerState::Down, 1200, 900, 1000, true}, {TimerState::Down, 1000, 900, 1000, false},
      {TimerState::Down, 1200, 1000, 1000, true}, {TimerState::Up, 900, 1000, 1000, true},
      {TimerState::Up, 1000, 1100, 1000, false}, {TimerState::Stopped, 1200, 900, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prev) + " -> " + std::to_string(c.r));
    // The timer is made with the earlier value, and SetRunValue then moves it to the previous
    // value. Setting r directly through ForceSetValues would skip the step that the condition
    // looks for.
    auto t = Timer(c.prev, c.state);
    Variant run(static_cast<std::int32_t>(c.r));
    t->SetRunValue(&run);
    EXPECT_EQ(t->EvaluateMethod(30, Operand(c.p)->Self()), c.holds);
  }
}

TEST(Timer, MethodIds) {
  struct Case {
    bool action;
    LONG id;
    LONG r;
    TimerState state;
    std::optional<LONG> p;
    LONG result;
    LONG after;
    TimerState stateAfter;
    // Null means that no box may be shown.
    const char* box;
  };
  const auto S = TimerState::Stopped, U = TimerState::Up, D = TimerState::Down;
  // Id 10 resets to 0 and id 25 puts back the initial value. Adding stops at the top, 86398000 +
  // 5000 giving 86399000, and subtracting stops at 0, but id 30 copies 90000000 as it is, beyond
  // that top. Ids 200, 210 and 220 only switch the state to up, down and stopped, and return false
  // although the state changes. Action 40 flips the lowest bit in both rows and leaves the rest: 1
  // becomes 0, and 0x10000 becomes 0x10001. As conditions, the same three ids ask for the state
  // instead of setting it.
  const Case cases[] = {
      {true, 10, 5, S, {}, 1, 0, S, nullptr},          {true, 10, 0, S, {}, 0, 0, S, nullptr},
      {true, 25, 5, S, {}, 1, 90500, S, nullptr},      {true, 30, 5, S, 90000000, 1, 90000000, S, nullptr},
      {true, 90, 5, S, 0, 1, 5, S, nullptr},           {true, 90, 86398000, S, 5000, 1, 86399000, S, nullptr},
      {true, 100, 5, S, 10, 1, 0, S, nullptr},         {true, 190, 90500, S, {}, 1, 90500, D, nullptr},
      {true, 190, 90500, D, {}, 0, 90500, D, nullptr}, {true, 200, 5, S, {}, 0, 5, U, nullptr},
      {true, 210, 5, U, {}, 0, 5, D, nullptr},         {true, 220, 5, D, {}, 0, 5, S, nullptr},
      {true, 40, 1, S, 1, 1, 0, S, nullptr},           {true, 40, 0x10000, S, 0, 1, 0x10001, S, nullptr},
      {true, 45, 5, S, {}, 0, 5, S, "Denne funktion er ikke implementeret"},
      {false, 10, 0, S, {}, 1, 0, S, nullptr},         {false, 200, 0, U, {}, 1, 0, U, nullptr},
      {false, 210, 0, U, {}, 0, 0, U, nullptr},        {false, 50, 6, S, 5, 1, 6, S, nullptr},
      {false, 80, 6, S, 5, 0, 6, S, nullptr},          {false, 155, 6, S, {}, 1, 6, S, nullptr},
      {false, 20, 6, S, {}, 0, 6, S, kMisspelt},       {false, 40, 6, S, 6, 0, 6, S, kMisspelt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.action ? "action " : "condition ") + std::to_string(c.id) + " r " + std::to_string(c.r));
    auto t = Timer(c.r, c.state);
    // The text reads as hours, minutes, seconds and three digits of milliseconds. Setting it
    // changes the initial value and leaves the run value at c.r, which is why many rows can expect
    // 5 afterwards.
    t->put_Value(Bstr(u"000130500").Get());  // the initial value 90 500
    Boxes boxes;
    auto operand = c.p ? Operand(*c.p) : ComPtr<kvo::server::CInt>();
    IBasic* param = SelfOf(operand);
    const bool result = c.action ? t->ExecuteMethod(c.id, param) : t->EvaluateMethod(c.id, param);
    EXPECT_EQ(result ? 1 : 0, c.result);
    EXPECT_EQ(t->RunValue().ToI4(), c.after);
    EXPECT_EQ(t->State(), c.stateAfter);
    ASSERT_EQ(boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes.shown[0].text, c.box);
      EXPECT_EQ(boxes.shown[0].flags, static_cast<unsigned>(kvo::server::MbOk | kvo::server::MbIconExclamation));
    }
  }
}

TEST(Timer, StartingAndStoppingNeitherLogsNorPropagates) {
  auto sim = MakeObject<kvo::fakes::FakeSimulator>();
  sim->SetLogging(true);
  auto t = Timer(5);
  t->SetText("Forsinkelse");
  t->SetSimPtr(sim.Get());
  // These three ids return false from ExecuteMethod, and Execute then writes no log line.
  for (LONG id : {200, 210, 220}) {
    LONG info = 0, counter = 100;
    EXPECT_EQ(t->Execute(&info, id, nullptr, &counter), S_OK);
  }
  EXPECT_TRUE(sim->Log().empty());
  LONG info = 0, counter = 100;
  // Resetting 5 to 0 does change the value, so exactly one line is logged. The previous value is 0
  // as well and not 5, so after an action the two agree and no step is left behind for condition
  // 30 to find.
  t->Execute(&info, 10, nullptr, &counter);
  ASSERT_EQ(sim->Log().size(), 1u);
  EXPECT_EQ(t->PrevValue().ToI4(), 0);
}

TEST(Timer, ValueTextAndShownForm) {
  auto t = MakeObject<CMyTimer>();
  EXPECT_EQ(t->Value(), "000000000");
  // The X in the format stands for the milliseconds, written with three digits.
  t->SetIniString("%H:%M:%S,X");
  t->put_Value(Bstr(u"000130500").Get());
  // The start word makes Update copy the initial value to the run value, here 90500.
  LONG word = elem::UpdateWordStart, counter = 10;
  t->Update(nullptr, nullptr, &word, &counter);
  EXPECT_EQ(t->RunValue().ToI4(), 90500);
  EXPECT_EQ(t->ValueText(), "00:01:30,500");
  EXPECT_EQ(t->LogSuffix(), " = 00:01:30,500");
  Variant init(std::int32_t{90500});
  t->SetInitValue(&init);
  EXPECT_EQ(t->Value(), "000130500");
  t->put_Value(Bstr(u"0001305").Get());  // not nine characters
  EXPECT_EQ(t->ValueText(), "00:00:00,000");
  Variant i, r, s;
  Variant initial(std::int32_t{1}), run(std::int32_t{2}), state(std::int32_t{2});
  // The state goes in and comes out as an integer, so 2 has to return as 2.
  t->ForceSetValues(&initial, &run, &state);
  t->GetResourceValues(&i, &r, &s);
  EXPECT_EQ(s.ToI4(), 2);
  EXPECT_EQ(r.ToI4(), 2);
  Variant max;
  t->GetMaxValue(&max);
  EXPECT_EQ(max.ToI4(), kvo::server::kTimerMax);
}

TEST(Timer, XmlPartsAndRecords) {
  kvo::testing::TempDir dir("kvo-timer");
  auto t = MakeObject<CMyTimer>();
  // The type picks the tag, resource_timertime instead of resource_timer, and must come back from
  // it on reading. The main type stays that of a timer.
  t->SetType(elem::TypeTimerTime);
  t->put_Value(Bstr(u"010203004").Get());
  const auto trip = RoundTrip(dir, {t->Self()});
  EXPECT_NE(trip.bytes.find("<resource_timertime "), std::string::npos);
  ASSERT_EQ(trip.read.size(), 1u);
  auto& read = dynamic_cast<CMyTimer&>(*kvo::server::AsBasic(trip.read[0].Get()));
  EXPECT_EQ(read.Value(), "010203004");
  EXPECT_EQ(read.Type(), elem::TypeTimerTime);
  EXPECT_EQ(read.MainType(), elem::TypeTimer);

  // As with the clock, a single part that is too long resets all nine digits.
  const auto parts = ReadProject(dir, ProjectWith("<resource_timer id=\"_0x110\" hour=\"100\" minute=\"1\" "
                                                  "second=\"2\" millisecond=\"3\"/>"));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(kvo::server::AsBasic(parts[0].Get())->Value(), "000000000");

  auto e = ReadRecord(dir, kvo::server::CLSID_MyTimer,
                      {"2", "Ur", "", "%M:%S", "000130500", "", "16", "16", "262144", "0", "0", "272"});
  ASSERT_TRUE(e);
  // The format asks for minutes and seconds only, so the 500 milliseconds are held but not shown.
  EXPECT_EQ(dynamic_cast<CMyTimer&>(*kvo::server::AsBasic(e.Get())).ValueText(), "01:30");
}

// --- in a simulation --------------------------------------------------------------------------

ComPtr<IBasic> Make(REFCLSID clsid) {
  ComPtr<IBasic> e;
  // An ASSERT cannot be used here, because it returns without a value and this function has to
  // return one.
  EXPECT_EQ(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid()), S_OK);
  return e;
}

TEST(TimeInASimulation, TimersTickWithTheRoundsAndTheClockPassesMidnight) {
  auto root = Make(kvo::server::CLSID_Simple);
  root->put_type(elem::TypeGroup);
  auto running = Make(kvo::server::CLSID_MyTimer);
  // The flag is what sets the two timers apart. The simulator lists only this one as time
  // dependent, and only listed elements are ticked by the rounds.
  running->put_flags(static_cast<LONG>(elem::FlagSystemResource));
  running->put_Value(Bstr(u"000001500").Get());
  auto idle = Make(kvo::server::CLSID_MyTimer);  // without flag bit 18
  idle->put_Value(Bstr(u"000001500").Get());
  auto clock = Make(kvo::server::CLSID_Clock);
  clock->put_Value(Bstr(u"000000").Get());
  auto newYear = Make(kvo::server::CLSID_Date);
  newYear->put_Value(Bstr(u"01012000").Get());
  for (auto* e : {running.Get(), idle.Get(), clock.Get(), newYear.Get()}) root->InsertChild(e, nullptr);

  kvo::fakes::SimHarness sim(root.Get());
  // 0.5 / 86400.0 is half a second as a fraction of a day, so the first round of 1000 ms ends half
  // a second past midnight.
  sim.SetClock(At(2025, 12, 31, 23, 59, 59) + 0.5 / 86400.0);
  sim.Start();
  EXPECT_EQ(sim.Simulator().TimeDependent(), std::vector<IBasic*>{running.Get()});
  for (auto* t : {running.Get(), idle.Get()}) {
    LONG info = 0, counter = 100;
    // Both timers are set to count down, so the idle one stands still for want of ticks and not
    // for want of a state.
    EXPECT_EQ(QueryAs<IRes>(t)->Execute(&info, 210, nullptr, &counter), S_OK);  // count down
  }
  auto run = [](IBasic* e) {
    Variant v;
    QueryAs<IRes>(e)->GetRunValue(&v);
    // -1 stands for a run value that is not a number, which none of the expected values can be
    // mistaken for.
    return v.ToI4().value_or(-1);
  };
  auto holds = [](IBasic* e, LONG id) {
    // The result starts at -1, so an Evaluate that leaves it untouched matches neither the 0 nor
    // the 1 expected below.
    LONG info = 0, counter = 100, result = -1;
    QueryAs<IRes>(e)->Evaluate(&info, id, nullptr, &counter, &result);
    return result;
  };
  sim.Round(1000);  // 23:59:59.5 -> 00:00:00.5 of New Year's day
  EXPECT_EQ(run(running.Get()), 500);
  EXPECT_EQ(run(idle.Get()), 1500);
  EXPECT_EQ(holds(clock.Get(), 10), 1);
  EXPECT_EQ(holds(newYear.Get(), 10), 1);
  // The second round takes 500 to 0 and stops the timer, so condition 220 holds. The clock and the
  // date were passed in the round before, so id 10 no longer holds, but id 15 does, as it is still
  // 1 January.
  sim.Round(1000);
  EXPECT_EQ(run(running.Get()), 0);
  EXPECT_EQ(holds(running.Get(), 220), 1);
  EXPECT_EQ(holds(clock.Get(), 10), 0);
  EXPECT_EQ(holds(newYear.Get(), 10), 0);
  EXPECT_EQ(holds(newYear.Get(), 15), 1);
}

// --- the time control with milliseconds -------------------------------------------------------

constexpr int kPickerDialog = 9801;
constexpr int kPicker = 100;

const ui::DialogTemplate& PickerTemplate() {
  // The static object is built on the first call and lives to the end of the program, so the
  // returned reference stays valid for every dialog.
  static const ui::DialogTemplate t(kPickerDialog, "Tid", 120, 40,
                                    {{kPicker, ui::ControlKind::TimePicker, "", 7, 7, 100, 14,
                                      ui::style::UpDownPicker | ui::style::Right}});
  return t;
}

// Runs `body` with a time control bound to the element in a dialog.
void WithTimeControl(IBasic* element, LONG mode, const std::function<void(kvo::server::CTimeValueCtrl&,
                                                                          ui::DateTimePicker&)>& body) {
  // The document's mode decides which value the control works on: the run value while simulating,
  // the initial value while editing.
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  doc->SetMode(mode);
  ui::Dialog d(PickerTemplate());
  ui::ScriptedDriver driver;
  // The script has to be registered before DoModal, which runs it while the dialog is open. The
  // body works on the real control only inside this call.
  driver.Dialog(kPickerDialog, [&](ui::Dialog& shown) {
    auto* picker = shown.item<ui::DateTimePicker>(kPicker);
    EXPECT_TRUE(picker);
    // The lambda returns the dialog's result, so it cannot use an ASSERT. Returning IDCANCEL also
    // makes the check on DoModal fail, so a missing picker does not go by unnoticed.
    if (!picker) return ui::IDCANCEL;
    kvo::server::CTimeValueCtrl control;
    // The picker must be attached before the value is loaded into it. It is detached at the end
    // because the control is local to this lambda, while the picker belongs to the dialog and
    // outlives it.
    control.Attach(picker);
    control.LoadValue(element, doc.Get(), 0);
    body(control, *picker);
    control.Attach(nullptr);
    return ui::IDOK;
  });
  EXPECT_EQ(d.DoModal(), ui::IDOK);
  EXPECT_TRUE(driver.errors().empty());
}

TEST(TimeControl, ShowsTheRunValueWithinTheDayAndStoresIt) {
  // 34:17:36,789 is 123456789 ms. One day, 86400000 ms, is taken off for the picker, which leaves
  // 37056789 ms or 10:17:36,789.
  auto t = Timer(((34 * 60 + 17) * 60 + 36) * 1000 + 789);
  WithTimeControl(t->Self(), kSimulating, [&](kvo::server::CTimeValueCtrl& control, ui::DateTimePicker& picker) {
    EXPECT_EQ(picker.GetWindowText(), "10:17:36,789");
    EXPECT_EQ(control.Milliseconds(), 789);
    EXPECT_EQ(control.FieldText(), "789");
    EXPECT_TRUE(control.StoreValue());
  });
  // Storing writes back what the picker shows, so the extra day is gone from the run value even
  // though no field was touched.
  EXPECT_EQ(t->RunValue().ToI4(), ((10 * 60 + 17) * 60 + 36) * 1000 + 789);

  t->put_Value(Bstr(u"101736789").Get());
  WithTimeControl(t->Self(), kEditing, [&](kvo::server::CTimeValueCtrl& control, ui::DateTimePicker& picker) {
    EXPECT_EQ(picker.GetWindowText(), "10:17:36,789");
    // Fields count from 0, so 3 is the milliseconds after hour, minute and second. Typing 1 and 2
    // gives 12, which the Value text pads to 012.
    picker.SelectField(3);
    for (unsigned vk : {unsigned('1'), unsigned('2')}) picker.PressKey(vk);
    EXPECT_TRUE(control.StoreValue());
  });
  EXPECT_EQ(t->Value(), "101736012");
}

TEST(TimeControl, TheMillisecondFieldTakesItsOwnKeys) {
  struct Step {
    unsigned vk;
    // The milliseconds expected right after the key, so each step builds on the one before it.
    LONG ms;
  };
  struct Case {
    const char* name;
    const char16_t* value;
    std::vector<Step> steps;
  };
  using namespace kvo::ui;
  // Digits enter from the right until three are in, and the fourth starts afresh: 4, 45, 456, then
  // 7. The arrow and the plus and minus keys go round at the ends, 999 to 0 and 0 to 999. A letter
  // leaves the field as it was.
  const Case cases[] = {
      {"typed from the right", u"000000000", {{'4', 4}, {'5', 45}, {'6', 456}, {'7', 7}}},
      {"the pad's digits", u"000000000", {{VK_NUMPAD0 + 9, 9}, {VK_NUMPAD0, 90}}},
      {"up past 999", u"000000999", {{VK_UP, 0}, {VK_ADD, 1}}},
      {"down past 0", u"000000000", {{VK_DOWN, 999}, {VK_SUBTRACT, 998}}},
      {"other keys", u"000000123", {{'A', 123}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new timer and control for each case keep half-typed digits from running on into the next
    // one.
    auto t = MakeObject<CMyTimer>();
    t->put_Value(Bstr(c.value).Get());
    WithTimeControl(t->Self(), kEditing, [&](kvo::server::CTimeValueCtrl& control, ui::DateTimePicker& picker) {
      picker.SelectField(3);
      control.OnSetFocus();
      for (const Step& s : c.steps) {
        picker.PressKey(s.vk);
        EXPECT_EQ(control.Milliseconds(), s.ms) << s.vk;
        // The control's own count and the time held by the picker must agree after every key.
        EXPECT_EQ(picker.GetTime().millisecond, s.ms);
      }
      // Going up past 999 wraps inside the field and carries nothing into the hour.
      EXPECT_EQ(picker.GetTime().hour, 0);  // the other fields stay
    });
  }
}

}  // namespace
