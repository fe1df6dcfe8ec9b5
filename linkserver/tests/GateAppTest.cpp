// The kvogate program around the layers: its command line, the tray menu,
// the status window and the about box offscreen, the question before a
// shut-down, and the idle end.

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GateTestSupport.h"
#include "kvogate/SocketServer.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/com/Module.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/linkserver/client/KvoObjects.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"
#include "kvogate/Gate.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using kvo::reg::Hive;
using kvo::ui::ScriptedDriver;
namespace protocol = kvo::linkserver::protocol;
namespace test = kvo::linkserver::test;

// The text behind each dash or slash is compared, up to the end of the line and without regard to
// case. "-Foo -RegServer" fails at the first dash as "Foo -RegServer" and matches at the second;
// "-RegServer -Foo" matches at neither. "-Embedding" is no switch here and is recognised by
// StartedByCom instead.
TEST(GateCommandLine, TheRestOfTheLineAfterADashOrSlashNamesTheSwitch) {
  struct Case {
    const char* line;
    Switch expected;
  } cases[] = {
      {"/WriteRegistry", Switch::WriteRegistry},
      {"-regserver", Switch::RegServer},
      {"-UNREGSERVER", Switch::UnregServer},
      {"-Embedding", Switch::None},
      {"", Switch::None},
      {"-Foo -RegServer", Switch::RegServer},  // a text that matches none is skipped
      {"-RegServer -Foo", Switch::None},       // the whole rest of the line counts
      {"RegServer", Switch::None},
  };
  for (const auto& c : cases) EXPECT_EQ(FindSwitch(c.line), c.expected) << c.line;
  EXPECT_TRUE(StartedByCom("-Embedding"));
  EXPECT_TRUE(StartedByCom("/embedding"));
  EXPECT_FALSE(StartedByCom("-RegServer"));
}

TEST(GateCommandLine, WriteRegistryWritesTheBuiltInDefaults) {
  // Values already present must be replaced as well: a switch that only filled gaps would leave
  // these two wherever they differ from the defaults.
  ASSERT_TRUE(kvo::reg::SetDword(Hive::LocalMachine, linkserver::kSettingsKey, "PreferredBitRate", 19200));
  ASSERT_TRUE(kvo::reg::SetDword(Hive::LocalMachine, linkserver::kSettingsKey, "L2_Retransmissions", 9));
  const auto r = kvo::sys::RunProcess(KVOGATE_PATH, {"/WriteRegistry"}, 60s);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  const linkserver::Settings defaults;
  // Going through the field table by member pointer means that a setting added to the table is
  // checked here without a change to the test.
  for (const auto& f : linkserver::SettingFields()) {
    EXPECT_EQ(kvo::reg::GetDword(Hive::LocalMachine, linkserver::kSettingsKey, f.name),
              static_cast<std::uint32_t>(defaults.*f.member))
        << f.name;
  }
}

// The message box comes before any application object exists, and works
// without a display: it goes to stderr and the switch fails.
TEST(GateCommandLine, ASettingsKeyThatCannotBeWrittenIsReported) {
  kvo::testing::TempDir dir;
  const auto blocked = dir / "file";
  // With a regular file where the parent folder should be, the registry folder beneath it cannot
  // be created, whatever rights the user running the test has.
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(blocked, "not a folder"));
  const std::string registry = kvo::testing::RegistryDir().string();
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Copied into a string because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  const std::string ownPlatform = platform ? platform : "";
  const char* display = std::getenv("DISPLAY");
  const std::string ownDisplay = display ? display : "";
  struct Case {
    const char* what;
    const char* platform;  // nullptr: none chosen
    const char* display;   // nullptr: none
  } cases[] = {
      {"offscreen", "offscreen", nullptr},
      {"no display at all", nullptr, nullptr},
      {"a display that cannot be opened", nullptr, ":4093"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto put = [](const char* name, const char* value) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    };
    // The variables are changed in the test's own process, for the program started below to
    // inherit.
    put("QT_QPA_PLATFORM", c.platform);
    put("DISPLAY", c.display);
    ::setenv("HALMOR_REGISTRY_DIR", (blocked / "registry").c_str(), 1);
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    const auto r = kvo::sys::RunProcess(KVOGATE_PATH, {"-WriteRegistry"}, 60s, options);
    ::setenv("HALMOR_REGISTRY_DIR", registry.c_str(), 1);
    // Everything is put back before the first ASSERT, since a fatal failure returns from the test
    // at once and would leave the changed environment to the tests that follow.
    put("QT_QPA_PLATFORM", ownPlatform.empty() ? nullptr : ownPlatform.c_str());
    put("DISPLAY", ownDisplay.empty() ? nullptr : ownDisplay.c_str());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("Error writing registry data"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("KVO Server"));
  }
}

