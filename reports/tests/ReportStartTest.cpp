// The report start: the template chooser, the pages it makes from the
// editor's document or a project file, and opening them in the browser.

#include <gmock/gmock.h>

#include <filesystem>

#include "ReportRig.h"
#include "kvo/com/Date.h"
#include "kvo/com/Module.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/print/ReportSections.h"
#include "kvo/print/ReportStart.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::print {
namespace {

namespace fs = std::filesystem;
namespace ui = kvo::ui;
using kvo::com::Bstr;
using kvo::com::ComPtr;

// Whole reports are made here, from choosing a template to opening the finished page, without a
// person or a real browser. SetUp lays out the template and output folders, registers the Input
// section's class so that a template can name it by identifier, and gives the document a small
// tree. A test then scripts the chooser through a ScriptedDriver, which must exist before the
// report is started, and checks the result code, the written pages, the message boxes and the
// browser calls. The class registration is process-wide state, so it is taken back after the test.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "ReportTemplate" / "ReportTypeTemplate");
    // A folder with a template's extension; like the text file below, it must not be listed in the
    // chooser.
    fs::create_directories(dir / "ReportTemplate" / "folder.htm");
    fs::create_directories(dir / "ReportOutput");
    Write("ReportTemplate/notes.txt", "not a template");
    // The section name in a RepType tag picks this file. Its three free cells take the number, the
    // module and the terminal.
    Write("ReportTemplate/ReportTypeTemplate/Input.htm",
          "<body><!--<Halmor TableStart=>--><TR><TD><!--<Halmor TableData=x>--></TD><TD>"
          "<!--<Halmor TableData=x>--></TD><TD><!--<Halmor TableData=x>--></TD></TR></body>");
    auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(&CreateSectionOf<SectionKind::Input>);
    // One registration serves repeated creations. The cookie is the only way to revoke it, so it
    // is kept for TearDown.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ReportInput, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    root = kvo::printtest::MakeRoot();
    auto module = kvo::printtest::Add(root.Get(), 75, "Indgange", "", "4");
    kvo::printtest::Add(module.Get(), 17, "Kontakt 4.01");
    doc->SetRoot(root->GetUnknown());
    // The path has no trailing separator; the report start has to add it.
    doc->SetAppPath(dir.path().string());
    report = kvo::com::MakeObject<CReportStart>();
  }
  void TearDown() override { CoRevokeClassObject(cookie_); }

  void Write(const std::string& name, const std::string& text) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(kvo::sys::WriteFileAtomic(dir / name, text));
  }
  std::string Output(const std::string& name) {
    // The marker keeps a page that was not written apart from an empty one.
    return kvo::sys::ReadFile(dir / "ReportOutput" / name).value_or("<none>");
  }
  HRESULT MakeReport() { return report->MakeReport(static_cast<IDomaroDoc*>(doc.Get())); }
  // The chooser's list and whether its confirmation button is enabled.
  static std::vector<std::string> Listed(ui::Dialog& d) {
    std::vector<std::string> names;
    auto* list = d.item<ui::ListBox>(res::TemplateList);
    // If the dialog has no such control the list comes out empty instead of the loop reading
    // through a null pointer.
    for (int i = 0; list && i < list->GetCount(); ++i) names.push_back(list->GetItemText(i));
    return names;
  }

  kvo::testing::TempDir dir;
  kvo::printtest::WalkerClass walker;
  ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<kvo::printtest::Node> root;
  ComPtr<CReportStart> report;
  DWORD cookie_ = 0;
};

TEST(Folders, ASeparatorIsAddedOnlyWhenThePathLacksOne) {
  // Both spellings must give the same three folders, each ending in a separator so that a file
  // name can be appended directly.
  for (const char* path : {"/p/prog", "/p/prog/"}) {
    const ReportFolders f(path);
    EXPECT_EQ(f.templates, "/p/prog/ReportTemplate/");
    EXPECT_EQ(f.sections, "/p/prog/ReportTemplate/ReportTypeTemplate/");
    EXPECT_EQ(f.output, "/p/prog/ReportOutput/");
  }
}

