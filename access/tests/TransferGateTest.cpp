// Project download and upload as the editor meets them: the transfer
// object over kvogate started through its proxy library, the controller
// emulator with its application manager on the far end of a
// pseudo-terminal, a project opened by the model's file manager, and gzip
// in the object's own tool folder.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GateRig.h"
#include "TransferRecorder.h"
#include "TransferRig.h"
#include "kvo/access/ImageBuilder.h"
#include "kvo/access/KvoStatus.h"
#include "kvo/access/UpDownloadManager.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Guid.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/emulator/ControllerTransfers.h"
#include "kvo/emulator/ProgramImage.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace link = kvo::link;

constexpr LONG kPort = 6;

// A controller value table of flavour 1: the header block, then one data
// block of {u32 id, value} records: flags (group 1, kind 1: initial and
// run byte) and integers (group 10, kind 11: initial and run i32).
struct Flag {
  std::uint32_t id;
  bool initial, run;
};
struct Integer {
  std::uint32_t id;
  std::int32_t initial, run;
};
std::vector<Bytes> ControllerValues(const std::vector<Flag>& flags, const std::vector<Integer>& integers) {
  Bytes data;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const Flag& f : flags) {
    u32(f.id);
    data.push_back(f.initial);
    data.push_back(f.run);
  }
  const std::size_t flagBytes = data.size();
  for (const Integer& i : integers) {
    u32(i.id);
    u32(static_cast<std::uint32_t>(i.initial));
    u32(static_cast<std::uint32_t>(i.run));
  }
  const std::size_t intBytes = data.size() - flagBytes;
  Bytes header{1, 1, static_cast<std::uint8_t>(flagBytes), static_cast<std::uint8_t>(flagBytes >> 8),
               1, 10, static_cast<std::uint8_t>(intBytes), static_cast<std::uint8_t>(intBytes >> 8),
               0, 0, 0, 0};
  return {header, data};
}

// A project's image as the compiler makes it here: the first block and the
// data blocks.
std::pair<Bytes, std::vector<Bytes>> Compiled(IBasic* root) {
  image::CImageBuilder builder(root);
  EXPECT_EQ(builder.Build(nullptr), S_OK);
  LONG count = 0;
  Bytes first, block;
  builder.GetFirstBlock(&count, &first);
  std::vector<Bytes> blocks;
  while (builder.GetNextBlock(&block)) blocks.push_back(block);
  return {first, blocks};
}

class TransferGate : public ::testing::Test {
 protected:
  TransferGate() : emu(TransportOptions()) {}

  void SetUp() override {
    app.Attach(emu);
    transfers.Attach(emu);
    ASSERT_TRUE(PrepareGate(kPort, emu));
    GateSettings();
    std::error_code ec;
    fs::copy_file(KVO_GZIP_PATH, tools / "gzip", ec);
    ASSERT_FALSE(ec) << ec.message();

    manager = kvo::com::MakeObject<CUpDownloadManager>();
    manager->SetToolFolder(tools.path());
    manager->SetLogPath(files / "log.txt");
    ASSERT_EQ(manager->Initialize(kPort, recorder.Get()), S_OK);
    ASSERT_TRUE(recorder->WaitLink(link::STATUS_LINK_UP));
  }

  void TearDown() override {
    if (manager) {
      EXPECT_EQ(manager->Uninitialize(), S_OK);
    }
    manager.Reset();
  }

  // Settings of kvogate beyond the quick ones, before it starts.
  virtual void GateSettings() {}

  // The project written to a file and opened by the model.
  ComPtr<IBasic> Open(const fs::path& file, const std::string& text) {
    WriteFile(file, text);
    ComPtr<IFileManager3> fm;
    EXPECT_EQ(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &fm), S_OK);
    ComPtr<IBasic> root;
    if (!fm) return root;
    kvo::com::Bstr name = kvo::com::Bstr::FromUtf8(file.string());
    EXPECT_EQ(fm->OpenEx(name.Get(), root.ReleaseAndGetAddressOf()), S_OK);
    return root;
  }

  std::optional<StatusCall> Download(IBasic* root, const fs::path& file, LONG flags) {
    recorder->Clear();
    kvo::com::Bstr name = kvo::com::Bstr::FromUtf8(file.string());
    EXPECT_EQ(manager->DownloadProject(root, name.Get(), flags), S_OK);
    return recorder->WaitDownload();
  }

  std::optional<StatusCall> Upload(const fs::path& file) {
    recorder->Clear();
    kvo::com::Bstr name = kvo::com::Bstr::FromUtf8(file.string());
    EXPECT_EQ(manager->UploadProjectFile(name.Get()), S_OK);
    return recorder->WaitUpload();
  }

  // The steps of the progress reports, each step once, in order.
  static std::vector<LONG> Steps(const std::vector<StatusCall>& calls) {
    std::vector<LONG> steps;
    for (const StatusCall& c : calls) {
      if (c.type == link::DOWNLOAD_PROGRESS && (steps.empty() || steps.back() != c.subtype)) steps.push_back(c.subtype);
    }
    return steps;
  }

  GateSockets sockets;
  kvo::testing::TempDir tools{"kvolink-tools"};
  kvo::testing::TempDir files{"kvolink-files"};
  ModelClasses model;
  kvo::emulator::ControllerApplication app;
  kvo::emulator::ControllerTransfers transfers{app};
  kvo::emulator::ControllerEmulator emu;
  ComPtr<TransferRecorder> recorder = kvo::com::MakeObject<TransferRecorder>();
  ComPtr<CUpDownloadManager> manager;
};