TEST(GateCommandLine, RegServerAndUnregServer) {
  ASSERT_EQ(kvo::sys::RunProcess(KVOGATE_PATH, {"-RegServer"}, 60s).exitCode, 0);
  const std::string key = "CLSID\\" + kvo::com::GuidToString(kvo::gate::CLSID_KVOPool);
  std::error_code ec;
  // The registered path is compared in its resolved form, so a build folder reached through a
  // symbolic link still matches. If resolving fails, the path is empty and the comparison below
  // fails instead of an exception being thrown.
  const auto program = std::filesystem::canonical(KVOGATE_PATH, ec);
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\LocalServer32", ""), program.string());
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\LocalServer32", "ProxyLibrary"),
            (program.parent_path() / "libkvogateps.so").string());
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "kvogate.KVOPool\\CurVer", ""), "kvogate.KVOPool.1");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "CLSID\\" + kvo::com::GuidToString(kvo::gate::CLSID_KVO), ""),
            "KVO Class");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "AppID\\" + kvo::com::GuidToString(kvo::gate::APPID_kvogate), ""),
            "kvogate");
  ASSERT_EQ(kvo::sys::RunProcess(KVOGATE_PATH, {"-UnregServer"}, 60s).exitCode, 0);
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, key));
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, "kvogate.KVOPool"));
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, "AppID\\kvogate.EXE"));
}

TEST(GateTray, AboutShowsTheFileVersion) {
  // Spaces after the commas are accepted, and missing parts become zero: "2,5" gives 2, 5, 0, 0.
  EXPECT_EQ(FileVersionNumbers("3, 0, 12, 7"), (std::array<int, 4>{3, 0, 12, 7}));
  EXPECT_EQ(FileVersionNumbers("2,5"), (std::array<int, 4>{2, 5, 0, 0}));
  linkserver::PortStatusTable table;
  Tray tray(table, {});
  ScriptedDriver driver;
  // The answer is queued before the command, because the box is modal and is answered while
  // OnCommand is still running.
  driver.AnswerMessageBox(kvo::ui::IDOK);
  tray.OnCommand(ID_APP_ABOUT);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].caption, "About KVO Server...");
  EXPECT_EQ(driver.boxes()[0].text,
            "KVO Server version 3.0.0.0\n\nKVO Server (kvogate.exe) handles communication between the KVO "
            "controller and Windows applications (e.g. Domaro and Firmware loader).");
  EXPECT_EQ(driver.boxes()[0].flags, kvo::ui::MB_OK);
}

