/*
 * Writes and removes the registration that lets clients start the editor as a local server, and
 * derives the private folder, socket and log paths such a server process uses.
 */
#include "kvo/editor/DocumentClass.h"

#include "kvo/com/Module.h"
#include "kvo/com/Wire.h"

namespace kvo::editor {

HRESULT RegisterDocumentClass(const std::filesystem::path& program, const std::filesystem::path& proxyLibrary) {
  kvo::com::ClassRegistration r;
  r.clsid = kvo::com::MakeGuid(kDocumentClsid);
  r.progId = kDocumentProgId;
  r.description = kDocumentDescription;
  r.localServer = program.string();
  r.proxyLibrary = proxyLibrary.string();
  r.localServerArguments = kAutomationArguments;
  return kvo::com::RegisterClass(r);
}

HRESULT UnregisterDocumentClass() {
  return kvo::com::UnregisterClass(kvo::com::MakeGuid(kDocumentClsid), kDocumentProgId, {});
}

std::optional<std::filesystem::path> AutomationFolder(std::string* error) {
  return kvo::com::wire::PrivateFolder(kAutomationFolderVariable, "domaro", error);
}

// The process number keeps the sockets of several editors apart in one folder: process 4711 gets
// "domaro-4711.sock".
std::filesystem::path AutomationSocket(const std::filesystem::path& folder, long pid) {
  return folder / ("domaro-" + std::to_string(pid) + ".sock");
}

std::filesystem::path AutomationLog(const std::filesystem::path& folder) { return folder / "domaro.log"; }

}  // namespace kvo::editor
