// Domaro as a person uses it: the program in an X session of the test's own
// (Xvfb, a window manager), driven by real input events (xdotool), with a
// screenshot of each state a person would check. Closing a menu never ends
// the program; its own close item does, and the placement is kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/registry/Registry.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/XSession.h"

namespace kvo::doctest {
namespace {

using namespace std::chrono_literals;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::testing::XSession;

constexpr const char* kTitle = "Zelvan Win 1.32";
const std::filesystem::path kShots = KVO_EDITOR_SHOT_DIR;

// A small project file, made with the model's own classes; what failed.
std::string WriteProject(const std::filesystem::path& file) {
  auto make = [](const CLSID& clsid, LONG type, const char* text, IBasic* parent) {
    ComPtr<IBasic> element;
    if (FAILED(kvo::com::CreateInstance(clsid, &element))) return element;
    element->put_type(type);
    element->put_Text(Bstr::FromUtf8(text).Get());
    if (parent) parent->InsertChild(element.Get(), nullptr);
    return element;
  };
  ComPtr<IBasic> root = make(kvo::server::CLSID_Project, 81, "Hus", nullptr);
  if (!root) return "no project element";
  make(kvo::server::CLSID_KVOCtrl, 51, "Centrale", root.Get());
  auto groups = make(kvo::server::CLSID_Simple, 49, "Grupper", root.Get());
  auto living = make(kvo::server::CLSID_Simple, 50, "Stue", groups.Get());
  make(kvo::server::CLSID_Bool, 10, "Lys", living.Get());
  make(kvo::server::CLSID_Int, 11, "Varme", living.Get());
  auto kitchen = make(kvo::server::CLSID_Simple, 50, "Køkken", groups.Get());
  make(kvo::server::CLSID_Bool, 10, "Lampe", kitchen.Get());
  ComPtr<IFileManager3> files;
  if (FAILED(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files))) return "no file manager";
  Bstr type(u"PROJECT");
  // Elements without an XML form of their own are left out.
  if (const HRESULT hr = files->StoreElementXML(root.Get(), type.Get());
      hr != S_OK && hr != kvo::status::ProjectFileIncomplete) {
    return "store " + std::to_string(hr);
  }
  if (const HRESULT hr = files->Save(Bstr::FromUtf8(file.string()).Get()); hr != S_OK) return "save " + std::to_string(hr);
  return {};
}

class EditorDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    const auto registered = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOGATEPS_PATH, KVO_KVOLINK_PATH, KVO_KVOPRINT_PATH}, 60s);
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
    ASSERT_EQ(WriteProject(project), "");
  }
  void TearDown() override {
    if (editor.running()) {
      editor.Kill();
      editor.Wait();
    }
  }

  std::string MainWindow() {
    std::vector<std::string> found;
    XSession::WaitUntil([&] { return !(found = XSession::Windows({"--name", kTitle})).empty(); }, 60s);
    return found.empty() ? std::string() : found[0];
  }
  // Keys as a person types them, into the focused window.
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    ASSERT_TRUE(XSession::Activate(window));
    std::vector<std::string> args = {"key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_TRUE(XSession::Tool("xdotool", args));
  }
  // The popup menus of the editor that are open.
  std::size_t OpenMenus(const std::string& main) {
    const auto all = XSession::Windows({"--classname", "Domaro"});
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& w) { return w != main; }));
  }

  XSession session;
  kvo::testing::TempDir dir{"kvo-desktop"};
  std::filesystem::path project = dir / "hus.kvo";
  kvo::sys::ChildProcess editor;
};

