/*
 * Emulates the controller's end of a serial line on a pseudo-terminal, whose slave side the link
 * server opens. One thread runs Loop: it reads bytes, splits them into frames, answers them, lets
 * link commands and transport PDUs queue replies, runs the timers and writes paced bytes back. All
 * state sits in Impl under one mutex, which the thread gives up only while it waits in ppoll.
 * Public methods change or copy that state under the same mutex; a change also wakes the thread.
 * Faults, wrong bit rates and scripted answers act on the path in between, while frames are
 * recorded as the link server wrote them.
 */
#include "kvo/emulator/ControllerEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <tuple>
#include <mutex>
#include <thread>

#include "LineFrames.h"

namespace kvo::emulator {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr std::uint8_t kManagement = 0x20;
constexpr std::uint8_t kTransport = 0x21;
constexpr std::size_t kMaxData = 1024;

// Transport PDU types as the controller knows them.
enum : std::uint8_t {
  kDataReject = 0x00,
  kConnectReject = 0x10,
  kConnectionUnknown = 0x20,
  kConnectionAbort = 0x30,
  kDataResponse = 0x50,
  kDataBusy = 0x60,
  kDataRequest = 0x70,
  kDisconnectResponse = 0x80,
  kDisconnectRequest = 0x90,
  kConnDataResponse = 0xA0,
  kConnDataRequest = 0xB0,
  kConnectRefused = 0xC0,
  kConnectAccept = 0xD0,
  kConnectBusy = 0xE0,
  kConnectRequest = 0xF0,
};

// These types carry a second id byte after the first: the receiver's address in a request, the
// controller's own connection id in an accept.
bool HasSecond(std::uint8_t type) { return type == kDataRequest || type == kConnectAccept || type == kConnectRequest; }

// Ids below 15 share the first byte with the type: type 0x70 and id 3 give 0x73. From 15 on the
// low half is 15 as a marker and the id has a byte of its own, so id 20 gives 7F 14. The marker is
// why id 15 itself needs the long form.
std::vector<std::uint8_t> BuildTransport(std::uint8_t type, std::uint8_t id, std::optional<std::uint8_t> second,
                                         const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> v;
  if (id < 15) {
    v.push_back(static_cast<std::uint8_t>(type | id));
  } else {
    v.push_back(static_cast<std::uint8_t>(type | 0x0F));
    v.push_back(id);
  }
  if (second) v.push_back(*second);
  v.insert(v.end(), payload.begin(), payload.end());
  return v;
}

// Reverses BuildTransport. A PDU that ends before its ids are complete comes back without the
// parsed mark but with its raw bytes, so it still shows up in the log. 0x40 is the one type value
// with no meaning here, so it stays unparsed too.
TransportPdu ParseTransport(const std::vector<std::uint8_t>& bytes, Direction direction) {
  TransportPdu p;
  p.direction = direction;
  p.bytes = bytes;
  if (bytes.empty()) return p;
  p.type = bytes[0] & 0xF0;
  p.id = bytes[0] & 0x0F;
  std::size_t at = 1;
  if (p.id == 15) {
    if (bytes.size() < 2) return p;
    p.id = bytes[1];
    at = 2;
  }
  if (HasSecond(p.type)) {
    if (bytes.size() <= at) return p;
    p.second = bytes[at++];
  }
  p.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  p.parsed = p.type != 0x40;
  return p;
}

// Link command codes as the controller knows them.
enum : std::uint8_t { kVersion = 0x00, kConnect = 0x01, kReset = 0x03, kBitRate = 0x04, kKeepAlive = 0x05, kBootConnect = 0x06 };

std::uint32_t RateOfCode(std::uint8_t code) {
  switch (code) {
    case 1: return 19200;
    case 2: return 38400;
    case 3: return 57600;
    default: return 0;
  }
}

// Returns 0 for a speed not listed. That equals no rate of the emulator, so such a line counts as
// wrongly set and its bytes are garbled.
std::uint32_t RateOfSpeed(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

// A byte takes ten bit times on the line, start and stop bit included: about 1.04 ms at 9600
// bit/s. The lower bound of 1 keeps a rate of 0 from dividing by zero.
Clock::duration ByteTime(std::uint32_t rate) {
  return std::chrono::nanoseconds(10'000'000'000LL / std::max<std::uint32_t>(rate, 1));
}

// A single-bit change of b that makes no framing byte.
std::uint8_t QuietChange(std::uint8_t b) {
  for (std::uint8_t mask : {0x01, 0x04, 0x08, 0x20, 0x40, 0x80}) {
    const std::uint8_t c = static_cast<std::uint8_t>(b ^ mask);
    if (!frames::IsFraming(c)) return c;
  }
  return static_cast<std::uint8_t>(b ^ 0xFF);
}

// One byte waiting to go out. A short frame may be put in front of an insertable byte; the gap is
// extra idle time before the byte.
struct TxItem {
  std::uint8_t byte = 0;
  bool insertable = false;
  Clock::duration gap{};
  std::uint64_t frameTag = 0;  // on a frame's last byte
};

struct OutFrame {
  std::uint64_t ticket = 0;  // 0: a link answer, not reported
  std::uint8_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t switchRateTo = 0;  // after the link server acknowledged it
};

// The one frame of the controller that is waiting for its answer. There is no deadline while its
// bytes are still queued; it is set when the last one leaves.
struct Current {
  OutFrame frame;
  std::uint8_t sequence = 0;
  int writes = 0;
  std::uint64_t tag = 0;
  std::optional<TimePoint> deadline;
};

// The link server's latest data frame and how it was answered. Check compares the next frame with
// it to judge retransmissions, so it describes the frame as written, before any fault is applied.
struct LastRaw {
  bool valid = false;
  std::uint8_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;
  std::uint8_t sequence = 0;
  int sameSequenceWrites = 0;
  bool answeredIntact = false;
  Answer answer = Answer::Ignore;
};

}  // namespace

// All state of the emulator and the code that works on it. Apart from the constructor and
// destructor, the members are used with the mutex held, by the loop's thread as well as by the
// public methods, so the functions in here must not lock it again.
struct ControllerEmulator::Impl {
  explicit Impl(EmulatorOptions o) : opt(o), nextConnectionId(o.firstConnectionId) {}

  EmulatorOptions opt;
  int master = -1, slave = -1, wake = -1;
  std::string slavePath;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Goes up with each turn of the loop. WaitUntil compares it with an earlier value to learn that
  // the state may have changed.
  std::uint64_t generation = 0;
  std::thread thread;
  bool running = true;
  bool hangUpRequested = false;
  bool hungUp = false;

  std::uint32_t rate = 9600;
  // A fixed seed makes the garbled bytes the same from run to run. It must not be 0, since the
  // generator below would then stay at 0.
  std::uint32_t prng = 0x2545F491u;
  std::size_t garbled = 0;

  // Receiving.
  // A byte from the link server with the rate it went out at: on a
  // pseudo-terminal a byte is on the line once written, so the link
  // server's rate when the emulator reads it is its rate when it was sent,
  // whatever it switches to before the byte's turn comes.
  struct RxByte {
    std::uint8_t b;
    TimePoint at;
    std::uint32_t sentAt;
  };
  std::deque<RxByte> rx;
  // Bytes taken in so far, and the count at the last one that went out at
  // another rate than the emulator's when it came in.
  std::uint64_t rxFed = 0, rxLastOffRate = 0;
  TimePoint rxClock{};
  frames::Splitter splitter;
  // Data frames and short frames are counted apart, so that a fault planned for a data frame does
  // not shift when acknowledgements come in between.
  std::uint64_t rxDataIndex = 0, rxShortIndex = 0;
  std::vector<std::pair<std::uint64_t, Fault>> rxFaults;
  LastRaw lastRaw;
  std::vector<RecordedFrame> received;
  std::vector<std::string> violations;

  // The controller.
  enum class Link { Disconnected, Connected, Rebooting } link = Link::Disconnected;
  bool bootMode = false;
  TimePoint rebootUntil{};
  TimePoint lastValid{};
  std::chrono::milliseconds inactivity{0};
  std::array<std::uint8_t, 4> connectParameters{};
  int lastSequence = -1;
  std::vector<std::uint8_t> lastContent;
  std::deque<Answer> script;
  Answer defaultAnswer = Answer::Ack;
  std::vector<DeliveredFrame> delivered;
  std::size_t duplicates = 0;
  bool silent = false;
  FaultRule rule;

  // The transport level.
  std::map<std::pair<std::uint8_t, TransportRequest>, TransportAnswer> transportAnswers;
  Responder responder;
  std::map<std::uint8_t, ConnectionHandler> connectionHandlers;
  std::map<std::tuple<TransportRequest, std::uint8_t, std::uint8_t>, int> busyGiven;
  std::vector<TransportPdu> transportLog;
  std::vector<EmulatedConnection> connections;
  std::uint8_t nextConnectionId = 1;

  // Sending.
  std::deque<TxItem> tx;
  std::vector<std::uint8_t> unwritten;  // taken from tx, refused by a full line buffer
  TimePoint txClock{};
  std::uint64_t txDataIndex = 0, txShortIndex = 0;
  std::vector<std::pair<std::uint64_t, Fault>> txFaults;
  std::deque<OutFrame> answers;  // link answers go first
  std::deque<OutFrame> outgoing;
  std::optional<Current> current;
  std::uint8_t sendSequence = 0;
  std::uint64_t nextTicket = 1;
  std::uint64_t nextTag = 1;
  std::vector<SendOutcome> outcomes;

  // ---- helpers -------------------------------------------------------------
  std::uint8_t Random() {
    prng ^= prng << 13;
    prng ^= prng >> 17;
    prng ^= prng << 5;
    return static_cast<std::uint8_t>(prng);
  }

  // Both descriptors of the slave share one set of line settings, so the emulator's own descriptor
  // shows the rate the link server has chosen. 0 means it can't be read or is not a listed rate.
  std::uint32_t ServerRate() const {
    if (slave < 0) return 0;
    termios t{};
    if (::tcgetattr(slave, &t) != 0) return 0;
    return RateOfSpeed(::cfgetospeed(&t));
  }

  bool RatesDiffer() const { return ServerRate() != rate; }

  // Without a set value, one second plus the line time of 1040 bytes, a little more than the
  // longest data frame's content. At 9600 bit/s that is 1000 + 1084 = 2084 ms, at 57600 it is 1000
  // + 181 = 1181 ms.
  std::chrono::milliseconds AckTimeout() const {
    if (opt.ackTimeout.count() > 0) return opt.ackTimeout;
    return 1000ms + std::chrono::ceil<std::chrono::milliseconds>(ByteTime(rate) * 1040);
  }

  // Adds to the eventfd's counter, which keeps its value until it is read. A wake-up that comes
  // just before the loop starts to wait is therefore not lost.
  void Wake() const {
    const std::uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  void Touch() {
    ++generation;
    changed.notify_all();
  }

  // A planned fault applies to data frames alone, is used once and goes before the rule. The rule
  // is asked about the other frames, short ones included. It runs with the mutex held, so it must
  // not call the emulator's public methods.
  std::optional<Fault> FaultFor(Direction dir, bool isShort, std::uint64_t index, const std::vector<std::uint8_t>& bytes) {
    if (!isShort) {
      auto& list = dir == Direction::ToController ? rxFaults : txFaults;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == index) {
          Fault f = it->second;
          list.erase(it);
          return f;
        }
      }
    }
    if (rule) return rule(FrameView{dir, isShort, index, bytes});
    return std::nullopt;
  }

  // ---- receiving ---------------------------------------------------------------
  void ReadInput(TimePoint now) {
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      const std::uint32_t server = ServerRate();
      for (ssize_t i = 0; i < n; ++i) {
        TimePoint at = now;
        if (opt.pace) {
          // Starting from the later of the two times keeps bytes in a row behind each other, but
          // does not let an idle line save up time for later bytes.
          rxClock = std::max(rxClock, now) + ByteTime(server ? server : rate);
          at = rxClock;
        }
        rx.push_back({buf[i], at, server});
      }
    }
  }

