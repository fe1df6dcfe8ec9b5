// The transport layer driven by a script read from the input: PDUs from
// the controller, link outcomes and link states, client requests and
// answers, and 100 ms ticks of the manual clock, over a link layer that
// records what it is given. Every PDU parses, builds and parses again the
// same; every frame the transport layer queues for its peer is a PDU.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kvo/linkserver/l2/Codes.h"
#include "kvo/linkserver/l2/LinkLayer.h"
#include "kvo/linkserver/l4/CL4.h"
#include "kvo/testing/Fuzz.h"
#include "l4/Pdu.h"

namespace {

using namespace kvo::linkserver;
using Bytes = std::vector<std::uint8_t>;

// The controller's transport entity as a receiver (link address 0x21),
// and the transport layer's own client id with this link layer.
constexpr std::int32_t kPeerTransport = 1;
constexpr std::uint32_t kTransportClient = 1;

// What the transport layer hands to its link layer, and the queue the link
// layer would report to.
struct LinkState {
  std::mutex mutex;
  std::vector<FrameRequest> frames;
  LinkMessageQueue* messages = nullptr;
  bool up = true;
  std::uint32_t nextClient = 10;
};

class ScriptedLink final : public LinkLayer {
 public:
  explicit ScriptedLink(std::shared_ptr<LinkState> s) : s_(std::move(s)) {}
  std::uint32_t Open(int, LinkMessageQueue* messages) override {
    std::lock_guard lock(s_->mutex);
    s_->messages = messages;
    return 0;
  }
  void Close() override {}
  std::uint32_t RegisterTransport(std::uint32_t* id) override {
    *id = kTransportClient;
    return 0;
  }
  std::uint32_t RegisterClient(std::uint32_t* id) override {
    std::lock_guard lock(s_->mutex);
    *id = s_->nextClient++;
    return 0;
  }
  std::uint32_t UnregisterClient(std::uint32_t) override { return 0; }
  std::uint32_t QueueFrame(std::unique_ptr<FrameRequest> request) override {
    std::lock_guard lock(s_->mutex);
    if (!s_->up) return l2err::kLinkDown;
    KVO_FUZZ_CHECK(request->data.size() <= kMaxFrameData);
    // What the transport layer sends itself is a PDU to its peer; a
    // client's datagram goes as it is.
    if (request->clientId == kTransportClient) {
      KVO_FUZZ_CHECK(request->destination == kPeerTransport);
      KVO_FUZZ_CHECK(ParsePdu(request->data).has_value());
    }
    s_->frames.push_back(*request);
    return 0;
  }
  std::uint32_t Management(std::uint32_t, std::uint32_t, ManagementReply* reply) override {
    reply->result = 0;
    return l2err::kUnknownCommand;
  }
  bool IsLinkUp() const override {
    std::lock_guard lock(s_->mutex);
    return s_->up;
  }

