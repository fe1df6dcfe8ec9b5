// The link layer against the controller emulator over a pseudo-terminal,
// opened by port number through the registry's port map.

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/linkserver/l2/CL2.h"
#include "kvo/registry/Registry.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using emulator::Answer;
using emulator::ControllerEmulator;
using emulator::Direction;
using emulator::EmulatorOptions;
using emulator::Fault;
using emulator::FrameView;
using emulator::RecordedFrame;
using emulator::SendOutcome;
using test::Inbox;
using Bytes = std::vector<std::uint8_t>;
using ::testing::IsEmpty;

constexpr int kPort = 3;

struct Rig {
  explicit Rig(const Settings& settings, EmulatorOptions options = {}) : emulator(options), link(settings, table) {
    EXPECT_TRUE(emulator.ok());
    EXPECT_TRUE(kvo::reg::SetPortDevice(kPort, emulator.SlavePath()));
    EXPECT_EQ(link.Open(kPort, &queue), 0u);
    EXPECT_EQ(link.RegisterTransport(&transport), 0u);
  }
  ~Rig() { EXPECT_THAT(emulator.Violations(), IsEmpty()); }

  // A frame from the transport to receiver 1 (link address 0x21).
  std::uint32_t Queue(Bytes data, std::uint32_t requestId, std::int32_t backoffRetries = 0,
                      std::int32_t backoffTime = 0) {
    auto r = std::make_unique<FrameRequest>();
    r->clientId = transport;
    r->requestId = requestId;
    r->destination = 1;
    r->data = std::move(data);
    r->backoffRetries = backoffRetries;
    r->backoffTime = backoffTime;
    return link.QueueFrame(std::move(r));
  }

  std::int32_t ResultOf(std::uint32_t requestId, std::chrono::milliseconds timeout = 10s) {
    std::int32_t result = 0;
    inbox.WaitFor(
        [&](const std::vector<LinkMessage>& all) {
          for (const auto& m : all) {
            if (m.kind == MSG_SEND_RESULT && m.requestId == static_cast<std::int32_t>(requestId)) {
              result = m.value;
              return true;
            }
          }
          return false;
        },
        timeout);
    return result;
  }

  ControllerEmulator emulator;  // outlives the link, which holds its line
  PortStatusTable table;
  LinkMessageQueue queue;
  Inbox inbox{queue};
  CL2 link;
  std::uint32_t transport = 0;
};

// The link commands the link server sent, each once however often it was
// written.
std::vector<RecordedFrame> Commands(const ControllerEmulator& emu, int command) {
  std::vector<RecordedFrame> out;
  for (const auto& f : emu.Received()) {
    if (f.command() != command) continue;
    if (!out.empty() && out.back().sequence() == f.sequence()) continue;
    out.push_back(f);
  }
  return out;
}

std::vector<RecordedFrame> DataFrames(const ControllerEmulator& emu) {
  std::vector<RecordedFrame> out;
  for (const auto& f : emu.Received()) {
    if (!f.isShort && f.destination != 0x20) out.push_back(f);
  }
  return out;
}

