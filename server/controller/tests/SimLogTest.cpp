// The simulation log: its filters, its rows with the simulated time, the
// text export, clearing, its place and filters kept in the profile, its
// anchored controls, and the command that shows it as simulations start
// and stop.

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "CommandRig.h"
#include "SimDialogs.h"
#include "SimRig.h"
#include "kvo/com/Date.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::simtest {
namespace {

using kvo::com::ComPtr;
using kvo::server::CSimLogWnd;
using ::testing::ElementsAre;
namespace ctl = kvo::server::ctl;
namespace elem = kvo::elem;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ClearProfile() { kvo::reg::DeleteTree(kvo::reg::Hive::CurrentUser, kvo::server::AppProfile().root() + "\\LOGDLG"); }

class LogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProfile();
    simulator->SetTimes(0, *kvo::com::DateFromParts(2026, 3, 4, 9, 8, 7));
    simulator->SetMode(kvo::sim::ModeFollow);
    ASSERT_TRUE(window->Create());
  }
  // Sets the check boxes as a user clicks them, all off but `on`.
  void Check(std::initializer_list<int> on) {
    for (int id : {ctl::LogEvents, ctl::LogConditions, ctl::LogActions, ctl::LogValueChange, ctl::LogLinks,
                   ctl::LogMarked}) {
      const bool want = std::find(on.begin(), on.end(), id) != on.end();
      if ((window->IsChecked(id) == kvo::ui::BST_CHECKED) != want) window->Click(id);
    }
  }
  kvo::ui::ListView& List() { return *window->item<kvo::ui::ListView>(ctl::LogList); }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < List().GetItemCount(); ++r) rows.push_back(List().GetItemText(r, 0));
    return rows;
  }

  kvo::testing::TempDir dir{"kvo-simlog"};
  ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<kvo::fakes::FakeSimulator> simulator = kvo::com::MakeObject<kvo::fakes::FakeSimulator>();
  std::unique_ptr<CSimLogWnd> window = std::make_unique<CSimLogWnd>(doc.Get(), simulator.Get());
};