  // Feeds the bytes that are due to the splitter. A unit of 4 bytes ending at count 10 covers 7 to
  // 10: with the last off-rate byte at 7 the distance is 3, below 4, and the unit is garbled; with
  // it at 6 the distance is 4 and the unit is intact.
  void ProcessRx(TimePoint now) {
    std::vector<frames::Splitter::Unit> units;
    while (!rx.empty() && rx.front().at <= now) {
      const RxByte r = rx.front();
      rx.pop_front();
      ++rxFed;
      if (r.sentAt != rate) rxLastOffRate = rxFed;
      splitter.Feed(r.b, r.at, units);
      // A complete unit ends with this byte: it is garbled when any of its
      // bytes went out at another rate than the one it was heard at.
      for (auto& u : units) HandleRawUnit(u, r.at, rxLastOffRate > 0 && rxFed - rxLastOffRate < u.bytes.size());
      units.clear();
    }
    splitter.Expire(now, units);
    // What expires is junk: a controller hears noise and waits.
  }

  void Record(const frames::Decoded& d, TimePoint at) {
    RecordedFrame f;
    f.isShort = d.isShort;
    f.control = d.control;
    f.destination = d.destination;
    f.source = d.source;
    f.data = d.data;
    f.checksumOk = d.checksumOk;
    f.stuffingOk = d.stuffingOk;
    f.linkServerRate = ServerRate();
    f.emulatorRate = rate;
    f.time = at;
    received.push_back(std::move(f));
  }

  void Violation(std::string text) { violations.push_back(std::move(text)); }