TEST(CL2EmulatorTest, ConnectsAtThePreferredRate) {
  struct Case {
    std::int32_t preferred;
    std::uint32_t controllerMax;
    std::uint32_t rate;
    std::vector<std::uint8_t> codes;  // bit-rate commands sent
  } cases[] = {
      {9600, 57600, 9600, {}},
      {19200, 57600, 19200, {1}},
      {38400, 57600, 38400, {2}},
      {57600, 57600, 57600, {3}},
      {115200, 115200, 57600, {3}},  // negotiates like 57600
      {57600, 19200, 19200, {3, 2, 1}},
      {57600, 9600, 9600, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    Settings s = test::FastSettings();
    s.PreferredBitRate = c.preferred;
    EmulatorOptions o;
    o.maxBitRate = c.controllerMax;
    o.controllerType = 3;
    o.version = {4, 3, 2, 1};
    o.versionExtra = 7;
    Rig rig(s, o);
    ASSERT_TRUE(rig.inbox.WaitLinkUp());
    EXPECT_EQ(rig.link.BitRate(), c.rate);
    EXPECT_TRUE(rig.emulator.WaitUntil([&] { return rig.emulator.Rate() == c.rate; }, 5s));
    EXPECT_EQ(rig.emulator.LinkServerRate(), c.rate) << "the rate set on the device";
    EXPECT_EQ(rig.link.Statistics()[kStatBitRate], c.rate);
    std::vector<std::uint8_t> codes;
    for (const auto& f : Commands(rig.emulator, LC_BITRATE)) codes.push_back(f.data.at(1));
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(rig.emulator.ConnectParameters(), rig.link.ConnectParameters());
    EXPECT_EQ(rig.link.Info(), (ControllerInfo{3, 4, 3, 2, 1, 7}));
    // Traffic flows at the new rate.
    ASSERT_EQ(rig.Queue({1, 2, 3}, 1), 0u);
    EXPECT_EQ(rig.ResultOf(1), SEND_ACKED);
  }
}

// The keep-alive counts ticks of the clock the test moves: it goes out
// after L2_NoActivityTime of silence from the controller, and every frame
// from the controller starts the silence again.
TEST(CL2EmulatorTest, KeepAliveGoesOutAfterSilenceOnly) {
  test::ManualClockScope clock;
  Settings s = test::FastSettings();
  s.PreferredBitRate = 9600;  // no rate switch: the link comes up without the clock
  s.L2_NoActivityTime = 800;
  s.KVO_NoActivityTimeOffset = 2000;
  Rig rig(s);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  auto keepAlives = [&] { return Commands(rig.emulator, LC_KEEPALIVE).size(); };
  auto noneFor = [&](std::size_t n) { return !rig.emulator.WaitUntil([&] { return keepAlives() > n; }, 300ms); };

  // A frame from the controller half-way through the period starts it
  // again.
  ASSERT_TRUE(clock.AdvanceAndSettle(400ms));
  const auto acknowledged = rig.link.Statistics()[kStatAcknowledged];
  rig.emulator.Send(0x21, 0x21, {0x42});
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return rig.link.Statistics()[kStatAcknowledged] > acknowledged; }, 10s));
  ASSERT_TRUE(clock.AdvanceAndSettle(700ms));
  EXPECT_TRUE(noneFor(0)) << "the controller's frame did not count as activity";
  clock.Advance(100ms);
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return keepAlives() == 1; }, 10s));

  // The silence after a keep-alive is counted from it.
  clock.Advance(700ms);
  EXPECT_TRUE(noneFor(1));
  clock.Advance(100ms);
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return keepAlives() == 2; }, 10s));

  clock.Advance(700ms);
  EXPECT_TRUE(noneFor(2));
  clock.Advance(100ms);
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return keepAlives() == 3; }, 10s));
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_DOWN), 0u);
}

TEST(CL2EmulatorTest, SilentControllerLinkDownThenReconnectAt9600) {
  Settings s = test::FastSettings();
  s.L2_NoActivityTime = 600;
  s.KVO_NoActivityTimeOffset = 400;  // the controller gives up after 1 s
  Rig rig(s);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  ASSERT_EQ(rig.link.BitRate(), 57600u);

  rig.emulator.SetSilent(true);
  for (std::uint32_t id : {1u, 2u, 3u}) ASSERT_EQ(rig.Queue({static_cast<std::uint8_t>(id)}, id), 0u);
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(rig.ResultOf(id), SEND_LINK_LOST) << id;
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 1));
  EXPECT_FALSE(rig.link.IsLinkUp());
  EXPECT_EQ(rig.Queue({4}, 4), l2err::kLinkDown);
  EXPECT_TRUE(rig.emulator.WaitUntil([&] { return rig.emulator.LinkServerRate() == 9600; }, 5s));
  EXPECT_TRUE(rig.emulator.WaitUntil([&] { return rig.emulator.Rate() == 9600; }, 5s));

  const std::size_t before = rig.emulator.ReceivedCount();
  rig.emulator.SetSilent(false);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(2));
  EXPECT_EQ(rig.link.BitRate(), 57600u);
  const auto all = rig.emulator.Received();
  const RecordedFrame* reconnect = nullptr;
  for (std::size_t i = before; i < all.size() && !reconnect; ++i) {
    if (all[i].command() == LC_CONNECT) reconnect = &all[i];
  }
  ASSERT_NE(reconnect, nullptr);
  EXPECT_EQ(reconnect->linkServerRate, 9600u);
  const auto st = rig.link.Statistics();
  EXPECT_EQ(st[kStatLinkUps], 2u);
  EXPECT_GE(st[kStatGivenUp], 1u);
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_DOWN), 1u);
}