TEST_F(LogWindow, EachKindIsLoggedByItsFilterOrByItsLoggingMark) {
  struct Case {
    LONG type;
    int filter;  // the check box that logs it; 0: none does
  } cases[] = {{200, ctl::LogEvents},     {201, ctl::LogConditions}, {202, ctl::LogActions}, {44, ctl::LogLinks},
               {45, ctl::LogLinks},       {9, ctl::LogValueChange},  {15, ctl::LogValueChange},
               {27, ctl::LogValueChange}, {16, 0},                   {28, 0},
               {100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (bool marked : {false, true}) {
      const LONG flags = marked ? LONG{elem::FlagLoggingOn} : LONG{0};
      const auto element = kvo::cmdtest::MakeElement(c.type, 0, flags, "E");
      // Every box but its own, "Log mærkede" among them: only the mark logs it.
      Check({ctl::LogEvents, ctl::LogConditions, ctl::LogActions, ctl::LogValueChange, ctl::LogLinks, ctl::LogMarked});
      if (c.filter) window->Click(c.filter);
      window->Click(ctl::LogMarked);
      List().DeleteAllItems();
      window->AddRow(element.Get());
      EXPECT_EQ(List().GetItemCount(), marked ? 1 : 0) << "marked " << marked;
      if (!c.filter) continue;
      window->Click(c.filter);
      List().DeleteAllItems();
      window->AddRow(element.Get());
      EXPECT_EQ(List().GetItemCount(), 1);
    }
  }
}

TEST_F(LogWindow, ARowShowsTheTreeTextAndTheSimulatedTimeAndIsSelected) {
  EXPECT_EQ(window->FilterValue(CSimLogWnd::ValueChange), 1);  // the default
  EXPECT_EQ(List().GetColumnCount(), 2);
  EXPECT_EQ(List().GetColumnWidth(0), 150);
  const auto a = kvo::cmdtest::MakeElement(11, 0, 0, "Pumpe");
  const auto b = kvo::cmdtest::MakeElement(11, 0, 0, "Kedel");
  window->AddRow(a.Get());
  window->AddRow(b.Get());
  EXPECT_THAT(Rows(), ElementsAre("Pumpe", "Kedel"));
  EXPECT_EQ(List().GetItemText(1, 1), "09:08:07");
  EXPECT_EQ(List().GetSelectedItem(), 1);
  // Paused, nothing is added; the button says so.
  window->Click(ctl::LogPause);
  EXPECT_EQ(window->GetItemText(ctl::LogPause), "Start");
  window->AddRow(a.Get());
  EXPECT_EQ(List().GetItemCount(), 2);
  window->Click(ctl::LogPause);
  EXPECT_EQ(window->GetItemText(ctl::LogPause), "Stop");
  // Rows from another thread are in the list when the call returns.
  std::thread worker([&] { window->AddRow(a.Get()); });
  ASSERT_TRUE(kvo::ui::PumpUntil([&] { return List().GetItemCount() == 3; }, std::chrono::seconds(20)));
  worker.join();
}

TEST_F(LogWindow, SavingWritesTheRowsAsTheyStandAndReusesTheFile) {
  for (const char* text : {"Niveau 100% n\xE5" "et", "Pumpe ; 2"}) {
    window->AddRow(kvo::cmdtest::MakeElement(11, 0, 0, text).Get());
  }
  const auto file = dir.path() / "log.csv";
  kvo::ui::ScriptedDriver driver;
  driver.File(file);
  window->Click(ctl::LogSave);
  EXPECT_EQ(ReadFile(file), "Niveau 100% n\xE5" "et ; 09:08:07\r\nPumpe ; 2 ; 09:08:07\r\n");
  // The second save writes the same file without asking and replaces it.
  List().DeleteItem(0);
  window->Click(ctl::LogSave);
  EXPECT_EQ(ReadFile(file), "Pumpe ; 2 ; 09:08:07\r\n");
  EXPECT_EQ(driver.Pending(), 0u);

  // Clearing a saved log asks to save it first.
  window->AddRow(kvo::cmdtest::MakeElement(11, 0, 0, "Ny").Get());
  driver.MessageBox([](const kvo::ui::MessageBoxInfo& box) {
    EXPECT_EQ(box.text, "Save Log?");
    EXPECT_EQ(box.caption, "Save simulering");
    EXPECT_EQ(box.flags, kvo::ui::MB_YESNO | kvo::ui::MB_ICONQUESTION);
    return kvo::ui::IDYES;
  });
  window->Click(ctl::LogClear);
  EXPECT_EQ(List().GetItemCount(), 0);
  EXPECT_EQ(ReadFile(file), "Pumpe ; 2 ; 09:08:07\r\nNy ; 09:08:07\r\n");
  // Cleared, the log forgets its file: clearing again asks nothing, and a
  // save asks for a file again.
  window->Click(ctl::LogClear);
  driver.File(std::nullopt);
  window->Click(ctl::LogSave);
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(driver.boxes().size(), 1u);
}

TEST_F(LogWindow, AFileThatCannotBeWrittenKeepsTheRowsAndTheOldContent) {
  window->AddRow(kvo::cmdtest::MakeElement(11, 0, 0, "A").Get());
  kvo::ui::ScriptedDriver driver;
  driver.File(dir.path() / "missing" / "log.csv");
  driver.AnswerMessageBox(kvo::ui::IDOK);
  window->Click(ctl::LogSave);
  EXPECT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(List().GetItemCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST_F(LogWindow, KeepsItsPlaceAndFiltersAndCannotShrinkBelowItsFirstSize) {
  window->ShowWindow(true);
  const auto opened = window->GetWindowRect();
  const auto client = window->GetClientRect();
  const auto list = List().GetWindowRect();
  const auto save = window->item(ctl::LogSave)->GetWindowRect();
  window->MoveWindow({opened.left, opened.top, opened.right + 120, opened.bottom + 80});
  kvo::ui::PumpEvents();
  // The list grows with the window; the buttons keep to its lower right.
  const auto grown = window->GetClientRect();
  const int dx = (grown.right - grown.left) - (client.right - client.left);
  const int dy = (grown.bottom - grown.top) - (client.bottom - client.top);
  EXPECT_GT(dx, 100);
  EXPECT_GT(dy, 60);
  EXPECT_EQ(List().GetWindowRect().right - List().GetWindowRect().left, list.right - list.left + dx);
  EXPECT_EQ(List().GetWindowRect().bottom - List().GetWindowRect().top, list.bottom - list.top + dy);
  const auto moved = window->item(ctl::LogSave)->GetWindowRect();
  EXPECT_EQ(moved.left - save.left, dx);
  EXPECT_EQ(moved.top - save.top, dy);
  if (!std::string(KVO_SHOT_DIR).empty()) {
    std::filesystem::create_directories(KVO_SHOT_DIR);
    window->AddRow(kvo::cmdtest::MakeElement(11, 0, 0, "Pumpe = 1").Get());
    window->SaveScreenshot(std::string(KVO_SHOT_DIR) + "/sim-log.png");
  }
  window->MoveWindow({opened.left, opened.top, opened.left + 50, opened.top + 50});
  kvo::ui::PumpEvents();
  const auto small = window->GetWindowRect();
  EXPECT_GE(small.right - small.left, opened.right - opened.left);
  EXPECT_GE(small.bottom - small.top, opened.bottom - opened.top);

  window->SetPosition(321, 123);
  Check({ctl::LogActions, ctl::LogMarked});
  window->SendCommand(kvo::ui::IDCANCEL);  // the close box only hides it
  EXPECT_FALSE(window->IsWindowVisible());
  window.reset();
  const auto& profile = kvo::server::AppProfile();
  const auto [left, top] = std::pair(profile.GetProfileInt("LOGDLG", "Left", 0), profile.GetProfileInt("LOGDLG", "Top", 0));
  EXPECT_EQ(profile.GetProfileInt("LOGDLG", "LogActions", 0), 1);
  EXPECT_EQ(profile.GetProfileInt("LOGDLG", "LogValueChange", 1), 0);
  window = std::make_unique<CSimLogWnd>(doc.Get(), simulator.Get());
  ASSERT_TRUE(window->Create());
  EXPECT_EQ(window->GetWindowRect().left, left);
  EXPECT_EQ(window->GetWindowRect().top, top);
  EXPECT_EQ(window->IsChecked(ctl::LogActions), kvo::ui::BST_CHECKED);
  EXPECT_EQ(window->IsChecked(ctl::LogValueChange), kvo::ui::BST_UNCHECKED);
}

// The command with the real simulator.
class LogCommand : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ClearProfile();
  }
  void MakeLog() {
    kvo::cmdtest::CommandLines lines;
    store->SetSettings(lines.Lines());
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_CmdSimLog, ICommand::iid, log.PutVoid()), S_OK);
    ASSERT_EQ(log->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6001), S_OK);
  }
  ComPtr<ICommand> log;
};

