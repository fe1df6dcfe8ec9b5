#pragma once
// A KVO controller on the far end of a pseudo-terminal, link level: the
// link server opens the slave side as its serial device; the emulator owns
// the master side.
//
// It answers the link commands (connect, boot-code connect, version,
// bit-rate change, keep-alive, reset), acknowledges data frames or
// rejects, backs off or stays busy as a test scripts it, detects
// duplicates, sends frames of its own and resends them until they are
// acknowledged. It can pace bytes at the line rate (10 bits a byte) and
// garbles bytes while its own rate and the rate the link server set on
// the pseudo-terminal differ. It records every frame the link server sent
// and checks them (checksum, stuffing, sequence numbers kept on
// retransmission), and injects faults on demand.
//
// With its transport level switched on it also speaks the transport PDUs
// between the two transport entities (link address 0x21 at both ends): it
// answers data requests, connects, connection data and disconnects per
// receiver as a test scripts it, keeps the connections it accepted, and
// starts requests, connection data, disconnects and aborts of its own, or
// any PDU at all.
//
// Test support only; it shares no code with the link server.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvo::emulator {

// Frames the emulator receives (from the link server) or sends.
enum class Direction { ToController, FromController };

struct Fault {
  enum Kind {
    CorruptByte,  // byte k changed (keeping the framing bytes out of it unless `value` says otherwise)
    DropByte,     // byte k left out
    DropFrame,    // the whole frame lost
    Gap,          // a pause of `gap` before byte k (sending only)
    StrayByte,    // `value` put on the line before byte k (sending only)
  } kind = CorruptByte;
  std::size_t byte = 0;       // k, counted on the line from the STX (0)
  std::uint8_t value = 0;     // CorruptByte: an XOR mask (0: a single-bit change that makes no framing byte)
  std::chrono::milliseconds gap{150};
};

// What a fault rule sees of a frame about to be received or sent.
struct FrameView {
  Direction direction;
  bool isShort;
  std::uint64_t index;  // n: data frames (or short frames) in this direction so far, from 0
  std::span<const std::uint8_t> bytes;  // as on the line
};
using FaultRule = std::function<std::optional<Fault>(const FrameView&)>;

// How the emulator answers a data frame to one of its receivers.
enum class Answer { Ack, Reject, Backoff, Busy, Ignore };

// A frame as the link server put it on the line (before any fault).
struct RecordedFrame {
  bool isShort = false;
  std::uint8_t control = 0;  // the short frame's type and sequence for short frames
  std::uint8_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;
  bool checksumOk = false;
  bool stuffingOk = false;
  std::uint32_t linkServerRate = 0;  // the rate the link server had set
  std::uint32_t emulatorRate = 0;
  std::chrono::steady_clock::time_point time;

  std::uint8_t sequence() const { return control & 0x1F; }
  // For frames to the link management entity (0x20): the command byte.
  int command() const { return destination == 0x20 && !isShort && !data.empty() ? data[0] : -1; }
};

// A data frame the emulator took for one of its receivers.
struct DeliveredFrame {
  std::uint8_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;
};

struct SendOutcome {
  enum Result { Pending, Acked, Rejected, Backoff, Busy, GaveUp } result = Pending;
  std::uint64_t ticket = 0;
  int writes = 0;  // how often the frame went out
};

// ---- transport level --------------------------------------------------------

// What the PC asks of a receiver.
enum class TransportRequest { Data, Connect, ConnectionData, Disconnect };

// How the controller answers it. Respond: a data response, an accept, a
// connection-data response, a disconnect response. Reject: a data or
// connect reject; for connection data and disconnects an abort. Refuse: a
// connect refusal carrying the payload as its reason (others: as Reject).
// Ignore: no answer.
struct TransportAnswer {
  enum Kind { Respond, Reject, Refuse, Ignore } kind = Respond;
  int busyFirst = 0;  // data requests and connects: answer busy this many times first
  // The answer's payload; without one the responder makes it.
  std::optional<std::vector<std::uint8_t>> payload;
};

