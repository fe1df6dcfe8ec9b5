#pragma once
// The library's dialog templates, and the one place through which the
// element classes open the value dialogs (the edit-constant dialog and the
// run-value dialog) that the value controls of every value kind make up.

#include <functional>

#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

// Template ids.
namespace dlg {
inline constexpr int Clock = 213;       // times of day
inline constexpr int Bool = 214;        // flags, inputs and outputs
inline constexpr int Enum = 215;        // enumerations
inline constexpr int Date = 217;        // dates
inline constexpr int WeekDay = 221;     // week days
inline constexpr int States = 222;      // "Rediger tilstande"
inline constexpr int Generic = 212;     // name and note of any element
inline constexpr int Timer = 211;       // timers
inline constexpr int Integer = 218;     // integers and counters
inline constexpr int Conditions = 227;  // the conditions container
inline constexpr int RunValue = 233;    // "Edit aktuel kørselsværdi for %P"
inline constexpr int Constant = 252;    // "Rediger konstant"
}  // namespace dlg

// Control ids shared by the element dialogs, and those of single dialogs.
namespace ctl {
inline constexpr int Name = 213;
inline constexpr int Note = 214;
inline constexpr int KeepValue = 216;     // "&Gem aktuel værdi": flag bit 1
inline constexpr int IntValue = 217;      // dialog 218
inline constexpr int StateValue = 215;    // dialogs 214, 215 and 221: the state combo box
inline constexpr int DateValue = 218;     // dialog 217
inline constexpr int ClockValue = 219;    // dialog 213
inline constexpr int DeleteState = 225;   // dialog 222: "&Slet"
inline constexpr int States = 233;        // dialog 222: the list of state names
inline constexpr int AddState = 234;      // dialog 222: "&Tilføj"
inline constexpr int MoveStateDown = 236; // dialog 222: "&Ryk ned"
inline constexpr int EditStates = 237;    // dialog 215: "&Rediger"
inline constexpr int ValueGroup = 228;    // "&Initial værdi"
inline constexpr int Logic = 251;         // dialog 227
}  // namespace ctl

// The dialog templates, strings and menus of the library's user interface.
const kvo::ui::Resources& ServerResources();

// The value dialogs, bound to an element and the document with option 0:
// they show the control that fits the element's type and store its value
// on OK (the initial value while the editor edits, the run value
// otherwise).
enum class ValueDialog { Constant = dlg::Constant, RunValue = dlg::RunValue };

// Shows the dialog modally on the main thread: the button that ended it
// (IDOK, IDCANCEL), or -1 when it cannot be shown.
int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document);

// Replaces what ShowValueDialog does (tests); an empty function restores
// the default. Returns the
// previous one.
using ValueDialogHandler = std::function<int(ValueDialog which, IBasic* element, IDomaroDoc* document)>;
ValueDialogHandler SetValueDialogHandler(ValueDialogHandler handler);

}  // namespace kvo::server
