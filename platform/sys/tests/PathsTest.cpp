/*
 * Runs the path, pattern, listing and file-writing helpers of Paths.h against real files. Most
 * tests that touch the disk work in a TempDir of their own, fill it through Touch, call one
 * helper, then read the folder back with Names and ListFiles to see both the result and what else
 * was left there. The path cutting and the name patterns are tables, one test per row. Tests of
 * failed writes lower a limit of the whole process and put it back before they check anything, and
 * those of abandoned temporary files fork children that are killed while they hold one.
 */
#include "kvo/sys/Paths.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvo/testing/ParamName.h"
#include "kvo/testing/TempDir.h"

namespace fs = std::filesystem;

namespace kvo::sys {
namespace {

// The ASSERT leaves only this function, so a test goes on after a failed Touch. An existing file
// is replaced through WriteFileAtomic, not written in place; the test of kept copies depends on
// that.
void Touch(const fs::path& file, const std::string& text = "x") {
  ASSERT_TRUE(WriteFileAtomic(file, text)) << file;
}

// Keeps the order it is given, so a comparison with a list of names checks the sorting of
// ListFiles and ListFolders too.
std::vector<std::string> Names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// One row: the folder handed in and the folder expected. The first also gives the row its test
// name.
struct FolderCase {
  const char* exeFolder;
  const char* programFolder;
};

class ProgramFolderTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderTable, CutsBeforeDebugOrRelease) {
  // Paths compare part by part, and a slash at the end counts as an empty last part. The expected
  // "/opt/x" therefore also demands that "/opt/x/Debug/" comes back without one.
  EXPECT_EQ(ProgramFolderOf(GetParam().exeFolder), fs::path(GetParam().programFolder));
}

// A slash at the end is dropped ("/opt/kvo/" gives "/opt/kvo"), but the root row shows the limit
// of that: "/" must stay "/" and not become empty.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramFolderTable,
                         ::testing::Values(FolderCase{"/opt/x/Debug/Domaro", "/opt/x"},
                                           FolderCase{"/opt/x/Release/Domaro", "/opt/x"},
                                           FolderCase{"/opt/x/Release", "/opt/x"},
                                           FolderCase{"/opt/x/Debug/", "/opt/x"},
                                           // Not a whole component: nothing is cut (Paths.h).
                                           FolderCase{"/opt/ReleaseTools/domaro", "/opt/ReleaseTools/domaro"},
                                           FolderCase{"/opt/ReleaseTools", "/opt/ReleaseTools"},
                                           FolderCase{"/opt/ReleaseTools/Release", "/opt/ReleaseTools"},
                                           FolderCase{"/opt/MyDebug/bin", "/opt/MyDebug/bin"},
                                           FolderCase{"/opt/debug/bin", "/opt/debug/bin"},  // exact spelling only
                                           FolderCase{"/opt/kvo", "/opt/kvo"},
                                           FolderCase{"/opt/kvo/", "/opt/kvo"},
                                           FolderCase{"/opt/a/Release/b/Debug/c", "/opt/a"},  // first one wins
                                           FolderCase{"/", "/"}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in a test name
                           // and wants each name once per suite, so the folder can't be used as it
                           // is. Rows as close as "/opt/kvo" and "/opt/kvo/" still need different
                           // names.
                           return kvo::testing::ParamName(info.param.exeFolder);
                         });

TEST(Paths, ProgramFolderOfAnExecutable) {
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/x/Debug/Domaro"), fs::path("/opt/x"));
  // The file name goes first, then the folder is cut. ProgramFolderOf leaves this same text whole,
  // as the table above shows, because it takes it for a folder.
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/ReleaseTools/domaro"), fs::path("/opt/ReleaseTools"));
  // The cut may lie further up than the executable's own folder: "bin" goes together with
  // "Release".
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/x/Release/bin/Domaro"), fs::path("/opt/x"));
}

TEST(Paths, ExecutableFolderHoldsTheTestBinary) {
  const fs::path folder = ExecutableFolder();
  EXPECT_TRUE(folder.is_absolute());
  // The expected folder comes from the test library's own way of finding this binary, so the two
  // must agree.
  EXPECT_EQ(folder, kvo::testing::SelfExecutable().parent_path());
}

