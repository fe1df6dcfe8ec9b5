// The simulator as a person uses it: Domaro in an X session of the test's
// own (Xvfb, a window manager) with the shipped command lists, kvogate
// started by it and the controller emulator on a pseudo-terminal; the
// simulation started, stepped and stopped with its keys, then the
// installation simulation with its own key against the controller that
// holds the project, with a screenshot of each state a person would check.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "DesktopKeys.h"
#include "EmulatedController.h"
#include "SimFixtures.h"
#include "kvo/emulator/ControllerSimulation.h"
#include "kvo/server/Module.h"
#include "kvo/testing/XSession.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using kvo::access::test::Bits;
using kvo::access::test::Bytes;
using kvo::testing::XSession;
using desktop::Find;
using desktop::Gone;
using desktop::Keys;
namespace fs = std::filesystem;

constexpr LONG kPort = 7;
const fs::path kShots = KVO_SHOT_DIR;

constexpr const char* kMainWindow = "Zelvan Win";
constexpr const char* kLogWindow = "^Simulerings Log$";
constexpr const char* kSendWindow = "^Send projekt til KVO Controller$";
constexpr const char* kSendProgress = "^Send Projekt$";

// The input the controller switches on while the installation simulation runs.
constexpr int kInput = 2;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input module of eight inputs, as shipped, on F7 as well: the
// project gets its inputs without a walk through the menus.
void PutInputModuleOnF7(const fs::path& list) {
  std::string text = Contents(list);
  const std::string plain = "Module entrees 8\r\n0\t[aide]\r\n3\t[menu: Ins\xE9rer]\r\n\r\n0\t[touche]";
  const std::string keyed = "Module entrees 8\r\n0\t[aide]\r\n3\t[menu: Ins\xE9rer]\r\nF7\r\n118\t[touche]";
  const auto at = text.find(plain);
  ASSERT_NE(at, std::string::npos) << "the input module is not in " << list;
  text.replace(at, plain.size(), keyed);
  std::ofstream(list, std::ios::binary | std::ios::trunc) << text;
}

// The controller's values at the start: its 128 inputs, all off, and its
// clock at 13:45:09 on Tuesday 17 March 2026.
kvo::access::test::ValueTable ControllerValues() {
  kvo::access::test::ValueTable table;
  kvo::access::test::ValueTable::Group inputs{11, {}};
  for (std::uint32_t i = 0; i < 128; ++i) inputs.records.push_back({(i << 8) | 26, {0, 0}});
  table.groups.push_back(inputs);
  const std::uint32_t ms = (13 * 3600 + 45 * 60 + 9) * 1000;
  const Bytes time{BYTE(ms), BYTE(ms >> 8), BYTE(ms >> 16), BYTE(ms >> 24)};
  Bytes both = time;
  both.insert(both.end(), time.begin(), time.end());
  table.groups.push_back({15, {{110, {2, 2}}}});
  table.groups.push_back({16, {{111, {17, 3, 0xEA, 0x07, 17, 3, 0xEA, 0x07}}}});
  table.groups.push_back({17, {{112, both}}});
  return table;
}

class SimulationDesktop : public ::testing::Test, protected EmulatedController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    ASSERT_TRUE(Prepare(kPort));
    simulation.Attach();
    simulation.SetStartTable(ControllerValues().Blocks(200));
    ASSERT_TRUE(RegisterLibraries({KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOPRINT_PATH}));
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", kPort);

    // A program folder of the test's own: the editor, a project and the
    // shipped command lists.
    desktop::StageEditor(prog.path(), KVO_DOMARO_PATH);
    fs::copy_file(fs::path(KVO_DATA_DIR) / "newDoc.kvt", prog / "newDoc.kvt");
    fs::copy_file(fs::path(KVO_DATA_DIR) / "newDoc.kvt", project);
    for (const auto& entry : fs::directory_iterator(fs::path(KVO_DATA_DIR) / "Data"))
      fs::copy_file(entry.path(), prog / "Data" / entry.path().filename(), fs::copy_options::skip_existing);
    ASSERT_NO_FATAL_FAILURE(PutInputModuleOnF7(prog / "Data" / "modules.kvocmd"));
  }

  void TearDown() override { desktop::StopEditor(editor); }

  static void Shot(const char* name) { EXPECT_TRUE(XSession::Screenshot(kShots / name)); }

  // The log window, which shows by itself when a simulation starts.
  std::string LogShows(const char* shot) {
    const std::string log = Find(kLogWindow);
    if (log.empty()) Shot(shot);
    return log;
  }

  XSession session;
  kvo::testing::TempDir prog{"simulation-prog"};
  fs::path project = prog / "villa.kvo";
  kvo::emulator::ControllerSimulation simulation{emu, app};
  kvo::sys::ChildProcess editor;
};

