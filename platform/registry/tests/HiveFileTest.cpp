// The hive files: their text, files written by hand, damaged files, and
// several processes writing at once.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "RegistryFixture.h"

namespace kvo::reg::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Hive kLM = Hive::LocalMachine;

// The empty value name is written as @, and a dword as eight hex digits, so 10 becomes 0000000a. A
// key without values still gets its section line, or it would be lost when the file is parsed
// again.
TEST_F(RegistryTest, TheFileIsReadableText) {
  ASSERT_TRUE(SetString(kLM, "Software\\Halmor\\KVO Server", "", "default value"));
  ASSERT_TRUE(SetString(kLM, "Software\\Halmor\\KVO Server", "Port", "COM1"));
  ASSERT_TRUE(SetDword(kLM, "Software\\Halmor\\KVO Server", "Timeout", 10));
  ASSERT_TRUE(CreateKey(kLM, "Software\\Empty"));

  const std::string text = ReadBytes(HiveFile(kLM));
  EXPECT_THAT(text, HasSubstr("[Software\\Halmor\\KVO Server]\n"
                              "@=\"default value\"\n"
                              "Port=\"COM1\"\n"
                              "Timeout=dword:0000000a\n"));
  EXPECT_THAT(text, HasSubstr("[Software\\Empty]\n"));
  EXPECT_EQ(HiveFile(kLM).parent_path(), dir_.path());
}

