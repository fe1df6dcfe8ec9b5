#pragma once
// The controller's side of an installation simulation, on top of its
// application messages: the message-pump mode commands, the resource value
// table it sends when a simulation starts and takes when it stops, the
// datagrams with its inputs and its update-mode select, and the outputs the
// PC sets. Test support only.
//
// Attach() makes it the emulator's responder; requests it does not handle
// go to the controller application.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kvo::emulator {

class ControllerApplication;
class ControllerEmulator;

class ControllerSimulation {
 public:
  ControllerSimulation(ControllerEmulator& emulator, ControllerApplication& app);
  ~ControllerSimulation();
  ControllerSimulation(const ControllerSimulation&) = delete;
  ControllerSimulation& operator=(const ControllerSimulation&) = delete;

  void Attach();

  // ---- scripting -----------------------------------------------------------
  // The value table sent at a start: the header block first, then the data
  // blocks, each sent once the PC answered the one before.
  void SetStartTable(std::vector<std::vector<std::uint8_t>> blocks);
  // Refuses the start connect with [12, reason].
  void RefuseStart(std::uint8_t reason);

  // ---- the controller's own datagrams (to the PC's link address) -------------
  void SendInputs(const std::array<std::uint8_t, 16>& bitmap);
  void SendUpdateModeSelect(std::uint8_t value);

  // ---- observing -------------------------------------------------------------
  // The message-pump commands asked (2 simulation, 3 normal), in order.
  std::vector<std::uint8_t> ModeCommands() const;
  // The PC's link address - 32, from its last mode command or start record.
  std::optional<std::uint8_t> PcAddress() const;
  std::vector<std::uint8_t> StartRecord() const;
  std::vector<std::uint8_t> StopRecord() const;
  // The blocks the PC sent on the stop connection, and whether it closed it.
  std::vector<std::vector<std::uint8_t>> StopBlocks() const;
  bool StopClosed() const;
  // Whether the whole start table was sent and the connection closed.
  bool StartTableSent() const;
  // The outputs the PC set by datagram: (output, value) in order; frames to
  // receiver 3 that are no output datagram are kept as they came.
  std::vector<std::pair<int, int>> Outputs() const;
  std::vector<std::vector<std::uint8_t>> OtherSimulationFrames() const;

 private:
  std::vector<std::uint8_t> Respond(int request, std::uint8_t rxId, const std::vector<std::uint8_t>& payload);
  void SendStartTable();
  void SendDatagram(std::vector<std::uint8_t> data);

  ControllerEmulator& emu_;
  ControllerApplication& app_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::vector<std::uint8_t>> startTable_;
  std::optional<std::uint8_t> refusal_;
  std::vector<std::uint8_t> modes_;
  std::optional<std::uint8_t> pcAddress_;
  std::vector<std::uint8_t> startRecord_, stopRecord_;
  std::vector<std::vector<std::uint8_t>> stopBlocks_;
  bool stopOpen_ = false;
  bool stopClosed_ = false;
  bool startPending_ = false;
  bool startSent_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kvo::emulator
