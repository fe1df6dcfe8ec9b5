// The class table of the library as data: every creatable class in table
// order, and the class interfaces without methods of the element classes.

#include <array>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/Module.h"

namespace kvo::server {

namespace {

// Keeps two constant tables and hands them out as read-only views. One lists the creatable classes
// with two names, a class id and a COM threading model; the other ties a class id to the extra
// interface ids that class answers. ClassRows gives out the first table whole, while
// ClassInterfacesOf searches the second for one class. The tables are linked by class id alone,
// and a class may stand in the first without a row in the second, as Simple does. Both have static
// storage, so a view stays valid as long as the library is loaded.
constexpr const char* kBoth = "Both";
// Both strings are COM threading model values. An object marked Apartment lives in a
// single-threaded apartment, and COM marshals calls that come from other apartments. One marked
// Both is created in its caller's apartment, including the multithreaded one, so its class must
// cope with calls from several threads. Moving a class from Apartment to Both therefore asks more
// of its code.
constexpr const char* kApartment = "Apartment";

// The array length follows from the rows, so a new class needs no count changed here. If it also
// has a class interface without methods, it needs a row in kClassInterfaces as well. The two names
// agree except in the condition row, where they differ in the case of the first letter, so one
// cannot simply be derived from the other.
const ClassRow kRows[] = {
    {"Action", "Action", CLSID_Action, kBoth},
    {"Actions", "Actions", CLSID_Actions, kBoth},
    {"Application", "Application", CLSID_Application, kBoth},
    {"Bool", "Bool", CLSID_Bool, kBoth},
    {"Clock", "Clock", CLSID_Clock, kBoth},
    {"CmdComSetup", "CmdComSetup", CLSID_CmdComSetup, kBoth},
    {"CmdCopy", "CmdCopy", CLSID_CmdCopy, kBoth},
    {"CmdCut", "CmdCut", CLSID_CmdCut, kBoth},
    {"CmdDelete", "CmdDelete", CLSID_CmdDelete, kBoth},
    {"CmdDownload", "CmdDownload", CLSID_CmdDownload, kBoth},
    {"CmdEditMethod", "CmdEditMethod", CLSID_CmdEditMethod, kBoth},
    {"CmdFBManager", "CmdFBManager", CLSID_CmdFBManager, kBoth},
    {"CmdFLManager", "CmdFLManager", CLSID_CmdFLManager, kBoth},
    {"CmdInsert", "CmdInsert", CLSID_CmdInsert, kBoth},
    {"CmdJump", "CmdJump", CLSID_CmdJump, kBoth},
    {"CmdMove", "CmdMove", CLSID_CmdMove, kBoth},
    {"CmdNewFB", "CmdNewFB", CLSID_CmdNewFB, kBoth},
    {"CmdNewFL", "CmdNewFL", CLSID_CmdNewFL, kBoth},
    {"CmdNewMethod", "CmdNewMethod", CLSID_CmdNewMethod, kBoth},
    {"CmdNewModule", "CmdNewModule", CLSID_CmdNewModule, kBoth},
    {"CmdOpen", "CmdOpen", CLSID_CmdOpen, kBoth},
    {"CmdPaste", "CmdPaste", CLSID_CmdPaste, kBoth},
    {"CmdProjectProp", "CmdProjectProp", CLSID_CmdProjectProp, kBoth},
    {"CmdProperties", "CmdProperties", CLSID_CmdProperties, kBoth},
    {"CmdRapport", "CmdRapport", CLSID_CmdRapport, kBoth},
    {"CmdSimBreakpoint", "CmdSimBreakpoint", CLSID_CmdSimBreakpoint, kBoth},
    {"CmdSimCtrl", "CmdSimCtrl", CLSID_CmdSimCtrl, kBoth},
    {"CmdSimInvertBool", "CmdSimInvertBool", CLSID_CmdSimInvertBool, kBoth},
    {"CmdSimLog", "CmdSimLog", CLSID_CmdSimLog, kBoth},
    {"CmdSimPowerfail", "CmdSimPowerfail", CLSID_CmdSimPowerfail, kBoth},
    {"CmdSimSetMode", "CmdSimSetMode", CLSID_CmdSimSetMode, kBoth},
    {"CmdSort", "CmdSort", CLSID_CmdSort, kBoth},
    {"CmdStoreFB", "CmdStoreFB", CLSID_CmdStoreFB, kBoth},
    {"CmdStoreFL", "CmdStoreFL", CLSID_CmdStoreFL, kBoth},
    {"CmdStoreItem", "CmdStoreItem", CLSID_CmdStoreItem, kBoth},
    {"CmdTest", "CmdTest", CLSID_CmdTest, kBoth},
    {"CmdUnlock", "CmdUnlock", CLSID_CmdUnlock, kBoth},
    {"CmdUpload", "CmdUpload", CLSID_CmdUpload, kBoth},
    {"CmdValue", "CmdValue", CLSID_CmdValue, kBoth},
    {"condition", "Condition", CLSID_Condition, kBoth},
    {"Conditions", "Conditions", CLSID_Conditions, kBoth},
    {"Date", "Date", CLSID_Date, kBoth},
    {"Enum", "Enum", CLSID_Enum, kBoth},
    {"Events", "Events", CLSID_Events, kBoth},
    {"FB", "FB", CLSID_FB, kBoth},
    {"FileManager", "FileManager", CLSID_FileManager, kBoth},
    {"FL", "FL", CLSID_FL, kBoth},
    {"KVOCtrl", "KVOCtrl", CLSID_KVOCtrl, kBoth},
    {"Int", "Int", CLSID_Int, kBoth},
    {"LinkFromProxy", "LinkFromProxy", CLSID_LinkFromProxy, kBoth},
    {"LinkFromRes", "LinkFromRes", CLSID_LinkFromRes, kBoth},
    {"LinkToProxy", "LinkToProxy", CLSID_LinkToProxy, kBoth},
    {"LinkToRes", "LinkToRes", CLSID_LinkToRes, kBoth},
    {"Modem", "Modem", CLSID_Modem, kBoth},
    {"Module", "Module", CLSID_Module, kBoth},
    {"MyEvent", "MyEvent", CLSID_MyEvent, kBoth},
    {"MyTimer", "MyTimer", CLSID_MyTimer, kBoth},
    {"Project", "Project", CLSID_Project, kBoth},
    {"ResProxyIn", "ResProxyIn", CLSID_ResProxyIn, kBoth},
    {"ResProxyOut", "ResProxyOut", CLSID_ResProxyOut, kBoth},
    {"Simple", "Simple", CLSID_Simple, kBoth},
    {"SysAction", "SysAction", CLSID_SysAction, kBoth},
    {"SysCondition", "SysCondition", CLSID_SysCondition, kBoth},
    {"SysEvent", "SysEvent", CLSID_SysEvent, kBoth},
    {"SysInput", "SysInput", CLSID_SysInput, kBoth},
    {"SysOutput", "SysOutput", CLSID_SysOutput, kBoth},
    {"Test", "Test", CLSID_Test, kBoth},
    {"VisitAll", "VisitAll", CLSID_VisitAll, kBoth},
    {"WeekDay", "WeekDay", CLSID_WeekDay, kBoth},
    {"CmdNewMultiLink", "CmdNewMultiLink", CLSID_CmdNewMultiLink, kBoth},
    {"CCase", "CCase", CLSID_CCase, kBoth},
    {"CmdCaseLink", "CmdCaseLink", CLSID_CmdCaseLink, kApartment},
    {"CmdCaseSetVar", "CmdCaseSetVar", CLSID_CmdCaseSetVar, kApartment},
    {"CmdCaseNewValueGroup", "CmdCaseNewValueGroup", CLSID_CmdCaseNewValueGroup, kApartment},
    {"CmdCaseNewValue", "CmdCaseNewValue", CLSID_CmdCaseNewValue, kApartment},
    {"CmdUdvigSimpleProg", "CmdUdvigSimpleProg", CLSID_CmdUdvigSimpleProg, kApartment},
    {"CmdLogMark", "CmdLogMark", CLSID_CmdLogMark, kApartment},
    {"CmdMoveSort", "CmdMoveSort", CLSID_CmdMoveSort, kApartment},
    {"CmdDataEdit", "CmdDataEdit", CLSID_CmdDataEdit, kApartment},
    {"CmdAutoBackup", "CmdAutoBackup", CLSID_CmdAutoBackup, kApartment},
    {"CaseValue", "CaseValue", CLSID_CaseValue, kBoth},
    {"DoubleLink", "DoubleLink", CLSID_DoubleLink, kBoth},
    {"CmdPasteLink", "CmdPasteLink", CLSID_CmdPasteLink, kBoth},
};

// The method-less class interfaces each element class answers. The date
// element's and the case value's class interfaces have methods; those
// classes implement them themselves.
struct ClassInterfaces {
  // The search key. Lookup stops at the first row with this id, so a second row for the same class
  // would never be reached; further interfaces belong in the same row.
  CLSID clsid;
  // Room for two ids. A row that names one leaves the second slot as an all-zero id, which must
  // not be handed out; a class with three would need a larger array.
  std::array<IID, 2> iids;
  // Written by hand and must equal the ids listed in the row. Too high a count would hand out the
  // zeroed slot, and too low a count would hide an interface the class should answer.
  std::size_t count;
};

// No class id occurs twice, so the order of rows does not affect what a lookup finds.
const ClassInterfaces kClassInterfaces[] = {
    {CLSID_Action, {IAction::iid}, 1},
    {CLSID_Application, {IApplication::iid}, 1},
    {CLSID_Bool, {IBool::iid}, 1},
    {CLSID_Clock, {IClock::iid}, 1},
    {CLSID_Condition, {ICondition::iid}, 1},
    {CLSID_Conditions, {IConditions::iid}, 1},
    {CLSID_Enum, {IEnum::iid}, 1},
    {CLSID_Events, {IEvents::iid}, 1},
    {CLSID_Int, {IInt::iid}, 1},
    {CLSID_KVOCtrl, {IKVOCtrl::iid}, 1},
    {CLSID_LinkFromProxy, {ILinkFromProxy::iid}, 1},
    {CLSID_LinkFromRes, {ILinkFromRes::iid}, 1},
    {CLSID_LinkToProxy, {ILinkToProxy::iid}, 1},
    {CLSID_LinkToRes, {ILinkToRes::iid}, 1},
    {CLSID_Modem, {IModem::iid}, 1},
    {CLSID_Module, {IModule::iid}, 1},
    {CLSID_MyEvent, {IMyEvent::iid}, 1},
    {CLSID_MyTimer, {IMyTimer::iid}, 1},
    {CLSID_ResProxyIn, {IResProxyIn::iid}, 1},
    {CLSID_ResProxyOut, {IResProxyOut::iid}, 1},
    // The system elements answer their own interface and their ordinary
    // sister's class interface (a mode-select condition counts as a condition).
    {CLSID_SysAction, {ISysAction::iid, IAction::iid}, 2},
    {CLSID_SysCondition, {ISysCondition::iid, ICondition::iid}, 2},
    {CLSID_SysEvent, {ISysEvent::iid, IMyEvent::iid}, 2},
    // Both terminals answer the input terminal's class interface.
    {CLSID_SysInput, {ISysInput::iid}, 1},
    {CLSID_SysOutput, {ISysInput::iid}, 1},
    {CLSID_WeekDay, {IWeekDay::iid}, 1},
    {CLSID_DoubleLink, {IDoubleLink::iid}, 1},
};

}  // namespace

// The span takes its length from the array and copies nothing.
std::span<const ClassRow> ClassRows() { return kRows; }

// The result points into the table, so the caller neither frees nor changes it. An empty result is
// a normal answer, not an error: CLSID_CaseValue gets one.
std::span<const IID> ClassInterfacesOf(REFCLSID clsid) {
  // The row must be taken by reference. With a copy, the span returned below would point into a
  // local that is gone once the function returns.
  for (const auto& row : kClassInterfaces) {
    // The view is cut to the count, not to the array's two slots: CLSID_Bool gives one id,
    // CLSID_SysEvent two.
    if (row.clsid == clsid) return {row.iids.data(), row.count};
  }
  return {};
}

}  // namespace kvo::server
