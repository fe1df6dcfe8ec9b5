/*
 * Plays the programs behind a controller's receivers: it answers request payloads for receivers 1
 * and 2 from a small model of the controller's state and echoes the rest. Attach hooks Answer into
 * the emulator, which notes the command, applies any planned refusal and passes the request to
 * Status or Manager. Both read and change the same fields that the setters prepare and the getters
 * inspect. One mutex guards those fields, since requests arrive on the emulator's thread while a
 * test works on its own.
 */
#include "kvo/emulator/ControllerApplication.h"

#include "kvo/emulator/ControllerEmulator.h"

namespace kvo::emulator {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Added to the command byte to mark success: command 3 is answered with 0x23. A refusal repeats
// the command unchanged and puts the reason after it, so the first byte tells the two apart.
constexpr std::uint8_t kPositive = 0x20;
constexpr std::uint8_t kUnknownCommand = 1;  // refusal reason

// Low byte first, as in all numbers here: 2024 is 0x07E8 and goes out as E8 07.
void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

}  // namespace

ControllerApplication::ControllerApplication() {
  // Groups not set below keep this default. Command 0 sends all groups one after another, so a
  // group's position is its only label.
  for (auto& g : versions_) g = {0, 0, 1, 0, 0, 0};
  versions_[0] = {0, 0, 1, 2, 0, 0};  // application manager
  versions_[1] = {0, 0, 1, 2, 0, 0};  // download gate
  versions_[3] = {0, 0, 2, 0, 1, 0};  // message pump
  running_ = std::array<std::uint32_t, 2>{0x11223344, 0x55667788};
  stored_ = std::array<std::uint32_t, 3>{0x11223344, 0x55667788, 4711};
  info_ = "Anl\xE6g 1";  // Windows-1252, as the controller stores it
}

// The responder runs on the emulator's thread while that holds its own lock, so nothing reached
// from Answer may call back into the emulator's public methods. It also captures this object,
// which must therefore live as long as the emulator can still call it. Requests other than Data
// are echoed and not noted.
void ControllerApplication::Attach(ControllerEmulator& emulator) {
  emulator.SetResponder([this](TransportRequest request, std::uint8_t rxId, const Bytes& payload) {
    if (request != TransportRequest::Data) return payload;
    return Answer(rxId, payload);
  });
}

Bytes ControllerApplication::Answer(std::uint8_t rxId, const Bytes& request) {
  std::lock_guard lock(mutex_);
  if (request.empty()) return {};
  const std::uint8_t command = request[0];
  // Noted before the refusals are looked at, so Commands also lists the commands that were
  // refused.
  asked_.emplace_back(rxId, command);
  // Matches the command alone, so a refusal holds for each receiver. It stays in force after use,
  // and the first entry wins when a command was entered twice.
  for (const auto& [refused, reason] : refusals_) {
    if (refused == command) return {command, reason};
  }
  if (rxId == 1) return Status(request);
  if (rxId == 2) return Manager(request);
  return request;  // other receivers echo
}

Bytes ControllerApplication::Status(const Bytes& request) {
  const std::uint8_t command = request[0];
  Bytes answer{static_cast<std::uint8_t>(command + kPositive)};
  switch (command) {
    // The clock and the calibration survive a clear.
    case 1:  // clear all: the program and the error log go
      cleared_ = true;
      errorLog_.clear();
      running_.reset();
      stored_.reset();
      info_.clear();
      return answer;
    case 3:  // read the clock
      PutU16(answer, clock_.year);
      answer.insert(answer.end(), {clock_.month, clock_.day, clock_.weekday, clock_.hour, clock_.minute, clock_.second});
      return answer;
    case 4:  // set the clock
      // One command byte, two for the year and six single bytes make nine; a shorter request is
      // refused before its bytes are read.
      if (request.size() < 9) return {command, kUnknownCommand};
      clock_ = {static_cast<std::uint16_t>(request[1] | (request[2] << 8)), request[3], request[4], request[5],
                request[6], request[7], request[8]};
      return answer;
    case 5:  // read the calibration
      PutU16(answer, static_cast<std::uint16_t>(upperMax_));
      PutU16(answer, static_cast<std::uint16_t>(lowerMin_));
      PutU16(answer, static_cast<std::uint16_t>(calibration_));
      return answer;
    case 6:  // set the calibration
      if (request.size() < 3) return {command, kUnknownCommand};
      // Joined low byte first and then taken as signed: FE FF gives 0xFFFE, which is -2.
      calibration_ = static_cast<std::int16_t>(request[1] | (request[2] << 8));
      return answer;
    case 7:  // read the error log
      answer.push_back(static_cast<std::uint8_t>(errorLog_.size()));
      answer.insert(answer.end(), errorLog_.begin(), errorLog_.end());
      return answer;
    case 8:  // clear the error log
      errorLog_.clear();
      return answer;
    default:
      return {command, kUnknownCommand};
  }
}

