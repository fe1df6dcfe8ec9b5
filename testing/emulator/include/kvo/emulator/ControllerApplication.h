#pragma once
// The controller's application messages behind the emulator's transport
// level: the status receiver (RxId 1: clock, clock calibration, error log,
// clearing) and the application manager (RxId 2: version, project ids and
// project description). A request is [command][payload]; the answer is
// [command + 0x20][payload], or a refusal [command][reason].
//
// Attach() makes it the emulator's responder for data requests; other
// requests keep the emulator's default answers. Test support only.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvo::emulator {

class ControllerEmulator;

// The controller's clock: weekday Monday 0 .. Sunday 6.
struct ControllerClock {
  std::uint16_t year = 2026;
  std::uint8_t month = 1, day = 1, weekday = 3, hour = 0, minute = 0, second = 0;
  bool operator==(const ControllerClock&) const = default;
};

class ControllerApplication {
 public:
  // A controller whose application manager has version 1.2.0.0 and that
  // runs and stores one project.
  ControllerApplication();

  void Attach(ControllerEmulator& emulator);

  // The answer to a data request's payload for a receiver.
  std::vector<std::uint8_t> Answer(std::uint8_t rxId, const std::vector<std::uint8_t>& request);

  // ---- state -----------------------------------------------------------------
  void SetClock(const ControllerClock& clock);
  ControllerClock Clock() const;
  void SetCalibration(std::int16_t upperMax, std::int16_t lowerMin, std::int16_t current);
  std::int16_t CalibrationValue() const;
  void SetErrorLog(std::vector<std::uint8_t> codes);
  std::vector<std::uint8_t> ErrorLog() const;
  // Group n (1..6) of the version answer: type, one more byte, then the
  // four version numbers.
  void SetVersionGroup(int n, std::array<std::uint8_t, 6> group);
  void SetRunningProject(std::optional<std::array<std::uint32_t, 2>> ids);
  void SetStoredProject(std::optional<std::array<std::uint32_t, 3>> values);
  std::optional<std::array<std::uint32_t, 2>> RunningProject() const;
  void SetProjectInfo(std::string text);
  // Refuses every later request with this command, with `reason`.
  void Refuse(std::uint8_t command, std::uint8_t reason);
  // The commands asked so far, per receiver, in order.
  std::vector<std::uint8_t> Commands(std::uint8_t rxId) const;
  bool Cleared() const;

 private:
  std::vector<std::uint8_t> Status(const std::vector<std::uint8_t>& request);
  std::vector<std::uint8_t> Manager(const std::vector<std::uint8_t>& request);

  mutable std::mutex mutex_;
  ControllerClock clock_;
  std::int16_t upperMax_ = 100, lowerMin_ = -100, calibration_ = 0;
  std::vector<std::uint8_t> errorLog_;
  std::array<std::array<std::uint8_t, 6>, 6> versions_{};
  std::optional<std::array<std::uint32_t, 2>> running_;
  std::optional<std::array<std::uint32_t, 3>> stored_;
  std::string info_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> refusals_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> asked_;  // rxId, command
  bool cleared_ = false;
};

}  // namespace kvo::emulator
