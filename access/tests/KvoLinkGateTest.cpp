// KVOStatus as the editor meets it: libkvolink.so created by class
// identifier from the test's registry, kvogate started through its proxy
// library, and the controller emulator with its application messages on
// the far end of a pseudo-terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/interfaces/KvoLink.h"
#include "GateRig.h"
#include "StatusRecorder.h"

namespace kvo::access::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using kvo::com::ComPtr;
using kvo::emulator::ControllerClock;
namespace link = kvo::link;

// Checks the status object against a real gate process and an emulated controller. One test needs
// no gate: it registers the library and queries an object without initialising it. The others
// share a fixture that starts the gate, attaches the application messages to the emulator, creates
// the object and waits for the link before the test body runs. A test then puts state into `app`
// and reads it through `status` or `info`, or writes through the object and looks in `app`, where
// Commands(n) lists what arrived.
TEST(KvoLinkLibrary, RegistersTheStatusClassAsFreeThreaded) {
  ASSERT_TRUE(RegisterLibrary(KVOLINK_PATH));
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID("kvolink.KVOStatus", &clsid), S_OK);
  EXPECT_EQ(clsid, link::CLSID_KVOStatus);
  const std::string key = "CLSID\\" + kvo::com::GuidToString(link::CLSID_KVOStatus);
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key, "").value_or(""), "KVOStatus Class");
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\ProgID", "").value_or(""), "kvolink.KVOStatus.1");
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel").value_or(""),
            "Free");

  // Not initialised: the object answers its three interfaces and asks
  // nothing of kvogate.
  ComPtr<IKVOStatus> status;
  ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_KVOStatus, &status, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_TRUE(status.As<IKVOInfo>());
  EXPECT_TRUE(status.As<IKVOCallback>());
  T_KVO_ControllerVersion v{};
  EXPECT_EQ(status.As<IKVOInfo>()->GetKVOVersion(&v), link::E_KVO_NO_CONNECTION);
  DATE date = 0;
  EXPECT_EQ(status->GetRTC(&date), link::E_KVO_NO_CONNECTION);
  // Uninitialize succeeds without a preceding Initialize, so TearDown below can call it even when
  // SetUp stopped before connecting.
  EXPECT_EQ(status->Uninitialize(), S_OK);
}

class KvoLinkGate : public GateRig {
 protected:
  void SetUp() override {
    // A fatal assertion inside SetUpGate returns only from SetUpGate; the macro carries the
    // failure on, so SetUp stops here as well.
    ASSERT_NO_FATAL_FAILURE(SetUpGate());
    app.Attach(emu);
    ASSERT_EQ(kvo::com::CreateInstance(link::CLSID_KVOStatus, &status, CLSCTX_ALL), S_OK);
    info = status.As<IKVOInfo>();
    ASSERT_TRUE(info);
    ASSERT_EQ(status->Initialize(kPort, recorder.Get()), S_OK);
    // S_OK from Initialize is not taken as a working link: the state arrives through the recorder,
    // and the test bodies send requests at once, so they must not start before it.
    ASSERT_TRUE(recorder->WaitForState(link::STATUS_LINK_UP, 60s));
  }

  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, when `status` may still be null.
    if (status) {
      EXPECT_EQ(status->Uninitialize(), S_OK);
    }
    info.Reset();
    status.Reset();
  }

  ComPtr<StatusRecorder> recorder = kvo::com::MakeObject<StatusRecorder>();
  ComPtr<IKVOStatus> status;
  ComPtr<IKVOInfo> info;
};

