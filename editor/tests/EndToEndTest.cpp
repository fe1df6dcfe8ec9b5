// The editor end to end, as an installer builds a small project: the
// program runs on a program folder laid out from the installation's data,
// with Server and kvocore registered as the staging registers them, and is
// driven only through its menus, its tree panes and the drops they hand to
// kvocore. No command may beep or miss a rule on the way; what is saved
// comes back the same.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <sstream>

#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/editor/DomaroApp.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/DomaroView.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/sys/Process.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
namespace elem = kvo::elem;
using namespace std::chrono_literals;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::editor::CMainFrame;

const fs::path kShots = KVO_EDITOR_SHOT_DIR;

// A menu entry's text as it reads: without the mnemonic mark and key text.
std::string Plain(std::string text) {
  if (const auto tab = text.find('\t'); tab != std::string::npos) text.erase(tab);
  std::erase(text, '&');
  return kvo::sys::AnsiToUtf8(text);
}

// The entry at `path` (texts as they read) below `menu`: its menu and position.
std::optional<std::pair<kvo::ui::Menu*, int>> Entry(kvo::ui::Menu* menu, const std::vector<std::string>& path,
                                                    CMainFrame* frame = nullptr) {
  for (std::size_t level = 0; menu && level < path.size(); ++level) {
    if (frame && !menu->IsMenuBar()) frame->OnInitMenuPopup(*menu);  // as when it opens
    int found = -1;
    for (int i = 0; i < menu->GetItemCount() && found < 0; ++i) {
      if (Plain(menu->GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION)) == path[level]) found = i;
    }
    if (found < 0) return std::nullopt;
    if (level + 1 == path.size()) return std::pair{menu, found};
    menu = menu->GetSubMenu(found);
  }
  return std::nullopt;
}

std::string Texts(const kvo::ui::Menu& menu) {
  std::string texts;
  for (int i = 0; i < menu.GetItemCount(); ++i) texts += "[" + Plain(menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION)) + "]";
  return texts;
}

LONG TypeOf(IBasic* e) {
  LONG t = 0;
  e->get_type(&t);
  return t;
}
std::string TextOf(IBasic* e) {
  Bstr text;
  e->get_Text(text.Out());
  return text.Utf8();
}
std::string FormattedOf(IBasic* e) {
  Bstr text;
  e->GetFormattedText(0, text.Out());
  return text.Utf8();
}