Bytes ControllerApplication::Manager(const Bytes& request) {
  const std::uint8_t command = request[0];
  Bytes answer{static_cast<std::uint8_t>(command + kPositive)};
  switch (command) {
    case 0:  // version: six groups
      for (const auto& g : versions_) answer.insert(answer.end(), g.begin(), g.end());
      return answer;
    case 13: {  // project ids; unknown to application managers of 0.1.0.0 and older
      const auto& m = versions_[0];
      // Packs bytes 2 to 5 of the group, the highest first, so that versions compare as plain
      // numbers: {0, 0, 1, 2, 0, 0} gives 0x01020000, which is above the limit of 0x00010000.
      const std::uint32_t manager = (static_cast<std::uint32_t>(m[2]) << 24) | (m[3] << 16) | (m[4] << 8) | m[5];
      if (manager <= 0x00010000) return {command, kUnknownCommand};
      // Absent projects are sent as zeros, so the answer keeps its 23 bytes; the two flag bytes in
      // the middle tell a missing project from one whose ids are zero.
      PutU32(answer, running_ ? (*running_)[0] : 0);
      PutU32(answer, running_ ? (*running_)[1] : 0);
      answer.push_back(stored_ ? 1 : 0);
      answer.push_back(running_ ? 1 : 0);
      for (int i = 0; i < 3; ++i) PutU32(answer, stored_ ? (*stored_)[i] : 0);
      return answer;
    }
    case 14:  // project description, zero-terminated
      answer.insert(answer.end(), info_.begin(), info_.end());
      answer.push_back(0);
      return answer;
    default:
      return {command, kUnknownCommand};
  }
}

void ControllerApplication::SetClock(const ControllerClock& clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock;
}
ControllerClock ControllerApplication::Clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}
void ControllerApplication::SetCalibration(std::int16_t upperMax, std::int16_t lowerMin, std::int16_t current) {
  std::lock_guard lock(mutex_);
  upperMax_ = upperMax;
  lowerMin_ = lowerMin;
  calibration_ = current;
}
std::int16_t ControllerApplication::CalibrationValue() const {
  std::lock_guard lock(mutex_);
  return calibration_;
}
void ControllerApplication::SetErrorLog(Bytes codes) {
  std::lock_guard lock(mutex_);
  errorLog_ = std::move(codes);
}
Bytes ControllerApplication::ErrorLog() const {
  std::lock_guard lock(mutex_);
  return errorLog_;
}
void ControllerApplication::SetVersionGroup(int n, std::array<std::uint8_t, 6> group) {
  std::lock_guard lock(mutex_);
  // Groups are numbered from 1 here but stored from 0; a number outside 1 to 6 is ignored.
  if (n >= 1 && n <= 6) versions_[n - 1] = group;
}
void ControllerApplication::SetRunningProject(std::optional<std::array<std::uint32_t, 2>> ids) {
  std::lock_guard lock(mutex_);
  running_ = ids;
}
std::optional<std::array<std::uint32_t, 2>> ControllerApplication::RunningProject() const {
  std::lock_guard lock(mutex_);
  return running_;
}
void ControllerApplication::SetStoredProject(std::optional<std::array<std::uint32_t, 3>> values) {
  std::lock_guard lock(mutex_);
  stored_ = values;
}
void ControllerApplication::SetProjectInfo(std::string text) {
  std::lock_guard lock(mutex_);
  info_ = std::move(text);
}
void ControllerApplication::Refuse(std::uint8_t command, std::uint8_t reason) {
  std::lock_guard lock(mutex_);
  refusals_.emplace_back(command, reason);
}
std::vector<std::uint8_t> ControllerApplication::Commands(std::uint8_t rxId) const {
  std::lock_guard lock(mutex_);
  Bytes out;
  for (const auto& [rx, command] : asked_) {
    // Keeps the order in which the commands came, repeats included.
    if (rx == rxId) out.push_back(command);
  }
  return out;
}
bool ControllerApplication::Cleared() const {
  std::lock_guard lock(mutex_);
  return cleared_;
}

}  // namespace kvo::emulator
