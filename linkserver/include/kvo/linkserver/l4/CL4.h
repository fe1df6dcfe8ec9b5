#pragma once
// CL4, the transport layer of one port. It owns the port's link layer and
// offers the client table two ways to the controller: datagrams (one link
// frame to a receiver, confirmed by the link outcome) and transactions
// (confirmed by the controller's answer), and on top connections (connect,
// connection data both ways, disconnect). It also takes the controller's
// requests to a client and times out clients that do not answer them.
//
// Every PDU travels in a link frame between the two transport entities
// (link address 0x21 at both ends). Times are counted in 100 ms ticks.
//
// Threads: a dispatch thread (what the link layer reports) and a timer
// thread; the other methods may be called from any thread. Messages for
// clients go out through the deliver callback, which is called with a
// table lock held and must only queue the message.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/LinkLayer.h"
#include "kvo/linkserver/l4/Codes.h"

namespace kvo::linkserver {

// What the transport layer hands to the client table; see
// ClientMessageKind for the meaning of the fields per kind.
struct ClientMessage {
  std::uint32_t clientId = 0;
  std::int32_t kind = 0;
  std::int32_t id = 0;
  std::int32_t value = 0;
  std::int32_t extra = 0;
  std::vector<std::uint8_t> data;
};

using DeliverFn = std::function<void(ClientMessage&&)>;

// A client's back-off values, passed with every request.
struct Backoff {
  std::int32_t l4Retries = 5;
  std::int32_t l4Time = 500;  // ms
  std::int32_t l2Retries = 5;
  std::int32_t l2Time = 500;  // ms
};

struct L4Options {
  // No dispatch and timer threads: the owner calls Pump and Tick (tests,
  // with a manual clock).
  bool manualClock = false;
  // How long a transaction, a connect, connection data or a disconnect
  // waits for the controller's answer before it is confirmed with
  // CommandFailed_Timeout: a lost answer must not hold a slot until the
  // link drops.
  std::int32_t answerLimitMs = 60000;
};

class CL4 {
 public:
  using LinkFactory = std::function<std::unique_ptr<LinkLayer>(const Settings&)>;

  // Without a factory the link layer is a CL2 on the serial port.
  explicit CL4(const Settings& settings = CurrentSettings(), LinkFactory factory = {}, L4Options options = {});
  ~CL4();
  CL4(const CL4&) = delete;
  CL4& operator=(const CL4&) = delete;

  // Starts the threads, makes and opens the link layer. 0, kNotStarted, or
  // the link layer's code of a failed open.
  std::uint32_t Start(int port, DeliverFn deliver);

  std::uint32_t RegisterClient(std::uint32_t* clientId);
  std::uint32_t UnregisterClient(std::uint32_t clientId);

  // Transaction mode with l7ResponseRequired, datagram mode without.
  std::uint32_t DataRequest(std::uint32_t clientId, std::int32_t rxId, std::span<const std::uint8_t> data,
                            bool l7ResponseRequired, std::int32_t requestId, const Backoff& backoff);
  std::uint32_t DataResponse(std::uint32_t clientId, std::int32_t responseId, std::span<const std::uint8_t> data,
                             const Backoff& backoff);
  std::uint32_t ConnectRequest(std::uint32_t clientId, std::int32_t requestId, std::int32_t rxId,
                               std::span<const std::uint8_t> data, const Backoff& backoff);
  std::uint32_t DisconnectRequest(std::uint32_t clientId, std::int32_t connectionId,
                                  std::span<const std::uint8_t> data, const Backoff& backoff);
  std::uint32_t DisconnectResponse(std::uint32_t clientId, std::int32_t connectionId,
                                   std::span<const std::uint8_t> data, const Backoff& backoff);
  std::uint32_t ConnectionDataRequest(std::uint32_t clientId, std::int32_t connectionId,
                                      std::span<const std::uint8_t> data, const Backoff& backoff);
  std::uint32_t ConnectionDataResponse(std::uint32_t clientId, std::int32_t connectionId,
                                       std::span<const std::uint8_t> data, const Backoff& backoff);

  // IS_REGISTERED is answered here, everything else by the link layer.
  std::uint32_t Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply);

  bool IsLinkUp() const;
  // Opens the port's device again when it went away (see
  // LinkLayer::Reopen).
  std::uint32_t ReopenPort();

  // Manual clock: handles what the link layer has reported so far, and
  // runs one 100 ms round of the timer.
  void Pump();
  void Tick();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::linkserver