  // The checks of the link server's frames, as it wrote them.
  void Check(const frames::Decoded& d) {
    if (d.isShort) {
      if (!d.checksumOk) Violation("short frame with a wrong check byte");
      return;
    }
    if (!d.headerOk) Violation("data frame with a bad control byte or address");
    if (!d.stuffingOk) Violation("data frame with wrong stuffing");
    if (!d.checksumOk) Violation("data frame with a wrong checksum");
    if (d.data.size() > kMaxData) Violation("data frame longer than 1024 bytes");

    const std::uint8_t sequence = d.control & 0x1F;
    // Only address and content decide whether a frame is a repeat, since the sequence number is
    // what the checks below are about.
    const bool same = lastRaw.valid && lastRaw.destination == d.destination && lastRaw.source == d.source &&
                      lastRaw.data == d.data;
    int writes = 1;
    if (same) {
      if (lastRaw.answeredIntact && lastRaw.answer == Answer::Backoff) {
        if (sequence == lastRaw.sequence) Violation("frame sent again after a back-off under the same sequence number");
      } else if (!lastRaw.answeredIntact && sequence != lastRaw.sequence &&
                 lastRaw.sameSequenceWrites < opt.linkServerAttempts) {
        Violation("unanswered frame retransmitted under a new sequence number");
      }
      if (sequence == lastRaw.sequence) {
        writes = lastRaw.sameSequenceWrites + 1;
        if (writes > opt.linkServerAttempts) Violation("frame written more often than its retransmissions allow");
      }
    }
    lastRaw.valid = true;
    lastRaw.destination = d.destination;
    lastRaw.source = d.source;
    lastRaw.data = d.data;
    lastRaw.sequence = sequence;
    lastRaw.sameSequenceWrites = writes;
    // Counts as unanswered until AnswerFrame notes otherwise, so a frame that the controller drops
    // stays open for the retransmission check.
    lastRaw.answeredIntact = false;
    lastRaw.answer = Answer::Ignore;
  }

  // Recording and checking come first, on the bytes as written, so that injected faults never look
  // like mistakes of the link server. Then the frame is damaged as planned and decoded again. What
  // no longer decodes cleanly is dropped without an answer, which leaves the link server to its
  // timeout.
  void HandleRawUnit(frames::Splitter::Unit& unit, TimePoint at, bool offRate) {
    if (unit.kind == frames::Splitter::Unit::Junk) return;
    const auto raw = frames::Decode(unit.bytes);
    if (!raw) return;
    Record(*raw, at);
    Check(*raw);
    // A silent controller still records frames, but they do not advance the counts by which faults
    // are planned.
    if (silent) return;

    // What reaches the controller: the frame after faults and garbling.
    const bool isShort = unit.kind == frames::Splitter::Unit::Short;
    const std::uint64_t index = isShort ? rxShortIndex++ : rxDataIndex++;
    std::vector<std::uint8_t> bytes = unit.bytes;
    if (auto fault = FaultFor(Direction::ToController, isShort, index, bytes)) {
      switch (fault->kind) {
        case Fault::CorruptByte:
          if (fault->byte < bytes.size()) {
            // A value of 0 asks for a change that is sure not to create a framing byte; another
            // value is applied to the byte as it is.
            bytes[fault->byte] = fault->value ? static_cast<std::uint8_t>(bytes[fault->byte] ^ fault->value)
                                              : QuietChange(bytes[fault->byte]);
          }
          break;
        case Fault::DropByte:
          if (fault->byte < bytes.size()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(fault->byte));
          break;
        case Fault::DropFrame:
          return;
        default:
          break;  // gaps and stray bytes belong to sending
      }
    }
    if (offRate) {
      // Replaces the bytes whole, so a garbled frame normally fails to decode below.
      for (auto& b : bytes) b = Random();
      garbled += bytes.size();
    }
    const auto seen = frames::Decode(bytes);
    if (!seen || !seen->checksumOk || !seen->stuffingOk || !seen->headerOk) return;
    // Only frames that arrive intact count as a sign of life for the inactivity timer.
    lastValid = at;
    if (seen->isShort) {
      HandleShort(seen->control);
    } else {
      HandleData(*seen, at);
    }
  }

  // The low five bits repeat the sequence number of the answered frame and the high three hold the
  // kind of answer: 0x45 acknowledges frame 5. An answer to another number is ignored, as it
  // belongs to a frame already settled.
  void HandleShort(std::uint8_t b) {
    if (!current || (b & 0x1F) != current->sequence) return;
    SendOutcome::Result result = SendOutcome::Acked;
    switch (b & 0xE0) {
      case 0x40: result = SendOutcome::Acked; break;
      case 0x80: result = SendOutcome::Rejected; break;
      case 0xA0: result = SendOutcome::Backoff; break;
      default: result = SendOutcome::Busy; break;
    }
    Finish(result);
  }

  // Ends the current frame and makes room for the next one. Tickets count from 1 and each adds one
  // outcome as it is handed out, so ticket n is entry n - 1; unreported frames have ticket 0 and
  // no entry.
  void Finish(SendOutcome::Result result) {
    const Current c = std::move(*current);
    current.reset();
    if (c.frame.ticket) {
      auto& o = outcomes[c.frame.ticket - 1];
      o.result = result;
      o.writes = c.writes;
    }
    // The rate changes only once the answer announcing it was acknowledged. Until then repeats
    // must go out at the old rate, where the link server still listens.
    if (result == SendOutcome::Acked && c.frame.switchRateTo) rate = c.frame.switchRateTo;
  }

  // Answers the link server's frame with a short frame; notes whether the
  // answer left intact (for the retransmission check).
  void AnswerFrame(std::uint8_t type, std::uint8_t sequence, Answer kind) {
    const bool intact = TransmitShort(static_cast<std::uint8_t>(type | sequence));
    // An answer sent while the rates differ gets garbled on its way out, so the link server is
    // right to repeat the frame; the check must treat it as unanswered.
    lastRaw.answeredIntact = intact && !RatesDiffer();
    lastRaw.answer = kind;
  }

  // Management frames go to the link commands, others are answered by the script and then
  // delivered. Both share the last sequence number and content, by which a repeat is recognised.
  // While the controller reboots nothing is answered.
  void HandleData(const frames::Decoded& d, TimePoint at) {
    if (link == Link::Rebooting) return;
    const std::uint8_t sequence = d.control & 0x1F;
    if (d.destination == kManagement) {
      if (d.data.empty()) return;
      const std::uint8_t command = d.data[0];
      // Before a connect the controller stays quiet on other commands, without even an
      // acknowledgement.
      if (link == Link::Disconnected && command != kConnect && command != kBootConnect) return;
      // A repeat is acknowledged as well, since the first acknowledgement may have been lost. The
      // command itself is not carried out twice.
      AnswerFrame(0x40, sequence, Answer::Ack);
      if (sequence == lastSequence && d.data == lastContent) {
        ++duplicates;
        return;
      }
      lastSequence = sequence;
      lastContent = d.data;
      LinkCommand(d.data, at);
      return;
    }
    if (link != Link::Connected) return;
    Answer answer = defaultAnswer;
    // Each frame that gets here uses up one scripted answer, repeats included; the default applies
    // once the script is empty.
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    // Content that is too long is turned away as busy whatever the script says, except where the
    // script wants no answer at all.
    if (d.data.size() > kMaxData && answer != Answer::Ignore) answer = Answer::Busy;
    switch (answer) {
      case Answer::Ignore:
        return;
      case Answer::Reject:
        // Refused frames leave the last sequence number alone, so the same frame sent again under
        // its number is delivered as new.
        AnswerFrame(0x80, sequence, answer);
        return;
      case Answer::Backoff:
        AnswerFrame(0xA0, sequence, answer);
        return;
      case Answer::Busy:
        AnswerFrame(0xC0, sequence, answer);
        return;
      case Answer::Ack:
        break;
    }
    AnswerFrame(0x40, sequence, Answer::Ack);
    if (sequence == lastSequence) {
      if (d.data == lastContent) {
        ++duplicates;
        return;
      }
      // Noted as a violation, but the frame is still delivered.
      Violation("new data under the sequence number of the previous frame");
    }
    lastSequence = sequence;
    lastContent = d.data;
    delivered.push_back({d.destination, d.source, d.data});
    if (opt.transport && d.destination == kTransport && d.source == kTransport) Transport(d.data);
  }

