/*
 * Fixed file names under one folder: SocketFolder finds the folder and may fail, while the four
 * path functions only join names and touch nothing on disk.
 */
#include "kvogate/SocketProtocol.h"

namespace kvo::linkserver::protocol {

namespace fs = std::filesystem;

std::optional<fs::path> SocketFolder(std::string* error) { return PrivateFolder(kFolderVariable, "kvogate", error); }

fs::path SocketPath(const fs::path& folder) { return folder / "kvogate.sock"; }
fs::path StartLockPath(const fs::path& folder) { return folder / "start.lock"; }
fs::path ServerLockPath(const fs::path& folder) { return folder / "server.lock"; }
fs::path LogPath(const fs::path& folder) { return folder / "kvogate.log"; }

}  // namespace kvo::linkserver::protocol
