// A project as an installer's house grows into: I/O modules with their
// terminals, groups of flags, integers, counters, timers, clock times,
// dates, week days and enumerations, and several hundred conditional
// programs whose events, conditions and actions name those resources (some
// with a constant operand). Built from the model's own element classes and
// ids, written by its file manager; the same tree on every run.
#pragma once

#include <filesystem>
#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::bench {

// The elements of the project, its root included.
inline constexpr long kRealisticElements = 10000;

// The project tree; null when an element could not be made.
kvo::com::ComPtr<IBasic> RealisticProject();

// Writes the project as the editor saves it (XML) to `file`; false with a
// reason when it could not be built or written.
bool WriteRealisticProject(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace kvo::bench
