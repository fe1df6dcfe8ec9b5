#pragma once
// The library's string table: texts by resource id, as Windows-1252 bytes.

#include <string>

#include "kvo/com/Types.h"

namespace kvo::server {

// The text of a string resource; empty for an id the table lacks.
std::string LoadResString(UINT id);

namespace str {
inline constexpr UINT ClientWarning = 101;      // the warning before deleting a resource with clients
inline constexpr UINT ValueFormat = 106;        // " = %s"
inline constexpr UINT DefaultTextFormat = 107;  // "%s : "
inline constexpr UINT IntRange = 119;           // the integer value control's range message
inline constexpr UINT AppTitle = 57344;         // "Domaro Demo"
inline constexpr UINT CurrentValue = 57361;     // "Aktuel værdi": the value group of a run-value edit
inline constexpr UINT TwoStates = 57362;        // the states dialog's refusal of fewer than two states
inline constexpr UINT Milliseconds = 57371;     // "%.3d": the milliseconds field of a time control
inline constexpr UINT TimeAndMilliseconds = 57372;  // "%s%.3d": HHMMSS followed by the milliseconds
inline constexpr UINT TimerMilliseconds = 57373;    // "%.3d": what stands for "X" in a timer's text
// Tree texts of the links and the separator before each function block or
// group that holds the partner.
inline constexpr UINT FunctionLinkTreeText = 57349;   // "%CT -> %LPT"
inline constexpr UINT LinkFromProxyTreeText = 57350;  // "%LCT <- %LPT"
inline constexpr UINT ProxyInTreeText = 57351;        // "d"
inline constexpr UINT ProxyOutTreeText = 57352;       // "c"
inline constexpr UINT LinkFromTreeText = 57353;       // "%L2PT"
inline constexpr UINT LinkTreeText = 57354;           // "%L2PT"
inline constexpr UINT TreeTextSeparator = 57355;      // " / "
inline constexpr UINT ConditionsHold = 57363;   // "Betingelser er opfyldt"
inline constexpr UINT ConditionFails = 57364;   // "Betingelsen er ikke opfyldt"
inline constexpr UINT ConditionHolds = 57368;   // "Betingelsen er opfyldt"
inline constexpr UINT ConditionsFail = 57369;   // "Betingelser er ikke opfyldt"
// Tip templates of the element classes ("%0": sub-note 0).
inline constexpr UINT BoolTip = 57375;
inline constexpr UINT WeekDayTip = 57377;
inline constexpr UINT IntTip = 57378;
inline constexpr UINT ClockTip = 57381;
inline constexpr UINT DateTip = 57383;
inline constexpr UINT EnumTip = 57384;
inline constexpr UINT TimerTip = 57388;
inline constexpr UINT ProgramTip = 57380;
inline constexpr UINT ConditionsTip = 57382;
inline constexpr UINT EventsTip = 57385;
inline constexpr UINT FolderTip = 57390;
inline constexpr UINT ActionsTip = 57396;
inline constexpr UINT FunctionBlockTip = 57398;
inline constexpr UINT FunctionLinkTip = 57399;
inline constexpr UINT TerminalTip = 57374;    // note, location, component type and terminal
inline constexpr UINT ModuleTip = 57376;
inline constexpr UINT ModemTip = 57400;
inline constexpr UINT ControllerTip = 57402;
inline constexpr UINT AppVersion = 57392;       // "3000": the version this library writes
inline constexpr UINT OldestAppVersion = 57393; // "1030": the oldest file version it reads
inline constexpr UINT ConstantInUse = 57467;  // a case value's constant that another value has
inline constexpr UINT RunAway = 57401;          // the run-away message of a checkpoint
inline constexpr UINT ProjectInfo = 57403;
inline constexpr UINT BlockParameter = 57397;   // "%FB/%PAR": a method's parameter inside a nested block
inline constexpr UINT NewText = 57465;          // "Ny text": the first text of a new data-table entry
// The links a drop offers between two elements, and their prompts.
inline constexpr UINT FollowLink = 57356;          // "Følg"
inline constexpr UINT NewFunctionLink = 57357;     // "Ny funktionslink"
inline constexpr UINT FollowLinkPrompt = 57359;
inline constexpr UINT NewFunctionLinkPrompt = 57360;
inline constexpr UINT DoubleLink = 57468;          // "Dobbelt link"
inline constexpr UINT DoubleLinkPrompt = 57469;
// The library dialogs: the filter of every category, and hot-key texts.
inline constexpr UINT AllCategories = 57391;       // "[Alle kategorier]"
inline constexpr UINT ShiftKeyText = 57394;        // "Skift+"
inline constexpr UINT CtrlKeyText = 57395;         // "Ctrl.+"
inline constexpr UINT DuplicateBlock = 109;        // the question before a stored block replaces one
inline constexpr UINT DuplicateLink = 120;         // the same for a function link
// The names of the proxy types a function-link entry shows, 9 to 27.
inline constexpr UINT WeekDayTypeName = 57448;     // "Ugedag"
inline constexpr UINT FlagTypeName = 57449;
inline constexpr UINT IntTypeName = 57450;
inline constexpr UINT CounterTypeName = 57451;
inline constexpr UINT ClockTypeName = 57452;
inline constexpr UINT DateTypeName = 57453;
inline constexpr UINT EnumTypeName = 57454;
inline constexpr UINT TimerTypeName = 57455;
inline constexpr UINT InputTypeName = 57456;
inline constexpr UINT OutputTypeName = 57457;
inline constexpr UINT TimerTimeTypeName = 57458;
inline constexpr UINT PhysicalInputTypeName = 57459;
inline constexpr UINT PhysicalOutputTypeName = 57460;
}  // namespace str

// Replaces the first "%s" of a format with the text.
std::string FormatText(std::string_view format, std::string_view text);

}  // namespace kvo::server
