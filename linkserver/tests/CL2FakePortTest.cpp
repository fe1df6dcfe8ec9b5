// The link layer against a peer scripted byte by byte over the in-memory
// port pair: the exact bytes of the connect, the answers to incoming
// frames, and the checks of the layer's interface.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "kvo/linkserver/l2/CL2.h"
#include "kvo/serial/FakePort.h"
#include "l2/Frame.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using test::Inbox;
using Bytes = std::vector<std::uint8_t>;

// The controller's end of the line, played by the test.
class Peer {
 public:
  explicit Peer(std::unique_ptr<serial::Port> port) : port_(std::move(port)) {}

  // Up to n bytes; fewer at the time-out.
  Bytes Read(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      std::uint8_t b;
      if (port_->Read({&b, 1}, left).ok()) got.push_back(b);
    }
    return got;
  }

  // One frame as the link server wrote it: a short frame or a data frame up
  // to its checksum.
  Bytes ReadFrame(std::chrono::milliseconds timeout = 5s) {
    Bytes f = Read(2, timeout);
    if (f.size() < 2) return f;
    if (IsShortFrameType(f[1])) {
      f.push_back(Read(1, timeout).at(0));
      return f;
    }
    bool escaped = false;
    for (;;) {
      const Bytes b = Read(1, timeout);
      if (b.empty()) return f;
      f.push_back(b[0]);
      if (escaped) {
        escaped = false;
      } else if (b[0] == DLE) {
        escaped = true;
      } else if (b[0] == ETX && f.size() >= 5) {
        f.push_back(Read(1, timeout).at(0));
        return f;
      }
    }
  }

  void Write(const Bytes& bytes) { ASSERT_TRUE(port_->Write(bytes, 1000ms).ok()); }

  void SendFrame(std::uint8_t sequence, std::uint8_t destination, std::uint8_t source, const Bytes& data) {
    Bytes f;
    EncodeDataFrame(static_cast<std::uint8_t>(0x20 + sequence), destination, source, data, f);
    Write(f);
  }

  // The controller's half of a connect at 9600 bit/s: acknowledges the
  // connect and version commands and answers them.
  void AnswerConnect(std::uint8_t type = 3) {
    const Bytes connect = ReadFrame();
    ASSERT_GE(connect.size(), 11u);
    ASSERT_EQ(connect[4], LC_CONNECT);
    const std::uint8_t s1 = connect[1] & 0x1F;
    Write({0x02, static_cast<std::uint8_t>(0x40 + s1), static_cast<std::uint8_t>(0x42 + s1)});
    SendFrame(next_, 0x20, 0x20, {0x21, 0, 0, 0, 0});
    EXPECT_EQ(ReadFrame(), (Bytes{0x02, static_cast<std::uint8_t>(0x40 + next_), static_cast<std::uint8_t>(0x42 + next_)}));
    next_ = (next_ + 1) % 32;
    const Bytes version = ReadFrame();
    ASSERT_GE(version.size(), 5u);
    ASSERT_EQ(version[4], LC_VERSION);
    const std::uint8_t s2 = version[1] & 0x1F;
    Write({0x02, static_cast<std::uint8_t>(0x40 + s2), static_cast<std::uint8_t>(0x42 + s2)});
    SendFrame(next_, 0x20, 0x20, VersionAnswer(type));
    EXPECT_EQ(ReadFrame(), (Bytes{0x02, static_cast<std::uint8_t>(0x40 + next_), static_cast<std::uint8_t>(0x42 + next_)}));
    next_ = (next_ + 1) % 32;
  }

  static Bytes VersionAnswer(std::uint8_t type, std::size_t length = 20) {
    Bytes v = {0x20, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C,
               type, 0x02, 0x07, 0x00, 0x05, 0x09};
    v.resize(length);
    return v;
  }

  std::uint8_t next_ = 1;  // the peer's next sequence number

 private:
  std::unique_ptr<serial::Port> port_;
};

struct Rig {
  explicit Rig(const Settings& settings) : link(settings, table) {
    auto pair = serial::MakeFakePortPair();
    line = pair.line;
    peer = std::make_unique<Peer>(std::move(pair.b));
    EXPECT_EQ(link.Open(1, std::move(pair.a), &queue), 0u);
    EXPECT_EQ(link.RegisterTransport(&transport), 0u);
  }
  PortStatusTable table;
  LinkMessageQueue queue;
  Inbox inbox{queue};
  CL2 link;
  std::shared_ptr<serial::FakeLine> line;
  std::unique_ptr<Peer> peer;
  std::uint32_t transport = 0;
};

