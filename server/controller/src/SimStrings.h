#pragma once
// The texts of the simulator, its mode commands and its log, by resource id.

#include <string>

#include "kvo/com/Types.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace simstr {
inline constexpr UINT Stop = 57365;          // "Stop": the log's pause button while it logs
inline constexpr UINT Start = 57366;         // "Start": the same button while paused
inline constexpr UINT InfoFormat = 57370;    // the simulated time as the editor shows it
inline constexpr UINT EventColumn = 57408;   // "Hændelse"
inline constexpr UINT TimeColumn = 57409;    // "Tidspunkt"
inline constexpr UINT StartRefused = 57476;       // the controller did not start the installation simulation
inline constexpr UINT WithoutController = 57477;  // the status while it runs without the controller
inline constexpr UINT StopNotTaken = 57478;       // the controller did not take the values at the stop
}  // namespace simstr

void AddSimStrings(kvo::ui::Resources& resources);
// The text of a string of the simulator (Windows-1252).
std::string LoadSimString(UINT id);

}  // namespace kvo::server
