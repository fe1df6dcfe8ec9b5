#pragma once
// The texts of the controller commands and their dialogs, by resource id.

#include <string>

#include "kvo/com/Types.h"

namespace kvo::server {

// The text of a string resource of the controller commands, as
// Windows-1252; empty for an id the table lacks.
std::string LoadControllerString(UINT id);

namespace ctrlstr {
inline constexpr UINT AppCaption = 100;            // "Domaro Demo"
inline constexpr UINT FirmwareVersion = 57404;     // "KVO Windows firmware version: %d.%d.%d"
inline constexpr UINT NoConnection = 57405;        // "Ingen forbindelse"
inline constexpr UINT Information = 57406;
inline constexpr UINT ErrorLogUnknown = 57433;     // an error code without a text of its own
inline constexpr UINT ClearAllQuestion = 57441;
inline constexpr UINT ErrorColumn = 57442;         // "Fejl"
inline constexpr UINT CauseColumn = 57443;         // "Årsag"
inline constexpr UINT UnknownError = 57445;        // "Ukendt fejl!"
inline constexpr UINT CalibrationRange = 57446;
inline constexpr UINT UpgradeFirmware = 57462;
inline constexpr UINT PortNotOpened = 57470;
inline constexpr UINT PortInUse = 57471;
}  // namespace ctrlstr

// The text of an entry of the controller's error log: the line of the
// code's text before its line break (the error) and the one after it (the
// cause), each with the code in place of "%d".
struct ErrorLogText {
  std::string error;
  std::string cause;
};
ErrorLogText ErrorLogTextOf(LONG code);

}  // namespace kvo::server
