// The resource value store: the controller's packed value table decoded and
// encoded, the merge at a download, lookups by id, and the value
// conversions of the image compiler.

#include <gtest/gtest.h>

#include "ImageRig.h"
#include "kvo/access/Blocks.h"
#include "kvo/access/ResourceValueStore.h"
#include "kvo/com/Date.h"

namespace kvo::access {
namespace {

using kvo::com::Variant;
using Pair = std::pair<std::int32_t, Variant>;

// A table from the controller: one header entry {1, group, length} per
// group, the terminator, and the records {u32 id, value} of each.
struct ControllerTable {
  // Two parts of one table that Group extends together; the lengths in `header` must add up to the
  // size of `data`.
  ValueBytes header, data;
  void Group(int group, std::vector<std::pair<std::uint32_t, ValueBytes>> records, BYTE flavour = 1) {
    // The length counts ids as well as values: two records with 2-byte values make 2 * (4 + 2) =
    // 12. It is written in 16 bits, so a group must stay below 65536 bytes.
    std::size_t length = 0;
    for (auto& [id, value] : records) {
      PutU32(data, id);
      data.insert(data.end(), value.begin(), value.end());
      length += 4 + value.size();
    }
    header.push_back(flavour);
    header.push_back(static_cast<BYTE>(group));
    PutU16(header, static_cast<unsigned>(length));
  }
  bool DecodeInto(CResourceValueStore& store) {
    // The terminator goes on a copy, so more groups can be added or the table decoded again. The
    // header has to be decoded first: it returns the announced total and fixes how the data is
    // split into groups.
    ValueBytes h = header;
    PutU32(h, 0);
    return store.Decode(h) == data.size() && store.Decode(data, data.size());
  }
};

// The value part of a record with 32-bit values: `a` is the initial value, `b` the run value.
ValueBytes Le32(std::uint32_t a, std::uint32_t b) {
  ValueBytes v;
  PutU32(v, a);
  PutU32(v, b);
  return v;
}

TEST(ValueTableHeader, TotalIsTheSumOfTheLengthsAndZeroForABrokenBlock) {
  CResourceValueStore store;
  EXPECT_EQ(store.Decode(ValueBytes{1, 1, 4, 0, 0, 0}), 0u);  // 6 bytes
  // Two entries, with lengths 6 and 0x0110, then the terminator: the total is 6 + 272 = 278. The
  // terminator adds nothing.
  EXPECT_EQ(store.Decode(ValueBytes{1, 1, 6, 0, 1, 2, 0x10, 0x01, 0, 0, 0, 0}), 6u + 0x110u);
  EXPECT_FALSE(store.Decode(ValueBytes(5), 5));  // not the announced total
  // A broken header announces nothing, however long the lengths it holds.
  EXPECT_EQ(store.Decode(ValueBytes{1, 1, 0x10, 0, 1, 4, 0x10, 0, 0}), 0u);
  // The broken header, nine bytes and so not whole entries of four, has also wiped the layout of
  // the good one before it. The announced total is now 0, which is why empty data is accepted.
  EXPECT_TRUE(store.Decode(ValueBytes(), 0));
  EXPECT_TRUE(store.Groups().empty());
}

// One kind of value: `bytes` holds the initial value followed by the run value, and the two
// variants are what they must decode to.
struct KindCase {
  const char* name;
  int kind;
  ValueBytes bytes;
  Variant initial, run;
};

class KindDecode : public ::testing::TestWithParam<KindCase> {};

// A VT_BOOL holding exactly 1 or 0. VARIANT_TRUE is -1, whereas the decoder stores 1 for on.
Variant Bool01(int v) {
  Variant b;
  b.vt = VT_BOOL;
  b.boolVal = static_cast<VARIANT_BOOL>(v);
  return b;
}

TEST_P(KindDecode, ValuesAsVariants) {
  const KindCase& c = GetParam();
  // DecodeKindValue gets a bare pointer and no length, so a buffer shorter than the kind needs
  // would be read past its end.
  ASSERT_EQ(c.bytes.size(), KindValueBytes(c.kind));
  ValueEntry e;
  DecodeKindValue(c.kind, c.bytes.data(), e);
  // The type is compared on its own because VarCmp also finds equal numbers of different types
  // equal.
  EXPECT_EQ(e.initial.vt, c.initial.vt);
  EXPECT_EQ(VarCmp(&e.initial, &c.initial, 0, 0), VARCMP_EQ);
  EXPECT_EQ(e.run.vt, c.run.vt);
  EXPECT_EQ(VarCmp(&e.run, &c.run, 0, 0), VARCMP_EQ);
}

// The same bytes serve signed and unsigned kinds to tell them apart: 0xFFFF is 65535 as kind 4 and
// -1 as kind 5. Milliseconds are cut, not rounded, so 1500 gives 1 and 86399999 gives 86399. Text
// is two fields of 16 bytes; a field without a terminator is taken whole, here the five characters
// before the digits and eleven more.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindDecode,
    ::testing::Values(KindCase{"BooleanAnyNonZeroIsOne", 1, {2, 0}, Bool01(1), Bool01(0)},
                    KindCase{"UnsignedBytes", 2, {200, 7}, Variant(200), Variant(7)},
                    KindCase{"SignedBytes", 3, {0xFF, 7}, Variant(-1), Variant(7)},
                    KindCase{"Unsigned16", 4, {0xFF, 0xFF, 0x2C, 0x01}, Variant(65535), Variant(300)},
                    KindCase{"Signed16", 5, {0xFF, 0xFF, 0x2C, 0x01}, Variant(-1), Variant(300)},
                    KindCase{"Integer32", 11, Le32(0xFFFFFFFE, 70000), Variant(-2), Variant(70000)},
                    KindCase{"MillisecondsToSeconds", 12, Le32(1500, 86399999), Variant(1), Variant(86399)},
                    KindCase{"Text", 9, [] {
                               ValueBytes v(32, 0);
                               std::copy_n("Stue", 4, v.begin());
                               // The literal is split after \xE9 because a hex escape would
                               // otherwise take the digits that follow into itself.
                               std::copy_n("Entr\xE9" "0123456789ABCDEF", 16, v.begin() + 16);  // no terminator
                               return v;
                             }(),
                             Variant(u"Stue"), Variant::Ansi("Entr\xE9" "0123456789A")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KindDecode, TimerStatesKeepOneAndTwoOnly) {
  // Each half is a 32-bit number and a state byte. The state 2 is kept as the extra value, while 9
  // becomes 0.
  ValueBytes bytes = {5, 0, 0, 0, 2, 6, 0, 0, 0, 9};
  ValueEntry e;
  DecodeKindValue(8, bytes.data(), e);
  EXPECT_EQ(e.initial.ToI4(), 5);
  EXPECT_EQ(e.run.ToI4(), 6);
  EXPECT_EQ(e.initialExtra.ToI4(), 2);
  EXPECT_EQ(e.runExtra.ToI4(), 0);
}

TEST(KindDecode, DateKeepsDayMonthAndYear) {
  ValueBytes bytes = {24, 12, 0xEA, 0x07, 1, 1, 0, 0};  // 24-12-2026, then day 1 month 1 of year 0
  ValueEntry e;
  // Day and month are a byte each and the year is 16 bits, 0x07EA = 2026. The halves are decoded
  // separately, so the unusable run date does not spoil the initial one.
  DecodeKindValue(13, bytes.data(), e);
  ASSERT_EQ(e.initial.vt, VT_DATE);
  const auto parts = kvo::com::PartsFromDate(e.initial.date);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->wYear, 2026);
  EXPECT_EQ(parts->wMonth, 12);
  EXPECT_EQ(parts->wDay, 24);
  EXPECT_EQ(e.run.vt, VT_EMPTY);  // no calendar day
}

TEST(KindEncode, WritesTheControllersForm) {
  // initialExtra is not a parameter: it stays an empty Variant, which is written as 0 in the kind
  // 8 case below.
  auto encode = [](int kind, Variant ini, Variant run, Variant runExtra = Variant()) {
    ValueEntry e;
    e.initial = std::move(ini);
    e.run = std::move(run);
    e.runExtra = std::move(runExtra);
    ValueBytes out;
    EncodeKindValue(kind, e, out);
    return out;
  };
  // Any true value is written as 1, both the -1 of a Variant(true) and the number 2.
  EXPECT_EQ(encode(1, Variant(true), Variant(2)), (ValueBytes{1, 1}));
  EXPECT_EQ(encode(12, Variant(1), Variant(86399)), Le32(1000, 86399000));
  const DATE christmas = *kvo::com::DateFromParts(2031, 12, 24, 13, 0, 0);
  // Month 12 goes in the second byte and day 24 in the first: 0x0C18. The upper half, where a
  // decoded date has its year, is written as zero.
  EXPECT_EQ(encode(13, Variant::Date(christmas), Variant::Date(christmas)), Le32(0x0C18, 0x0C18));  // no year
  EXPECT_EQ(encode(8, Variant(5), Variant(-1), Variant(2)), (ValueBytes{5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2}));
  const ValueBytes text = encode(9, Variant(u"Lys i stuen nu!!ABCD"), Variant(u"Ude"));
  // Text always takes 32 bytes, 16 for each value; the shorter text is closed with a zero.
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 16), "Lys i stuen nu!!");  // 20 characters cut to 16
  EXPECT_EQ(std::string(text.begin() + 16, text.begin() + 19), "Ude");
  EXPECT_EQ(text[19], 0);
}

