/*
 * Runs CBootConnection through whole exchanges against an in-process fake and checks what it
 * sends, stores, logs and shows. The fixture joins the pieces: a management handler answers status
 * and boot-code requests from plain members, a responder passes each datagram to the test's script
 * and delivers the script's answers as indications, and a recording host keeps boxes, log lines
 * and progress. Exchanges need boot-code mode, so a test connects and raises the link first, then
 * sets the script, starts an exchange and compares the code bytes sent. Waiting advances a manual
 * clock, so timeouts take no real time.
 */
#include "kvo/fwloader/BootConnection.h"

#include <gtest/gtest.h>

#include "kvo/fakes/FakeKvo.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/sys/Clock.h"

namespace kvo::fwloader {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kvo::fakes::Confirm;
using kvo::fakes::DataRequestCall;
using kvo::fakes::FakeKvo;
namespace gate = kvo::gate;
using namespace std::chrono_literals;

// The main window as the connection sees it: what it was asked to show.
class RecordingHost : public BootHost {
 public:
  explicit RecordingHost(kvo::sys::ManualClock& clock) : clock_(clock) {}
  void Message(const std::string& text, const std::string& caption) override {
    boxes.push_back(caption + ": " + text);
  }
  // Kept apart from `boxes`, so a test can tell a posted box from one shown directly.
  void PostMessageBox(const std::string& text, const std::string& caption) override {
    std::lock_guard lock(mutex);
    posted.push_back(caption + ": " + text);
  }
  void Log(const std::string& line) override { log.push_back(line); }
  // Time runs on while the loader waits, so a 15-second wait ends at once.
  void Pump() override {
    ++pumps;
    // Half a second per call, so a 15-second wait ends after about 30 pumps.
    clock_.Advance(500ms);
  }
  void SetProgressRange(Bar bar, int maximum) override { (bar == Bar::Backup ? backupMax : downloadMax) = maximum; }
  void SetProgress(Bar bar, int position) override { (bar == Bar::Backup ? backupPos : downloadPos) = position; }

  // Compares whole lines, so the expected text must match to the last blank, as in "Hresult= 0".
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  std::mutex mutex;
  std::vector<std::string> boxes, posted, log;
  int pumps = 0;
  // -1 means never set, which a test can tell from a progress of 0.
  int backupMax = -1, backupPos = -1, downloadMax = -1, downloadPos = -1;

 private:
  kvo::sys::ManualClock& clock_;
};

// Builds the text in the form Message records it, always with the error caption. Both parts come
// through Text, so the expectation follows the table's wording.
std::string Box(const char* key) { return Text("IDS_MB_ERR_CAPTION") + ": " + Text(key); }

// kvogate's fake with a boot code behind it: the script answers each
// datagram with the indications the controller sends back.
class BootConnectionTest : public ::testing::Test {
 protected:
  using Script = std::function<std::vector<Bytes>(const Bytes& request)>;

  BootConnectionTest() : host(clock), connection(host) {
    // Installs the manual clock for the whole process, so the loader's time and the ticks read by
    // the tests come from the same source. The lambdas below read the fixture's members at the
    // time of each call; a test changes the fake's behaviour by assigning to them, even after
    // connecting.
    kvo::sys::SetClock(&clock);
    kvo().SetManagementHandler([this](LONG command, FakeKvo::ManagementReply& reply) {
      if (command == gate::CONNECT_STATUS) {
        reply.result = linkUp ? gate::LINK_UP : gate::LINK_DOWN;
        // Controller data goes out only with the link up, and its first byte is the type the
        // boot-mode cases vary.
        if (linkUp) {
          reply.dataType = gate::kDataControllerInfo;
          reply.data = {controllerType, 1, 0, 0, 2, 0};
        }
        return statusResult;
      }
      // Requests other than these two, the controller reset among them, succeed.
      return command == gate::CONNECT_BOOTCODE ? bootResult : HRESULT(S_OK);
    });
    kvo().SetResponder([this](const DataRequestCall& call) -> std::optional<Confirm> {
      // Without a script a datagram gets neither an answer nor a confirm.
      if (!script) return std::nullopt;
      const auto answers = script(call.data);
      // The script has run by now, but its answers are dropped with the confirm, so the request
      // looks entirely unheard.
      if (!confirm) return std::nullopt;
      // The answers are handed over before the confirm is returned, so the connection has to cope
      // with an answer that is there ahead of its confirm.
      for (const auto& a : answers) kvo().SendDataIndication(2, a);
      return Confirm{};
    });
  }
  // Runs before the members are destroyed, so the global clock pointer is cleared while `clock`
  // still exists.
  ~BootConnectionTest() override { kvo::sys::SetClock(nullptr); }