  // ---- the transport level -----------------------------------------------------
  std::uint64_t Queue(std::uint8_t destination, std::uint8_t source, std::vector<std::uint8_t> data,
                      bool reported) {
    OutFrame f;
    f.destination = destination;
    f.source = source;
    f.data = std::move(data);
    if (reported) {
      f.ticket = nextTicket++;
      SendOutcome o;
      o.ticket = f.ticket;
      outcomes.push_back(o);
    }
    const std::uint64_t ticket = f.ticket;
    outgoing.push_back(std::move(f));
    return ticket;
  }

  // The PDU is logged when it is queued, before the link level has sent or acknowledged it, and
  // parsed before its bytes are moved away.
  std::uint64_t QueuePdu(std::vector<std::uint8_t> pdu, bool reported) {
    transportLog.push_back(ParseTransport(pdu, Direction::FromController));
    return Queue(kTransport, kTransport, std::move(pdu), reported);
  }

  void Reply(std::uint8_t type, std::uint8_t id, std::optional<std::uint8_t> second = std::nullopt,
              const std::vector<std::uint8_t>& payload = {}) {
    QueuePdu(BuildTransport(type, id, second, payload), false);
  }

  TransportAnswer AnswerFor(std::uint8_t rxId, TransportRequest request) const {
    auto it = transportAnswers.find({rxId, request});
    return it == transportAnswers.end() ? TransportAnswer{} : it->second;
  }

  // Order of choice: the payload set for this answer, then the responder, then an echo of the
  // request. The responder runs under the mutex and must not call the public methods.
  std::vector<std::uint8_t> PayloadOf(const TransportAnswer& a, TransportRequest request, std::uint8_t rxId,
                                      const std::vector<std::uint8_t>& asked) {
    if (a.payload) return *a.payload;
    if (responder) return responder(request, rxId, asked);
    return asked;
  }

  // Whether this request gets a busy answer first.
  bool Busy(const TransportAnswer& a, TransportRequest request, std::uint8_t rxId, std::uint8_t id) {
    const auto key = std::make_tuple(request, rxId, id);
    // The count is kept per request kind, receiver and id, starting at 0. With busyFirst at 2 the
    // first two requests are put off; the third is served and removes the entry, so a later
    // request with the same id is put off again.
    int& given = busyGiven[key];
    if (given < a.busyFirst) {
      ++given;
      return true;
    }
    busyGiven.erase(key);
    return false;
  }

  // A connection has one id chosen by the PC and one by the controller, which can have equal
  // values, so the caller says which one is meant. The pointer is good only until the connection
  // list changes.
  EmulatedConnection* ConnectionBy(bool byPcId, std::uint8_t id) {
    for (auto& c : connections) {
      if ((byPcId ? c.pcId : c.controllerId) == id) return &c;
    }
    return nullptr;
  }
  // Compares addresses, so exactly this entry goes even if another has the same ids. The pointer
  // must not be used afterwards.
  void Forget(const EmulatedConnection* c) {
    std::erase_if(connections, [&](const EmulatedConnection& x) { return &x == c; });
  }

  // A connection taken over by its receiver's handler: true when the
  // handler took the PDU.
  bool Handled(const TransportPdu& p) {
    if (connectionHandlers.empty()) return false;
    auto handlerOf = [&](std::uint8_t rx) -> ConnectionHandler* {
      auto it = connectionHandlers.find(rx);
      return it == connectionHandlers.end() ? nullptr : &it->second;
    };
    ConnectionActions actions;
    // Sends what the handler asked for after the direct answer to the PDU, the data first and a
    // disconnect last.
    auto act = [&](const EmulatedConnection& c) {
      for (auto& d : actions.data) Reply(kConnDataRequest, c.pcId, std::nullopt, d);
      if (actions.disconnect) Reply(kDisconnectRequest, c.pcId, std::nullopt, *actions.disconnect);
    };
    if (p.type == kConnectRequest) {
      // Receivers are addressed at their id plus 32: address 34 is receiver 2.
      const auto rx = static_cast<std::uint8_t>(p.second - 32);
      ConnectionHandler* h = handlerOf(rx);
      if (!h) return false;
      const EmulatedConnection c{p.id, nextConnectionId, rx};
      const auto answer = (*h)(ConnectionEvent::Connect, c, p.payload, actions);
      // No answer means that the handler took the request but stays quiet. No connection is stored
      // and the connection id is not used up.
      if (!answer) return true;
      ++nextConnectionId;
      connections.push_back(c);
      Reply(kConnectAccept, p.id, c.controllerId, *answer);
      act(c);
      return true;
    }
    if (p.type != kConnDataRequest && p.type != kDisconnectRequest && p.type != kConnDataResponse &&
        p.type != kDisconnectResponse && p.type != kConnectionAbort) {
      return false;
    }
    // The PC names the controller's id, but its own in an abort.
    EmulatedConnection* found = ConnectionBy(p.type == kConnectionAbort, p.id);
    if (!found) return false;
    ConnectionHandler* h = handlerOf(found->rxId);
    if (!h) return false;
    // A copy, since the entry is removed in some cases below while its ids are still needed for
    // the reply.
    const EmulatedConnection c = *found;
    switch (p.type) {
      case kConnDataRequest: {
        const auto answer = (*h)(ConnectionEvent::Data, c, p.payload, actions);
        if (answer) Reply(kConnDataResponse, c.pcId, std::nullopt, *answer);
        act(c);
        return true;
      }
      case kDisconnectRequest: {
        const auto answer = (*h)(ConnectionEvent::Disconnect, c, p.payload, actions);
        // The connection goes whether or not the handler answers; a handler that keeps quiet
        // leaves the PC waiting for its response.
        Forget(found);
        if (answer) Reply(kDisconnectResponse, c.pcId, std::nullopt, *answer);
        return true;
      }
      case kConnDataResponse:
        (*h)(ConnectionEvent::DataResponse, c, p.payload, actions);
        act(c);
        return true;
      case kDisconnectResponse:
        Forget(found);
        (*h)(ConnectionEvent::DisconnectResponse, c, p.payload, actions);
        return true;
      default:  // the abort
        Forget(found);
        (*h)(ConnectionEvent::Abort, c, p.payload, actions);
        return true;
    }
  }