Settings At9600(Settings s = test::FastSettings()) {
  s.PreferredBitRate = 9600;
  return s;
}

TEST(CL2FakePortTest, ConnectBytesWithTheDefaultSettings) {
  Settings s;  // the defaults: T = 7000 ms, so P1..P4 = 58 1B 00 09
  s.PreferredBitRate = 9600;
  Rig rig(s);
  Peer& peer = *rig.peer;

  EXPECT_EQ(peer.ReadFrame(), (Bytes{0x02, 0x21, 0x20, 0x20, 0x01, 0x58, 0x1B, 0x00, 0x09, 0x03, 0xE3}));
  peer.Write({0x02, 0x41, 0x43});
  peer.Write({0x02, 0x21, 0x20, 0x20, 0x21, 0x00, 0x00, 0x00, 0x00, 0x03, 0x87});
  EXPECT_EQ(peer.ReadFrame(), (Bytes{0x02, 0x41, 0x43}));
  EXPECT_EQ(peer.ReadFrame(), (Bytes{0x02, 0x22, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x67}));
  peer.Write({0x02, 0x42, 0x44});
  // Type 3, version 2.7.0.5, one more byte 9: the type and the first
  // version byte are stuffed.
  peer.Write({0x02, 0x22, 0x20, 0x20, 0x20, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
              0x3B, 0x3C, 0x10, 0x03, 0x10, 0x02, 0x07, 0x00, 0x05, 0x09, 0x03, 0x5F});
  EXPECT_EQ(peer.ReadFrame(), (Bytes{0x02, 0x42, 0x44}));

  // At 9600 bit/s preferred no rate is negotiated: the link is up.
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  const auto up = rig.inbox.Of(MSG_LINK_INDICATION).front();
  EXPECT_EQ(up.clientId, 1u);
  EXPECT_EQ(up.requestId, 1);
  EXPECT_EQ(up.data, (Bytes{0x03, 0x02, 0x07, 0x00, 0x05, 0x09}));
  EXPECT_TRUE(rig.link.IsLinkUp());
  EXPECT_EQ(rig.link.BitRate(), 9600u);
  const auto entry = rig.table.Get(1);
  EXPECT_EQ(entry.linkUp, 1);
  EXPECT_EQ(entry.info, (ControllerInfo{0x03, 0x02, 0x07, 0x00, 0x05, 0x09}));
  // Nothing more goes out: no bit-rate command.
  EXPECT_TRUE(peer.Read(1, 300ms).empty());
}

TEST(CL2FakePortTest, ShortVersionAnswerFailsTheConnect) {
  Rig rig(At9600());
  Peer& peer = *rig.peer;
  const Bytes connect = peer.ReadFrame();
  ASSERT_EQ(connect.at(4), LC_CONNECT);
  peer.Write({0x02, static_cast<std::uint8_t>(0x40 + (connect[1] & 0x1F)), static_cast<std::uint8_t>(0x42 + (connect[1] & 0x1F))});
  peer.SendFrame(1, 0x20, 0x20, {0x21, 0, 0, 0, 0});
  peer.ReadFrame();  // the acknowledgement
  const Bytes version = peer.ReadFrame();
  ASSERT_EQ(version.at(4), LC_VERSION);
  peer.Write({0x02, static_cast<std::uint8_t>(0x40 + (version[1] & 0x1F)), static_cast<std::uint8_t>(0x42 + (version[1] & 0x1F))});
  peer.SendFrame(2, 0x20, 0x20, Peer::VersionAnswer(3, 19));  // one byte short
  peer.ReadFrame();
  peer.next_ = 3;

  // No link: the next attempt starts over with a connect command.
  peer.AnswerConnect(2);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_UP), 1u);
  EXPECT_EQ(rig.link.Info(), (ControllerInfo{0x02, 0x02, 0x07, 0x00, 0x05, 0x09}));
}