TEST(ValueTableDecode, GroupsRecordsAndOrder) {
  ControllerTable t;
  t.Group(1, {{0x20A, {1, 0}}, {0x10A, {0, 2}}});
  t.Group(99, {{0x111, {1, 1}}});         // no such group: skipped, its bytes too
  t.Group(4, {{0x30D, Le32(1500, 3000)}});
  t.Group(0, {{0x109, {3, 4}}}, 2);       // another flavour keeps group 4's number: a second group 4 whose
                                          // records do not fit its record size
  t.Group(30, {{0x17F, {1, 1}}});         // a mirror group: not supported, left empty
  CResourceValueStore store;
  ASSERT_TRUE(t.DecodeInto(store));
  ASSERT_EQ(store.Groups().size(), 4u);
  // The order is that of arrival, not sorted by id: stop and download blocks carry no ids for
  // single values, so the place in the group is what identifies them.
  EXPECT_EQ(store.Groups()[0].order, (std::vector<std::int32_t>{0x20A, 0x10A}));
  EXPECT_EQ(store.Find(0x10A)->run.boolVal, 1);
  EXPECT_EQ(store.Find(0x30D)->run.ToI4(), 3);
  EXPECT_EQ(store.Find(0x111), nullptr);
  // The second group 4 has length 6, while a record of this group takes 4 + 8 = 12 bytes. The
  // group is kept in the list without entries, so the groups after it keep their places.
  EXPECT_EQ(store.Groups()[2].group, 4);
  EXPECT_TRUE(store.Groups()[2].entries.empty());
  EXPECT_FALSE(store.Groups()[3].supported);
  EXPECT_TRUE(store.Groups()[3].entries.empty());
  EXPECT_FALSE(store.Decode(t.data, t.data.size() - 1));
}

