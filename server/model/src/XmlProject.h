#pragma once
// The XML project document as the file manager reads it: the header read
// (customer, project number, modification date and the version check) and
// the full read that builds the tree.

#include <filesystem>

#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

// S_OK, 0x22000006, 0x22000007 or 0x22000002. The record's texts are set
// (empty ones when the header cannot be read); the caller frees them.
HRESULT ReadXmlProjectHeader(const std::filesystem::path& file, T_ProjectFileInfo* info);

// Success with the root (one reference for the caller), or a failure with
// nothing left behind: every element made before it is released.
HRESULT ReadXmlProject(const std::filesystem::path& file, IBasic** root);

// The version answer of a project read whole, as the header read would
// give it for the same file; the record is not kept.
HRESULT XmlProjectVersion(IBasic* root);

}  // namespace kvo::server