TEST(CL2FakePortTest, IncomingFramesAreAnsweredAndDeliveredOnce) {
  Rig rig(At9600());
  std::uint32_t client = 0, gone = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);  // address 0x40
  ASSERT_EQ(rig.link.RegisterClient(&gone), 0u);    // address 0x41
  ASSERT_EQ(rig.link.UnregisterClient(gone), 0u);
  rig.peer->AnswerConnect();
  ASSERT_TRUE(rig.inbox.WaitLinkUp(2));  // the transport and the client

  const Bytes full(1024, 0x55), over(1025, 0x55);
  struct Case {
    const char* what;
    std::uint8_t sequence, destination, source;
    Bytes data;
    Bytes answer;  // empty: none
  } cases[] = {
      {"for the transport", 5, 0x21, 0x21, {0x01, 0x02}, {0x02, 0x45, 0x47}},
      {"the same sequence again: acknowledged, not delivered", 5, 0x21, 0x21, {0x01, 0x02}, {0x02, 0x45, 0x47}},
      {"for a client's address", 6, 0x40, 0x23, {0xAA}, {0x02, 0x46, 0x48}},
      {"for no one", 7, 0x5F, 0x21, {0x01}, {0x02, 0x87, 0x89}},
      {"a sequence just rejected counts as delivered", 7, 0x21, 0x21, {0x07}, {0x02, 0x47, 0x49}},
      {"for an address given back", 8, 0x41, 0x21, {0x08}, {0x02, 0x88, 0x8A}},
      {"1025 data bytes", 9, 0x21, 0x21, over, {0x02, 0xC9, 0xCB}},
      {"1024 data bytes", 10, 0x21, 0x21, full, {0x02, 0x4A, 0x4C}},
  };
  for (const auto& c : cases) {
    rig.peer->SendFrame(c.sequence, c.destination, c.source, c.data);
    EXPECT_EQ(rig.peer->ReadFrame(), c.answer) << c.what;
  }
  // A wrong checksum gets no answer at all.
  rig.peer->Write({0x02, 0x2B, 0x21, 0x21, 0x41, 0x03, 0x00});
  EXPECT_TRUE(rig.peer->Read(1, 300ms).empty());

  ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, 3));
  const auto got = rig.inbox.Of(MSG_FRAME_RECEIVED);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].clientId, 1u);
  EXPECT_EQ(got[0].sender, 1);
  EXPECT_EQ(got[0].data, (Bytes{0x01, 0x02}));
  EXPECT_EQ(got[1].clientId, client);
  EXPECT_EQ(got[1].sender, 3);
  EXPECT_EQ(got[1].data, (Bytes{0xAA}));
  EXPECT_EQ(got[2].data, full);

  const auto st = rig.link.Statistics();
  EXPECT_EQ(st[kStatAcknowledged], 5u);
  EXPECT_EQ(st[kStatRepeated], 2u);
  EXPECT_EQ(st[kStatRejected], 2u);
  EXPECT_EQ(st[kStatBusy], 1u);
  EXPECT_EQ(st[kStatChecksumErrors], 1u);
}