  FakeKvo& kvo() { return server.kvo(); }

  // Registered, with the boot code answering.
  void ConnectInBootMode() {
    // A failed ASSERT leaves only this helper, not the calling test, which would go on outside
    // boot-code mode.
    ASSERT_EQ(connection.ConnectPort(3), S_OK);
    kvo().LinkUp(1, {1, 0, 0, 2});
    ASSERT_EQ(connection.State(), COM_KVO_BOOTCODE_MODE);
  }

  // The code bytes of the datagrams sent so far.
  std::vector<int> SentCodes() const {
    std::vector<int> codes;
    // A datagram without bytes appears as -1, so it cannot pass for a code.
    for (const auto& r : kvo_->Requests()) codes.push_back(r.data.empty() ? -1 : r.data[0]);
    return codes;
  }

  // The order of the members matters: host refers to clock and connection to host, and destruction
  // runs backwards, so the connection goes first while everything it uses still exists.
  kvo::sys::ManualClock clock;
  kvo::fakes::FakeLinkServer server;
  // SentCodes is const and cannot call the non-const kvo(), so it goes through this pointer.
  FakeKvo* kvo_ = &server.kvo();
  RecordingHost host;
  CBootConnection connection;
  Script script;
  bool confirm = true;
  bool linkUp = true;
  BYTE controllerType = 3;
  HRESULT statusResult = S_OK, bootResult = S_OK;
};

// ---- connecting ---------------------------------------------------------------------

TEST_F(BootConnectionTest, ConnectRegistersAndFollowsTheLinkIndications) {
  ASSERT_EQ(connection.ConnectPort(4), S_OK);
  EXPECT_EQ(server.pool().ports, std::vector<LONG>{4});
  EXPECT_EQ(connection.State(), COM_CONNECTED);
  EXPECT_TRUE(kvo().HasCallback());
  EXPECT_TRUE(host.Logged("CreateInstance() Hresult= 0"));
  // Id 7 is what the fake hands out; later tests look for the same number among the removed
  // clients.
  EXPECT_TRUE(host.Logged("Client_Add() Hresult= 0 ClientId =7"));

  kvo().LinkUp(3, {3, 1, 0, 7});
  EXPECT_EQ(connection.State(), COM_KVO_ONLINE_NORMAL_MODE);
  kvo().LinkDown();
  EXPECT_EQ(connection.State(), COM_CONNECTED);
  kvo().LinkUp(1, {1, 0, 0, 2});
  EXPECT_EQ(connection.State(), COM_KVO_BOOTCODE_MODE);
  // A terminal program cannot be updated: the state stays, a box says so.
  kvo().LinkUp(0, {6, 1, 0, 0});
  EXPECT_EQ(connection.State(), COM_KVO_BOOTCODE_MODE);
  ASSERT_EQ(host.posted.size(), 1u);
  // The version in the text comes from the first two bytes of the indication, 6 and 1.
  EXPECT_EQ(host.posted[0], "Message: KVO Controller can Not be updated via Firmware Loader, KVO Controller Version 6.1");
}

TEST_F(BootConnectionTest, FirstIndicationDuringRegistrationIsKept) {
  // The indication arrives inside the registration call, before ConnectPort returns. Setting the
  // state to connected afterwards would lose it, and no second indication follows to repair that.
  kvo().SetOnAdd([this] { kvo().LinkUp(1, {1, 0, 0, 2}); });
  ASSERT_EQ(connection.ConnectPort(1), S_OK);
  EXPECT_EQ(connection.State(), COM_KVO_BOOTCODE_MODE);
}

TEST_F(BootConnectionTest, PortErrorsShowTheDriverMessage) {
  const std::pair<HRESULT, const char*> cases[] = {
      {gate::CommandFailed_PortInUse, "IDS_MB_23_TEXT"},  {gate::CommandFailed_PortInvalid, "IDS_MB_22_TEXT"},
      {gate::CommandFailed_PortOpen, "IDS_MB_21_TEXT"},   {gate::CommandFailed_DriverInit, "IDS_MB_20_TEXT"},
      {gate::CommandFailed_ResourcesLow, "IDS_MB_24_TEXT"}, {E_FAIL, "IDS_MB_19_TEXT"},
  };
  // The same connection goes through every failure in turn, so each one must leave it able to try
  // again. The last case has no message of its own and falls to the one for unknown errors.
  for (const auto& [hr, key] : cases) {
    server.pool().failure = hr;
    host.boxes.clear();
    EXPECT_EQ(connection.ReconnectPort(2), hr);
    EXPECT_EQ(connection.State(), COM_CREATED);
    EXPECT_EQ(host.boxes, std::vector<std::string>{Box(key)});
  }
  // Once the port opens, the same connection registers.
  server.pool().failure = 0;
  EXPECT_EQ(connection.ReconnectPort(2), S_OK);
  EXPECT_EQ(connection.State(), COM_CONNECTED);
}

TEST_F(BootConnectionTest, RefusedRegistrationShowsTheDriverConnectionMessage) {
  // The port itself opens here and only the registration fails, which has its own message and
  // leaves the state at created, not connected.
  kvo().SetAddResult(gate::CommandFailed_ClientNotRegistered);
  EXPECT_EQ(connection.ConnectPort(1), gate::CommandFailed_ClientNotRegistered);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Box("IDS_MB_18_TEXT")});
  EXPECT_EQ(connection.State(), COM_CREATED);
}

