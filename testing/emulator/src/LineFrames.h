#pragma once
// The controller's side of the line protocol, written for the emulator on
// its own: a frame encoder, a splitter that cuts the byte stream into
// frames, and a strict decoder of one frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvo::emulator::frames {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kDle = 0x10;

inline bool IsFraming(std::uint8_t b) { return b == kStx || b == kEtx || b == kDle; }
// A short frame's middle byte: acknowledge, reject, back off, busy.
inline bool IsShortType(std::uint8_t b) {
  const std::uint8_t t = b & 0xE0;
  return t == 0x40 || t == 0x80 || t == 0xA0 || t == 0xC0;
}

std::vector<std::uint8_t> EncodeData(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                                     const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> EncodeShort(std::uint8_t typeAndSequence);

// Where a short frame may be slipped into a data frame as the far end
// parses it: before the frame, or among its data bytes up to the ETX, but
// never right after a DLE.
std::vector<bool> InsertablePositions(const std::vector<std::uint8_t>& frame);

struct Decoded {
  bool isShort = false;
  std::uint8_t control = 0;  // or the short frame's middle byte
  std::uint8_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;
  bool checksumOk = false;
  bool stuffingOk = false;
  bool headerOk = false;  // control 0x20..0x3F, addresses 0x20 and above
};

// Decodes one unit the splitter produced; nullopt when it is no frame at
// all.
std::optional<Decoded> Decode(const std::vector<std::uint8_t>& unit);

// Cuts a byte stream into frames: a unit is a complete short frame or a
// data frame up to its checksum; everything else comes out as junk. A
// pause of more than 100 ms inside a unit, or an STX where data should
// be, ends the unit as junk.
class Splitter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Unit {
    enum Kind { Junk, Short, Data } kind = Junk;
    std::vector<std::uint8_t> bytes;
  };

  // Feeds one byte that arrived at `when`; completed units are appended.
  void Feed(std::uint8_t b, TimePoint when, std::vector<Unit>& out);
  // Ends a unit that has waited more than 100 ms for its next byte.
  void Expire(TimePoint now, std::vector<Unit>& out);
  // When Expire has something to do next (nullopt: nothing pending).
  std::optional<TimePoint> ExpiryTime() const;
  bool InUnit() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, AfterStx, Short, Data, DataAfterDle, Checksum };
  void Flush(std::vector<Unit>& out);

  State state_ = State::Idle;
  std::vector<std::uint8_t> unit_;
  TimePoint last_{};
};

}  // namespace kvo::emulator::frames