TEST(CL2FakePortTest, QueueFrameChecks) {
  CL2 closed(At9600());
  EXPECT_EQ(closed.QueueFrame(std::make_unique<FrameRequest>()), l2err::kNotInitialised);

  Rig rig(At9600());
  std::uint32_t client = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
  auto request = [&](std::int32_t receiver, std::size_t length = 4, std::int32_t retries = 2, std::int32_t time = 500,
                     std::uint32_t owner = 0) {
    auto r = std::make_unique<FrameRequest>();
    r->clientId = owner ? owner : client;
    r->requestId = 77;
    r->destination = receiver;
    r->data.assign(length, 0x11);
    r->backoffRetries = retries;
    r->backoffTime = time;
    return r;
  };
  // Before the link is up: the receiver is checked first, then the link.
  EXPECT_EQ(rig.link.QueueFrame(request(224)), l2err::kBadReceiver);
  EXPECT_EQ(rig.link.QueueFrame(request(3)), l2err::kLinkDown);
  rig.peer->AnswerConnect();
  ASSERT_TRUE(rig.inbox.WaitLinkUp(2));

  struct Case {
    const char* what;
    std::unique_ptr<FrameRequest> r;
    std::uint32_t code;
  };
  Case cases[] = {
      {"no request", nullptr, l2err::kNoRequest},
      {"owner unknown, before the receiver", request(0, 4, 2, 500, 99), l2err::kNotRegistered},
      {"receiver 0", request(0), l2err::kBadReceiver},
      {"receiver 224", request(224), l2err::kBadReceiver},
      {"1025 bytes", request(3, 1025), l2err::kTooLong},
      {"11 back-off retries", request(3, 4, 11), l2err::kBadBackoff},
      {"negative back-off retries", request(3, 4, -1), l2err::kBadBackoff},
      {"back-off time 10001 ms", request(3, 4, 2, 10001), l2err::kBadBackoff},
  };
  for (auto& c : cases) EXPECT_EQ(rig.link.QueueFrame(std::move(c.r)), c.code) << c.what;

  // A good one goes out to receiver id + 32 from the client's address.
  ASSERT_EQ(rig.link.QueueFrame(request(223, 1024, 10, 10000)), 0u);
  const Bytes frame = rig.peer->ReadFrame();
  ASSERT_GE(frame.size(), 6u);
  EXPECT_EQ(frame[2], 0xFF);
  EXPECT_EQ(frame[3], 0x40);
  const std::uint8_t sequence = frame[1] & 0x1F;
  rig.peer->Write({0x02, static_cast<std::uint8_t>(0x40 + sequence), static_cast<std::uint8_t>(0x42 + sequence)});
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_SEND_RESULT, SEND_ACKED, 1));
  const auto result = rig.inbox.Of(MSG_SEND_RESULT).front();
  EXPECT_EQ(result.clientId, client);
  EXPECT_EQ(result.requestId, 77);
}

TEST(CL2FakePortTest, ClientsAndAddresses) {
  Rig rig(At9600());
  EXPECT_EQ(rig.transport, 1u);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t id = 0;
    ASSERT_EQ(rig.link.RegisterClient(&id), 0u) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front(), 10u);
  EXPECT_EQ(ids.back(), 27u);
  std::uint32_t none = 0;
  EXPECT_EQ(rig.link.RegisterClient(&none), l2err::kNotRegistered) << "18 entries for clients";

  auto ownAddress = [&](std::uint32_t id) {
    ManagementReply r;
    EXPECT_EQ(rig.link.Management(id, GET_OWN_ADDRESS, &r), 0u);
    EXPECT_EQ(r.dataType, 3u);
    EXPECT_EQ(r.dataSize, 4u);
    return r.data.size() == 4 ? r.data[0] | r.data[1] << 8 | r.data[2] << 16 | r.data[3] << 24 : -1;
  };
  EXPECT_EQ(ownAddress(ids[0]), 0x20);
  EXPECT_EQ(ownAddress(ids[17]), 0x31);
  EXPECT_EQ(ownAddress(1), 0x01);

  ASSERT_EQ(rig.link.UnregisterClient(ids[2]), 0u);
  EXPECT_EQ(rig.link.UnregisterClient(ids[2]), l2err::kNotRegistered);
  std::uint32_t again = 0;
  ASSERT_EQ(rig.link.RegisterClient(&again), 0u);
  EXPECT_EQ(again, 28u) << "ids are never reused";
  EXPECT_EQ(ownAddress(again), 0x22) << "the lowest free address";
}

TEST(CL2FakePortTest, ManagementWhileDownAndUp) {
  Rig rig(At9600());
  std::uint32_t client = 0, other = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
  ASSERT_EQ(rig.link.RegisterClient(&other), 0u);
  ManagementReply r;
  EXPECT_EQ(rig.link.Management(99, CONNECT_STATUS, &r), l2err::kNotRegistered);
  EXPECT_EQ(rig.link.Management(client, 0x24000099, &r), l2err::kLinkDown);
  EXPECT_EQ(rig.link.Management(client, RESET_CONTROLLER, &r), l2err::kLinkDown);
  EXPECT_EQ(rig.link.Management(client, CONNECT_STATUS, &r), 0u);
  EXPECT_EQ(r.result, LINK_DOWN);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(rig.link.Management(client, GET_STATISTICS, &r), 0u);
  EXPECT_EQ(r.dataType, 2u);
  ASSERT_EQ(r.dataSize, 72u);
  ASSERT_EQ(r.data.size(), 72u);
  EXPECT_EQ(r.data[0], 0) << "link down";
  EXPECT_EQ(r.data[14 * 4] | r.data[14 * 4 + 1] << 8, 9600) << "bit rate";
  EXPECT_EQ(rig.link.Management(client, REPORT_LINK_STATE, &r), 0u);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 1));
  const auto down = rig.inbox.Of(MSG_LINK_INDICATION);
  ASSERT_EQ(down.size(), 1u) << "to the caller only";
  EXPECT_EQ(down[0].clientId, client);

  // A boot-code connect asked for while the link is down makes the next
  // connect one in boot-code mode (an attempt already under way finishes
  // as it began).
  EXPECT_EQ(rig.link.Management(client, CONNECT_BOOTCODE, &r), 0u);
  for (;;) {
    const Bytes f = rig.peer->ReadFrame();
    ASSERT_GE(f.size(), 5u);
    if (f[4] == LC_CONNECT_BOOTCODE) break;
    ASSERT_EQ(f[4], LC_CONNECT);
  }
}