TEST_F(BootConnectionTest, ReconnectRemovesTheClientFirst) {
  ASSERT_EQ(connection.ConnectPort(1), S_OK);
  ASSERT_EQ(connection.ReconnectPort(2), S_OK);
  // The client of the first connection is removed exactly once, although the second port is a
  // different one.
  EXPECT_EQ(kvo().RemovedClients(), std::vector<LONG>{7});
  EXPECT_EQ(server.pool().ports, (std::vector<LONG>{1, 2}));
  EXPECT_EQ(connection.Port(), 2);
}

// One row gives the link and controller as the fake reports them, the results of the two requests,
// and then what the call must return, ask for and show.
struct BootModeCase {
  const char* name;
  bool linkUp;
  BYTE controllerType;
  bool bootCodeState;  // the state is boot-code mode already
  HRESULT statusResult, bootResult;
  HRESULT expected;
  bool bootCodeAsked;
  const char* box;
};

TEST_F(BootConnectionTest, ConnectBootCodeModeSwitchesOnlyARunningApplication) {
  const BootModeCase cases[] = {
      {"application running", true, 3, false, S_OK, S_OK, S_OK, true, nullptr},
      {"no link", false, 0, false, S_OK, S_OK, S_OK, true, nullptr},
      {"boot code already", true, 1, true, S_OK, S_OK, S_OK, false, nullptr},
      {"terminal program", true, 0, false, S_OK, S_OK, -1, false, "IDS_MB_17_TEXT"},
      {"status fails", true, 3, false, gate::CommandFailed_ClientNotRegistered, S_OK,
       gate::CommandFailed_ClientNotRegistered, false, nullptr},
      {"boot connect fails", true, 3, false, S_OK, gate::CommandFailed_DriverBusy, gate::CommandFailed_DriverBusy, true,
       "IDS_MB_16_TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reconnecting puts the state back to connected, so a case does not inherit boot-code mode
    // from the one before.
    ASSERT_EQ(connection.ReconnectPort(1), S_OK);
    if (c.bootCodeState) kvo().LinkUp(1, {1, 0, 0, 2});
    linkUp = c.linkUp;
    controllerType = c.controllerType;
    statusResult = c.statusResult;
    bootResult = c.bootResult;
    host.boxes.clear();
    // The fake's list of commands grows over all cases; this index finds the first command of the
    // call under test.
    const auto before = kvo().ManagementCommands().size();
    EXPECT_EQ(connection.ConnectBootCodeMode(), c.expected);
    const auto commands = kvo().ManagementCommands();
    EXPECT_EQ(commands[before], gate::CONNECT_STATUS);
    // Looks at the last command. When the switch must not happen, the status request is still the
    // last one, so the comparison is false.
    EXPECT_EQ(commands.back() == gate::CONNECT_BOOTCODE, c.bootCodeAsked);
    EXPECT_EQ(host.boxes, c.box ? std::vector<std::string>{Box(c.box)} : std::vector<std::string>{});
  }
}

TEST_F(BootConnectionTest, KillResetsTheControllerAndTakesEverythingDown) {
  ConnectInBootMode();
  connection.KillComObject();
  // The reset is the last management request, so nothing else is asked of the controller once it
  // restarts.
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::RESET_CONTROLLER);
  EXPECT_EQ(kvo().RemovedClients(), std::vector<LONG>{7});
  EXPECT_EQ(connection.State(), COM_NONE);
  EXPECT_TRUE(host.Logged("KillComObject() Management_Request RESET CONTROLLER:  KVO RESET SUCCESS"));
  // A later indication changes nothing.
  kvo().LinkUp(1, {1, 0, 0, 2});
  EXPECT_EQ(connection.State(), COM_NONE);
}

