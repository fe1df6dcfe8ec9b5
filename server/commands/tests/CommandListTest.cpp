// The checker of the command lists: over every list the installation
// ships, and over a good list with one fault seeded at a time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "CommandRig.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::cmdtest;
using kvo::server::CommandFormat;
using kvo::server::CommandListChecker;
using kvo::server::CommandListProblem;
using kvo::server::SettingKind;

namespace {

// These two classes are known to the checker only through the formats that the Lists fixture adds.
constexpr CLSID CLSID_Library = kvo::com::MakeGuid("{3F6B1C20-7A41-4E59-9D2B-1C0E5A7F3B13}");
constexpr CLSID CLSID_Big = kvo::com::MakeGuid("{3F6B1C20-7A41-4E59-9D2B-1C0E5A7F3B14}");

std::string Problems(const std::vector<CommandListProblem>& problems) {
  std::string text;
  for (const auto& p : problems) text += ToString(p) + "\n";
  return text;
}

TEST(ShippedCommandLists, ReadAsKvocoreReadsThem) {
  // No format is added here: the shipped lists must pass with what the checker knows by itself.
  const CommandListChecker checker;
  const auto problems = checker.CheckFolder(std::filesystem::path(KVO_DATA_DIR) / "Data");
  EXPECT_TRUE(problems.empty()) << Problems(problems);
}

std::vector<std::string> Command(const CLSID& clsid, const CommandLines& lines,
                                 const std::vector<std::string>& further = {}) {
  // The name stands twice in a block, behind the class id in this heading and again as the first
  // settings line. Tests that look for a heading must therefore include the id.
  std::vector<std::string> out{kvo::com::GuidToString(clsid) + " " + lines.name};
  for (const std::string& line : lines.Lines()) out.push_back(line);
  out.insert(out.end(), further.begin(), further.end());
  // The empty line ends the block; a line put in before it counts as belonging to this command.
  out.emplace_back();
  return out;
}

// Three commands: one of a class with its own rule word and a further
// line, a command of the library, and a class that names a data file and
// must stand after the second.
std::vector<std::string> GoodList() {
  CommandLines beta;
  beta.name = "Beta";
  beta.menuPosition = 1;
  beta.keyText = "Del";
  beta.virtualKey = 46;
  // Replace looks for the first line with a given text, so the first "3" in the whole list must
  // stay these flags, the first "2" the modifier of Slet and the first "6" its flags. A new value
  // equal to one of them further up would move a seeded fault to another line.
  beta.infoFlags = 0x3;
  beta.dropEffect = 1;
  beta.menuItemText = "Beta";
  beta.undoText = "Fortryd %P";
  // A set is made of pairs, a text and its rule. This one has two pairs, four lines; the odd-set
  // case removes the last and leaves three.
  beta.ruleSets = {{"Inds\xE6t %P\t[tekst 0]", "{(MODE_EDIT)(P='10'11')}{(MODE_SIM)(PF=0x800)}", "Kun p\xE5 roden",
                    "{(!ISTOP)(SEARCHUP='40')}"},
                   {"Flyt", "{(DROPEFFECT_MOVE)(SAMEPPS)}{(222)}"}};
  CommandLines del;
  del.name = "Slet";
  del.virtualKey = 46;
  // Slet has the same virtual key as Beta, and this modifier is what keeps the two hot keys apart.
  // The clashing-key case sets it to 0.
  del.modifier = 2;
  del.infoFlags = 0x6;
  del.toolTipText = "Sletter";
  del.ruleSets = {{"Slet", "{(EXIST'75')(!PHASCHILD)}", "Ikke roden", "{(PP='81')(SF=2048)}"}};
  CommandLines lib;
  lib.name = "Bibliotek";
  std::vector<std::string> lines{"[Kommandoer til test]", ""};
  // The order matters: the format of the library demands that it stands after CmdDelete. The
  // further lines match the formats too, a text for the first command and a file name for the
  // library.
  for (auto part : {Command(CLSID_CheckCommand, beta, {"{(MODE_SIM)}"}),
                    Command(kvo::server::CLSID_CmdDelete, del),
                    Command(CLSID_Library, lib, {"flag.def\t[definition]"})})
    lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

class Lists : public ::testing::Test {
 protected:
  Lists() {
    // A format gives the class, the kinds of its further lines, its own rule words, the number of
    // ids it takes and the classes it must stand after.
    checker.AddFormat({CLSID_CheckCommand, {SettingKind::Text}, {"ISTOP"}, 1, {}});
    checker.AddFormat({CLSID_Library, {SettingKind::FileName}, {}, 60, {kvo::server::CLSID_CmdDelete}});
    // Together with the 1 and the 60 ids above, this uses up the budget exactly: 1 + 60 + (budget
    // - 61). The ids of Slet then take a list that holds all four commands over it.
    checker.AddFormat({CLSID_Big, {}, {}, kvo::server::kCommandIdBudget - 61, {}});
    // The library's further line names this file, so without it even the good list would have a
    // problem.
    std::ofstream(folder.path() / "flag.def") << "<FLAG>\r\n";
  }
  void Write(const std::string& name, const std::vector<std::string>& lines) {
    // Binary mode keeps each line end as the two characters written below; text mode on Windows
    // would add another carriage return.
    std::ofstream file(folder.path() / name, std::ios::binary);
    for (const auto& line : lines) file << line << "\r\n";
  }
  std::vector<CommandListProblem> Check() const { return checker.CheckFolder(folder.path()); }

  CommandListChecker checker;
  kvo::testing::TempDir folder;
};

TEST_F(Lists, AGoodListHasNoProblems) {
  Write("list.kvocmd", GoodList());
  const auto problems = Check();
  EXPECT_TRUE(problems.empty()) << Problems(problems);
}

TEST_F(Lists, FilesAreJoinedInNameOrder) {
  const auto lines = GoodList();
  // The cut is at the library's heading. The later part goes to a.kvocmd, which is read first, and
  // so the library comes before the command it must follow.
  const auto library = std::find(lines.begin(), lines.end(), kvo::com::GuidToString(CLSID_Library) + " Bibliotek");
  Write("b.kvocmd", {lines.begin(), library});
  Write("a.kvocmd", {library, lines.end()});
  const auto problems = Check();
  ASSERT_EQ(problems.size(), 1u) << Problems(problems);
  EXPECT_EQ(problems[0].file, "a.kvocmd");
  // Lines are counted within their own file, not through the joined list.
  EXPECT_EQ(problems[0].line, 1u);
  EXPECT_THAT(problems[0].text, ::testing::HasSubstr("must stand after"));
}

using Lines = std::vector<std::string>;

// Replaces the first line equal to `from`.
std::function<void(Lines&)> Replace(std::string from, std::string to) {
  // Both texts are captured by value, because the returned function runs after this call has
  // ended.
  return [from, to](Lines& lines) {
    const auto at = std::find(lines.begin(), lines.end(), from);
    // A failed assertion leaves just this function. The caller's loop goes on, with the list
    // unchanged.
    ASSERT_NE(at, lines.end()) << from;
    *at = to;
  };
}
std::function<void(Lines&)> Remove(std::string line) {
  return [line](Lines& lines) {
    const auto at = std::find(lines.begin(), lines.end(), line);
    ASSERT_NE(at, lines.end()) << line;
    lines.erase(at);
  };
}

// One fault and the problem it must give. Text and line have to match in the same reported
// problem, so a right message at a wrong line does not count.
struct Seeded {
  const char* fault;
  std::function<void(Lines&)> seed;
  std::string problem;       // a problem whose text holds this
  std::string atLine;        // reported at the line with this text (after seeding)
};

TEST_F(Lists, EachSeededFaultIsReported) {
  const std::string cmdDelete = kvo::com::GuidToString(kvo::server::CLSID_CmdDelete) + " Slet";
  const std::string library = kvo::com::GuidToString(CLSID_Library) + " Bibliotek";
  const std::string unknown = "{11111111-2222-3333-4444-555555555555} Slet";
  // A real class of the server, but of an element, so being registered is not enough to stand in a
  // command list.
  const std::string element = kvo::com::GuidToString(kvo::server::CLSID_Bool) + " Slet";
  const Seeded cases[] = {
      {"unknown class", Replace(cmdDelete, unknown), "is no command class", unknown},
      {"an element class", Replace(cmdDelete, element), "is no command class", element},
      {"a hex number", Replace("3", "0x3"), "info flags (line 7) must be a decimal number", "0x3"},
      {"a line too few", Remove("Sletter"), "has too few lines", library},
      {"a line too many", Replace("flag.def\t[definition]", "flag.def\t[definition]\r\nekstra"),
       "too many lines", "ekstra"},
      {"id budget overrun",
       [](Lines& lines) {
         // Added at the end, so the ids of the three other commands are already counted when this
         // one is reached.
         const auto big = Command(CLSID_Big, CommandLines{});
         lines.insert(lines.end(), big.begin(), big.end());
       },
       "more ids", kvo::com::GuidToString(CLSID_Big) + " Test"},
      {"a clashing key", Replace("2", "0"), "the hot key is the key of the command at list.kvocmd:3", cmdDelete},
      {"an unknown rule word", Replace("{(!ISTOP)(SEARCHUP='40')}", "{(ISLINKED)}"), "unknown rule word \"ISLINKED\"",
       "{(ISLINKED)}"},
      {"SEARCHUP without a number", Replace("{(!ISTOP)(SEARCHUP='40')}", "{(SEARCHUP)}"), "unknown rule word",
       "{(SEARCHUP)}"},
      {"a hex number in a list", Replace("{(PP='81')(SF=2048)}", "{(PP='0x51')}"), "decimal numbers",
       "{(PP='0x51')}"},
      {"a word with a tail", Replace("{(EXIST'75')(!PHASCHILD)}", "{(MODE_EDITx)}"), "ignored", "{(MODE_EDITx)}"},
      {"an odd rule set", Remove("{(!ISTOP)(SEARCHUP='40')}"), "odd number of lines", "#ENDRULESET#"},
      {"an open term", Replace("{(PP='81')(SF=2048)}", "{(PP='81'}"), "not closed", "{(PP='81'}"},
      {"flags beyond the known", Replace("6", "70"), "bits beyond", cmdDelete},
      {"a missing file", Replace("flag.def\t[definition]", "nix.def"), "no file \"nix.def\"", "nix.def"},
      {"listed too early",
       [&](Lines& lines) {
         const auto from = std::find(lines.begin(), lines.end(), library);
         // The block is copied before it is erased, since erasing makes the iterator from invalid.
         // It goes back in at index 2, behind the title and the empty line and so before both
         // other commands.
         Lines moved(from, lines.end());
         lines.erase(from, lines.end());
         lines.insert(lines.begin() + 2, moved.begin(), moved.end());
       },
       "must stand after", library},
  };
  for (const Seeded& c : cases) {
    Lines lines = GoodList();
    c.seed(lines);
    Lines written;
    for (const auto& line : lines) {  // a seeded line may hold a line end
      std::size_t start = 0;
      // The case with a line too many seeds "ekstra" inside another line. Splitting it here gives
      // it a line number of its own, as it has in the file.
      for (std::size_t end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2)
        written.push_back(line.substr(start, end - start));
      written.push_back(line.substr(start));
    }
    // Each round writes over the same file, so the folder never holds the list of an earlier case.
    Write("list.kvocmd", written);
    const auto problems = Check();
    // The first line with this text is taken. For the odd set that is the first end mark, which
    // closes the very set that lost a line.
    const auto at = std::find(written.begin(), written.end(), c.atLine);
    ASSERT_NE(at, written.end()) << c.fault;
    const std::size_t line = static_cast<std::size_t>(at - written.begin()) + 1;
    // One matching problem is enough, because a fault may bring further problems with it.
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const CommandListProblem& p) {
      return p.line == line && p.text.find(c.problem) != std::string::npos;
    });
    EXPECT_TRUE(found) << c.fault << ": expected \"" << c.problem << "\" at line " << line << ", got\n"
                       << Problems(problems);
  }
}

}  // namespace