  // Logs each PDU, even one that can't be parsed, and then answers it by handler or by the answer
  // set for the receiver and request. Ignoring comes before the busy count, so an ignored request
  // does not use up a busy answer.
  void Transport(const std::vector<std::uint8_t>& data) {
    const TransportPdu p = ParseTransport(data, Direction::ToController);
    transportLog.push_back(p);
    if (!p.parsed) return;
    if (Handled(p)) return;
    switch (p.type) {
      case kDataRequest: {
        const auto rx = static_cast<std::uint8_t>(p.second - 32);
        const TransportAnswer a = AnswerFor(rx, TransportRequest::Data);
        if (a.kind == TransportAnswer::Ignore) return;
        if (Busy(a, TransportRequest::Data, rx, p.id)) return Reply(kDataBusy, p.id);
        if (a.kind == TransportAnswer::Respond) {
          return Reply(kDataResponse, p.id, std::nullopt, PayloadOf(a, TransportRequest::Data, rx, p.payload));
        }
        return Reply(kDataReject, p.id);
      }
      case kConnectRequest: {
        const auto rx = static_cast<std::uint8_t>(p.second - 32);
        const TransportAnswer a = AnswerFor(rx, TransportRequest::Connect);
        if (a.kind == TransportAnswer::Ignore) return;
        if (Busy(a, TransportRequest::Connect, rx, p.id)) return Reply(kConnectBusy, p.id);
        const auto payload = PayloadOf(a, TransportRequest::Connect, rx, p.payload);
        switch (a.kind) {
          case TransportAnswer::Respond: {
            // The accept carries both ids: the PC's, to match its request, and the controller's,
            // which the PC names in later data and disconnect requests.
            const std::uint8_t own = nextConnectionId++;
            connections.push_back({p.id, own, rx});
            return Reply(kConnectAccept, p.id, own, payload);
          }
          case TransportAnswer::Refuse:
            return Reply(kConnectRefused, p.id, std::nullopt, payload);
          default:
            return Reply(kConnectReject, p.id);
        }
      }
      case kConnDataRequest:
      case kDisconnectRequest: {
        EmulatedConnection* c = ConnectionBy(false, p.id);
        // An id without a connection is sent back as it came, for there is no PC id to answer
        // with.
        if (!c) return Reply(kConnectionUnknown, p.id);
        const bool data = p.type == kConnDataRequest;
        const TransportRequest request = data ? TransportRequest::ConnectionData : TransportRequest::Disconnect;
        const TransportAnswer a = AnswerFor(c->rxId, request);
        if (a.kind == TransportAnswer::Ignore) return;
        if (a.kind != TransportAnswer::Respond) {
          // An abort names the sender's own id, here the controller's, where other answers on a
          // connection name the PC's.
          Reply(kConnectionAbort, c->controllerId);
          return Forget(c);
        }
        // Read before Forget, which makes the pointer invalid; the payload below is fetched first
        // for the same reason.
        const std::uint8_t pcId = c->pcId;
        const auto payload = PayloadOf(a, request, c->rxId, p.payload);
        if (!data) Forget(c);
        return Reply(data ? kConnDataResponse : kDisconnectResponse, pcId, std::nullopt, payload);
      }
      case kConnectionAbort:  // the PC names its own id
        if (EmulatedConnection* c = ConnectionBy(true, p.id)) Forget(c);
        return;
      case kDisconnectResponse:  // to a disconnect of ours
        if (EmulatedConnection* c = ConnectionBy(false, p.id)) Forget(c);
        return;
      default:
        return;
    }
  }

  // Link answers have no ticket and wait in a queue of their own, which StartNext empties before
  // the ordinary frames.
  void QueueAnswer(std::vector<std::uint8_t> data, std::uint32_t switchRateTo = 0) {
    OutFrame f;
    f.destination = kManagement;
    f.source = kManagement;
    f.data = std::move(data);
    f.switchRateTo = switchRateTo;
    answers.push_back(std::move(f));
  }