TEST(Paths, ProgramFolderFollowsTheEnvironment) {
  const char* old = std::getenv("KVO_PROGRAM_FOLDER");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned. From
  // here on `old` only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("KVO_PROGRAM_FOLDER", "/srv/kvo/prog/", 1);
  // The value is taken as it is, apart from the slash at its end; no Debug or Release part is
  // needed in it.
  EXPECT_EQ(ProgramFolder(), fs::path("/srv/kvo/prog"));
  unsetenv("KVO_PROGRAM_FOLDER");
  // Without the variable the folder is worked out from where the executable lies.
  EXPECT_EQ(ProgramFolder(), ProgramFolderOf(ExecutableFolder()));
  // A variable that was not set before stays unset; putting back an empty text instead would leave
  // it set for later tests.
  if (old) setenv("KVO_PROGRAM_FOLDER", saved.c_str(), 1);
}

TEST(Paths, FindChildNoCase) {
  kvo::testing::TempDir dir;
  Touch(dir / "Upload.KVO");
  fs::create_directory(dir / "Data");

  auto found = FindChildNoCase(dir.path(), "upload.kvo");
  // Stops here when nothing was found, since the next line dereferences the result.
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "Upload.KVO");
  // Folders are found as well as files.
  found = FindChildNoCase(dir.path(), "DATA");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "Data");
  EXPECT_FALSE(FindChildNoCase(dir.path(), "missing"));
  // A folder that can't be read gives no result and no exception.
  EXPECT_FALSE(FindChildNoCase(dir / "no-folder", "x"));
  // An empty name matches no entry, and in particular doesn't return the folder itself.
  EXPECT_FALSE(FindChildNoCase(dir.path(), ""));
}

TEST(Paths, FindChildNoCasePrefersTheExactSpelling) {
  kvo::testing::TempDir dir;
  // Three names that differ by case alone, so the test needs a file system that tells case apart.
  // "aBC" is none of them; capitals come before small letters in byte order, which sorts them ABC,
  // Abc, abc and makes ABC the answer at the end.
  Touch(dir / "ABC");
  Touch(dir / "abc");
  Touch(dir / "Abc");
  EXPECT_EQ(*FindChildNoCase(dir.path(), "abc"), dir / "abc");
  EXPECT_EQ(*FindChildNoCase(dir.path(), "Abc"), dir / "Abc");
  // No exact spelling: the same choice every time (smallest in byte order).
  EXPECT_EQ(*FindChildNoCase(dir.path(), "aBC"), dir / "ABC");
}

TEST(Paths, ResolveNoCase) {
  kvo::testing::TempDir dir;
  fs::create_directory(dir / "upload");
  Touch(dir / "upload" / "UPLOAD.KVO");

  // Each part is looked up on its own in the folder found so far: "Upload" becomes "upload", then
  // "upload.kvo" becomes "UPLOAD.KVO".
  EXPECT_EQ(ResolveNoCase(dir.path(), "Upload/upload.kvo"), dir / "upload" / "UPLOAD.KVO");
  // Missing parts keep their spelling.
  EXPECT_EQ(ResolveNoCase(dir.path(), "Upload/New.kvo"), dir / "upload" / "New.kvo");
  // "Other" is missing, so nothing below it can be looked up and all three parts are appended as
  // given. Nothing has to exist for a path to come back.
  EXPECT_EQ(ResolveNoCase(dir.path(), "Other/Sub/File"), dir / "Other" / "Sub" / "File");
}

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

class PatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, Matches) {
  const PatternCase& c = GetParam();
  // The message shows name and pattern, because the test name alone may have lost their special
  // characters.
  EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

// The whole name must match, not a part of it: "a.kvocmd.bak" fails on its tail and "abcd" on its
// last letter. A star may stand for nothing, as in ".kvocmd", while a question mark needs exactly
// one character, so "a?" takes "ab" but not "a". In "aXbXc" each star takes one X; "aXbX" fails
// because no c is left for the end. Case is ignored on both sides.
INSTANTIATE_TEST_SUITE_P(Cases, PatternTable,
                         ::testing::Values(PatternCase{"a.kvocmd", "*.kvocmd", true},
                                           PatternCase{"B.KVOCMD", "*.kvocmd", true},
                                           PatternCase{".kvocmd", "*.kvocmd", true},
                                           PatternCase{"a.kvocmd.bak", "*.kvocmd", false},
                                           PatternCase{"a.kvo", "*.kvocmd", false},
                                           PatternCase{"anything", "*", true},
                                           PatternCase{"", "*", true},
                                           PatternCase{"ab", "a?", true},
                                           PatternCase{"a", "a?", false},
                                           PatternCase{"report-2026.txt", "REPORT-*.TXT", true},
                                           PatternCase{"aXbXc", "a*b*c", true},
                                           PatternCase{"aXbX", "a*b*c", false},
                                           PatternCase{"abc", "abc", true},
                                           PatternCase{"abcd", "abc", false}),
                         [](const ::testing::TestParamInfo<PatternCase>& info) {
                           // Name and pattern together, since the name alone is empty in one row.
                           return kvo::testing::ParamName(std::string(info.param.name) + " in " + info.param.pattern);
                         });

TEST(Paths, ListFilesByPatternSorted) {
  kvo::testing::TempDir dir;
  Touch(dir / "b.kvocmd");
  Touch(dir / "A.KVOCMD");
  Touch(dir / "c.KvoCmd");
  Touch(dir / "a.txt");
  // Matches the pattern by name but is a folder: ListFiles must leave it out, and ListFolders must
  // return it and nothing else.
  fs::create_directory(dir / "folder.kvocmd");

  const auto files = ListFiles(dir.path(), "*.kvocmd");
  EXPECT_EQ(Names(files), (std::vector<std::string>{"A.KVOCMD", "b.kvocmd", "c.KvoCmd"}));
  ASSERT_FALSE(files.empty());
  // The entries are full paths; Names cuts them down to file names for the comparison above.
  EXPECT_EQ(files[0], dir / "A.KVOCMD");

  EXPECT_EQ(Names(ListFolders(dir.path(), "*.kvocmd")), (std::vector<std::string>{"folder.kvocmd"}));
  // A missing folder lists as empty, just like a folder without matches, so a caller can't tell
  // the two apart by the result.
  EXPECT_TRUE(ListFiles(dir / "missing", "*").empty());
}

TEST(Paths, ListSortsWithoutCaseThenByBytes) {
  kvo::testing::TempDir dir;
  for (const char* name : {"b", "B", "a", "C"}) Touch(dir / name);
  // Plain byte order would give B, C, a, b. Here case is ignored first, which puts both b's
  // between a and C, and bytes decide only between those two: B comes before b.
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"a", "B", "b", "C"}));
}

TEST(Paths, WriteFileAtomicCreatesAndReplaces) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "data.kvo";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(file, "first", &error)) << error;
  EXPECT_EQ(ReadFile(file), "first");
  // The length is given because a text built from a plain literal would end at the zero byte: 6
  // for "second", 1 for the zero and 8 for "with nul" make 15.
  ASSERT_TRUE(WriteFileAtomic(file, std::string("second\0with nul", 15), &error)) << error;
  EXPECT_EQ(ReadFile(file), std::string("second\0with nul", 15));
  ASSERT_TRUE(WriteFileAtomic(file, "", &error)) << error;
  // An empty file reads as an empty text, which is not the same as the missing result that
  // ReadFile gives for a missing file.
  EXPECT_EQ(ReadFile(file), "");
  // Nothing but the target is left in the folder.
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"data.kvo"}));
}