TEST_F(EditorDesktop, MenusAndKeysWorkAndClosingAMenuLeavesTheEditorRunning) {
  kvo::sys::ProcessOptions shown;
  shown.inheritStdout = true;
  editor = kvo::sys::ChildProcess::Start(KVO_DOMARO_PATH, {project.string()}, shown);
  ASSERT_TRUE(editor.running()) << editor.error();
  const std::string main = MainWindow();
  if (main.empty()) {
    const bool running = editor.running();
    const auto ended = editor.Wait(1s);
    FAIL() << "the main window did not show; the editor " << (running ? "was running" : "had ended")
           << ", exit code " << ended.exitCode << ", signal " << ended.signal;
  }
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-1-started.png"));

  // The file menu by its mnemonic; Escape closes it and nothing else.
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
    Keys(main, {"alt+f"});
    opened = XSession::WaitUntil([&] { return OpenMenus(main) > 0; }, 3s);
  }
  ASSERT_TRUE(opened) << "the file menu did not open";
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-2-file-menu.png"));
  Keys(main, {"Escape", "Escape"});
  EXPECT_TRUE(XSession::WaitUntil([&] { return OpenMenus(main) == 0; }, 10s));
  EXPECT_TRUE(editor.running());

  // Keys in the panes: down the left tree, F6 to the right one where Right
  // opens the groups, Tab back; Escape (leave the function view) is
  // disabled without a function.
  Keys(main, {"Down", "Down", "F6", "Right", "Down", "Right", "Tab", "Escape"});
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-3-keys.png"));
  EXPECT_TRUE(editor.running());
  EXPECT_FALSE(MainWindow().empty());

  // The file menu's last item closes the editor, which keeps its placement.
  Keys(main, {"alt+f", "Up", "Return"});
  const auto result = editor.Wait(30s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  kvo::reg::Profile profile(kvo::editor::kProfileRoot);
  EXPECT_NE(profile.GetProfileInt("Main", "left", -1), -1);
  EXPECT_GE(profile.GetProfileInt("Split", "Mode1", -1), 10);
}

TEST_F(EditorDesktop, TheOpenDialogPreviewsAndOpensAndClosingItLeavesTheEditorRunning) {
  // The dialog starts in the folder of the last project.
  kvo::reg::Profile(kvo::editor::kProfileRoot).WriteProfileString("Doc", "Path", project.string());
  kvo::sys::ProcessOptions shown;
  shown.inheritStdout = true;
  editor = kvo::sys::ChildProcess::Start(KVO_DOMARO_PATH, {}, shown);
  ASSERT_TRUE(editor.running()) << editor.error();
  const std::string main = MainWindow();
  ASSERT_FALSE(main.empty()) << "the main window did not show";
  auto dialogs = [] { return XSession::Windows({"--name", "^Ouvrir$"}); };

  // Ctrl+O opens it; Space takes the project under the focus, whose header shows.
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    Keys(main, {"ctrl+o"});
    opened = XSession::WaitUntil([&] { return !dialogs().empty(); }, 5s);
  }
  ASSERT_TRUE(opened) << "the open dialog did not show";
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-4-open-dialog.png"));
  Keys(dialogs()[0], {"space"});
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-5-open-preview.png"));
  // Escape closes the dialog and nothing else.
  Keys(dialogs()[0], {"Escape"});
  EXPECT_TRUE(XSession::WaitUntil([&] { return dialogs().empty(); }, 10s));
  EXPECT_TRUE(editor.running());
  EXPECT_FALSE(MainWindow().empty());

  // Again, and Enter opens the selected project: the recent list keeps it.
  Keys(main, {"ctrl+o"});
  ASSERT_TRUE(XSession::WaitUntil([&] { return !dialogs().empty(); }, 10s));
  Keys(dialogs()[0], {"space", "Return"});
  EXPECT_TRUE(XSession::WaitUntil([&] { return dialogs().empty(); }, 10s));
  EXPECT_TRUE(XSession::WaitUntil(
      [&] { return kvo::reg::Profile(kvo::editor::kProfileRoot).GetProfileString("Recent File List", "File1") == project.string(); },
      10s));
  EXPECT_TRUE(XSession::Screenshot(kShots / "desktop-6-opened.png"));
  EXPECT_TRUE(editor.running());
}

}  // namespace
}  // namespace kvo::doctest
