// The tables of the controller's image over small projects: the empty
// project byte for byte, the record layouts and codes of each table, and
// every image read back by the emulator's reader, which checks what the
// controller relies on.

#include <gtest/gtest.h>

#include "ImageRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/emulator/ProgramImage.h"

namespace kvo::access::image {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::emulator::ProgramImage;
using imagetest::MakeNode;
using imagetest::Node;
using imagetest::SetInitial;

// A case branch with its value.
class CaseBranch : public kvo::com::ComExtend<Node, ICaseValue> {
 public:
  // Hands out a copy of the value that the test has put into the branch.
  HRESULT GetValue(VARIANT* pValue) override { return value.CopyTo(pValue); }
  Variant value;
};

// --- hand encoding of the expected bytes ------------------------------------------

struct Out {
  image::Bytes b;
  // Keeps the low 8 bits and returns the object itself, so the calls can be chained in the order
  // of the bytes.
  Out& u8(unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    return *this;
  }
  // Low byte first, as in the rest of the image: 300 is 0x012C and gives 0x2C, 0x01.
  Out& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
  Out& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Out& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // Bytes 0 to 14 of a resource record.
  Out& head(std::uint32_t id, unsigned attribute, unsigned firstLink = 0, unsigned links = 0) {
    // The order is first link (2 bytes), two zeros, link count, first event (2 bytes), two zeros,
    // event count, id (4 bytes) and attribute. Events are always 0 here, so a test of a record
    // with events writes the bytes out itself.
    return u16(firstLink).zeros(2).u8(links).u16(0).zeros(2).u8(0).u32(id).u8(attribute);
  }
  Out& desc(unsigned id, unsigned length) { return u16(id).u16(length); }
  // The four sections of one resource kind: records, links, events and operands. The lengths are
  // in bytes, not entries; events and operands are taken as empty.
  Out& resourceHeader(unsigned kind, unsigned records, unsigned links = 0) {
    return desc(kind * 256 + 13, records).desc(kind * 256 + 14, links).desc(kind * 256 + 15, 0).desc(kind * 256 + 16, 0);
  }
};

// Splits the expected data as the builder does, with whole records in blocks of at most 999 bytes.
// For 16-byte records a block takes 62 of them, 992 bytes, so 2048 bytes give blocks of 992, 992
// and 64. It suits data of one record size only.
std::vector<image::Bytes> Cut(const image::Bytes& data, std::size_t record) {
  std::vector<image::Bytes> blocks;
  const std::size_t perBlock = 999 / record * record;
  for (std::size_t at = 0; at < data.size(); at += perBlock) {
    blocks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + perBlock));
  }
  return blocks;
}

class ImageTables : public ::testing::Test {
 public:
  ImageTables() : root_(MakeNode(81, 0, 81, nullptr)) {}

  // Compiles the project; the build's result.
  HRESULT Compile() {
    // A new builder for each call, so that nothing carries over from an earlier compile of the
    // same project.
    builder_ = std::make_unique<CImageBuilder>(root_.Get());
    const HRESULT hr = builder_->Build(nullptr);
    // After a failed build image_ keeps what it held before, so tests that expect an error look at
    // the result alone.
    if (hr == S_OK) image_ = imagetest::TakeImage(*builder_);
    return hr;
  }
  // Compiles and reads the image back as the controller does.
  const ProgramImage& Read() {
    // The checks in here do not end the test. After a failure the test goes on with what the
    // reader holds, and the failure is already reported.
    EXPECT_EQ(Compile(), S_OK);
    std::string error;
    EXPECT_TRUE(reader_.Read(image_.first, image_.blocks, &error)) << error;
    // Each broken rule of the image becomes a failure of its own, so every test that reads an
    // image also checks its general consistency.
    for (const std::string& broken : reader_.CheckInvariants()) ADD_FAILURE() << broken;
    return reader_;
  }
  // A missing section and an empty one both come back as no bytes. A test that must tell them
  // apart looks at the reader's order or at the first block.
  image::Bytes Section(std::uint16_t id) {
    const image::Bytes* s = reader_.Section(id);
    return s ? *s : image::Bytes{};
  }
  // A record that does not exist gives no bytes, so comparing it with an expected record fails and
  // does not crash. Tests that index into a record need it to be there.
  image::Bytes Record(int kind, std::size_t index) { return reader_.Record(kind, index).value_or(image::Bytes{}); }

