/*
 * Checks the log class's line format, file handling, display buffer and setter errors, and the
 * function that turns a command line into a log mode. The DispLog tests share a fixture that
 * installs a manual clock, so stamps can be compared as exact text, and supplies a temporary
 * folder for log files. A test sets options first, then turns on file or display output, then adds
 * lines; several setters raise an error when called out of that order.
 */
#include "kvo/fwloader/DispLog.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kvo/sys/Clock.h"
#include "kvo/testing/TempDir.h"

namespace kvo::fwloader {
namespace {

namespace fs = std::filesystem;

class DispLogTest : public ::testing::Test {
 protected:
  // The clock is installed by address, so the destructor uninstalls it in its body, before the
  // member itself is destroyed.
  DispLogTest() : clock_({2026, 12, 15, 13, 45, 12, 345, 2}) { kvo::sys::SetClock(&clock_); }
  ~DispLogTest() override { kvo::sys::SetClock(nullptr); }

  // Binary mode keeps line ends as written; a file that cannot be opened reads as an empty string.
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  kvo::sys::ManualClock clock_;
  kvo::testing::TempDir dir_{"displog"};
};

TEST(LogModeTest, LettersAnywhereInTheCommandLine) {
  // A d in either case adds 1 and a v adds 2, wherever they stand: the path /home/ida/fw gives 1
  // through "ida", and "vd" gives 3.
  const std::pair<const char*, int> cases[] = {
      {"", 0}, {"kvoflash", 2}, {"/home/ida/fw", 1}, {"D", 1}, {"-v", 2}, {"vd", 3}, {"V /tmp", 2}, {"xyz", 0}};
  for (const auto& [line, mode] : cases) EXPECT_EQ(LogModeFromCommandLine(line), mode) << line;
}

// The file log as the loader starts it with the letter d.
TEST_F(DispLogTest, FileLineWithDateTimeAndMilliseconds) {
  const fs::path file = dir_ / "Debug.Log";
  DispLog log;
  log.SetLogName(file.string());
  log.SetKeepLogOpen(true);
  log.fileDate = log.fileTime = log.fileMillis = true;
  log.SetSeparator("  ");
  log.SetLogLine(true);
  log.Add("Send PDUploadREQ");
  log.Add("two");
  // Read while the log still holds the file open, so each line must reach the file without waiting
  // for a close.
  EXPECT_EQ(Read(file), "15/12/2026  13:45:12.345  Send PDUploadREQ\n15/12/2026  13:45:12.345  two\n");
}

TEST_F(DispLogTest, AppendsToAnExistingFileOrStartsItAnew) {
  const fs::path file = dir_ / "Debug.Log";
  for (const bool append : {true, false}) {
    // The temporary stream truncates and closes within this statement, so both rounds start from
    // "old".
    std::ofstream(file, std::ios::binary) << "old\n";
    {
      DispLog log;
      log.SetLogName(file.string());
      log.SetAppendToLog(append);
      log.SetLogLine(true);  // opened and closed around each line
      log.Add("a");
      log.Add("b");
    }
    // Without append the file is emptied only once: emptying it at each reopening would leave just
    // "b".
    EXPECT_EQ(Read(file), append ? "old\na\nb\n" : "a\nb\n");
  }
}

TEST_F(DispLogTest, StampsBeforeOrAfterTheText) {
  DispLog log;
  log.SetSeparator(" ~ ");
  struct Case {
    bool date, time, millis;
    int pos;
    const char* line;
  } cases[] = {
      {false, false, false, 0, "text"},
      {true, false, false, 0, "15/12/2026 ~ text"},
      {false, true, false, 0, "13:45:12 ~ text"},
      {false, true, true, 0, "13:45:12.345 ~ text"},
      {true, true, false, 8, "text    ~ 15/12/2026 ~ 13:45:12"},
      {false, true, false, 3, "text ~ 13:45:12"},
  };
  // Position 0 puts stamps first. Position 8 pads "text" to eight characters before them; position
  // 3 is shorter than the text, which stays whole.
  for (const auto& c : cases) EXPECT_EQ(log.Stamp("text", c.date, c.time, c.millis, c.pos), c.line);
}

TEST_F(DispLogTest, DisplayKeepsTheLastLinesBeyondItsLimit) {
  DispLog log;
  std::deque<std::string> shown;
  log.InitDisplay([&](const std::deque<std::string>& lines) { shown = lines; });
  log.SetDisplayLine(true);
  for (int i = 1; i <= 250; ++i) log.Add(std::to_string(i));
  ASSERT_EQ(shown.size(), 201u);
  EXPECT_EQ(shown.front(), "50");
  EXPECT_EQ(shown.back(), "250");
}

TEST_F(DispLogTest, SettingsThatCannotWorkRaiseTheirErrors) {
  const fs::path file = dir_ / "Debug.Log";
  DispLog log;
  auto message = [](auto&& fn) {
    try {
      fn();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { log.SetDisplayLine(true); }), "Must call InitDisplay() before setting DisplayLine = true!");
  EXPECT_EQ(message([&] { log.SetDisplayDTPos(201); }), "Maximum DisplayDTPos is 200!");
  EXPECT_EQ(message([&] { log.SetLogDTPos(201); }), "Maximum LogDTPos is 200!");
  EXPECT_EQ(message([&] { log.SetLogDTPos(200); }), "no error");
  log.SetLogName(file.string());
  log.SetLogLine(true);
  EXPECT_EQ(message([&] { log.SetKeepLogOpen(true); }), "LogLine must be false before setting KeepLogOpen!");
  EXPECT_EQ(message([&] { log.SetAppendToLog(false); }), "AppendToLog must be set before writing to log file!");
  log.Add("x");
  log.SetLogLine(false);
  // Still refused with LogLine off again, now that a line has been written.
  EXPECT_EQ(message([&] { log.SetAppendToLog(false); }), "AppendToLog must be set before writing to log file!");
}

TEST_F(DispLogTest, FileThatCannotBeOpenedRaisesAnIoError) {
  DispLog log;
  log.SetLogName((dir_ / "missing" / "Debug.Log").string());
  log.SetLogLine(true);
  try {
    // The error must come from here: turning LogLine on, outside the try, has to succeed even
    // though the folder is missing.
    log.Add("x");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("File I/O error:", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kvo::fwloader
