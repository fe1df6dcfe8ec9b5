#pragma once
// The installation's element-bearing data files, built from the project
// model's own element classes and written by its file manager.

#include <filesystem>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::datagen {

// The program that the file manager builds every conditional program of
// an old text project anew from: a conditional program whose events
// container comes first and whose second child, an actions container,
// holds a sub-program with the conditions, the then-branch and the
// else-branch, in that order.
kvo::com::ComPtr<IBasic> ConditionalProgramTemplate();

// The project a new document starts from: the project element with the
// controller (its input, output and RS485 module folders) and the groups
// folder, where the installer's groups and functions go.
kvo::com::ComPtr<IBasic> NewProjectTemplate();

// A timer joins the simulator's clock ticks only with flag bit 18
// ("System resource"): true when every timer in the tree of `root`
// carries it; false naming the first that does not. The files are checked
// before they are written.
bool TimersTick(IBasic* root, std::string* error);

// The files, relative to the program folder ("Data/progConditional.def").
std::vector<std::filesystem::path> GeneratedFiles();

// Writes every file below `programFolder` (folders made as needed); false
// with a reason when one could not be written.
bool GenerateAll(const std::filesystem::path& programFolder, std::string* error);

}  // namespace kvo::datagen
