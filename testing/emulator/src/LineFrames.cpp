/*
 * Builds line frames and takes a received byte stream apart again. The splitter looks just for
 * where a unit ends, by state and by pause, and passes it on without testing the checksum; Decode
 * then judges a whole unit and reports faults as flags, so that a caller can tell a bad checksum
 * from bad stuffing.
 */
#include "LineFrames.h"

namespace kvo::emulator::frames {

namespace {
constexpr auto kPauseLimit = std::chrono::milliseconds(100);
constexpr std::size_t kLongestUnit = 2 * 1100;
}  // namespace

std::vector<std::uint8_t> EncodeData(std::uint8_t control, std::uint8_t destination, std::uint8_t source,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> f = {kStx, control, destination, source};
  // The sum covers STX, header, ETX and the data before stuffing, modulo 256; an inserted DLE is
  // not counted. Header 21 20 20 with data 01 58 1B 00 09 gives E3.
  std::uint8_t sum = static_cast<std::uint8_t>(kStx + control + destination + source + kEtx);
  for (std::uint8_t b : data) {
    sum = static_cast<std::uint8_t>(sum + b);
    if (IsFraming(b)) f.push_back(kDle);
    f.push_back(b);
  }
  f.push_back(kEtx);
  f.push_back(sum);
  return f;
}

std::vector<std::uint8_t> EncodeShort(std::uint8_t b) { return {kStx, b, static_cast<std::uint8_t>(b + 2)}; }

std::vector<bool> InsertablePositions(const std::vector<std::uint8_t>& frame) {
  std::vector<bool> ok(frame.size(), false);
  if (frame.empty()) return ok;
  ok[0] = true;
  bool escaped = false;
  // The header positions stay false. For 02 21 20 20 10 03 03 69 the result is true at 0, 4 and 6:
  // before the frame, before the DLE and before the ETX.
  for (std::size_t i = 4; i + 1 < frame.size(); ++i) {
    // Position i is "before byte i"; the byte before it must not be a DLE
    // that escapes byte i.
    ok[i] = !escaped;
    if (escaped) {
      escaped = false;
    } else if (frame[i] == kDle) {
      escaped = true;
    } else if (frame[i] == kEtx) {
      break;  // the checksum follows: nothing goes between
    }
  }
  return ok;
}

std::optional<Decoded> Decode(const std::vector<std::uint8_t>& u) {
  if (u.size() < 3 || u[0] != kStx) return std::nullopt;
  Decoded d;
  if (IsShortType(u[1])) {
    if (u.size() != 3) return std::nullopt;
    d.isShort = true;
    d.control = u[1];
    d.checksumOk = u[2] == static_cast<std::uint8_t>(u[1] + 2);
    d.stuffingOk = d.headerOk = true;
    return d;
  }
  if (u.size() < 6) return std::nullopt;
  d.control = u[1];
  d.destination = u[2];
  d.source = u[3];
  d.headerOk = (d.control & 0xE0) == 0x20 && d.destination >= 0x20 && d.source >= 0x20;
  std::uint8_t sum = static_cast<std::uint8_t>(kStx + d.control + d.destination + d.source + kEtx);
  d.stuffingOk = true;
  const std::size_t etx = u.size() - 2;
  if (u[etx] != kEtx) return std::nullopt;
  for (std::size_t i = 4; i < etx; ++i) {
    std::uint8_t b = u[i];
    if (b == kDle) {
      // The stray DLE is dropped and the byte after it is read as plain data, so 10 41 yields 41
      // and the checksum can still match while stuffingOk is false.
      if (i + 1 >= etx || !IsFraming(u[i + 1])) {
        d.stuffingOk = false;
        continue;
      }
      b = u[++i];
    } else if (IsFraming(b)) {
      d.stuffingOk = false;
    }
    d.data.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  d.checksumOk = sum == u.back();
  return d;
}

void Splitter::Flush(std::vector<Unit>& out) {
  if (!unit_.empty()) out.push_back({Unit::Junk, std::move(unit_)});
  unit_.clear();
  state_ = State::Idle;
}

void Splitter::Feed(std::uint8_t b, TimePoint when, std::vector<Unit>& out) {
  // The pause is judged before the byte is used, so a late byte is read as the start of something
  // new.
  if (state_ != State::Idle && when - last_ > kPauseLimit) Flush(out);
  last_ = when;
  switch (state_) {
    case State::Idle:
      if (b == kStx) {
        unit_ = {b};
        state_ = State::AfterStx;
      } else {
        out.push_back({Unit::Junk, {b}});
      }
      return;
    case State::AfterStx:
      unit_.push_back(b);
      if ((b & 0xE0) == 0x20) {
        state_ = State::Data;
      } else if (IsShortType(b)) {
        state_ = State::Short;
      } else {
        Flush(out);
      }
      return;
    case State::Short:
      unit_.push_back(b);
      out.push_back({Unit::Short, std::move(unit_)});
      unit_.clear();
      state_ = State::Idle;
      return;
    case State::Data:
      if (b == kStx) {
        // A frame cut short: what came so far is junk, a new one begins.
        Flush(out);
        unit_ = {b};
        state_ = State::AfterStx;
        return;
      }
      unit_.push_back(b);
      if (b == kDle) {
        state_ = State::DataAfterDle;
      } else if (b == kEtx && unit_.size() >= 5) {
        state_ = State::Checksum;
      }
      // Keeps noise that never brings an ETX from growing the unit without limit.
      if (unit_.size() > kLongestUnit) Flush(out);
      return;
    case State::DataAfterDle:
      unit_.push_back(b);
      state_ = State::Data;
      return;
    case State::Checksum:
      unit_.push_back(b);
      out.push_back({Unit::Data, std::move(unit_)});
      unit_.clear();
      state_ = State::Idle;
      return;
  }
}

void Splitter::Expire(TimePoint now, std::vector<Unit>& out) {
  if (state_ != State::Idle && now - last_ > kPauseLimit) Flush(out);
}

std::optional<Splitter::TimePoint> Splitter::ExpiryTime() const {
  if (state_ == State::Idle) return std::nullopt;
  // The extra millisecond is needed because Expire acts only when the pause is longer than the
  // limit, not equal to it.
  return last_ + kPauseLimit + std::chrono::milliseconds(1);
}

}  // namespace kvo::emulator::frames