  // Without a parent the element goes directly under the root.
  ComPtr<Node> Add(LONG type, LONG mainType, LONG id, IBasic* parent = nullptr) {
    return MakeNode(type, mainType, id, parent ? parent : root_.Get());
  }
  // A simple program with its events list and actions list.
  struct Program {
    ComPtr<Node> program, events, actions;
  };
  // Programs are numbered from 1, so their ids are 30 + 256, 30 + 512 and so on. Types 100 and 102
  // are the two lists that events and actions are added to.
  Program AddProgram() {
    Program p;
    p.program = Add(30, 0, 30 + 256 * ++programs_);
    p.events = Add(100, 0, 0, p.program.Get());
    p.actions = Add(102, 0, 0, p.program.Get());
    return p;
  }
  // An event on a resource (or a system event named by its text).
  ComPtr<Node> AddEvent(const Program& p, IBasic* resource, LONG mainType, const char16_t* text = u"") {
    // The main type chooses the event's code. The text is set for every event, but it tells which
    // event is meant only for system events.
    auto event = Add(200, mainType, 0, p.events.Get());
    Bstr value(text);
    event->put_Value(value.Get());
    if (resource) {
      event->put_Link(resource);
      // The connection is made from both sides: the event names its resource, and the resource is
      // told of the event.
      kvo::com::QueryAs<IRes>(resource)->AddLink(event.Get(), kvo::linktype::Method);
    }
    return event;
  }
  // A link-out of `from` to `to`.
  void Connect(IBasic* from, IBasic* to) {
    // A connection is a pair of elements, one under each end, and the outgoing one names the
    // incoming one. The target is therefore the parent of the incoming element and is not named
    // directly.
    auto out = Add(45, 0, 0, from);
    auto in = Add(44, 0, 0, to);
    out->put_Link2(in.Get());
  }

  // A project built on a fresh root fails to compile with its code.
  struct ErrorCase {
    const char* name;
    std::function<void(ImageTables&)> build;
    HRESULT expected;
  };
  void ExpectErrors(std::span<const ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(c.name);
      // A fresh root drops the elements of the case before, so each error comes from its own
      // project. The program counter runs on, which keeps the ids distinct.
      root_ = MakeNode(81, 0, 81, nullptr);
      c.build(*this);
      EXPECT_EQ(Compile(), c.expected);
    }
  }

  imagetest::WalkerClass walker_;
  ComPtr<Node> root_;
  std::unique_ptr<CImageBuilder> builder_;
  imagetest::Image image_;
  ProgramImage reader_;
  int programs_ = 0;
};

// --- the empty project ----------------------------------------------------------

