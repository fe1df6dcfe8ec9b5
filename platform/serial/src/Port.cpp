/*
 * Maps error codes to fixed English text and decides which line speeds count as supported, both by
 * plain switches without state.
 */
#include "kvo/serial/Port.h"

namespace kvo::serial {

const char* ErrorName(Error error) {
  switch (error) {
    case Error::None: return "none";
    case Error::NotFound: return "device not found";
    case Error::Busy: return "device busy";
    case Error::AccessDenied: return "access denied";
    case Error::Failed: return "open or set-up failed";
    case Error::TimedOut: return "timed out";
    case Error::Interrupted: return "interrupted";
    case Error::HungUp: return "hung up";
    case Error::IoError: return "i/o error";
    case Error::Closed: return "closed";
  }
  // Reached only by a value outside the enum, such as a cast integer; leaving out a default label
  // lets compilers warn about an unhandled enumerator.
  return "unknown";
}

bool IsSupportedBitRate(std::uint32_t bitsPerSecond) {
  switch (bitsPerSecond) {
    case 1200: case 2400: case 4800: case 9600: case 19200:
    case 38400: case 57600: case 115200: case 230400:
      return true;
    default:
      return false;
  }
}

}  // namespace kvo::serial