TEST(CL2FakePortTest, StatusWhileUp) {
  Rig rig(At9600());
  std::uint32_t client = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
  rig.peer->AnswerConnect(1);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(2));
  ManagementReply r;
  EXPECT_EQ(rig.link.Management(client, CONNECT_STATUS, &r), 0u);
  EXPECT_EQ(r.result, LINK_UP);
  EXPECT_EQ(r.dataType, 1u);
  EXPECT_EQ(r.dataSize, 6u);
  EXPECT_EQ(r.data, (Bytes{0x01, 0x02, 0x07, 0x00, 0x05, 0x09}));
  EXPECT_EQ(rig.link.Management(client, 0x24000099, &r), l2err::kUnknownCommand);
  // The controller runs its boot code already: the request only reports.
  EXPECT_EQ(rig.link.Management(client, CONNECT_BOOTCODE, &r), 0u);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(3));
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_DOWN), 0u);
  EXPECT_EQ(rig.inbox.Of(MSG_LINK_INDICATION).back().clientId, client);
  const auto st = rig.link.Statistics();
  EXPECT_EQ(st[kStatLinkUp], 1u);
  EXPECT_EQ(st[kStatControllerType], 1u);
  EXPECT_EQ(st[kStatLinkUps], 1u);
}

// The controller's last frame is acknowledged even when the line is closed
// right after it came, or the controller would retry into a closed line.
TEST(CL2FakePortTest, TheLastFrameIsAcknowledgedBeforeTheLineCloses) {
  for (std::uint8_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(static_cast<int>(round));
    Rig rig(At9600());
    rig.peer->AnswerConnect();
    ASSERT_TRUE(rig.inbox.WaitLinkUp());
    const std::uint8_t sequence = static_cast<std::uint8_t>(3 + round % 20);
    rig.peer->SendFrame(sequence, 0x21, 0x21, {round});
    ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, 1));
    rig.link.Close();
    EXPECT_EQ(rig.peer->ReadFrame(2s),
              (Bytes{0x02, static_cast<std::uint8_t>(0x40 + sequence), static_cast<std::uint8_t>(0x42 + sequence)}));
  }
}

// Link commands are not data frames: their retransmissions and failures
// stay out of the statistics, which count data frames only.
TEST(CL2FakePortTest, StatisticsCountDataFramesOnly) {
  Settings s = At9600();
  s.L2_Retransmissions = 1;
  s.L2_RetransmissionTime = 200;
  Rig rig(s);
  rig.peer->AnswerConnect();
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  // A reset goes out as a link command and is never answered: written
  // twice, then given up.
  ManagementReply r;
  std::uint32_t client = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
  ASSERT_EQ(rig.link.Management(client, RESET_CONTROLLER, &r), 0u);
  const Bytes first = rig.peer->ReadFrame();
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first[2], 0x20) << "a link command";
  EXPECT_EQ(rig.peer->ReadFrame(), first);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 1));
  const auto st = rig.link.Statistics();
  EXPECT_EQ(st[kStatRetransmissions], 0u);
  EXPECT_EQ(st[kStatGivenUp], 0u);
  EXPECT_EQ(st[kStatSecondRetransmissions], 0u);
}