TEST_F(ImageTables, TheEmptyProjectsImageIsTheFixedTablesByteForByte) {
  ASSERT_EQ(Compile(), S_OK);

  Out first;
  // 128 slots of 16 bytes each; the system slots are sent in full even when no element uses them.
  first.resourceHeader(11, 2048).resourceHeader(12, 2048);
  // The lengths are the 15-byte head plus the value fields: 12 more bytes give 27, 3 more give 18
  // and 1 more gives 16.
  first.resourceHeader(16, 27).resourceHeader(15, 18).resourceHeader(17, 27).resourceHeader(13, 16).resourceHeader(14, 16);
  // The program's sections are announced with length 0. The constants' sections 1 to 3 are missing
  // altogether, because empty ones are not sent.
  for (unsigned id : {4, 9, 10, 5, 8, 7, 6, 19, 20, 21, 22, 23, 24, 25}) first.desc(id, 0);
  const unsigned modem[27][2] = {{0x120D, 188}, {0x170D, 144}, {0x1C0D, 128}, {0x130D, 21}, {0x180D, 31},
                                 {0x140D, 18},  {0x150D, 18},  {0x1B0D, 128}, {0x1B0E, 0},  {0x1B0F, 0},
                                 {0x1B10, 0},   {0x1A0D, 16},  {0x1A0E, 0},   {0x1A0F, 0},  {0x1A10, 0},
                                 {0x190D, 16},  {0x190E, 0},   {0x190F, 0},   {0x1910, 0},  {0x160D, 18},
                                 {0x160E, 0},   {0x160F, 0},   {0x1610, 0},   {0x1D0D, 16}, {0x1D0E, 0},
                                 {0x1D0F, 0},   {0x1D10, 0}};
  for (const auto& d : modem) first.desc(d[0], d[1]);
  // Kind 30 also has 512 bytes of links, 128 entries of 4 bytes, one for each slot.
  first.resourceHeader(30, 2048, 512).resourceHeader(31, 2048).resourceHeader(38, 2048);
  first.u32(0);
  EXPECT_EQ(image_.first, first.b);
  // 10 resource headers of 16 bytes, 14 program and 27 modem descriptors of 4 bytes, and the
  // closing zeros: 328 bytes.
  EXPECT_EQ(image_.first.size(), 10u * 16 + 56 + 108 + 4);

  std::vector<image::Bytes> blocks;
  auto slots = [&](unsigned type, bool links) {
    Out records;
    // Slot n has the id type + 256 * n. With links, each slot has one link and its number is also
    // the index of its link entry.
    for (unsigned n = 0; n < 128; ++n) records.head(type + 256 * n, 0, links ? n : 0, links ? 1 : 0).u8(0);
    if (!links) return Cut(records.b, 16);
    // The link entries follow all the records, and entry n points at slot n of kind 12.
    for (unsigned n = 0; n < 128; ++n) records.u8(12).u16(n).u8(0);
    // 62 records a block; the rest of the records and the 128 links fill the third.
    return std::vector<image::Bytes>{image::Bytes(records.b.begin(), records.b.begin() + 992),
                                     image::Bytes(records.b.begin() + 992, records.b.begin() + 1984),
                                     image::Bytes(records.b.begin() + 1984, records.b.end())};
  };
  auto add = [&](std::vector<image::Bytes> more) { blocks.insert(blocks.end(), more.begin(), more.end()); };
  add(slots(26, false));
  add(slots(27, false));
  add({Out().head(111, 2).u32(0).u32(257).u32(0x270F0C1F).b});
  add({Out().head(110, 2).u8(0).u8(0).u8(6).b});
  add({Out().head(112, 2).u32(0).u32(0).u32(86399000).b});
  add({Out().head(114, 3).u8(0).b});
  add({Out().head(113, 0).u8(0).b});
  // All the modem's records go into one run of bytes. Together they take 742, which is below the
  // limit, so the modem is a single block.
  Out m;
  // Where the modem has several records of one type, their ids are 256 apart, as with the system
  // slots.
  for (unsigned k = 0; k < 4; ++k) m.head(115 + 256 * k, 0).zeros(32);
  for (unsigned k = 0; k < 8; ++k) m.head(120 + 256 * k, 0).u8(0).u8(0).u8(3);
  for (unsigned k = 0; k < 8; ++k) m.head(125 + 256 * k, 0).u8(0);
  m.head(116, 0).u16(0).u16(0).u16(9999);
  m.head(121, 0).zeros(16);
  m.head(117, 0).u8(1).u8(1).u8(99);
  m.head(118, 0).u8(1).u8(1).u8(99);
  for (unsigned k = 0; k < 8; ++k) m.head(124 + 256 * k, 0).u8(0);
  m.head(123, 0).u8(0);
  m.head(122, 0).u8(0);
  m.head(119, 0).u8(0).u8(0).u8(9);
  m.head(126, 0).u8(0);
  add({m.b});
  add(slots(127, true));
  add(slots(128, false));
  add(slots(135, false));

  // 3 + 3 blocks for the system slots, 5 for the single records, 1 for the modem and 3 for each of
  // the three last tables: 21.
  EXPECT_EQ(image_.blockCount, static_cast<LONG>(blocks.size()));
  ASSERT_EQ(image_.blocks.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(image_.blocks[i], blocks[i]) << "block " << i;
}

// --- resource records -------------------------------------------------------------

TEST_F(ImageTables, ResourceRecordsCarryIdAttributeAndValueFields) {
  auto flag = Add(10, 10, 0x0110);
  SetInitial(flag.Get(), Variant(true));
  flag->SetFlag(2);  // static data
  auto integer = Add(11, 11, 0x0111);
  SetInitial(integer.Get(), Variant(std::int32_t{300}));
  auto date = Add(14, 14, 0x0114);
  SYSTEMTIME st;
  st.wYear = 2026, st.wMonth = 12, st.wDay = 24;
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  SetInitial(date.Get(), Variant::Date(d));
  auto time = Add(13, 13, 0x0113);
  SetInitial(time.Get(), Variant(std::int32_t{3600}));
  // The input with the higher id is added first, to show below that records stand in order of id
  // and not in the order of the project.
  auto later = Add(17, 10, 0x0311);
  auto earlier = Add(17, 10, 0x0211);
  Read();

  // The flag set on the element shows up as attribute 1, and the initial value true as the byte
  // after the head.
  EXPECT_EQ(Record(1, 0), Out().head(0x0110, 1).u8(1).b);
  const image::Bytes integerRecord = Record(2, 0);
  // 15 bytes of head and three 16-bit fields: initial value, minimum and maximum.
  ASSERT_EQ(integerRecord.size(), 21u);
  EXPECT_EQ(image::Bytes(integerRecord.begin() + 15, integerRecord.begin() + 17), (image::Bytes{0x2C, 0x01}));
  // Month 12 and day 24 make 0x0C18. The year is not part of the initial value.
  EXPECT_EQ(Record(5, 0), Out().head(0x0114, 0).u32(0x0C18).u32(0x0101).u32(0x270F0C1F).b);
  // The element holds seconds and the image milliseconds: 3600 becomes 3,600,000.
  EXPECT_EQ(ProgramImage::U32(Record(4, 0), 15), 3600000u);  // milliseconds
  // The id stands at byte 10 of the head.
  EXPECT_EQ(ProgramImage::U32(Record(8, 0), 10), 0x0211u);
  EXPECT_EQ(ProgramImage::U32(Record(8, 1), 10), 0x0311u);
  EXPECT_EQ(reader_.Count(8 * 256 + 13, 16), 2u);
}

TEST_F(ImageTables, AnIntegersRangeFillsItsValueFields) {
  auto integer = Add(11, 11, 0x0111);
  kvo::com::Variant ini(std::int32_t{300});
  SetInitial(integer.Get(), ini);
  Read();
  const image::Bytes r = Record(2, 0);
  ASSERT_EQ(r.size(), 21u);
  // The minimum and maximum come from the element's range.
  kvo::com::Variant lo, hi;
  kvo::com::QueryAs<IRes>(integer.Get())->GetMinValue(&lo);
  kvo::com::QueryAs<IRes>(integer.Get())->GetMaxValue(&hi);
  // The expected limits are asked from the element, so the test does not depend on what the
  // default range is. The mask gives a negative limit the same 16 bits as in the record.
  EXPECT_EQ(ProgramImage::U16(r, 17), static_cast<unsigned>(lo.ToI4().value_or(0)) & 0xFFFF);
  EXPECT_EQ(ProgramImage::U16(r, 19), static_cast<unsigned>(hi.ToI4().value_or(0)) & 0xFFFF);
}

TEST_F(ImageTables, SystemSlotsSeedTheirMirrorAndSlotsBeyond127AreLeftOut) {
  // The slot is the id divided by 256, so this element takes slot 3 whatever its place in the
  // project.
  Add(27, 10, 27 + 256 * 3);
  Add(26, 10, 26 + 256 * 5);
  Add(26, 10, 26 + 256 * 200);  // no slot: left out, not written past the table
  Read();
  EXPECT_EQ(Record(12, 3), Out().head(27 + 256 * 3, 0, 0, 1).u8(0).b);
  // A used slot gets a link to the same slot of its mirror: kind 12 goes to kind 30, and kind 11
  // to kind 31.
  EXPECT_EQ(Section(12 * 256 + 14), Out().u8(30).u16(3).u8(0).b);
  EXPECT_EQ(Section(11 * 256 + 14), Out().u8(31).u16(5).u8(0).b);
  // The table still has its 128 records: the element for slot 200 neither lengthens it nor lands
  // in another slot.
  EXPECT_EQ(reader_.Count(11 * 256 + 13, 16), 128u);
}

TEST_F(ImageTables, LinksEventsAndParametersOfAResource) {
  auto program = AddProgram();
  auto flag = Add(10, 10, 0x0110);
  auto output = Add(18, 10, 0x0118);
  auto constant = Add(11, 1, 0x0411);
  Connect(flag.Get(), output.Get());
  auto event = AddEvent(program, flag.Get(), 30);  // code 2
  // The constant is the event's parameter and becomes the operand of the event entry.
  event->put_Link2(constant.Get());
  AddEvent(program, flag.Get(), 10, u"POWERUP");  // a system event: not the flag's
  Read();

  // One link, one event.
  EXPECT_EQ(Record(1, 0), Out().u16(0).zeros(2).u8(1).u16(0).zeros(2).u8(1).u32(0x0110).u8(0).u8(0).b);
  // The link goes to the output itself, kind 9, index 0, and not to the link element placed under
  // it.
  EXPECT_EQ(Section(1 * 256 + 14), Out().u8(9).u16(0).u8(0).b);
  // An event entry is the code, the index of its operand and the step where the program's run
  // starts, each in four bytes. The only program starts at step 0.
  EXPECT_EQ(Section(1 * 256 + 15), Out().u16(2).zeros(2).u16(0).zeros(2).u16(0).zeros(2).b);
  // The first byte is 1 for a constant; an operand that names a resource has 0 there.
  EXPECT_EQ(Section(1 * 256 + 16), Out().u8(1).u8(1).u16(0).u8(0).b);
}

TEST_F(ImageTables, CompileErrorsOfTheResourceTables) {
  const ErrorCase cases[] = {
      {"an event on a week day", [](ImageTables& t) {
         auto p = t.AddProgram();
         // The week day does have an element of its own, but events on it have no place in the
         // image.
         t.AddEvent(p, t.Add(9, 9, 0x0109).Get(), 30);
       }, kvo::link::ERR_ELEMENT_NOT_FOUND},
      {"a link to nothing in the image", [](ImageTables& t) {
         // The target exists in the project, but no table has a record for it, so the link cannot
         // be resolved.
         auto folder = t.Add(40, 0, 0);
         t.Connect(t.Add(10, 10, 0x0110).Get(), folder.Get());
       }, kvo::link::ERR_ELEMENT_NOT_FOUND},
      {"257 links", [](ImageTables& t) {
         auto flag = t.Add(10, 10, 0x0110);
         auto target = t.Add(10, 10, 0x0210);
         // All the links go to the same target. Repeated links are counted one by one, so they run
         // into the limit just as different ones would.
         for (int i = 0; i < 257; ++i) t.Connect(flag.Get(), target.Get());
       }, kvo::link::ERR_TOO_MANY_LINKS},
  };
  ExpectErrors(cases);
}

// --- system records, constants, mirrors -------------------------------------------

TEST_F(ImageTables, ConstantsGoToTheTableOfTheirWidth) {
  // Main type 1 makes the element a constant, so it goes to a constants table and not to the table
  // of its type.
  auto a = Add(13, 1, 0x0113);
  SetInitial(a.Get(), Variant(std::int32_t{1}));
  auto b = Add(13, 1, 0x0213);
  SetInitial(b.Get(), Variant(std::int32_t{2}));
  Read();
  // Seconds become milliseconds here too: 1000 is 0x03E8 and 2000 is 0x07D0, in 32 bits each.
  EXPECT_EQ(Section(3), (image::Bytes{0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0}));
  // The 32-bit table's header stands after the empty 8- and 16-bit ones.
  const auto& order = reader_.order();
  EXPECT_EQ(std::count(order.begin(), order.end(), 3), 1);
  // The empty 8-bit section has no descriptor at all, not one of length 0.
  EXPECT_EQ(std::count(order.begin(), order.end(), 1), 0);
  Out header;
  header.desc(3, 8);
  // Looks for the four descriptor bytes anywhere in the first block, so the test does not depend
  // on what stands before them.
  EXPECT_NE(std::search(image_.first.begin(), image_.first.end(), header.b.begin(), header.b.end()), image_.first.end());
}

TEST_F(ImageTables, SystemEventsMatchTheirRecordByExactText) {
  AddProgram();  // a program before, so the step index is not 0
  auto program = AddProgram();
  AddEvent(program, nullptr, 10, u"POWERUP");
  // Differs from the event before only in case and must not be counted.
  AddEvent(program, nullptr, 10, u"powerup");
  AddEvent(program, nullptr, 20, u"MSA");
  Read();
  const image::Bytes powerup = Record(14, 0);
  // Byte 9 of the head is the event count: one, so the lower-case text was not taken.
  EXPECT_EQ(powerup[9], 1);
  const image::Bytes events = Section(14 * 256 + 15);
  // One entry of 12 bytes, so the rejected event has left nothing in the section either.
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(ProgramImage::U16(events, 0), 76u);
  // The first program is empty but still takes one step, its end, which is step 0.
  EXPECT_EQ(ProgramImage::U16(events, 8), 1u);  // the second program's run starts at step 1
  EXPECT_EQ(ProgramImage::U16(Section(13 * 256 + 15), 0), 77u);
}

TEST_F(ImageTables, TheClosureOfASystemInputFollowsItsLinksOnce) {
  auto program = AddProgram();
  auto input = Add(26, 10, 26 + 256 * 2);
  auto other = Add(26, 10, 26 + 256 * 4);
  auto flag = Add(10, 10, 0x0110);
  auto parameter = Add(11, 1, 0x0511);
  // The input's own event comes first in the closure. Its code 76 appears there as 107.
  AddEvent(program, input.Get(), 10);  // 76
  Connect(input.Get(), flag.Get());
  Connect(input.Get(), other.Get());
  // Without a check for inputs already visited, the walk would go round between the two inputs
  // without end, or count the events again.
  Connect(other.Get(), input.Get());  // a loop
  auto flagEvent = AddEvent(program, flag.Get(), 30);  // 2
  flagEvent->put_Link2(parameter.Get());
  Read();
  const image::Bytes record = Record(38, 2);
  // The input's own event and the flag's, each once in spite of the loop.
  EXPECT_EQ(record[9], 2);
  const image::Bytes events = Section(38 * 256 + 15);
  ASSERT_GE(events.size(), 24u);
  // The head holds the number of the first event entry, so it is multiplied by 12 to reach the
  // bytes.
  const unsigned first = ProgramImage::U16(record, 5);
  EXPECT_EQ(ProgramImage::U16(events, first * 12), 107u);
  // The next entry, 12 bytes on, is the flag's event: its code 2 appears in the closure as 109.
  EXPECT_EQ(ProgramImage::U16(events, first * 12 + 12), 109u);
  // The operand index stands 4 bytes into an entry, so for the second entry it is at first * 12 +
  // 16.
  const unsigned operand = ProgramImage::U16(events, first * 12 + 16);
  const image::Bytes operands = Section(38 * 256 + 16);
  ASSERT_GE(operands.size(), operand * 5 + 5);
  // The parameter of the flag's event comes along into the closure and names the same constant.
  EXPECT_EQ(image::Bytes(operands.begin() + operand * 5, operands.begin() + operand * 5 + 5),
            Out().u8(1).u8(1).u16(0).u8(0).b);
}

// --- the modem --------------------------------------------------------------------

TEST_F(ImageTables, AModemWithTwelveChildrenSendsItsNotesAndResources) {
  auto modem = Add(66, 0, 66);
  auto put = [&](LONG index, const char16_t* text) {
    Bstr t(text);
    modem->PutSubNote(index, t.Get());
  };
  put(8, u"12");
  put(10, u"abcd");
  // The note starts with a space and ends in a letter; the number is read from the part between,
  // -3.
  put(7, u" -3x");
  std::vector<ComPtr<Node>> children;
  // Children 0 to 10 are flags and the last one is an integer. The modem's tables take the
  // children by position, so both the number and the order matter.
  for (int k = 0; k < 12; ++k) children.push_back(Add(k == 11 ? 11 : 10, k == 11 ? 11 : 10, 0x1000 + k, modem.Get()));
  SetInitial(children[3].Get(), Variant(true));
  auto program = AddProgram();
  auto action = Add(202, 10, 0, program.actions.Get());
  action->put_Link(children[9].Get());
  AddEvent(program, children[8].Get(), 10, u"anything");  // every linked event counts here
  Read();
  // Note 8 replaces the initial value, which is 1 by default; the two limits stay as they are.
  EXPECT_EQ(Record(20, 0), Out().head(117, 0).u8(12).u8(1).u8(99).b);
  // The text field is 32 bytes long and is filled up with zeros.
  EXPECT_EQ(Record(18, 0), Out().head(115, 0).u8('a').u8('b').u8('c').u8('d').zeros(28).b);
  // -3 in 16 bits is 0xFFFD.
  EXPECT_EQ(ProgramImage::U16(Record(19, 0), 15), 0x10000u - 3);
  // Child 3 is record 3 of kind 27. It keeps its own id in place of the default one.
  EXPECT_EQ(Record(27, 3), Out().head(0x1003, 0).u8(1).b);
  EXPECT_EQ(Record(25, 0).size(), 16u);
  EXPECT_EQ(ProgramImage::U32(Record(25, 0), 10), 0x1009u);
  // The action names child 9 by its place in the image, kind 25, index 0, as an action on an
  // ordinary flag would.
  EXPECT_EQ(Section(9), Out().u8(25).u16(0).u8(0).u16(1).zeros(2).u16(0).zeros(2).b);
  EXPECT_EQ(Record(26, 0)[9], 1);
  EXPECT_EQ(ProgramImage::U16(Section(26 * 256 + 15), 0), 76u);
}

// One child too few: the modem is then treated as if it were not there. Its notes are ignored as
// well, and the records keep the default ids.
TEST_F(ImageTables, AModemWithElevenChildrenSendsTheDefaults) {
  auto modem = Add(66, 0, 66);
  Bstr twelve(u"12");
  modem->PutSubNote(8, twelve.Get());
  for (int k = 0; k < 11; ++k) Add(10, 10, 0x1000 + k, modem.Get());
  Read();
  // Note 8 says 12, but the record has the default 1.
  EXPECT_EQ(Record(20, 0), Out().head(117, 0).u8(1).u8(1).u8(99).b);
  EXPECT_EQ(ProgramImage::U32(Record(27, 0), 10), 124u);
}

// --- programs ---------------------------------------------------------------------

TEST_F(ImageTables, AProgramsActionsBecomeOneRun) {
  auto flag = Add(10, 10, 0x0110);
  auto p = AddProgram();
  // Two actions on the same flag with different main types, 10 and 20, which become the codes 1
  // and 2 below.
  Add(202, 10, 0, p.actions.Get())->put_Link(flag.Get());
  Add(202, 20, 0, p.actions.Get())->put_Link(flag.Get());
  AddProgram();  // empty: the single end step
  Read();
  // A step is a kind, a 16-bit index and two zeros. Kind 2 runs an action by its index and kind 0
  // ends the run, so the first program takes steps 0 to 2 and the empty one step 3.
  EXPECT_EQ(Section(4), Out().u8(2).u16(0).zeros(2).u8(2).u16(1).zeros(2).u8(0).u16(0).zeros(2).u8(0).u16(0).zeros(2).b);
  // Each action entry holds the target's kind and index, then the code, then the first operand's
  // index. The entries stand in the order of the actions list.
  EXPECT_EQ(Section(9), Out().u8(1).u16(0).u8(0).u16(1).zeros(2).u16(0).zeros(2)
                            .u8(1).u16(0).u8(0).u16(2).zeros(2).u16(0).zeros(2).b);
}

TEST_F(ImageTables, ABranchWithConditionsAndOneWithout) {
  auto flag = Add(10, 10, 0x0110);
  auto clock = Add(13, 13, 0x0113);
  auto p = AddProgram();
  // A branch has a conditions group, a list for the true case with main type 1 and one for the
  // false case with main type 0.
  auto branch = Add(31, 0, 0, p.actions.Get());
  auto group = Add(101, 1, 0, branch.Get());
  Add(201, 10, 0, group.Get())->put_Link(flag.Get());
  Add(201, 45, 0, group.Get())->put_Link(clock.Get());
  auto whenTrue = Add(102, 1, 0, branch.Get());
  Add(202, 10, 0, whenTrue.Get())->put_Link(flag.Get());
  // The false list is empty, yet it gets a run with just an end step, so that the branch has a
  // valid step to go to.
  Add(102, 0, 0, branch.Get());
  // Without members: the run taken when the group holds, nothing else.
  auto plain = Add(31, 0, 0, p.actions.Get());
  Add(104, 0, 0, plain.Get());
  Add(203, 0, 0, plain.Get());
  // The runs of inner lists are laid down before the run that uses them. In the program's run,
  // steps of kind 1 name another run by its first step, 3 and 5 here; the step of kind 3 in the
  // branch's run is an index into section 5.
  Read();
  // Runs: true (0,1), false (2), branch (3,4), plain's run (5), the program (6..8).
  EXPECT_EQ(Section(4), Out().u8(2).u16(0).zeros(2).u8(0).u16(0).zeros(2)
                            .u8(0).u16(0).zeros(2)
                            .u8(3).u16(0).zeros(2).u8(0).u16(0).zeros(2)
                            .u8(0).u16(0).zeros(2)
                            .u8(1).u16(3).zeros(2).u8(1).u16(5).zeros(2).u8(0).u16(0).zeros(2).b);
  // One branch entry. Its last index is 2, the step where the false run starts; the second branch
  // has no entry because it has no conditions.
  EXPECT_EQ(Section(5), Out().u16(0).zeros(2).u16(0).zeros(2).u16(2).zeros(2).b);
  // The two conditions of the group, with the indexes 0 and 1 into section 7. The last one has
  // 0xFFFF in its second field.
  EXPECT_EQ(Section(6), Out().u8(3).u16(0).zeros(2).u16(49).zeros(2).u8(3).u16(1).zeros(2).u16(0xFFFF).zeros(2).b);
  // The flag's condition (29, L) and the clock's (14, CLOCK then L).
  EXPECT_EQ(Section(7), Out().u16(29).zeros(2).u16(0).zeros(2).u16(14).zeros(2).u16(1).zeros(2).b);
  // Three operands: the flag's condition uses entry 0, and the clock's condition takes the two
  // entries from 1 on.
  EXPECT_EQ(Section(8), Out().u8(0).u8(1).u16(0).u8(0).u8(0).u8(17).u16(0).u8(0).u8(0).u8(4).u16(0).u8(0).b);
}

TEST_F(ImageTables, CaseValuesAreLaidOutForTheControllersSearch) {
  struct Row {
    const char* name;
    LONG variableType, variableMain;
    // The second row gives its values unsorted, so the layout has to put them in order itself.
    std::vector<std::int32_t> values;
    std::uint16_t section;
    std::vector<std::pair<unsigned, std::uint32_t>> expected;  // skip, value
  };
  const Row rows[] = {
      {"one value on an 8-bit variable", 9, 9, {5}, 23, {{0, 5}, {0, 5}}},
      {"three values on a 16-bit variable", 11, 11, {30, 10, 20}, 24, {{3, 20}, {2, 30}, {0, 30}, {0, 10}, {0, 10}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is a project of its own; otherwise the case of the first row would add its entries
    // to the second.
    root_ = MakeNode(81, 0, 81, nullptr);
    auto variable = Add(row.variableType, row.variableMain, 0x0100 + row.variableType);
    auto p = AddProgram();
    auto caseElement = Add(33, 0, 0, p.actions.Get());
    caseElement->put_Link(variable.Get());
    for (std::int32_t v : row.values) {
      // The branches with values are made by hand, because MakeNode creates elements that have no
      // case value.
      auto branch = kvo::com::MakeObject<CaseBranch>();
      branch->put_type(102);
      branch->value = Variant(v);
      caseElement->InsertChild(branch.Get(), nullptr);
    }
    // The default has the same type as the other branches but no value, and it comes last.
    Add(102, 0, 0, caseElement.Get());  // the default
    Read();
    const image::Bytes entries = Section(row.section);
    // An entry has 6 bytes before its value: with an 8-bit value it takes 7 bytes and with a
    // 16-bit value 8.
    const std::size_t size = row.section == 23 ? 7 : 8;
    // More entries than values: one value takes two entries and three values take five. The middle
    // value, 20, comes first.
    ASSERT_EQ(entries.size(), row.expected.size() * size);
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      EXPECT_EQ(ProgramImage::U16(entries, i * size), row.expected[i].first) << i;
      const std::uint32_t value = size == 7 ? entries[i * size + 6] : ProgramImage::U16(entries, i * size + 6);
      EXPECT_EQ(value, row.expected[i].second) << i;
    }
    // One case record in both rows, whatever the number of values.
    EXPECT_EQ(Section(19).size(), 17u);
  }
}

TEST_F(ImageTables, ACaseWithOnlyItsDefaultRunsTheDefault) {
  auto flag = Add(10, 10, 0x0110);
  auto p = AddProgram();
  auto caseElement = Add(33, 0, 0, p.actions.Get());
  auto only = Add(102, 0, 0, caseElement.Get());
  Add(202, 10, 0, only.Get())->put_Link(flag.Get());
  Read();
  // With no values to search there is no case record, and the case becomes a plain run.
  EXPECT_TRUE(Section(19).empty());
  // Steps 0 and 1 are the default's run. The program's own run follows at step 2, and its first
  // step names the run at step 0.
  EXPECT_EQ(Section(4), Out().u8(2).u16(0).zeros(2).u8(0).u16(0).zeros(2)
                            .u8(1).u16(0).zeros(2).u8(0).u16(0).zeros(2).b);
}

TEST_F(ImageTables, CompileErrorsOfTheProgramTable) {
  const ErrorCase cases[] = {
      {"an action without a target", [](ImageTables& t) { t.Add(202, 10, 0, t.AddProgram().actions.Get()); },
       kvo::link::ERR_ELEMENT_NOT_FOUND},
      {"an action without a code", [](ImageTables& t) {
         auto flag = t.Add(10, 10, 0x0110);
         // The target is a valid flag, so the error can come only from main type 77, which has no
         // code.
         t.Add(202, 77, 0, t.AddProgram().actions.Get())->put_Link(flag.Get());
       }, kvo::link::ERR_NO_METHOD_CODE},
      {"a program without its events list", [](ImageTables& t) {
         // Built by hand, since AddProgram would add both lists.
         auto p = t.Add(30, 0, 30);
         t.Add(102, 0, 0, p.Get());
       }, kvo::link::ERR_PROGRAM_STRUCTURE},
      {"a conditions group with operator 2", [](ImageTables& t) {
         auto flag = t.Add(10, 10, 0x0110);
         auto branch = t.Add(31, 0, 0, t.AddProgram().actions.Get());
         // Everything else in the branch is complete, with a condition and both lists, so only the
         // group's main type 2 can cause the error.
         auto group = t.Add(101, 2, 0, branch.Get());
         t.Add(201, 10, 0, group.Get())->put_Link(flag.Get());
         t.Add(102, 1, 0, branch.Get());
         t.Add(102, 0, 0, branch.Get());
       }, kvo::link::ERR_BAD_LOGIC},
      {"a case with values and no variable", [](ImageTables& t) {
         // The case gets no link to a variable. It has two branches, so it is not the form with
         // just a default, which needs no variable.
         auto c = t.Add(33, 0, 0, t.AddProgram().actions.Get());
         t.Add(102, 0, 0, c.Get());
         t.Add(102, 0, 0, c.Get());
       }, kvo::link::ERR_BAD_LOGIC},
  };
  ExpectErrors(cases);
}

}  // namespace
}  // namespace kvo::access::image
