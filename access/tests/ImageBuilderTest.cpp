// The program image compiler's framework: the tables' creation and passes,
// the cancel test, the lookups across tables, the first block and the data
// blocks, the record layouts and the checks that the image fits the
// controller's fields.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ImageRig.h"
#include "kvo/access/ResourceValueStore.h"
#include "kvo/server/VisitAll.h"

namespace kvo::access::image {
namespace {

using kvo::com::ComPtr;
using kvo::com::Event;
using kvo::com::Variant;
using imagetest::MakeNode;
using imagetest::SampleResourceTable;

// Turns a table id into its number. The scripted tables put this number into the kinds, ids and
// bytes they answer with, so an expected value shows which table gave it.
int N(TableId id) { return static_cast<int>(id); }

// What the scripted tables do and what they were asked.
struct Script {
  // One list shared by all the tables of a build, in the order of the calls. It therefore shows
  // the order of tables within a pass as well as the order of the passes.
  std::vector<std::pair<std::string, TableId>> calls;
  // A step without an entry here succeeds with S_OK, so a test names just the steps that fail.
  std::map<std::pair<std::string, TableId>, HRESULT> results;  // a step's result
  // The step and table during which the event is set; read only when cancel points to an event.
  std::pair<std::string, TableId> cancelAt{"", TableId::Program};
  Event* cancel = nullptr;
  // Tests change this between calls: the tables keep a reference to the script, so a change counts
  // from the next lookup on.
  std::set<TableId> holds;          // FindElement and GetEntry answer
  // A table missing here refuses its header, while a count of 0 still gives a header followed by
  // no blocks. The two cases look different in the first block.
  std::map<TableId, int> sends;     // GetHeader answers with this many blocks
};

// A table that records every call and answers as its script says.
class ScriptedTable : public CImageTable {
 public:
  // Keeps a reference to the script, so the script must outlive the builder that owns the table.
  // The tests declare the script first for this reason.
  ScriptedTable(CImageBuilder& b, IBasic* root, TableId id, Script& s) : CImageTable(b, root), id_(id), s_(s) {}

  HRESULT Collect() override { return Step("collect"); }
  HRESULT Prepare() override { return Step("prepare"); }
  HRESULT Resolve() override { return Step("resolve"); }
  HRESULT Complete() override { return Step("complete"); }
  HRESULT CheckFit() override { return Step("fit"); }
  bool FindElement(IBasic*, ElementRef* where) override {
    // The call is noted before the answer is chosen, so tables that refuse also appear in the
    // lookup order.
    s_.calls.emplace_back("find", id_);
    if (!s_.holds.contains(id_)) return false;
    *where = {0, static_cast<std::uint8_t>(N(id_)), 7};
    return true;
  }
  bool GetEntry(int kind, std::uint32_t, EntryView* entry) override {
    s_.calls.emplace_back("entry", id_);
    if (!s_.holds.contains(id_)) return false;
    // The entry view points at the record head, so the head has to be a member: a local one would
    // be gone when the caller reads the id.
    head_.id = static_cast<std::uint32_t>(N(id_));
    *entry = {&head_, {}, {}, {}};
    return true;
  }
  // The header has the form of a section descriptor, two bytes of id and two of length, low byte
  // first. Here the table's number is the id and the block count takes the place of the length.
  bool GetHeader(Bytes* header, int* blockCount) override {
    auto it = s_.sends.find(id_);
    if (it == s_.sends.end()) return false;
    *header = {static_cast<BYTE>(N(id_)), 0, static_cast<BYTE>(it->second), 0};
    *blockCount = it->second;
    // Asking for the header starts the table's blocks again from the first, so one builder can be
    // read more than once.
    next_ = 0;
    return true;
  }
  bool GetNextBlock(Bytes* data) override {
    auto it = s_.sends.find(id_);
    // At the end next_ stays where it is, so asking again keeps giving false until GetHeader
    // resets it.
    if (it == s_.sends.end() || next_ >= it->second) return false;
    *data = {static_cast<BYTE>(N(id_)), static_cast<BYTE>(next_++)};
    return true;
  }
  bool GetInitialValues(int* kind, InitialValues* values) override {
    if (!s_.sends.contains(id_)) return false;
    *kind = N(id_);
    // The resource id is made from the table's number, so ids from different tables cannot
    // collide. Table number 3, for example, gives 3 * 256 + 10 = 778.
    values->emplace_back(N(id_) * 256 + 10, Variant(N(id_)));
    return true;
  }