TEST(UpDownloadLibrary, RegistersTheTransferClassAsApartmentThreaded) {
  ASSERT_TRUE(RegisterLibrary(KVOLINK_PATH));
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID("kvolink.UpDownloadManager", &clsid), S_OK);
  EXPECT_EQ(clsid, link::CLSID_UpDownloadManager);
  const std::string key = "CLSID\\" + kvo::com::GuidToString(link::CLSID_UpDownloadManager);
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\ProgID", "").value_or(""),
            "kvolink.UpDownloadManager.1");
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel").value_or(""),
            "Apartment");
  ComPtr<IUpDownloadManager> manager;
  ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_UpDownloadManager, &manager, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_TRUE(manager.As<IResourceValueSet>());
  EXPECT_TRUE(manager.As<IKVOCallback>());
  // Not initialised: the link is down; nothing was uploaded.
  kvo::com::Bstr file = kvo::com::Bstr::FromUtf8("/tmp/never.kvo");
  EXPECT_EQ(manager->UploadProjectFile(file.Get()), link::E_KVO_NO_CONNECTION);
  kvo::com::Variant a, b;
  EXPECT_EQ(manager.As<IResourceValueSet>()->GetSpecialResourceValue(1, &a, &b), E_FAIL);
  EXPECT_EQ(manager->Uninitialize(), S_OK);
}

TEST_F(TransferGate, DownloadSendsTheCompiledImageTheDescriptionAndNoValuesToAnotherProject) {
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  const auto end = Download(root.Get(), files / "project.kvo", 0);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));

  // The golden: the same project compiled here.
  const auto [first, golden] = Compiled(root.Get());

  const auto downloads = transfers.Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  const auto& d = downloads[0];
  EXPECT_EQ(d.start, DownloadStartRecord(kProjectId1, kProjectId2, false));
  EXPECT_EQ(d.firstBlock, first);
  EXPECT_EQ(d.blocks, golden);
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(d.values.empty());  // the controller ran another project
  kvo::emulator::ProgramImage read;
  std::string error;
  ASSERT_TRUE(read.Read(d.firstBlock, d.blocks, &error)) << error;
  EXPECT_TRUE(read.CheckInvariants().empty());
  EXPECT_THAT(d.info, ::testing::StartsWith("Projekt nummer:"));

  // Compile, then image; no project file, no clock (flags 0).
  EXPECT_THAT(Steps(recorder->Downloads()), ElementsAre(link::STEP_DOWNLOAD_COMPILE, link::STEP_DOWNLOAD_IMAGE));
  EXPECT_TRUE(transfers.StoreRecords().empty());
  EXPECT_THAT(app.Commands(1), ::testing::IsEmpty());
  // The image's progress runs up to the last block's share, once per block.
 std::vector<LONG> sent;
  for (const StatusCall& c : recorder->Downloads()) {
    if (c.type == link::DOWNLOAD_PROGRESS && c.subtype == link::STEP_DOWNLOAD_IMAGE) sent.push_back(c.progress);
  }
  ASSERT_EQ(sent.size(), golden.size() + 1);
  EXPECT_EQ(sent.front(), 0);
  EXPECT_EQ(sent.back(), static_cast<LONG>(golden.size() * (100.0 / (golden.size() + 1))));
  EXPECT_EQ(transfers.OpenSessions(), 0);
}

