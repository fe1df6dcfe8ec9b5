// The XML tag vocabulary of the element classes, as data: each class's tag
// rows in row order, and the reader's tag-to-class table.

#include "kvo/server/TagTable.h"

#include "kvo/interfaces/ServerClasses.h"

namespace kvo::server {

namespace {

// Holds the XML tags of the element classes as constant tables and serves them in two directions.
// From a class, ClassTagRows finds its type and tag rows, and an ElementTagTable copies them and
// completes their descriptors when Rows is first called. From a tag, ClassOfTag finds the class to
// create. The two directions use separate tables, so a change to the vocabulary usually touches
// both.
constexpr TagRowDef kAction[] = {{202, "action"}};
constexpr TagRowDef kActions[] = {{0, "actions"}};
// One class covers four kinds of program; the type number beside the tag tells them apart.
constexpr TagRowDef kApplication[] = {
    {30, "program_simple"}, {31, "program_sub"}, {32, "program_conditional"}, {33, "program_case"}};
constexpr TagRowDef kBool[] = {{10, "resource_flag"}, {17, "resource_input"}, {18, "resource_output"}};
constexpr TagRowDef kCaseValue[] = {{102, "case_value"}};
constexpr TagRowDef kCCase[] = {{33, "case_expressions"}};
constexpr TagRowDef kClock[] = {{13, "resource_time"}};
// The two tags share a class but not a type, so a condition inside a case is told from an ordinary
// one by 107 against 201.
constexpr TagRowDef kCondition[] = {{201, "condition"}, {107, "case_expression"}};
constexpr TagRowDef kConditions[] = {{101, "conditions"}};
constexpr TagRowDef kDate[] = {{14, "resource_date"}};
constexpr TagRowDef kDoubleLink[] = {{48, "double_link"}};
constexpr TagRowDef kEnum[] = {{15, "resource_enum"}};
constexpr TagRowDef kEvents[] = {{100, "events"}};
constexpr TagRowDef kFB[] = {{40, "functionblock"}};
constexpr TagRowDef kFL[] = {{39, "functionlink"}};
constexpr TagRowDef kKVOCtrl[] = {{51, "kvo_controller"}};
constexpr TagRowDef kInt[] = {{11, "resource_integer"}, {12, "resource_counter"}};
constexpr TagRowDef kLinkFromProxy[] = {{47, "link_in_proxy"}};
constexpr TagRowDef kLinkFromRes[] = {{45, "link_out_resource"}};
constexpr TagRowDef kLinkToProxy[] = {{46, "link_out_proxy"}};
constexpr TagRowDef kLinkToRes[] = {{44, "link_in_resource"}};
constexpr TagRowDef kModem[] = {{66, "rs485modem"}};
constexpr TagRowDef kModule[] = {{75, "inputmodule"}, {76, "outputmodule"}};
constexpr TagRowDef kMyEvent[] = {{200, "event"}};
constexpr TagRowDef kMyTimer[] = {{16, "resource_timer"}, {23, "resource_timertime"}};
// The rows after the first describe child elements that carry project
// header data; they are not elements of the tree.
constexpr TagRowDef kProject[] = {
    {81, "revero_project"}, {81, "modified"}, {81, "customer_info"}, {81, "electrician_info"}};
constexpr TagRowDef kResProxyIn[] = {{0, "resource_proxy_in"}};
constexpr TagRowDef kResProxyOut[] = {{0, "resource_proxy_out"}};
// The tags functionblock and functionlink also stand in kFB and kFL with the same type numbers. In
// the tag-to-class table they belong to CLSID_FB and CLSID_FL, so a lookup by tag does not lead to
// this class for them.
constexpr TagRowDef kSimple[] = {
    {38, "programs"},      {35, "inputs"},        {36, "outputs"},      {37, "settings"},
    {41, "internalsettings"}, {50, "group"},      {52, "inputmodules"}, {53, "outputmodules"},
    {54, "rs485modules"},  {49, "groups"},        {106, "case"},        {105, "case_constant_expressions"},
    {40, "functionblock"}, {39, "functionlink"},
};
constexpr TagRowDef kSysAction[] = {{0, "action_system"}};
constexpr TagRowDef kSysCondition[] = {{201, "condition_modeselect"}};
// The order matters here: both rows have type 200, and CSysEvent::FindTagRowByType picks between
// them by index, 0 for mode select and 1 for power.
constexpr TagRowDef kSysEvent[] = {{200, "event_modeselect"}, {200, "event_power"}};
constexpr TagRowDef kSysInput[] = {{26, "resource_systeminput"}};
constexpr TagRowDef kSysOutput[] = {{27, "resource_systemoutput"}};
constexpr TagRowDef kWeekDay[] = {{9, "resource_weekday"}};

// The span refers to one of the constant arrays above and takes its length from it, so adding a
// row to an array needs no change in kClassRows.
struct ClassRows {
  CLSID clsid;
  std::span<const TagRowDef> rows;
};

const ClassRows kClassRows[] = {
    {CLSID_Action, kAction},
    {CLSID_Actions, kActions},
    {CLSID_Application, kApplication},
    {CLSID_Bool, kBool},
    {CLSID_CaseValue, kCaseValue},
    {CLSID_CCase, kCCase},
    {CLSID_Clock, kClock},
    {CLSID_Condition, kCondition},
    {CLSID_Conditions, kConditions},
    {CLSID_Date, kDate},
    {CLSID_DoubleLink, kDoubleLink},
    {CLSID_Enum, kEnum},
    {CLSID_Events, kEvents},
    {CLSID_FB, kFB},
    {CLSID_FL, kFL},
    {CLSID_KVOCtrl, kKVOCtrl},
    {CLSID_Int, kInt},
    {CLSID_LinkFromProxy, kLinkFromProxy},
    {CLSID_LinkFromRes, kLinkFromRes},
    {CLSID_LinkToProxy, kLinkToProxy},
    {CLSID_LinkToRes, kLinkToRes},
    {CLSID_Modem, kModem},
    {CLSID_Module, kModule},
    {CLSID_MyEvent, kMyEvent},
    {CLSID_MyTimer, kMyTimer},
    {CLSID_Project, kProject},
    {CLSID_ResProxyIn, kResProxyIn},
    {CLSID_ResProxyOut, kResProxyOut},
    {CLSID_Simple, kSimple},
    {CLSID_SysAction, kSysAction},
    {CLSID_SysCondition, kSysCondition},
    {CLSID_SysEvent, kSysEvent},
    {CLSID_SysInput, kSysInput},
    {CLSID_SysOutput, kSysOutput},
    {CLSID_WeekDay, kWeekDay},
};

// Several tags may lead to one class, but a tag stands here once. A tag added to a class's rows is
// not found by ClassOfTag until it has a row here too. The project's header tags, such as
// customer_info, have none, so looking them up gives null.
const TagClassRow kTagClasses[] = {
    {"resource_flag", CLSID_Bool},
    {"resource_input", CLSID_Bool},
    {"resource_output", CLSID_Bool},
    {"resource_systeminput", CLSID_SysInput},
    {"resource_systemoutput", CLSID_SysOutput},
    {"resource_time", CLSID_Clock},
    {"resource_date", CLSID_Date},
    {"resource_enum", CLSID_Enum},
    {"resource_integer", CLSID_Int},
    {"resource_counter", CLSID_Int},
    {"resource_timer", CLSID_MyTimer},
    {"resource_timertime", CLSID_MyTimer},
    {"resource_weekday", CLSID_WeekDay},
    {"resource_proxy_in", CLSID_ResProxyIn},
    {"resource_proxy_out", CLSID_ResProxyOut},
    {"action", CLSID_Action},
    {"action_system", CLSID_SysAction},
    {"actions", CLSID_Actions},
    {"program_simple", CLSID_Application},
    {"program_sub", CLSID_Application},
    {"program_conditional", CLSID_Application},
    {"program_case", CLSID_Application},
    {"condition", CLSID_Condition},
    {"condition_modeselect", CLSID_SysCondition},
    {"conditions", CLSID_Conditions},
    {"events", CLSID_Events},
    {"event", CLSID_MyEvent},
    {"event_power", CLSID_SysEvent},
    {"event_modeselect", CLSID_SysEvent},
    {"functionblock", CLSID_FB},
    {"functionlink", CLSID_FL},
    {"kvo_controller", CLSID_KVOCtrl},
    {"link_in_proxy", CLSID_LinkFromProxy},
    {"link_out_proxy", CLSID_LinkToProxy},
    {"link_out_resource", CLSID_LinkFromRes},
    {"link_in_resource", CLSID_LinkToRes},
    {"rs485modem", CLSID_Modem},
    {"inputmodule", CLSID_Module},
    {"outputmodule", CLSID_Module},
    {"revero_project", CLSID_Project},
    {"programs", CLSID_Simple},
    {"inputs", CLSID_Simple},
    {"outputs", CLSID_Simple},
    {"settings", CLSID_Simple},
    {"internalsettings", CLSID_Simple},
    {"group", CLSID_Simple},
    {"inputmodules", CLSID_Simple},
    {"outputmodules", CLSID_Simple},
    {"rs485modules", CLSID_Simple},
    {"groups", CLSID_Simple},
    {"case_expression", CLSID_Condition},
    {"case_expressions", CLSID_CCase},
    {"case", CLSID_Simple},
    {"case_value", CLSID_CaseValue},
    {"case_constant_expressions", CLSID_Simple},
    {"double_link", CLSID_DoubleLink},
};

}  // namespace

// Copies the type and tag of each row in the given order, so a row's index here equals its index
// in the constant array. Descriptors are left for Rows to complete, which keeps construction
// cheap; declare is stored and not called yet.
ElementTagTable::ElementTagTable(std::span<const TagRowDef> rows, DeclareFn declare) : declare_(declare) {
  rows_.reserve(rows.size());
  for (const auto& def : rows) {
    TagRow row;
    row.type = def.type;
    row.tag = def.tag;
    rows_.push_back(std::move(row));
  }
}

ElementTagTable::~ElementTagTable() = default;

// Completes the descriptors once per table and returns a view of the table's own rows. The view is
// valid as long as the table lives, which for the function-local static tables of the element
// classes is until the program ends.
std::span<TagRow> ElementTagTable::Rows() {
  // Elements of a class may be made on several threads; the first one
  // declares, the others wait for it.
  std::call_once(built_, [this] {
    for (TagRow& row : rows_) {
      if (row.built) continue;
      row.built = true;
      // The tag is set before declare_ runs, so the function receives a row it can identify;
      // DeclareSysEvent relies on row.tag to choose the attribute. With a null declare_ the
      // descriptor gets its tag and nothing more from this loop.
      row.descriptor.SetTag(row.tag);
      if (declare_) declare_(row);
    }
  });
  // Every caller has passed call_once by now, which guarantees that the declaring thread's writes
  // are visible to it.
  return rows_;
}

// Searches from the top and returns a view of static data, so nothing is copied or freed. A class
// without an entry gives an empty span, and an ElementTagTable made from that has no rows.
std::span<const TagRowDef> ClassTagRows(REFCLSID clsid) {
  for (const auto& c : kClassRows) {
    if (c.clsid == clsid) return c.rows;
  }
  return {};
}

// Gives the whole table to callers that want to go through the tags themselves.
std::span<const TagClassRow> TagClassTable() { return kTagClasses; }

// The comparison is exact, including case: "case_expression" leads to CLSID_Condition, while
// "case_expressions" leads to CLSID_CCase. The result points into the static table and must not be
// freed; an unknown tag gives null, which the caller has to test for.
const CLSID* ClassOfTag(std::string_view tag) {
  for (const auto& row : kTagClasses) {
    if (tag == row.tag) return &row.clsid;
  }
  return nullptr;
}

}  // namespace kvo::server