 private:
  // The common body of the five steps: it notes the call, sets the cancel event if this is the
  // chosen point, then returns the scripted result. The event is set while the step runs, so this
  // table still finishes and the builder can notice the event only afterwards.
  HRESULT Step(const char* name) {
    s_.calls.emplace_back(name, id_);
    if (s_.cancel && s_.cancelAt == std::pair<std::string, TableId>(name, id_)) s_.cancel->Set();
    auto it = s_.results.find({name, id_});
    return it == s_.results.end() ? S_OK : it->second;
  }

  TableId id_;
  Script& s_;
  int next_ = 0;
  ResourceHead head_;
};

// The factory captures the script by reference and makes a table for each id it is asked for, so
// no slot of the builder stays empty.
TableFactory Scripted(Script& s) {
  return [&s](TableId id, CImageBuilder& b, IBasic* root) { return std::make_unique<ScriptedTable>(b, root, id, s); };
}

// Picks the tables that were asked for one step, keeping the order of the calls. A table asked
// twice appears twice, so a repeated call makes the comparisons fail.
std::vector<TableId> CallsOf(const Script& s, const std::string& step) {
  std::vector<TableId> ids;
  for (const auto& [name, id] : s.calls) {
    if (name == step) ids.push_back(id);
  }
  return ids;
}

// The passes go through the tables by the numeric value of their ids, from 0 to kTableCount - 1.
// Creation, lookup and transfer have orders of their own.
std::vector<TableId> PassOrder() {
  std::vector<TableId> ids;
  for (int i = 0; i < static_cast<int>(kTableCount); ++i) ids.push_back(static_cast<TableId>(i));
  return ids;
}

// Copies one of the builder's order arrays into a vector, so that it can be compared with what
// CallsOf returns.
template <std::size_t K>
std::vector<TableId> Ids(const std::array<TableId, K>& a) {
  return {a.begin(), a.end()};
}

TEST(ImageBuild, TablesCollectInCreationOrderThenThreePassesInPassOrder) {
  Script s;
  auto root = MakeNode(81, 0, 0x51, nullptr);
  CImageBuilder builder(root.Get(), Scripted(s));
  EXPECT_EQ(builder.Build(nullptr), S_OK);
  EXPECT_EQ(CallsOf(s, "collect"), Ids(order::kCreation));
  for (const char* pass : {"prepare", "resolve", "complete", "fit"}) EXPECT_EQ(CallsOf(s, pass), PassOrder()) << pass;
  // Each pass ends before the next begins.
  std::vector<std::string> steps;
  // Runs of the same step name shrink to one entry. If two passes overlapped, a name would come
  // back, as in prepare, resolve, prepare, and the list would be longer than five.
  for (const auto& [name, id] : s.calls) {
    if (steps.empty() || steps.back() != name) steps.push_back(name);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"collect", "prepare", "resolve", "complete", "fit"}));
}

struct CancelCase {
  const char* name;
  // The step and the table during which the event is set. Not used when setBefore is true, because
  // the event is then set already.
  std::pair<std::string, TableId> setAt;  // where the cancel event is set
  bool setBefore;                         // set before Build
  // How many tables are asked in each pass before the build notices the event, counting the table
  // that set it.
  std::size_t prepares, resolves, completes;
};

class ImageCancel : public ::testing::TestWithParam<CancelCase> {};