TEST_F(TransferGate, TheSameProjectKeepsTheControllersRunValuesWhereTheInitialValuesAgree) {
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  app.SetRunningProject(std::array<std::uint32_t, 2>{kProjectId1, 99});  // the second id is not compared
  // Flag 0x20a starts at 1 in the project as in the controller: its run
  // value 0 is kept. Flag 0x30a starts at 0 in the project but at 1 in the
  // controller: changed since, not kept.
  transfers.SetValueTable(ControllerValues({{0x20a, true, false}, {0x30a, true, true}}, {}));
  const auto end = Download(root.Get(), files / "project.kvo", 0);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
  const auto d = transfers.Downloads().at(0);
  EXPECT_EQ(d.start, DownloadStartRecord(kProjectId1, kProjectId2, true));
  EXPECT_THAT(Steps(recorder->Downloads()),
              ElementsAre(link::STEP_DOWNLOAD_COMPILE, link::STEP_DOWNLOAD_IMAGE, link::STEP_DOWNLOAD_VALUES));
  ASSERT_EQ(d.values.size(), 2u);
  // Flavour 2: every group of the project, only the flags' with data: the
  // first flag's position 0 with its initial and kept run value.
  const Bytes& header = d.values[0];
  ASSERT_EQ(header.size() % 4, 0u);
  std::size_t flagsLength = 0, total = 0;
  for (std::size_t at = 0; at + 4 < header.size(); at += 4) {
    EXPECT_EQ(header[at], 2);
    const std::size_t length = header[at + 2] | header[at + 3] << 8;
    if (header[at + 1] == 1) flagsLength = length;
    total += length;
  }
  EXPECT_EQ(flagsLength, 4u);
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(d.values[1], (Bytes{0, 0, 1, 0}));
}

TEST_F(TransferGate, TheProjectFileIsStoredAndFetchedBackByteForByteWithTheClockSet) {
  const std::string text = ProjectText(6000);
  auto root = Open(files / "project.kvo", text);
  ASSERT_TRUE(root);
  const auto end = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_SET_CLOCK | link::DOWNLOAD_STORE_PROJECT_FILE);
  ASSERT_TRUE(end);
  ASSERT_EQ(*end, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
  EXPECT_THAT(Steps(recorder->Downloads()),
              ElementsAre(link::STEP_DOWNLOAD_COMPILE, link::STEP_DOWNLOAD_IMAGE, link::STEP_DOWNLOAD_COMPRESS,
                          link::STEP_DOWNLOAD_PROJECT_FILE));
  // gzip left the compressed copy in place of the file.
  const Bytes copy = ReadFile(files / "project.kvo.compressed");
  EXPECT_FALSE(fs::exists(files / "project.kvo"));
  EXPECT_EQ(transfers.StoredFile(), copy);
  ASSERT_EQ(transfers.StoreRecords().size(), 1u);
  EXPECT_EQ(transfers.StoreRecords()[0],
            StoreProjectFileRecord(kProjectId1, kProjectId2, static_cast<std::uint32_t>(copy.size())));
  // The clock: SetRTC_CMD to the status receiver.
  EXPECT_TRUE(emu.WaitUntil([&] { return app.Commands(1) == std::vector<std::uint8_t>{SetRTC_CMD}; }, 10s));
  // The file's blocks: 1000 bytes each, the progress by whole blocks.
  std::vector<LONG> fileProgress;
  for (const StatusCall& c : recorder->Downloads()) {
    if (c.subtype == link::STEP_DOWNLOAD_PROJECT_FILE) fileProgress.push_back(c.progress);
  }
  EXPECT_EQ(fileProgress.size(), (copy.size() + 999) / 1000);

  // Fetched back into another file: the same bytes.
  const auto fetched = Upload(files / "upload.kvo");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, (StatusCall{link::UPLOAD_DONE, 0, 0}));
  const Bytes back = ReadFile(files / "upload.kvo");
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  const auto uploads = recorder->Uploads();
  ASSERT_GE(uploads.size(), 3u);
  EXPECT_EQ(uploads.front(), (StatusCall{link::UPLOAD_PROGRESS, 1, 0}));
  EXPECT_EQ(uploads[uploads.size() - 2], (StatusCall{link::UPLOAD_PROGRESS, 1, 100}));
  EXPECT_THAT(transfers.UploadRecords(), ElementsAre(UploadStartRecord(true)));
}