TEST(ValueTableEncode, AllValuesInArrivalOrderCutAt999Bytes) {
  ControllerTable t;
  std::vector<std::pair<std::uint32_t, ValueBytes>> flags;
  // The ids step by 256, leaving the low byte 0x0A alone. The values run through 0, 1 and 2 to
  // cover off, on and a non-zero that must become 1.
  for (std::uint32_t i = 0; i < 600; ++i) flags.push_back({0x10A + 256 * i, {BYTE(i % 3), 1}});
  t.Group(1, flags);
  t.Group(4, {{0x30D, Le32(1500, 2999)}});
  t.Group(31, {});
  CResourceValueStore store;
  ASSERT_TRUE(t.DecodeInto(store));
  const auto blocks = store.EncodeAll();
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  // These lengths count values without ids: 600 flags * 2 bytes = 1200 = 0x04B0, then 8 for group
  // 4 and 0 for group 31, then the terminator.
  EXPECT_EQ((*blocks)[0], (ValueBytes{1, 1, 0xB0, 0x04, 1, 4, 8, 0, 1, 31, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ((*blocks)[1].size(), 998u);  // one more 2-byte value would make 1000
  ValueBytes all = (*blocks)[1];
  all.insert(all.end(), (*blocks)[2].begin(), (*blocks)[2].end());
  // The values run on across the two blocks: 499 flags make the 998 bytes of the first, and the
  // other 101 with the 8 bytes of group 4 make the 210 of the second.
  ASSERT_EQ(all.size(), 1208u);
  EXPECT_EQ(all[0], 0);
  EXPECT_EQ(all[2], 1);  // value 1 decoded to 1
  EXPECT_EQ(all[4], 1);  // value 2 encoded as 1
  // Whole seconds are all that survive decoding: 1500 became 1 and goes out as 1000, 2999 became 2
  // and goes out as 2000.
  EXPECT_EQ(ValueBytes(all.end() - 8, all.end()), Le32(1000, 2000));
}

TEST(ValueTableEncode, AGroupLongerThanItsLengthFieldFails) {
  // 8191 * 8 = 65528 still fits the 16-bit length; 8192 * 8 = 65536 would wrap to 0, so encoding
  // gives no blocks at all.
  for (const auto& [count, fits] : {std::pair{8191, true}, std::pair{8192, false}}) {
    CResourceValueStore store;
    std::vector<Pair> values;
    for (int i = 0; i < count; ++i) values.emplace_back(i * 256 + 23, Variant(i));
    store.AddGroup(10, values);  // 8 bytes a value
    EXPECT_EQ(store.EncodeAll().has_value(), fits) << count;
  }
}

// The project's compiled values and the controller's copy of them.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    const DATE christmas = *kvo::com::DateFromParts(2031, 12, 24);
    // AddGroup takes one value per id, and it serves as both initial and run value until a merge
    // replaces the run value.
    compiled.AddGroup(1, std::vector<Pair>{{0x10A, Variant(true)}, {0x20A, Variant(false)}, {0x30A, Variant(true)}});
    compiled.AddGroup(2, std::vector<Pair>{{0x10B, Variant(5)}, {0x20B, Variant(7)}});
    compiled.AddGroup(5, std::vector<Pair>{{0x10E, Variant::Date(christmas)}});
    compiled.AddGroup(15, std::vector<Pair>{{110, Variant(0)}});
    ControllerTable t;
    // The bytes are initial, then run. 0x10A and 0x30A start on in both stores; 0x20A starts on
    // here but off in the project, so its run value must not be taken.
    t.Group(1, {{0x10A, {1, 0}}, {0x20A, {1, 1}}, {0x30A, {1, 0}}});
    t.Group(2, {{0x20B, {7, 0, 42, 0}}, {0x10B, {6, 0, 9, 0}}});  // 0x10B's initial value changed since
    // 0x07E00C18 is 24 December 2016 against 2031 in the project. Only day and month count, and
    // the run date is 31 January.
    t.Group(5, {{0x10E, Le32(0x07E00C18, 0x07E0011F)}});           // another year: still the same start
    t.Group(15, {{110, {0, 3}}});
    ASSERT_TRUE(t.DecodeInto(controller));
  }
  CResourceValueStore compiled, controller;
};

TEST_F(Merge, TakesTheRunValuesWhoseInitialValuesStillAgree) {
  // Entries are matched by id. Where the initial values agree, the controller's run value is
  // copied and the entry marked; otherwise the project's value stays, as with 0x10B: 5 against 6.
  compiled.Merge(controller);
  EXPECT_TRUE(compiled.Find(0x10A)->marked);  // true against 1: a flag that starts on keeps its value
  EXPECT_EQ(compiled.Find(0x10A)->run.ToI4(), 0);
  EXPECT_FALSE(compiled.Find(0x20A)->marked);
  EXPECT_TRUE(compiled.Find(0x20B)->marked);
  EXPECT_EQ(compiled.Find(0x20B)->run.ToI4(), 42);
  EXPECT_FALSE(compiled.Find(0x10B)->marked);
  EXPECT_EQ(compiled.Find(0x10B)->run.ToI4(), 5);
  EXPECT_TRUE(compiled.Find(0x10E)->marked);
  EXPECT_FALSE(compiled.Find(110)->marked);  // the WEEK record is the controller's
}

TEST_F(Merge, MarkedValuesGoBackWithTheirPositions) {
  // No Merge call precedes this one: EncodeMarked compares with the controller's table itself.
  const auto blocks = compiled.EncodeMarked(controller);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  // Flavour 2 adds a 16-bit position to each value: two flags take 2 * (2 + 2) = 8 bytes, the
  // integer 2 + 4 = 6, the date 2 + 8 = 10. Group 15 is listed with length 0.
  EXPECT_EQ((*blocks)[0], (ValueBytes{2, 1, 8, 0, 2, 2, 6, 0, 2, 5, 10, 0, 2, 15, 0, 0, 0, 0, 0, 0}));
  // Positions count in the project's order, not the controller's: 0x20B came first in the
  // controller's group but is second in `compiled`, hence position 1.
  EXPECT_EQ((*blocks)[1], (ValueBytes{0, 0, 1, 0,  2, 0, 1, 0,    // flags at positions 0 and 2
                                      1, 0, 7, 0, 42, 0,          // the integer at position 1
                                      0, 0, 0x18, 0x0C, 0, 0, 0x1F, 0x01, 0, 0}));
}

TEST(ValueLookups, ByIdKeepingTheAskingElement) {
  CResourceValueStore store;
  store.AddGroup(2, std::vector<Pair>{{0x10B, Variant(5)}});
  auto element = imagetest::MakeNode(11, 11, 0x10B, nullptr);
  Variant ini, run, iniEx, runEx;
  EXPECT_EQ(store.GetResourceValue(0x20B, static_cast<IBasic*>(element.Get()), &ini, &run, &iniEx, &runEx), E_FAIL);
  // A successful lookup also ties the element to the entry; EncodeAll below relies on it to find
  // the new value.
  ASSERT_EQ(store.GetResourceValue(0x10B, static_cast<IBasic*>(element.Get()), &ini, &run, &iniEx, &runEx), S_OK);
  EXPECT_EQ(run.ToI4(), 5);
  EXPECT_EQ(runEx.ToI4(), 0);
  // At a simulation stop the values come fresh from the element.
  imagetest::SetInitial(element.Get(), Variant(300));
  const auto blocks = store.EncodeAll();
  ASSERT_TRUE(blocks);
  // 300 is 0x012C and goes out as both initial and run value, although the store itself was filled
  // with 5.
  EXPECT_EQ(blocks->back(), (ValueBytes{0x2C, 0x01, 0x2C, 0x01}));
}

TEST(ValueLookups, TheControllersClock) {
  CResourceValueStore store;
  const DATE day = *kvo::com::DateFromParts(2031, 12, 24);
  store.AddGroup(16, std::vector<Pair>{{111, Variant::Date(day)}});
  // The time of day is in seconds since midnight, here 13:05:09.
  store.AddGroup(17, std::vector<Pair>{{112, Variant(13 * 3600 + 5 * 60 + 9)}});
  store.AddGroup(15, std::vector<Pair>{{110, Variant(2)}, {114, Variant(1)}});
  Variant ini, run;
  ASSERT_EQ(store.GetSpecialResourceValue(2, &ini, &run), S_OK);
  ASSERT_EQ(run.vt, VT_DATE);
  // The date of id 111 and the seconds of id 112 are joined into one DATE. That sum is made in
  // floating point, so the comparison allows a tiny difference.
  EXPECT_DOUBLE_EQ(run.date, *kvo::com::DateFromParts(2031, 12, 24, 13, 5, 9));
  EXPECT_EQ(ini.vt, VT_DATE);
  ASSERT_EQ(store.GetSpecialResourceValue(1, &ini, &run), S_OK);
  EXPECT_EQ(run.ToI4(), 1);
  EXPECT_EQ(store.GetSpecialResourceValue(3, &ini, &run), E_FAIL);
  // The clock needs id 110 as well: with 7 in place of 2 (the Wednesday that 24 December 2031 is)
  // the question fails, though date and time are unchanged.
  store.Find(110)->run = Variant(7);
  EXPECT_EQ(store.GetSpecialResourceValue(2, &ini, &run), E_FAIL);
}

TEST(ValueLookups, InputBitmapOfTheFirst128SystemInputs) {
  CResourceValueStore store;
  std::vector<Pair> inputs;
  // Input n has id 26 + 256 * n. Two inputs more than the bitmap holds are added, to show that
  // they do not disturb it.
  for (int n = 0; n < 130; ++n) inputs.emplace_back(26 + 256 * n, Variant(n == 0 || n == 9 || n == 127));
  store.AddGroup(11, inputs);
  std::array<BYTE, 16> bits{};
  ASSERT_TRUE(store.InputBitmap(bits));
  // Input n is bit n % 8 of byte n / 8: input 9 is bit 1 of byte 1 (0x02), input 127 is bit 7 of
  // byte 15 (0x80).
  EXPECT_EQ(bits[0], 0x01);
  EXPECT_EQ(bits[1], 0x02);
  EXPECT_EQ(bits[15], 0x80);
  // A single value of another type among the inputs makes the whole bitmap fail, not just its own
  // bit.
  store.Find(26 + 256 * 5)->run = Variant(1);  // not boolean
  EXPECT_FALSE(store.InputBitmap(bits));
  store.Clear();
  EXPECT_FALSE(store.InputBitmap(bits));
}

TEST(ImageValues, TypeClassesAndImageNumbers) {
  // An empty optional means that the type has no class, which is not the same as class 0.
  const std::vector<std::pair<VARTYPE, std::optional<int>>> classes = {
      {VT_EMPTY, 0}, {VT_CY, 0}, {15, 0}, {VT_I8, 0}, {VT_UINT, 0}, {VT_I2, 1}, {VT_I4, 1}, {VT_UI4, 1},
      {VT_R4, 2},    {VT_R8, 2}, {VT_ERROR, 2}, {VT_I1, 2}, {VT_UI1, 2}, {VT_BSTR, {}}, {VT_BOOL, {}}, {VT_DATE, {}}};
  for (const auto& [vt, cls] : classes) EXPECT_EQ(VariantTypeClass(vt), cls) << vt;

  Variant seconds(61);
  // The numbers here are not the kinds of DecodeKindValue: 13 turns seconds into milliseconds and
  // 14 packs a date, where the decoder has 12 and 13. The variant is used up by the call and left
  // empty.
  EXPECT_EQ(ValueToImageNumber(&seconds, 13), 61000);
  EXPECT_EQ(seconds.vt, VT_EMPTY);
  Variant date = Variant::Date(*kvo::com::DateFromParts(2031, 12, 24));
  EXPECT_EQ(ValueToImageNumber(&date, 14), 0x0C18);
  Variant flag(true);
  // True gives -1, the value of VARIANT_TRUE, and not the 1 of the value table.
  EXPECT_EQ(ValueToImageNumber(&flag, 10), -1);
}

}  // namespace
}  // namespace kvo::access