TEST_F(LogCommand, OpensWithASimulationAsTheUserLeftItAndNoDeadlockAtTheStop) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(value.Get());
  Setup();
  MakeLog();
  Setup_()->SetMode(kvo::sim::ModeFollow, 0);
  for (std::int32_t v = 1; v <= 400; ++v) Setup_()->SetVariabelValue(value.Get(), kvo::com::Variant(v));
  // Rows arrive from the simulation thread while it is stopped.
  ASSERT_TRUE(WaitFor([&] { return journal.Of("V", "Update").size() >= 10; }));
  Stop();
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("LOGDLG", "Visible", -1), 1);

  // Hidden by the user: the next simulation leaves it hidden.
  LONG result = 0;
  Setup_()->SetMode(kvo::sim::ModeFollow, 0);
  EXPECT_EQ(log->Execute(0x6001, &result), S_OK);
  Stop();
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("LOGDLG", "Visible", -1), 0);
  Setup_()->SetMode(kvo::sim::ModeFollow, 0);
  Stop();
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("LOGDLG", "Visible", -1), 0);
  // The command shows it again.
  EXPECT_EQ(log->Execute(0x6001, &result), S_OK);
  Setup_()->SetMode(kvo::sim::ModeFollow, 0);
  Stop();
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("LOGDLG", "Visible", -1), 1);
}

// The main window closes: the log command leaves the simulator, which
// never reaches it again, also after the command has gone.
TEST_F(LogCommand, ALogThatHasLeftIsNeverReachedAgain) {
  auto value = Probe::Make(journal, "V", elem::TypeInteger);
  Add(value.Get());
  Setup();
  MakeLog();
  ASSERT_EQ(log->Notify(2), S_OK);
  for (int run = 0; run < 2; ++run) {
    Setup_()->SetMode(kvo::sim::ModeFollow, 0);
    Setup_()->SetVariabelValue(value.Get(), kvo::com::Variant(std::int32_t{run + 1}));
    ASSERT_TRUE(WaitFor([&] { return journal.Of("V", "Update").size() >= 3; }));
    Stop();
    // Neither the start nor the stop reached it: it keeps nothing of them.
    EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("LOGDLG", "Visible", -1), -1);
    log.Reset();  // the second run goes on without the command at all
  }
}

}  // namespace
}  // namespace kvo::simtest