TEST_F(TransferGate, UploadedValuesAreServedByResourceId) {
  app.SetRunningProject(std::array<std::uint32_t, 2>{kProjectId1, kProjectId2});
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, tools.path(), ProjectText()), kProjectId1, kProjectId2);
  transfers.SetValueTable(ControllerValues({{0x20a, true, false}, {0x30a, false, true}}, {{0x50b, 42, -7}}));
  const auto end = Upload(files / "upload.kvo");
  ASSERT_TRUE(end);
  ASSERT_EQ(*end, (StatusCall{link::UPLOAD_DONE, 0, 0}));
  struct Case {
    LONG id;
    VARTYPE vt;
    LONG run;
  } cases[] = {{0x20a, VT_BOOL, 0}, {0x30a, VT_BOOL, 1}, {0x50b, VT_I4, -7}};
  for (const Case& c : cases) {
    kvo::com::Variant ini, run, iniEx, runEx;
    ASSERT_EQ(manager->GetResourceValue(c.id, nullptr, &ini, &run, &iniEx, &runEx), S_OK) << c.id;
    EXPECT_EQ(run.vt, c.vt);
    EXPECT_EQ(c.vt == VT_BOOL ? run.boolVal : run.lVal, c.run) << c.id;
  }
  kvo::com::Variant ini, run, iniEx, runEx;
  EXPECT_EQ(manager->GetResourceValue(0x999, nullptr, &ini, &run, &iniEx, &runEx), E_FAIL);
}

TEST_F(TransferGate, TheControllersFaultsGiveTheirCodes) {
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    std::function<void()> fault;
    HRESULT code;
  } cases[] = {
      {"refused start", [&] { transfers.Refuse(DownloadStart_CMD, 4); }, link::E_KVO_NAK_4},
      {"block answered wrongly", [&] { transfers.AnswerImageBlock(1, 21); }, link::E_KVO_BLOCK_21},
      {"disconnect mid-transfer", [&] { transfers.DisconnectAtImageBlock(1, 20); }, link::E_KVO_BLOCK_20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    const auto end = Download(root.Get(), files / "project.kvo", 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_FAILED, c.code, 0}));
    // Every failure closes the connection.
    EXPECT_TRUE(emu.WaitUntil([&] { return transfers.OpenSessions() == 0; }, 10s));
    transfers.ClearFaults();
  }
  EXPECT_EQ(transfers.Downloads().size(), std::size(cases));
}

TEST_F(TransferGate, AControllerTooOldForDownloadsIsRefusedBeforeAnythingIsSent) {
  app.SetVersionGroup(2, {0, 0, 0, 1, 1, 0});
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  const auto end = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_SET_CLOCK);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_FAILED, link::E_KVO_CONTROLLER_TOO_OLD, 0}));
  EXPECT_TRUE(transfers.Downloads().empty());
  EXPECT_THAT(app.Commands(2), ElementsAre(GetVersion_CMD));
  EXPECT_THAT(app.Commands(1), ::testing::IsEmpty());
}

TEST_F(TransferGate, AnUploadWhoseSizeDiffersOrWhoseGzipIsMissingFails) {
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, files.path(), ProjectText()), kProjectId1, kProjectId2);
  transfers.SetUploadSizeDelta(5);
  auto end = Upload(files / "upload.kvo");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_FETCHED_FILE, 0}));

  transfers.SetUploadSizeDelta(0);
  fs::remove(tools / "gzip");
  end = Upload(files / "upload.kvo");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_FETCHED_FILE, 0}));
  EXPECT_FALSE(fs::exists(files / "upload.kvo"));
  const Bytes log = ReadFile(files / "log.txt");
  EXPECT_THAT(std::string(log.begin(), log.end()),
              ::testing::HasSubstr("CUpDownloadManager::ExpandFile() failed - Expand.exe not found\r\n"));

  // A download that must store the file fails the same way, after the image.
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  const auto down = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_STORE_PROJECT_FILE);
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, (StatusCall{link::DOWNLOAD_FAILED, link::E_KVO_PROJECT_FILE, 0}));
  EXPECT_TRUE(transfers.Downloads().at(0).complete);
  EXPECT_TRUE(fs::exists(files / "project.kvo"));  // nothing was compressed
}

