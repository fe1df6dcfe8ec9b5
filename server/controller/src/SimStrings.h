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
}  // namespace simstr

void AddSimStrings(kvo::ui::Resources& resources);
// The text of a string of the simulator (Windows-1252).
std::string LoadSimString(UINT id);

}  // namespace kvo::server