// A frame answered with back-off goes out again after its back-off time,
// counted in ticks of the clock the test moves.
TEST(CL2EmulatorTest, ABackedOffFrameWaitsItsTicks) {
  test::ManualClockScope clock;
  Settings s = test::FastSettings();
  s.PreferredBitRate = 9600;
  Rig rig(s);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  rig.emulator.ScriptAnswers({Answer::Backoff, Answer::Ack});
  ASSERT_EQ(rig.Queue({0xB1}, 11, 3, 300), 0u);
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return DataFrames(rig.emulator).size() == 1; }, 10s));
  // Tick by tick until it goes out again: never before the third (later
  // when the answer is taken in after the first ticks).
  int ticks = 0;
  while (DataFrames(rig.emulator).size() == 1 && ticks < 20) {
    ASSERT_TRUE(clock.AdvanceAndSettle(100ms));
    ++ticks;
    rig.emulator.WaitUntil([&] { return DataFrames(rig.emulator).size() > 1; }, 50ms);
  }
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(rig.ResultOf(11), SEND_ACKED);
  const auto frames = DataFrames(rig.emulator);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].sequence(), frames[1].sequence());
}

TEST(CL2EmulatorTest, BackoffBusyAndRejectAsScripted) {
  Rig rig(test::FastSettings());
  ASSERT_TRUE(rig.inbox.WaitLinkUp());

  // Two back-offs, then taken: sent three times, each under a new
  // sequence number, the back-off time apart.
  rig.emulator.ScriptAnswers({Answer::Backoff, Answer::Backoff, Answer::Ack});
  ASSERT_EQ(rig.Queue({0xB1}, 11, 3, 300), 0u);
  EXPECT_EQ(rig.ResultOf(11), SEND_ACKED);
  auto frames = DataFrames(rig.emulator);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NE(frames[0].sequence(), frames[1].sequence());
  EXPECT_NE(frames[1].sequence(), frames[2].sequence());

  struct Case {
    const char* what;
    Answer answer;
    std::int32_t retries;
    std::int32_t result;
  } cases[] = {
      {"back-off without retries left", Answer::Backoff, 1, SEND_BACKOFF_SPENT},
      {"busy", Answer::Busy, 3, SEND_BUSY},
      {"reject", Answer::Reject, 3, SEND_REJECTED},
  };
  std::uint32_t id = 20;
  for (const auto& c : cases) {
    const std::size_t sent = DataFrames(rig.emulator).size();
    rig.emulator.ScriptAnswers({c.answer});
    ASSERT_EQ(rig.Queue({static_cast<std::uint8_t>(id)}, id, c.retries, 300), 0u);
    EXPECT_EQ(rig.ResultOf(id), c.result) << c.what;
    EXPECT_EQ(DataFrames(rig.emulator).size(), sent + 1) << c.what << ": written once";
    ++id;
  }
  // A controller that stays busy.
  rig.emulator.SetDefaultAnswer(Answer::Busy);
  for (std::uint32_t i = 30; i < 33; ++i) ASSERT_EQ(rig.Queue({1}, i, 2, 100), 0u);
  for (std::uint32_t i = 30; i < 33; ++i) EXPECT_EQ(rig.ResultOf(i), SEND_BUSY);
  EXPECT_EQ(rig.emulator.DeliveredCount(), 1u);
}

