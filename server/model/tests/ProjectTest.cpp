// The project element: the identifiers it hands out, its project
// identifiers and modification date, its description and version answer,
// and its text record.

#include <gtest/gtest.h>

#include <fstream>

#include "StoredElements.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Clock.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using kvo::server::CFileManager;
using kvo::server::CProject;
namespace status = kvo::status;

namespace {

// Every time these tests expect comes from clock_. GoogleTest builds a new fixture for each test,
// so a test that advances the clock leaves the others at the starting moment.
class ProjectTest : public ::testing::Test {
 protected:
  // The body runs after clock_ is constructed, so the pointer handed over is already valid.
  ProjectTest() { kvo::sys::SetClock(&clock_); }
  // Takes the pointer back before clock_ is destroyed; otherwise later code could read a clock
  // that is gone.
  ~ProjectTest() override { kvo::sys::SetClock(nullptr); }

  kvo::sys::ManualClock clock_{{2026, 3, 17, 13, 45, 9, 0, 2}};
};

}  // namespace

// An identifier is the counter shifted up eight bits plus a type byte: the second call with type
// 202 (0xCA) gives 0x2CA. Type 30 keeps its own byte 0x1E under main type 1, but gets 0x79 under
// main type 3 and 0x7A under 4.
TEST_F(ProjectTest, IdentifiersCarryTheCounterAboveTheType) {
  auto project = MakeObject<CProject>();
  struct Step {
    LONG type, mainType;
    bool reset;
    LONG id;
  };
  // The order matters, as each row takes the next counter value from the same project; the last
  // row resets first and so gets 1 again.
  const Step steps[] = {
      {10, 0, false, 0x10A},  {202, 0, false, 0x2CA}, {30, 3, false, 0x379}, {30, 4, false, 0x47A},
      {30, 1, false, 0x51E},  {10, 0, true, 0x10A},
  };
  for (const auto& s : steps) {
    if (s.reset) {
      ASSERT_EQ(project->ResetUniqueId(), S_OK);
    }
    LONG id = 0;
    ASSERT_EQ(project->CreateUniqueIdEx(s.type, s.mainType, &id), S_OK);
    EXPECT_EQ(id, s.id) << s.type << "/" << s.mainType;
  }
  LONG id = 0;
  ASSERT_EQ(project->CreateUniqueId(kvo::elem::TypeAction, &id), S_OK);
  EXPECT_EQ(id, 0x2CA);
  // The counter holds the number last handed out, not the next one.
  EXPECT_EQ(project->UniqueIdCounter(), 2);
}

// An identifier packs day, hour, minute and second into one byte each, the day highest: 0x11,
// 0x0D, 0x2D, 0x09. Month and year are not part of it.
TEST_F(ProjectTest, ProjectIdentifiersAreTheMomentTheyAreSet) {
  auto project = MakeObject<CProject>();
  EXPECT_EQ(project->IniString(), "20260317134509");  // made then
  EXPECT_EQ(project->Type(), 81);
  // Starting at -1 shows that the getters really write the 0 of an unset identifier.
  LONG id1 = -1, id2 = -1;
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  EXPECT_EQ(id1, 0);
  EXPECT_EQ(id2, 0);
  ASSERT_EQ(project->SetProjectId1(), S_OK);
  // One second between the calls shows that each setter reads the clock itself and leaves the
  // other identifier alone.
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_EQ(project->SetProjectId2(), S_OK);
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  EXPECT_EQ(id1, 0x110D2D09);  // day 17, 13:45:09
  EXPECT_EQ(id2, 0x110D2D0A);
}

TEST_F(ProjectTest, TheDescriptionTakesTheSubNotes) {
  auto project = MakeObject<CProject>();
  project->PutSubNote(0, Bstr::FromAnsi("P-17").Get());
  project->PutSubNote(3, Bstr::FromAnsi("Jens").Get());
  project->PutSubNote(4, Bstr::FromAnsi("El-Bo").Get());
  project->PutSubNote(12, Bstr::FromAnsi("Hansen").Get());
  Bstr info;
  ASSERT_EQ(project->GetProjectInfo(info.Out()), S_OK);
  // The space after the installer and the two tabs after "Kunde:" belong to the expected format.
  EXPECT_EQ(info.Ansi(), "Projekt nummer:\tP-17\r\nProgramm\xF8r:\tJens\r\nInstallat\xF8r:\tEl-Bo \r\nKunde:\t\tHansen");
}

