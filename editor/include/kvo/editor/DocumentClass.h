#pragma once
// The document as a creatable automation object of its own process: its
// class, its registration (the editor as the local server, started with
// "-Automation", and the proxy library beside it through which clients
// reach it) and the private folder where its servers listen and log.

#include <filesystem>
#include <optional>
#include <string>

#include "kvo/com/Types.h"

namespace kvo::editor {

// The document's class as an automation object.
inline constexpr const char* kDocumentClsid = "{9CE3F057-C578-11D2-AA61-006008C5ECDF}";
inline constexpr const char* kDocumentProgId = "Document.KVO";
inline constexpr const char* kDocumentDescription = "Projet Zelvan Win";
// The words a client starts the editor with.
inline constexpr const char* kAutomationArguments = "-Automation";
inline constexpr const char* kEditorProgramName = "Domaro";
inline constexpr const char* kProxyLibraryName = "libdomarops.so";
// Names the servers' folder instead of the default (tests).
inline constexpr const char* kAutomationFolderVariable = "DOMARO_SOCKET_DIR";

// Writes the class, its ProgID and the local server with its proxy library.
HRESULT RegisterDocumentClass(const std::filesystem::path& program, const std::filesystem::path& proxyLibrary);
HRESULT UnregisterDocumentClass();

// The private folder of this user's editors serving automation clients:
// $DOMARO_SOCKET_DIR, else $XDG_RUNTIME_DIR/domaro, else /tmp/domaro-<uid>.
std::optional<std::filesystem::path> AutomationFolder(std::string* error = nullptr);
// The socket of the editor process `pid` in it.
std::filesystem::path AutomationSocket(const std::filesystem::path& folder, long pid);
// The servers' log: why one could not start, and why one ended early.
std::filesystem::path AutomationLog(const std::filesystem::path& folder);

}  // namespace kvo::editor