  void LinkCommand(const std::vector<std::uint8_t>& data, TimePoint at) {
    // Fills an answer up with zeros to five bytes.
    auto padded = [&](std::initializer_list<std::uint8_t> head) {
      std::vector<std::uint8_t> v(head);
      v.resize(5, 0);
      return v;
    };
    switch (data[0]) {
      case kConnect:
      case kBootConnect: {
        const bool boot = data[0] == kBootConnect;
        for (std::size_t i = 0; i < 4; ++i) connectParameters[i] = i + 1 < data.size() ? data[i + 1] : 0;
        // The first two parameters are the time in milliseconds, low byte first: E8 03 gives 232 +
        // 256 * 3 = 1000 ms. 0 switches the inactivity check off.
        inactivity = std::chrono::milliseconds(connectParameters[0] + 256 * connectParameters[1]);
        bootMode = boot;
        link = Link::Connected;
        lastValid = at;
        // A boot-code connect restarts in the boot code at 9600 bit/s once
        // the answer is through.
        QueueAnswer(padded({static_cast<std::uint8_t>(0x20 + data[0])}), boot && rate != 9600 ? 9600 : 0);
        return;
      }
      case kVersion: {
        std::vector<std::uint8_t> v(std::max<std::size_t>(opt.versionAnswerLength, 1), 0);
        v[0] = 0x20;
        // Bytes 1..13: a name plate; 14..19: type, version, one more byte.
        const char plate[] = "KVO-EMULATOR";
        // The plate has 12 letters for 13 places, so the last place starts over with K. The bounds
        // let a test ask for an answer that ends early, down to the one code byte.
        for (std::size_t i = 1; i < 14 && i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(plate[(i - 1) % 12]);
        const std::uint8_t type = bootMode ? opt.bootCodeType : opt.controllerType;
        const auto& ver = bootMode ? opt.bootCodeVersion : opt.version;
        const std::uint8_t tail[6] = {type, ver[0], ver[1], ver[2], ver[3], opt.versionExtra};
        for (std::size_t i = 0; i < 6 && 14 + i < v.size(); ++i) v[14 + i] = tail[i];
        QueueAnswer(std::move(v));
        return;
      }
      case kBitRate: {
        const std::uint8_t code = data.size() > 1 ? data[1] : 0;
        const std::uint32_t wanted = RateOfCode(code);
        // An accepted rate is answered with 0x24 and takes effect after the acknowledgement; an
        // unknown or too high one is answered with the bare 0x04 and the rate stays. Code 2 asks
        // for 38400.
        if (wanted && wanted <= opt.maxBitRate) {
          QueueAnswer(padded({0x24, code}), wanted);
        } else {
          QueueAnswer(padded({0x04, code}));
        }
        return;
      }
      // Needs nothing beyond the acknowledgement: the frame's arrival has already restarted the
      // inactivity time.
      case kKeepAlive:
        return;
      case kReset:
        link = Link::Rebooting;
        rebootUntil = at + opt.resetTime;
        answers.clear();
        // A frame without a ticket has no outcome waiting for it and can be dropped. One with a
        // ticket stays, so that it still ends in a result.
        if (current && current->frame.ticket == 0) current.reset();
        return;
      default:
        return;
    }
  }

  // ---- sending ---------------------------------------------------------------
  // Applies a sending fault to a frame's bytes; false when the frame is
  // lost altogether.
  bool ApplyTxFault(const Fault& fault, std::vector<TxItem>& items) {
    switch (fault.kind) {
      case Fault::CorruptByte:
        if (fault.byte < items.size()) {
          auto& b = items[fault.byte].byte;
          b = fault.value ? static_cast<std::uint8_t>(b ^ fault.value) : QuietChange(b);
        }
        return true;
      case Fault::DropByte:
        if (fault.byte < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(fault.byte));
        return true;
      case Fault::DropFrame:
        return false;
      case Fault::Gap:
        if (fault.byte < items.size()) items[fault.byte].gap += fault.gap;
        return true;
      case Fault::StrayByte: {
        TxItem stray;
        stray.byte = fault.value;
        // A position past the end puts the stray byte after the frame.
        const std::size_t at = std::min(fault.byte, items.size());
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), stray);
        return true;
      }
    }
    return true;
  }

  // With slipIn the bytes go in front of the first insertable byte, or to the end when there is
  // none. On an empty queue the line clock is first brought up to now; otherwise the idle time
  // would count as already used and the new bytes would leave in one burst.
  void Enqueue(std::vector<TxItem> items, bool slipIn, TimePoint now) {
    if (tx.empty()) txClock = std::max(txClock, now);
    if (slipIn) {
      for (auto it = tx.begin(); it != tx.end(); ++it) {
        if (it->insertable) {
          tx.insert(it, items.begin(), items.end());
          // Inserting makes the iterator invalid, so the search must end here.
          return;
        }
      }
    }
    tx.insert(tx.end(), items.begin(), items.end());
  }

  // A short frame goes out at the next point where the link server can
  // take it, even inside a frame of ours. True when it left without a
  // fault.
  bool TransmitShort(std::uint8_t b) {
    const auto bytes = frames::EncodeShort(b);
    std::vector<TxItem> items;
    for (auto x : bytes) items.push_back({x, false, {}, 0});
    bool intact = true;
    if (auto fault = FaultFor(Direction::FromController, true, txShortIndex++, bytes)) {
      intact = false;
      if (!ApplyTxFault(*fault, items)) return false;
    }
    Enqueue(std::move(items), true, Clock::now());
    return intact;
  }

  // Writes the current frame once; repeats come through here too and keep their sequence number,
  // which lets the link server recognise them. Each write gets a new tag, so that the last byte of
  // an earlier write can't start the deadline of this one.
  void TransmitCurrent(TimePoint now) {
    Current& c = *current;
    const auto bytes = frames::EncodeData(static_cast<std::uint8_t>(0x20 + c.sequence), c.frame.destination,
                                        c.frame.source, c.frame.data);
    const auto insertable = frames::InsertablePositions(bytes);
    std::vector<TxItem> items;
    for (std::size_t i = 0; i < bytes.size(); ++i) items.push_back({bytes[i], insertable[i], {}, 0});
    ++c.writes;
    c.tag = nextTag++;
    c.deadline.reset();
    bool sent = true;
    if (auto fault = FaultFor(Direction::FromController, false, txDataIndex++, bytes)) {
      sent = ApplyTxFault(*fault, items);
    }
    if (!sent || items.empty()) {
      // A frame lost whole has no last byte to start the timeout, so it is started here; without
      // it the frame would stay current for good.
      c.deadline = now + AckTimeout();
      return;
    }
    // Set after the fault, so the tag is on the byte that really goes out last even when bytes
    // were dropped or added.
    items.back().frameTag = c.tag;
    Enqueue(std::move(items), false, now);
  }

  // One frame is under way at a time. Link answers go first and don't need a connection; ordinary
  // frames wait until the link is connected, and keep their place in the queue until then.
  void StartNext(TimePoint now) {
    if (current || silent || link == Link::Rebooting) return;
    OutFrame next;
    if (!answers.empty()) {
      next = std::move(answers.front());
      answers.pop_front();
    } else if (link == Link::Connected && !outgoing.empty()) {
      next = std::move(outgoing.front());
      outgoing.pop_front();
    } else {
      return;
    }
    // Numbers run from 0 to 31 and start over: 31 is followed by 0. The first frame gets 1.
    sendSequence = static_cast<std::uint8_t>((sendSequence + 1) % 32);
    current = Current{std::move(next), sendSequence, 0, 0, std::nullopt};
    TransmitCurrent(now);
  }

  // The state of the link is settled first, so that the retransmission and the next frame below
  // already see a finished reboot or a lost connection.
  void Timers(TimePoint now) {
    if (link == Link::Rebooting && now >= rebootUntil) {
      link = Link::Disconnected;
      rate = 9600;
      bootMode = false;
    }
    // A silent controller's own timer runs on: it has heard nothing.
    if (link == Link::Connected && inactivity.count() > 0 && now - lastValid > inactivity) Disconnect();
    if (current && current->deadline && now >= *current->deadline && !silent) {
      // With two retransmissions a frame is written three times; when the third write also runs
      // out of time, it is given up.
      if (current->writes < opt.retransmissions + 1) {
        TransmitCurrent(now);
      } else {
        Finish(SendOutcome::GaveUp);
      }
    }
    StartNext(now);
  }

  // No word from the link server for the agreed time: back to waiting for
  // a connect at 9600 bit/s.
  void Disconnect() {
    link = Link::Disconnected;
    rate = 9600;
    // Link answers belong to the lost connection and are dropped, while ordinary queued frames
    // stay for the next one.
    answers.clear();
    if (current && current->frame.ticket == 0) current.reset();
  }

  // Moves the bytes whose line time has passed from the queue to the terminal. Without pacing a
  // byte takes no time, and only gaps still delay it. A silent controller keeps its queue, but
  // still writes out what had already left it.
  void FlushTx(TimePoint now) {
    if (master < 0) return;
    std::vector<std::uint8_t> batch;
    if (!silent) {
      const bool garble = RatesDiffer();
      const auto byteTime = opt.pace ? ByteTime(rate) : Clock::duration::zero();
      while (!tx.empty()) {
        const TxItem& item = tx.front();
        const TimePoint end = txClock + item.gap + byteTime;
        if (end > now) break;
        std::uint8_t b = item.byte;
        if (garble) {
          b = Random();
          ++garbled;
        }
        batch.push_back(b);
        // Goes on from the byte's own end, not from now, so a late turn of the loop doesn't slow
        // the line down.
        txClock = end;
        // The wait for an answer starts when the last byte is off the line, so a long frame at a
        // low rate doesn't use up its own timeout.
        if (item.frameTag && current && current->tag == item.frameTag) current->deadline = end + AckTimeout();
        tx.pop_front();
      }
    }
    unwritten.insert(unwritten.end(), batch.begin(), batch.end());
    while (!unwritten.empty()) {
      const ssize_t n = ::write(master, unwritten.data(), unwritten.size());
      // The terminal takes no more for now. The rest stays in order ahead of later bytes, and the
      // loop then also waits until the line can be written.
      if (n <= 0) break;
      unwritten.erase(unwritten.begin(), unwritten.begin() + n);
    }
  }

  std::optional<TimePoint> NextTxTime() const {
    if (tx.empty() || silent) return std::nullopt;
    const auto byteTime = opt.pace ? ByteTime(rate) : Clock::duration::zero();
    return txClock + tx.front().gap + byteTime;
  }

  // ---- the loop --------------------------------------------------------------
  void Loop() {
    std::unique_lock lock(mutex);
    while (running) {
      const TimePoint now = Clock::now();
      // The longest wait, so even an idle loop goes round about every 50 ms.
      TimePoint next = now + 50ms;
      auto earlier = [&](std::optional<TimePoint> t) {
        if (t && *t < next) next = *t;
      };
      if (!rx.empty()) earlier(rx.front().at);
      earlier(splitter.ExpiryTime());
      earlier(NextTxTime());
      if (current && current->deadline) earlier(*current->deadline);
      // The timer asks for more than the agreed time, so the wake-up comes 1 ms later; at the
      // exact time it would find nothing to do.
      if (link == Link::Connected && inactivity.count() > 0) earlier(lastValid + inactivity + 1ms);
      if (link == Link::Rebooting) earlier(rebootUntil);
      // Taken under the lock, as the mutex is open during the wait and the public methods can
      // change the state meanwhile.
      const int fd = master;
      const bool wantOut = !unwritten.empty();
      lock.unlock();

      pollfd p[2] = {{wake, POLLIN, 0}, {fd, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}};
      const auto wait = std::max<Clock::duration>(next - Clock::now(), 0ns);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      ::ppoll(p, fd >= 0 ? 2 : 1, &ts, nullptr);

      lock.lock();
      if (p[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake, &v, sizeof v);
      }
      // Closing is left to this thread, since it is the one that waits on the descriptor. Both
      // ends must go: an open slave would keep the terminal half alive.
      if (hangUpRequested && master >= 0) {
        ::close(master);
        ::close(slave);
        master = slave = -1;
        hungUp = true;
        tx.clear();
        unwritten.clear();
      }
      const TimePoint t = Clock::now();
      // The master is looked at again, because the hang-up just above may have closed it after the
      // wait reported input.
      if (master >= 0 && fd >= 0 && (p[1].revents & POLLIN)) ReadInput(t);
      ProcessRx(t);
      Timers(t);
      FlushTx(t);
      Touch();
    }
  }
};