TEST(CL2EmulatorTest, DuplicatesAreAcknowledgedAndNotDelivered) {
  Rig rig(test::FastSettings());
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  // The first answer in each direction is lost on the line, so the frame
  // it answered comes again under the same sequence number.
  auto lost = std::make_shared<std::atomic<int>>(0);
  rig.emulator.SetFaultRule([lost](const FrameView& v) -> std::optional<Fault> {
    if (!v.isShort) return std::nullopt;
    const int bit = v.direction == Direction::ToController ? 1 : 2;
    if (lost->fetch_or(bit) & bit) return std::nullopt;
    return Fault{Fault::DropFrame};
  });

  const auto ticket = rig.emulator.Send(0x21, 0x21, {0xD1});
  ASSERT_TRUE(rig.emulator.WaitUntil([&] { return rig.emulator.OutcomeCount(SendOutcome::Acked) == 1; }, 10s));
  EXPECT_EQ(rig.emulator.Outcomes().at(ticket - 1).writes, 2);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, 1));

  ASSERT_EQ(rig.Queue({0xD2}, 5), 0u);
  EXPECT_EQ(rig.ResultOf(5), SEND_ACKED);
  EXPECT_EQ(rig.emulator.Duplicates(), 1u);
  EXPECT_EQ(rig.emulator.DeliveredCount(), 1u);

  EXPECT_EQ(rig.inbox.Of(MSG_FRAME_RECEIVED).size(), 1u);
  const auto st = rig.link.Statistics();
  EXPECT_EQ(st[kStatRepeated], 1u);
  EXPECT_EQ(st[kStatRetransmissions], 1u);
  EXPECT_EQ(st[kStatAcknowledged], 2u);
}

// Where a byte can change without touching the framing: a data byte that
// is neither a framing byte nor escaped.
std::optional<std::size_t> QuietPosition(std::span<const std::uint8_t> f, std::uint64_t n) {
  std::vector<std::size_t> positions;
  bool escaped = false;
  for (std::size_t i = 4; i + 2 < f.size(); ++i) {
    if (escaped) {
      escaped = false;
      continue;
    }
    if (f[i] == 0x10) {
      escaped = true;
      continue;
    }
    if (f[i] != 0x02 && f[i] != 0x03) positions.push_back(i);
  }
  if (positions.empty()) return std::nullopt;
  return positions[(n * 7) % positions.size()];
}

Bytes Payload(std::uint32_t index, std::uint32_t& seed) {
  Bytes p = {0x55, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0, 0};
  const std::size_t extra = 8 + index % 40;
  for (std::size_t i = 0; i < extra; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint8_t b = static_cast<std::uint8_t>(seed >> 16);
    // Plenty of bytes that need stuffing.
    p.push_back(i % 5 == 0 ? std::uint8_t{0x02} : i % 7 == 0 ? std::uint8_t{0x10} : b);
  }
  return p;
}

std::uint32_t IndexOf(const Bytes& p) { return p.size() >= 3 ? p[1] | p[2] << 8 : 0xFFFFFFFF; }

TEST(CL2EmulatorTest, ThousandFramesEachWayThroughCorruptionAndLoss) {
  Settings s = test::FastSettings();
  s.L2_RetransmissionTime = 250;
  EmulatorOptions o;
  o.ackTimeout = 300ms;
  Rig rig(s, o);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());

  // One byte changed in every twentieth data frame and another twentieth
  // lost, in both directions; a changed byte is caught by the checksum.
  rig.emulator.SetFaultRule([](const FrameView& v) -> std::optional<Fault> {
    if (v.isShort) return std::nullopt;
    if (v.index % 20 == 3) {
      if (auto k = QuietPosition(v.bytes, v.index)) return Fault{Fault::CorruptByte, *k};
    }
    if (v.index % 20 == 13) return Fault{Fault::DropFrame};
    return std::nullopt;
  });

  constexpr std::uint32_t kFrames = 1000;
  std::uint32_t seedUp = 1, seedDown = 2;
  std::vector<Bytes> up, down;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    up.push_back(Payload(i, seedUp));
    down.push_back(Payload(i, seedDown));
    rig.emulator.Send(0x21, 0x21, down.back());
    ASSERT_EQ(rig.Queue(up.back(), i + 1), 0u);
  }
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_SEND_RESULT, SEND_ACKED, kFrames, 240s))
      << rig.inbox.Count(MSG_SEND_RESULT, SEND_ACKED);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, kFrames, 240s))
      << rig.inbox.Count(MSG_FRAME_RECEIVED, 0);
  ASSERT_TRUE(
      rig.emulator.WaitUntil([&] { return rig.emulator.OutcomeCount(SendOutcome::Acked) == kFrames; }, 60s));

  // Complete, in order, once.
  const auto got = rig.inbox.Of(MSG_FRAME_RECEIVED);
  ASSERT_EQ(got.size(), kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(got[i].data, down[i]) << "frame " << i << " arrived as " << IndexOf(got[i].data);
  }
  const auto delivered = rig.emulator.Delivered();
  ASSERT_EQ(delivered.size(), kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(delivered[i].data, up[i]) << "frame " << i << " arrived as " << IndexOf(delivered[i].data);
  }
  EXPECT_EQ(rig.inbox.Count(MSG_SEND_RESULT, SEND_ACKED), kFrames);
  const auto st = rig.link.Statistics();
  EXPECT_GE(st[kStatRetransmissions], kFrames / 20);
  EXPECT_GE(st[kStatChecksumErrors], 1u);
  EXPECT_EQ(st[kStatGivenUp], 0u);
}

