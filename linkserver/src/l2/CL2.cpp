#include "kvo/linkserver/l2/CL2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "kvo/com/Threads.h"
#include "kvo/serial/TtyPort.h"
#include "l2/Frame.h"
#include "l2/LinkCommands.h"
#include "l2/Receiver.h"
#include "l2/ClockWait.h"
#include "l2/SendSlots.h"

namespace kvo::linkserver {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;  // the serial line's own time limits
using kvo::com::Event;

// The protocol's timers (the tick, acknowledgement and answer waits, the
// pause before a rate switch) run on the process's clock; the time limits
// of writes to the device are real time.
constexpr std::uint64_t kTickMs = 100;
// A clock that jumps (a stalled machine, a test's manual clock) gives at
// most this many ticks at once.
constexpr int kMaxCatchUpTicks = 100;
constexpr auto kFrameWriteBudget = 4000ms;  // writing and draining one data frame
constexpr auto kShortWriteBudget = 500ms;
constexpr auto kAnswerWait = 500ms;  // the least an answer is given
constexpr auto kRateSwitchPause = 200ms;
constexpr auto kInterByteLimit = 100ms;  // a longer pause abandons a frame
constexpr std::size_t kReadChunk = 1200;

constexpr std::uint32_t kTransportClientId = 1;
constexpr std::uint32_t kLinkCommandClientId = 2;
constexpr int kAddressEntries = 20;
constexpr int kFirstClientEntry = 2;

constexpr int kConnecting = 1;
constexpr int kConnected = 2;
// The device went away and is closed; nothing happens until it is opened
// again.
constexpr int kLost = 3;
constexpr int kApplicationMode = 2;
constexpr int kBootCodeMode = 1;

enum class Pending { None, Reset, BootCode };

// Milliseconds to 100 ms ticks, truncated; nothing negative.
std::int32_t Ticks(std::int32_t ms) { return ms > 0 ? ms / 100 : 0; }

std::uint32_t OpenCode(serial::Error error) {
  switch (error) {
    case serial::Error::NotFound: return l2err::kNoSuchPort;
    case serial::Error::Busy: return l2err::kPortInUse;
    default: return l2err::kPortOpen;
  }
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

struct CL2::Impl final : ReceiverEvents {
  Impl(const Settings& s, PortStatusTable& t)
      : settings(s),
        table(t),
        keepAlivePeriod(std::max<std::int32_t>(Ticks(s.L2_NoActivityTime), 1)),
        connectParameters(MakeConnectParameters(s)) {}

  // ---- state -------------------------------------------------------------
  const Settings settings;
  PortStatusTable& table;

  std::atomic<bool> initialised{false};
  std::atomic<std::uint32_t> lastError{l2err::kNotInitialised};
  std::atomic<bool> linkUp{false};

  mutable std::mutex infoMutex;
  ControllerInfo info{};  // bytes 14..19 of the last version answer

  std::atomic<int> connectMode{kApplicationMode};
  std::atomic<Pending> pending{Pending::None};
  // A reset takes the link down for the senders at once, but its users hear
  // of it only once the reset frame has been sent: a user that leaves on
  // the news must not take the line away from the frame.
  std::atomic<bool> linkDownOwed{false};
  Event resetDone{Event::Mode::Manual, true};
  std::atomic<bool> commandAcknowledged{false};
  std::atomic<std::uint32_t> bitRate{9600};

  std::mutex queueMutex;
  std::deque<std::unique_ptr<FrameRequest>> queue;

  std::mutex slotMutex;  // slots, address table, address mask, id counter
  SendSlots slots;
  std::mutex linkCommandMutex;
  std::mutex connectMutex;

  std::atomic<int> supervision{kConnecting};
  std::atomic<std::int32_t> keepAliveCountdown{0};
  const std::int32_t keepAlivePeriod;
  const std::array<std::uint8_t, 4> connectParameters;

  // The device. The send and supervision threads use it under a shared
  // hold of portMutex; closing a lost device and putting the reopened one
  // in its place take it exclusively. The receive thread reads without the
  // lock: it is parked whenever the device is closed or replaced.
  std::unique_ptr<serial::Port> port;
  std::shared_mutex portMutex;
  CL2::DeviceOpener opener;
  std::mutex reopenMutex;  // one reopen at a time, none during Close
  // Set by the receive thread when the device hung up or failed; the
  // supervision thread closes the device.
  std::atomic<bool> deviceLost{false};
  // Counts the devices closed on loss: a frame or an answer meant for one
  // device never goes out on the next. Changed under the short-frame lock
  // together with the answers it voids.
  std::atomic<std::uint32_t> deviceGeneration{0};
  Event reopened{Event::Mode::Auto};  // wakes the parked receive thread
  std::atomic<std::uint32_t> receiveError{0};
  std::atomic<int> receiveSystemError{0};

  Event sendRequest{Event::Mode::Auto}, shortFrame{Event::Mode::Auto}, acknowledgement{Event::Mode::Auto};
  Event stop{Event::Mode::Manual};
  Event connectNow{Event::Mode::Auto}, commandAnswer{Event::Mode::Auto}, commandDone{Event::Mode::Auto},
      linkLost{Event::Mode::Auto}, management{Event::Mode::Auto};

  std::thread sendThread, receiveThread, supervisionThread;
  bool opened = false;
  int portNumber = -1;

  struct AddressEntry {
    bool used = false;
    std::uint32_t clientId = 0;
    std::uint8_t address = 0;
  };
  std::array<AddressEntry, kAddressEntries> addresses{};
  std::uint32_t addressMask = 0;
  std::uint32_t nextClientId = 10;

  // Answers for the send thread to write, oldest first: a burst of frames
  // must not lose the answer to an earlier one. A fixed ring, so receiving
  // allocates nothing; should it ever fill, the oldest answer gives way
  // (its frame comes again).
  std::mutex shortMutex;
  std::array<std::uint8_t, 32> pendingShort{};
  std::size_t shortHead = 0, shortCount = 0;
  // Answers queued so far and answers gone (written, or given way): a rate
  // switch waits for the answers queued before it.
  std::uint64_t shortQueued = 0, shortGone = 0;
  Event shortWritten{Event::Mode::Auto};

  std::vector<std::uint8_t> transmit;  // send thread only
  std::uint8_t sendSequence = 0;       // send thread only

  // The data of the last frame delivered to the link management entity.
  std::mutex answerMutex;
  std::array<std::uint8_t, kMaxFrameData> answer{};
  std::size_t answerLength = 0;

  std::atomic<std::uint8_t> acknowledgementByte{0};

  LinkMessageQueue* messages = nullptr;
  std::array<std::atomic<std::uint32_t>, 18> stats{};

  L2Receiver receiver;            // receive thread only
  int lastDeliveredSequence = 255;  // receive thread only

  // ---- helpers -------------------------------------------------------------
  void Count(int index) {
    if (linkUp.load()) stats[static_cast<std::size_t>(index)].fetch_add(1);
  }

  void Post(LinkMessage m) {
    if (messages) messages->Push(std::move(m));
  }

  void PostSendResult(const FrameRequest& f, std::int32_t result) {
    LinkMessage m;
    m.clientId = f.clientId;
    m.kind = MSG_SEND_RESULT;
    m.value = result;
    m.requestId = static_cast<std::int32_t>(f.requestId);
    Post(std::move(m));
  }

  LinkMessage StateIndication(std::uint32_t clientId) {
    LinkMessage m;
    m.clientId = clientId;
    m.kind = MSG_LINK_INDICATION;
    if (linkUp.load()) {
      m.value = LINK_UP;
      m.requestId = 1;
      const ControllerInfo i = Info();
      m.data.assign(i.begin(), i.end());
    } else {
      m.value = LINK_DOWN;
      m.requestId = 0;
    }
    return m;
  }

  ControllerInfo Info() const {
    std::lock_guard lock(infoMutex);
    return info;
  }

  // Under the slot lock.
  const AddressEntry* FindById(std::uint32_t clientId) const {
    for (int i = 1; i < kAddressEntries; ++i) {
      if (addresses[i].used && addresses[i].clientId == clientId) return &addresses[i];
    }
    return nullptr;
  }
  // Under the slot lock. Entry 0 (the link management entity) is never
  // marked used but answers to its address; a freed entry answers to none.
  const AddressEntry* FindByAddress(std::uint8_t address) const {
    if (addresses[0].address == address) return &addresses[0];
    for (int i = 1; i < kAddressEntries; ++i) {
      if (addresses[i].used && addresses[i].address == address) return &addresses[i];
    }
    return nullptr;
  }

  std::vector<std::uint32_t> UsedClients() {
    std::lock_guard lock(slotMutex);
    std::vector<std::uint32_t> ids;
    for (int i = 1; i < kAddressEntries; ++i) {
      if (addresses[i].used) ids.push_back(addresses[i].clientId);
    }
    return ids;
  }

  void QueueShortFrame(std::uint8_t b) {
    {
      std::lock_guard lock(shortMutex);
      if (shortCount == pendingShort.size()) {
        shortHead = (shortHead + 1) % pendingShort.size();
        --shortCount;
        ++shortGone;
      }
      pendingShort[(shortHead + shortCount++) % pendingShort.size()] = b;
      ++shortQueued;
    }
    shortFrame.Set();
  }

  // ---- receiving -------------------------------------------------------------
  void OnShortFrame(std::uint8_t b, bool insideFrame) override {
    keepAliveCountdown.store(keepAlivePeriod);
    acknowledgementByte.store(b);
    Count(insideFrame ? kStatShortFramesInFrame : kStatShortFrames);
    acknowledgement.Set();
  }

  void OnBadShortFrame() override { Count(kStatBadShortFrames); }
  void OnChecksumError() override { Count(kStatChecksumErrors); }

  void OnFrame(const ReceivedFrame& f) override {
    keepAliveCountdown.store(keepAlivePeriod);
    const int sequence = f.control & 0x1F;
    bool known = false;
    std::uint32_t clientId = 0;
    {
      std::lock_guard lock(slotMutex);
      if (const AddressEntry* e = FindByAddress(f.destination)) {
        known = true;
        clientId = e->clientId;
      }
    }
    // Counted before the answer goes out, so whoever sees the answer sees
    // the count.
    if (!known) {
      Count(kStatRejected);
      QueueShortFrame(static_cast<std::uint8_t>(SF_REJECT + sequence));
    } else if (f.overflow) {
      Count(kStatBusy);
      QueueShortFrame(static_cast<std::uint8_t>(SF_BUSY + sequence));
    } else {
      const bool repeated = sequence == lastDeliveredSequence;
      Count(kStatAcknowledged);
      if (repeated) Count(kStatRepeated);
      QueueShortFrame(static_cast<std::uint8_t>(SF_ACK + sequence));
      if (!repeated) Deliver(f, clientId);
    }
    lastDeliveredSequence = sequence;
  }

  void Deliver(const ReceivedFrame& f, std::uint32_t clientId) {
    if (f.destination == kManagementAddress) {
      {
        std::lock_guard lock(answerMutex);
        std::copy(f.data.begin(), f.data.end(), answer.begin());
        answerLength = f.data.size();
      }
      commandAnswer.Set();
      return;
    }
    // Frames that arrive while the link is being connected are
    // acknowledged and dropped.
    if (!linkUp.load()) return;
    LinkMessage m;
    m.clientId = clientId;
    m.kind = MSG_FRAME_RECEIVED;
    m.sender = f.source - 32;
    m.data.assign(f.data.begin(), f.data.end());
    Post(std::move(m));
  }

  void ReceiveThread() {
    kvo::com::RaiseThreadPriority();
    lastDeliveredSequence = 255;
    receiver.Reset();
    std::array<std::uint8_t, kReadChunk> buffer{};
    bool readBefore = false;
    for (;;) {
      const auto r = port->Read(buffer, readBefore ? std::optional(kInterByteLimit) : std::nullopt);
      if (stop.IsSet()) return;
      switch (r.error) {
        case serial::Error::None:
          for (std::size_t i = 0; i < r.count; ++i) receiver.Feed(buffer[i], *this);
          readBefore = true;
          break;
        case serial::Error::TimedOut:
          // A pause of more than 100 ms abandons a frame in progress.
          receiver.Reset();
          readBefore = false;
          break;
        case serial::Error::Interrupted:
          return;
        default: {
          // The device is gone (hang-up) or failing: the link is lost now,
          // not when a frame next finds no answer. The supervision thread
          // closes the device; this thread waits, touching nothing, until
          // a new one is in place.
          receiveError.store(l2err::kPortOpen);
          receiveSystemError.store(r.systemError);
          deviceLost.store(true);
          linkLost.Set();
          Event* events[] = {&stop, &reopened};
          if (Event::WaitAny(events) == 0) return;
          lastDeliveredSequence = 255;
          receiver.Reset();
          readBefore = false;
          break;
        }
      }
    }
  }

  // ---- sending -------------------------------------------------------------
  enum class Stopped { No, Yes };

  // Writes a frame and waits until it has left the line, within the
  // frame's budget. 0, kWriteTimeout or kWriteError (also when the device
  // of `generation` is gone); nullopt on stop.
  std::optional<std::uint32_t> WriteFrame(std::span<const std::uint8_t> bytes, std::uint32_t generation) {
    std::shared_lock device(portMutex);
    if (deviceGeneration.load() != generation) return l2err::kWriteError;
    const auto deadline = Clock::now() + kFrameWriteBudget;
    auto r = port->Write(bytes, kFrameWriteBudget);
    if (r.ok()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      r = port->Drain(std::max(left, 0ms));
    }
    switch (r.error) {
      case serial::Error::None:
        return 0u;
      case serial::Error::Interrupted:
        return std::nullopt;
      case serial::Error::TimedOut:
        port->PurgeOutput();
        return l2err::kWriteTimeout;
      default:
        return l2err::kWriteError;
    }
  }

  // Writes the pending answers; false on stop.
  bool WriteShortFrames() {
    for (;;) {
      std::uint8_t b;
      std::uint32_t generation;
      {
        std::lock_guard lock(shortMutex);
        if (shortCount == 0) return true;
        b = pendingShort[shortHead];
        shortHead = (shortHead + 1) % pendingShort.size();
        --shortCount;
        generation = deviceGeneration.load();
      }
      const auto bytes = EncodeShortFrame(b);
      std::shared_lock device(portMutex);
      // An answer owed to a device that went away is dropped, and counts
      // as gone for whoever waits for the answers to leave.
      if (deviceGeneration.load() != generation) {
        AnswerGone();
        continue;
      }
      const auto r = port->Write(bytes, kShortWriteBudget);
      AnswerGone();
      if (r.error == serial::Error::Interrupted) return false;
      if (r.error == serial::Error::TimedOut) port->PurgeOutput();
    }
  }

  void AnswerGone() {
    {
      std::lock_guard lock(shortMutex);
      ++shortGone;
    }
    shortWritten.Set();
  }

  struct SendResult {
    std::uint32_t code = 0;
    std::uint8_t answer = 0;
  };

  // Sends the frame in `slot` under a new sequence number, retransmitting
  // it unchanged until it is answered or the retransmissions are spent.
  std::optional<SendResult> SendOne(int slot) {
    sendSequence = static_cast<std::uint8_t>((sendSequence + 1) % 32);
    const std::uint8_t sequence = sendSequence;
    const std::uint32_t generation = deviceGeneration.load();
    const int attempts = std::max<std::int32_t>(settings.L2_Retransmissions, 0) + 1;
    const auto ackWait = std::chrono::milliseconds(std::max<std::int32_t>(settings.L2_RetransmissionTime, 0));
    SendResult result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      {
        std::lock_guard lock(slotMutex);
        const FrameRequest* f = slots.At(slot);
        EncodeDataFrame(static_cast<std::uint8_t>(0x20 + sequence), static_cast<std::uint8_t>(f->destination),
                        f->source, f->data, transmit);
      }
      // An answer that came before this frame went out cannot be its own.
      acknowledgement.Reset();
      const auto written = WriteFrame(transmit, generation);
      if (!written) return std::nullopt;
      if (*written != 0) {
        result.code = *written;
        break;
      }
      // The statistics count data frames; link commands are not counted.
      const bool dataFrame = slot != SendSlots::kCommandSlot;
      if (attempt > 0 && dataFrame) {
        Count(kStatRetransmissions);
        if (attempt >= 2) Count(kStatSecondRetransmissions);
        if (attempt >= 3) Count(kStatThirdRetransmissions);
        if (attempt >= 4) Count(kStatFourthRetransmissions);
      }
      // The wait starts now that the frame is on the line. Answers to the
      // controller's frames go out meanwhile, so a long wait here does not
      // hold them back.
      const std::uint64_t deadline = kvo::sys::TickCount() + static_cast<std::uint64_t>(ackWait.count());
      bool mismatch = false;
      bool answered = false;
      for (;;) {
        Event* events[] = {&stop, &acknowledgement, &shortFrame};
        const int which = WaitUntilTick(events, deadline);
        if (which == 0) return std::nullopt;
        if (which == 2) {
          if (!WriteShortFrames()) return std::nullopt;
          continue;
        }
        if (which == 1) {
          result.answer = acknowledgementByte.load();
          if ((result.answer & 0x1F) == sequence) {
            answered = true;
          } else {
            mismatch = true;
          }
        }
        break;
      }
      if (answered) {
        result.code = 0;
        return result;
      }
      result.code = mismatch ? l2err::kWrongAck : l2err::kNoAck;
    }
    if (slot != SendSlots::kCommandSlot) Count(kStatGivenUp);
    return result;
  }

  void FinishCommand(const SendResult& r) {
    {
      std::lock_guard lock(slotMutex);
      slots.Take(SendSlots::kCommandSlot);
    }
    if (r.code == 0) {
      commandAcknowledged.store((r.answer & 0xE0) == SF_ACK);
    } else {
      commandAcknowledged.store(false);
      if (r.code == l2err::kNoAck || r.code == l2err::kWriteError) linkLost.Set();
    }
    commandDone.Set();
  }

  void FinishData(int slot, const SendResult& r) {
    std::unique_ptr<FrameRequest> done;
    DataFrameOutcome outcome;
    {
      std::lock_guard lock(slotMutex);
      outcome = FinishDataFrame(r.code, r.answer, *slots.At(slot));
      if (!outcome.keep) done = slots.Take(slot);
    }
    if (done) PostSendResult(*done, outcome.result);
    if (outcome.linkLost) linkLost.Set();
  }

  // The next queued frame whose owner is still registered. Under the slot
  // lock.
  std::unique_ptr<FrameRequest> NextQueued() {
    std::lock_guard lock(queueMutex);
    while (!queue.empty()) {
      auto f = std::move(queue.front());
      queue.pop_front();
      if (FindById(f->clientId)) return f;
    }
    return nullptr;
  }

  void SendThread() {
    kvo::com::RaiseThreadPriority();
    transmit.reserve(kMaxEncodedFrame);
    for (;;) {
      Event* events[] = {&stop, &shortFrame, &sendRequest};
      const int which = Event::WaitAny(events);
      if (which == 0) return;
      if (which == 1) {
        if (!WriteShortFrames()) return;
        continue;
      }
      int slot;
      {
        std::lock_guard lock(slotMutex);
        slot = slots.Pick([this] { return NextQueued(); });
      }
      if (slot < 0) continue;
      const auto r = SendOne(slot);
      if (!r) return;
      if (slot == SendSlots::kCommandSlot) {
        FinishCommand(*r);
      } else {
        FinishData(slot, *r);
      }
      sendRequest.Set();
    }
  }

  // ---- link commands and connecting -----------------------------------------
  // How long a link command may take in the send thread: every write with
  // its budget and every acknowledgement wait, and some room for the
  // answers written in between.
  std::chrono::milliseconds CommandWait() const {
    const std::int64_t attempts = std::max<std::int32_t>(settings.L2_Retransmissions, 0) + 1;
    const std::int64_t perAttempt =
        std::chrono::milliseconds(kFrameWriteBudget).count() + std::max<std::int32_t>(settings.L2_RetransmissionTime, 0);
    return std::chrono::milliseconds(attempts * perAttempt + 2000);
  }

  // How long a link command's answer is waited for once the command is
  // acknowledged. The controller answers at once, but a loaded machine may
  // take the answer in late; one given up on is still acknowledged by the
  // receiver, and the controller acts on that acknowledgement (a bit-rate
  // answer switches its rate), so the wait lasts as long as the link gives
  // any frame of its own to get through.
  std::chrono::milliseconds AnswerWait() const {
    const std::int64_t attempts = std::max<std::int32_t>(settings.L2_Retransmissions, 0) + 1;
    return std::max<std::chrono::milliseconds>(
        kAnswerWait, std::chrono::milliseconds(attempts * std::max<std::int32_t>(settings.L2_RetransmissionTime, 0)));
  }

  bool SendLinkCommand(std::uint8_t command, std::uint32_t rate, bool waitForAnswer) {
    std::lock_guard commandLock(linkCommandMutex);
    const auto data = BuildLinkCommand(command, rate, connectParameters);
    if (!data) return false;
    const auto wait = CommandWait();
    // A command still in its slot is never replaced: wait for it first.
    for (;;) {
      {
        std::lock_guard lock(slotMutex);
        if (!slots.CommandSlotBusy()) break;
      }
      Event* events[] = {&stop, &commandDone};
      if (WaitOnClock(events, wait) != 1) return false;
    }
    auto request = std::make_unique<FrameRequest>();
    request->clientId = kLinkCommandClientId;
    request->requestId = 0;
    request->destination = kManagementAddress;
    request->source = kManagementAddress;
    request->backoffRetries = request->backoffRemaining = settings.L2_BackoffRetransmissions;
    request->backoffTime = Ticks(settings.L2_BackoffTime);
    request->data.assign(data->begin(), data->end());
    commandDone.Reset();
    commandAnswer.Reset();
    {
      std::lock_guard lock(slotMutex);
      slots.PlaceCommand(std::move(request));
    }
    sendRequest.Set();
    Event* doneEvents[] = {&stop, &commandDone};
    if (WaitOnClock(doneEvents, wait) != 1) return false;
    if (!commandAcknowledged.load()) return false;
    if (command == LC_CONNECT_BOOTCODE) {
      supervision.store(kConnecting);
      SetBitRate(9600);
    }
    if (!waitForAnswer) return true;
    Event* answerEvents[] = {&stop, &commandAnswer};
    return WaitOnClock(answerEvents, AnswerWait()) == 1;
  }

  std::vector<std::uint8_t> LastAnswer() {
    std::lock_guard lock(answerMutex);
    return {answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(answerLength)};
  }

  // Waits until the answers queued so far have been written and have left
  // the line, within `limit`; false on stop.
  bool AnswersSent(std::chrono::milliseconds limit) {
    std::uint64_t mark;
    {
      std::lock_guard lock(shortMutex);
      mark = shortQueued;
    }
    const std::uint64_t deadline = kvo::sys::TickCount() + static_cast<std::uint64_t>(limit.count());
    for (;;) {
      {
        std::lock_guard lock(shortMutex);
        if (shortGone >= mark) break;
      }
      Event* events[] = {&stop, &shortWritten};
      const int which = WaitUntilTick(events, deadline);
      if (which == 0) return false;
      if (which < 0) break;
    }
    {
      std::shared_lock device(portMutex);
      port->Drain(kShortWriteBudget);
    }
    return !stop.IsSet();
  }

  // The controller takes a new rate when our acknowledgement of its answer
  // reaches it; ours must not change before that acknowledgement has left
  // the line, however late a loaded machine writes it, or both ends sit at
  // different rates until the controller's no-activity time runs out.
  void SetBitRate(std::uint32_t rate) {
    {
      std::shared_lock device(portMutex);
      if (port->BitRate() == rate) {
        bitRate.store(rate);
        return;
      }
    }
    Event* stopEvents[] = {&stop};
    if (WaitOnClock(stopEvents, kRateSwitchPause) == 0) return;
    if (!AnswersSent(kFrameWriteBudget)) return;
    std::shared_lock device(portMutex);
    port->SetBitRate(rate);
    bitRate.store(rate);
  }

  bool Connect(int mode) {
    std::lock_guard lock(connectMutex);
    const std::uint8_t connect = mode == kBootCodeMode ? LC_CONNECT_BOOTCODE : LC_CONNECT;
    if (!SendLinkCommand(connect, 0, true) || ParseAnswer(LastAnswer()) != AnswerKind::Connected) return false;

    if (!SendLinkCommand(LC_VERSION, 0, true)) return false;
    const auto version = LastAnswer();
    // A short answer must not leave the information of an earlier
    // controller in place.
    if (ParseAnswer(version) != AnswerKind::Version || version.size() < kVersionAnswerLength) return false;
    {
      std::lock_guard infoLock(infoMutex);
      std::copy_n(version.begin() + 14, info.size(), info.begin());
    }

    for (std::uint32_t rate : {57600u, 38400u, 19200u}) {
      if (static_cast<std::int64_t>(rate) > settings.PreferredBitRate) continue;
      if (!SendLinkCommand(LC_BITRATE, rate, true)) return false;
      const AnswerKind kind = ParseAnswer(LastAnswer());
      if (kind == AnswerKind::RateAccepted) {
        SetBitRate(rate);
        return true;
      }
      if (kind != AnswerKind::RateRefused) return false;
    }
    bitRate.store(9600);
    return true;
  }

  // ---- link up and down ----------------------------------------------------
  void LinkUp() {
    {
      std::lock_guard lock(queueMutex);
      linkUp.store(true);
    }
    pending.store(Pending::None);
    resetDone.Set();
    stats[kStatLinkUps].fetch_add(1);
    const ControllerInfo i = Info();
    table.SetLinkUp(portNumber, true);
    table.SetControllerInfo(portNumber, i);
    for (std::uint32_t id : UsedClients()) Post(StateIndication(id));
  }

  // No frame is queued from now on; true when the link was up.
  bool StopLink() {
    bool was;
    {
      std::lock_guard lock(queueMutex);
      was = linkUp.exchange(false);
    }
    table.SetLinkUp(portNumber, false);
    return was;
  }

  void LinkDown() {
    const bool was = StopLink();
    const bool owed = linkDownOwed.exchange(false);
    std::deque<std::unique_ptr<FrameRequest>> queued;
    {
      std::lock_guard lock(queueMutex);
      queued.swap(queue);
    }
    // The users hear of the change once, though a reset also comes back
    // through the lost-link path.
    if (was || owed) {
      for (std::uint32_t id : UsedClients()) Post(StateIndication(id));
    }
    std::vector<std::unique_ptr<FrameRequest>> waiting;
    {
      std::lock_guard lock(slotMutex);
      waiting = slots.TakeWaiting();
    }
    for (const auto& f : queued) PostSendResult(*f, SEND_LINK_LOST);
    for (const auto& f : waiting) PostSendResult(*f, SEND_LINK_LOST);
  }

  // ---- supervision -----------------------------------------------------------
  void OnTickConnected() {
    if (keepAliveCountdown.fetch_sub(1) - 1 <= 0) {
      SendLinkCommand(LC_KEEPALIVE, 0, false);
      keepAliveCountdown.store(keepAlivePeriod);
    }
    bool due;
    {
      std::lock_guard lock(slotMutex);
      due = slots.Tick();
    }
    if (due) sendRequest.Set();
  }

  void SupervisionThread() {
    kvo::com::RaiseThreadPriority();
    const std::int32_t connectPeriod = Ticks(settings.TimeBetweenConnectAttempts);
    std::int32_t connectCountdown = connectPeriod;
    std::uint64_t nextTick = kvo::sys::TickCount() + kTickMs;
    for (;;) {
      Event* events[] = {&stop, &connectNow, &linkLost, &management};
      const int which = WaitUntilTick(events, nextTick);
      if (which == 0) return;
      if (deviceLost.exchange(false)) {
        LoseDevice();
        continue;
      }
      // The ticks that are due, each counted.
      int ticks = 0;
      if (which < 0) {
        const std::uint64_t now = kvo::sys::TickCount();
        while (nextTick <= now && ticks < kMaxCatchUpTicks) {
          ++ticks;
          nextTick += kTickMs;
        }
        if (nextTick <= now) nextTick = now + kTickMs;
      }
      // A lost device waits for Reopen, which brings the state back to
      // connecting and signals connect-now.
      if (supervision.load() == kLost) {
        nextTick = kvo::sys::TickCount() + kTickMs;
        continue;
      }
      if (supervision.load() == kConnecting) {
        bool attempt = which == 1;
        connectCountdown -= ticks;
        if (ticks > 0 && connectCountdown <= 0) attempt = true;
        if (attempt) {
          connectCountdown = connectPeriod;
          const bool up = Connect(connectMode.load());
          // After a long connect attempt, tick from now rather than catch up.
          nextTick = kvo::sys::TickCount() + kTickMs;
          // A device lost during the attempt is handled on the next round.
          if (up && !deviceLost.load()) {
            // A loss signalled before the link came up belongs to the
            // previous link.
            linkLost.Reset();
            keepAliveCountdown.store(keepAlivePeriod);
            supervision.store(kConnected);
            LinkUp();
          }
        }
        continue;
      }
      for (int i = 0; i < ticks && supervision.load() == kConnected; ++i) OnTickConnected();
      if (which == 2) {
        LinkDown();
        SetBitRate(9600);
        supervision.store(kConnecting);
        // A reset still waiting cannot reach a controller that stopped
        // answering; nobody need wait for it.
        resetDone.Set();
      } else if (which == 3) {
        std::lock_guard lock(connectMutex);
        const Pending p = pending.load();
        if (p == Pending::Reset) {
          SendLinkCommand(LC_RESET, 0, false);
          LinkDown();
        }
        if (p == Pending::BootCode) SendLinkCommand(LC_CONNECT_BOOTCODE, 0, false);
        pending.store(Pending::None);
        resetDone.Set();
      }
    }
  }

  // The device hung up or failed: it is closed (the send thread may be
  // finishing a write: the exclusive hold waits for it), the state becomes
  // lost, and only then are the users told, so that one that asks for the
  // port again on the news finds the device closed and opens it anew.
  void LoseDevice() {
    {
      std::unique_lock device(portMutex);
      if (stop.IsSet()) return;
      port->Close();
      // The answers owed to the controller that went away are void.
      std::lock_guard lock(shortMutex);
      deviceGeneration.fetch_add(1);
      shortHead = shortCount = 0;
      shortGone = shortQueued;
      shortWritten.Set();
    }
    supervision.store(kLost);
    LinkDown();
    // A reset that was still to go out has no line left.
    resetDone.Set();
  }

  // ---- management ------------------------------------------------------------
  void ReportLinkState(std::uint32_t clientId) { Post(StateIndication(clientId)); }

  LinkStatistics Statistics() const {
    LinkStatistics s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = stats[i].load();
    s[kStatLinkUp] = linkUp.load() ? 1 : 0;
    s[kStatControllerType] = Info()[0];
    s[kStatBitRate] = bitRate.load();
    return s;
  }
};

// ---- CL2 -------------------------------------------------------------------

CL2::CL2(const Settings& settings, PortStatusTable& statusTable)
    : impl_(std::make_unique<Impl>(settings, statusTable)) {}

CL2::~CL2() { Close(); }

std::uint32_t CL2::Open(int port, LinkMessageQueue* messages) {
  if (impl_->opened) return l2err::kNotInitialised;
  auto r = serial::OpenPort(port, {});
  if (!r.port) {
    impl_->opened = true;
    impl_->lastError.store(OpenCode(r.error));
    return impl_->lastError.load();
  }
  return Open(port, std::move(r.port), messages, [port] { return serial::OpenPort(port, {}); });
}

std::uint32_t CL2::Open(int port, std::unique_ptr<serial::Port> device, LinkMessageQueue* messages,
                        DeviceOpener reopen) {
  Impl& m = *impl_;
  if (m.opened) return l2err::kNotInitialised;
  m.opened = true;
  if (!device) {
    m.lastError.store(l2err::kPortOpen);
    return l2err::kPortOpen;
  }
  if (device->BitRate() != 9600 && !device->SetBitRate(9600)) {
    m.lastError.store(l2err::kPortOpen);
    return l2err::kPortOpen;
  }
  m.port = std::move(device);
  m.opener = std::move(reopen);
  m.portNumber = port;
  m.messages = messages;
  m.bitRate.store(9600);
  m.addresses[0] = {false, kLinkCommandClientId, kManagementAddress};
  m.keepAliveCountdown.store(m.keepAlivePeriod);
  m.supervision.store(kConnecting);
  // The three threads raise their own priority as far as the process may:
  // the line's answers and time limits must not wait behind the clients'
  // threads of a busy machine.
  try {
    m.sendThread = std::thread([&m] { m.SendThread(); });
    m.receiveThread = std::thread([&m] { m.ReceiveThread(); });
    m.supervisionThread = std::thread([&m] { m.SupervisionThread(); });
  } catch (const std::system_error&) {
    m.stop.Set();
    m.port->Interrupt();
    for (auto* t : {&m.sendThread, &m.receiveThread, &m.supervisionThread}) {
      if (t->joinable()) t->join();
    }
    m.port->Close();
    m.lastError.store(l2err::kNotInitialised);
    return l2err::kNotInitialised;
  }
  m.initialised.store(true);
  m.lastError.store(0);
  m.connectNow.Set();
  return 0;
}

void CL2::Close() {
  Impl& m = *impl_;
  std::lock_guard reopen(m.reopenMutex);
  if (!m.port) return;
  // A reset asked for by the last user to leave still goes out: the
  // controller would otherwise stay in its boot code.
  if (!m.resetDone.IsSet()) m.resetDone.Wait(m.CommandWait());
  m.initialised.store(false);
  m.stop.Set();
  {
    // Not while a lost device is being closed.
    std::shared_lock device(m.portMutex);
    m.port->Interrupt();
  }
  for (auto* t : {&m.sendThread, &m.receiveThread, &m.supervisionThread}) {
    if (t->joinable()) t->join();
  }
  // Answers still queued (the acknowledgement of the controller's last
  // frame) go out before the line closes, or the controller would retry
  // into a closed line.
  m.port->ClearInterrupt();
  if (m.WriteShortFrames()) m.port->Drain(kShortWriteBudget);
  {
    std::lock_guard lock(m.slotMutex);
    m.slots.TakeAll();
  }
  {
    std::lock_guard lock(m.queueMutex);
    m.queue.clear();
    m.linkUp.store(false);
  }
  m.table.SetLinkUp(m.portNumber, false);
  m.port->Close();
  m.port.reset();
  m.lastError.store(l2err::kNotInitialised);
}

std::uint32_t CL2::RegisterTransport(std::uint32_t* id) {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  std::lock_guard lock(m.slotMutex);
  m.addresses[1] = {true, kTransportClientId, kTransportAddress};
  if (id) *id = kTransportClientId;
  return 0;
}

std::uint32_t CL2::RegisterClient(std::uint32_t* id) {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  std::lock_guard lock(m.slotMutex);
  int entry = -1;
  for (int i = kFirstClientEntry; i < kAddressEntries && entry < 0; ++i) {
    if (!m.addresses[i].used) entry = i;
  }
  int bit = -1;
  for (int n = 0; n < 32 && bit < 0; ++n) {
    if (!(m.addressMask & (1u << n))) bit = n;
  }
  if (entry < 0 || bit < 0) return l2err::kNotRegistered;
  m.addressMask |= 1u << bit;
  m.addresses[entry] = {true, m.nextClientId++, static_cast<std::uint8_t>(kFirstClientAddress + bit)};
  if (id) *id = m.addresses[entry].clientId;
  return 0;
}

std::uint32_t CL2::UnregisterClient(std::uint32_t id) {
  Impl& m = *impl_;
  std::lock_guard lock(m.slotMutex);
  for (int i = 1; i < kAddressEntries; ++i) {
    auto& e = m.addresses[i];
    if (!e.used || e.clientId != id) continue;
    if (e.address >= kFirstClientAddress && e.address < kFirstClientAddress + 32) {
      m.addressMask &= ~(1u << (e.address - kFirstClientAddress));
    }
    e = {};
    return 0;
  }
  return l2err::kNotRegistered;
}

std::uint32_t CL2::QueueFrame(std::unique_ptr<FrameRequest> request) {
  Impl& m = *impl_;
  if (!m.initialised.load()) return m.lastError.load();
  if (!request) return l2err::kNoRequest;
  {
    std::lock_guard lock(m.slotMutex);
    if (!m.FindById(request->clientId)) return l2err::kNotRegistered;
  }
  if (request->destination < 1 || request->destination > 223) return l2err::kBadReceiver;
  if (!m.linkUp.load()) return l2err::kLinkDown;
  if (request->data.size() > kMaxFrameData) return l2err::kTooLong;
  if (request->backoffRetries < 0 || request->backoffRetries > 10 || request->backoffTime < 0 ||
      request->backoffTime > 10000) {
    return l2err::kBadBackoff;
  }
  request->destination += 32;
  request->backoffTime = Ticks(request->backoffTime);
  request->backoffRemaining = request->backoffRetries;
  request->backoffCountdown = 0;
  request->inFlight = false;
  {
    std::lock_guard lock(m.slotMutex);
    const auto* e = m.FindById(request->clientId);
    if (!e) return l2err::kNotRegistered;
    request->source = e->address;
  }
  {
    std::lock_guard lock(m.queueMutex);
    // Checked again under the queue lock: a link that went down meanwhile
    // has already failed what was queued.
    if (!m.linkUp.load()) return l2err::kLinkDown;
    m.queue.push_back(std::move(request));
  }
  m.sendRequest.Set();
  return 0;
}

std::uint32_t CL2::Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply) {
  Impl& m = *impl_;
  ManagementReply local;
  ManagementReply& out = reply ? *reply : local;
  out = {};
  if (!m.initialised.load()) return m.lastError.load();
  std::uint8_t ownAddress = 0;
  {
    std::lock_guard lock(m.slotMutex);
    const auto* e = m.FindById(clientId);
    if (!e) return l2err::kNotRegistered;
    ownAddress = e->address;
  }
  switch (command) {
    case CONNECT_BOOTCODE: {
      std::lock_guard lock(m.connectMutex);
      if (!m.linkUp.load()) {
        m.connectMode.store(kBootCodeMode);
        return 0;
      }
      if (m.Info()[0] == 1) {
        m.ReportLinkState(clientId);
        return 0;
      }
      if (m.pending.load() != Pending::None) return l2err::kCommandPending;
      m.connectMode.store(kBootCodeMode);
      m.LinkDown();
      m.pending.store(Pending::BootCode);
      m.management.Set();
      return 0;
    }
    case RESET_CONTROLLER: {
      std::lock_guard lock(m.connectMutex);
      if (!m.linkUp.load()) {
        m.connectMode.store(kApplicationMode);
        return l2err::kLinkDown;
      }
      if (m.pending.load() != Pending::None) return l2err::kCommandPending;
      m.connectMode.store(kApplicationMode);
      m.StopLink();
      m.linkDownOwed.store(true);
      m.resetDone.Reset();
      m.pending.store(Pending::Reset);
      m.management.Set();
      return 0;
    }
    case CONNECT_STATUS:
      if (m.linkUp.load()) {
        const ControllerInfo i = m.Info();
        out.result = LINK_UP;
        out.dataType = 1;
        out.dataSize = static_cast<std::uint32_t>(i.size());
        out.data.assign(i.begin(), i.end());
      } else {
        out.result = LINK_DOWN;
      }
      return 0;
    case REPORT_LINK_STATE:
      m.ReportLinkState(clientId);
      return 0;
    case GET_STATISTICS: {
      const LinkStatistics s = m.Statistics();
      for (std::uint32_t v : s) PutLe32(out.data, v);
      out.dataType = 2;
      out.dataSize = static_cast<std::uint32_t>(out.data.size());
      return 0;
    }
    case GET_OWN_ADDRESS:
      PutLe32(out.data, static_cast<std::uint32_t>(ownAddress - 32));
      out.dataType = 3;
      out.dataSize = 4;
      return 0;
    default:
      return m.linkUp.load() ? l2err::kUnknownCommand : l2err::kLinkDown;
  }
}

