// The XML project reader is not part of the library yet: an XML project is
// reported as unreadable, so a caller refuses it cleanly instead of
// getting an empty tree.

#include "XmlProject.h"

#include "kvo/interfaces/StatusCodes.h"

namespace kvo::server {

HRESULT ReadXmlProjectHeader(const std::filesystem::path&, T_ProjectFileInfo*) {
  return kvo::status::ProjectFileUnreadable;
}

HRESULT ReadXmlProject(const std::filesystem::path&, IBasic** root) {
  if (root) *root = nullptr;
  return E_NOTIMPL;
}

}  // namespace kvo::server