TEST_F(TransferGate, ACancelAtEachStepEndsAsCancelledAndTheNextTransferRunsAgain) {
  const std::string text = ProjectText(20000);
  struct Case {
    const char* name;
    StatusCall at;
  } cases[] = {
      {"image build", {link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPILE, 10}},
      {"image", {link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_IMAGE, 0}},
      {"compression", {link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_COMPRESS, 50}},
      {"project file", {link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_PROJECT_FILE, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = Open(files / "project.kvo", text);
    ASSERT_TRUE(root);
    recorder->OnCall([&, at = c.at](const StatusCall& call) {
      if (call == at) manager->CancelDownload();
    });
    const auto end = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_STORE_PROJECT_FILE);
    recorder->OnCall(nullptr);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_CANCELLED, 0, 0}));
    EXPECT_TRUE(emu.WaitUntil([&] { return transfers.OpenSessions() == 0; }, 10s));
  }
  // Cancelled during the build: nothing was sent for it.
  EXPECT_EQ(transfers.Downloads().size(), std::size(cases) - 1);

  // The upload, cancelled as its file starts to come.
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, tools.path(), text), kProjectId1, kProjectId2);
  recorder->OnCall([&](const StatusCall& call) {
    if (call == StatusCall{link::UPLOAD_PROGRESS, 1, 0}) manager->CancelUpload();
  });
  auto up = Upload(files / "upload.kvo");
  recorder->OnCall(nullptr);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (StatusCall{link::UPLOAD_CANCELLED, 0, 0}));

  // The same object transfers again.
  auto root = Open(files / "project.kvo", text);
  const auto end = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_STORE_PROJECT_FILE);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
  up = Upload(files / "upload.kvo");
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (StatusCall{link::UPLOAD_DONE, 0, 0}));
  const Bytes back = ReadFile(files / "upload.kvo");
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

}  // namespace
}  // namespace kvo::access::test

namespace kvo::access::test {
namespace {

TEST_F(TransferGate, UninitializeEndsADownloadThatWaitsForTheControllerAndASecondStartIsRefused) {
  transfers.DisconnectAtImageBlock(1, std::nullopt);  // never answered
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  std::promise<void> waiting;
  recorder->OnCall([&](const StatusCall& call) {
    if (call == StatusCall{link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_IMAGE, 0}) waiting.set_value();
  });
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "project.kvo").string());
  ASSERT_EQ(manager->DownloadProject(root.Get(), name.Get(), 0), S_OK);
  ASSERT_EQ(waiting.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(manager->DownloadProject(root.Get(), name.Get(), 0), link::E_KVO_BUSY);
  EXPECT_TRUE(manager->DownloadRunning());

  EXPECT_EQ(manager->Uninitialize(), S_OK);
  EXPECT_FALSE(manager->DownloadRunning());
  const auto end = recorder->WaitDownload(0s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_CANCELLED, 0, 0}));
  recorder->OnCall(nullptr);
}

TEST_F(TransferGate, AnUploadThatStopsComingEndsAfterFiveSecondsOfTheProcessClock) {
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, tools.path(), ProjectText(20000)), kProjectId1, kProjectId2);
  transfers.DisconnectAfterUploadBlocks(1, false);
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  recorder->Clear();
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "upload.kvo").string());
  ASSERT_EQ(manager->UploadProjectFile(name.Get()), S_OK);
  // The first file block comes; then nothing.
  std::optional<StatusCall> end;
  for (int i = 0; i < 600 && !end; ++i) {
    end = recorder->WaitUpload(50ms);
    const auto uploads = recorder->Uploads();
    if (uploads.size() >= 2) clock.Advance(500ms);
  }
  kvo::sys::SetClock(nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_TIMEOUT, 0}));
  // The connection is closed.
  EXPECT_TRUE(emu.WaitUntil([&] { return transfers.OpenSessions() == 0; }, 10s));
}

}  // namespace
}  // namespace kvo::access::test

namespace kvo::access::test {
namespace {

// A gzip that never ends: it writes its process id and sleeps.
void HangingGzip(const fs::path& tools) {
  fs::remove(tools / "gzip");
  WriteFile(tools / "gzip", "#!/bin/sh\necho $$ > \"" + (tools / "pid").string() + "\"\nexec sleep 600\n");
  fs::permissions(tools / "gzip", fs::perms::owner_all);
}

// The process id the hanging gzip wrote, once it runs.
pid_t WaitForPid(const fs::path& tools) {
  for (int i = 0; i < 600; ++i) {
    const Bytes text = ReadFile(tools / "pid");
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(std::string(text.begin(), text.end())));
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

TEST_F(TransferGate, AGzipThatHangsIsKilledAtItsTimeLimitAndWhenTheObjectGoes) {
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, files.path(), ProjectText()), kProjectId1, kProjectId2);
  HangingGzip(tools.path());
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "upload.kvo").string());

  ASSERT_EQ(manager->UploadProjectFile(name.Get()), S_OK);
  pid_t pid = WaitForPid(tools.path());
  ASSERT_GT(pid, 0);
  clock.Advance(59000ms);
  EXPECT_FALSE(recorder->WaitUpload(200ms));
  clock.Advance(1000ms);
  auto end = recorder->WaitUpload();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_FETCHED_FILE, 0}));
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped

  fs::remove(tools / "pid");
  recorder->Clear();
  ASSERT_EQ(manager->UploadProjectFile(name.Get()), S_OK);
  pid = WaitForPid(tools.path());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(manager->Uninitialize(), S_OK);
  end = recorder->WaitUpload(0s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_CANCELLED, 0, 0}));
  EXPECT_NE(::kill(pid, 0), 0);
  kvo::sys::SetClock(nullptr);
}

