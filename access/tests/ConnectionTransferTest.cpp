// A transfer connection as its worker sees it: kvogate's callbacks queued
// in order, nothing of a connection given up reaching the next one, waits
// ended by the cancel event or the process clock; and the transfers'
// records, progress and gzip command lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "kvo/access/ConnectionTransfer.h"
#include "kvo/access/UpDownloadManager.h"
#include "kvo/sys/Clock.h"

namespace kvo::access::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const Bytes kData{7, 8, 9};

struct Opened {
  ConnectionTransfer transfer{0x601};
  LONG tag = 0;
  Opened() {
    tag = transfer.Begin();
    std::optional<LONG> closeLate;
    transfer.OnConnectConfirm(tag, 5, 0, Bytes{0x27, 1}, &closeLate);
  }
  std::optional<TransferRecord> Next() {
    bool cancelled = false;
    return transfer.Next(nullptr, 0ms, &cancelled);
  }
};

TEST(ConnectionTransfer, EventsOfTheOpenConnectionQueueInOrder) {
  Opened o;
  EXPECT_TRUE(o.transfer.open());
  EXPECT_EQ(o.transfer.connectionId(), 5);
  EXPECT_TRUE(o.transfer.OnConnectionEvent(TransferEvent::DataIndication, 5, 0, kData));
  EXPECT_FALSE(o.transfer.OnConnectionEvent(TransferEvent::DataIndication, 6, 0, kData));  // another connection
  EXPECT_TRUE(o.transfer.OnConnectionEvent(TransferEvent::DisconnectIndication, 5, 0, Bytes{21}));
  std::vector<TransferEvent> kinds;
  while (auto r = o.Next()) kinds.push_back(r->kind);
  EXPECT_THAT(kinds, ElementsAre(TransferEvent::ConnectConfirm, TransferEvent::DataIndication,
                                 TransferEvent::DisconnectIndication));
  EXPECT_FALSE(o.transfer.open());
}

TEST(ConnectionTransfer, NothingOfAConnectionGivenUpReachesTheNextOne) {
  ConnectionTransfer transfer(0x601);
  const LONG first = transfer.Begin();
  transfer.Abandon(nullptr, 0);  // the connect was given up (cancelled)
  const LONG second = transfer.Begin();
  EXPECT_NE(first, second);
  EXPECT_EQ(first & 0xFFFF, 0x601);

  // The first connect's confirm comes late: not taken, but named for
  // closing so the object closes that connection again.
  std::optional<LONG> closeLate;
  EXPECT_TRUE(transfer.OnConnectConfirm(first, 3, 0, {}, &closeLate));
  EXPECT_EQ(closeLate, 3);
  // A confirm of another object's request id is not this transfer's.
  closeLate.reset();
  EXPECT_FALSE(transfer.OnConnectConfirm(0x602, 3, 0, {}, &closeLate));
  EXPECT_FALSE(closeLate);
  // Before its own confirm the new connect takes no connection event,
  // however its id looks.
  EXPECT_FALSE(transfer.OnConnectionEvent(TransferEvent::DisconnectConfirm, 0, 0, {}));
  EXPECT_TRUE(transfer.OnConnectConfirm(second, 3, 0, {}, &closeLate));
  EXPECT_FALSE(closeLate);
  bool cancelled = false;
  auto r = transfer.Next(nullptr, 0ms, &cancelled);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, TransferEvent::ConnectConfirm);
  EXPECT_FALSE(transfer.Next(nullptr, 0ms, &cancelled));
}

TEST(ConnectionTransfer, ALateDisconnectConfirmCannotBreakTheNextConnect) {
  Opened o;
  o.Next();
  o.transfer.Closing();
  // Closing: data still coming for the old step is dropped.
  EXPECT_FALSE(o.transfer.OnConnectionEvent(TransferEvent::DataConfirm, 5, 0, kData));
  o.transfer.Forget();  // the close wait ended without the confirm
  const LONG tag = o.transfer.Begin();
  // The old connection's confirm arrives now, before the new connect's.
  EXPECT_FALSE(o.transfer.OnConnectionEvent(TransferEvent::DisconnectConfirm, 5, 0, {}));
  std::optional<LONG> closeLate;
  o.transfer.OnConnectConfirm(tag, 5, 0, Bytes{0x2F}, &closeLate);  // the same id again
  auto r = o.Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, TransferEvent::ConnectConfirm);
  EXPECT_EQ(r->data, Bytes{0x2F});
  EXPECT_TRUE(o.transfer.open());
}

