// The integer and counter element: condition and action method ids with
// their bounds, the value texts, the value edit through the edit-constant
// dialog, and its text record and XML forms.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "EditRig.h"
#include "Recorders.h"
#include "StoredElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Int.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CInt;
namespace elem = kvo::elem;
namespace fs = std::filesystem;

namespace {

// An integer with bounds and a run value (its previous value equal).
ComPtr<CInt> Integer(const std::string& ini, LONG run) {
  auto i = MakeObject<CInt>();
  i->SetIniString(ini);
  // The initial value is 0 whatever run value is asked for. ForceSetValues sets the previous run
  // value along with the present one, so "changed" does not hold until SetRunValue is called.
  Variant init(std::int32_t{0}), value(static_cast<std::int32_t>(run));
  i->ForceSetValues(&init, &value, nullptr);
  return i;
}

// A run value that does not convert to an integer reads as -999, which no test here expects, so it
// fails the comparison.
LONG RunValueOf(CInt& i) { return i.RunValue().ToI4().value_or(-999); }

// The full 32-bit range, used where the bounds of an element should not influence the outcome.
constexpr const char* kWide = "|-2147483648|2147483647|";

TEST(Integer, ConditionMethodIds) {
  struct Case {
    LONG id;
    LONG r;
    std::optional<LONG> prev;  // a run value before r, when the value changed
    std::optional<LONG> p;     // the operand's run value; none: no operand
    LONG expected;
    int beeps;
  };
  // As the rows show, 10 asks whether the value is 0, 30 to 80 compare it with the operand (equal,
  // not equal, greater, less, at least, at most) and 150 asks whether it changed. A comparison
  // without its operand is false and silent; 25 and -1 are not known, so they are false with a
  // beep.
  const Case cases[] = {
      {10, 0, {}, {}, 1, 0},     {10, 3, {}, {}, 0, 0},      {20, 0, {}, {}, 0, 0},     {30, 5, {}, 5, 1, 0},
      {30, 5, {}, 6, 0, 0},      {30, 5, {}, {}, 0, 0},      {40, 5, {}, 6, 1, 0},      {40, 5, {}, 5, 0, 0},
      {50, 6, {}, 5, 1, 0},      {50, 5, {}, 5, 0, 0},       {60, 4, {}, 5, 1, 0},      {60, 5, {}, 5, 0, 0},
      {70, 5, {}, 5, 1, 0},      {70, 4, {}, 5, 0, 0},       {80, 5, {}, 5, 1, 0},      {80, 6, {}, 5, 0, 0},
      {150, 5, 4, {}, 1, 0},     {150, 5, {}, {}, 0, 0},     {155, 0, {}, {}, 1, 0},    {25, 0, {}, {}, 0, 1},
      {-1, 0, {}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " r " + std::to_string(c.r));
    // With a previous value the element starts there and is then set to r, so 4 followed by 5
    // counts as changed. Without one it starts at r and does not.
    auto i = Integer(kWide, c.prev.value_or(c.r));
    if (c.prev) {
      Variant r(static_cast<std::int32_t>(c.r));
      i->SetRunValue(&r);  // the previous value stays behind
    }
    ComPtr<CInt> operand;
    if (c.p) operand = Integer(kWide, *c.p);
    Beeps beeps;
    // The result starts at -7, neither true nor false, so an Evaluate that forgot to write it
    // would show up.
    LONG info = 0, counter = 10, result = -7;
    EXPECT_EQ(i->Evaluate(&info, c.id, operand ? operand->Self() : nullptr, &counter, &result), S_OK);
    EXPECT_EQ(result, c.expected);
    // One evaluation takes 1 off the counter, 10 to 9, also for an unknown id.
    EXPECT_EQ(counter, 9);
    EXPECT_EQ(beeps.count, c.beeps);
    // Testing a condition may not alter the run value.
    EXPECT_EQ(RunValueOf(*i), c.r);
  }
}

TEST(Integer, ActionMethodIdsKeepToTheBounds) {
  struct Case {
    LONG id;
    const char* bounds;
    LONG r;
    std::optional<LONG> p;
    LONG expected;
    bool done;
    int beeps;
  };
  // 84 adds 1, 87 subtracts 1, 90 adds the operand, 100 subtracts it, 10 sets 0 and 30 copies the
  // operand. Adding checks the upper bound and subtracting the lower one: 5 + 10 = 15 ends at 10,
  // while 5 + -20 = -15 passes below 0. In the last row 0 - INT_MIN is 2147483648, one too many
  // for 32 bits, so it ends at INT_MAX.
  const Case cases[] = {
      {84, "|0|10|", 9, {}, 10, true, 0},
      {84, "|0|10|", 10, {}, 10, false, 0},  // at the upper bound
      {87, "|0|10|", 1, {}, 0, true, 0},
      {87, "|0|10|", 0, {}, 0, false, 0},  // at the lower bound
      {90, "|0|10|", 5, 3, 8, true, 0},
      {90, "|0|10|", 5, 10, 10, true, 0},    // the upper bound
      {90, "|0|10|", 5, -20, -15, true, 0},  // no lower bound
      {100, "|0|10|", 5, 3, 2, true, 0},
      {100, "|0|10|", 5, 10, 0, true, 0},    // the lower bound
      {100, "|0|10|", 5, -20, 25, true, 0},  // no upper bound
      {10, "|5|10|", 7, {}, 7, true, 0},     // 0 lies outside: stays, yet done
      {10, "|5|10|", 0, {}, 0, false, 0},
      {10, "|-5|10|", 7, {}, 0, true, 0},
      {30, "|0|100|", 50, 200, 100, true, 0},
      {30, "|0|100|", 100, 200, 100, true, 0},  // already at the bound: done all the same
      {30, "|0|100|", 50, -3, 0, true, 0},
      {30, "|0|100|", 50, 50, 50, false, 0},
      {30, "|0|100|", 50, {}, 50, false, 0},  // no operand
      {20, "|0|10|", 5, {}, 5, false, 0},
      {25, "|0|10|", 5, {}, 5, false, 1},
      {84, "", 0, {}, 0, false, 0},  // no bounds: 0..0
      // Sums and differences beyond the 32-bit range end at its edge.
      {84, kWide, INT_MAX, {}, INT_MAX, false, 0},
      {87, kWide, INT_MIN, {}, INT_MIN, false, 0},
      {90, kWide, INT_MAX - 5, 100, INT_MAX, true, 0},
      {90, kWide, INT_MIN + 5, -100, INT_MIN, true, 0},
      {100, kWide, INT_MAX - 5, -100, INT_MAX, true, 0},
      {100, kWide, INT_MIN + 5, 100, INT_MIN, true, 0},
      {100, kWide, 0, INT_MIN, INT_MAX, true, 0},
  };
  auto sim = MakeObject<kvo::fakes::FakeSimulator>();
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " bounds " + c.bounds + " r " + std::to_string(c.r));
    // The order counts: the bounds text is set first, SetSimPtr then fixes the bounds from it, and
    // after that the method may run.
    auto i = Integer(c.bounds, c.r);
    i->SetSimPtr(sim.Get());  // fixes the bounds
    ComPtr<CInt> operand;
    // The operand gets the widest bounds, so values such as 200 or -20 reach the method and only
    // the target's bounds are tested.
    if (c.p) operand = Integer(kWide, *c.p);
    Beeps beeps;
    // The returned flag does not mean that the value changed: setting 0 outside the bounds 5 to 10
    // leaves 7 and still reports done.
    EXPECT_EQ(i->ExecuteMethod(c.id, operand ? operand->Self() : nullptr), c.done);
    EXPECT_EQ(RunValueOf(*i), c.expected);
    EXPECT_EQ(beeps.count, c.beeps);
  }
}