// ---- firmware download ----------------------------------------------------------------

// A boot code that takes every block; `nak` refuses one block number once.
std::vector<Bytes> DownloadAnswers(const Bytes& r, int nak = 0) {
  // An acknowledgement is the request's code plus 32: 16 gives 48, 17 gives 49, 18 gives 50 and 19
  // gives 51. A refusal repeats the request's own code with a reason behind it. The function keeps
  // no state, so refusing a block just once is up to the script that passes `nak`.
  switch (r[0]) {
    case boot::FWDownload_CMD: return {{48}};
    // r[1] is the low byte of the block number. Numbers start at 1, so the default of 0 refuses
    // nothing in these short downloads.
    case boot::FWDownloadBlock_CMD: return {r[1] == nak ? Bytes{17, 9} : Bytes{49}};
    case boot::FWDownloadCancel_CMD: return {{50}};
    case boot::FWDownloadFinished_CMD: return {{51}};
    default: return {};
  }
}

TEST_F(BootConnectionTest, DownloadSendsEveryRecordAndFinishes) {
  ConnectInBootMode();
  // The empty third record is deliberate: it must still be sent, as a block with a number and no
  // data.
  connection.EditBuffers([](FirmwareBuffers& b) { b.downloadStore = {{0xAA}, {0x01, 0x02}, {}}; });
  script = [](const Bytes& r) { return DownloadAnswers(r); };
  EXPECT_TRUE(connection.DownloadFirmare());
  const auto requests = kvo().Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].data, Bytes{16});
  // Code 17, then the block number with its low byte first, then the record's bytes.
  EXPECT_EQ(requests[1].data, (Bytes{17, 1, 0, 0xAA}));
  EXPECT_EQ(requests[2].data, (Bytes{17, 2, 0, 0x01, 0x02}));
  EXPECT_EQ(requests[3].data, (Bytes{17, 3, 0}));
  EXPECT_EQ(requests[4].data, Bytes{19});
  for (const auto& r : requests) {
    EXPECT_EQ(r.rxId, 2);
    EXPECT_EQ(r.l7ResponseRequired, 0);
    EXPECT_EQ(r.requestId, 0);
  }
  // Progress counts the 3 records, not the 5 datagrams.
  EXPECT_EQ(host.downloadMax, 3);
  EXPECT_EQ(host.downloadPos, 3);
  EXPECT_TRUE(host.Logged("Send FWDownloadBlock_CMD No2"));
  EXPECT_TRUE(host.Logged("Receive DownloadFirmare FWDownloadFinshed ACK"));
}

TEST_F(BootConnectionTest, RefusedBlockIsCancelledAndSentAgain) {
  ConnectInBootMode();
  connection.EditBuffers([](FirmwareBuffers& b) { b.downloadStore = {{1}, {2}, {3}}; });
  bool refused = false;
  script = [&](const Bytes& r) {
    // True only for the first sending of block 2; `refused` lives in the test, so the second
    // sending is accepted.
    const bool refuse = r[0] == boot::FWDownloadBlock_CMD && r[1] == 2 && !refused;
    refused = refused || refuse;
    return DownloadAnswers(r, refuse ? 2 : 0);
  };
  EXPECT_TRUE(connection.DownloadFirmare());
  // Start, block 1, block 2 refused, cancel, block 2 again, block 3, finish. Block 1 is not
  // repeated, so the download resumes at the refused block and does not start over.
  EXPECT_EQ(SentCodes(), (std::vector<int>{16, 17, 17, 18, 17, 17, 19}));
  EXPECT_EQ(kvo().Requests()[4].data, (Bytes{17, 2, 0, 2}));
  EXPECT_TRUE(host.Logged("Receive DownloadFirmare FWDownloadBlock NAK NAK_REASON:9"));
  EXPECT_EQ(host.downloadPos, 3);
  EXPECT_FALSE(connection.DownloadLeftIncomplete());
}

