#pragma once
// Status codes shared between deliverables. Codes with severity 0 are not
// seen by FAILED(): callers compare them explicitly.

#include "kvo/com/Types.h"

namespace kvo::status {

// Results of the file manager's OpenEx and GetProjectFileInfo. They reuse
// kvogate's numbers with meanings of their own; the two never travel on
// the same path.
inline constexpr HRESULT ProjectFileUnreadable = 0x22000002;   // cannot be read or parsed
inline constexpr HRESULT ProjectFileBadVersion = 0x22000003;   // unsupported text project version
inline constexpr HRESULT ProjectFileUnknownFormat = 0x22000004;  // not a project file
inline constexpr HRESULT ProjectFileNewerMinor = 0x22000006;   // newer minor version: may lose data
inline constexpr HRESULT ProjectFileNewerMajor = 0x22000007;   // newer major version: refused

// StoreElementXML made the document, but an element without an XML form
// was left out with what hangs below it. The lines are there for Save; the
// caller should tell the user that the file will lack part of the project.
// A failure code, unlike the ones above.
inline constexpr HRESULT ProjectFileIncomplete = static_cast<HRESULT>(0x80040230u);

}  // namespace kvo::status
