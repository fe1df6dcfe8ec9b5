#pragma once
// The program image compiler: turns the project the editor holds into the
// controller's program image. The builder creates its 27 tables in a fixed
// order (each collects its elements as it is made), runs three passes over
// them, checks that the image fits the controller's fields, and serves the
// image to the download: first one block of every transferred table's
// header, then the tables' data blocks, table after table. Afterwards it
// hands each table's resources and initial values to a value store.
//
// Everything runs on the download thread; the element objects are called
// directly from it.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvo/access/ImageRecords.h"
#include "kvo/com/ComPtr.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::access {
class CResourceValueStore;
}

namespace kvo::access::image {

class CImageBuilder;

// A walk rule "{(T='a'b')(M='c')}": element types, and main types when
// given. The tables' walks over the whole project select from one walk by
// its numbers; other walks hand its text to the model's walker.
class WalkRule {
 public:
  WalkRule(std::initializer_list<LONG> types, std::initializer_list<LONG> mainTypes = {});
  const std::u16string& Text() const { return text_; }
  // Whether the rule selects an element of that type and main type.
  bool Selects(LONG type, LONG mainType) const;

 private:
  std::vector<LONG> types_, mainTypes_;
  std::u16string text_;
};

// The tables, in pass order.
enum class TableId : int {
  SystemInputs, Inputs, SystemOutputs, Outputs, Timers, TimerTimes, Flags, Integers, Counters, TimesOfDay,
  Dates, WeekDays, Enumerations, Constants8, Constants16, Constants32, DateRecord, WeekRecord, ClockRecord,
  ModeSelectRecord, PowerupRecord, ReferenceIndex, Program, Modem, SystemOutputMirror, SystemInputMirror,
  InputEventClosure,
};
inline constexpr std::size_t kTableCount = 27;

namespace order {
using enum TableId;
// The order in which the tables are made (and collect their elements).
inline constexpr std::array<TableId, kTableCount> kCreation = {
    Inputs, Outputs, Timers, TimerTimes, Flags, Integers, Counters, TimesOfDay,
    Dates, WeekDays, Enumerations, ReferenceIndex, SystemInputs, SystemOutputs,
    DateRecord, WeekRecord, ClockRecord, ModeSelectRecord, PowerupRecord, Modem,
    SystemOutputMirror, SystemInputMirror, InputEventClosure, Constants8, Constants16,
    Constants32, Program};
// The order of the image (the reference index is not sent).
inline constexpr std::array<TableId, 26> kTransfer = {
    SystemInputs, Inputs, SystemOutputs, Outputs, Timers, TimerTimes, Flags,
    Integers, Counters, TimesOfDay, Dates, WeekDays, Enumerations, Constants8,
    Constants16, Constants32, DateRecord, WeekRecord, ClockRecord, ModeSelectRecord,
    PowerupRecord, Program, Modem, SystemOutputMirror, SystemInputMirror, InputEventClosure};
// The tables FindElement asks, in order.
inline constexpr std::array<TableId, 23> kLookup = {
    SystemInputs, Inputs, SystemOutputs, Outputs, Timers, TimerTimes, Flags,
    Integers, Counters, TimesOfDay, Dates, WeekDays, Enumerations, Constants8,
    Constants16, Constants32, DateRecord, WeekRecord, ClockRecord, ModeSelectRecord,
    PowerupRecord, ReferenceIndex, Modem};
// The tables FindEntry asks, in order.
inline constexpr std::array<TableId, 8> kSwitching = {
    SystemInputs, Inputs, SystemOutputs, Outputs, Flags,
    SystemOutputMirror, SystemInputMirror, InputEventClosure};
}  // namespace order

// A resource record with the lists of its table, as FindEntry gives it.
struct EntryView {
  const ResourceHead* record = nullptr;
  std::span<const LinkEntry> links;
  std::span<const EventEntry> events;
  std::span<const OperandEntry> operands;
};

using InitialValues = std::vector<std::pair<std::int32_t, kvo::com::Variant>>;

// The base of every table: each operation answers "nothing" until a table
// says otherwise.
class CImageTable {
 public:
  CImageTable(CImageBuilder& builder, IBasic* root);
  virtual ~CImageTable();
  CImageTable(const CImageTable&) = delete;
  CImageTable& operator=(const CImageTable&) = delete;

  // Creation: the table collects its elements. A failure ends the build.
  virtual HRESULT Collect() { return S_OK; }
  // The three passes.
  virtual HRESULT Prepare() { return S_OK; }
  virtual HRESULT Resolve() { return S_OK; }
  virtual HRESULT Complete() { return S_OK; }
  // Whether this table holds the element, and where.
  virtual bool FindElement(IBasic* element, ElementRef* where) { return false; }
  // A record of the table's own kind code with the table's lists.
  virtual bool GetEntry(int kind, std::uint32_t index, EntryView* entry) { return false; }
  // After the passes: 0 when the table's data fits the controller's
  // fields, else the reason (ERR_PROGRAM_TOO_BIG).
  virtual HRESULT CheckFit() { return S_OK; }
  // The table's header record and its number of data blocks; false when
  // the table sends nothing.
  virtual bool GetHeader(Bytes* header, int* blockCount) { return false; }
  // The next data block; false when all were given (the data is then freed).
  virtual bool GetNextBlock(Bytes* data) { return false; }
  // The kind code and (element id, initial value) of every record.
  virtual bool GetInitialValues(int* kind, InitialValues* values) { return false; }
  // The first program step of a simple program (the program table).
  virtual bool FindProgram(IBasic* program, std::uint32_t* step) { return false; }
  // The reference elements whose target is the resource (the reference index).
  virtual bool FindReferences(IBasic* resource, std::vector<kvo::com::ComPtr<IBasic>>* refs) { return false; }