// A record the controller keeps refusing is never skipped: after two more
// tries the update fails, and the controller holds part of a firmware.
TEST_F(BootConnectionTest, RecordRefusedThreeTimesEndsTheDownload) {
  ConnectInBootMode();
  connection.EditBuffers([](FirmwareBuffers& b) { b.downloadStore = {{1}, {2}, {3}}; });
  script = [](const Bytes& r) {
    return r[0] == boot::FWDownloadBlock_CMD && r[1] == 2 ? std::vector<Bytes>{{17, 9}} : DownloadAnswers(r);
  };
  EXPECT_FALSE(connection.DownloadFirmare());
  // Block 2 goes out three times, each followed by a cancel. Block 3 and the finish never follow,
  // so the controller is not told that the firmware is complete.
  EXPECT_EQ(SentCodes(), (std::vector<int>{16, 17, 17, 18, 17, 18, 17, 18}));
  EXPECT_TRUE(connection.DownloadLeftIncomplete());
}

// `sent` lists the code bytes expected from this case alone; a null `box` means that the failure
// shows no message box.
struct FailingDownload {
  const char* name;
  std::function<std::vector<Bytes>(const Bytes&)> answers;
  std::vector<int> sent;
  const char* box;
};

TEST_F(BootConnectionTest, DownloadFailsOnRefusalsAndUnexpectedAnswers) {
  const FailingDownload cases[] = {
      {"finish refused", [](const Bytes& r) { return r[0] == 19 ? std::vector<Bytes>{{19, 4}} : DownloadAnswers(r); },
       {16, 17, 19}, nullptr},
      {"start refused", [](const Bytes& r) { return std::vector<Bytes>{{16, 1}}; }, {16}, "IDS_MB_15_TEXT"},
      {"unknown answer", [](const Bytes&) { return std::vector<Bytes>{{99}}; }, {16}, "IDS_MB_15_TEXT"},
      {"block acknowledgement to the start", [](const Bytes&) { return std::vector<Bytes>{{49}}; }, {16}, nullptr},
      {"finished acknowledgement too early",
       [](const Bytes& r) { return r[0] == 17 ? std::vector<Bytes>{{51}} : DownloadAnswers(r); }, {16, 17}, nullptr},
  };
  // Connected once for all cases, so a failed download must also leave the connection fit for the
  // next one.
  ConnectInBootMode();
  connection.EditBuffers([](FirmwareBuffers& b) { b.downloadStore = {{1}}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up over the cases, so the codes counted here are cut off below before
    // comparing.
    const auto before = kvo().Requests().size();
    host.boxes.clear();
    script = c.answers;
    EXPECT_FALSE(connection.DownloadFirmare());
    auto codes = SentCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(codes, c.sent);
    EXPECT_EQ(host.boxes, c.box ? std::vector<std::string>{Box(c.box)} : std::vector<std::string>{});
  }
}

TEST_F(BootConnectionTest, NothingIsSentOutsideBootCodeMode) {
  ASSERT_EQ(connection.ConnectPort(1), S_OK);
  kvo().LinkUp(3, {3, 1, 0, 7});
  // This script would accept a download, so the failures below come from the state and not from
  // missing answers.
  script = [](const Bytes& r) { return DownloadAnswers(r); };
  EXPECT_FALSE(connection.DownloadFirmare());
  EXPECT_FALSE(connection.UploadFirmare());
  EXPECT_FALSE(connection.UploadFirmareHeader());
  EXPECT_FALSE(connection.DownloadFirmareHeader());
  EXPECT_FALSE(connection.UploadProductionData());
  EXPECT_TRUE(kvo().Requests().empty());
  EXPECT_TRUE(host.Logged("DownloadFirmare NOT in BOOTCODE MODE COM_STATUS:3"));
}

TEST_F(BootConnectionTest, RefusedDatagramEndsTheExchange) {
  ConnectInBootMode();
  // The call itself is refused, so there is no confirm to wait for; zero pumps show that the
  // exchange ended without waiting.
  kvo().SetDataRequestResult(gate::CommandFailed_LinkDown);
  EXPECT_FALSE(connection.DownloadFirmare());
  EXPECT_TRUE(host.Logged("DownloadFirmare Data_Request HRESULT:" + std::to_string(gate::CommandFailed_LinkDown)));
  EXPECT_EQ(host.pumps, 0);
}

TEST_F(BootConnectionTest, ExchangeEndsFifteenSecondsAfterAMissingConfirmOrAnswer) {
  ConnectInBootMode();
  // Never confirmed.
  script = [](const Bytes&) { return std::vector<Bytes>{}; };
  confirm = false;
  auto start = kvo::sys::TickCount();
  EXPECT_FALSE(connection.UploadProductionData());
  EXPECT_TRUE(host.Logged("UploadProductionData WaitCallbackDataConfirm TIMEOUT"));
  auto waited = kvo::sys::TickCount() - start;
  // The clock moves in 500 ms steps, so the wait may overshoot; the upper bound leaves room for
  // two steps.
  EXPECT_GE(waited, 15000u);
  EXPECT_LT(waited, 16000u);
  // Confirmed but never answered.
  confirm = true;
  // Measured anew: with the confirm in, the wait for the answer has 15 seconds of its own.
  start = kvo::sys::TickCount();
  EXPECT_FALSE(connection.UploadProductionData());
  EXPECT_TRUE(host.Logged("UploadProductionData WaitCallbackDataIndication TIMEOUT"));
  waited = kvo::sys::TickCount() - start;
  EXPECT_GE(waited, 15000u);
  EXPECT_LT(waited, 16000u);
  // Timeouts are only logged, with no message box in either case.
  EXPECT_TRUE(host.boxes.empty());
}

// ---- backup ---------------------------------------------------------------------------

// A boot code that uploads `blocks` (numbered from 1) after FWUpload_CMD.
struct UploadingBootCode {
  std::vector<Bytes> blocks;
  int refusals = 0;               // FWUpload_CMD refused this often first
  std::vector<int> numbers;       // the block numbers it sends (default 1, 2, ...)
  std::size_t next = 0;

  Bytes Block(std::size_t i) const {
    const int n = numbers.empty() ? static_cast<int>(i + 1) : numbers[i];
    // Low byte first, like the download: number 258 would go out as 2, 1.
    Bytes b{21, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    b.insert(b.end(), blocks[i].begin(), blocks[i].end());
    return b;
  }
  std::vector<Bytes> operator()(const Bytes& r) {
    switch (r[0]) {
      case boot::FWUpload_CMD: {
        if (refusals > 0) {
          --refusals;
          return {{20, 3}};
        }
        // 67 * 3 + 5 is 206, sent low byte first as 206, 0, 0, 0. The size is the same whatever
        // `blocks` holds; the test that checks the progress range expects 3 from it.
        const std::uint32_t size = 67 * 3 + 5;
        // Block 0 leaves together with the size, so the first acknowledgement has to fetch block
        // 1.
        next = 1;
        return {{52, size & 0xFF, (size >> 8) & 0xFF, 0, 0}, Block(0)};
      }
      case boot::FWUploadBlock_ACK:
        // Each acknowledgement releases one block; once they are used up, 23 announces the end.
        if (next < blocks.size()) return {Block(next++)};
        return {{23}};
      default:
        return {};
    }
  }
};

TEST_F(BootConnectionTest, BackupTakesTheBlocksInOrder) {
  ConnectInBootMode();
  UploadingBootCode controller;
  controller.blocks = {{0x0A, 0x1B}, {0xFF}, {}};
  script = std::ref(controller);
  EXPECT_TRUE(connection.UploadFirmare());
  // One request, an acknowledgement for each of the three blocks, then 55 in reply to the end. The
  // fake answers nothing to 55, so the backup must succeed without waiting for more.
  EXPECT_EQ(SentCodes(), (std::vector<int>{20, 53, 53, 53, 55}));
  EXPECT_EQ(connection.ReadBuffers([](const FirmwareBuffers& b) { return b.uploadStore; }),
            (std::vector<Record>{{0x0A, 0x1B}, {0xFF}, {}}));
  EXPECT_EQ(host.backupMax, 3);
  EXPECT_EQ(host.backupPos, 3);
}

TEST_F(BootConnectionTest, RefusedUploadIsAskedAgain) {
  ConnectInBootMode();
  UploadingBootCode controller;
  controller.blocks = {{1}};
  controller.refusals = 2;
  script = std::ref(controller);
  EXPECT_TRUE(connection.UploadFirmare());
  // Two refusals lead to two further requests; no cancel is sent in between, unlike in a refused
  // download block.
  EXPECT_EQ(SentCodes(), (std::vector<int>{20, 20, 20, 53, 55}));
  EXPECT_TRUE(host.Logged("Receive Upload Firmware NAK NAK_Reason:3"));
}

TEST_F(BootConnectionTest, UploadRefusedForeverEndsAfterItsRepetitions) {
  ConnectInBootMode();
  script = [](const Bytes&) { return std::vector<Bytes>{{20, 1}}; };
  EXPECT_FALSE(connection.UploadFirmare());
  // The first request plus kUploadRepeats repetitions, so a controller that keeps refusing cannot
  // hold the loader forever.
  EXPECT_EQ(kvo().Requests().size(), static_cast<std::size_t>(CBootConnection::kUploadRepeats + 1));
}

TEST_F(BootConnectionTest, BlockOfAnotherNumberIsAcknowledgedButNotKept) {
  ConnectInBootMode();
  // Block 1, then block 1 again, then block 2.
  UploadingBootCode controller;
  controller.blocks = {{1}, {9}, {2}};
  // The second block carries number 1 again with other data. It is acknowledged, which keeps the
  // transfer moving, but its 9 must not reach the store.
  controller.numbers = {1, 1, 2};
  script = std::ref(controller);
  EXPECT_TRUE(connection.UploadFirmare());
  EXPECT_EQ(SentCodes(), (std::vector<int>{20, 53, 53, 53, 55}));
  EXPECT_EQ(connection.ReadBuffers([](const FirmwareBuffers& b) { return b.uploadStore; }),
            (std::vector<Record>{{1}, {2}}));
  EXPECT_TRUE(host.posted.empty());
}

// A block from beyond the one expected: the one between was lost, and the
// backup fails as a transfer, whatever else came.
TEST_F(BootConnectionTest, BackupWithABlockMissingFails) {
  ConnectInBootMode();
  UploadingBootCode controller;
  controller.blocks = {{1}, {3}};
  // After block 1 the connection expects 2 and gets 3. It acknowledges to the end all the same, as
  // the codes below show, and then reports the failure.
  controller.numbers = {1, 3};
  script = std::ref(controller);
  EXPECT_FALSE(connection.UploadFirmare());
  EXPECT_EQ(SentCodes(), (std::vector<int>{20, 53, 53, 55}));
  EXPECT_TRUE(host.boxes.empty());
}

// kvogate gone: the call fails as its connection ended, the link counts as
// down, and the next connect starts a new kvogate (a new pool).
TEST_F(BootConnectionTest, GateGoneIsNotedAndTheNextConnectStartsANewOne) {
  ConnectInBootMode();
  kvo().SetDataRequestResult(RPC_E_DISCONNECTED);
  EXPECT_FALSE(connection.UploadFirmareHeader());
  EXPECT_TRUE(connection.GateLost());
  // The state falls from boot-code mode back to connected, as after a link-down indication, and no
  // box appears.
  EXPECT_EQ(connection.State(), COM_CONNECTED);
  EXPECT_TRUE(host.boxes.empty());

  kvo().SetDataRequestResult(S_OK);
  // Counts the creations so far, so the checks below see how many new ones each reconnect causes.
  const auto created = std::count(host.log.begin(), host.log.end(), "CreateInstance() Hresult= 0");
  ASSERT_EQ(connection.ReconnectPort(3), S_OK);
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "CreateInstance() Hresult= 0"), created + 1);
  EXPECT_FALSE(connection.GateLost());
  EXPECT_EQ(connection.State(), COM_CONNECTED);

  // Found gone only when the port is asked for: a new one is started at
  // once; one that is gone as well is a failure without a driver message.
  server.pool().failure = RPC_E_DISCONNECTED;
  EXPECT_EQ(connection.ReconnectPort(3), RPC_E_DISCONNECTED);
  // Still counted from `created`: one creation by the earlier reconnect and one more here. The new
  // one is gone as well, and the call then gives up instead of trying on.
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "CreateInstance() Hresult= 0"), created + 2);
  EXPECT_TRUE(host.boxes.empty());
  server.pool().failure = 0;
  EXPECT_EQ(connection.ReconnectPort(3), S_OK);
  EXPECT_EQ(connection.State(), COM_CONNECTED);
}

