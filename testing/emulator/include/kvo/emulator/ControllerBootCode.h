#pragma once
// The controller's boot code: it answers the firmware loader's messages.
// Attached to the emulator's link level it takes the datagrams to receiver
// 2 (link address 34) and answers with datagrams of its own to the
// sender's address; without the emulator a test hands it the messages. It keeps a firmware (the
// header text and the records), takes a new one block by block, uploads
// its own for a backup and hands out its production data. Test support
// only.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvo::emulator {

class ControllerEmulator;

class ControllerBootCode {
 public:
  using Bytes = std::vector<std::uint8_t>;

  ControllerBootCode() = default;
  ~ControllerBootCode();
  // Answers the datagrams the emulator delivers, until destroyed.
  void Attach(ControllerEmulator& emulator);

  // The boot code's answers to one message, in order.
  std::vector<Bytes> Answer(const Bytes& request);
  ControllerBootCode(const ControllerBootCode&) = delete;
  ControllerBootCode& operator=(const ControllerBootCode&) = delete;

  // ---- state -----------------------------------------------------------------
  void SetFirmware(std::string header, std::vector<Bytes> records);
  void SetProductionData(const std::array<std::uint8_t, 256>& data);
  // Refuses the download block with this number once, with `reason`
  // (-1: none); the download finishes only when that block comes again.
  void RefuseBlockOnce(int number, std::uint8_t reason);

  // ---- what arrived ------------------------------------------------------------
  // The header and records of the last complete download (header download
  // included).
  std::string Header() const;
  std::vector<Bytes> Records() const;
  bool DownloadFinished() const;
  // Every datagram's code, in order.
  std::vector<int> Codes() const;

 private:
  void Run(ControllerEmulator& emu);
  Bytes UploadBlock(std::size_t index) const;

  mutable std::mutex mutex_;
  std::string header_;
  std::vector<Bytes> records_;
  std::array<std::uint8_t, 256> productionData_{};
  std::vector<Bytes> incoming_;
  bool downloading_ = false, broken_ = false, finished_ = false;
  std::size_t uploadNext_ = 0;
  int refuseNumber_ = -1;
  std::uint8_t refuseReason_ = 0;
  std::vector<int> codes_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kvo::emulator