TEST(CL2EmulatorTest, StatisticsAndPortStatusCountWhatHappened) {
  EmulatorOptions o;
  o.controllerType = 2;
  o.version = {5, 6, 7, 8};
  Rig rig(test::FastSettings(), o);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  auto entry = rig.table.Get(kPort);
  EXPECT_EQ(entry.linkUp, 1);
  EXPECT_EQ(entry.info, (ControllerInfo{2, 5, 6, 7, 8, 0}));

  // The next three writes of a frame are lost: four writes in all.
  for (std::uint64_t skip : {0u, 1u, 2u}) rig.emulator.InjectFault(Direction::ToController, {Fault::DropFrame}, skip);
  ASSERT_EQ(rig.Queue({0x61}, 1), 0u);
  EXPECT_EQ(rig.ResultOf(1), SEND_ACKED);

  // From the controller: a frame with a short frame inside, one with a
  // wrong checksum, a bad short frame, one for no one, one too long.
  rig.emulator.SendRaw({0x02, 0x3A, 0x21, 0x21, 0x41, 0x02, 0x45, 0x47, 0x42, 0x03, 0x04});
  rig.emulator.SendRaw({0x02, 0x3B, 0x21, 0x21, 0x41, 0x03, 0x00});
  rig.emulator.SendRaw({0x02, 0x45, 0x00});
  rig.emulator.Send(0x5F, 0x21, {1});
  rig.emulator.Send(0x21, 0x21, Bytes(1025, 0x33));
  ASSERT_TRUE(rig.emulator.WaitUntil(
      [&] {
        return rig.emulator.OutcomeCount(SendOutcome::Rejected) == 1 &&
               rig.emulator.OutcomeCount(SendOutcome::Busy) == 1;
      },
      10s));
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, 1));

  const auto st = rig.link.Statistics();
  const LinkStatistics expected = {
      1,           // link up
      2,           // controller type
      1,           // link came up once
      3, 0,        // retransmissions, given up
      0,           // repeated
      1, 1, 1,     // short frames: between frames, bad, inside a frame
      1, 1, 0, 1,  // acknowledged, rejected, -, busy
      1,           // wrong checksum
      57600,       // bit rate
      2, 1, 0,     // second, third, fourth retransmissions
  };
  EXPECT_EQ(st, expected);

  ManagementReply r;
  ASSERT_EQ(rig.link.Management(rig.transport, GET_STATISTICS, &r), 0u);
  ASSERT_EQ(r.data.size(), 72u);
  for (std::size_t i = 0; i < 18; ++i) {
    const std::uint32_t v = r.data[4 * i] | r.data[4 * i + 1] << 8 | r.data[4 * i + 2] << 16 |
                            static_cast<std::uint32_t>(r.data[4 * i + 3]) << 24;
    EXPECT_EQ(v, st[i]) << i;
  }

  rig.link.Close();
  entry = rig.table.Get(kPort);
  EXPECT_EQ(entry.linkUp, 0);
}