// A cancelled build returns S_OK just like a finished one, so the result alone does not say
// whether there is an image.
TEST_P(ImageCancel, EndsThePassesWithZero) {
  const CancelCase& c = GetParam();
  Script s;
  // A manual event stays set until it is reset, so the check after Build still sees it even though
  // the build has tested it in between.
  Event cancel(Event::Mode::Manual);
  s.cancel = &cancel;
  s.cancelAt = c.setAt;
  if (c.setBefore) cancel.Set();
  auto root = MakeNode(81, 0, 0x51, nullptr);
  CImageBuilder builder(root.Get(), Scripted(s));
  EXPECT_EQ(builder.Build(&cancel), S_OK);
  EXPECT_TRUE(cancel.IsSet());  // the caller tells a cancelled build by the event
  // The collecting step does not stop for the event: even when it is set before Build, all the
  // tables are created and collect.
  EXPECT_EQ(CallsOf(s, "collect").size(), kTableCount);  // the tables exist and collected
  EXPECT_EQ(CallsOf(s, "prepare").size(), c.prepares);
  EXPECT_EQ(CallsOf(s, "resolve").size(), c.resolves);
  EXPECT_EQ(CallsOf(s, "complete").size(), c.completes);
  EXPECT_TRUE(CallsOf(s, "fit").empty());
}