// The link server's end of the line as a loaded machine runs it: while
// `slow` is set every short frame is written late, and each write is noted
// with the rate the port was at when the bytes went out.
class SlowAnswers final : public serial::Port {
 public:
  explicit SlowAnswers(std::unique_ptr<serial::Port> port) : port_(std::move(port)) {}
  struct Written {
    Bytes bytes;
    std::uint32_t rate;
  };
  std::atomic<bool> slow{false};
  std::vector<Written> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  serial::IoResult Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
    if (slow.load() && data.size() == 3) std::this_thread::sleep_for(600ms);
    std::lock_guard lock(mutex_);
    log_.push_back({Bytes(data.begin(), data.end()), port_->BitRate()});
    return port_->Write(data, timeout);
  }
  serial::IoResult Drain(std::chrono::milliseconds t) override { return port_->Drain(t); }
  void PurgeOutput() override { port_->PurgeOutput(); }
  void PurgeInput() override { port_->PurgeInput(); }
  serial::IoResult Read(std::span<std::uint8_t> b, std::optional<std::chrono::milliseconds> t) override {
    return port_->Read(b, t);
  }
  void Interrupt() override { port_->Interrupt(); }
  void ClearInterrupt() override { port_->ClearInterrupt(); }
  bool SetBitRate(std::uint32_t rate) override {
    std::lock_guard lock(mutex_);
    return port_->SetBitRate(rate);
  }
  std::uint32_t BitRate() const override { return port_->BitRate(); }
  serial::PortStatus Status() const override { return port_->Status(); }
  void Close() override { port_->Close(); }

 private:
  std::unique_ptr<serial::Port> port_;
  mutable std::mutex mutex_;
  std::vector<Written> log_;
};

// The controller switches its rate when the acknowledgement of its
// bit-rate answer reaches it. However late the link server's answers go
// out (a late acknowledgement, an answer that comes in late), the link
// server's own switch follows that acknowledgement, at the old rate, and
// the connect goes on to the link at the new rate.
TEST(CL2FakePortTest, TheRateSwitchFollowsTheAcknowledgementOfTheRateAnswer) {
  struct Case {
    const char* what;
    bool lateAcknowledgement;
    std::chrono::milliseconds answerDelay;
  } cases[] = {
      {"the acknowledgement written late", true, 0ms},
      {"the answer later than half a second", false, 800ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortStatusTable table;
    LinkMessageQueue queue;
    Inbox inbox{queue};
    CL2 link(test::FastSettings(), table);  // 57600 preferred; answers given 4 x 300 ms
    auto pair = serial::MakeFakePortPair();
    auto slow = std::make_unique<SlowAnswers>(std::move(pair.a));
    SlowAnswers& port = *slow;
    Peer peer(std::move(pair.b));
    ASSERT_EQ(link.Open(1, std::move(slow), &queue), 0u);
    std::uint32_t transport = 0;
    ASSERT_EQ(link.RegisterTransport(&transport), 0u);
    peer.AnswerConnect();

    const Bytes rate = peer.ReadFrame();
    ASSERT_GE(rate.size(), 7u);
    ASSERT_EQ(rate[4], LC_BITRATE);
    ASSERT_EQ(rate[6], 3) << "57600, stuffed";
    const std::uint8_t s = rate[1] & 0x1F;
    peer.Write({0x02, static_cast<std::uint8_t>(0x40 + s), static_cast<std::uint8_t>(0x42 + s)});
    std::this_thread::sleep_for(c.answerDelay);
    port.slow = c.lateAcknowledgement;
    peer.SendFrame(peer.next_, 0x20, 0x20, {0x24, 0x03, 0, 0, 0});
    const Bytes ack = {0x02, static_cast<std::uint8_t>(0x40 + peer.next_), static_cast<std::uint8_t>(0x42 + peer.next_)};
    EXPECT_EQ(peer.ReadFrame(), ack);

    ASSERT_TRUE(inbox.WaitLinkUp());
    EXPECT_EQ(link.BitRate(), 57600u);
    EXPECT_EQ(pair.line->BitRateOf(0), 57600u);
    const auto log = port.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().bytes, ack);
    EXPECT_EQ(log.back().rate, 9600u) << "the acknowledgement went out at the controller's rate";
    link.Close();
  }
}