TEST_F(RegistryTest, AFileWrittenByHandIsRead) {
  fs::create_directories(dir_.path());
  WriteBytes(HiveFile(kLM),
             "; settings for this machine\r\n"
             "# another comment\r\n"
             "\r\n"
             "  [Software\\Halmor\\KVO Server]  \r\n"
             "Port = \"COM2\"\r\n"
             "\"Quoted Name\"=\"q\"\r\n"
             "Timeout=DWORD:FF\r\n"
             "@=\"def\"\r\n"
             "[Software\\Halmor\\KVO Server]\r\n"
             "port=\"COM3\"\r\n"
             "[Other]\n"
             "\tTabbed\t=\t\"t\"\n"
             "last=\"no line end\"");
  // Software is named by two sections but listed once, in the order of first appearance.
  EXPECT_THAT(EnumKeys(kLM, ""), ElementsAre("Software", "Other"));
  EXPECT_THAT(EnumKeys(kLM, "Software"), ElementsAre("Halmor"));
  const std::string key = "Software\\Halmor\\KVO Server";
  EXPECT_EQ(GetString(kLM, key, "Port"), "COM3");  // a repeated section adds to the key
  EXPECT_EQ(GetString(kLM, key, "Quoted Name"), "q");
  EXPECT_EQ(GetDword(kLM, key, "Timeout"), 0xFFu);
  EXPECT_EQ(GetString(kLM, key, ""), "def");
  EXPECT_EQ(GetString(kLM, "Other", "Tabbed"), "t");
  EXPECT_EQ(GetString(kLM, "Other", "last"), "no line end");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(RegistryTest, SectionsThatContinueOrLeaveThePreviousPathFindTheirKeys) {
  fs::create_directories(dir_.path());
  // The second section continues the first in another case, so C must land under the existing B
  // and not under a new key b.
  std::string text = "[A\\B]\nx=\"1\"\n[a\\b\\C]\ny=\"2\"\n";
  // Siblings enough to move B in memory before it is named again.
  for (int i = 0; i < 40; ++i) text += "[A\\S" + std::to_string(i) + "]\n";
  text += "[A\\B\\D]\nz=\"3\"\n[A]\nw=\"4\"\n[A\\B]\nx=\"5\"\n";
  WriteBytes(HiveFile(kLM), text);

  // The 40 S keys and B itself; a second B would make it 42.
  EXPECT_EQ(EnumKeys(kLM, "A").size(), 41u);
  EXPECT_THAT(EnumKeys(kLM, "A\\B"), ElementsAre("C", "D"));
  // The last section names B again, and its x replaces the "1" set by the first.
  EXPECT_EQ(GetString(kLM, "A\\B", "x"), "5");
  EXPECT_EQ(GetString(kLM, "A\\B\\C", "y"), "2");
  EXPECT_EQ(GetString(kLM, "A\\B\\D", "z"), "3");
  EXPECT_EQ(GetString(kLM, "A", "w"), "4");
  EXPECT_TRUE(Reports().empty());
}

// --- damaged files -----------------------------------------------------------

struct DamageCase {
  const char* what;
  // A std::string, since one case holds zero bytes that would cut a plain C string short.
  std::string text;
};

// Found by GoogleTest through the argument's namespace; a failure then shows the description
// instead of the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedFileTest : public RegistryTest, public ::testing::WithParamInterface<DamageCase> {};

// The first read does all the work: the parse fails, Refresh starts over under the file lock and
// renames the file. Later reads find no file, which counts as an empty hive and adds no report.
TEST_P(DamagedFileTest, IsSetAsideReadsAsEmptyAndTheNextWriteStartsAFreshFile) {
  const std::string damaged = GetParam().text;
  const fs::path file = HiveFile(kLM);
  WriteBytes(file, damaged);

  EXPECT_TRUE(EnumKeys(kLM, "").empty());
  EXPECT_FALSE(KeyExists(kLM, "K"));
  EXPECT_EQ(GetValue(kLM, "K", "a"), std::nullopt);

  const auto aside = FilesStartingWith(file.filename().string() + ".damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadBytes(aside[0]), damaged);
  EXPECT_FALSE(fs::exists(file));
  // Reports are delivered when the read that found the damage returns, so they are complete by
  // now.
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u) << "reported once, not on every read";
  EXPECT_THAT(reports[0], HasSubstr(file.string()));
  EXPECT_THAT(reports[0], HasSubstr(aside[0].string()));

  ASSERT_TRUE(SetString(kLM, "Fresh", "v", "new"));
  ForgetCache(kLM);
  EXPECT_THAT(EnumKeys(kLM, ""), ElementsAre("Fresh"));
  EXPECT_EQ(GetString(kLM, "Fresh", "v"), "new");
  EXPECT_EQ(ReadBytes(aside[0]), damaged);
  EXPECT_EQ(Reports().size(), 1u);
}

// The binary case passes its length, 16, because the text contains zero bytes. Its literal is
// split after \x7F because the E that follows is a hex digit and would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Registry, DamagedFileTest,
    ::testing::Values(
        DamageCase{"a line that is neither section nor value", "[K]\na=\"1\"\nthis is not a value\n"},
        DamageCase{"a bad escape", "[K]\na=\"\\q\"\n"},
        DamageCase{"a short hex escape", "[K]\na=\"\\x4\"\n"},
        DamageCase{"an unterminated quote", "[K]\na=\"abc\n"},
        DamageCase{"text after the quote", "[K]\na=\"abc\" x\n"},
        DamageCase{"a value before any section", "a=\"b\"\n[K]\n"},
        DamageCase{"an unclosed section", "[K\na=\"b\"\n"},
        DamageCase{"an empty section name", "[\\]\n"},
        DamageCase{"a bad dword", "[K]\na=dword:123456789\n"},
        DamageCase{"an unquoted string", "[K]\na=b\n"},
        DamageCase{"a nameless value", "[K]\n=\"b\"\n"},
        DamageCase{"binary garbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0[K]\n\xFF\xFE", 16)}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
      std::string name;
      // GoogleTest does not accept blanks in a test name, so "a bad escape" becomes a_bad_escape.
      // Descriptions must still differ after this, as names have to be unique. The cast keeps a
      // negative char away from isalnum, where it is undefined.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(RegistryTest, ADamagedFileFoundByAWriteIsSetAsideToo) {
  const fs::path file = HiveFile(kLM);
  const std::string damaged = "[K]\nbroken=\"\n";
  WriteBytes(file, damaged);

  // Update already holds the file lock when it parses, so the file is moved at once and the change
  // goes on with an empty tree.
  ASSERT_TRUE(SetString(kLM, "New", "v", "x"));
  const auto aside = FilesStartingWith(file.filename().string() + ".damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadBytes(aside[0]), damaged);
  EXPECT_EQ(Reports().size(), 1u);
  ForgetCache(kLM);
  EXPECT_THAT(EnumKeys(kLM, ""), ElementsAre("New"));
}

TEST_F(RegistryTest, DamagedCopiesNeverReplaceEachOther) {
  const fs::path file = HiveFile(kLM);
  // Twice within the same second, most likely: the second copy needs a
  // name of its own.
  WriteBytes(file, "first damaged\n");
  EXPECT_FALSE(KeyExists(kLM, "K"));
  // The cache remembers that there was no file, so this new one is parsed whatever its size or
  // time.
  WriteBytes(file, "second damaged\n");
  EXPECT_FALSE(KeyExists(kLM, "K"));

  auto aside = FilesStartingWith(file.filename().string() + ".damaged-");
  // With equal time stamps MoveAside finds the first name taken and adds "-1"; with different ones
  // the names differ anyway.
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents = {ReadBytes(aside[0]), ReadBytes(aside[1])};
  std::sort(contents.begin(), contents.end());
  EXPECT_THAT(contents, ElementsAre("first damaged\n", "second damaged\n"));
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(RegistryTest, ADamagedFileThatCannotBeMovedIsLeftAloneAndNotOverwritten) {
  const fs::path file = HiveFile(kLM);
  const std::string damaged = "[K]\nbroken=\"\n";
  WriteBytes(file, damaged);
  // Without its lock file the hive cannot be locked, so nothing may move
  // or replace the file.
  fs::create_directory(file.string() + ".lock");

  // Opening a directory for writing fails, so the read gets no lock. It reports the damage and
  // remembers the verdict for this version of the file.
  EXPECT_FALSE(KeyExists(kLM, "K"));
  // Refused at the lock, before the file is looked at, hence no second report.
  EXPECT_FALSE(SetString(kLM, "New", "v", "x"));
  EXPECT_FALSE(KeyExists(kLM, "New"));
  EXPECT_EQ(ReadBytes(file), damaged);
  EXPECT_TRUE(FilesStartingWith(file.filename().string() + ".damaged-").empty());
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u) << "reported once, not on every read";
  EXPECT_THAT(reports[0], HasSubstr(file.string()));
  EXPECT_THAT(reports[0], HasSubstr("left as it is"));
}

// --- several processes -------------------------------------------------------

// Starts `count` child processes that wait at a common start line, runs
// `work(index)` in each (exit status 0 when it succeeds), and waits for all.
// Returns how many succeeded.
template <typename Work>
int RunChildrenAtOnce(int count, Work work) {
  // The pipe is the start line: nothing is ever written to it, and a read ends only when the last
  // write end is closed. Each child therefore closes its own copy first, or it would wait for
  // itself forever.
  int start[2];
  if (::pipe(start) != 0) return 0;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char c;
      // Returns 0 at the end of the pipe; only an interrupted read is repeated.
      while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(work(i) ? 0 : 1);
    }
    // A failed fork is not recorded, so the result falls short of `count` and the caller notices.
    if (pid > 0) children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child starts now
  int succeeded = 0;
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 1000;
  const std::string key = "Software\\Halmor\\Shared";
  // This process has the hive cached before the others change it.
  ASSERT_TRUE(SetString(kLM, key, "parent", "here before"));
  ASSERT_EQ(GetString(kLM, key, "parent"), "here before");

  const int ok = RunChildrenAtOnce(2, [&](int child) {
    for (int i = 0; i < kEach; ++i) {
      // Each call rewrites the whole file, so a writer working from a stale tree would drop the
      // other's values. The lock and the check of the file's identity under it prevent that.
      if (!SetDword(kLM, key, "p" + std::to_string(child) + "-" + std::to_string(i), std::uint32_t(i))) {
        return false;
      }
    }
    return true;
  });
  ASSERT_EQ(ok, 2);

  // The parent's cache still describes the file from before the fork. The replaced file has
  // another identity, so this read parses it again.
  const auto values = EnumValues(kLM, key);
  // 2 * 1000 values from the children and the parent's one make 2001.
  EXPECT_EQ(values.size(), std::size_t(2 * kEach + 1));
  int missing = 0;
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kEach; ++i) {
      // An absent value compares unequal to any number, so it counts as missing too.
      if (GetDword(kLM, key, "p" + std::to_string(child) + "-" + std::to_string(i)) != std::uint32_t(i)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(GetString(kLM, key, "parent"), "here before");
  // No temporary files are left behind.
  EXPECT_THAT(FilesStartingWith(HiveFile(kLM).filename().string() + "."),
              ElementsAre(fs::path(HiveFile(kLM).string() + ".lock")));
  EXPECT_THAT(FilesStartingWith("."), ::testing::IsEmpty());
}

TEST_F(RegistryTest, TheTemporariesOfKilledWritersGoWithTheNextWrite) {
  const std::string key = "Software\\Halmor\\Killed";
  // Every write carries the padding along, so each temporary file holds more than 20000 bytes and
  // a torn one would show in the final check.
  ASSERT_TRUE(SetString(kLM, key, "padding", std::string(20000, 'p')));
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Prints the seed with any failure, so the same delays can be tried again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  int leftBehind = 0;
  for (int n = 0; n < 100; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child never leaves this loop; only the kill ends it.
      for (std::uint32_t i = 0;; ++i) SetDword(kLM, key, "count", i);
    }
    ASSERT_GT(pid, 0);
    // From 0 to 20 ms, so the kill may come before the first write, within one or between two.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before its files are counted, or it could still be changing them.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Overwritten in each round and used only in the message below: whether a kill leaves a file
    // is chance, so it is not asserted.
    leftBehind = static_cast<int>(FilesStartingWith(".").size());
  }
  // What a writer killed half-way leaves is removed by the next writer,
  // and the hive is whole.
  ASSERT_TRUE(SetString(kLM, key, "after", "kills"));
  EXPECT_THAT(FilesStartingWith("."), ::testing::IsEmpty()) << leftBehind << " after the last kill";
  // The rename swaps whole files, so a kill leaves either the old hive or the new one, both with
  // the full padding.
  EXPECT_EQ(GetString(kLM, key, "padding"), std::string(20000, 'p'));
  EXPECT_EQ(GetString(kLM, key, "after"), "kills");
}

}  // namespace
}  // namespace kvo::reg::test