TEST(CL2EmulatorTest, DamagedFramesFromTheControllerAreResent) {
  EmulatorOptions o;
  o.ackTimeout = 400ms;
  Rig rig(test::FastSettings(), o);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  struct Case {
    const char* what;
    Fault fault;
  } cases[] = {
      {"a pause of more than 100 ms inside the frame", {Fault::Gap, 6, 0, 250ms}},
      {"a stray DLE before it", {Fault::StrayByte, 0, 0x10}},
      {"a stray ETX before it", {Fault::StrayByte, 0, 0x03}},
      {"a changed data byte", {Fault::CorruptByte, 5}},
      {"a lost data byte", {Fault::DropByte, 6}},
      {"a lost checksum", {Fault::DropByte, 8}},
  };
  std::size_t delivered = 0;
  for (const auto& c : cases) {
    rig.emulator.InjectFault(Direction::FromController, c.fault);
    const auto ticket = rig.emulator.Send(0x21, 0x21, {0x71, 0x72, 0x73});
    ASSERT_TRUE(rig.emulator.WaitUntil(
        [&] { return rig.emulator.Outcomes().at(ticket - 1).result != SendOutcome::Pending; }, 10s))
        << c.what;
    const auto outcome = rig.emulator.Outcomes().at(ticket - 1);
    EXPECT_EQ(outcome.result, SendOutcome::Acked) << c.what;
    EXPECT_EQ(outcome.writes, 2) << c.what;
    ++delivered;
    ASSERT_TRUE(rig.inbox.WaitCount(MSG_FRAME_RECEIVED, 0, delivered)) << c.what;
    EXPECT_EQ(rig.inbox.Count(MSG_FRAME_RECEIVED, 0), delivered) << c.what << ": once";
  }
}

TEST(CL2EmulatorTest, BootCodeConnectAndReset) {
  Settings s = test::FastSettings();
  s.L2_NoActivityTime = 500;
  s.KVO_NoActivityTimeOffset = 500;
  EmulatorOptions o;
  o.controllerType = 0;
  o.bootCodeType = 1;
  o.bootCodeVersion = {9, 8, 7, 6};
  Rig rig(s, o);
  std::uint32_t client = 0;
  ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(2));
  ASSERT_EQ(rig.link.Info()[0], 0);

  ManagementReply r;
  ASSERT_EQ(rig.link.Management(client, CONNECT_BOOTCODE, &r), 0u);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 2));  // both users
  ASSERT_TRUE(rig.inbox.WaitLinkUp(4));
  EXPECT_EQ(rig.link.Info(), (ControllerInfo{1, 9, 8, 7, 6, 0}));
  EXPECT_TRUE(rig.emulator.BootCodeMode());
  EXPECT_GE(Commands(rig.emulator, LC_CONNECT_BOOTCODE).size(), 2u) << "the request and the connect";
  EXPECT_EQ(rig.link.BitRate(), 57600u);

  // Already in the boot code: only the state is reported, to the caller.
  ASSERT_EQ(rig.link.Management(client, CONNECT_BOOTCODE, &r), 0u);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(5));
  EXPECT_EQ(rig.inbox.Of(MSG_LINK_INDICATION).back().clientId, client);
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_DOWN), 2u);

  // Reset: down once the reset frame is out, back in the application after
  // the controller's restart, connected at 9600 first.
  const std::size_t before = rig.emulator.ReceivedCount();
  ASSERT_EQ(rig.link.Management(client, RESET_CONTROLLER, &r), 0u);
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 4));
  ASSERT_TRUE(rig.inbox.WaitLinkUp(7, 20s));
  EXPECT_EQ(rig.link.Info()[0], 0);
  EXPECT_FALSE(rig.emulator.BootCodeMode());
  EXPECT_EQ(Commands(rig.emulator, LC_RESET).size(), 1u);
  const auto all = rig.emulator.Received();
  const RecordedFrame* connect = nullptr;
  for (std::size_t i = before; i < all.size() && !connect; ++i) {
    if (all[i].command() == LC_CONNECT) connect = &all[i];
  }
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->linkServerRate, 9600u);
  EXPECT_EQ(rig.inbox.Count(MSG_LINK_INDICATION, LINK_DOWN), 4u) << "one link down per user for the reset";
}