// Content made in pieces while it is written: the pieces in order; a
// maker that gives up or fails leaves the old file and no temporary one.
TEST(Paths, WriteFileAtomicFromPiecesWritesAllOrNothing) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "data.kvo";
  std::string error;
  // The maker is handed a function that takes the next piece and tells whether it was written.
  // Chained with &&, it stops at the first piece that fails. An empty piece counts as written,
  // otherwise "two" would never follow.
  ASSERT_TRUE(WriteFileAtomic(
      file, [](const ByteWriter& write) { return write("one ") && write("") && write("two"); }, &error))
      << error;
  EXPECT_EQ(ReadFile(file), "one two");

  // The piece is written and only then does the maker return false, so there is already content
  // that has to be thrown away.
  EXPECT_FALSE(WriteFileAtomic(file, [](const ByteWriter& write) { return write("half") && false; }, &error));
  // Giving up sets an error text too, although no system call failed.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(WriteFileAtomic(
      file,
      [](const ByteWriter& write) -> bool {
        // An exception from the maker doesn't reach the caller: it becomes a false result, and its
        // text is part of the error.
        write("half");
        throw std::runtime_error("no memory");
      },
      &error));
  EXPECT_NE(error.find("no memory"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file), "one two");
  // Checked once, after both failures, so neither may have left a hidden file.
  EXPECT_EQ(Names(ListFiles(dir.path(), ".*")), (std::vector<std::string>{}));
}

TEST(Paths, WriteFileAtomicKeepsThePermissions) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "script";
  ASSERT_TRUE(WriteFileAtomic(file, "one"));
  // An unusual mode that a newly made file wouldn't get by itself. The second write puts a new
  // file under the name, so the mode has to be carried over to it.
  ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
  ASSERT_TRUE(WriteFileAtomic(file, "two"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST(Paths, WriteFileAtomicFailsInAMissingFolder) {
  kvo::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir / "missing" / "file", "x", &error));
  EXPECT_FALSE(error.empty());
  // The missing parent folder isn't created on the way.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Paths, WriteFileAtomicOnAFolderFails) {
  kvo::testing::TempDir dir;
  fs::create_directory(dir / "sub");
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir / "sub", "x", &error));
  EXPECT_FALSE(error.empty());
  // The folder must survive the attempt to put a file in its place.
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// No new file can be made beside the old one (the open-file limit at
// zero, which binds root too, unlike a read-only folder): the old file
// stays as it was.
TEST(Paths, WriteFileAtomicFailureToCreateTheNewFileKeepsTheOldFile) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "data.kvo";
  ASSERT_TRUE(WriteFileAtomic(file, "old"));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
  // raise the soft one again. Files already open keep working; opening another one fails.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  std::string error;
  // The result is only stored here. Checking it has to wait until the limit is back, because
  // ReadFile and ListFiles below need to open files themselves.
  const bool ok = WriteFileAtomic(file, "new", &error);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(ok);
  // Shows that it failed at the step meant here, making the new file, and not at a later one.
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"data.kvo"}));
  EXPECT_EQ(Names(ListFiles(dir.path(), ".*")), (std::vector<std::string>{}));
}

// A write that fails half-way (the file size limit, which binds root too)
// leaves the old file as it was and no temporary file behind.
TEST(Paths, WriteFileAtomicFailureHalfWayKeepsTheOldFile) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "data.kvo";
  ASSERT_TRUE(WriteFileAtomic(file, "old"));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit sends SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails instead and WriteFileAtomic can report it.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Far below the 1048576 bytes written next, so the start of the content fits and the rest
  // doesn't: the failure comes after some bytes are already on disk.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string error;
  const bool ok = WriteFileAtomic(file, std::string(1 << 20, 'n'), &error);

  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler goes back after the limit, and both before the checks, so later tests find the
  // process as it was.
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"data.kvo"}));
  EXPECT_EQ(Names(ListFiles(dir.path(), ".*")), (std::vector<std::string>{}));
}

TEST(Paths, TemporaryNamesAreHiddenAndEndInThreeNumbers) {
  kvo::testing::TempDir dir;
  fs::path temp;
  // Returns an open descriptor, which the caller has to close, and puts the path of the new file
  // into `temp`.
  const int fd = CreateTemporaryBeside(dir / "anlaeg.kvo", temp);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(temp.parent_path(), dir.path());
  EXPECT_TRUE(temp.filename().string().starts_with(".anlaeg.kvo.tmp-")) << temp;
  EXPECT_TRUE(IsTemporaryName(temp.filename().string())) << temp;
  // The ending is counted from the last ".tmp-", since the target's own name may contain one:
  // ".a.tmp-1.tmp-1-2-3" leaves "1-2-3", three numbers. "12--345" has an empty one, "1-2-3-4" has
  // one too many, and ".tmp-12-0-345" has no target name before the ending.
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".a.kvo.tmp-12-0-345", true},   {".tmp-12-0-345", false},       {"a.kvo.tmp-12-0-345", false},
      {".a.kvo.tmp-12-0", false},      {".a.kvo.tmp-12-0-x", false},   {".a.kvo.tmp-12--345", false},
      {".a.tmp-1.tmp-1-2-3", true},    {".a.kvo.tmp-1-2-3-4", false},  {".a.kvo.tmp-", false},
      {"current_user.ini.ab12CD", false}, {".a.kvo.tmp-1-2-3 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
}

