// The editor's menus as the installation ships them: the staged program on
// a program folder with the shipped data, started offscreen; it opens every
// menu and sub-menu, saves each over the window for a person to read, and
// lists their items with their states, which the tests below check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One entry of a menu: its text (with tab and key text), whether it is
// enabled, and its sub-menu's entries.
struct Entry {
  std::string text;
  bool enabled = true;
  std::vector<Entry> items;
};

// "menus.txt": two blanks per level, a "-" before a disabled item.
std::vector<Entry> ReadMenus(const fs::path& file) {
  std::vector<Entry> bar;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t blanks = line.find_first_not_of(' ');
    if (blanks == std::string::npos) continue;
    std::vector<Entry>* level = &bar;
    for (std::size_t depth = 0; depth < blanks / 2 && !level->empty(); ++depth) level = &level->back().items;
    Entry e;
    e.text = line.substr(blanks);
    if (e.text.starts_with("-") && e.text != "----") {
      e.enabled = false;
      e.text.erase(0, 1);
    }
    level->push_back(std::move(e));
  }
  return bar;
}

const Entry* Find(const std::vector<Entry>& entries, std::string_view text) {
  const auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.text == text; });
  return at == entries.end() ? nullptr : &*at;
}

std::vector<std::string> Texts(const std::vector<Entry>& entries) {
  std::vector<std::string> texts;
  for (const Entry& e : entries) texts.push_back(e.text);
  return texts;
}

class ShippedMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path program = folder.path() / "Domaro";
    for (const char* f : {"Data", "Userdata", "UserLibs", "upload", "Log", "ReportTemplate", "ReportOutput"})
      fs::create_directories(program / f);
    const fs::path data = KVO_DATA_DIR;
    fs::copy(data, program, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("KVO_PROGRAM_FOLDER", program.c_str(), 1);
    // Each test process makes its own; a person reads the last one copied.
    const fs::path shots = folder.path() / "menus";
    const auto registered = kvo::sys::RunProcess(
        KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOGATEPS_PATH, KVO_KVOLINK_PATH, KVO_KVOPRINT_PATH}, 60s);
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    options.environment = {{"KVO_SPLASH_MS", "0"},
                           {"KVO_SCREENSHOT", (folder.path() / "started.png").string()},
                           {"KVO_MENU_SHOTS", shots.string()}};
    started = kvo::sys::RunProcess(KVO_DOMARO_PATH, {}, 120s, options);
    ::unsetenv("KVO_PROGRAM_FOLDER");
    menus = ReadMenus(shots / "menus.txt");
    std::error_code ec;
    fs::create_directories(fs::path(KVO_EDITOR_SHOT_DIR) / "menus", ec);
    fs::copy(shots, fs::path(KVO_EDITOR_SHOT_DIR) / "menus", fs::copy_options::overwrite_existing, ec);
  }

  const Entry& Top(std::string_view text) {
    static const Entry none;
    const Entry* e = Find(menus, text);
    EXPECT_NE(e, nullptr) << text;
    return e ? *e : none;
  }

  static inline kvo::testing::TempDir folder{"kvo-menus"};
  static inline kvo::sys::ProcessResult started;
  static inline std::vector<Entry> menus;
};

TEST_F(ShippedMenus, TheEditorStartsWithEveryListAndNoCommandComplains) {
  EXPECT_FALSE(started.timedOut);
  EXPECT_EQ(started.exitCode, 0) << started.output;
  // Every message box goes to the output when nobody can answer it: a rule
  // word that no command knows, a command that failed, a start-up question.
  EXPECT_EQ(started.output.find("Rule not found"), std::string::npos) << started.output;
  EXPECT_EQ(started.output.find("message box"), std::string::npos) << started.output;
}

TEST_F(ShippedMenus, TheBarKeepsItsLayoutAndTheCommandsFillItsPlaceholders) {
  ASSERT_EQ(Texts(menus), (std::vector<std::string>{"&Fichier", "&Editer", "&Afficher", "&Insérer", "&Librairie",
                                                      "&Simulation", "&Centrale", "&Documentation", "&Aide"}));
  for (const char* filled : {"&Librairie", "&Simulation", "&Centrale", "&Documentation"})
    EXPECT_FALSE(Top(filled).items.empty()) << filled << " is still a plain entry";
}

