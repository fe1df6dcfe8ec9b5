#pragma once
// The vocabulary every component shares about project elements: element type
// numbers, the flags word with the inspector's labels, and the bits of the
// update-information word that travels through a value propagation.

#include <array>

#include "kvo/com/Types.h"

namespace kvo::elem {

// Element type numbers (IBasic::type).
enum Type : LONG {
  TypeWeekDay = 9,
  TypeFlag = 10,
  TypeInteger = 11,
  TypeCounter = 12,
  TypeTimeOfDay = 13,
  TypeDate = 14,
  TypeEnum = 15,
  TypeTimer = 16,
  TypeInput = 17,
  TypeOutput = 18,
  TypeTimerTime = 23,
  TypeSystemInput = 26,
  TypeSystemOutput = 27,
  TypeModeSelect = 28,
  TypeProgramSimple = 30,
  TypeProgramSub = 31,
  TypeProgramConditional = 32,
  TypeProgramCase = 33,  // also the case element ("case_expressions")
  TypeInputs = 35,
  TypeOutputs = 36,
  TypeSettings = 37,
  TypePrograms = 38,
  TypeFunctionLink = 39,
  TypeFunctionBlock = 40,
  TypeInternalSettings = 41,
  TypeLinkInResource = 44,
  TypeLinkOutResource = 45,
  TypeLinkOutProxy = 46,
  TypeLinkInProxy = 47,
  TypeDoubleLink = 48,
  TypeGroups = 49,
  TypeGroup = 50,
  TypeController = 51,
  TypeInputModules = 52,
  TypeOutputModules = 53,
  TypeRs485Modules = 54,
  TypeModem = 66,
  TypeInputModule = 75,
  TypeOutputModule = 76,
  TypeProject = 81,
  TypeEvents = 100,
  TypeConditions = 101,
  TypeActions = 102,  // also the case value
  TypeConditions2 = 104,
  TypeCaseConstants = 105,
  TypeCase = 106,
  TypeCaseExpression = 107,
  TypeEvent = 200,
  TypeCondition = 201,
  TypeAction = 202,
  TypeCaseLinkHolder = 203,  // in text records also the then-branch of a conditional program
  // Stand in for the type in the ids of reference elements (main type 3 and 4).
  TypeRefPrimaryId = 121,
  TypeRefSecondaryId = 122,
};

// Bits of the flags word (IBasic::flags).
enum Flag : ULONG {
  FlagVisible = 1u << 0,
  FlagStaticData = 1u << 1,
  FlagEditStaticData = 1u << 2,
  FlagDelete = 1u << 3,
  FlagInsert = 1u << 4,
  FlagLockEditStaticData = 1u << 5,
  FlagMove = 1u << 6,
  FlagCopy = 1u << 7,
  FlagSort = 1u << 8,
  FlagBreakpoint = 1u << 9,
  FlagSelected = 1u << 10,
  FlagDeleted = 1u << 11,
  FlagSelectOnDebug = 1u << 12,
  FlagShowValueAlways = 1u << 13,
  FlagPrependDefaultText = 1u << 14,
  FlagPrependOperation = 1u << 15,
  FlagRead = 1u << 16,
  FlagWrite = 1u << 17,
  FlagSystemResource = 1u << 18,
  FlagEditValue = 1u << 19,
  FlagEditText = 1u << 20,
  FlagEditNote = 1u << 21,
  FlagLockEditNote = 1u << 22,
  FlagLoggingOn = 1u << 23,
  FlagDisableSim = 1u << 24,
  FlagLockSort = 1u << 25,
  FlagLockMove = 1u << 26,
  FlagLockCopy = 1u << 27,
  FlagLockDelete = 1u << 28,
  FlagLockInsert = 1u << 29,
  FlagLockEditValue = 1u << 30,
  FlagLockEditText = 1u << 31,
};

// The inspector's label of each flag bit, by bit number; spelled as the
// editor shows them ("Lock edit static date" included).
inline constexpr std::array<const char*, 32> kFlagLabels = {
    "Visible",       "Static data",    "Edit static data", "Delete",
    "Insert",        "Lock edit static date", "Move",      "Copy",
    "Sort",          "Breakpoint",     "Selected",         "Deleted!",
    "Select on debug", "Show Value always", "Prepend default text", "Prepend operation",
    "Read",          "Write",          "System resource",  "Edit value",
    "Edit text",     "Edit note",      "Lock edit note",   "Logging On",
    "Disable sim",   "Lock sort",      "Lock move",        "Lock copy",
    "Lock delete",   "Lock insert",    "Lock edit val",    "Lock edit text",
};

// Main types with a meaning across classes.
inline constexpr LONG MainTypeConstant = 1;
inline constexpr LONG MainTypeRefPrimary = 3;
inline constexpr LONG MainTypeRefSecondary = 4;

// Bits of the update-information word (IRes::Update, IRes::Execute,
// IMethod::Evaluate). A word of 0 stops every level that looks at it.
enum UpdateBit : LONG {
  UpdateReset = 0x00000001,           // parse the run value from Value
  UpdateSyncText = 0x00000004,        // rebuild the value texts from Value
  UpdateSyncRun = 0x00000008,         // rebuild the value texts from the run value
  UpdateSetValue = 0x00000020,        // take the passed value as the run value
  UpdateChildren = 0x00000080,        // pass the run value on to the children
  UpdateEvents = 0x00000100,          // evaluate the event clients, then the children
  UpdateCheckpoints = 0x00001000,     // take simulator checkpoints
  UpdateTimerTick = 0x00200000,       // a clock tick for time-dependent resources
  UpdateChildrenFresh = 0x02000000,   // children with a fresh word 0xA8
  UpdateQuietDecisions = 0x08000000,  // no log points from deciding conditions
};

// Words in use.
inline constexpr LONG UpdateWordSetValue = 0x10A8;
inline constexpr LONG UpdateWordEvents = 0x1100;
inline constexpr LONG UpdateWordTick = 0x00200088;
inline constexpr LONG UpdateWordChildren = 0xA8;
inline constexpr LONG UpdateWordStart = 0x1;
inline constexpr LONG UpdateWordAfterStart = 0x8;
inline constexpr LONG UpdateWordEnd = 0x4;

// The run-away counter that one propagation starts with.
inline constexpr LONG RunAwayCounterStart = 2000;
// Below this a checkpoint stops the propagation with a message.
inline constexpr LONG RunAwayCounterLimit = 100;

}  // namespace kvo::elem
