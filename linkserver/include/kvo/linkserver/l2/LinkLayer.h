#pragma once
// What the transport layer needs of a link layer: CL2 on a serial port in
// the link server, a scripted fake in the transport layer's tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "kvo/linkserver/l2/Messages.h"

namespace kvo::linkserver {

struct ManagementReply {
  std::int32_t result = 0;
  std::uint32_t dataType = 0;
  std::uint32_t dataSize = 0;
  std::vector<std::uint8_t> data;
};

class LinkLayer {
 public:
  virtual ~LinkLayer() = default;
  // Opens "COM<port>" and starts the link; everything it reports goes to
  // `messages`. 0 or a link-layer code.
  virtual std::uint32_t Open(int port, LinkMessageQueue* messages) = 0;
  virtual void Close() = 0;
  virtual std::uint32_t RegisterTransport(std::uint32_t* id) = 0;
  virtual std::uint32_t RegisterClient(std::uint32_t* id) = 0;
  virtual std::uint32_t UnregisterClient(std::uint32_t id) = 0;
  // On any failure the request is destroyed.
  virtual std::uint32_t QueueFrame(std::unique_ptr<FrameRequest> request) = 0;
  virtual std::uint32_t Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply) = 0;
  // Initialised and the link is up.
  virtual bool IsLinkUp() const = 0;
  // A link whose device went away (unplugged, hung up) opens it again and
  // connects anew. 0 when it did or the device was not lost; else the code
  // of the failed open, the link staying down. Never waits for the line.
  virtual std::uint32_t Reopen() { return 0; }
};

}  // namespace kvo::linkserver
