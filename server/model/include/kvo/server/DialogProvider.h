#pragma once
// The dialogs the element classes show, as the model asks for them. The
// model names a dialog by its template id and leaves showing it to a
// provider above it (the library's dialogs register one as the library
// loads), so the model itself builds and runs without a user interface:
// without a provider no dialog opens and every box answers its default.

#include <functional>
#include <string>

#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/Message.h"

namespace kvo::server {

// Template ids of the element dialogs.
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
inline constexpr int InputModule = 228;     // input modules: notes and address
inline constexpr int OutputModule = 229;    // output modules
inline constexpr int InputTerminal = 238;   // input terminals: notes and initial value
inline constexpr int OutputTerminal = 239;  // output terminals
inline constexpr int Modem = 243;           // "Modem opsætning"
}  // namespace dlg

// The value dialogs, bound to an element and the document with option 0:
// they show the control that fits the element's type and store its value
// on OK (the initial value while the editor edits, the run value
// otherwise).
enum class ValueDialog { Constant = dlg::Constant, RunValue = dlg::RunValue };

// What shows the model's dialogs and boxes. Every call comes on the main
// thread except ShowMessageBox, which may come from any.
class IDialogProvider {
 public:
  virtual ~IDialogProvider() = default;
  // Runs property dialog `templateId` modally, bound to the element and the
  // document with option 0: the button that ended it (IdOk, IdCancel), or
  // -1 when there is no such dialog.
  virtual int ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document) = 0;
  // The same for a value dialog.
  virtual int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document) = 0;
  // A message box (texts in Windows-1252); the answer (MessageAnswer).
  virtual int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

// Installs the provider (not owned; it outlives its use) and returns the
// previous one; null removes it.
IDialogProvider* SetDialogProvider(IDialogProvider* provider);
IDialogProvider* DialogProvider();

// The property dialog through the provider; -1 without one.
int ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document);

// Shows the value dialog modally on the main thread: the button that ended
// it (IdOk, IdCancel), or -1 when it cannot be shown.
int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document);

// Replaces what ShowValueDialog does (tests); an empty function restores
// the default. Returns the previous one.
using ValueDialogHandler = std::function<int(ValueDialog which, IBasic* element, IDomaroDoc* document)>;
ValueDialogHandler SetValueDialogHandler(ValueDialogHandler handler);

}  // namespace kvo::server
