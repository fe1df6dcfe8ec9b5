// kvomenu as a person uses it: the program, copied into a program folder of
// the test's own, in an X session (Xvfb, a window manager), driven by real
// pointer events (xdotool), with a screenshot of each state a person would
// check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QImage>

#include "kvo/testing/TempDir.h"
#include "kvo/testing/XSession.h"

namespace kvo::startmenu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvo::testing::XSession;

constexpr const char* kTitle = "KVO start menu test";
const fs::path kShots = KVO_STARTMENU_SHOT_DIR;

class MenuDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    // The menu file lies beside the executable: the program is copied.
    fs::copy_file(KVOMENU_PATH, dir / "kvomenu");
    fs::create_directories(dir / "menu");
    QImage background(64, 48, QImage::Format_RGB32);
    background.fill(QColor(230, 236, 245));
    ASSERT_TRUE(background.save(QString::fromStdString((dir / "menu" / "bg.png").string())));
    // "touch" creates the file named by its one argument: the program
    // folder followed by the text after the blank.
    std::ofstream(dir / "menu" / "menu.ini", std::ios::binary)
        << "[General]\r\nBackgroundGraphic=bg.png\r\nTitlebarText=" << kTitle << "\r\n"
        << "[Option1]\r\nText=Run touch\r\nFont=12\r\nAction=Run\r\nFileName=touch started by menu\r\n"
        << "[Option2]\r\nText=Quit\r\nFont=12\r\nColorSelected=clRed\r\nAction=Quit\r\n";
  }
  void TearDown() override {
    if (menu.running()) {
      menu.Kill();
      menu.Wait();
    }
  }

  std::string Window() {
    std::vector<std::string> found;
    XSession::WaitUntil([&] { return !(found = XSession::Windows({"--name", kTitle})).empty(); }, 60s);
    return found.empty() ? std::string() : found[0];
  }
  // The pointer to a point of the window's client area.
  void Pointer(const std::string& window, int x, int y) {
    ASSERT_TRUE(XSession::Tool("xdotool", {"mousemove", "--window", window, "--sync", std::to_string(x),
                                           std::to_string(y)}));
  }

  XSession session;
  kvo::testing::TempDir dir{"kvo-menu-desktop"};
  kvo::sys::ChildProcess menu;
};

TEST_F(MenuDesktop, HoverRunAndQuit) {
  menu = kvo::sys::ChildProcess::Start(dir / "kvomenu", {});
  ASSERT_TRUE(menu.running()) << menu.error();
  const std::string window = Window();
  ASSERT_FALSE(window.empty()) << "the menu did not show";
  ASSERT_TRUE(XSession::Activate(window));
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-1-started.png"));

  // Over the first option: its frame shows.
  Pointer(window, 34, 172);
  XSession::WaitUntil([] { return false; }, 300ms);
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-2-hover.png"));

  // A click runs the option's program with the program folder and the
  // text after the blank as its argument; the menu stays.
  const fs::path created = dir / "started by menu";
  ASSERT_TRUE(XSession::Tool("xdotool", {"click", "1"}));
  EXPECT_TRUE(XSession::WaitUntil([&] { return fs::exists(created); }, 30s)) << created;
  EXPECT_TRUE(menu.running());

  // Quit ends the menu with exit code 0.
  Pointer(window, 34, 202);
  ASSERT_TRUE(XSession::Tool("xdotool", {"click", "1"}));
  const auto result = menu.Wait(30s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
}

// Without a title text the caption is empty: the window manager is not
// given the program's name in its place.
TEST_F(MenuDesktop, AMissingTitleTextGivesAnEmptyCaption) {
  std::ofstream(dir / "menu" / "menu.ini", std::ios::binary | std::ios::trunc)
      << "[General]\r\nBackgroundGraphic=bg.png\r\n[Option1]\r\nText=Quit\r\nAction=Quit\r\n";
  menu = kvo::sys::ChildProcess::Start(dir / "kvomenu", {});
  ASSERT_TRUE(menu.running()) << menu.error();
  std::vector<std::string> found;
  XSession::WaitUntil([&] { return !(found = XSession::Windows({"--onlyvisible", "--class", "kvomenu"})).empty(); },
                      60s);
  ASSERT_FALSE(found.empty()) << "the menu did not show";
  const auto value = XSession::Tool("xprop", {"-id", found[0], "_NET_WM_NAME"});
  ASSERT_TRUE(value);
  // The value in quotes: nothing to see (one zero-width space at most).
  const auto open = value->find('"');
  const auto close = value->rfind('"');
  ASSERT_NE(open, std::string::npos) << *value;
  const std::string title = value->substr(open + 1, close - open - 1);
  EXPECT_TRUE(title.empty() || title == "\xE2\x80\x8B") << *value;
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-untitled.png"));
}

}  // namespace
}  // namespace kvo::startmenu