TEST(Integer, AnActionLogsTheNewValueAndEndsTheChange) {
  auto sim = MakeObject<kvo::fakes::FakeSimulator>();
  // Logging is switched on before the action, as the test reads the entry that Execute leaves in
  // the simulator's log.
  sim->SetLogging(true);
  auto i = Integer("|0|10|", 3);
  i->SetText("Antal");
  i->SetSimPtr(sim.Get());
  LONG info = 0, counter = 100;
  ASSERT_EQ(i->Execute(&info, 84, nullptr, &counter), S_OK);
  EXPECT_EQ(RunValueOf(*i), 4);
  ASSERT_EQ(sim->Log().size(), 1u);
  EXPECT_EQ(sim->Log()[0].text, "Antal = 4");
  // The entry carries the value before the action, 3, beside the text with the new one, "Antal =
  // 4".
  EXPECT_EQ(sim->Log()[0].oldValue.ToI4(), 3);
  // The change is over: "changed" no longer holds.
  LONG result = 1;
  i->Evaluate(&info, 150, nullptr, &counter, &result);
  EXPECT_EQ(result, 0);
  // Refused at the bound: nothing logged.
  Variant ten(std::int32_t{10});
  // Setting 10 by hand puts the value at its upper bound, so the following increment is refused.
  // The log still having one entry shows that SetRunValue does not log either.
  i->SetRunValue(&ten);
  i->Execute(&info, 84, nullptr, &counter);
  EXPECT_EQ(sim->Log().size(), 1u);
  // A change by hand (the run-value dialog) holds until the next pass.
  Variant two(std::int32_t{2});
  i->SetRunValue(&two);
  // No Execute has run since the value went from 10 to 2, so the previous value still differs and
  // the condition holds.
  i->Evaluate(&info, 150, nullptr, &counter, &result);
  EXPECT_EQ(result, 1);
}