TEST(GateTray, TheMenuOpensTheStatusWindowWithTheFirstFourPortsInUse) {
  linkserver::PortStatusTable table;
  // Five ports are in use for four rows, so port 8 must be left out. Port 4 has its link down and
  // must show neither type nor version, although both are set. Type 9 has no name and must appear
  // as its number.
  struct Port {
    int number;
    bool up;
    std::uint8_t type;
    std::uint32_t clients;
  } ports[] = {{1, true, 0, 2}, {3, true, 1, 1}, {4, false, 3, 0}, {6, true, 9, 4}, {8, true, 3, 1}};
  for (const auto& p : ports) {
    table.SetInUse(p.number, true);
    table.SetLinkUp(p.number, p.up);
    table.SetControllerInfo(p.number, {p.type, 3, 1, 0, static_cast<std::uint8_t>(p.number), 0});
    table.AddClients(p.number, static_cast<int>(p.clients));
  }
  Tray tray(table, {});
  const std::filesystem::path shot = std::filesystem::path(KVO_KVOGATE_SHOT_DIR) / "kvogate-status.png";
  // A picture left by an earlier run would otherwise satisfy the size check at the end.
  std::filesystem::remove(shot);
  std::vector<std::vector<std::string>> rows;
  ScriptedDriver driver;
  driver
      .Menu([](const kvo::ui::Menu& menu, kvo::ui::Point) {
        // The count includes separators; the entry at position 1 has id 0 and is one of them.
        EXPECT_EQ(menu.GetItemCount(), 5);
        EXPECT_EQ(menu.GetString(ID_APP_ABOUT, kvo::ui::MF_BYCOMMAND), "About KVO Server");
        EXPECT_EQ(menu.GetItemID(1), 0u);
        EXPECT_EQ(menu.GetString(ID_STATUS, kvo::ui::MF_BYCOMMAND), "Status");
        EXPECT_EQ(menu.GetString(ID_SHUTDOWN, kvo::ui::MF_BYCOMMAND), "Shut Down");
        return ID_STATUS;
      })
      .Dialog(IDD_STATUS, [&](kvo::ui::Dialog& d) {
        EXPECT_EQ(d.GetWindowText(), "KVO Server status");
        // The texts are copied while the dialog exists and compared after it has closed.
        for (const auto& ids : kStatusRows) {
          rows.push_back({d.GetItemText(ids[0]), d.GetItemText(ids[1]), d.GetItemText(ids[2]), d.GetItemText(ids[3])});
        }
        EXPECT_TRUE(d.SaveScreenshot(shot.string()));
        return IDC_STATUS_OK;
      });
  // One click runs the whole chain: the menu handler's return value becomes the command, which
  // opens the dialog that the second handler answers. Nothing pending afterwards shows that both
  // were reached.
  tray.icon().Fire(kvo::ui::TrayEvent::RightClick);
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_THAT(driver.errors(), ::testing::IsEmpty());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"COM1", "TermKVO", "3.1.0.1", "2"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"COM3", "BootCode", "3.1.0.3", "1"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"COM4", "No connection", "", "0"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"COM6", "9", "3.1.0.6", "4"}));
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST(GateTray, ShutDownAskedAndAnsweredYesEndsTheServerWhateverItHolds) {
  test::SocketFolder folder;
  linkserver::GateServer server({folder.path(), linkserver::KvoObjects::Create(), 1s});
  ASSERT_TRUE(server.Start());
  // A client program is connected and objects are held.
  const int client = protocol::Connect(protocol::SocketPath(folder.path()));
  ASSERT_GE(client, 0);
  // Atomic because the monitor may call back on a thread other than the one waiting here.
  std::atomic<bool> quit{false};
  // The lock count is fixed at 1 and the socket stays open, so idleness alone cannot end the
  // server; quit can come only by way of ShutDownNow.
  IdleMonitor monitor(server, [&] { quit = true; }, {300ms, [] { return 1L; }});
  monitor.Start();
  linkserver::PortStatusTable table;
  int asked = 0;
  Tray tray(table, [&] {
    ++asked;
    monitor.ShutDownNow();
  });

  ScriptedDriver driver;
  // Answers are used in order: the first command gets No, the second Yes.
  driver.AnswerMessageBox(kvo::ui::IDNO).AnswerMessageBox(kvo::ui::IDYES);
  tray.OnCommand(ID_SHUTDOWN);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].caption, "Shut down KVO Server");
  EXPECT_THAT(driver.boxes()[0].text, ::testing::StartsWith("IMPORTANT!\nDo NOT shut down KVO Server"));
  // The second button is the default, so pressing Return without reading answers No.
  EXPECT_EQ(driver.boxes()[0].flags, kvo::ui::MB_YESNO | kvo::ui::MB_ICONWARNING | kvo::ui::MB_DEFBUTTON2);
  // One second is more than three times the 300 ms idle time, so a monitor that overlooked the
  // connection and the lock would have quit by now.
  EXPECT_FALSE(test::WaitUntil([&] { return quit.load(); }, 1s));

  tray.OnCommand(ID_SHUTDOWN);
  EXPECT_EQ(asked, 1);
  // The 30 s is only an upper limit for a slow machine; the wait returns as soon as quit is set.
  EXPECT_TRUE(test::WaitUntil([&] { return quit.load(); }, 30s));
  ::close(client);
}

TEST(GateIdle, TheServerEndsOnlyAfterItHasBeenUnusedLongEnough) {
  test::SocketFolder folder;
  linkserver::GateServer server({folder.path(), linkserver::KvoObjects::Create(), 1s});
  ASSERT_TRUE(server.Start());
  // Stands for the number of objects held, so the test can take and release that hold separately
  // from the connection.
  std::atomic<long> locks{0};
  std::atomic<bool> quit{false};
  const int client = protocol::Connect(protocol::SocketPath(folder.path()));
  ASSERT_GE(client, 0);
  IdleMonitor monitor(server, [&] { quit = true; }, {400ms, [&] { return locks.load(); }});
  monitor.Start();
  // A connection keeps it; so do objects.
  EXPECT_FALSE(test::WaitUntil([&] { return quit.load(); }, 1200ms));
  // The lock is taken before the client closes. The other way round there would be a moment with
  // neither hold, in which the idle time could begin.
  locks = 1;
  ::close(client);
  // The server notices the closed socket with some delay. Waiting for the count to reach zero
  // makes sure that the next 1200 ms, three times the idle time, are held by the lock alone.
  EXPECT_TRUE(test::WaitUntil([&] { return server.ConnectionCount() == 0; }, 30s));
  EXPECT_FALSE(test::WaitUntil([&] { return quit.load(); }, 1200ms));
  // This releases the last hold. Quitting less than 400 ms from here would mean that time under
  // the lock had been counted as idle.
  locks = 0;
  const auto idle = std::chrono::steady_clock::now();
  EXPECT_TRUE(test::WaitUntil([&] { return quit.load(); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - idle, 400ms);
  // It took the socket away before it decided.
  EXPECT_FALSE(std::filesystem::exists(protocol::SocketPath(folder.path())));
}

}  // namespace
}  // namespace kvo::linkserver