TEST_F(Start, TheChosenTemplateIsWrittenWithItsPrintCopyAndOpened) {
  // Three things get replaced: the style sheet in the print copy, the print tag in both pages, and
  // the RepType tag, whose identifier names the class and whose last word names the section
  // template.
  Write("ReportTemplate/b.htm", "<link href=s.css><body onload=\"<!--<Halmor Print=onLoad>-->\">"
                                "<!--<Halmor RepType={149271D9-0348-44B8-B2AA-8080CB6B3234},Input>--></body>");
  Write("ReportTemplate/a.htm", "a");
  ui::ScriptedDriver driver;
  // The function runs when the chooser opens, and the value it returns is the button that closes
  // it.
  driver.Dialog(res::TemplateDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "V\xE6lg skabelon");
    EXPECT_EQ(d.GetItemText(ui::IDOK), "&Lav rapport");
    EXPECT_EQ(d.GetItemText(ui::IDCANCEL), "&Fortryd");
    // The names come in alphabetical order without their extension, whichever file was written
    // first.
    EXPECT_THAT(Listed(d), ::testing::ElementsAre("a", "b"));
    // Confirming is possible only once a template is selected.
    EXPECT_FALSE(d.item(ui::IDOK)->IsWindowEnabled());
    d.item<ui::ListBox>(res::TemplateList)->SelectByUser(1);
    EXPECT_TRUE(d.item(ui::IDOK)->IsWindowEnabled());
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_PRINT_SHOT_DIR, "template_chooser"));
    return ui::IDOK;
  });
  EXPECT_EQ(MakeReport(), S_OK);
  EXPECT_TRUE(driver.errors().empty());
  EXPECT_EQ(Output("b.htm"),
            "<link href=s.css><body onload=\"StartPrint (false)\"><TR>\n<TD>E<sub>in</sub>4</TD>\n<TD>Indgange</TD>\n"
            "<TD>Kontakt 4.01</TD>\n</TR>\n</body>");
  // The print copy has _p added to its name, links s_print.css instead of s.css and starts
  // printing with true instead of false.
  EXPECT_THAT(Output("b_p.htm"), ::testing::StartsWith("<link href=s_print.css><body onload=\"StartPrint (true)\">"));
  EXPECT_FALSE(fs::exists(dir / "ReportOutput" / "a.htm"));
  // Only the page itself is opened, not its print copy.
  EXPECT_THAT(driver.ShellOpens(), ::testing::ElementsAre((dir / "ReportOutput" / "b.htm").string()));
  EXPECT_TRUE(driver.boxes().empty());
}

TEST_F(Start, AnEmptyTemplateFolderLeavesOnlyCancel) {
  ui::ScriptedDriver driver;
  driver.Dialog(res::TemplateDialog, [](ui::Dialog& d) {
    // The folder does hold a text file and a directory, but neither counts as a template.
    EXPECT_TRUE(Listed(d).empty());
    EXPECT_FALSE(d.item(ui::IDOK)->IsWindowEnabled());
    return ui::IDCANCEL;
  });
  // Cancelling is reported as a failure, and nothing is written or opened.
  EXPECT_EQ(MakeReport(), E_FAIL);
  EXPECT_TRUE(driver.ShellOpens().empty());
  EXPECT_TRUE(fs::is_empty(dir / "ReportOutput"));
}

TEST_F(Start, TheEditorsTextsReplaceTheChoosersOwn) {
  // Only two of the chooser's texts are supplied, so the confirmation button has to keep its own.
  doc->SetResourceStrings({{res::CancelText, "&Annuler"}, {res::ChooserTitle, "S\xE9lectionner un rapport"}});
  // A handle that is no address in this process is never read.
  doc->SetResourceHandle(0x7000);
  ui::ScriptedDriver driver;
  driver.Dialog(res::TemplateDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "S\xE9lectionner un rapport");
    EXPECT_EQ(d.GetItemText(ui::IDCANCEL), "&Annuler");
    EXPECT_EQ(d.GetItemText(ui::IDOK), "&Lav rapport") << "a text the editor lacks stays";
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_PRINT_SHOT_DIR, "template_chooser_editor"));
    return ui::IDCANCEL;
  });
  EXPECT_EQ(MakeReport(), E_FAIL);
}

TEST_F(Start, ABrowserThatCannotStartIsToldAndTheReportStillSucceeds) {
  Write("ReportTemplate/x.htm", "page");
  ui::ScriptedDriver driver;
  driver.Dialog(res::TemplateDialog, [](ui::Dialog& d) {
    d.item<ui::ListBox>(res::TemplateList)->SelectByUser(0);
    return ui::IDOK;
  });
  // The answer is given in advance, because the box appears while MakeReport is still running.
  driver.AnswerMessageBox(ui::IDOK);
  // Set after the driver is made, and put back before the driver goes away. The check in between
  // is an EXPECT, so the hook is restored even when it fails.
  auto previous = kvo::sys::SetShellOpenHook([](const std::string&) { return false; });
  EXPECT_EQ(MakeReport(), S_OK);
  kvo::sys::SetShellOpenHook(previous);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Kunne ikke starte Browseren.");
  // The mask keeps the icon bits of the flags and leaves out the button bits.
  EXPECT_EQ(driver.boxes()[0].flags & 0xF0, ui::MB_ICONEXCLAMATION);
}