TEST(Integer, BoundsValuesAndTexts) {
  struct Case {
    const char* ini;
    LONG min, max;
  };
  // A bound that is missing or is not a number reads as 0. "|5|x|" therefore gives 5 to 0, and a
  // maximum below the minimum is reported as it is, not swapped.
  for (const Case& c : {Case{"|0|100|", 0, 100}, Case{"", 0, 0}, Case{"|5|x|", 5, 0}, Case{"|-3|", -3, 0}}) {
    SCOPED_TRACE(c.ini);
    auto i = MakeObject<CInt>();
    i->SetIniString(c.ini);
    Variant min, max;
    i->GetMinValue(&min);
    i->GetMaxValue(&max);
    EXPECT_EQ(min.vt, VT_I4);
    EXPECT_EQ(min.ToI4(), c.min);
    EXPECT_EQ(max.ToI4(), c.max);
  }

  auto i = MakeObject<CInt>();
  i->SetText("Antal");
  EXPECT_EQ(i->Type(), elem::TypeInteger);
  EXPECT_EQ(i->RunValue().vt, VT_I4);
  // The Value text feeds the display, the log suffix and the initial value at once; the run value
  // is checked only after Update has carried out the start reset.
  i->put_Value(Bstr(u"25").Get());
  Bstr text;
  i->GetValueStr(text.Out());
  EXPECT_EQ(text.Ansi(), "25");
  EXPECT_EQ(i->LogSuffix(), " = 25");
  Variant init;
  i->GetInitValue(&init);
  EXPECT_EQ(init.ToI4(), 25);
  // The simulation's reset parses the run value from the Value text.
  LONG word = elem::UpdateWordStart, counter = 10;
  i->Update(nullptr, nullptr, &word, &counter);
  EXPECT_EQ(RunValueOf(*i), 25);

  // A new initial value: the caller's VARIANT is taken over.
  Variant seven(std::int32_t{-7});
  EXPECT_EQ(i->SetInitValue(&seven), S_OK);
  EXPECT_EQ(seven.vt, VT_EMPTY);
  EXPECT_EQ(i->Value(), "-7");
  // The initial value replaces the -7 from before, and the run value 4 becomes the previous one
  // too. That 4 is what IsValueEqual compares with in the loop below.
  Variant ini(std::int32_t{3}), run(std::int32_t{4});
  i->ForceSetValues(&ini, &run, nullptr);
  EXPECT_EQ(i->Value(), "3");
  EXPECT_EQ(RunValueOf(*i), 4);
  EXPECT_EQ(i->PrevValue().ToI4(), 4);

  struct Parse {
    std::u16string text;
    LONG value;
  };
  // Parsing skips leading blanks, takes a sign and stops at the first character that is no digit,
  // so "12abc" is 12. Text without digits is 0, and a number too large ends at INT_MAX rather than
  // wrapping round.
  for (const Parse& p : {Parse{u"12abc", 12}, Parse{u"  -12", -12}, Parse{u"+7", 7}, Parse{u"abc", 0},
                         Parse{u"", 0}, Parse{u"99999999999", INT_MAX}}) {
    Bstr s(p.text);
    // The method wants the address of a BSTR, so a plain copy of the pointer is passed; s remains
    // the owner of the text and must outlive the call.
    BSTR raw = s.Get();
    Variant v;
    EXPECT_EQ(i->GetValueFromString(&raw, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.ToI4(), p.value) << s.Utf8();
    // Starting at -1 shows whether the call wrote an answer. For 12 against the run value 4 that
    // answer is 0.
    LONG equal = -1;
    i->IsValueEqual(&v, &equal);
    EXPECT_EQ(equal, p.value == 4 ? 1 : 0);
  }
  Bstr shown(u"42"), out;
  BSTR raw = shown.Get();
  i->GetValueString(&raw, out.Out());
  EXPECT_EQ(out.Ansi(), "42");
}

TEST(Integer, EditValueAsksTheEditConstantDialogAndKeepsItsOwnValue) {
  for (int answer : {kvo::ui::IDOK, kvo::ui::IDCANCEL}) {
    SCOPED_TRACE(answer);
    auto i = MakeObject<CInt>();
    i->put_Value(Bstr(u"1").Get());
    // The replacement answers in place of a user and lasts for one round of the loop, after which
    // the former handler is put back. It writes 77 for OK and Cancel alike, so the answer alone
    // decides whether the value is used.
    ValueDialogs dialogs([&](kvo::server::ValueDialog which, IBasic* element, IDomaroDoc*) {
      EXPECT_EQ(which, kvo::server::ValueDialog::Constant);
      EXPECT_EQ(kvo::server::AsBasic(element)->Value(), "5");  // the value handed in
      element->put_Value(Bstr(u"77").Get());
      return answer;
    });
    Bstr current(u"5"), result;
    BSTR raw = current.Get();
    EXPECT_EQ(i->EditValue(&raw, result.Out()), S_OK);
    // A cancel is no failure: the call still returns S_OK, and the null result is what tells the
    // caller that nothing was chosen.
    EXPECT_EQ(result.IsNull(), answer != kvo::ui::IDOK);
    if (answer == kvo::ui::IDOK) {
      EXPECT_EQ(result.Ansi(), "77");
    }
    // The dialog worked with the value handed in, 5, so the element's own Value has to be 1 after
    // either answer.
    EXPECT_EQ(i->Value(), "1");
    EXPECT_EQ(i->ValueText(), "1");
  }
}

TEST(Integer, TextRecordsOfVersionsOneAndTwo) {
  auto line = "$" + GuidToString(kvo::server::CLSID_Int);
  struct Case {
    const char* version;
    const char* ini;
    bool withId;
    bool reads;
    const char* iniAfter;
  };
  // "0,100" becomes "|0|100|" when read from version 1 but stays as written in version 2, and
  // version 3 is refused outright.
  const Case cases[] = {
      {"1", "0,100", false, true, "|0|100|"},
      {"1", "|0|100|", false, true, "|0|100|"},
      {"2", "0,100", true, true, "0,100"},  // only the oldest records used commas
      {"3", "|0|100|", true, false, ""},
  };
  kvo::testing::TempDir dir("kvo-int");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Counted from 0, the class line is 3, the version 4, the bounds 7 and the icon 13. The checks
    // on the written record use the same positions.
    std::vector<std::string> lines = {"<COPY>", "-1", "-1", line, c.version, "Antal", "", c.ini, "12", "", "12", "0",
                                      "0", "7", "0"};
    // From version 2 on, one more line stands before the closing tag.
    if (c.withId) lines.push_back("523");
    lines.push_back("</COPY>");
    const fs::path file = dir / "int.kvoclp";
    // The stream is a temporary, so it is closed at the end of this statement and Open finds the
    // complete file. The next case overwrites the same name.
    std::ofstream(file, std::ios::binary) << Crlf(lines);
    auto fm = MakeObject<kvo::server::CFileManager>();
    ASSERT_EQ(fm->Open(Bstr::FromUtf8(file.string()).Get()), S_OK);
    ComPtr<IBasic> e;
    EXPECT_EQ(fm->CreateElement(0, e.ReleaseAndGetAddressOf()), c.reads ? S_OK : E_FAIL);
    // A refused record leaves no element to look at, so the checks below must be skipped.
    if (!c.reads) continue;
    auto& i = dynamic_cast<CInt&>(*kvo::server::AsBasic(e.Get()));
    EXPECT_EQ(i.IniString(), c.iniAfter);
    EXPECT_EQ(i.Type(), elem::TypeCounter);
    EXPECT_EQ(i.ValueText(), "12");
    EXPECT_EQ(i.Icon(), 7);
    // Written back as version 2.
    auto out = MakeObject<kvo::server::CFileManager>();
    ASSERT_EQ(out->StoreElement(e.Get(), Bstr(u"COPY").Get()), S_OK);
    const auto& written = out->Lines();
    // Version 2 takes 15 common lines, the additional one and the closing tag, 17 together, even
    // where the record read was a version 1 of 16 lines.
    ASSERT_GE(written.size(), 17u);
    EXPECT_EQ(written[3], line);
    EXPECT_EQ(written[4], "2");
    EXPECT_EQ(written[6 + 1], c.iniAfter);
  }
}