 protected:
  CImageBuilder& builder() { return builder_; }
  IBasic* root() const { return root_; }
  // The elements that the route reaches from `start` (the root when null)
  // and the rule selects, in walk order; the table's own walker.
  HRESULT Walk(const WalkRule& rule, std::vector<kvo::com::ComPtr<IBasic>>* out, LONG route = 1,
               IBasic* start = nullptr);

 private:
  CImageBuilder& builder_;
  IBasic* root_;
  kvo::com::ComPtr<IVisitAll> walker_;
};

// The text of a walk rule.
std::u16string Rule(std::initializer_list<LONG> types, std::initializer_list<LONG> mainTypes = {});

// The first position of each element in record order: FindElement without
// a walk through the records.
class ElementIndex {
 public:
  void Add(IBasic* element, std::uint32_t position);  // an element seen before keeps its first position
  std::optional<std::uint32_t> Find(IBasic* element) const;
  void Clear() { positions_.clear(); }

 private:
  std::unordered_map<IBasic*, std::uint32_t> positions_;
};

// A table whose data is a list of sections: it lays them out once after the
// passes (CheckFit) and serves the header and the blocks from that layout.
class CSectionTable : public CImageTable {
 public:
  using CImageTable::CImageTable;

  HRESULT CheckFit() override;
  bool GetHeader(Bytes* header, int* blockCount) override;
  bool GetNextBlock(Bytes* data) override;

 protected:
  // Writes the sections in header order.
  virtual void WriteSections(ImageLayout& out) = 0;
  // Whether the header goes out when every section is empty.
  virtual bool SentWhenEmpty() const { return false; }

 private:
  // Lays out the sections when no layout is held.
  const ImageLayout& Layout();

  std::unique_ptr<ImageLayout> layout_;
  std::vector<BlockSpan> blocks_;
  std::size_t nextBlock_ = 0;
};

// Makes the table of an id; the builder makes the 27 in creation order.
using TableFactory = std::function<std::unique_ptr<CImageTable>(TableId, CImageBuilder&, IBasic* root)>;
// The tables of the controller's image.
TableFactory ControllerTables();

class CImageBuilder {
 public:
  // Holds a reference to the root; makes nothing yet.
  explicit CImageBuilder(IBasic* root, TableFactory factory = ControllerTables());
  // Deletes the tables in creation order, then releases the root.
  ~CImageBuilder();
  CImageBuilder(const CImageBuilder&) = delete;
  CImageBuilder& operator=(const CImageBuilder&) = delete;

  // Creates the tables and runs the passes, testing the cancel event (not
  // waiting) before each table's step. 0 when the passes ran to the end
  // or were cancelled (the caller tests the event), else the first
  // table's error or ERR_PROGRAM_TOO_BIG when the image does not fit.
  HRESULT Build(kvo::com::Event* cancel);
  // The first block (every sent table's header, then four zero bytes) and
  // the number of data blocks GetNextBlock will give.
  bool GetFirstBlock(LONG* blockCount, Bytes* data);
  // The next data block; false when none is left (the next call starts over).
  bool GetNextBlock(Bytes* data);
  // Empties the store and hands it each sent table's kind code and initial
  // values, in transfer order.
  void FillResourceValues(CResourceValueStore& store);

  // Lookups for the tables.
  bool FindElement(IBasic* element, ElementRef* where);
  bool FindEntry(int kind, std::uint32_t index, EntryView* entry);
  bool FindProgram(IBasic* program, std::uint32_t* step);
  bool FindReferences(IBasic* resource, std::vector<kvo::com::ComPtr<IBasic>>* refs);

  // The table of an id (null before Build).
  CImageTable* Table(TableId id) const { return tables_[static_cast<std::size_t>(id)].get(); }

  // Every element of the project (route 1 from the root) with its type and
  // main type, in walk order: walked once per build with `walker`, for
  // the tables' walks over the whole project. No references: the tree
  // holds the elements while the build runs.
  struct WalkedElement {
    IBasic* element;
    LONG type;
    LONG mainType;
  };
  HRESULT ProjectWalk(IVisitAll* walker, const std::vector<WalkedElement>** elements);
  IBasic* Root() const { return root_.Get(); }

 private:
  struct TransferEntry {
    CImageTable* table = nullptr;
    BYTE moreBlocks = 0;
  };

  HRESULT RunPass(HRESULT (CImageTable::*step)(), kvo::com::Event* cancel, bool* cancelled);

  kvo::com::ComPtr<IBasic> root_;
  TableFactory factory_;
  std::array<std::unique_ptr<CImageTable>, kTableCount> tables_;  // by id
  std::vector<CImageTable*> passList_, lookupList_, switchingList_;
  std::vector<TransferEntry> transferList_;
  std::size_t cursor_ = 0;
  std::optional<std::vector<WalkedElement>> projectWalk_;
};

}  // namespace kvo::access::image
