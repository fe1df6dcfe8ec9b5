// The version record of a library or program of the tool set (its file
// version is the project's), where the About boxes read it.

#include "kvo/sys/FileVersion.h"

namespace {

[[gnu::used, gnu::section(".kvo_fileversion")]] constexpr kvo::sys::FixedFileInfo kFileVersion =
    kvo::sys::MakeFixedFileInfo(KVO_FILE_VERSION);

}  // namespace