void KillAndReap(pid_t pid);

// A process that makes a temporary beside `target` and then waits until it
// is killed; its pid once the temporary exists.
pid_t HoldTemporary(const fs::path& target) {
  // Carries one byte from the child to the parent, so the parent goes on only when the temporary
  // exists and needn't guess a waiting time.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    fs::path temp;
    // The descriptor is deliberately never closed: the child must look like a writer in the middle
    // of its work.
    const int fd = CreateTemporaryBeside(target, temp);
    const char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    // Ends the child without exit handlers and without flushing buffers that fork copied from the
    // test process.
    if (fd < 0) ::_exit(1);
    // pause returns after a handled signal, hence the loop; the parent ends the child with
    // KillAndReap.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // Stays 0 when the pipe closes without a byte, which happens if the child dies early. That
  // counts as a failure, as 'n' does.
  char c = 0;
  while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (c == 'y') return pid;
  KillAndReap(pid);
  return -1;
}

// SIGKILL can't be caught or ignored, so the wait ends. Once this returns, the process is fully
// gone and not a zombie that still holds its pid.
void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> Hidden(const fs::path& folder) { return Names(ListFiles(folder, ".*")); }

TEST(Paths, TheTemporariesOfKilledWritersGoWithTheNextWriteAndThoseOfLiveOnesStay) {
  kvo::testing::TempDir dir;
  const pid_t killed = HoldTemporary(dir / "a.kvo");
  const pid_t live = HoldTemporary(dir / "b.kvo");
  // Ends the live child also when an ASSERT leaves the test early. HoldTemporary returns -1 on
  // failure, and kill would take that for every process it may signal, so only a positive pid is
  // passed on.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0) KillAndReap(pid);
    }
  } reapLive{live};
  ASSERT_GT(killed, 0);
  ASSERT_GT(live, 0);
  KillAndReap(killed);
  // Names like them that no writer of this kind gives are not touched.
  std::ofstream(dir / ".notes.tmp-old") << "x";
  // The temporaries of both children and the file made just above.
  ASSERT_EQ(Hidden(dir.path()).size(), 3u);

  // The target is a different one from the killed writer's: the clean-up covers the folder, not
  // just temporaries of the same file.
  ASSERT_TRUE(WriteFileAtomic(dir / "c.kvo", "c"));
  auto hidden = Hidden(dir.path());
  ASSERT_EQ(hidden.size(), 2u);
  // The list is sorted, so the name with b comes before the one with n.
  EXPECT_TRUE(hidden[0].starts_with(".b.kvo.tmp-")) << "the live writer keeps its temporary";
  EXPECT_EQ(hidden[1], ".notes.tmp-old");

  KillAndReap(live);
  // Disarms the guard. The pid has been given back and might by now belong to another process.
  reapLive.pid = 0;
  // The same clean-up called directly, without a write to set it off.
  RemoveStaleTemporaries(dir.path());
  EXPECT_EQ(Hidden(dir.path()), (std::vector<std::string>{".notes.tmp-old"}));
  // Neither a.kvo nor b.kvo has appeared: an abandoned temporary is removed, never finished.
  EXPECT_EQ(Names(ListFiles(dir.path(), "*.kvo")), (std::vector<std::string>{"c.kvo"}));
}