// A link command stays in its slot until the send thread is done with it,
// however long its retransmissions take: the next command waits for it.
// The acknowledgement waits run on the clock the test moves.
TEST(CL2FakePortTest, LinkCommandsNeverOverlap) {
  test::ManualClockScope clock;
  Settings s = At9600();
  s.L2_Retransmissions = 1;
  s.L2_RetransmissionTime = 2600;  // two writes take longer than 4 s
  s.TimeBetweenConnectAttempts = 100;
  Rig rig(s);
  const Bytes a = rig.peer->ReadFrame();
  ASSERT_GE(a.size(), 5u);
  // The clock moves in steps of 100 ms; each frame is seen at the step it
  // came in.
  std::chrono::milliseconds now{0};
  auto next = [&] {
    for (int step = 0; step < 300; ++step) {
      clock.Advance(100ms);
      now += 100ms;
      Bytes f = rig.peer->ReadFrame(50ms);
      if (!f.empty()) return f;
    }
    return Bytes{};
  };
  const Bytes b = next();
  const auto bAt = now;
  EXPECT_EQ(a, b) << "a retransmission keeps its sequence number";
  EXPECT_GE(bAt, 2600ms) << "written again before its acknowledgement time";
  const Bytes c = next();
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(c[4], LC_CONNECT);
  EXPECT_NE(c[1], a[1]) << "the next attempt has a new sequence number";
  EXPECT_GE(now - bAt, 2500ms) << "the next command came while this one waited";
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A device that notes whether anything is asked of it once it was closed.
class WatchedPort final : public serial::Port {
 public:
  struct Watch {
    std::atomic<bool> closed{false};
    std::atomic<int> usedAfterClose{0};
  };
  WatchedPort(std::unique_ptr<serial::Port> port, std::shared_ptr<Watch> watch)
      : port_(std::move(port)), watch_(std::move(watch)) {}

  serial::IoResult Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
    Use();
    return port_->Write(data, timeout);
  }
  serial::IoResult Drain(std::chrono::milliseconds timeout) override {
    Use();
    return port_->Drain(timeout);
  }
  void PurgeOutput() override {
    Use();
    port_->PurgeOutput();
  }
  void PurgeInput() override {
    Use();
    port_->PurgeInput();
  }
  serial::IoResult Read(std::span<std::uint8_t> buffer, std::optional<std::chrono::milliseconds> timeout) override {
    Use();
    return port_->Read(buffer, timeout);
  }
  void Interrupt() override { port_->Interrupt(); }
  void ClearInterrupt() override { port_->ClearInterrupt(); }
  bool SetBitRate(std::uint32_t rate) override {
    Use();
    return port_->SetBitRate(rate);
  }
  std::uint32_t BitRate() const override { return port_->BitRate(); }
  serial::PortStatus Status() const override { return port_->Status(); }
  void Close() override {
    watch_->closed.store(true);
    port_->Close();
  }

 private:
  void Use() {
    if (watch_->closed.load()) watch_->usedAfterClose.fetch_add(1);
  }
  std::unique_ptr<serial::Port> port_;
  std::shared_ptr<Watch> watch_;
};