// A send compresses its copy while the image goes: gzip starts before the
// first request, the image is in the controller while gzip still runs, the
// send waits for gzip where the copy is needed (within its time limit),
// and a send that ends, by failure or cancel, leaves no gzip running.
TEST_F(TransferGate, ASendsGzipRunsBesideTheImageAndEndsWithTheSend) {
  HangingGzip(tools.path());
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  const ComPtr<IBasic> root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "project.kvo").string());

  ASSERT_EQ(manager->DownloadProject(root.Get(), name.Get(), link::DOWNLOAD_STORE_PROJECT_FILE), S_OK);
  pid_t pid = WaitForPid(tools.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(emu.WaitUntil([&] { return !transfers.Downloads().empty() && transfers.Downloads().back().complete; }, 60s))
      << "the image did not go while gzip ran";
  EXPECT_EQ(::kill(pid, 0), 0) << "gzip ended before the image was through";
  EXPECT_FALSE(recorder->WaitDownload(200ms));
  clock.Advance(60000ms);
  auto end = recorder->WaitDownload();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_FAILED, link::E_KVO_PROJECT_FILE, 0}));
  EXPECT_NE(::kill(pid, 0), 0);

  // A controller that does not answer holds the send at its first request
  // (until the link is lost, or the cancel comes); gzip runs already, and
  // it ends with the send.
  fs::remove(tools / "pid");
  recorder->Clear();
  emu.SetSilent(true);
  ASSERT_EQ(manager->DownloadProject(root.Get(), name.Get(), link::DOWNLOAD_STORE_PROJECT_FILE), S_OK);
  pid = WaitForPid(tools.path());
  ASSERT_GT(pid, 0) << "gzip did not start before the image";
  EXPECT_EQ(manager->Uninitialize(), S_OK);
  end = recorder->WaitDownload(0s);
  ASSERT_TRUE(end);
  EXPECT_NE(end->type, link::DOWNLOAD_DONE);
  EXPECT_NE(::kill(pid, 0), 0);
  kvo::sys::SetClock(nullptr);
}

}  // namespace
}  // namespace kvo::access::test

namespace kvo::access::test {
namespace {

// The controller lets go of a silent link after two seconds, so a new
// kvogate connects soon after the old one died.
class TransferGateKilled : public TransferGate {
 protected:
  void GateSettings() override {
    for (const auto& [name, value] : {std::pair{"L2_NoActivityTime", 1000}, {"KVO_NoActivityTimeOffset", 1000}}) {
      kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", name, value);
    }
  }

  std::vector<pid_t> Servers() const { return kvo::testing::GateServers(KVOGATE_PATH, sockets.path()); }
};

// kvogate killed in the middle of a send: the send ends as a lost link
// within seconds; the next request reaches a kvogate started again, whose
// link comes up, and the send after it goes through.
TEST_F(TransferGateKilled, ASendWhoseKvogateIsKilledEndsAsALostLinkAndTheNextRequestStartsItAgain) {
  const std::string text = ProjectText(20000);
  // Killed while the image goes (the send waits for the controller's next
  // block) and while the project file goes (it sends the next block).
  for (const LONG step : {link::STEP_DOWNLOAD_IMAGE, link::STEP_DOWNLOAD_PROJECT_FILE}) {
    SCOPED_TRACE(step);
    auto root = Open(files / "project.kvo", text);
    ASSERT_TRUE(root);
    const auto servers = Servers();
    ASSERT_EQ(servers.size(), 1u);
    std::optional<std::chrono::steady_clock::time_point> killed;
    recorder->OnCall([&](const StatusCall& call) {
      if (!killed && call.type == link::DOWNLOAD_PROGRESS && call.subtype == step) {
        killed = std::chrono::steady_clock::now();
        ::kill(servers[0], SIGKILL);
      }
    });
    const auto end = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_STORE_PROJECT_FILE);
    recorder->OnCall(nullptr);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_FAILED, link::E_KVO_NO_CONNECTION, 0}));
    EXPECT_TRUE(recorder->WaitLink(link::STATUS_LINK_DOWN, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - *killed, 10s);

    // The next request finds the link down, and kvogate running again.
    kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "fetched.kvo").string());
    EXPECT_EQ(manager->UploadProjectFile(name.Get()), link::E_KVO_NO_CONNECTION);
    const auto again = Servers();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], servers[0]);
    ASSERT_TRUE(recorder->WaitLink(link::STATUS_LINK_UP));
  }
  auto root = Open(files / "project.kvo", text);
  const auto next = Download(root.Get(), files / "project.kvo", link::DOWNLOAD_STORE_PROJECT_FILE);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
  const auto [first, golden] = Compiled(root.Get());
  const auto downloads = transfers.Downloads();
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.back().firstBlock, first);
  EXPECT_EQ(downloads.back().blocks, golden);
  EXPECT_EQ(transfers.StoredFile(), Compressed(KVO_GZIP_PATH, tools.path(), text));
}