// The counts follow from the pass order. 27 is the full number of tables. An event set while Flags
// resolves leaves N(Flags) tables before it plus Flags itself. SystemInputs has number 0, so an
// event set while it completes leaves a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Points, ImageCancel,
    ::testing::Values(CancelCase{"BeforeTheFirstPass", {"", TableId::Program}, true, 0, 0, 0},
                    CancelCase{"InPass2", {"resolve", TableId::Flags}, false, 27, std::size_t(N(TableId::Flags)) + 1, 0},
                    CancelCase{"InPass3", {"complete", TableId::SystemInputs}, false, 27, 27, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One failing table for each of the five steps. The build must return exactly that table's code
// and ask no further table in the step.
TEST(ImageBuild, TheFirstErrorOfATableEndsTheBuild) {
  const std::vector<std::tuple<std::string, TableId, HRESULT>> cases = {
      {"collect", TableId::Modem, E_FAIL},
      {"prepare", TableId::Program, kvo::link::ERR_BAD_LOGIC},
      {"resolve", TableId::Flags, kvo::link::ERR_TOO_MANY_LINKS},
      {"complete", TableId::InputEventClosure, kvo::link::ERR_ELEMENT_NOT_FOUND},
      {"fit", TableId::Outputs, kvo::link::ERR_PROGRAM_TOO_BIG},
  };
  for (const auto& [step, id, code] : cases) {
    Script s;
    s.results[{step, id}] = code;
    // Plants a different error in a table that comes later in the same step. If the build carried
    // on after the first error, or kept the last one, E_UNEXPECTED could come out instead of the
    // expected code.
    s.results[{step, TableId::InputEventClosure}] = E_UNEXPECTED;  // a later error is not reached
    // When the failing table is InputEventClosure itself, the line above has just overwritten its
    // code, so it is put back.
    if (id == TableId::InputEventClosure) s.results[{step, id}] = code;
    auto root = MakeNode(81, 0, 0x51, nullptr);
    CImageBuilder builder(root.Get(), Scripted(s));
    EXPECT_EQ(builder.Build(nullptr), code) << step;
    const auto calls = CallsOf(s, step);
    ASSERT_FALSE(calls.empty());
    // The last table asked in the step is the one that failed, which proves that the pass stopped
    // there.
    EXPECT_EQ(calls.back(), id) << step;
  }
}

// The lookups go through fixed lists of tables and stop at the first one that answers. Tables
// outside a list are not asked, even if they hold the element.
TEST(ImageLookups, FirstAnswerInTheListsOrder) {
  Script s;
  // Of these, Outputs is the first in the lookup list. Dates also answers but stands later, so the
  // search must end before reaching it.
  s.holds = {TableId::Modem, TableId::Dates, TableId::Program, TableId::InputEventClosure, TableId::Outputs};
  auto root = MakeNode(81, 0, 0x51, nullptr);
  CImageBuilder builder(root.Get(), Scripted(s));
  ASSERT_EQ(builder.Build(nullptr), S_OK);

  // Drops the calls made by the build, so that the list holds just those of the lookup.
  s.calls.clear();
  ElementRef where;
  ASSERT_TRUE(builder.FindElement(root.Get(), &where));
  EXPECT_EQ(where.kind, N(TableId::Outputs));
  EXPECT_EQ(CallsOf(s, "find"), (std::vector<TableId>{TableId::SystemInputs, TableId::Inputs,
                                                       TableId::SystemOutputs, TableId::Outputs}));
  // The failed lookup has to run through the whole list, which makes this the check of the
  // complete lookup order.
  s.holds = {TableId::Program, TableId::SystemOutputMirror};
  s.calls.clear();
  EXPECT_FALSE(builder.FindElement(root.Get(), &where));  // neither the program table nor a mirror is asked
  EXPECT_EQ(CallsOf(s, "find"), Ids(order::kLookup));

  EntryView entry;
  s.calls.clear();
  // Scripted tables ignore the kind and index they are given, so the answer shows which tables are
  // asked, not how a kind is matched.
  ASSERT_TRUE(builder.FindEntry(38, 3, &entry));
  EXPECT_EQ(entry.record->id, static_cast<std::uint32_t>(N(TableId::SystemOutputMirror)));
  s.holds.clear();
  s.calls.clear();
  // With no table answering, the search passes through the complete switching list before it gives
  // up.
  EXPECT_FALSE(builder.FindEntry(1, 0, &entry));
  EXPECT_EQ(CallsOf(s, "entry"), Ids(order::kSwitching));
}

TEST(ImageBlocks, FirstBlockThenEveryTablesBlocksInTransferOrder) {
  Script s;
  // Three tables that are sent, given here out of transfer order, and ReferenceIndex, whose five
  // blocks would show up in the count and the groups if it were asked.
  s.sends = {{TableId::Program, 2}, {TableId::SystemInputs, 1}, {TableId::InputEventClosure, 0},
             {TableId::ReferenceIndex, 5}};  // the reference index is never sent
  auto root = MakeNode(81, 0, 0x51, nullptr);
  CImageBuilder builder(root.Get(), Scripted(s));
  ASSERT_EQ(builder.Build(nullptr), S_OK);
  const auto image = imagetest::TakeImage(builder);
  const BYTE program = N(TableId::Program), inputs = N(TableId::SystemInputs), closure = N(TableId::InputEventClosure);
  // The headers stand one after another in transfer order and four zero bytes close the list. The
  // closure has its header although its count is 0.
  EXPECT_EQ(image.first, (Bytes{inputs, 0, 1, 0, program, 0, 2, 0, closure, 0, 0, 0, 0, 0, 0, 0}));
  // 1 block for the system inputs, 2 for the program and 0 for the closure make 3. The first block
  // is not counted.
  EXPECT_EQ(image.blockCount, 3);
  EXPECT_EQ(image.blocks, (std::vector<Bytes>{{inputs, 0}, {program, 0}, {program, 1}}));

  Bytes block;
  EXPECT_FALSE(builder.GetNextBlock(&block));  // asked again after the end: nothing is left
  EXPECT_FALSE(builder.GetNextBlock(&block));

  CResourceValueStore store;
  // Puts an old group in the store, to show that filling replaces the contents and does not add to
  // them.
  store.AddGroup(3, std::vector<std::pair<std::int32_t, Variant>>{{0x777, Variant(1)}});
  builder.FillResourceValues(store);
  std::vector<int> groups;
  for (const auto& g : store.Groups()) groups.push_back(g.group);
  // The groups come in transfer order, and the closure has one although it sends no data block.
  EXPECT_EQ(groups, (std::vector<int>{inputs, program, closure}));
  EXPECT_EQ(store.Find(0x777), nullptr);
  EXPECT_EQ(store.Find(program * 256 + 10)->initial.ToI4(), program);
}

// A sample project: inputs, flags and integers that link to each other and
// take parameters, walked by the model's walker.
class SampleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeNode(81, 0, 0x51, nullptr);
    auto folder = MakeNode(35, 0, 0x123, root.Get());
    // The ids fall as the inputs are made: 0x311, 0x211, 0x111. The table must therefore sort
    // them, and inputs[0] ends up as record 2 while inputs[2] becomes record 0.
    for (int i = 0; i < 3; ++i) inputs.push_back(MakeNode(17, 10, 0x311 - 0x100 * i, folder.Get()));
    // The ids are 0x40A and 0x50A, so flags[1] is record 1 of its table.
    for (int i = 0; i < 2; ++i) flags.push_back(MakeNode(10, 10, 0x40A + 0x100 * i, root.Get()));
    integer = MakeNode(11, 11, 0x50B, root.Get());
    imagetest::SetInitial(flags[1].Get(), Variant(true));
    inputs[0]->put_Link(flags[1].Get());  // input 0x311 passes its value to flag 0x50A
    inputs[2]->put_Link(integer.Get());
    // Link2 gives an operand entry and no link entry, so the flags' link section stays empty.
    flags[0]->put_Link2(integer.Get());   // a parameter
  }
  // Makes a new builder and new tables each time over the same project elements. The extra links
  // are handed over by the factory, which is before the tables resolve their links.
  HRESULT Build() {
    auto hook = imagetest::SampleTables(&tables);
    const std::size_t extra = extraLinks_;
    auto factory = [hook, extra](TableId id, CImageBuilder& b, IBasic* r) {
      auto table = hook(id, b, r);
      // The cast gives null both for slots without a table and for the fixed program table, so
      // only the resource tables get extra links.
      if (auto* resource = dynamic_cast<SampleResourceTable*>(table.get())) resource->AddExtraLinks(extra);
      return table;
    };
    builder = std::make_unique<CImageBuilder>(root.Get(), factory);
    return builder->Build(nullptr);
  }

  imagetest::WalkerClass walker;
  ComPtr<imagetest::Node> root, integer;
  std::vector<ComPtr<imagetest::Node>> inputs, flags;
  // Plain pointers to tables that the builder owns; they are valid until the next Build replaces
  // the builder.
  std::map<TableId, SampleResourceTable*> tables;
  std::unique_ptr<CImageBuilder> builder;
  std::size_t extraLinks_ = 0;
};