// A device that hangs up is closed before its users hear that the link is
// down, and nothing touches it afterwards: no connect attempts go to a
// dead line. Asked to reopen, the link opens what the port map names now:
// nothing there leaves it down at once; a new device brings the link up
// again, through the same threads. Clients ask from several threads at
// once, as several programs choosing the port would; the device is opened
// once per loss all the same.
TEST(CL2FakePortTest, ALostDeviceIsClosedAndOpenedAgainWhenAsked) {
  Settings s = At9600();
  PortStatusTable table;
  LinkMessageQueue queue;
  Inbox inbox{queue};
  CL2 link(s, table);

  std::mutex devicesMutex;
  std::unique_ptr<serial::Port> nextDevice;  // what the port map names now
  int opens = 0, refused = 0;
  auto opener = [&]() -> serial::OpenResult {
    std::lock_guard lock(devicesMutex);
    if (!nextDevice) {
      ++refused;
      return {nullptr, serial::Error::NotFound, ENOENT};
    }
    ++opens;
    return {std::move(nextDevice), serial::Error::None, 0};
  };
  struct Line {
    std::shared_ptr<serial::FakeLine> line;
    std::unique_ptr<Peer> peer;
    std::shared_ptr<WatchedPort::Watch> watch = std::make_shared<WatchedPort::Watch>();
  };
  auto makeLine = [](Line& l) {
    auto pair = serial::MakeFakePortPair();
    l.line = pair.line;
    l.peer = std::make_unique<Peer>(std::move(pair.b));
    return std::make_unique<WatchedPort>(std::move(pair.a), l.watch);
  };

  Line first;
  ASSERT_EQ(link.Open(1, makeLine(first), &queue, opener), 0u);
  std::uint32_t transport = 0;
  ASSERT_EQ(link.RegisterTransport(&transport), 0u);
  first.peer->AnswerConnect();
  ASSERT_TRUE(inbox.WaitLinkUp(1));

  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i) {
    askers.emplace_back([&] {
      while (!done.load()) {
        link.Reopen();
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  Line* current = &first;
  std::vector<Line> later(3);
  for (std::size_t round = 0; round < later.size(); ++round) {
    SCOPED_TRACE(round);
    current->line->HangUp();
    ASSERT_TRUE(inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, round + 1));
    EXPECT_TRUE(current->watch->closed.load()) << "closed before the users were told";
    EXPECT_TRUE(link.DeviceLost());
    EXPECT_FALSE(link.IsLinkUp());
    auto frame = std::make_unique<FrameRequest>();
    frame->clientId = transport;
    frame->destination = 1;
    frame->data = {1};
    EXPECT_EQ(link.QueueFrame(std::move(frame)), l2err::kLinkDown);

    // Nothing under the port's name: the asks are refused, several connect
    // periods pass, and the closed device is left alone.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(devicesMutex);
      return refused > 10 * static_cast<int>(round + 1);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * s.TimeBetweenConnectAttempts));
    EXPECT_EQ(current->watch->usedAfterClose.load(), 0);
    EXPECT_TRUE(link.DeviceLost());
    EXPECT_EQ(inbox.Count(MSG_LINK_INDICATION, LINK_UP), round + 1);

    Line& next = later[round];
    {
      std::lock_guard lock(devicesMutex);
      nextDevice = makeLine(next);
    }
    next.peer->AnswerConnect();
    ASSERT_TRUE(inbox.WaitLinkUp(round + 2));
    EXPECT_FALSE(link.DeviceLost());
    {
      std::lock_guard lock(devicesMutex);
      EXPECT_EQ(opens, static_cast<int>(round + 1));
    }
    // Both ways work on the new device: a frame of the transport goes out
    // and is acknowledged, one of the controller is delivered.
    frame = std::make_unique<FrameRequest>();
    frame->clientId = transport;
    frame->requestId = static_cast<std::uint32_t>(100 + round);
    frame->destination = 1;
    frame->data = {0x5A, static_cast<std::uint8_t>(round)};
    ASSERT_EQ(link.QueueFrame(std::move(frame)), 0u);
    const Bytes sent = next.peer->ReadFrame();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent[4], 0x5A);
    const std::uint8_t sequence = sent[1] & 0x1F;
    next.peer->Write({0x02, static_cast<std::uint8_t>(0x40 + sequence), static_cast<std::uint8_t>(0x42 + sequence)});
    ASSERT_TRUE(inbox.WaitFor([&](const std::vector<LinkMessage>& all) {
      for (const auto& m : all) {
        if (m.kind == MSG_SEND_RESULT && m.requestId == static_cast<std::int32_t>(100 + round)) {
          return m.value == SEND_ACKED;
        }
      }
      return false;
    }));
    next.peer->SendFrame(next.peer->next_, 0x21, 0x21, {static_cast<std::uint8_t>(round)});
    ASSERT_TRUE(inbox.WaitCount(MSG_FRAME_RECEIVED, 0, round + 1));
    current = &next;
  }
  done.store(true);
  for (auto& t : askers) t.join();

  // Lost once more and never reopened: closing does not wait for a line.
  current->line->HangUp();
  ASSERT_TRUE(inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, later.size() + 1));
  ASSERT_TRUE(Eventually([&] { return link.DeviceLost(); }));
  EXPECT_EQ(link.Reopen(), l2err::kNoSuchPort);
  link.Close();
  EXPECT_EQ(link.Reopen(), l2err::kNotInitialised);
}

}  // namespace
}  // namespace kvo::linkserver