TEST_F(BootConnectionTest, BackupFailsOnUnexpectedAnswers) {
  ConnectInBootMode();
  script = [](const Bytes&) { return std::vector<Bytes>{{77}}; };
  EXPECT_FALSE(connection.UploadFirmare());
  EXPECT_EQ(host.boxes, std::vector<std::string>{Box("IDS_MB_14_TEXT")});
  // The size without the first block: the wait for it runs out.
  script = [](const Bytes&) { return std::vector<Bytes>{{52, 67, 0, 0, 0}}; };
  // The announced size alone does not make a backup: the first block has to follow, and its
  // absence ends in a timeout.
  EXPECT_FALSE(connection.UploadFirmare());
  EXPECT_TRUE(host.Logged("UploadFirmare FWUploadBlock_CMD Receive TIMEOUT"));
}

// ---- header and production data ---------------------------------------------------------

TEST_F(BootConnectionTest, HeaderAndProductionDataComeIntoTheirBuffers) {
  ConnectInBootMode();
  script = [](const Bytes& r) -> std::vector<Bytes> {
    if (r[0] == boot::FWHUploadREQ) return {{58, '[', 'P', ']', '\r', '\n'}};
    // One code byte and 256 bytes of data.
    Bytes pd(257, 0);
    pd[0] = 44;
    pd[4] = '2';
    pd[256] = 0x5A;
    return {pd};
  };
  EXPECT_TRUE(connection.UploadFirmareHeader());
  EXPECT_EQ(connection.HeaderText(), "[P]\r\n");
  EXPECT_TRUE(connection.UploadProductionData());
  // The code byte is not stored, so the byte at 4 in the message is at 3 in the buffer, and the
  // one at 256 is the last, at 255.
  EXPECT_EQ(connection.ProductionData()[3], '2');
  EXPECT_EQ(connection.ProductionData()[255], 0x5A);
  EXPECT_EQ(SentCodes(), (std::vector<int>{26, 12}));
}

