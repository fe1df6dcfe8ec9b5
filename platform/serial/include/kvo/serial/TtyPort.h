#pragma once
// Serial devices through termios: raw, 8 data bits, no parity, one stop
// bit, no flow control, DTR and RTS off. Opening is exclusive: TIOCEXCL
// (which root ignores) plus an advisory flock on the device, so a second
// opener, root or not, sees Busy.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kvo/serial/Port.h"

namespace kvo::serial {

struct OpenOptions {
  std::uint32_t bitRate = 9600;
  // A pseudo-terminal has no line: its output "drains" the moment it is
  // written. With line timing the port also waits, in Drain, for the time
  // the written bytes take on a line at the set rate (10 bits a byte), so
  // protocol timers behave as on a real line. Auto: on for
  // pseudo-terminals, off for real devices (their drain is real).
  enum class LineTiming { Auto, On, Off } lineTiming = LineTiming::Auto;
};

struct OpenResult {
  std::unique_ptr<Port> port;  // set on success
  Error error = Error::None;   // NotFound, Busy, AccessDenied or Failed
  int systemError = 0;
};

// Opens a device by path.
OpenResult OpenDevice(const std::filesystem::path& device, const OpenOptions& options = {});
// Opens serial port COM<portNumber> through the registry's port map
// (kvo::reg::PortDevice).
OpenResult OpenPort(int portNumber, const OpenOptions& options = {});

}  // namespace kvo::serial