// The users hear of a reset only once its frame is on the line, and the
// port does not close under a reset still on its way: a user that leaves
// at the news (or at once) must not keep the controller in its boot code.
TEST(CL2EmulatorTest, ResetFrameGoesOutBeforeTheUsersHearOrThePortCloses) {
  for (const bool closeAtOnce : {false, true}) {
    SCOPED_TRACE(closeAtOnce ? "closed at once" : "link down awaited");
    Rig rig(test::FastSettings());
    std::uint32_t client = 0;
    ASSERT_EQ(rig.link.RegisterClient(&client), 0u);
    ASSERT_TRUE(rig.inbox.WaitLinkUp(2));
    ManagementReply r;
    ASSERT_EQ(rig.link.Management(client, RESET_CONTROLLER, &r), 0u);
    EXPECT_EQ(rig.Queue({1}, 1), l2err::kLinkDown) << "no frame is taken after the reset";
    EXPECT_EQ(rig.link.Management(client, RESET_CONTROLLER, &r), l2err::kLinkDown);
    if (closeAtOnce) {
      rig.link.Close();
    } else {
      ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 2));
    }
    EXPECT_EQ(Commands(rig.emulator, LC_RESET).size(), 1u);
    EXPECT_TRUE(rig.emulator.WaitUntil([&] { return !rig.emulator.Connected(); }, 5s)) << "the controller restarts";
  }
}

// A device that hangs up takes the link down at once, not when the next
// keep-alive (a minute away here) finds no answer.
TEST(CL2EmulatorTest, HangUpBringsTheLinkDown) {
  Settings s = test::FastSettings();
  s.L2_NoActivityTime = 60000;
  Rig rig(s);
  ASSERT_TRUE(rig.inbox.WaitLinkUp());
  rig.emulator.HangUp();
  ASSERT_TRUE(rig.inbox.WaitCount(MSG_LINK_INDICATION, LINK_DOWN, 1, 30s));
  EXPECT_EQ(rig.Queue({1}, 1), l2err::kLinkDown);
  rig.link.Close();  // returns: no thread hangs on the dead line
}

// At 9600 bit/s a long frame is on the line for over a second: the wait
// for its acknowledgement starts only when it has been sent.
TEST(CL2EmulatorTest, LongFramesAt9600AreAcknowledgedOnTheirFirstWrite) {
  Settings s;
  s.PreferredBitRate = 9600;
  s.L2_NoActivityTime = 60000;
  EmulatorOptions o;
  o.pace = true;
  Rig rig(s, o);
  ASSERT_TRUE(rig.inbox.WaitLinkUp(1, 20s));
  Bytes block(1024, 0x55);
  for (std::size_t i = 0; i < block.size(); i += 97) block[i] = 0x10;  // stuffed: the frame grows
  ASSERT_EQ(rig.Queue(block, 1), 0u);
  ASSERT_EQ(rig.Queue(block, 2), 0u);
  const auto ticket = rig.emulator.Send(0x21, 0x21, block);
  EXPECT_EQ(rig.ResultOf(1, 20s), SEND_ACKED);
  EXPECT_EQ(rig.ResultOf(2, 20s), SEND_ACKED);
  ASSERT_TRUE(rig.emulator.WaitUntil(
      [&] { return rig.emulator.Outcomes().at(ticket - 1).result != SendOutcome::Pending; }, 20s));
  EXPECT_EQ(rig.emulator.Outcomes().at(ticket - 1).result, SendOutcome::Acked);
  EXPECT_EQ(rig.emulator.Outcomes().at(ticket - 1).writes, 1);
  EXPECT_EQ(rig.link.Statistics()[kStatRetransmissions], 0u);
  EXPECT_EQ(DataFrames(rig.emulator).size(), 2u);
}

TEST(CL2EmulatorTest, OpenErrors) {
  ControllerEmulator emu;
  ASSERT_TRUE(kvo::reg::SetPortDevice(5, emu.SlavePath()));
  ASSERT_TRUE(kvo::reg::SetPortDevice(6, "/nonexistent/tty"));
  const Settings s = test::FastSettings();
  PortStatusTable table;
  LinkMessageQueue q;

  CL2 first(s, table);
  std::uint32_t id = 0;
  EXPECT_EQ(first.RegisterClient(&id), l2err::kNotInitialised);
  ASSERT_EQ(first.Open(5, &q), 0u);
  EXPECT_EQ(first.Open(5, &q), l2err::kNotInitialised) << "opened twice";

  CL2 second(s, table);
  EXPECT_EQ(second.Open(5, &q), l2err::kPortInUse);
  EXPECT_EQ(second.RegisterClient(&id), l2err::kPortInUse) << "the last error";

  CL2 missing(s, table);
  EXPECT_EQ(missing.Open(6, &q), l2err::kNoSuchPort);
}

}  // namespace
}  // namespace kvo::linkserver