bool CL2::IsLinkUp() const { return impl_->initialised.load() && impl_->linkUp.load(); }

std::uint32_t CL2::Reopen() {
  Impl& m = *impl_;
  std::lock_guard reopen(m.reopenMutex);
  if (!m.initialised.load()) return m.lastError.load();
  // Only once the supervision thread has closed the lost device: then the
  // receive thread is parked and the supervision thread leaves the device
  // alone until the state changes again here.
  if (m.supervision.load() != kLost) return 0;
  if (!m.opener) return l2err::kPortOpen;
  auto r = m.opener();
  if (!r.port) return OpenCode(r.error);
  if (r.port->BitRate() != 9600 && !r.port->SetBitRate(9600)) return l2err::kPortOpen;
  {
    std::unique_lock device(m.portMutex);
    m.port = std::move(r.port);  // the closed one goes
  }
  m.bitRate.store(9600);
  m.receiveError.store(0);
  m.receiveSystemError.store(0);
  m.keepAliveCountdown.store(m.keepAlivePeriod);
  m.supervision.store(kConnecting);
  m.reopened.Set();
  m.connectNow.Set();
  return 0;
}

bool CL2::DeviceLost() const { return impl_->supervision.load() == kLost; }

LinkStatistics CL2::Statistics() const { return impl_->Statistics(); }

ControllerInfo CL2::Info() const { return impl_->Info(); }

std::uint32_t CL2::BitRate() const { return impl_->bitRate.load(); }

std::array<std::uint8_t, 4> CL2::ConnectParameters() const { return impl_->connectParameters; }

}  // namespace kvo::linkserver
