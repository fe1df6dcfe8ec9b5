#pragma once
// The tables of the controller's program image: the resource tables, the
// system records, constants, mirrors and reference index, the modem table
// and the program table. Private to kvolink; ControllerTables() makes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvo/access/ImageBuilder.h"

namespace kvo::access::image {

// Element types the tables read.
namespace etype {
inline constexpr LONG WeekDay = 9, Flag = 10, Integer = 11, Counter = 12, TimeOfDay = 13, Date = 14,
                      Enumeration = 15, Timer = 16, Input = 17, Output = 18, TimerTime = 23, SystemInput = 26,
                      SystemOutput = 27, ModeSelect = 28, Program = 30, Branch = 31, Case = 33, LinkOut = 45,
                      DoubleLink = 48, Modem = 66, Events = 100, Conditions = 101, Actions = 102,
                      Conditions2 = 104, Event = 200, Condition = 201, Action = 202, CaseLinkHolder = 203;
}  // namespace etype

// The kind code of an element type (its position in the kind table).
std::optional<std::uint8_t> KindOfType(LONG type);
// The event code of an event on a resource of that kind, by its MainType.
std::optional<std::uint16_t> EventCode(int kind, LONG mainType);

// Small readers of an element; a failed call reads as empty.
LONG TypeOf(IBasic* e);
LONG MainTypeOf(IBasic* e);
LONG FlagsOf(IBasic* e);
std::uint32_t IdOf(IBasic* e);
std::string ValueTextOf(IBasic* e);  // ANSI
kvo::com::ComPtr<IBasic> ParentOf(IBasic* e);
kvo::com::ComPtr<IBasic> LinkOf(IBasic* e);
kvo::com::ComPtr<IBasic> Link2Of(IBasic* e);
std::vector<kvo::com::ComPtr<IBasic>> ChildrenOf(IBasic* e);
// The three values of a resource; empty VARIANTs where the element has none.
struct ResourceValues {
  kvo::com::Variant initial, minimum, maximum;
};
ResourceValues ValuesOf(IBasic* e);
// A value as the controller counts it, by the element type it belongs to:
// time of day in milliseconds, a date as month * 256 + day, else the
// 32-bit integer.
std::int64_t ControllerValue(LONG type, const kvo::com::Variant& v);

// One resource record with what it was built from.
struct ResourceRecord {
  ResourceHead head;
  kvo::com::ComPtr<IBasic> element;  // none for an empty slot or a fixed record
  kvo::com::Variant initial;         // handed to the value store
  std::vector<std::int64_t> values;  // the value fields from byte 15
  std::string text;                  // a text value field
};

// The records of one kind code with their link, event and operand lists.
struct ResourceGroup {
  std::uint8_t kind = 0;
  const RecordLayout* valueFields = nullptr;
  std::vector<ResourceRecord> records;
  std::vector<LinkEntry> links;
  std::vector<EventEntry> events;
  std::vector<OperandEntry> operands;
  ElementIndex index;

  void Reindex();
  bool Find(IBasic* element, ElementRef* where) const;
  bool Entry(int kind, std::uint32_t index, EntryView* entry) const;
  void InitialValues(InitialValues* values) const;
  // The records, then the three lists, each a section of the kind's ids.
  void Write(ImageLayout& out) const;
  // Only the records' section (the modem's settings records).
  void WriteRecords(ImageLayout& out) const;
};

// How the links and events of a record are gathered.
struct ResolveRules {
  bool limited = true;             // more than 256 links or events is an error
  bool anyEventText = false;       // also events that name a system event
};

// A table made of resource groups: the shared link and event procedure.
class CResourceTableBase : public CSectionTable {
 public:
  using CSectionTable::CSectionTable;

 protected:
  // The links and events of record i of the group (its seed link, if any,
  // is already in place).
  HRESULT ResolveRecord(ResourceGroup& group, std::size_t i, const ResolveRules& rules);
  // An event's parameter: appends its operand entry and gives its index, 0 without.
  HRESULT AppendParameter(IBasic* parameter, std::vector<OperandEntry>& operands, std::uint32_t* index);
  // The first step of the program that holds an event (0 when none).
  std::uint32_t ProgramStepOf(IBasic* event);
};

// A table of one resource group: finds, answers and sends its records.
class CGroupTable : public CResourceTableBase {
 public:
  CGroupTable(CImageBuilder& builder, IBasic* root, std::uint8_t kind, const RecordLayout* valueFields)
      : CResourceTableBase(builder, root) {
    group_.kind = kind;
    group_.valueFields = valueFields;
  }

  bool FindElement(IBasic* element, ElementRef* where) override { return group_.Find(element, where); }
  bool GetEntry(int kind, std::uint32_t index, EntryView* entry) override { return group_.Entry(kind, index, entry); }
  bool GetInitialValues(int* kind, InitialValues* values) override {
    *kind = group_.kind;
    group_.InitialValues(values);
    return true;
  }

 protected:
  // A table without records sends nothing.
  void WriteSections(ImageLayout& out) override {
    if (!group_.records.empty()) group_.Write(out);
  }

  ResourceGroup group_;
};

// The value fields of the resource records from byte 15.
inline constexpr FieldSpec kBitValueFields[] = {U8};
inline constexpr FieldSpec kByteRangeFields[] = {U8, U8, U8};
inline constexpr FieldSpec kWordRangeFields[] = {U16, U16, U16};
inline constexpr FieldSpec kLongRangeFields[] = {U32, U32, U32};
inline constexpr RecordLayout kBitValue{kBitValueFields}, kByteRange{kByteRangeFields}, kWordRange{kWordRangeFields},
    kLongRange{kLongRangeFields};

// Constructors of the tables, for the factory.
std::unique_ptr<CImageTable> MakeResourceTable(TableId id, CImageBuilder& builder, IBasic* root);
std::unique_ptr<CImageTable> MakeSystemTable(TableId id, CImageBuilder& builder, IBasic* root);
std::unique_ptr<CImageTable> MakeModemTable(CImageBuilder& builder, IBasic* root);
std::unique_ptr<CImageTable> MakeProgramTable(CImageBuilder& builder, IBasic* root);

}  // namespace kvo::access::image