// The files in a folder but kvolink's log, by name.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "log.txt") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same project under other ids.
std::string OtherProjectText(std::size_t noteLength) {
  std::string text = ProjectText(noteLength);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"_0x1020304", "_0x2030405"},
                                 std::pair<std::string, std::string>{"_0x1020305", "_0x2030406"}}) {
    text.replace(text.find(from), from.size(), to);
  }
  return text;
}

TEST_F(TransferGate, AStoredFileThatDoesNotExpandLeavesTheFetchCopyAsItWasAndNothingBehind) {
  // The copy fetched before, open in the editor.
  const std::string before = ProjectText();
  WriteFile(files / "upload.kvo", before);
  const Bytes whole = Compressed(KVO_GZIP_PATH, tools.path(), ProjectText(8000));
  ASSERT_GT(whole.size(), 2000u);
  struct Case {
    const char* name;
    Bytes stored;
  } cases[] = {
      {"not compressed", Bytes(2500, 'x')},
      {"cut short", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
  };
  app.SetRunningProject(std::array<std::uint32_t, 2>{kProjectId1, kProjectId2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfers.SetStoredFile(c.stored, kProjectId1, kProjectId2);
    const auto end = Upload(files / "upload.kvo");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_FETCHED_FILE, 0}));
    const Bytes now = ReadFile(files / "upload.kvo");
    EXPECT_EQ(std::string(now.begin(), now.end()), before);
    EXPECT_THAT(FilesIn(files.path()), ElementsAre("upload.kvo"));
  }
  // A whole file then replaces the copy.
  transfers.SetStoredFile(whole, kProjectId1, kProjectId2);
  const auto end = Upload(files / "upload.kvo");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_DONE, 0, 0}));
  const Bytes now = ReadFile(files / "upload.kvo");
  EXPECT_EQ(std::string(now.begin(), now.end()), ProjectText(8000));
  EXPECT_THAT(FilesIn(files.path()), ElementsAre("upload.kvo"));
}

TEST_F(TransferGate, AStoredFileOfAnotherProjectThanTheRunningOneIsSaidWithTheDone) {
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, tools.path(), ProjectText()), kProjectId1, kProjectId2);
  struct Case {
    std::array<std::uint32_t, 2> running;
    LONG code;
  } cases[] = {
      {{kProjectId1, kProjectId2}, 0},
      {{kProjectId1, 77}, 0},  // the second id is not compared
      {{0x0A0B0C0D, kProjectId2}, link::E_KVO_OTHER_PROJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running[0]);
    app.SetRunningProject(c.running);
    const auto end = Upload(files / "upload.kvo");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::UPLOAD_DONE, c.code, 0}));
    EXPECT_TRUE(fs::exists(files / "upload.kvo"));
  }
}

TEST_F(TransferGate, ASendTheControllerStopsAnsweringEndsAfterThirtySecondsOfTheProcessClock) {
  transfers.DisconnectAtImageBlock(1, std::nullopt);  // never answered
  auto root = Open(files / "project.kvo", ProjectText());
  ASSERT_TRUE(root);
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  std::atomic<bool> waiting{false};
  recorder->OnCall([&](const StatusCall& call) {
    if (call == StatusCall{link::DOWNLOAD_PROGRESS, link::STEP_DOWNLOAD_IMAGE, 0}) waiting = true;
  });
  recorder->Clear();
  kvo::com::Bstr name = kvo::com::Bstr::FromUtf8((files / "project.kvo").string());
  ASSERT_EQ(manager->DownloadProject(root.Get(), name.Get(), 0), S_OK);
  for (int i = 0; i < 1200 && !waiting; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(waiting);
  // Well inside the limit nothing ends it; then the clock runs on in steps
  // until it does.
  std::this_thread::sleep_for(200ms);
  clock.Advance(25000ms);
  EXPECT_FALSE(recorder->WaitDownload(300ms));
  std::optional<StatusCall> end;
  std::chrono::milliseconds more{0};
  while (!end && more < 60s) {
    clock.Advance(500ms);
    more += 500ms;
    end = recorder->WaitDownload(20ms);
  }
  recorder->OnCall(nullptr);
  kvo::sys::SetClock(nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_FAILED, link::E_KVO_TIMEOUT, 0}));
  EXPECT_GE(more, 5000ms);
  // The connection is closed, and the next send runs.
  EXPECT_TRUE(emu.WaitUntil([&] { return transfers.OpenSessions() == 0; }, 10s));
  transfers.ClearFaults();
  const auto again = Download(root.Get(), files / "project.kvo", 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
}

