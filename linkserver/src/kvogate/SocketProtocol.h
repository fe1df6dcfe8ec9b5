#pragma once
// How client programs reach kvogate: the component layer's socket and
// messages (kvo/com/Wire.h) in kvogate's own private folder, with kvogate's
// greeting.

#include <filesystem>
#include <optional>
#include <string>

#include "kvo/com/Wire.h"

namespace kvo::linkserver::protocol {

using namespace kvo::com::wire;

// Names the socket folder instead of the default (tests).
inline constexpr char kFolderVariable[] = "KVOGATE_SOCKET_DIR";

// The private folder of this user's kvogate: $KVOGATE_SOCKET_DIR, else
// $XDG_RUNTIME_DIR/kvogate, else /tmp/kvogate-<uid> (see PrivateFolder).
std::optional<std::filesystem::path> SocketFolder(std::string* error = nullptr);

std::filesystem::path SocketPath(const std::filesystem::path& folder);
// Held by a client while it starts the server, so two clients start one.
std::filesystem::path StartLockPath(const std::filesystem::path& folder);
// Held by the server for its whole life: one server per folder.
std::filesystem::path ServerLockPath(const std::filesystem::path& folder);
// The log of the server started last: why it could not start, and the
// notices it had for the user.
std::filesystem::path LogPath(const std::filesystem::path& folder);

inline constexpr std::uint32_t kMagic = 0x474F564B;  // "KVOG"
inline constexpr std::uint32_t kProtocolVersion = 1;

}  // namespace kvo::linkserver::protocol