TEST(ConnectionTransfer, ARefusedConnectLeavesNothingOpen) {
  ConnectionTransfer transfer(0x602);
  const LONG tag = transfer.Begin();
  std::optional<LONG> closeLate;
  transfer.OnConnectConfirm(tag, 4, 0x22000008, {}, &closeLate);
  EXPECT_FALSE(transfer.open());
  EXPECT_FALSE(transfer.OnConnectionEvent(TransferEvent::DataIndication, 4, 0, kData));
}

TEST(ConnectionTransfer, WaitsEndByCancelOrByTheProcessClock) {
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  Opened o;
  o.Next();
  kvo::com::Event cancel(kvo::com::Event::Mode::Manual);

  auto waiting = std::async(std::launch::async, [&] {
    bool cancelled = false;
    auto r = o.transfer.Next(&cancel, 5000ms, &cancelled);
    return std::make_pair(r.has_value(), cancelled);
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  clock.Advance(4999ms);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  clock.Advance(1ms);
  EXPECT_EQ(waiting.get(), std::make_pair(false, false));

  // A set cancel event ends the next wait at once, even with an event queued.
  o.transfer.OnConnectionEvent(TransferEvent::DataConfirm, 5, 0, kData);
  cancel.Set();
  bool cancelled = false;
  EXPECT_FALSE(o.transfer.Next(&cancel, std::nullopt, &cancelled));
  EXPECT_TRUE(cancelled);
  kvo::sys::SetClock(nullptr);
}

TEST(TransferRecords, AreBytePackedLittleEndian) {
  EXPECT_EQ(DownloadStartRecord(0x04030201, 0x08070605, true),
            (Bytes{7, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0, 1, 2, 1}));
  EXPECT_EQ(DownloadStartRecord(1, 2, false), (Bytes{7, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(StoreProjectFileRecord(1, 2, 0x1234), (Bytes{15, 1, 0, 0, 0, 2, 0, 0, 0, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(UploadStartRecord(true), (Bytes{10, 1}));
  EXPECT_EQ(UploadStartRecord(false), (Bytes{10, 0}));
}

TEST(TransferProgress, RunsInWholeShareOfTheBlocks) {
  // Three blocks: 0, 33, 66; no increment (a file under one block): 0.
  EXPECT_THAT((std::vector<LONG>{StepProgress(0, 100.0 / 3), StepProgress(1, 100.0 / 3), StepProgress(2, 100.0 / 3)}),
              ElementsAre(0, 33, 66));
  EXPECT_EQ(StepProgress(5, 0.0), 0);
}

TEST(TransferProgress, TheDialogSeesTheStepAndResultOfTheEnd) {
  kvo::link::TransferProgress p;
  p.Report(1, 40);
  EXPECT_EQ(p.Progress(), 40);
  p.End(3, kvo::link::DOWNLOAD_FAILED);
  EXPECT_EQ(p.Progress(), -1);
  EXPECT_EQ(p.step.load(), 3);
  EXPECT_EQ(p.result.load(), kvo::link::DOWNLOAD_FAILED);
}

TEST(GzipArguments, NameTheFilesByAbsolutePathAfterTheOptions) {
  EXPECT_THAT(CompressArguments("/p/project.kvo"), ElementsAre("-n", "-f", "-S", ".compressed", "/p/project.kvo"));
  EXPECT_THAT(ExpandArguments("/p/upload.kvo"),
              ElementsAre("-d", "-n", "-f", "-S", ".compressed", "/p/upload.kvo.compressed"));
  // A relative name that looks like an option is made absolute.
  const auto args = CompressArguments("-v.kvo");
  EXPECT_EQ(args.back().front(), '/');
}

}  // namespace
}  // namespace kvo::access::test
