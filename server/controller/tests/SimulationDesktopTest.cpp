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
#include <thread>

#include "DesktopKeys.h"
#include "SimFixtures.h"
#include "kvo/emulator/ControllerSimulation.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using kvo::access::test::Bits;
using kvo::access::test::Bytes;
using desktop::Find;
using desktop::Gone;
using desktop::Keys;
using desktop::kSendProgress;
using desktop::kSendWindow;
namespace fs = std::filesystem;

constexpr const char* kLogWindow = "^Simulerings Log$";
// The editor's message boxes carry its caption.
constexpr const char* kMessageBox = "^Domaro Demo$";

// The input the controller switches on while the installation simulation runs.
constexpr int kInput = 2;

// The input module of eight inputs, as shipped, on F7 as well: the
// project gets its inputs without a walk through the menus.
void PutInputModuleOnF7(const fs::path& list) {
  std::string text = desktop::Contents(list);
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

class SimulationDesktop : public desktop::EditorOnController {
 protected:
  SimulationDesktop() : EditorOnController(7, "simulation-prog") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorOnController::SetUp());
    simulation.Attach();
    simulation.SetStartTable(ControllerValues().Blocks(200));
    // The shipped command lists after the set-up command.
    for (const auto& entry : fs::directory_iterator(fs::path(KVO_DATA_DIR) / "Data"))
      fs::copy_file(entry.path(), prog / "Data" / entry.path().filename(), fs::copy_options::skip_existing);
    ASSERT_NO_FATAL_FAILURE(PutInputModuleOnF7(prog / "Data" / "modules.kvocmd"));
  }

  // The log window, which shows by itself when a simulation starts.
  std::string LogShows(const char* shot) {
    const std::string log = Find(kLogWindow);
    if (log.empty()) Shot(shot);
    return log;
  }

  kvo::emulator::ControllerSimulation simulation{emu, app};
};

TEST_F(SimulationDesktop, ThePersonSimulatesStepsAndSimulatesTheInstallation) {
  const std::string main = StartEditor();
  ASSERT_FALSE(main.empty());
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
  const std::string send = desktop::OpenFromMenu(main, {"alt+c", "e"}, kSendWindow);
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
  // The input travels through kvogate to the simulation's next round: time
  // enough for that on a loaded machine before the stop.
  std::this_thread::sleep_for(5000ms);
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

  // The controller refuses the next installation simulation: the person is
  // told, and the simulation runs without the controller.
  simulation.RefuseStart(4);
  Keys(main, {"ctrl+F5"});
  const std::string refused = Find(kMessageBox);
  if (refused.empty()) Shot("simulation-6a-no-message.png");
  ASSERT_FALSE(refused.empty()) << "the refused start was not told";
  Shot("simulation-6b-refused.png");
  Keys(refused, {"Return"});
  ASSERT_TRUE(Gone(kMessageBox));
  log = LogShows("simulation-6c-no-log.png");
  ASSERT_FALSE(log.empty()) << "the simulation did not run without the controller";
  std::this_thread::sleep_for(1000ms);
  Shot("simulation-6d-without-controller.png");
  Keys(main, {"shift+F5"});
  ASSERT_TRUE(Gone(kLogWindow)) << "Shift+F5 did not stop the simulation without the controller";

  // The log window opened from the menu closes with Escape; the editor goes on.
  Keys(main, {"alt+s", "j"});
  log = Find(kLogWindow);
  ASSERT_FALSE(log.empty()) << "the log window did not open from the menu";
  Shot("simulation-7-log.png");
  ASSERT_NO_FATAL_FAILURE(desktop::EscapeCloses(log, kLogWindow, editor));
  Shot("simulation-8-end.png");
}

}  // namespace
}  // namespace kvo::ctrltest
