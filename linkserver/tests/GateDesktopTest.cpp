// kvogate as a desktop program, in an X session of the test's own (Xvfb on
// a free display, a window manager and a notification-area host): its
// windows are driven with real input events (xdotool), with a client
// connected through the proxy library and a controller emulator on the
// line. Closing its windows must not end it; the tray icon comes back when
// the tray host restarts; "Shut Down" answered Yes ends it through the idle
// end.

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "GateTestSupport.h"
#include "RecordingCallback.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/testing/XSession.h"

namespace kvo::linkserver {
namespace {

using namespace std::chrono_literals;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using test::RecordingCallback;
namespace gate = kvo::gate;

constexpr LONG kPort = 5;

using Session = kvo::testing::XSession;
std::optional<std::string> Tool(const std::string& program, const std::vector<std::string>& args) {
  return Session::Tool(program, args);
}
std::vector<std::string> Lines(const std::string& text) { return Session::Lines(text); }
std::vector<std::string> Windows(const std::vector<std::string>& search) { return Session::Windows(search); }

class GateDesktop : public ::testing::Test {
 protected:
  GateDesktop() : emu(test::TransportEmulator()) {}

  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb, openbox and trayer are needed (scripts/setup installs them)";
    // kvogate uses the session's display, as a user's desktop would have it.
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(test::PrepareGate(emu, kPort));
  }

  void TearDown() override {
    kvo.Reset();
    pool.Reset();
    EXPECT_TRUE(test::WaitUntil([&] { return test::ServersOf(folder.path()).empty(); }, 60s));
  }

  bool LinkUp() {
    LONG result = 0, type = 0, size = 0;
    BYTE* data = nullptr;
    const HRESULT hr = kvo->Management_Request(client, gate::CONNECT_STATUS, &result, &type, &size, &data);
    CoTaskMemFree(data);
    return hr == S_OK && result == gate::LINK_UP;
  }

  // kvogate's tray icon: its window inside the notification area.
  std::string TrayIcon() {
    std::string icon;
    test::WaitUntil(
        [&] {
          const auto tree = Tool("xwininfo", {"-root", "-tree"});
          if (!tree) return false;
          std::size_t panelIndent = std::string::npos;
          for (const auto& line : Lines(*tree)) {
            const std::size_t indent = line.find_first_not_of(' ');
            if (indent == std::string::npos) continue;
            if (panelIndent != std::string::npos && indent <= panelIndent) panelIndent = std::string::npos;
            if (line.find("(\"panel\" \"trayer\")") != std::string::npos) panelIndent = indent;
            if (panelIndent != std::string::npos && line.find("(\"kvogate\"") != std::string::npos) {
              icon = line.substr(indent, line.find(' ', indent) - indent);
              return true;
            }
          }
          return false;
        },
        30s);
    return icon;
  }

  bool IconGone() {
    const auto tree = Tool("xwininfo", {"-root", "-tree"});
    return tree && tree->find("(\"panel\" \"trayer\")") == std::string::npos;
  }

  // Right-clicks the icon and chooses the menu's item by the keyboard
  // (`downs` steps down from the top; separators are skipped).
  void Choose(const std::string& icon, int downs) {
    const std::string iconId = std::to_string(std::stoul(icon, nullptr, 16));
    const auto menuOpen = [&] {
      const auto open = Windows({"--classname", "kvogate"});
      return std::any_of(open.begin(), open.end(), [&](const std::string& w) { return w != iconId; });
    };
    // A click that comes before the icon takes input is lost, as it would
    // be for a person: click again, as a person would.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
      ASSERT_TRUE(Tool("xdotool", {"mousemove", "--window", icon, "8", "8", "click", "3"}));
      opened = test::WaitUntil(menuOpen, 3s);
    }
    ASSERT_TRUE(opened) << "the menu did not open";
    std::vector<std::string> keys = {"key", "--delay", "50"};
    for (int i = 0; i < downs; ++i) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_TRUE(Tool("xdotool", keys));
  }

  // Waits for kvogate's window of this title and gives it the keys.
  void Answer(const std::string& title, const std::vector<std::string>& keys) {
    std::vector<std::string> found;
    const std::vector<std::string> search = {"--name", title};
    ASSERT_TRUE(test::WaitUntil([&] { return !(found = Windows(search)).empty(); }, 30s))
        << title << " did not open";
    ASSERT_TRUE(Tool("xdotool", {"windowfocus", "--sync", found[0]}));
    std::vector<std::string> args = {"key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_TRUE(Tool("xdotool", args));
    ASSERT_TRUE(test::WaitUntil([&] { return Windows(search).empty(); }, 30s)) << title << " stayed open";
  }

  Session session{true};
  test::SocketFolder folder;
  emulator::ControllerEmulator emu;
  ComPtr<IKVOPool> pool;
  ComPtr<IKVO> kvo;
  LONG client = 0;
};

TEST_F(GateDesktop, ItsWindowsCloseWithoutEndingItAndShutDownEndsItWhenAnsweredYes) {
  ASSERT_EQ(kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(pool->GetKVOInterface(kPort, 0, kvo.ReleaseAndGetAddressOf()), S_OK);
  auto cb = MakeObject<RecordingCallback>();
  LONG connected = 0;
  ASSERT_EQ(kvo->Client_AddEx(cb.Get(), &client, &connected), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return LinkUp(); }, 60s));
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto all = cb->CallsOf("Management_Indication");
    return !all.empty() && all.back().a == gate::LINK_UP;
  }, 30s));
  const std::size_t before = cb->CallsOf("Management_Indication").size();
  const auto servers = test::ServersOf(folder.path());
  ASSERT_EQ(servers.size(), 1u);

  std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << "no tray icon; the windows:\n"
                             << Tool("xwininfo", {"-root", "-tree"}).value_or("") << "kvogate's log:\n"
                             << test::ReadText(kvo::linkserver::protocol::LogPath(folder.path()));

  // Each window closes as the user closes it; the server stays.
  Choose(icon, 1);
  Answer("About KVO Server", {"Return"});
  Choose(icon, 2);
  Answer("KVO Server status", {"Return"});
  Choose(icon, 2);
  Answer("KVO Server status", {"Escape"});
  Choose(icon, 3);
  Answer("Shut down KVO Server", {"Return"});  // No is the default

  // The tray host restarts: the icon comes back.
  session.StopTray();
  ASSERT_TRUE(test::WaitUntil([&] { return IconGone(); }, 30s));
  session.StartTray();
  icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << "the icon did not come back";

  // All that took seconds: a server that had been ending would be gone.
  EXPECT_FALSE(test::Ended(servers[0]));
  EXPECT_TRUE(LinkUp());
  const auto indications = cb->CallsOf("Management_Indication");
  for (std::size_t i = before; i < indications.size(); ++i) EXPECT_EQ(indications[i].a, gate::LINK_UP);

  // Yes: the idle end comes, whatever the clients hold.
  Choose(icon, 3);
  Answer("Shut down KVO Server", {"alt+y"});
  EXPECT_TRUE(LinkUp()) << "ended at once rather than through the idle end";
  EXPECT_TRUE(test::WaitUntil([&] { return test::Ended(servers[0]); }, 60s));
  EXPECT_FALSE(LinkUp());
}

}  // namespace
}  // namespace kvo::linkserver
