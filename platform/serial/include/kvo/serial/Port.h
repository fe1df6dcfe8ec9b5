#pragma once
// The serial port as protocol code sees it: bytes in and out with time-outs,
// the bit rate, and a status. A tty, a pseudo-terminal or an in-memory fake
// plug in below the same protocol code.
//
// Threads: one thread writes (Write, Drain, PurgeOutput, SetBitRate may come
// from a second one), one thread reads; Interrupt and Status may be called
// from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kvo::serial {

enum class Error {
  None,
  NotFound,      // the device does not exist
  Busy,          // another user holds the device
  AccessDenied,  // no permission to open the device
  Failed,        // the device could not be opened or configured
  TimedOut,      // nothing happened within the time-out
  Interrupted,   // Interrupt() ended the wait
  HungUp,        // the other end went away (modem hang-up, pseudo-terminal closed)
  IoError,       // any other failure of a read or write
  Closed,        // the port was closed
};

const char* ErrorName(Error error);

struct IoResult {
  Error error = Error::None;
  std::size_t count = 0;  // bytes moved
  int systemError = 0;    // errno of a failed call, else 0
  bool ok() const { return error == Error::None; }
};

struct PortStatus {
  bool open = false;
  std::uint32_t bitRate = 0;
  std::size_t outputPending = 0;  // bytes written but not yet on the line
  bool hungUp = false;
};

// The bit rates a port accepts.
bool IsSupportedBitRate(std::uint32_t bitsPerSecond);

class Port {
 public:
  virtual ~Port() = default;

  // Writes all of data; waits at most `timeout` for room in the driver's
  // buffer. On TimedOut, count says how much went out.
  virtual IoResult Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) = 0;
  // Waits until everything written has left the line (TimedOut after
  // `timeout`). write() returns before the bytes are sent, so a time-out
  // that starts "when the frame was sent" starts after this.
  virtual IoResult Drain(std::chrono::milliseconds timeout) = 0;
  // Throws away output that has not been sent.
  virtual void PurgeOutput() = 0;
  // Throws away input that has not been read.
  virtual void PurgeInput() = 0;

  // Waits until bytes have arrived (at most `timeout`; forever when empty)
  // and reads what is there, up to the buffer's size. Nothing within the
  // time-out gives TimedOut with count 0.
  virtual IoResult Read(std::span<std::uint8_t> buffer, std::optional<std::chrono::milliseconds> timeout) = 0;
  // Makes a waiting Read, Write or Drain, and every one after it, return
  // Interrupted until ClearInterrupt. Used to stop the port's threads.
  virtual void Interrupt() = 0;
  virtual void ClearInterrupt() = 0;

  // Sets the line speed; false when the rate is not supported or the
  // device refuses it.
  virtual bool SetBitRate(std::uint32_t bitsPerSecond) = 0;
  virtual std::uint32_t BitRate() const = 0;

  virtual PortStatus Status() const = 0;
  // Closes the device; later calls fail with Closed. Also done by the
  // destructor.
  virtual void Close() = 0;
};

}  // namespace kvo::serial
