#pragma once
// kvogate's COM registration: its two classes as a local server (the
// kvogate program) served to clients through the proxy library, and its
// application id. Written by "kvogate -RegServer" and by the proxy
// library's DllRegisterServer alike.

#include <filesystem>

#include "kvo/com/Types.h"

namespace kvo::linkserver {

inline constexpr char kProgramName[] = "kvogate";
inline constexpr char kProxyLibraryName[] = "libkvogateps.so";

HRESULT RegisterGate(const std::filesystem::path& program, const std::filesystem::path& proxyLibrary);
HRESULT UnregisterGate();

}  // namespace kvo::linkserver