TEST_F(BootConnectionTest, HeaderDownloadSendsTheWholeBuffer) {
  ConnectInBootMode();
  connection.EditBuffers([](FirmwareBuffers& b) { b.header[0] = 'H'; });
  script = [](const Bytes&) { return std::vector<Bytes>{{56}}; };
  EXPECT_TRUE(connection.DownloadFirmareHeader());
  const auto sent = kvo().Requests().at(0).data;
  // The code byte plus all 512 bytes of the header buffer, although only its first character is
  // set.
  ASSERT_EQ(sent.size(), 513u);
  EXPECT_EQ(sent[0], 24);
  EXPECT_EQ(sent[1], 'H');
}

struct RefusalCase {
  const char* name;
  std::function<bool(CBootConnection&)> exchange;
  Bytes answer;
  const char* box;  // nullptr: none
};

// The unknown answers are acknowledgements that belong to another exchange: 44 answers a
// production data request (12 + 32) and 58 a header upload (26 + 32). An exchange must therefore
// check for its own code and not accept just any acknowledgement. A refusal repeats the code of
// the request and is told apart from these by its own message, or by none for the header download.
TEST_F(BootConnectionTest, RefusalsAndUnknownAnswersOfTheSingleExchanges) {
  auto header = [](CBootConnection& c) { return c.UploadFirmareHeader(); };
  auto headerDown = [](CBootConnection& c) { return c.DownloadFirmareHeader(); };
  auto pd = [](CBootConnection& c) { return c.UploadProductionData(); };
  const RefusalCase cases[] = {
      {"no firmware", header, {26, 1}, "IDS_MB_25_TEXT"},
      {"header upload: unknown", header, {44}, "IDS_MB_12_TEXT"},
      {"header refused", headerDown, {24, 2}, nullptr},
      {"header download: unknown", headerDown, {58}, "IDS_MB_13_TEXT"},
      {"no serial number", pd, {12, 1}, "IDS_MB_27_TEXT"},
      {"production data: unknown", pd, {58}, "IDS_MB_28_TEXT"},
  };
  ConnectInBootMode();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.boxes.clear();
    script = [&](const Bytes&) { return std::vector<Bytes>{c.answer}; };
    EXPECT_FALSE(c.exchange(connection));
    EXPECT_EQ(host.boxes, c.box ? std::vector<std::string>{Box(c.box)} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kvo::fwloader