TEST_F(Start, APageThatCannotBeWrittenOpensNothingAndIsTold) {
  Write("ReportTemplate/x.htm", "page");
  // Without its folder the page cannot be written; the report start does not create the folder
  // itself.
  fs::remove_all(dir / "ReportOutput");
  ui::ScriptedDriver driver;
  driver.Dialog(res::TemplateDialog, [](ui::Dialog& d) {
    d.item<ui::ListBox>(res::TemplateList)->SelectByUser(0);
    return ui::IDOK;
  });
  driver.AnswerMessageBox(ui::IDOK);
  EXPECT_EQ(MakeReport(), REPORT_E_NOTWRITTEN);
  EXPECT_TRUE(driver.ShellOpens().empty());
  ASSERT_EQ(driver.boxes().size(), 1u);
  // The folder is named without the trailing separator that ReportFolders keeps in its paths.
  EXPECT_EQ(driver.boxes()[0].text,
            "Rapporten blev ikke lavet.\nMappen \"" + (dir / "ReportOutput").string() + "\" findes ikke.");
}

TEST_F(Start, ASourceThatIsNoDocumentFails) {
  ui::ScriptedDriver driver;
  // The root node is a valid object but offers no document interface, and that is found out before
  // the chooser opens.
  EXPECT_EQ(report->MakeReport(root->GetUnknown()), E_NOINTERFACE);
  EXPECT_TRUE(driver.log().empty()) << "no chooser";
}

TEST_F(Start, AProjectFileIsReportedFromItsRoot) {
  // The model's file manager, offered by class identifier.
  ComPtr<IClassFactory> files;
  ASSERT_EQ(kvo::server::GetServerClassObject(kvo::server::CLSID_FileManager, files.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie = 0;
  // The project file is read by a file manager created from its class identifier, so the class
  // must be registered before ReportStart is called.
  ASSERT_EQ(CoRegisterClassObject(kvo::server::CLSID_FileManager, files.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  ComPtr<IBasic> project;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Project, IBasic::iid, project.PutVoid()), S_OK);
  ComPtr<IProject> asProject = kvo::com::QueryAs<IProject>(project.Get());
  ASSERT_TRUE(asProject);
  // This date is where the page's time comes from: 9 hours and 30 minutes appear as 09:30:00.
  ASSERT_EQ(asProject->SetModifiedDate(*kvo::com::DateFromParts(2003, 11, 25, 9, 30)), S_OK);
  ComPtr<IFileManager3> writer;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_FileManager, IFileManager3::iid, writer.PutVoid()),
            S_OK);
  // The project has to be stored under its element name before Save writes the file.
  ASSERT_EQ(writer->StoreElementXML(project.Get(), Bstr::FromAnsi("PROJECT").Get()), S_OK);
  ASSERT_EQ(writer->Save(Bstr::FromAnsi((dir / "p.kvo").string()).Get()), S_OK);
  Write("ReportTemplate/x.htm", "<body><!--<Halmor RepType={980E6AF5-CD7B-4868-B3D9-A696CF7E1139},Head>--></body>");
  Write("ReportTemplate/ReportTypeTemplate/Head.htm", "Tid <!--<Halmor RepHead=Time>-->");
  // The page names the header section, which SetUp does not register.
  auto header = kvo::com::MakeObject<kvo::com::ClassFactory>(&CreateSectionOf<SectionKind::Header>);
  DWORD headerCookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ReportHeader, header.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &headerCookie),
            S_OK);
  auto choose = [](ui::Dialog& d) {
    d.item<ui::ListBox>(res::TemplateList)->SelectByUser(0);
    return ui::IDOK;
  };
  {
    // A driver of its own for each run, so that the count of opened pages starts from zero.
    ui::ScriptedDriver driver;
    driver.Dialog(res::TemplateDialog, choose);
    EXPECT_EQ(report->ReportStart(Bstr::FromAnsi(dir.path().string() + "/").Get(),
                                  Bstr::FromAnsi((dir / "p.kvo").string()).Get()),
              S_OK);
    EXPECT_THAT(Output("x.htm"), "<body>Tid 09:30:00</body>");
    EXPECT_EQ(driver.ShellOpens().size(), 1u);
  }
  {
    ui::ScriptedDriver driver;
    driver.Dialog(res::TemplateDialog, choose);
    // The folder is given without its separator this time, and the project file does not exist.
    // The page of the first run is still on disk, so the check is on what was opened.
    EXPECT_EQ(report->ReportStart(Bstr::FromAnsi(dir.path().string()).Get(),
                                  Bstr::FromAnsi((dir / "none.kvo").string()).Get()),
              E_FAIL);
    EXPECT_TRUE(driver.ShellOpens().empty());
  }
  // TearDown knows only the fixture's own cookie, so the two registrations made here are revoked
  // here.
  CoRevokeClassObject(headerCookie);
  CoRevokeClassObject(cookie);
}

}  // namespace
}  // namespace kvo::print