 private:
  std::shared_ptr<LinkState> s_;
};

// Reads the script's bytes; past the end every read gives 0.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes Take(std::size_t n) {
    n = std::min(n, size_ - at_);
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  // A length byte, then that many bytes; 0xFF asks for 1020 (the longest).
  Bytes Block() {
    const std::uint8_t n = Byte();
    return Take(n == 0xFF ? kMaxPduPayload : n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void CheckPduRoundTrip(const Bytes& frame) {
  const auto parsed = ParsePdu(frame);
  if (!parsed) return;
  const Bytes built = BuildPdu(parsed->type, parsed->id,
                               HasSecondField(parsed->type) ? std::optional<std::uint8_t>(parsed->second) : std::nullopt,
                               parsed->payload);
  const auto again = ParsePdu(built);
  KVO_FUZZ_CHECK(again.has_value());
  KVO_FUZZ_CHECK(again->type == parsed->type && again->id == parsed->id && again->second == parsed->second &&
                 again->payload == parsed->payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto link = std::make_shared<LinkState>();
  Settings settings;
  settings.L4_NoResponseFromClientTimeout = 1000;
  L4Options options;
  options.manualClock = true;
  options.answerLimitMs = 3000;
  std::vector<ClientMessage> delivered;
  CL4 l4(settings, [link](const Settings&) { return std::make_unique<ScriptedLink>(link); }, options);
  KVO_FUZZ_CHECK(l4.Start(1, [&](ClientMessage&& m) { delivered.push_back(std::move(m)); }) == 0);
  std::uint32_t clients[2] = {};
  for (auto& c : clients) KVO_FUZZ_CHECK(l4.RegisterClient(&c) == 0);

  auto report = [&](LinkMessage m) {
    LinkMessageQueue* queue = nullptr;
    {
      std::lock_guard lock(link->mutex);
      queue = link->messages;
    }
    KVO_FUZZ_CHECK(queue != nullptr);
    queue->Push(std::move(m));
    l4.Pump();
  };

  Script script(data, size);
  const Backoff backoff;
  while (script.More()) {
    const std::uint8_t op = script.Byte();
    const std::uint32_t client = clients[op >> 7];
    switch (op & 0x0F) {
      case 0: {  // a PDU from the controller
        LinkMessage m;
        m.clientId = 1;
        m.kind = MSG_FRAME_RECEIVED;
        m.sender = script.Byte() & 0x1F;
        m.data = script.Block();
        CheckPduRoundTrip(m.data);
        report(std::move(m));
        break;
      }
      case 1: {  // the link's outcome for a queued frame
        const std::uint8_t which = script.Byte();
        const std::uint8_t result = script.Byte();
        LinkMessage m;
        m.clientId = 1;
        m.kind = MSG_SEND_RESULT;
        {
          std::lock_guard lock(link->mutex);
          if (!link->frames.empty())
            m.requestId = static_cast<std::int32_t>(link->frames[which % link->frames.size()].requestId);
        }
        m.value = result & 1 ? 0 : static_cast<std::int32_t>(l2err::kLinkDown);
        report(std::move(m));
        break;
      }
      case 2: {
        const int ticks = script.Byte() % 40;
        for (int i = 0; i < ticks; ++i) l4.Tick();
        break;
      }
      case 3: {
        const bool transaction = script.Byte() & 1;
        const std::int32_t rx = script.Byte();
        const std::int32_t request = script.Byte();
        l4.DataRequest(client, rx, script.Block(), transaction, request, backoff);
        break;
      }
      case 4: {
        const std::int32_t request = script.Byte();
        const std::int32_t rx = script.Byte();
        l4.ConnectRequest(client, request, rx, script.Block(), backoff);
        break;
      }
      case 5: {
        const std::int32_t response = script.Byte();
        l4.DataResponse(client, response, script.Block(), backoff);
        break;
      }
      case 6: {
        const std::int32_t connection = script.Byte();
        l4.ConnectionDataRequest(client, connection, script.Block(), backoff);
        break;
      }
      case 7: {
        const std::int32_t connection = script.Byte();
        l4.ConnectionDataResponse(client, connection, script.Block(), backoff);
        break;
      }
      case 8: {
        const std::int32_t connection = script.Byte();
        l4.DisconnectRequest(client, connection, script.Block(), backoff);
        break;
      }
      case 9: {
        const std::int32_t connection = script.Byte();
        l4.DisconnectResponse(client, connection, script.Block(), backoff);
        break;
      }
      case 10: {  // the link goes down or comes up
        const bool up = script.Byte() & 1;
        {
          std::lock_guard lock(link->mutex);
          link->up = up;
        }
        LinkMessage m;
        m.clientId = 1;
        m.kind = MSG_LINK_INDICATION;
        m.value = up ? LINK_UP : LINK_DOWN;
        m.requestId = up ? 1 : 0;
        if (up) m.data = {3, 1, 2, 3, 4, 0};
        report(std::move(m));
        break;
      }
      case 11:  // a client leaves and another comes
        l4.UnregisterClient(client);
        KVO_FUZZ_CHECK(l4.RegisterClient(&clients[op >> 7]) == 0);
        break;
      default:
        l4.Pump();
        break;
    }
  }
  for (const ClientMessage& m : delivered) KVO_FUZZ_CHECK(m.data.size() <= kMaxFrameData);
  return 0;
}