// The first element of the type (and text, when given) at or below `e`, depth first.
IBasic* Find(IBasic* e, LONG type, const std::string& text = {}) {
  if (!e) return nullptr;
  if (TypeOf(e) == type && (text.empty() || TextOf(e) == text)) return e;
  ComPtr<IBasic> c;
  for (e->get_Child(c.ReleaseAndGetAddressOf()); c;) {
    if (IBasic* found = Find(c.Get(), type, text)) return found;
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
  return nullptr;
}

// The tree as a person reads it: type, formatted text and the resources
// linked, one line per element, indented by depth.
void Dump(IBasic* e, int depth, std::ostringstream& out) {
  for (ComPtr<IBasic> c(e); c;) {
    // The project's own text is the date of its last save.
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << TypeOf(c.Get()) << " "
        << (depth == 0 ? std::string() : FormattedOf(c.Get()));
    ComPtr<IBasic> link, link2;
    c->get_Link(link.ReleaseAndGetAddressOf());
    c->get_Link2(link2.ReleaseAndGetAddressOf());
    if (link && link.Get() != c.Get()) out << " -> " << TextOf(link.Get());
    if (link2) out << " / " << TextOf(link2.Get());
    out << "\n";
    ComPtr<IBasic> child;
    c->get_Child(child.ReleaseAndGetAddressOf());
    if (child) Dump(child.Get(), depth + 1, out);
    if (depth == 0) break;
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
}
std::string Dump(IBasic* root) {
  std::ostringstream out;
  Dump(root, 0, out);
  return out.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder as staging lays it out.
    fs::copy(KVO_DATA_DIR, program, fs::copy_options::recursive);
    for (const char* folder : {"Userdata", "upload", "Log", "ReportOutput"}) fs::create_directories(program / folder);
    ::setenv("KVO_PROGRAM_FOLDER", program.c_str(), 1);
    ::setenv("KVO_SPLASH_MS", "0", 1);
    const auto registered = kvo::sys::RunProcess(
        KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOGATEPS_PATH, KVO_KVOLINK_PATH, KVO_KVOPRINT_PATH}, 60s);
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
  }
  void TearDown() override {
    ::unsetenv("KVO_PROGRAM_FOLDER");
    ::unsetenv("KVO_SPLASH_MS");
  }

  // Opens the menus along the path as a person does and runs the item.
  void Menu(const std::vector<std::string>& path) {
    auto entry = Entry(frame->GetMenu(), path, frame);
    ASSERT_TRUE(entry) << "no menu entry " << path.back();
    const unsigned id = entry->first->GetItemID(entry->second);
    ASSERT_EQ(entry->first->GetState(static_cast<unsigned>(entry->second), kvo::ui::MF_BYPOSITION) & kvo::ui::MF_GRAYED,
              0u)
        << path.back() << " is disabled: " << frame->GetMessageString(id);
    frame->OnCommand(static_cast<int>(id), 0);
    kvo::ui::PumpEvents();
  }
  void Select(IBasic* element) {
    ASSERT_TRUE(element);
    ASSERT_TRUE(frame->SelectElement(element, true)) << TextOf(element) << " is in no pane";
    kvo::ui::PumpEvents();
  }
  // The pane that shows the element, and its item there.
  std::pair<kvo::editor::CDomaroView*, QTreeWidgetItem*> ItemOf(IBasic* element) {
    for (int pane : {0, 1}) {
      frame->View(pane).SelectElement(element, false);
      if (QTreeWidgetItem* item = frame->View(pane).FindItem(element)) {
        frame->View(pane).Tree()->scrollToItem(item);
        return {&frame->View(pane), item};
      }
    }
    return {nullptr, nullptr};
  }
  // Drags one element onto another without a key (a link), as the mouse does;
  // the drop menu's entry along `choose` is taken (none: a single entry runs
  // without a menu).
  void Drop(IBasic* dragged, IBasic* target, const std::vector<std::string>& choose) {
    ASSERT_TRUE(dragged && target);
    auto [from, item] = ItemOf(dragged);
    ASSERT_TRUE(item) << TextOf(dragged) << " is in no pane";
    auto data = from->BeginDrag(item, from->Tree()->visualItemRect(item).center());
    ASSERT_TRUE(data);
    auto [to, over] = ItemOf(target);
    ASSERT_TRUE(over) << TextOf(target) << " is in no pane";
    const QPoint at = to->Tree()->visualItemRect(over).center();
    QWidget* viewport = to->Tree()->viewport();
    const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    std::string offered;
    if (!choose.empty()) driver.Menu([&](const kvo::ui::Menu& menu, kvo::ui::Point) -> unsigned {
      offered = Texts(menu);
      auto entry = Entry(const_cast<kvo::ui::Menu*>(&menu), choose);
      return entry ? entry->first->GetItemID(entry->second) : 0u;
    });
    QDragEnterEvent enter(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(move.isAccepted()) << TextOf(target) << " refuses " << TextOf(dragged);
    QDropEvent drop(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    kvo::ui::PumpEvents();
    EXPECT_EQ(driver.Pending(), 0u) << "the drop menu did not show; " << offered;
  }

  // The whole session, run on the editor's main thread once its window shows.
  void Session() {
    IBasic* root = frame->Document()->Root();
    Menu({"Fichier", "Nouveau projet"});
    root = frame->Document()->Root();
    ASSERT_TRUE(root);

    // The controller's modules.
    Menu({"Insérer", "Modules", "Module d'entrées 8"});
    Menu({"Insérer", "Modules", "Module de sorties 8"});
    ASSERT_TRUE(Find(root, elem::TypeInputModule));
    ASSERT_TRUE(Find(root, elem::TypeOutputModule));

    // A function of its own, opened at once, with its resources and a program.
    Select(Find(root, elem::TypeGroups));
    Menu({"Insérer", "Groupe"});
    Select(Find(root, elem::TypeGroup));
    Menu({"Insérer", "Bloc de fonctions vide"});
    IBasic* block = Find(root, elem::TypeFunctionBlock);
    ASSERT_TRUE(block);
    ASSERT_TRUE(frame->ModeWord() & kvo::doc::ModeProg) << "the new function opens";
    Select(Find(block, elem::TypeSettings));
    Menu({"Insérer", "Ressources", "Drapeau"});
    Select(Find(block, elem::TypeSettings));
    Menu({"Insérer", "Ressources", "Entier"});
    Select(Find(block, elem::TypeSettings));
    Menu({"Insérer", "Ressources", "Minuterie"});
    Select(Find(block, elem::TypeInputs));
    Menu({"Insérer", "Ressources", "Entrée"});
    Select(Find(block, elem::TypePrograms));
    Menu({"Insérer", "Programmes", "Programme simple"});
    IBasic* program = Find(block, elem::TypeProgramSimple);
    ASSERT_TRUE(program);
    Select(program);
    Menu({"Editer", "Etendre programme avec conditions"});

    // An event, a condition and an action: resources dropped on the program.
    IBasic* flag = Find(block, elem::TypeFlag, "Flag");
    IBasic* timer = Find(block, elem::TypeTimer, "Timer");
    IBasic* input = Find(block, elem::TypeInput, "Indgang");
    Drop(input, Find(program, elem::TypeEvents), {"Hændelse", "Indgang tændes"});
    Drop(timer, Find(program, elem::TypeConditions), {"Betingelse", "Timer er udløbet"});
    IBasic* then = nullptr;
    for (IBasic* a = Find(Find(program, elem::TypeProgramSub), elem::TypeActions); a;) {
      LONG branch = 0;
      a->get_MainType(&branch);
      if (branch == 1) then = a;
      IBasic* next = nullptr;
      a->get_Sibling(&next);
      if (next) next->Release();
      a = branch == 1 ? nullptr : next;
    }
    Drop(flag, then, {"Handling", "Tænd Flag"});

    // The input controls the flag.
    Drop(input, flag, {});
    ASSERT_TRUE(Find(flag, elem::TypeLinkInResource)) << "the flag follows the input";

    // Pictures of the project in both views, for a person to look at.
    fs::create_directories(kShots);
    Select(flag);
    EXPECT_TRUE(frame->SaveScreenshot((kShots / "endtoend-function-view.png").string()));
    Menu({"Afficher", "Afficher configuration"});
    EXPECT_FALSE(frame->ModeWord() & kvo::doc::ModeProg);
    Select(Find(root, elem::TypeInputModule));
    frame->ExpandElement(Find(root, elem::TypeInputModule), 2);
    EXPECT_TRUE(frame->SaveScreenshot((kShots / "endtoend-configuration-view.png").string()));

    before = Dump(root);
    driver.File(project);
    Menu({"Fichier", "Enregistrer projet sous..."});
    Menu({"Fichier", "Nouveau projet"});
    after = Dump(frame->Document()->Root());  // a new project replaced it
    frame->OnCommand(kvo::editor::cmd::FirstRecentFile, 0);
    kvo::ui::PumpEvents();
    reopened = Dump(frame->Document()->Root());
    frame->OnCommand(kvo::editor::cmd::Close, 0);
  }

  kvo::testing::TempDir dir{"kvo-endtoend"};
  fs::path program = dir / "Domaro";
  fs::path project = dir / "hus.kvo";
  kvo::ui::ScriptedDriver driver;
  CMainFrame* frame = nullptr;
  std::string before, after, reopened;
};

TEST_F(EndToEnd, AnInstallerBuildsSavesAndReopensAProjectThroughTheMenusAndDrops) {
  kvo::editor::CDomaroApp app;
  bool ran = false;
  // Waits for the window, then runs the session once.
  std::function<void()> poll = [&] {
    frame = app.Frame();
    if (!frame || !frame->widget() || !frame->widget()->isVisible()) {
      kvo::com::PostToMain(poll);
      return;
    }
    if (ran) return;
    ran = true;
    Session();
    if (HasFatalFailure()) {
      driver.AnswerMessageBox(kvo::ui::IDNO);  // the changes of a session cut short
      frame->OnCommand(kvo::editor::cmd::Close, 0);
    }
  };
  kvo::com::PostToMain(poll);
  char name[] = "Domaro";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app.Run(1, argv), 0);
  ASSERT_TRUE(ran) << "the main window never showed";

  EXPECT_TRUE(driver.Beeps().empty());
  for (const auto& box : driver.boxes()) ADD_FAILURE() << "a message: " << box.text;
  for (const auto& error : driver.errors()) ADD_FAILURE() << error;
  EXPECT_NE(before.find("Indgang er tændt"), std::string::npos) << before;
  EXPECT_NE(before.find("Timer er udløbet"), std::string::npos) << before;
  EXPECT_NE(before.find("Tænd Flag"), std::string::npos) << before;
  EXPECT_EQ(after.find("Funktion"), std::string::npos) << "the saved project was closed";
  EXPECT_EQ(reopened, before);
}

}  // namespace
}  // namespace kvo::doctest