// Makes the payload of an answer from the request's payload (default: the
// request's payload itself).
using Responder = std::function<std::vector<std::uint8_t>(TransportRequest request, std::uint8_t rxId,
                                                          const std::vector<std::uint8_t>& payload)>;

// A transport PDU as it crossed the line, parsed by the emulator.
struct TransportPdu {
  Direction direction = Direction::ToController;
  std::vector<std::uint8_t> bytes;
  bool parsed = false;        // false: malformed
  std::uint8_t type = 0;      // high nibble of the first byte
  std::uint8_t id = 0;
  std::uint8_t second = 0;    // destination or peer id of the types that have one
  std::vector<std::uint8_t> payload;
};

// A connection the controller accepted.
struct EmulatedConnection {
  std::uint8_t pcId = 0;          // the PC's id: PDUs to the PC name it
  std::uint8_t controllerId = 0;  // the controller's id: PDUs from the PC name it
  std::uint8_t rxId = 0;
};

// What a connection handler sees happen on a connection of its receiver.
enum class ConnectionEvent {
  Connect,           // the PC asks to connect; the answer's payload accepts
  Data,              // connection data from the PC; the answer is the data response
  DataResponse,      // the PC answered connection data of the controller's
  Disconnect,        // the PC disconnects; the answer is the disconnect response
  DisconnectResponse,// the PC answered a disconnect of the controller's
  Abort,             // the PC aborted the connection
};

// What a connection handler may send on the connection after its answer:
// connection data and a disconnect of the controller's own.
struct ConnectionActions {
  std::vector<std::vector<std::uint8_t>> data;
  std::optional<std::vector<std::uint8_t>> disconnect;
};

// Handles one event of a connection to its receiver (called on the
// emulator's thread, which holds its lock: it must not call the emulator).
// The answer's payload, or none: no answer at all (a connect or data left
// unanswered). The answer of the responses and the abort is not used.
using ConnectionHandler = std::function<std::optional<std::vector<std::uint8_t>>(
    ConnectionEvent event, const EmulatedConnection& connection, const std::vector<std::uint8_t>& payload,
    ConnectionActions& actions)>;

struct EmulatorOptions {
  bool pace = false;
  // Speak the transport level on frames between the transport entities.
  bool transport = false;
  std::uint8_t firstConnectionId = 1;  // the controller's first connection id
  std::uint8_t controllerType = 0;  // in application mode
  std::array<std::uint8_t, 4> version{3, 1, 0, 7};
  std::uint8_t versionExtra = 0;
  std::uint8_t bootCodeType = 1;
  std::array<std::uint8_t, 4> bootCodeVersion{1, 0, 0, 2};
  std::uint32_t maxBitRate = 57600;
  std::size_t versionAnswerLength = 20;
  // Time the emulator waits for the link server's answer to its frames;
  // 0: 1000 ms plus the time of a longest frame at the current rate (the
  // link server may be sending one before it can answer).
  std::chrono::milliseconds ackTimeout{0};
  int retransmissions = 3;
  // How often the link server writes a frame under one sequence number
  // before giving up (its retransmissions + 1); used by the check.
  int linkServerAttempts = 4;
  // Silence after a reset before the controller listens again.
  std::chrono::milliseconds resetTime{300};
};

class ControllerEmulator {
 public:
  explicit ControllerEmulator(EmulatorOptions options = {});
  ~ControllerEmulator();
  ControllerEmulator(const ControllerEmulator&) = delete;
  ControllerEmulator& operator=(const ControllerEmulator&) = delete;

  // False when no pseudo-terminal could be made.
  bool ok() const;
  // The device the link server opens.
  std::string SlavePath() const;

