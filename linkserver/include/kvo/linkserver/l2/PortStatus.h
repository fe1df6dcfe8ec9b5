#pragma once
// The process-wide table of serial ports 0..9 that the status window
// shows: the link layer writes the link state and the controller's
// information, the client interface the in-use mark and the client count.

#include <cstdint>
#include <mutex>

#include "kvo/linkserver/l2/Codes.h"

namespace kvo::linkserver {

struct PortStatusEntry {
  std::uint8_t inUse = 0;
  std::uint8_t linkUp = 0;
  std::uint32_t clientCount = 0;
  ControllerInfo info{};
};

class PortStatusTable {
 public:
  static constexpr int kPorts = 10;
  static PortStatusTable& Instance();

  // Ports outside 0..9 read as an empty entry and are not written.
  PortStatusEntry Get(int port) const;
  void SetInUse(int port, bool inUse);
  void SetLinkUp(int port, bool up);
  void SetControllerInfo(int port, const ControllerInfo& info);
  void AddClients(int port, int delta);
  void Clear(int port);

 private:
  mutable std::mutex mutex_;
  PortStatusEntry entries_[kPorts];
};

}  // namespace kvo::linkserver
