/*
 * Plays the controller side of a simulation session against the emulator: it answers the PC's
 * requests, records what the PC sent, and pushes a start table and input datagrams back. Respond
 * is the entry point once Attach has installed it, and it only flags an accepted start; a worker
 * thread then sends the table, because that means waiting for the PC's replies. Both sides and the
 * accessors share their state under mutex_. SendInputs and SendUpdateModeSelect have an effect
 * only after the PC has supplied its address in a mode or start request.
 */
#include "kvo/emulator/ControllerSimulation.h"

#include <algorithm>

#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"

namespace kvo::emulator {

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kManagerRx = 2;
constexpr std::uint8_t kSimulationRx = 3;
constexpr std::uint8_t kSimulationMode = 2, kNormalMode = 3, kStartRecord = 12, kValuesRecord = 9;
constexpr std::uint8_t kPositive = 0x20;
constexpr std::uint8_t kPcConnDataResponse = 0xA0;
const Bytes kOutputHeader{0x08, 0x06, 0x01, 0x01, 0x07, 0x10, 0x01};

}  // namespace

ControllerSimulation::ControllerSimulation(ControllerEmulator& emulator, ControllerApplication& app)
    : emu_(emulator), app_(app) {
  worker_ = std::thread([this] {
    for (;;) {
      {
        // The inner scope drops the lock before SendStartTable, which takes it again and may wait
        // for seconds. A stop wins over a pending start.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return startPending_ || stopping_; });
        if (stopping_) return;
        startPending_ = false;
      }
      SendStartTable();
    }
  });
}

ControllerSimulation::~ControllerSimulation() {
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between its check
    // and its sleep. The join still waits for a table transfer in progress, including its 10 s
    // timeouts.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ControllerSimulation::Attach() {
  // The callback holds a raw this, so it must not be invoked after this object is gone.
  emu_.SetResponder([this](TransportRequest request, std::uint8_t rxId, const Bytes& payload) {
    return Respond(static_cast<int>(request), rxId, payload);
  });
}

Bytes ControllerSimulation::Respond(int kind, std::uint8_t rxId, const Bytes& payload) {
  const auto request = static_cast<TransportRequest>(kind);
  if (rxId != kManagerRx) {
    // Other receivers bypass the recorded state: data goes to the application, and any other
    // request gets its own payload back.
    return request == TransportRequest::Data ? app_.Answer(rxId, payload) : payload;
  }
  std::lock_guard lock(mutex_);
  switch (request) {
    case TransportRequest::Data:
      if (!payload.empty() && (payload[0] == kSimulationMode || payload[0] == kNormalMode)) {
        modes_.push_back(payload[0]);
        if (payload[0] == kSimulationMode && payload.size() > 1) pcAddress_ = payload[1];
        // Mode 2 is acknowledged with 0x22 and mode 3 with 0x23; only mode 2 can update the
        // address.
        return {static_cast<std::uint8_t>(payload[0] + kPositive)};
      }
      return app_.Answer(rxId, payload);
    case TransportRequest::Connect:
      if (!payload.empty() && payload[0] == kStartRecord) {
        startRecord_ = payload;
        if (payload.size() > 1) pcAddress_ = payload[1];
        // Returning before startPending_ is set keeps the worker idle, so a refused start sends no
        // table.
        if (refusal_) return {kStartRecord, *refusal_};
        startPending_ = true;
        wake_.notify_all();
      } else if (!payload.empty() && payload[0] == kValuesRecord) {
        stopRecord_ = payload;
        // Each new stop connection discards the previous one's blocks, so StopBlocks describes the
        // latest only.
        stopBlocks_.clear();
        stopOpen_ = true;
        stopClosed_ = false;
      }
      return {};
    case TransportRequest::ConnectionData:
      // Blocks arriving outside an open stop connection are acknowledged but not kept.
      if (stopOpen_) stopBlocks_.push_back(payload);
      return {};
    case TransportRequest::Disconnect:
      if (stopOpen_) {
        stopOpen_ = false;
        stopClosed_ = true;
      }
      return {};
  }
  return {};
}

void ControllerSimulation::SetStartTable(std::vector<Bytes> blocks) {
  std::lock_guard lock(mutex_);
  startTable_ = std::move(blocks);
}

void ControllerSimulation::RefuseStart(std::uint8_t reason) {
  {
    std::lock_guard lock(mutex_);
    refusal_ = reason;
  }
  TransportAnswer refuse;
  // Both settings matter: refusal_ supplies the reason byte and holds back the table, while this
  // makes the transport answer a refusal.
  refuse.kind = TransportAnswer::Refuse;
  emu_.SetTransportAnswer(kManagerRx, TransportRequest::Connect, refuse);
}