TEST(Integer, XmlTagsForIntegersAndCounters) {
  kvo::testing::TempDir dir("kvo-int");
  auto project = MakeObject<kvo::server::CProject>();
  project->SetProjectIds(1, 2);
  struct Case {
    LONG type;
    LONG mainType;
    const char* tag;
    LONG readMainType;
  };
  // The third row has the same type as the first; its main type 1 instead of 11 is what should
  // bring the read-only attribute, and reading that back must give 1 again.
  const Case cases[] = {{elem::TypeInteger, 11, "<resource_integer ", 11},
                        {elem::TypeCounter, 11, "<resource_counter ", 11},
                        {elem::TypeInteger, 1, "access=\"readonly\"", 1}};
  LONG id = 1;
  for (const Case& c : cases) {
    auto i = MakeObject<CInt>();
    i->SetType(c.type);
    i->SetMainType(c.mainType);
    // The type fills the low byte and a running number the bits above it, so two elements of the
    // same type still get different ids.
    i->SetID((id++ << 8) | c.type);
    i->SetText("Tal");
    i->SetIniString("|0|50|");
    i->put_Value(Bstr(u"7").Get());
    project->InsertChild(i->Self(), nullptr);
  }
  auto fm = MakeObject<kvo::server::CFileManager>();
  ASSERT_EQ(fm->StoreElementXML(project->Self(), Bstr(u"PROJECT").Get()), S_OK);
  const fs::path file = dir / "int.kvo";
  ASSERT_EQ(fm->Save(Bstr::FromUtf8(file.string()).Get()), S_OK);
  const std::string bytes = kvo::sys::ReadFile(file).value_or("");
  // This search only shows that the tags occur somewhere in the file; which element has which type
  // is checked after reading it back.
  for (const Case& c : cases) EXPECT_NE(bytes.find(c.tag), std::string::npos) << c.tag;

  ComPtr<IBasic> read;
  // The file manager used for reading is a temporary and is released after this statement; read
  // keeps the tree for the loop.
  ASSERT_EQ(MakeObject<kvo::server::CFileManager>()->OpenEx(Bstr::FromUtf8(file.string()).Get(),
                                                           read.ReleaseAndGetAddressOf()),
            S_OK);
  std::size_t k = 0;
  for (ComPtr<IBasic> e = ChildOf(read.Get()); e; e = SiblingOf(e.Get()), ++k) {
    // The elements must come back in the order they were inserted, as k picks the matching case.
    // The check stops the test before an extra element could index past the table.
    ASSERT_LT(k, std::size(cases));
    auto& i = dynamic_cast<CInt&>(*kvo::server::AsBasic(e.Get()));
    EXPECT_EQ(i.Type(), cases[k].type);
    EXPECT_EQ(i.MainType(), cases[k].readMainType);
    EXPECT_EQ(i.Value(), "7");
    EXPECT_EQ(i.ValueText(), "7");
    EXPECT_EQ(i.IniString(), "|0|50|");
  }
  // Without this count a file read back with too few elements, or none, would pass the loop
  // unnoticed.
  EXPECT_EQ(k, std::size(cases));
  // A tag of another class is refused before anything is read.
  EXPECT_EQ(MakeObject<CInt>()->LoadXml(u"resource_flag", nullptr), E_FAIL);
}

}  // namespace
