// The editor as an automation server: client programs of their own create
// "Document.KVO" by its ProgID through the proxy library registered in the
// test's registry; each document is served by an editor process of its own,
// which ends when its client is done with it or has gone.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <map>
#include <sstream>

#include "ProjectFixtures.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Wire.h"
#include "kvo/editor/DocumentClass.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/Processes.h"
#include "kvo/testing/TempDir.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::reg::Hive;

// Each test gets fresh folders and registers the libraries again. The two environment variables
// pass on to the clients and the editors they start, and the socket folder's path tells this
// test's editors from others.
class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"Data", "Userdata", "UserLibs", "upload", "Log"}) fs::create_directories(program / folder);
    fs::create_directories(sockets);
    ::setenv("KVO_PROGRAM_FOLDER", program.c_str(), 1);
    ::setenv(kvo::editor::kAutomationFolderVariable, sockets.c_str(), 1);
    const auto registered = kvo::sys::RunProcess(
        KVO_REGSVR_PATH,
        {"-s", KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOGATEPS_PATH, KVO_KVOLINK_PATH, KVO_KVOPRINT_PATH, KVO_DOMAROPS_PATH},
        60s);
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
  }
  void TearDown() override {
    // Whatever happened, no editor outlives the test.
    const bool none = kvo::testing::WaitUntil([&] { return Editors().empty(); }, 30s);
    EXPECT_TRUE(none) << Log();
    // What has not ended by itself within 30 s is killed before the temporary folder goes.
    for (pid_t pid : Editors()) ::kill(pid, SIGKILL);
    ::unsetenv("KVO_PROGRAM_FOLDER");
    ::unsetenv(kvo::editor::kAutomationFolderVariable);
  }

  std::vector<pid_t> Editors() const {
    return kvo::testing::ProcessesWith(KVO_DOMARO_PATH, kvo::editor::kAutomationFolderVariable, sockets.string());
  }
  std::string Log() const { return kvo::testing::ReadWhole(kvo::editor::AutomationLog(sockets)); }

  static kvo::sys::ChildProcess Client(const std::vector<std::string>& args) {
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    return kvo::sys::ChildProcess::Start(KVO_AUTOMATION_CLIENT, args, options);
  }
  // The client's "name=value" lines.
  static std::map<std::string, std::string> Lines(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      // Splits at the first '=', so a value may hold more of them: "a=b=c" gives "a" the value
      // "b=c". Lines without one are passed over, and a repeated name keeps its last value.
      const auto eq = line.find('=');
      if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return lines;
  }

  kvo::testing::TempDir dir{"kvo-automation"};
  fs::path program = dir / "Domaro";
  fs::path sockets = dir / "sockets";
};

TEST_F(Automation, AClientOpensReadsAndSavesAProjectAndTheEditorEndsWhenItIsReleased) {
  const fs::path project = MakeFixture(dir.path(), Fixture::Current);
  ASSERT_FALSE(project.empty());
  const fs::path copy = dir / "copie.kvo";
  auto client = Client({"session", project.string(), copy.string()});
  const auto done = client.Wait(120s);
  ASSERT_EQ(done.exitCode, 0) << done.output << Log();
  auto lines = Lines(done.output);
  EXPECT_EQ(lines["created"], "ok");
  // The client looked this id up with GetIDsOfNames and later saves the copy through it.
  EXPECT_EQ(lines["SaveToFile.id"], "33") << "found by its name";
  EXPECT_EQ(lines["OpenFile"], "true");
  EXPECT_EQ(lines["GetProjectFilePath"], project.string());
  EXPECT_EQ(lines["GetModifiedFlag"], "false");
  // The folder set in SetUp reaches the editor through the client's environment.
  EXPECT_EQ(lines["GetAppPath"], program.string());
  const long mode = std::stol(lines["GetMode"]);
  EXPECT_LT(mode, 0) << "bits 4 and up read as 1";
  // Of the low four bits, bit 0 must be set and bits 1 and 3 clear, while bit 2 may be either: -15
  // ends in 0x1 and -11 in 0x5, and both pass; -14 ends in 0x2 and fails.
  EXPECT_EQ(mode & 0xF, 0x1 | (mode & 0x4)) << "the configuration view after opening";
  EXPECT_EQ(lines["SetSimStatus"], "empty");
  EXPECT_EQ(lines["SetSimStatus.text"], "statut") << "the caller's text comes back as it was";
  // Objects do not cross: a clear error, and the editor goes on.
  EXPECT_EQ(lines["Expand"], "error 80020008");
  // 0x80020008 is DISP_E_BADVARTYPE; Expand gets it for its argument, this call for its result.
  EXPECT_EQ(lines["GetRootObject"], "error 80020008");
  EXPECT_EQ(lines["SaveToFile"], "true");
  EXPECT_EQ(lines["released"], "ok");

  // The copy is the model's own save of the project.
  ComPtr<IFileManager3> files;
  ASSERT_EQ(kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files), S_OK);
  ComPtr<IBasic> root;
  ASSERT_EQ(files->OpenEx(Bstr::FromUtf8(project.string()).Get(), root.ReleaseAndGetAddressOf()), S_OK);
  const std::string model = SaveWithModel(root.Get(), dir / "model.kvo");
  ASSERT_FALSE(model.empty());
  // Compares whole contents, so a save may not hold anything that differs from one run to the
  // next.
  EXPECT_EQ(ReadFile(copy), model);

  // Released: its editor has ended.
  EXPECT_TRUE(kvo::testing::WaitUntil([&] { return Editors().empty(); }, 5s)) << Log();
}

