#pragma once
// The library's dialog templates and the control ids of the element
// dialogs; the template ids are the model's (DialogProvider.h).

#include "kvo/server/DialogProvider.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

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
// The note combo boxes of the hardware dialogs (228, 229, 238, 239, 243).
inline constexpr int NoteText = 250;         // sub-note 0
inline constexpr int Location = 251;         // sub-note 1
inline constexpr int ComponentType = 252;    // 238, 239: sub-note 3
inline constexpr int Placement = 253;        // sub-note 2
inline constexpr int ComponentTerminal = 254;// 238, 239: sub-note 4
inline constexpr int CableType = 255;        // sub-note 5
inline constexpr int CableNumber = 256;      // sub-note 7
inline constexpr int CableColour = 257;      // 238, 239: sub-note 6
inline constexpr int CableData = 258;        // sub-note 3
inline constexpr int Cable0V = 259;          // sub-note 4
inline constexpr int Cable24V = 260;         // sub-note 6
inline constexpr int ModuleAddress = 261;    // 228, 229: the address list
inline constexpr int CableRS485Plus = 261;   // 243: sub-note 23
inline constexpr int CableRS485Minus = 262;  // 243: sub-note 22
// The modem's set-up fields (243).
inline constexpr int AccessCode = 273;
inline constexpr int DialPause = 274;
inline constexpr int DialDelay = 275;
inline constexpr int PhoneNumber1 = 276;     // to 279
inline constexpr int AlarmFlag1 = 280;       // to 287
inline constexpr int IdCode = 288;
}  // namespace ctl

// The dialog templates, strings and menus of the library's user interface.
const kvo::ui::Resources& ServerResources();

}  // namespace kvo::server
