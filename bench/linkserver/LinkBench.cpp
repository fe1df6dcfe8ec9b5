// The serial link layer against the controller emulator on a
// pseudo-terminal.
//
// Throughput: 1020-byte blocks over a line paced at 9600 to 57600 bit/s,
// each way, as a ratio to the wire bound (the time the block's frame and
// its acknowledgement take on the line at 10 bits a byte).
//
// Exchange: on a line without pacing, the time from queuing a short frame
// to its acknowledgement (and the other way round): the link server's own
// time per exchange plus the emulator's.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/linkserver/l2/CL2.h"
#include "kvo/registry/Registry.h"
#include "kvo/serial/TtyPort.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using kvo::emulator::ControllerEmulator;
using kvo::emulator::EmulatorOptions;
using kvo::emulator::SendOutcome;
namespace ls = kvo::linkserver;

// Report works out the payload as blocks times this constant, not from the data sent, so both
// throughput benchmarks must send blocks of exactly this size.
constexpr std::size_t kBlock = 1020;
constexpr int kPort = 1;

// Each call advances the caller's generator, so a fixed seed gives the same run of blocks, and the
// same number of stuffed bytes, every time.
Bytes Block(std::mt19937& random) {
  Bytes b(kBlock);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

// Bytes on the line for one block: its frame (6 bytes around the data,
// one DLE before every framing byte) and the 3-byte acknowledgement.
std::size_t WireBytes(const Bytes& data) {
  std::size_t n = 6 + 3 + data.size();
  // The comparison adds 1 for each byte that needs a DLE. A block without any counts 6 + 3 + 1020
  // = 1029 bytes; one holding 0x10 twice counts 1031.
  for (auto b : data) n += b == 0x02 || b == 0x03 || b == 0x10;
  return n;
}

// Joins an emulator and a CL2 link over the emulator's pseudo-terminal. The link reports through
// queue_, which only Wait empties, on the caller's thread, so the counters need no lock. Check
// ok() before using it: the constructor reports a failed opening or a missing link-up only there.
class Link {
 public:
  Link(std::uint32_t rate, bool paced) {
    EmulatorOptions o;
    o.pace = paced;
    o.maxBitRate = rate;
    emulator_ = std::make_unique<ControllerEmulator>(o);
    ls::Settings s;
    s.PreferredBitRate = static_cast<std::int32_t>(rate);
    s.L2_NoActivityTime = 60000;  // no keep-alives in the measurements
    link_ = std::make_unique<ls::CL2>(s, table_);
    std::uint32_t opened;
    if (paced) {
      // The port is opened by number in this branch, so its device has to be entered before Open.
      kvo::reg::SetPortDevice(kPort, emulator_->SlavePath());
      opened = link_->Open(kPort, &queue_);
    } else {
      // Without pacing the line takes no time: no line timing either.
      kvo::serial::OpenOptions options;
      options.lineTiming = kvo::serial::OpenOptions::LineTiming::Off;
      auto r = kvo::serial::OpenDevice(emulator_->SlavePath(), options);
      opened = link_->Open(kPort, std::move(r.port), &queue_);
    }
    // Queue sends with transport_ as the client id, so this comes before any frame is queued.
    link_->RegisterTransport(&transport_);
    ok_ = opened == 0 && Wait([&] { return ups_ > 0; }, 30s);
  }

  bool ok() const { return ok_; }
  ControllerEmulator& emulator() { return *emulator_; }
  ls::CL2& link() { return *link_; }

  bool Queue(const Bytes& data) {
    auto r = std::make_unique<ls::FrameRequest>();
    r->clientId = transport_;
    r->requestId = ++requests_;
    r->destination = 1;
    r->data = data;
    return link_->QueueFrame(std::move(r)) == 0;
  }

  // Waits until `n` more frames were acknowledged; false on any other
  // outcome or at the time-out.
  bool WaitAcked(std::size_t n, std::chrono::milliseconds timeout) {
    // acked_ moves only inside Wait, so an acknowledgement arriving between Queue and this call is
    // still in queue_ and counts towards the target. With acked_ at 1 after a warm-up and n = 8,
    // the target is 9.
    const std::size_t target = acked_ + n;
    return Wait([&] { return acked_ >= target; }, timeout) && failed_ == 0;
  }

  std::size_t received() const { return received_; }

 private:
  template <class Pred>
  bool Wait(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (auto& m : queue_.TakeAll()) {
        if (m.kind == ls::MSG_LINK_INDICATION && m.value == ls::LINK_UP) ++ups_;
        if (m.kind == ls::MSG_FRAME_RECEIVED) ++received_;
        // Any result other than SEND_ACKED counts as a failure. failed_ is never reset, so one
        // failure makes this and every later wait return false.
        if (m.kind == ls::MSG_SEND_RESULT) (m.value == ls::SEND_ACKED ? acked_ : failed_)++;
      }
      // Tested after the queue is emptied and before the deadline, so messages already there count
      // even when the time has run out.
      if (failed_ || done()) return !failed_;
      const auto left = deadline - Clock::now();
      if (left <= 0ns) return false;
      // Rounded up, so that 0.4 ms left waits 1 ms rather than 0 and the loop does not spin. A
      // wake-up may bring other messages, hence the loop.
      queue_.event().Wait(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
  }

  ls::PortStatusTable table_;
  ls::LinkMessageQueue queue_;
  std::unique_ptr<ControllerEmulator> emulator_;  // outlives the link
  std::unique_ptr<ls::CL2> link_;
  std::uint32_t transport_ = 0;
  std::uint32_t requests_ = 0;
  std::size_t ups_ = 0, acked_ = 0, failed_ = 0, received_ = 0;
  bool ok_ = false;
};

// About eight seconds of line time per measurement.
std::size_t BlocksFor(std::uint32_t rate) { return std::max<std::size_t>(6, rate / 1200); }

void Report(benchmark::State& state, std::uint32_t rate, std::size_t blocks, std::size_t wireBytes,
            Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double payload = static_cast<double>(blocks * kBlock);
  // Payload over the line time of all wire bytes. For 8 blocks without stuffing at 9600, 8160 /
  // 8.575 s = about 952 bytes/s; a run of 9 s then has a ratio of about 0.95.
  const double bound = payload / (static_cast<double>(wireBytes) * 10.0 / rate);
  state.counters["payload_Bps"] = payload / seconds;
  state.counters["bound_Bps"] = bound;
  state.counters["ratio"] = payload / seconds / bound;
}

void BM_ThroughputToController(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  Link link(rate, true);
  if (!link.ok()) return state.SkipWithError("no link");
  std::mt19937 random(rate);
  const std::size_t blocks = BlocksFor(rate);
  std::vector<Bytes> data;
  std::size_t wire = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    data.push_back(Block(random));
    wire += WireBytes(data.back());
  }
  // One block goes through before the clock starts, so the timed part begins on a link that has
  // already carried a frame.
  if (!link.Queue(data[0]) || !link.WaitAcked(1, 30s)) return state.SkipWithError("warm-up failed");
  Clock::duration elapsed{};
  for (auto _ : state) {
    const auto start = Clock::now();
    // All blocks are queued at once, so the link need not wait for this thread between frames. A
    // refused block is never acknowledged and shows up as the time-out below.
    for (const auto& d : data) link.Queue(d);
    if (!link.WaitAcked(blocks, 120s)) return state.SkipWithError("blocks not acknowledged");
    elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  Report(state, rate, blocks, wire, elapsed);
  state.counters["retransmissions"] = link.link().Statistics()[ls::kStatRetransmissions];
}

// Completion is read from the emulator's outcomes, not from the link's messages, which stay in
// queue_ because nothing calls Wait here.
void BM_ThroughputFromController(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  Link link(rate, true);
  if (!link.ok()) return state.SkipWithError("no link");
  auto& emu = link.emulator();
  std::mt19937 random(rate + 1);
  const std::size_t blocks = BlocksFor(rate);
  std::vector<Bytes> data;
  std::size_t wire = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    data.push_back(Block(random));
    wire += WireBytes(data.back());
  }
  auto acked = [&] { return emu.OutcomeCount(SendOutcome::Acked); };
  emu.Send(0x21, 0x21, data[0]);
  if (!emu.WaitUntil([&] { return acked() == 1; }, 30s)) return state.SkipWithError("warm-up failed");
  Clock::duration elapsed{};
  for (auto _ : state) {
    // The outcome count runs on from the warm-up, so each pass measures from its own starting
    // value.
    const std::size_t before = acked();
    const auto start = Clock::now();
    for (const auto& d : data) emu.Send(0x21, 0x21, d);
    if (!emu.WaitUntil([&] { return acked() == before + blocks; }, 120s)) {
      return state.SkipWithError("blocks not acknowledged");
    }
    elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  Report(state, rate, blocks, wire, elapsed);
  int resent = 0;
  // Counts the writes after a frame's first: one written 3 times adds 2. The warm-up block is
  // included.
  for (const auto& o : emu.Outcomes()) resent += o.writes - 1;
  state.counters["resent"] = resent;
}

void BM_ExchangeToController(benchmark::State& state) {
  Link link(57600, false);
  if (!link.ok()) return state.SkipWithError("no link");
  // 0x5A is not a framing byte, so the payload gets no DLE.
  const Bytes small(16, 0x5A);
  for (auto _ : state) {
    link.Queue(small);
    if (!link.WaitAcked(1, 10s)) return state.SkipWithError("not acknowledged");
  }
  state.counters["retransmissions"] = link.link().Statistics()[ls::kStatRetransmissions];
}

void BM_ExchangeFromController(benchmark::State& state) {
  Link link(57600, false);
  if (!link.ok()) return state.SkipWithError("no link");
  auto& emu = link.emulator();
  const Bytes small(16, 0x5A);
  std::size_t sent = 0;
  for (auto _ : state) {
    emu.Send(0x21, 0x21, small);
    // The emulator's count covers the whole run, so it is compared with the total sent, one frame
    // being under way at a time.
    ++sent;
    if (!emu.WaitUntil([&] { return emu.OutcomeCount(SendOutcome::Acked) == sent; }, 10s)) {
      return state.SkipWithError("not acknowledged");
    }
  }
}

// One pass already takes seconds of line time. Report also uses only the last pass's time, so more
// iterations would not be averaged in its counters.
BENCHMARK(BM_ThroughputToController)
    ->Arg(9600)->Arg(19200)->Arg(38400)->Arg(57600)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ThroughputFromController)
    ->Arg(9600)->Arg(19200)->Arg(38400)->Arg(57600)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// Real time, because the thread mostly sleeps while the exchange runs and its CPU time would miss
// that.
BENCHMARK(BM_ExchangeToController)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_ExchangeFromController)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // A registry of its own: the port map entry must not touch the user's.
  std::string dir = (std::filesystem::temp_directory_path() / "kvo-bench-registry-XXXXXX").string();
  // mkdtemp writes the final name into dir itself, which the environment entry and the removal at
  // the end then use.
  if (!::mkdtemp(dir.data())) return 1;
  ::setenv("HALMOR_REGISTRY_DIR", dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