TEST_F(SampleImage, EachTablesBytesFollowItsDescriptors) {
  ASSERT_EQ(Build(), S_OK);
  const auto image = imagetest::TakeImage(*builder);
  // Transfer order: inputs (kind 8), flags (kind 1), integers (kind 2), then
  // the program table's fixed section; four zero bytes end it.
  const auto descriptors = ReadDescriptors(image.first);
  // Three resource tables with four sections each make 12, the fixed table adds one, and the
  // closing zeros read as one more.
  ASSERT_EQ(descriptors.size(), 14u);
  EXPECT_EQ(std::vector<SectionDescriptor>(descriptors.begin(), descriptors.begin() + 4),
            (std::vector<SectionDescriptor>{{0x080D, 3 * 16}, {0x080E, 2 * 4}, {0x080F, 0}, {0x0810, 0}}));
  EXPECT_EQ(std::vector<SectionDescriptor>(descriptors.begin() + 4, descriptors.begin() + 8),
            (std::vector<SectionDescriptor>{{0x010D, 2 * 16}, {0x010E, 0}, {0x010F, 0}, {0x0110, 5}}));
  // Three records of 2 + 1 + 4 bytes, 21 in all.
  EXPECT_EQ(descriptors[12], (SectionDescriptor{4, 3 * 7}));
  EXPECT_EQ(descriptors[13], (SectionDescriptor{0, 0}));

  ASSERT_EQ(image.blocks.size(), 4u);  // one block per table: each is small
  const Bytes& inputData = image.blocks[0];
  // Records and link entries share one block: 48 bytes of records, then 8 bytes of links.
  ASSERT_EQ(inputData.size(), 3u * 16 + 2 * 4);
  // Records by id: 0x111, 0x211, 0x311. 0x111 links to the integer (link
  // entry 0), 0x311 to the flag 0x50A (entry 1).
  EXPECT_EQ(Bytes(inputData.begin(), inputData.begin() + 16),
            (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x11, 0x01, 0, 0, 0, 0}));
  // Record 2 starts at byte 32. Its first link is 1 and its link count is 1; the id 0x311 stands
  // low byte first as 0x11, 0x03.
  EXPECT_EQ(Bytes(inputData.begin() + 32, inputData.begin() + 48),
            (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x11, 0x03, 0, 0, 0, 0}));
  // Each entry is kind, 16-bit index and a zero byte: the integer is kind 2, index 0, and the flag
  // 0x50A is kind 1, index 1.
  EXPECT_EQ(Bytes(inputData.begin() + 48, inputData.end()), (Bytes{2, 0, 0, 0, 1, 1, 0, 0}));
  const Bytes& flagData = image.blocks[1];
  // Byte 31 is the last byte of the second 16-byte record, where the initial value stands.
  EXPECT_EQ(flagData[31], 1);  // the flag 0x50A starts on
  EXPECT_EQ(Bytes(flagData.end() - 5, flagData.end()), (Bytes{0, 2, 0, 0, 0}));  // the integer as operand
  // Each record is the section number 4, one reserved byte and a 32-bit value. The values
  // 0x01020304 to 0x01020306 differ in their lowest byte, which comes first.
  EXPECT_EQ(image.blocks[3], (Bytes{4, 0, 0, 4, 3, 2, 1, 4, 0, 0, 5, 3, 2, 1, 4, 0, 0, 6, 3, 2, 1}));
}

