#pragma once
// CL2, the serial link layer of one port: it opens the port, frames and
// unframes data, acknowledges what it receives, retransmits what is not
// acknowledged, honours the controller's back-off and busy answers,
// connects to the controller, negotiates the bit rate, keeps the line alive
// and tells its users when the link comes up or goes down.
//
// Users are small client ids with one link address each: the transport
// layer (id 1, address 0x21) and clients that address receivers in the
// controller directly (addresses 0x40..0x5F). Everything the layer reports
// is appended to the user's LinkMessageQueue.
//
// Threads: a send, a receive and a supervision thread per port; the other
// methods may be called from any thread.
//
// A device that hangs up or fails is closed at once and the link reported
// down; nothing is written to it any more. Reopen opens it again (the port
// map is read anew, so a device that came back under another name is
// found) while the threads stay parked: the receive thread waits for the
// new device, the send thread only ever touches the device under a lock
// that the swap takes exclusively.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/Codes.h"
#include "kvo/linkserver/l2/LinkLayer.h"
#include "kvo/linkserver/l2/Messages.h"
#include "kvo/linkserver/l2/PortStatus.h"
#include "kvo/serial/TtyPort.h"

namespace kvo::linkserver {

class CL2 final : public LinkLayer {
 public:
  // The settings are copied: they are read once, at start.
  explicit CL2(const Settings& settings = CurrentSettings(),
               PortStatusTable& statusTable = PortStatusTable::Instance());
  ~CL2() override;  // closes
  CL2(const CL2&) = delete;
  CL2& operator=(const CL2&) = delete;

  // Opens "COM<port>" (through the registry's port map) at 9600 bit/s and
  // starts the threads; the link then connects by itself. 0 or
  // l2err::kNoSuchPort, kPortInUse, kPortOpen, kNotInitialised (already
  // opened).
  std::uint32_t Open(int port, LinkMessageQueue* messages) override;
  // Opens the device anew after it went away.
  using DeviceOpener = std::function<serial::OpenResult()>;
  // The same over a device the caller opened (a fake, or a port with
  // other options); `port` names the status-table entry. Without an opener
  // a lost device stays lost.
  std::uint32_t Open(int port, std::unique_ptr<serial::Port> device, LinkMessageQueue* messages,
                     DeviceOpener reopen = {});
  // Ends the threads and releases everything.
  void Close() override;

  std::uint32_t RegisterTransport(std::uint32_t* id) override;
  std::uint32_t RegisterClient(std::uint32_t* id) override;
  std::uint32_t UnregisterClient(std::uint32_t id) override;
  // Queues a data frame; on any failure the request is destroyed.
  std::uint32_t QueueFrame(std::unique_ptr<FrameRequest> request) override;
  // The link layer's management commands (CONNECT_BOOTCODE ..
  // GET_OWN_ADDRESS).
  std::uint32_t Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply) override;

  // Initialised and the link is up.
  bool IsLinkUp() const override;
  std::uint32_t Reopen() override;
  // The device went away and has not been opened again.
  bool DeviceLost() const;
  // The counters, with the link state, controller type and bit rate filled
  // in.
  LinkStatistics Statistics() const;
  ControllerInfo Info() const;
  std::uint32_t BitRate() const;
  // P1..P4 of the connect commands, from the settings.
  std::array<std::uint8_t, 4> ConnectParameters() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::linkserver
