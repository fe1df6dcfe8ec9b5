#pragma once
// The controller connection of the editor, as the controller and
// simulation commands see it: the communication set-up command publishes
// its ICmdComSetup in the document as "CMDCOMSETUP"; the others ask it for
// the port, the connection state and kvolink's status object, and
// subscribe to state changes with ConnectCallback.

#include "kvo/com/Types.h"

namespace kvo::server {

// The name under which the command is published in the document.
inline constexpr const char* kComSetupObjectName = "CMDCOMSETUP";

// Values of ICmdComSetup::GetConnectionState and of
// IConnectionStateCallback::ConnectionChange.
namespace connection {
inline constexpr LONG Connected = 1;
// Not connected: at start, while the port waits for the controller, after
// the link was lost, or when the controller runs no Windows program.
inline constexpr LONG NotConnected = 2;
// Connected, but the controller's firmware must be upgraded first.
inline constexpr LONG FirmwareTooOld = 3;
inline constexpr LONG PortInUse = 4;
inline constexpr LONG PortNotOpened = 5;
}  // namespace connection

// The profile value of the chosen port (1 = COM1).
inline constexpr const char* kComSetupSection = "COMSETUP";
inline constexpr const char* kComPortValue = "COMPORT";

}  // namespace kvo::server