TEST_F(SimulationDesktop, ThePersonSimulatesStepsAndSimulatesTheInstallation) {
  kvo::sys::ProcessOptions shown;
  shown.inheritStdout = true;
  editor = kvo::sys::ChildProcess::Start(prog / "Domaro", {project.string()}, shown);
  ASSERT_TRUE(editor.running()) << editor.error();
  const std::string main = Find(kMainWindow, 60s);
  ASSERT_FALSE(main.empty()) << "the editor's window did not show";
  ASSERT_TRUE(emu.WaitUntil([&] { return emu.Connected(); }, 60s));
  std::this_thread::sleep_for(1500ms);
  Keys(main, {"F7"});
  std::this_thread::sleep_for(1000ms);
  Shot("simulation-0-project.png");

  // F5 starts the simulation and its log; F10 steps; Shift+F5 stops it and
  // the log goes with it.
  Keys(main, {"F5"});
  std::string log = LogShows("simulation-1-no-log.png");
  ASSERT_FALSE(log.empty()) << "F5 started no simulation";
  std::this_thread::sleep_for(1000ms);
  Shot("simulation-1-running.png");
  Keys(main, {"F10"});
  std::this_thread::sleep_for(1000ms);
  Shot("simulation-2-single-step.png");
  Keys(main, {"shift+F5"});
  ASSERT_TRUE(Gone(kLogWindow)) << "Shift+F5 did not stop the simulation";
  std::this_thread::sleep_for(500ms);
  Shot("simulation-3-stopped.png");
  EXPECT_TRUE(simulation.ModeCommands().empty()) << "a plain simulation asked the controller";

  // The installation simulation needs the project in the controller.
  std::string send;
  for (int attempt = 0; attempt < 3 && send.empty(); ++attempt) {
    Keys(main, {"alt+c", "e"});
    send = Find(kSendWindow, 10s);
  }
  ASSERT_FALSE(send.empty()) << "the send dialog did not open";
  Keys(send, {"alt+s"});
  ASSERT_TRUE(Gone(kSendWindow));
  ASSERT_TRUE(Gone(kSendProgress, 120s)) << "the send did not end";
  // The emulator's transfers gave way: its simulation side answers the
  // connections to the application manager from here on.
  emu.SetConnectionHandler(2, {});
  std::this_thread::sleep_for(1500ms);

  // Ctrl+F5: the controller's values are taken over, its input reaches the
  // project's input, and Shift+F5 sends the values back.
  Keys(main, {"ctrl+F5"});
  log = LogShows("simulation-4-no-installation.png");
  ASSERT_FALSE(log.empty()) << "Ctrl+F5 started no installation simulation";
  ASSERT_TRUE(emu.WaitUntil([&] { return simulation.StartTableSent(); }, 60s))
      << "the controller's values were not asked for";
  simulation.SendInputs(Bits({kInput}));
  // The simulation's rounds pick the input up within a few of them.
  std::this_thread::sleep_for(3000ms);
  Shot("simulation-5-installation.png");
  Keys(main, {"shift+F5"});
  ASSERT_TRUE(Gone(kLogWindow)) << "Shift+F5 did not stop the installation simulation";
  ASSERT_TRUE(emu.WaitUntil([&] { return simulation.StopClosed(); }, 60s)) << "no values went back";
  // A header, then the values without ids in the order they came, the
  // inputs first: two bytes each.
  const auto blocks = simulation.StopBlocks();
  ASSERT_GE(blocks.size(), 2u);
  Bytes values;
  for (std::size_t i = 1; i < blocks.size(); ++i) values.insert(values.end(), blocks[i].begin(), blocks[i].end());
  ASSERT_GE(values.size(), 2u * 128);
  EXPECT_EQ(values[2 * kInput + 1], 1) << "the controller's input did not reach the project";
  EXPECT_EQ(std::count(values.begin(), values.begin() + 2 * 128, 1), 1);
  std::this_thread::sleep_for(500ms);
  Shot("simulation-6-installation-stopped.png");

  // The log window opened from the menu closes with Escape; the editor goes on.
  Keys(main, {"alt+s", "j"});
  log = Find(kLogWindow);
  ASSERT_FALSE(log.empty()) << "the log window did not open from the menu";
  Shot("simulation-7-log.png");
  Keys(log, {"Escape"});
  ASSERT_TRUE(Gone(kLogWindow));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(editor.running());
  Shot("simulation-8-end.png");
}

}  // namespace
}  // namespace kvo::ctrltest