// The bytes may depend only on the project, not on addresses or on anything the first compile left
// in the elements.
TEST_F(SampleImage, TwoCompilesGiveTheSameBytes) {
  ASSERT_EQ(Build(), S_OK);
  const auto first = imagetest::TakeImage(*builder);
  ASSERT_EQ(Build(), S_OK);
  EXPECT_EQ(imagetest::TakeImage(*builder), first);
  EXPECT_EQ(imagetest::TakeImage(*builder), first);  // and the same builder again
}

TEST_F(SampleImage, BlocksHoldWholeRecordsAndAtMost999Bytes) {
  // Many records and links: the inputs' data runs over several blocks.
  for (int i = 0; i < 200; ++i) {
    // These inputs get ids from 0x1011 up, clear of the sample's own ids, so the sort puts them
    // after the three existing records.
    auto extra = MakeNode(17, 10, 0x1011 + 0x100 * i, root.Get());
    extra->put_Link(flags[i % 2].Get());
  }
  extraLinks_ = 2;
  ASSERT_EQ(Build(), S_OK);
  const auto image = imagetest::TakeImage(*builder);
  const auto descriptors = ReadDescriptors(image.first);
  const std::size_t records = descriptors[0].length, links = descriptors[1].length;
  // 3 sample inputs and 200 extra ones.
  ASSERT_EQ(records, 203u * 16);
  // 202 inputs have a link, since 0x211 has none, and each gets 1 + 2 entries of 4 bytes: 2424
  // bytes.
  ASSERT_EQ(links, 202u * 3 * 4);
  // The inputs' blocks, in order, rebuild the table's data; every cut falls
  // between records (16 bytes) or between link entries (4 bytes), and a
  // block is closed only when the next entry would not fit.
  std::size_t offset = 0;
  std::size_t blocks = 0;
  for (const Bytes& b : image.blocks) {
    // The blocks of the other tables follow, so the loop stops once the inputs' data is complete.
    if (offset >= records + links) break;
    ++blocks;
    EXPECT_LE(b.size(), kBlockLimit);
    offset += b.size();
    // A cut exactly at the end of the records counts as lying in the records; there both measures
    // give a remainder of 0.
    const bool inRecords = offset <= records;
    EXPECT_EQ(inRecords ? offset % 16 : (offset - records) % 4, 0u) << offset;
    if (offset < records + links) {
      // The size of the entry that would come next. Where the records end, this is a link entry,
      // which may still fit where a record would not.
      const std::size_t next = offset < records ? 16 : 4;
      EXPECT_GT(b.size() + next, kBlockLimit);
    }
  }
  // The sum has to meet the end exactly. A block that also held the next table's data would
  // overshoot it.
  EXPECT_EQ(offset, records + links);
  EXPECT_GE(blocks, 5u);
}

