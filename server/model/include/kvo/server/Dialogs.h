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
inline constexpr int Generic = 212;     // name and note of any element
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

// Replaces what ShowValueDialog does (tests, and the dialogs' own module
// once it exists); an empty function restores the default. Returns the
// previous one.
using ValueDialogHandler = std::function<int(ValueDialog which, IBasic* element, IDomaroDoc* document)>;
ValueDialogHandler SetValueDialogHandler(ValueDialogHandler handler);

}  // namespace kvo::server
