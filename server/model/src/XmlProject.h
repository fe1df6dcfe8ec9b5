#pragma once
// The XML project document as the file manager reads it: the header read
// (customer, project number, modification date and the version check) and
// the full read that builds the tree.

#include <filesystem>

#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

// S_OK, 0x22000006, 0x22000007 or 0x22000002; fills the record.
HRESULT ReadXmlProjectHeader(const std::filesystem::path& file, T_ProjectFileInfo* info);
// Success with the root (one reference for the caller), or a failure.
HRESULT ReadXmlProject(const std::filesystem::path& file, IBasic** root);

}  // namespace kvo::server
