#include "kvo/sys/Paths.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvo/testing/ParamName.h"
#include "kvo/testing/TempDir.h"

namespace fs = std::filesystem;

namespace kvo::sys {
namespace {

void Touch(const fs::path& file, const std::string& text = "x") {
  ASSERT_TRUE(WriteFileAtomic(file, text)) << file;
}

std::vector<std::string> Names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

struct FolderCase {
  const char* exeFolder;
  const char* programFolder;
};

class ProgramFolderTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderTable, CutsBeforeDebugOrRelease) {
  EXPECT_EQ(ProgramFolderOf(GetParam().exeFolder), fs::path(GetParam().programFolder));
}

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
                           return kvo::testing::ParamName(info.param.exeFolder);
                         });

TEST(Paths, ProgramFolderOfAnExecutable) {
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/x/Debug/Domaro"), fs::path("/opt/x"));
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/ReleaseTools/domaro"), fs::path("/opt/ReleaseTools"));
  EXPECT_EQ(ProgramFolderOfExecutable("/opt/x/Release/bin/Domaro"), fs::path("/opt/x"));
}

TEST(Paths, ExecutableFolderHoldsTheTestBinary) {
  const fs::path folder = ExecutableFolder();
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_EQ(folder, kvo::testing::SelfExecutable().parent_path());
}

TEST(Paths, ProgramFolderFollowsTheEnvironment) {
  const char* old = std::getenv("KVO_PROGRAM_FOLDER");
  const std::string saved = old ? old : "";
  setenv("KVO_PROGRAM_FOLDER", "/srv/kvo/prog/", 1);
  EXPECT_EQ(ProgramFolder(), fs::path("/srv/kvo/prog"));
  unsetenv("KVO_PROGRAM_FOLDER");
  EXPECT_EQ(ProgramFolder(), ProgramFolderOf(ExecutableFolder()));
  if (old) setenv("KVO_PROGRAM_FOLDER", saved.c_str(), 1);
}

TEST(Paths, FindChildNoCase) {
  kvo::testing::TempDir dir;
  Touch(dir / "Upload.KVO");
  fs::create_directory(dir / "Data");

  auto found = FindChildNoCase(dir.path(), "upload.kvo");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "Upload.KVO");
  found = FindChildNoCase(dir.path(), "DATA");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "Data");
  EXPECT_FALSE(FindChildNoCase(dir.path(), "missing"));
  EXPECT_FALSE(FindChildNoCase(dir / "no-folder", "x"));
  EXPECT_FALSE(FindChildNoCase(dir.path(), ""));
}

TEST(Paths, FindChildNoCasePrefersTheExactSpelling) {
  kvo::testing::TempDir dir;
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

  EXPECT_EQ(ResolveNoCase(dir.path(), "Upload/upload.kvo"), dir / "upload" / "UPLOAD.KVO");
  // Missing parts keep their spelling.
  EXPECT_EQ(ResolveNoCase(dir.path(), "Upload/New.kvo"), dir / "upload" / "New.kvo");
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
  EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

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
                           return kvo::testing::ParamName(std::string(info.param.name) + " in " + info.param.pattern);
                         });

TEST(Paths, ListFilesByPatternSorted) {
  kvo::testing::TempDir dir;
  Touch(dir / "b.kvocmd");
  Touch(dir / "A.KVOCMD");
  Touch(dir / "c.KvoCmd");
  Touch(dir / "a.txt");
  fs::create_directory(dir / "folder.kvocmd");

  const auto files = ListFiles(dir.path(), "*.kvocmd");
  EXPECT_EQ(Names(files), (std::vector<std::string>{"A.KVOCMD", "b.kvocmd", "c.KvoCmd"}));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0], dir / "A.KVOCMD");

  EXPECT_EQ(Names(ListFolders(dir.path(), "*.kvocmd")), (std::vector<std::string>{"folder.kvocmd"}));
  EXPECT_TRUE(ListFiles(dir / "missing", "*").empty());
}

TEST(Paths, ListSortsWithoutCaseThenByBytes) {
  kvo::testing::TempDir dir;
  for (const char* name : {"b", "B", "a", "C"}) Touch(dir / name);
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"a", "B", "b", "C"}));
}

TEST(Paths, WriteFileAtomicCreatesAndReplaces) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "data.kvo";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(file, "first", &error)) << error;
  EXPECT_EQ(ReadFile(file), "first");
  ASSERT_TRUE(WriteFileAtomic(file, std::string("second\0with nul", 15), &error)) << error;
  EXPECT_EQ(ReadFile(file), std::string("second\0with nul", 15));
  ASSERT_TRUE(WriteFileAtomic(file, "", &error)) << error;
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
  ASSERT_TRUE(WriteFileAtomic(
      file, [](const ByteWriter& write) { return write("one ") && write("") && write("two"); }, &error))
      << error;
  EXPECT_EQ(ReadFile(file), "one two");

  EXPECT_FALSE(WriteFileAtomic(file, [](const ByteWriter& write) { return write("half") && false; }, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(WriteFileAtomic(
      file,
      [](const ByteWriter& write) -> bool {
        write("half");
        throw std::runtime_error("no memory");
      },
      &error));
  EXPECT_NE(error.find("no memory"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file), "one two");
  EXPECT_EQ(Names(ListFiles(dir.path(), ".*")), (std::vector<std::string>{}));
}

TEST(Paths, WriteFileAtomicKeepsThePermissions) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "script";
  ASSERT_TRUE(WriteFileAtomic(file, "one"));
  ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
  ASSERT_TRUE(WriteFileAtomic(file, "two"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST(Paths, WriteFileAtomicFailsInAMissingFolder) {
  kvo::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir / "missing" / "file", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Paths, WriteFileAtomicOnAFolderFails) {
  kvo::testing::TempDir dir;
  fs::create_directory(dir / "sub");
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir / "sub", "x", &error));
  EXPECT_FALSE(error.empty());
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
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  std::string error;
  const bool ok = WriteFileAtomic(file, "new", &error);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(ok);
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
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string error;
  const bool ok = WriteFileAtomic(file, std::string(1 << 20, 'n'), &error);

  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(Names(ListFiles(dir.path(), "*")), (std::vector<std::string>{"data.kvo"}));
  EXPECT_EQ(Names(ListFiles(dir.path(), ".*")), (std::vector<std::string>{}));
}

TEST(Paths, ReadFileOfAMissingFileOrAFolderIsEmpty) {
  kvo::testing::TempDir dir;
  EXPECT_FALSE(ReadFile(dir / "missing"));
  EXPECT_FALSE(ReadFile(dir.path()));
}

}  // namespace
}  // namespace kvo::sys

// Each call reserves a new file of its own; a file that is there already
// is never handed out, and a folder that is not there gives none.
TEST(Paths, CreateUniqueFileReservesANewFileEachTime) {
  kvo::testing::TempDir dir;
  std::vector<std::filesystem::path> made;
  for (int i = 0; i < 20; ++i) {
    const auto file = kvo::sys::CreateUniqueFile(dir.path(), "download", ".kvo");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir.path());
    EXPECT_EQ(file->extension(), ".kvo");
    EXPECT_EQ(file->filename().string().rfind("download-", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(*file));
    EXPECT_EQ(std::filesystem::file_size(*file), 0u);
    for (const auto& earlier : made) EXPECT_NE(*file, earlier);
    made.push_back(*file);
  }
  EXPECT_FALSE(kvo::sys::CreateUniqueFile(dir.path() / "missing", "download", ".kvo"));
}