  // ---- scripting -----------------------------------------------------------
  void SetControllerInfo(std::uint8_t type, std::array<std::uint8_t, 4> version, std::uint8_t extra = 0);
  void SetVersionAnswerLength(std::size_t length);
  void SetMaxBitRate(std::uint32_t rate);
  void SetPacing(bool pace);
  void SetAckTimeout(std::chrono::milliseconds timeout);
  void SetRetransmissions(int retransmissions);
  // Answers for the next data frames to receivers, in order; then the
  // default answer.
  void ScriptAnswers(std::vector<Answer> answers);
  void SetDefaultAnswer(Answer answer);
  // A silent controller hears nothing and says nothing (frames are still
  // recorded).
  void SetSilent(bool silent);
  // Closes the line: the link server's device hangs up.
  void HangUp();
  // A fault for the `skip`-th next data frame in that direction (0: the
  // next one).
  void InjectFault(Direction direction, Fault fault, std::uint64_t skip = 0);
  // Asked for every frame (data and short) in both directions.
  void SetFaultRule(FaultRule rule);

  // ---- the controller's own frames -------------------------------------------
  // Queues a data frame for the link server; sent once the link is
  // connected, one at a time, resent until answered. Returns its ticket.
  std::uint64_t Send(std::uint8_t destination, std::uint8_t source, std::vector<std::uint8_t> data);
  // Puts bytes on the line as they are.
  void SendRaw(std::vector<std::uint8_t> bytes);

  // ---- the transport level (EmulatorOptions::transport) ----------------------
  void SetTransportAnswer(std::uint8_t rxId, TransportRequest request, TransportAnswer answer);
  void SetResponder(Responder responder);
  // Takes over the connections to one receiver (connects, data and
  // disconnects in both directions); an empty handler gives them back to
  // the transport answers and the responder.
  void SetConnectionHandler(std::uint8_t rxId, ConnectionHandler handler);
  // Any PDU to the PC's transport entity, well-formed or not; its ticket.
  std::uint64_t SendPdu(std::vector<std::uint8_t> pdu);
  // A data request of the controller to the client at `destination`
  // (0x20 + the index of the client's entry).
  std::uint64_t StartDataRequest(std::uint8_t destination, std::uint8_t tid, std::vector<std::uint8_t> payload);
  // On an accepted connection, named by the PC's id.
  std::uint64_t SendConnectionData(std::uint8_t pcId, std::vector<std::uint8_t> payload);
  std::uint64_t SendDisconnect(std::uint8_t pcId, std::vector<std::uint8_t> payload);
  // Ends the connection one-sidedly (the abort names the controller's id).
  std::uint64_t SendAbort(std::uint8_t pcId);

  std::vector<TransportPdu> TransportLog() const;
  // The PDUs of one type that came from the PC.
  std::vector<TransportPdu> FromPc(std::uint8_t type) const;
  std::vector<EmulatedConnection> Connections() const;

  // ---- observing -------------------------------------------------------------
  std::vector<RecordedFrame> Received() const;
  std::size_t ReceivedCount() const;
  std::vector<DeliveredFrame> Delivered() const;
  std::size_t DeliveredCount() const;
  std::vector<SendOutcome> Outcomes() const;
  std::size_t OutcomeCount(SendOutcome::Result result) const;
  // Frames the link server sent twice under one sequence number and the
  // emulator acknowledged without delivering again.
  std::size_t Duplicates() const;
  // Faults found in the link server's frames.
  std::vector<std::string> Violations() const;
  bool Connected() const;
  bool BootCodeMode() const;
  std::uint32_t Rate() const;            // the emulator's own line rate
  std::uint32_t LinkServerRate() const;  // the rate set on the pseudo-terminal
  std::array<std::uint8_t, 4> ConnectParameters() const;  // of the last connect command
  std::size_t GarbledBytes() const;

  // Waits until pred() holds (it is asked again whenever the emulator's
  // state changes); false at the time-out.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::emulator