// ---- the public face ---------------------------------------------------------

ControllerEmulator::ControllerEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(options)) {
  Impl& m = *impl_;
  m.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128] = {};
  if (m.master < 0 || ::grantpt(m.master) != 0 || ::unlockpt(m.master) != 0 ||
      ::ptsname_r(m.master, name, sizeof name) != 0) {
    if (m.master >= 0) ::close(m.master);
    m.master = -1;
    return;
  }
  m.slavePath = name;
  // The emulator keeps a slave descriptor of its own (never read): the
  // master then never sees a hang-up when the link server closes and
  // reopens, and the line settings stay readable.
  m.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m.slave >= 0) {
    termios t{};
    ::tcgetattr(m.slave, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(m.slave, TCSANOW, &t);
  }
  m.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Both line clocks start now, so the first paced byte is timed from here.
  m.txClock = m.rxClock = Clock::now();
  m.thread = std::thread([&m] { m.Loop(); });
}

// The thread is stopped and joined before the descriptors are closed, so it can't wait on a closed
// one. The wake-up spares the rest of its wait.
ControllerEmulator::~ControllerEmulator() {
  Impl& m = *impl_;
  if (m.thread.joinable()) {
    {
      std::lock_guard lock(m.mutex);
      m.running = false;
    }
    m.Wake();
    m.thread.join();
  }
  if (m.master >= 0) ::close(m.master);
  if (m.slave >= 0) ::close(m.slave);
  if (m.wake >= 0) ::close(m.wake);
}

// Still true after a HangUp, which closes the master on purpose; false means the terminal was
// never opened.
bool ControllerEmulator::ok() const { return impl_->master >= 0 || impl_->hungUp; }
std::string ControllerEmulator::SlavePath() const { return impl_->slavePath; }

namespace {
template <class F>
void Change(ControllerEmulator::Impl& m, F&& f) {
  {
    std::lock_guard lock(m.mutex);
    f();
  }
  m.Wake();
}
}  // namespace

void ControllerEmulator::SetControllerInfo(std::uint8_t type, std::array<std::uint8_t, 4> version, std::uint8_t extra) {
  Change(*impl_, [&] {
    impl_->opt.controllerType = type;
    impl_->opt.version = version;
    impl_->opt.versionExtra = extra;
  });
}
void ControllerEmulator::SetVersionAnswerLength(std::size_t length) {
  Change(*impl_, [&] { impl_->opt.versionAnswerLength = length; });
}
void ControllerEmulator::SetMaxBitRate(std::uint32_t rate) { Change(*impl_, [&] { impl_->opt.maxBitRate = rate; }); }
void ControllerEmulator::SetPacing(bool pace) { Change(*impl_, [&] { impl_->opt.pace = pace; }); }
void ControllerEmulator::SetAckTimeout(std::chrono::milliseconds timeout) {
  Change(*impl_, [&] { impl_->opt.ackTimeout = timeout; });
}
void ControllerEmulator::SetRetransmissions(int retransmissions) {
  Change(*impl_, [&] { impl_->opt.retransmissions = retransmissions; });
}
// Added behind the answers not yet used, so several calls make up one script.
void ControllerEmulator::ScriptAnswers(std::vector<Answer> answers) {
  Change(*impl_, [&] { impl_->script.insert(impl_->script.end(), answers.begin(), answers.end()); });
}
void ControllerEmulator::SetDefaultAnswer(Answer answer) { Change(*impl_, [&] { impl_->defaultAnswer = answer; }); }
void ControllerEmulator::SetSilent(bool silent) {
  Change(*impl_, [&] {
    impl_->silent = silent;
    // The queue was held back while silent. Without moving the clock up, all bytes that became due
    // in that time would leave in one burst.
    if (!silent) impl_->txClock = std::max(impl_->txClock, Clock::now());
  });
}
// Returns once the loop has closed the terminal, so a caller can rely on the line being gone.
// Waiting gives up the mutex, which the loop needs to get there.
void ControllerEmulator::HangUp() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  m.hangUpRequested = true;
  m.Wake();
  m.changed.wait(lock, [&] { return m.hungUp || !m.running; });
}
// A skip of 0 hits the next data frame in that direction, 1 the one after it. Retransmissions
// count as frames of their own, so a skip can also aim at a repeat.
void ControllerEmulator::InjectFault(Direction direction, Fault fault, std::uint64_t skip) {
  Change(*impl_, [&] {
    if (direction == Direction::ToController) {
      impl_->rxFaults.emplace_back(impl_->rxDataIndex + skip, fault);
    } else {
      impl_->txFaults.emplace_back(impl_->txDataIndex + skip, fault);
    }
  });
}
void ControllerEmulator::SetFaultRule(FaultRule rule) { Change(*impl_, [&] { impl_->rule = std::move(rule); }); }