TEST_F(Automation, TwoClientsAtOnceGetTwoEditorProcesses) {
  const fs::path first = dir / "first", second = dir / "second";
  auto a = Client({"hold", first.string()});
  auto b = Client({"hold", second.string()});
  // A client writes its file once its document exists and then waits for the .go file, so both
  // editors are alive when they are counted.
  ASSERT_TRUE(kvo::testing::WaitUntil([&] { return fs::exists(first) && fs::exists(second); }, 120s)) << Log();
  const auto editors = Editors();
  EXPECT_EQ(editors.size(), 2u);
  for (const auto& f : {first, second}) {
    auto go = f;
    // The client looks every 10 ms and goes on by itself after 6000 tries, about 60 s.
    go += ".go";
    std::ofstream(go) << "go\n";
  }
  for (auto* client : {&a, &b}) {
    const auto done = client->Wait(60s);
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(Lines(done.output)["GetModifiedFlag"], "false") << "each has a new project of its own";
  }
  EXPECT_TRUE(kvo::testing::WaitUntil([&] { return Editors().empty(); }, 5s)) << Log();
}

TEST_F(Automation, AClientKilledWhileCallingLeavesNoEditorBehind) {
  const fs::path project = MakeFixture(dir.path(), Fixture::Current);
  const fs::path busy = dir / "busy";
  auto client = Client({"busy", project.string(), busy.string()});
  ASSERT_TRUE(kvo::testing::WaitUntil([&] { return fs::exists(busy); }, 120s)) << Log();
  ASSERT_EQ(Editors().size(), 1u);
  // The busy file appears before the first OpenFile; the pause lets the client get into its loop
  // of calls, so the kill is likely to fall inside one.
  std::this_thread::sleep_for(300ms);
  // A killed client never releases its document, so the editor has to end on noticing that the
  // client is gone.
  client.Kill();
  client.Wait(30s);
  EXPECT_TRUE(kvo::testing::WaitUntil([&] { return Editors().empty(); }, 30s)) << Log();
}

TEST_F(Automation, AnEditorThatCannotServeFailsTheCreationAndSaysWhyInItsLog) {
  // Without kvocore's registration the editor refuses to start.
  const std::string key = "CLSID\\{8C39889F-DC7D-11D3-AE90-006008C5ECDF}\\InprocServer32";
  // InprocServer32 is where COM finds a class's library, so the editor started below cannot create
  // this class. The next SetUp registers it again.
  ASSERT_TRUE(kvo::reg::DeleteValue(Hive::ClassesRoot, key, ""));
  auto client = Client({"hold", (dir / "never").string()});
  const auto done = client.Wait(120s);
  EXPECT_NE(done.exitCode, 0);
  // 0x80080005 is CO_E_SERVER_EXEC_FAILURE, the error for a server that could not be started.
  EXPECT_EQ(Lines(done.output)["created"], "error 80080005") << done.output;
  EXPECT_NE(done.output.find(kvo::editor::AutomationLog(sockets).string()), std::string::npos) << done.output;
  EXPECT_NE(Log().find("Impossible de d"), std::string::npos) << Log();
}

TEST_F(Automation, AnEditorStartedWithEitherSwitchMakesNoDocumentAndEndsWhenItsOnlyClientLeaves) {
  // Both switches, with either leading character, and one of them in lower case.
  for (const char* flag : {"-Automation", "/Embedding", "-embedding"}) {
    SCOPED_TRACE(flag);
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    // The started program prints its socket's path and exits, while one editor process stays
    // behind to serve it, so the return of RunProcess is not the end of the editor.
    const auto started = kvo::sys::RunProcess(KVO_DOMARO_PATH, {flag}, 90s, options);
    ASSERT_EQ(started.exitCode, 0) << started.output << Log();
    std::string socket = started.output;
    while (!socket.empty() && socket.back() == '\n') socket.pop_back();
    EXPECT_EQ(fs::path(socket).parent_path(), sockets);
    ASSERT_EQ(Editors().size(), 1u);
    // No document, so no command handler and no command list read: the
    // document's profile entry is not written.
    EXPECT_TRUE(kvo::reg::Profile(kvo::editor::kProfileRoot).GetProfileString("Main", "Helpfile").empty());
    // This connection is the editor's only client, and closing it without a single call must be
    // enough to end the editor.
    const int fd = kvo::com::wire::Connect(socket);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(kvo::testing::WaitUntil([&] { return Editors().empty(); }, 30s)) << Log();
    EXPECT_FALSE(fs::exists(socket)) << "its socket goes with it";
  }
}

}  // namespace
}  // namespace kvo::doctest