TEST_F(SampleImage, InitialValuesGoToTheStoreByKindCode) {
  ASSERT_EQ(Build(), S_OK);
  CResourceValueStore store;
  builder->FillResourceValues(store);
  // Inputs, flags and integers give a group each; the fixed table brings no initial values.
  ASSERT_EQ(store.Groups().size(), 3u);
  EXPECT_EQ(store.Groups()[0].group, 8);
  EXPECT_EQ(store.Groups()[0].order, (std::vector<std::int32_t>{0x111, 0x211, 0x311}));
  EXPECT_EQ(store.Groups()[1].group, 1);
  // The store also sets the run value from the initial value, so the flag set to true at the start
  // is already on.
  EXPECT_EQ(store.Find(0x50A)->run.boolVal, VARIANT_TRUE);
}

TEST_F(SampleImage, ALinkTargetNoTableHoldsStopsTheBuild) {
  // No table collects type 99, so the link from input 0x211 finds no record when the table
  // resolves its links.
  auto stray = MakeNode(99, 0, 0x163, nullptr);
  inputs[1]->put_Link(stray.Get());
  EXPECT_EQ(Build(), kvo::link::ERR_ELEMENT_NOT_FOUND);
}

// The count of links is one byte in the record head. The build must refuse 256, because the low
// byte alone would tell the controller that there are no links.
TEST_F(SampleImage, ACountThatDoesNotFitItsByteIsTooBig) {
  extraLinks_ = 254;  // 255 links: fits
  EXPECT_EQ(Build(), S_OK);
  extraLinks_ = 255;  // 256 would wrap to 0
  EXPECT_EQ(Build(), kvo::link::ERR_PROGRAM_TOO_BIG);
}

// The layout of records and sections.

TEST(ImageRecordLayouts, SharedEntriesAsTheControllerReadsThem) {
  EXPECT_EQ(kLinkEntry.size(), 4u);
  EXPECT_EQ(kEventEntry.size(), 12u);
  EXPECT_EQ(kOperandEntry.size(), 5u);
  EXPECT_EQ(kResourceHead.size(), 15u);
  // The sections are opened out of number order on purpose: the header lists them in the order
  // they were begun, each with the length of what was appended to it.
  ImageLayout out;
  out.BeginSection(0x010E);
  out.Append(LinkEntry{30, 0x0203});
  out.BeginSection(0x010F);
  out.Append(EventEntry{76, 1, 0x0405});
  out.BeginSection(0x0110);
  out.Append(OperandEntry{1, 2, 0x0607});
  out.BeginSection(0x010D);
  ResourceHead head{2, 3, 4, 255, 0xA1B2C3D4, 1};
  static constexpr FieldSpec kValue[] = {U8, Text(4), U16};
  // A value wider than its field is cut without an error: 0x1FF becomes 0xFF, the text keeps four
  // characters and -2 becomes 0xFE, 0xFF. With the 15-byte head the record has 1 + 4 + 2 more
  // bytes, 22 in all.
  out.AppendHead(head, RecordLayout(kValue), {0x1FF, "abcdef", -2});
  ASSERT_EQ(out.error(), S_OK);
  EXPECT_EQ(out.header(), (Bytes{0x0E, 1, 4, 0, 0x0F, 1, 12, 0, 0x10, 1, 5, 0, 0x0D, 1, 22, 0}));
  EXPECT_EQ(out.data(), (Bytes{30, 3, 2, 0,                                   // link
                               76, 0, 0, 0, 1, 0, 0, 0, 5, 4, 0, 0,          // event
                               1, 2, 7, 6, 0,                                 // operand
                               2, 0, 0, 0, 3, 4, 0, 0, 0, 255, 0xD4, 0xC3, 0xB2, 0xA1, 1,  // head
                               0xFF, 'a', 'b', 'c', 'd', 0xFE, 0xFF}));       // low bits, cut text
}

