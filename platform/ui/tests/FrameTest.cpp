#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "UiTest.h"
#include "kvo/com/Threads.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::ui;
using namespace std::chrono_literals;

namespace {

TEST(UiApplication, ScreenshotVariableSavesTheMainWindowAndEnds) {
  kvo::testing::TempDir tmp;
  const auto png = tmp / "main.png";
  kvo::sys::ProcessOptions options;
  options.environment = {{"KVO_SCREENSHOT", png.string()}};
  auto result = kvo::sys::RunProcess(KVO_UI_DEMO, {}, 60s, options);
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  QImage shot(QString::fromStdString(png.string()));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 800);
  EXPECT_EQ(shot.height(), 460);
  std::filesystem::copy_file(png, std::filesystem::path(KVO_UI_SHOT_DIR) / "demo-main-window.png",
                             std::filesystem::copy_options::overwrite_existing);
}

// The frame's menu bar, tool bar and image strips need no image plugin:
// Qt loads them all (and the libraries they use) to ask them as soon as a
// picture's format is left to be found, which was most of a frame's
// building.
TEST(UiApplication, AFrameWithItsBarsAndPicturesLoadsNoImagePlugin) {
  kvo::testing::TempDir tmp;
  const auto libraries = tmp / "libraries.txt";
  kvo::sys::ProcessOptions options;
  options.environment = {{"KVO_DEMO_LIBRARIES", libraries.string()}};
  auto result = kvo::sys::RunProcess(KVO_UI_DEMO, {}, 60s, options);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitCode, 0);
  std::ifstream in(libraries);
  std::string line, loaded;
  bool qtLoaded = false;
  while (std::getline(in, line)) {
    if (line.find("libQt6Widgets") != std::string::npos) qtLoaded = true;
    if (line.find("/imageformats/") != std::string::npos) loaded += line + "\n";
  }
  EXPECT_TRUE(qtLoaded) << "the list of loaded libraries was not written";
  EXPECT_EQ(loaded, "");
}

TEST(UiApplication, TheQtLoopRunsWorkPostedToTheMainThread) {
  EnsureApplication();
  std::atomic<bool> ran{false};
  std::thread([&] { kvo::com::PostToMain([&] { ran = kvo::com::IsMainThread(); }); }).join();
  // Only Qt's own event processing: the layer's wakeup pumps the queue.
  for (int i = 0; i < 2000 && !ran; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(ran);
}

class TickingWindow : public FrameWindow {
 public:
  std::vector<unsigned> ticks;
  std::vector<std::tuple<unsigned, std::uintptr_t, std::intptr_t>> messages;
  void OnTimer(unsigned id) override {
    ticks.push_back(id);
    if (ticks.size() == 3) KillTimer(id);   // from inside its own tick
  }
  bool OnMessage(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    EXPECT_TRUE(kvo::com::IsMainThread());
    messages.emplace_back(msg, w, l);
    return true;
  }
};

TEST(UiWindow, TimersTickUntilKilled) {
  TickingWindow w;
  w.SetTimer(100, 10);
  EXPECT_TRUE(PumpUntil([&] { return w.ticks.size() >= 3; }, 20s));
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(w.ticks, (std::vector<unsigned>{100, 100, 100}));

  bool fired = false;
  Timer once([&] { fired = true; });
  once.Start(5, false);
  EXPECT_TRUE(PumpUntil([&] { return fired; }, 20s));
  EXPECT_FALSE(once.IsActive());
}

TEST(UiWindow, MessagesPostedFromAnotherThreadArriveOnTheMainThread) {
  constexpr unsigned WM_SIMCHECKPOINT = WM_USER + 10;
  auto w = std::make_unique<TickingWindow>();
  std::thread([&] { w->PostMessage(WM_SIMCHECKPOINT, 0x1234, 500); }).join();
  EXPECT_TRUE(PumpUntil([&] { return !w->messages.empty(); }, 20s));
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages[0], std::make_tuple(WM_SIMCHECKPOINT, std::uintptr_t{0x1234}, std::intptr_t{500}));
  // A message for a window that is gone is dropped.
  w->PostMessage(WM_SIMCHECKPOINT);
  w.reset();
  PumpEvents();
}

TEST(UiTray, RightClickTracksItsPopupMenu) {
  // The offscreen desktop has no notification area: the icon is refused,
  // its menu still works.
  TrayIcon tray;
  EXPECT_FALSE(tray.Add("kvogate.png", "KVO Server"));
  EXPECT_FALSE(tray.IsShown());
  EXPECT_EQ(tray.GetTip(), "KVO Server");
  auto menu = Menu::FromTemplate({{"", 0, 0, {{"About KVO Server", 32775}, {"", 0}, {"Shut Down", 32777}}}}, false);
  unsigned chosen = 0;
  tray.SetHandler([&](TrayEvent e) {
    if (e == TrayEvent::RightClick) chosen = TrackPopupMenu(*menu->GetSubMenu(0), TPM_RETURNCMD | TPM_BOTTOMALIGN, 10, 10, nullptr);
  });
  ScriptedDriver driver;
  driver.ChooseMenu(32777);
  tray.Fire(TrayEvent::LeftClick);
  EXPECT_EQ(chosen, 0u);
  tray.Fire(TrayEvent::RightClick);
  EXPECT_EQ(chosen, 32777u);
}

TEST(UiSplitter, PaneSizesFollowWhatIsSet) {
  FrameWindow frame;
  Splitter split;
  QWidget* left = new QWidget;
  QWidget* right = new QWidget;
  split.AddPane(left);
  split.AddPane(right);
  frame.SetClient(split.widget());
  frame.MoveWindow({0, 0, 800, 600});
  // Set before the window is laid out, as a frame does at creation.
  split.SetPaneSize(0, 250);
  frame.ShowWindow(true);
  PumpEvents();
  EXPECT_EQ(split.GetPaneSize(0), 250);
  EXPECT_GT(split.GetPaneSize(1), 400);
  split.SetPaneSize(0, 300);
  EXPECT_EQ(split.GetPaneSize(0), 300);
  EXPECT_EQ(split.GetPaneSize(5), 0);
}

}  // namespace