void ControllerSimulation::SendStartTable() {
  // The start connection is the newest one to the application manager.
  std::uint8_t pcId = 0;
  const bool connected = emu_.WaitUntil(
      [&] {
        const auto connections = emu_.Connections();
        const auto it = std::find_if(connections.rbegin(), connections.rend(),
                                     [](const EmulatedConnection& c) { return c.rxId == kManagerRx; });
        if (it == connections.rend()) return false;
        pcId = it->pcId;
        return true;
      },
      10s);
  if (!connected) return;
  std::vector<Bytes> blocks;
  {
    // Working on a copy leaves the lock free for Respond during the waits; a later SetStartTable
    // affects the next start.
    std::lock_guard lock(mutex_);
    blocks = startTable_;
  }
  for (const auto& block : blocks) {
    // Counted before sending so that a quick reply is not missed: with 2 earlier responses, the
    // wait ends at 3.
    const std::size_t answered = emu_.FromPc(kPcConnDataResponse).size();
    emu_.SendConnectionData(pcId, block);
    if (!emu_.WaitUntil([&] { return emu_.FromPc(kPcConnDataResponse).size() > answered; }, 10s)) return;
  }
  emu_.SendDisconnect(pcId, {});
  std::lock_guard lock(mutex_);
  // Reached only after every block was answered; an empty table goes straight to the disconnect
  // and also counts as sent.
  startSent_ = true;
}

void ControllerSimulation::SendDatagram(Bytes data) {
  std::optional<std::uint8_t> address;
  {
    std::lock_guard lock(mutex_);
    address = pcAddress_;
  }
  // Both addresses are shifted by 32, so PC address 5 becomes 37 and the simulation's own 3
  // becomes 35. Without a known address the datagram is dropped.
  if (address) emu_.Send(static_cast<std::uint8_t>(*address + 32), kSimulationRx + 32, std::move(data));
}

void ControllerSimulation::SendInputs(const std::array<std::uint8_t, 16>& bitmap) {
  Bytes data{0x08, 0x06, 0x01, 0x01, 0x06, 0x10, 0x80, 0x00};
  data.insert(data.end(), bitmap.begin(), bitmap.end());
  SendDatagram(std::move(data));
}

void ControllerSimulation::SendUpdateModeSelect(std::uint8_t value) {
  SendDatagram({0x06, 0x06, 0x01, 0x01, 0x22, 0x00, value});
}

std::vector<std::uint8_t> ControllerSimulation::ModeCommands() const {
  std::lock_guard lock(mutex_);
  return modes_;
}
std::optional<std::uint8_t> ControllerSimulation::PcAddress() const {
  std::lock_guard lock(mutex_);
  return pcAddress_;
}
std::vector<std::uint8_t> ControllerSimulation::StartRecord() const {
  std::lock_guard lock(mutex_);
  return startRecord_;
}
std::vector<std::uint8_t> ControllerSimulation::StopRecord() const {
  std::lock_guard lock(mutex_);
  return stopRecord_;
}
std::vector<std::vector<std::uint8_t>> ControllerSimulation::StopBlocks() const {
  std::lock_guard lock(mutex_);
  return stopBlocks_;
}
bool ControllerSimulation::StopClosed() const {
  std::lock_guard lock(mutex_);
  return stopClosed_;
}
bool ControllerSimulation::StartTableSent() const {
  std::lock_guard lock(mutex_);
  return startSent_;
}

std::vector<std::pair<int, int>> ControllerSimulation::Outputs() const {
  std::vector<std::pair<int, int>> outputs;
  for (const auto& f : emu_.Delivered()) {
    if (f.destination != kSimulationRx + 32) continue;
    // The size test comes first so that the header comparison cannot run past a short frame. The
    // seven header bytes followed by 5, 1 yield the pair (5, 1).
    if (f.data.size() == 9 && std::equal(kOutputHeader.begin(), kOutputHeader.end(), f.data.begin())) {
      outputs.emplace_back(f.data[7], f.data[8]);
    }
  }
  return outputs;
}

std::vector<std::vector<std::uint8_t>> ControllerSimulation::OtherSimulationFrames() const {
  std::vector<Bytes> other;
  for (const auto& f : emu_.Delivered()) {
    if (f.destination != kSimulationRx + 32) continue;
    // Exact complement of the filter in Outputs; a ten-byte frame with the same header therefore
    // lands here.
    if (f.data.size() == 9 && std::equal(kOutputHeader.begin(), kOutputHeader.end(), f.data.begin())) continue;
    other.push_back(f.data);
  }
  return other;
}

}  // namespace kvo::emulator