// The major number is compared first, so 0.7 is accepted although its minor is higher than that of
// 1.0. A newer minor is reported but the info is still filled; a newer major leaves it empty.
TEST_F(ProjectTest, TheVersionOfTheDocumentDecidesTheAnswer) {
  struct Case {
    LONG major, minor;
    HRESULT result;
  };
  const Case cases[] = {
      {1, 0, S_OK}, {0, 7, S_OK}, {1, 1, status::ProjectFileNewerMinor}, {1, 3, status::ProjectFileNewerMinor},
      {2, 0, status::ProjectFileNewerMajor}, {3, 1, status::ProjectFileNewerMajor},
  };
  auto project = MakeObject<CProject>();
  project->PutSubNote(0, Bstr::FromAnsi("P-17").Get());
  project->PutSubNote(12, Bstr::FromAnsi("Hansen").Get());
  ASSERT_EQ(project->SetModifiedDate(DateFromParts(2004, 5, 6, 10, 20, 59).value()), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    project->SetDocumentVersion(c.major, c.minor);
    T_ProjectFileInfo info;
    EXPECT_EQ(project->GetProjectInfoEx(&info), c.result);
    if (c.result == status::ProjectFileNewerMajor) {
      EXPECT_EQ(info.customername, nullptr);  // not filled
      EXPECT_EQ(info.modified, 0.0);
      continue;
    }
    EXPECT_EQ(BstrToAnsi(info.projectnumber), "P-17");
    EXPECT_EQ(BstrToAnsi(info.customername), "Hansen");
    EXPECT_EQ(info.modified, DateFromParts(2004, 5, 6, 10, 20, 0).value());  // no seconds
    // The strings belong to the caller, who frees them on each pass that filled them.
    SysFreeString(info.customername);
    SysFreeString(info.projectnumber);
  }
  // Before any document the project answers for this library's own version.
  T_ProjectFileInfo fresh;
  EXPECT_EQ(MakeObject<CProject>()->GetProjectInfoEx(&fresh), S_OK);
  SysFreeString(fresh.customername);
  SysFreeString(fresh.projectnumber);
}

TEST_F(ProjectTest, TheModificationDateKeepsNoSecondsInTheDocumentOrTheText) {
  auto project = MakeObject<CProject>();
  ASSERT_EQ(project->SetModifiedDate(DateFromParts(2004, 5, 6, 10, 20, 59).value()), S_OK);
  // 1e9 days lies far beyond the year 9999, where automation dates end. The refused call leaves
  // the earlier date in place, as the next check shows.
  EXPECT_EQ(project->SetModifiedDate(1e9), E_INVALIDARG);
  const CProject::Modified m = project->ModifiedDate();
  EXPECT_EQ((std::vector<LONG>{m.year, m.month, m.day, m.hour, m.minute}), (std::vector<LONG>{2004, 5, 6, 10, 20}));

  kvo::testing::TempDir dir("kvo-project");
  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElementXML(project->Self(), Bstr(u"PROJECT").Get()), S_OK);
  const auto& lines = fm->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   <modified year=\"2004\" month=\"5\" day=\"6\" hour=\"10\" minute=\"20\"/>"),
            lines.end());
  ASSERT_EQ(fm->Save(Bstr::FromUtf8((dir / "p.kvo").string()).Get()), S_OK);
  ComPtr<IBasic> read;
  // A second file manager reads the file, so the date can only come from what was saved. The
  // seconds return as 00, not 59.
  ASSERT_EQ(MakeObject<CFileManager>()->OpenEx(Bstr::FromUtf8((dir / "p.kvo").string()).Get(),
                                               read.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(kvo::testkit::TextOf(read.Get()), "20040506102000");
}

TEST_F(ProjectTest, TextRecordsKeepTheTimeStampUnlessTheyCarryOne) {
  kvo::testing::TempDir dir("kvo-project");
  const std::string classLine = "$" + GuidToString(kvo::server::CLSID_Project);
  // Only the version line after the class line and the time stamp vary; the other lines stay the
  // same, so a different result is due to those two.
  auto record = [&](const std::string& version, const std::string& ini) {
    return kvo::testkit::Crlf({"<PROJECT APPVERSION=|1030|>", "-1", "-1", classLine, version, "Projekt", "", ini, "",
                               "P-17", "81", "0", "0", "0", "0", "337", "4", "5", "6", "</PROJECT>"});
  };
  struct Case {
    std::string version, ini;
    HRESULT result;
    std::string expectedIni;
  };
  // Version 4 is accepted and 5 and 0 are refused, even when 5 carries a valid stamp. With an
  // empty stamp the project keeps the one it got from the clock when it was made.
  const Case cases[] = {
      {"4", "", S_OK, "20260317134509"},
      {"4", "20040506070809", S_OK, "20040506070809"},
      {"5", "20040506070809", E_FAIL, ""},
      {"0", "", E_FAIL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + "/" + c.ini);
    const auto file = dir / "p.kvo";
    // The temporary stream closes at the end of this statement, so the record is on disk before
    // Open reads it. Binary mode keeps the CR LF pairs as they are.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << record(c.version, c.ini);
    auto fm = MakeObject<CFileManager>();
    // Open succeeds for the refused versions too; the failure shows only when the element is
    // created.
    ASSERT_EQ(fm->Open(Bstr::FromUtf8(file.string()).Get()), S_OK);
    ComPtr<IBasic> root;
    EXPECT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), c.result);
    if (c.result != S_OK) continue;
    auto* project = dynamic_cast<CProject*>(kvo::server::AsBasic(root.Get()));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->IniString(), c.expectedIni);
    EXPECT_EQ(project->Text(), "Projekt");
  }
}