// The fourth field of the clock is the weekday counted from Monday as 0: Sunday 22 March 2026
// gives 6, the day after gives 0. DATE is a double and is compared exactly, so setting and reading
// must convert without loss.
TEST_F(KvoLinkGate, TheClockIsSetAndReadWithTheControllersWeekdays) {
  const struct {
    DATE date;
    ControllerClock clock;
  } cases[] = {
      {*kvo::com::DateFromParts(2026, 3, 22, 10, 11, 12), {2026, 3, 22, 6, 10, 11, 12}},  // Sunday
      {*kvo::com::DateFromParts(2026, 3, 23, 0, 0, 0), {2026, 3, 23, 0, 0, 0, 0}},       // Monday
  };
  for (const auto& c : cases) {
    ASSERT_EQ(status->SetRTC(c.date), S_OK);
    EXPECT_EQ(app.Clock(), c.clock);
    DATE read = 0;
    ASSERT_EQ(status->GetRTC(&read), S_OK);
    EXPECT_EQ(read, c.date);
  }
  // Set on the controller directly, so this read does not lean on SetRTC; 31 December 1999 was a
  // Friday, hence 4.
  app.SetClock({1999, 12, 31, 4, 23, 59, 58});
  DATE read = 0;
  ASSERT_EQ(status->GetRTC(&read), S_OK);
  EXPECT_EQ(read, *kvo::com::DateFromParts(1999, 12, 31, 23, 59, 58));

  app.SetCalibration(120, -120, -7);
  LONG upper = 0, lower = 0, current = 0;
  ASSERT_EQ(status->GetRTCCalibration(&upper, &lower, &current), S_OK);
  EXPECT_EQ(std::make_tuple(upper, lower, current), std::make_tuple(120, -120, -7));
  ASSERT_EQ(status->SetRTCCalibration(-33), S_OK);
  EXPECT_EQ(app.CalibrationValue(), -33);
}

TEST_F(KvoLinkGate, TheErrorLogIsReadAndCleared) {
  app.SetErrorLog({5, 17, 200});
  LONG log[8] = {};
  LONG size = 8;
  ASSERT_EQ(status->GetErrorLog(&size, log), S_OK);
  EXPECT_EQ(size, 3);
  EXPECT_THAT(std::vector<LONG>(log, log + 3), ElementsAre(5, 17, 200));

  ASSERT_EQ(status->ClearErrorLog(), S_OK);
  EXPECT_TRUE(app.ErrorLog().empty());
  // `size` is the room on entry and the count on return; the first read left 3 in it, so the room
  // of 8 is stated again.
  size = 8;
  ASSERT_EQ(status->GetErrorLog(&size, log), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_THAT(app.Commands(1), ElementsAre(7, 8, 7));
}

TEST_F(KvoLinkGate, ANewControllerTellsItsProjectIdsAndDescription) {
  T_KVO_ControllerVersion v{};
  ASSERT_EQ(info->GetKVOVersion(&v), S_OK);
  EXPECT_EQ(v.KVOType, 0);
  EXPECT_EQ(std::tie(v.KVO.Major, v.KVO.Minor, v.KVO.Revision, v.KVO.Test), std::make_tuple(3, 1, 0, 7));

  // The bytes within each id differ, so a swapped byte order would show. The third number, 99, is
  // not handed out by GetProjectId.
  app.SetStoredProject(std::array<std::uint32_t, 3>{0x01020304, 0x0A0B0C0D, 99});
  LONG id1 = 0, id2 = 0;
  ASSERT_EQ(info->GetProjectId(&id1, &id2), S_OK);
  EXPECT_EQ(id1, 0x01020304);
  EXPECT_EQ(id2, 0x0A0B0C0D);
  kvo::com::Bstr text;
  ASSERT_EQ(info->GetProjectInfo(text.Out()), S_OK);
  EXPECT_EQ(kvo::com::BstrView(text.Get()), u"Anl\u00E6g 1");

  // The version is asked once; a second question for the ids needs none.
  ASSERT_EQ(info->GetProjectId(&id1, &id2), S_OK);
  EXPECT_THAT(app.Commands(2), ElementsAre(0, 13, 14, 13));

  // Cleared: no stored project any more.
  ASSERT_EQ(status->ClearAll(), S_OK);
  EXPECT_TRUE(app.Cleared());
  ASSERT_EQ(info->GetProjectId(&id1, &id2), S_OK);
  EXPECT_EQ(std::make_pair(id1, id2), std::make_pair(0, 0));
}

TEST_F(KvoLinkGate, AnOldControllerHasNoProjectIds) {
  // Group 1 carries version 0.1 here. With it GetProjectId returns S_OK and zeros without sending
  // command 13; the start values of -1 show that the zeros are really written.
  app.SetVersionGroup(1, {0, 0, 0, 1, 0, 0});
  app.Refuse(14, 3);
  LONG id1 = -1, id2 = -1;
  ASSERT_EQ(info->GetProjectId(&id1, &id2), S_OK);
  EXPECT_EQ(std::make_pair(id1, id2), std::make_pair(0, 0));
  kvo::com::Bstr text;
  EXPECT_EQ(info->GetProjectInfo(text.Out()), link::E_KVO_NAK_3);
  // Only the version was asked of the application manager, then the text.
  EXPECT_THAT(app.Commands(2), ElementsAre(0, 14));
}

}  // namespace
}  // namespace kvo::access::test