// Queues the frame and returns its ticket, from 1 upwards, without waiting. The result appears
// later in Outcomes, at position ticket - 1. Before a connection exists the frame just waits.
std::uint64_t ControllerEmulator::Send(std::uint8_t destination, std::uint8_t source, std::vector<std::uint8_t> data) {
  std::uint64_t ticket = 0;
  Change(*impl_, [&] {
    ticket = impl_->nextTicket++;
    OutFrame f;
    f.ticket = ticket;
    f.destination = destination;
    f.source = source;
    f.data = std::move(data);
    impl_->outgoing.push_back(std::move(f));
    SendOutcome o;
    o.ticket = ticket;
    impl_->outcomes.push_back(o);
  });
  return ticket;
}

// Puts bytes on the line as they are, without framing, sequence number, retransmission or planned
// faults. A short frame won't be slipped in between them.
void ControllerEmulator::SendRaw(std::vector<std::uint8_t> bytes) {
  Change(*impl_, [&] {
    std::vector<TxItem> items;
    for (auto b : bytes) items.push_back({b, false, {}, 0});
    impl_->Enqueue(std::move(items), false, Clock::now());
  });
}

void ControllerEmulator::SetTransportAnswer(std::uint8_t rxId, TransportRequest request, TransportAnswer answer) {
  Change(*impl_, [&] {
    impl_->transportAnswers[{rxId, request}] = std::move(answer);
    // Starts the busy count anew for this receiver and request, so the new answer's busyFirst
    // applies in full even to ids that were already put off.
    std::erase_if(impl_->busyGiven, [&](const auto& e) {
      return std::get<0>(e.first) == request && std::get<1>(e.first) == rxId;
    });
  });
}
void ControllerEmulator::SetResponder(Responder responder) {
  Change(*impl_, [&] { impl_->responder = std::move(responder); });
}
// An empty handler removes the entry, and the receiver goes back to the scripted answers.
void ControllerEmulator::SetConnectionHandler(std::uint8_t rxId, ConnectionHandler handler) {
  Change(*impl_, [&] {
    if (handler) {
      impl_->connectionHandlers[rxId] = std::move(handler);
    } else {
      impl_->connectionHandlers.erase(rxId);
    }
  });
}
// The PDU goes out as given, without a check, so malformed ones can be sent too. Its ticket works
// like that of Send.
std::uint64_t ControllerEmulator::SendPdu(std::vector<std::uint8_t> pdu) {
  std::uint64_t ticket = 0;
  Change(*impl_, [&] { ticket = impl_->QueuePdu(std::move(pdu), true); });
  return ticket;
}
std::uint64_t ControllerEmulator::StartDataRequest(std::uint8_t destination, std::uint8_t tid,
                                                   std::vector<std::uint8_t> payload) {
  return SendPdu(BuildTransport(kDataRequest, tid, destination, payload));
}
std::uint64_t ControllerEmulator::SendConnectionData(std::uint8_t pcId, std::vector<std::uint8_t> payload) {
  return SendPdu(BuildTransport(kConnDataRequest, pcId, std::nullopt, payload));
}
std::uint64_t ControllerEmulator::SendDisconnect(std::uint8_t pcId, std::vector<std::uint8_t> payload) {
  return SendPdu(BuildTransport(kDisconnectRequest, pcId, std::nullopt, payload));
}
// Finds the connection by the PC's id but sends the controller's, as an abort names its sender's
// own id. The connection is removed at once, without waiting for the frame to get through. Returns
// 0 when there is no such connection.
std::uint64_t ControllerEmulator::SendAbort(std::uint8_t pcId) {
  std::uint64_t ticket = 0;
  Change(*impl_, [&] {
    Impl& m = *impl_;
    const EmulatedConnection* c = m.ConnectionBy(true, pcId);
    if (!c) return;
    ticket = m.QueuePdu(BuildTransport(kConnectionAbort, c->controllerId, std::nullopt, {}), true);
    m.Forget(c);
  });
  return ticket;
}
std::vector<TransportPdu> ControllerEmulator::TransportLog() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->transportLog;
}
// Keeps to PDUs from the PC that parsed; broken ones can be found in the full log.
std::vector<TransportPdu> ControllerEmulator::FromPc(std::uint8_t type) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<TransportPdu> out;
  for (const auto& p : impl_->transportLog) {
    if (p.direction == Direction::ToController && p.parsed && p.type == type) out.push_back(p);
  }
  return out;
}
std::vector<EmulatedConnection> ControllerEmulator::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// The frames as the link server wrote them, including damaged, repeated and unanswered ones.
// Delivered has just those that the controller acknowledged as new.
std::vector<RecordedFrame> ControllerEmulator::Received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}
std::size_t ControllerEmulator::ReceivedCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received.size();
}
std::vector<DeliveredFrame> ControllerEmulator::Delivered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->delivered;
}
std::size_t ControllerEmulator::DeliveredCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->delivered.size();
}
std::vector<SendOutcome> ControllerEmulator::Outcomes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->outcomes;
}
// A frame sent several times counts once, since the outcome belongs to its ticket.
std::size_t ControllerEmulator::OutcomeCount(SendOutcome::Result result) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->outcomes.begin(), impl_->outcomes.end(),
                                                 [&](const SendOutcome& o) { return o.result == result; }));
}
std::size_t ControllerEmulator::Duplicates() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->duplicates;
}
std::vector<std::string> ControllerEmulator::Violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}
bool ControllerEmulator::Connected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->link == Impl::Link::Connected;
}
// Tells which mode the last connect chose; the end of a reboot sets it back to false.
bool ControllerEmulator::BootCodeMode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bootMode;
}
std::uint32_t ControllerEmulator::Rate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rate;
}
std::uint32_t ControllerEmulator::LinkServerRate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ServerRate();
}
std::array<std::uint8_t, 4> ControllerEmulator::ConnectParameters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connectParameters;
}
std::size_t ControllerEmulator::GarbledBytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->garbled;
}

// The condition is called without the mutex, so it can use the public getters, which lock it
// themselves. The generation is read before the condition is checked: a change that comes in
// between makes the number differ and the wait end at once, so it isn't missed. When the time is
// up the condition is checked one last time.
bool ControllerEmulator::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(impl_->mutex);
      seen = impl_->generation;
    }
    if (pred()) return true;
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->generation != seen; })) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace kvo::emulator