// Indexes, counts and section lengths must fit, since a cut one would point at the wrong data.
// Plain values are cut to their field's width instead.
TEST(ImageRecordLayouts, IndexesCountsAndSectionsMustFitTheirFields) {
  struct Case {
    const char* name;
    FieldSpec field;
    std::int64_t value;
    int records;
    HRESULT expected;
  };
  const Case cases[] = {
      {"last 16-bit index", Index16, 0xFFFF, 1, S_OK},
      {"index past 16 bits", Index16, 0x10000, 1, kvo::link::ERR_PROGRAM_TOO_BIG},
      {"negative index", Index16, -1, 1, kvo::link::ERR_PROGRAM_TOO_BIG},
      {"count 255", Count8, 255, 1, S_OK},
      {"count 256", Count8, 256, 1, kvo::link::ERR_PROGRAM_TOO_BIG},
      {"values keep their low bits", U8, 0x1234, 1, S_OK},
      {"section of 65535 bytes", U8, 0, 0xFFFF, S_OK},
      {"section of 65536 bytes", U8, 0, 0x10000, kvo::link::ERR_PROGRAM_TOO_BIG},
  };
  for (const Case& c : cases) {
    const FieldSpec fields[] = {c.field};
    ImageLayout out;
    out.BeginSection(1);
    // Each one-byte record adds one byte, so the number of records is the section's length. 65535
    // is the most its 16-bit length can hold.
    for (int i = 0; i < c.records; ++i) out.Append(RecordLayout(fields), {c.value});
    EXPECT_EQ(out.error(), c.expected) << c.name;
  }
  const FieldSpec two[] = {U8, U8};
  ImageLayout wrong;
  wrong.BeginSection(1);
  // One value for a record of two fields: the number of values must match the layout, and this has
  // its own error code.
  wrong.Append(RecordLayout(two), {1});
  EXPECT_EQ(wrong.error(), E_INVALIDARG);
}

// Each number stands in quotes of its own, so a rule with several types lists them side by side.
// Without main types the M part is left out altogether.
TEST(ImageRecordLayouts, WalkRules) {
  EXPECT_EQ(Rule({202}), u"{(T='202')}");
  EXPECT_EQ(Rule({10}, {10}), u"{(T='10')(M='10')}");
  EXPECT_EQ(Rule({9, 15}, {1}), u"{(T='9'15')(M='1')}");
  EXPECT_EQ(Rule({13, 14, 16, 23}, {3, 4}), u"{(T='13'14'16'23')(M='3'4')}");
}

// The tables' walks over the whole project select by the rule's numbers:
// they select what the model's walker selects by the rule's text.
TEST(ImageRecordLayouts, AWalkRuleSelectsWhatItsTextSelects) {
  const WalkRule rules[] = {WalkRule({202}), WalkRule({10}, {10}), WalkRule({9, 15}, {1}),
                            WalkRule({13, 14, 16, 23}, {3, 4}), WalkRule({1}), WalkRule({-1}, {0})};
  for (const WalkRule& rule : rules) {
    const std::string text(rule.Text().begin(), rule.Text().end());
    // 110 and 2020 contain the digits of the rules' 10 and 202, so a side that compared parts of
    // the text would give a different answer from the numbers.
    for (LONG type : {-1, 0, 1, 3, 9, 10, 11, 13, 15, 16, 23, 110, 202, 2020}) {
      for (LONG mainType : {0, 1, 3, 4, 10, 11}) {
        EXPECT_EQ(rule.Selects(type, mainType), kvo::server::RuleMatches(text, type, mainType))
            << text << " type " << type << " main type " << mainType;
      }
    }
  }
}

}  // namespace
}  // namespace kvo::access::image