TEST_F(TransferGate, ALinkLostDuringAFetchIsReportedAsLostAndLeavesNoCopy) {
  transfers.SetStoredFile(Compressed(KVO_GZIP_PATH, tools.path(), ProjectText(20000)), kProjectId1, kProjectId2);
  // Only kvogate may end it: the process clock stands still.
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  recorder->OnCall([&](const StatusCall& call) {
    if (call.type == link::UPLOAD_PROGRESS && call.progress > 0) emu.SetSilent(true);  // the cable is pulled
  });
  const auto end = Upload(files / "upload.kvo");
  recorder->OnCall(nullptr);
  kvo::sys::SetClock(nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (StatusCall{link::UPLOAD_FAILED, link::E_KVO_NO_CONNECTION, 0}));
  EXPECT_TRUE(recorder->WaitLink(link::STATUS_LINK_DOWN));
  EXPECT_THAT(FilesIn(files.path()), ::testing::IsEmpty());
  emu.SetSilent(false);
}

// Two editors of one program folder: each send writes its own copy there
// (as the download command names it) to a controller of its own.
TEST_F(TransferGate, TwoSendsFromOneFolderAtOnceEachStoreTheirOwnProject) {
  constexpr LONG kOtherPort = kPort + 1;
  kvo::emulator::ControllerApplication otherApp;
  kvo::emulator::ControllerTransfers otherTransfers{otherApp};
  kvo::emulator::ControllerEmulator otherEmu(TransportOptions());
  otherApp.Attach(otherEmu);
  otherTransfers.Attach(otherEmu);
  ASSERT_TRUE(PrepareGate(kOtherPort, otherEmu));
  auto otherRecorder = kvo::com::MakeObject<TransferRecorder>();
  auto other = kvo::com::MakeObject<CUpDownloadManager>();
  other->SetToolFolder(tools.path());
  ASSERT_EQ(other->Initialize(kOtherPort, otherRecorder.Get()), S_OK);
  ASSERT_TRUE(otherRecorder->WaitLink(link::STATUS_LINK_UP));

  const std::string texts[] = {ProjectText(9000), OtherProjectText(12000)};
  CUpDownloadManager* managers[] = {manager.Get(), other.Get()};
  TransferRecorder* recorders[] = {recorder.Get(), otherRecorder.Get()};
  kvo::emulator::ControllerTransfers* controllers[] = {&transfers, &otherTransfers};
  std::vector<ComPtr<IBasic>> roots;
  for (int i = 0; i < 2; ++i) {
    const auto copy = kvo::sys::CreateUniqueFile(files.path(), "download", ".kvo");
    ASSERT_TRUE(copy);
    roots.push_back(Open(*copy, texts[i]));
    ASSERT_TRUE(roots.back());
    kvo::com::Bstr name = kvo::com::Bstr::FromUtf8(copy->string());
    ASSERT_EQ(managers[i]->DownloadProject(roots.back().Get(), name.Get(), link::DOWNLOAD_STORE_PROJECT_FILE), S_OK);
  }
  const std::uint32_t ids[2][2] = {{kProjectId1, kProjectId2}, {0x02030405, 0x02030406}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto end = recorders[i]->WaitDownload();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (StatusCall{link::DOWNLOAD_DONE, 0, 0}));
    const auto downloads = controllers[i]->Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].start, DownloadStartRecord(ids[i][0], ids[i][1], false));
    const auto [first, golden] = Compiled(roots[i].Get());
    EXPECT_EQ(downloads[0].firstBlock, first);
    EXPECT_EQ(downloads[0].blocks, golden);
    EXPECT_EQ(controllers[i]->StoredFile(), Compressed(KVO_GZIP_PATH, tools.path(), texts[i]));
  }
  EXPECT_EQ(other->Uninitialize(), S_OK);
}

}  // namespace
}  // namespace kvo::access::test