TEST(Paths, AKeptCopyHoldsTheContentOfItsTimeAndTheFileNeverLeavesItsName) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "anlaeg.kvo";
  const fs::path copy = dir / "anlaeg.BAK";
  Touch(file, "first");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(KeepCopy(file, copy, &error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The inode number identifies the file behind the name. A copy made by renaming the file and
  // writing a new one would change it, and for a moment the name would be missing.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself is not moved";
  EXPECT_EQ(ReadFile(copy), "first");
  // The file is replaced (as every writer here replaces it): the copy keeps
  // what it had; the next copy replaces the older one.
  Touch(file, "second");
  // Touch put a new file under the name, so the copy still refers to the old one. Written in
  // place, a copy that is a hard link would now read "second".
  EXPECT_EQ(ReadFile(copy), "first");
  // The copy's name is taken this time; a plain hard link call would refuse that, so KeepCopy has
  // to replace the older copy.
  ASSERT_TRUE(KeepCopy(file, copy, &error)) << error;
  EXPECT_EQ(ReadFile(copy), "second");
  EXPECT_EQ(Hidden(dir.path()), (std::vector<std::string>{}));

  // No copy can replace a folder, and no copy is made of a missing file.
  fs::create_directories(dir / "folder.BAK" / "inside");
  // The folder isn't empty, so it can't give way to the copy either.
  EXPECT_FALSE(KeepCopy(file, dir / "folder.BAK", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(KeepCopy(dir / "missing.kvo", dir / "missing.BAK", &error));
  EXPECT_FALSE(fs::exists(dir / "missing.BAK"));
  EXPECT_EQ(ReadFile(file), "second");
  EXPECT_EQ(Hidden(dir.path()), (std::vector<std::string>{}));
}

// Where no hard link can be made (here: across file systems) the copy is
// written out.
TEST(Paths, AKeptCopyWithoutHardLinksIsWrittenOut) {
  kvo::testing::TempDir dir;
  // A string and not a literal, because mkdtemp writes the final name over the X's. That is also
  // why `other` is built only after the call.
  std::string pattern = "/dev/shm/kvo-copy-XXXXXX";
  struct stat a {}, b {};
  if (!::mkdtemp(pattern.data())) GTEST_SKIP() << "no second file system at hand";
  const fs::path other(pattern);
  // Stands before the next check, so the folder is removed even when the test is skipped there.
  struct Remove {
    fs::path folder;
    ~Remove() { fs::remove_all(folder); }
  } remove{other};
  // On the same device a hard link would succeed and the written copy would never be tried.
  if (::stat(dir.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  const fs::path file = dir / "anlaeg.kvo";
  Touch(file, std::string(200000, 'p'));
  std::string error;
  ASSERT_TRUE(KeepCopy(file, other / "anlaeg.BAK", &error)) << error;
  EXPECT_EQ(ReadFile(other / "anlaeg.BAK"), std::string(200000, 'p'));
  EXPECT_EQ(Hidden(other), (std::vector<std::string>{}));
}

TEST(Paths, ReadFileOfAMissingFileOrAFolderIsEmpty) {
  kvo::testing::TempDir dir;
  EXPECT_FALSE(ReadFile(dir / "missing"));
  // On Linux a folder can be opened for reading and only the read fails, so a successful open
  // isn't enough for a result.
  EXPECT_FALSE(ReadFile(dir.path()));
}

}  // namespace
}  // namespace kvo::sys

// Each call reserves a new file of its own; a file that is there already
// is never handed out, and a folder that is not there gives none.
TEST(Paths, CreateUniqueFileReservesANewFileEachTime) {
  // This test stands outside the namespace, so the helpers are called by their full names.
  kvo::testing::TempDir dir;
  std::vector<std::filesystem::path> made;
  for (int i = 0; i < 20; ++i) {
    // Made in quick succession, so a name drawn from the time alone could come up twice.
    const auto file = kvo::sys::CreateUniqueFile(dir.path(), "download", ".kvo");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir.path());
    EXPECT_EQ(file->extension(), ".kvo");
    EXPECT_EQ(file->filename().string().rfind("download-", 0), 0u);
    // The name is reserved by creating the file, empty, before the call returns; a path alone
    // would leave the name free for someone else.
    EXPECT_TRUE(std::filesystem::is_regular_file(*file));
    EXPECT_EQ(std::filesystem::file_size(*file), 0u);
    for (const auto& earlier : made) EXPECT_NE(*file, earlier);
    made.push_back(*file);
  }
  EXPECT_FALSE(kvo::sys::CreateUniqueFile(dir.path() / "missing", "download", ".kvo"));
}