// Items are placed by their flags and in sorted order; these are the orders
// a person reads.
TEST_F(ShippedMenus, ItemsStandWhereAPersonLooksForThem) {
  const auto editing = Texts(Top("&Editer").items);
  const std::vector<std::string> clipboard = {"Co&uper\tCtrl+X", "&Copier\tCtrl+C", "C&oller\tCtrl+V",
                                              "Coller comme &lien\tCtrl+Maj+V"};
  const auto cut = std::search(editing.begin(), editing.end(), clipboard.begin(), clipboard.end());
  EXPECT_NE(cut, editing.end()) << "cut, copy, paste and paste as a link one after the other";
  EXPECT_GT(cut - editing.begin(), 1) << "after undo and redo";

  const auto sim = Texts(Top("&Simulation").items);
  ASSERT_FALSE(sim.empty());
  EXPECT_EQ(sim.front(), "&Démarrer la simulation\tF5");
  EXPECT_EQ(sim.back(), "Date et &heure simulées...\t");
  EXPECT_LT(std::find(sim.begin(), sim.end(), "&Pas à pas\tF10"),
            std::find(sim.begin(), sim.end(), "&Arrêter la simulation\tMaj+F5"));

  const auto view = Texts(Top("&Afficher").items);
  ASSERT_GE(view.size(), 2u);
  EXPECT_EQ(view[0], "Afficher la &fonction\tEntrée");
  EXPECT_EQ(view[1], "Aller au &lien\tF12");
  EXPECT_EQ(Texts(Top("&Fichier").items).back(), "Sauvegarde &automatique...\t");

  // The library's first block has an item of its own beside the empty one,
  // which the library manager's sub-menu, rebuilt at start, leaves alone.
  const auto& insert = Top("&Insérer").items;
  ASSERT_GE(insert.size(), 3u);
  EXPECT_EQ(Texts({insert.begin(), insert.begin() + 3}),
            (std::vector<std::string>{"Bloc de fonctions\t", "Bloc de fonctions vide\t", "Blocs de fonctions"}));
  EXPECT_FALSE(insert[2].items.empty()) << "the library's blocks";

  const Entry* maintenance = Find(Top("&Librairie").items, "Maintenance");
  ASSERT_NE(maintenance, nullptr);
  EXPECT_EQ(Texts(maintenance->items), (std::vector<std::string>{"&Library tools...\t", "&Store Item...\t"}));
}

// A letter that two items of one menu share only moves between them: the
// commands' items each have their own. The bar and the editor's own view and
// help menus keep the letters they were given.
TEST_F(ShippedMenus, EachAccessLetterOfTheCommandsMenusChoosesOneItem) {
  std::function<void(const std::vector<Entry>&, const std::string&)> check = [&](const auto& items, const auto& path) {
    std::map<char, std::vector<std::string>> letters;
    for (const Entry& e : items) {
      const std::string text = e.text.substr(0, e.text.find('\t'));
      const auto amp = text.find('&');
      if (amp != std::string::npos && amp + 1 < text.size())
        letters[static_cast<char>(std::tolower(static_cast<unsigned char>(text[amp + 1])))].push_back(text);
      check(e.items, path + "/" + e.text);
    }
    for (const auto& [letter, texts] : letters)
      EXPECT_EQ(texts.size(), 1u) << path << ": " << ::testing::PrintToString(texts);
  };
  for (const Entry& top : menus)
    if (top.text != "&Afficher" && top.text != "&Aide") check(top.items, top.text);
}

// The new project starts with its controller selected, outside a
// simulation: the rules offer what fits there and refuse the rest.
TEST_F(ShippedMenus, TheRulesOfferWhatFitsTheProjectOutsideASimulation) {
  struct Case {
    const char* menu;
    const char* item;
    bool enabled;
  };
  const Case cases[] = {
      {"&Editer", "&Copier\tCtrl+C", false},  // the controller is not copied
      {"&Editer", "Co&uper\tCtrl+X", false},
      {"&Editer", "&Propriétés...\tF4", false},  // it has no property dialog
      {"&Documentation", "&Informations du projet...\t", true},
      {"&Documentation", "&Rapport du projet...\t", true},
      {"&Documentation", "&Tables de données...\t", true},
      {"&Afficher", "Afficher la &fonction\tEntrée", false},
      {"&Afficher", "Aller au &lien\tF12", false},
      {"&Librairie", "&Déverrouiller le bloc\t", false},
      {"&Librairie", "Éditer les &blocs fonction...\t", true},
      {"&Centrale", "&Configuration de la centrale...\t", true},
      {"&Simulation", "&Démarrer la simulation\tF5", true},
      {"&Simulation", "&Pas à pas\tF10", true},
      {"&Simulation", "&Arrêter la simulation\tMaj+F5", false},
      {"&Simulation", "Simulation de l'&installation\tCtrl+F5", false},  // no controller
      {"&Simulation", "I&nverser la valeur\tEspace", false},
      {"&Simulation", "&Valeur actuelle...\t", false},
      {"&Simulation", "Date et &heure simulées...\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.menu) + " " + c.item);
    const Entry* item = Find(Top(c.menu).items, c.item);
    ASSERT_NE(item, nullptr) << ::testing::PrintToString(Texts(Top(c.menu).items));
    EXPECT_EQ(item->enabled, c.enabled);
  }
}

}  // namespace
}  // namespace kvo::doctest
