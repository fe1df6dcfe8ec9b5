// A report of a small project made through the editor's report command,
// with Server and kvoprint registered as the installation registers them
// and the installation's own report templates.

#include <gmock/gmock.h>

#include <filesystem>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ModalDriver.h"

namespace {

namespace fs = std::filesystem;
namespace ui = kvo::ui;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace std::chrono_literals;

constexpr int kTemplateDialog = 102;
constexpr int kTemplateList = 204;

template <class I>
ComPtr<I> Create(REFCLSID clsid) {
  ComPtr<I> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, object.PutVoid()), S_OK);
  return object;
}

ComPtr<IBasic> Element(REFCLSID clsid, IBasic* parent, LONG type, const std::string& text, const std::string& note) {
  auto e = Create<IBasic>(clsid);
  if (!e) return e;
  if (type) e->put_type(type);
  e->put_Text(Bstr::FromAnsi(text).Get());
  e->put_Note(Bstr::FromAnsi(note).Get());
  parent->InsertChild(e.Get(), nullptr);
  return e;
}

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto registered = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH, KVO_KVOPRINT_PATH}, 60s);
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
    fs::create_directories(program / "ReportOutput");
    fs::copy(fs::path(KVO_DATA_DIR) / "ReportTemplate", program / "ReportTemplate", fs::copy_options::recursive);

    root = Create<IBasic>(kvo::server::CLSID_Project);
    ASSERT_TRUE(root);
    root->put_Text(Bstr::FromAnsi("200311250930").Get());
    root->put_Note(Bstr::FromAnsi("|P-17||Villa|Ida|Ole Elektro||||||||Kunde Hansen|").Get());
    auto module = Element(kvo::server::CLSID_Module, root.Get(), 75, "Indgangsmodul", "|Stue|T1|");
    ASSERT_TRUE(module);
    Element(kvo::server::CLSID_SysInput, module.Get(), 0, "Kontakt entr\xE9", "|Lys ved d\xF8r|T1|Gang|");
    Element(kvo::server::CLSID_SysInput, module.Get(), 0, "Kontakt k\xF8kken", "|Loftlys|T1|K\xF8kken|");

    document->SetRoot(root.Get());
    document->SetAppPath(program.string());
    store->SetSettings({"Rapport", "0", "0", "", "0", "0", "2", "0", "0", "", "", "", "", "Rapporten er lavet", "",
                        "", "", "#ENDRULESET#"});
    command = Create<ICommand>(kvo::server::CLSID_CmdRapport);
    ASSERT_TRUE(command);
    ASSERT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(document.Get()), 0x6000),
              S_OK);
  }

  std::string Output(const std::string& name) {
    return kvo::sys::ReadFile(program / "ReportOutput" / name).value_or("<none>");
  }
  // Runs the command, choosing `page` in the chooser (cancelling when empty).
  void Run(ui::ScriptedDriver& driver, const std::string& page) {
    driver.Dialog(kTemplateDialog, [page](ui::Dialog& d) {
      auto* list = d.item<ui::ListBox>(kTemplateList);
      const int index = list ? list->FindStringExact(-1, page) : -1;
      if (page.empty() || index < 0) return ui::IDCANCEL;
      list->SelectByUser(index);
      return ui::IDOK;
    });
    LONG result = 7;
    EXPECT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(driver.errors().empty());
  }
  bool StatusShown() {
    const auto texts = document->StatusTexts();
    return std::find(texts.begin(), texts.end(), "Rapporten er lavet") != texts.end();
  }

  kvo::testing::TempDir dir{"kvo-report"};
  fs::path program = dir / "Domaro";
  ComPtr<IBasic> root;
  ComPtr<kvo::fakes::FakeDocument> document = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  ComPtr<ICommand> command;
};

TEST_F(ReportCommand, TheProjectReportIsWrittenWithItsPrintCopyAndOpened) {
  ui::ScriptedDriver driver;
  Run(driver, "Projektrapport");
  EXPECT_TRUE(StatusShown());
  const std::string page = Output("Projektrapport.htm");
  EXPECT_THAT(page, ::testing::HasSubstr("<body onload=\"StartPrint (false)\">"));
  EXPECT_THAT(page, ::testing::HasSubstr("<script>;SelectPrint ('Projektrapport_p.htm');</script>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<tr><td>Projekt nr.</td><td>P-17</td></tr>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<tr><td>Kunde</td><td>Kunde Hansen</td></tr>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<tr><td>Dato</td><td>25-11-2003</td></tr>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<td rowspan=2 class=\"Rep-cell\">Indgangsmodul</td>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<td class=\"Rep-cell\">Lys ved d\xF8r</td>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<td class=\"Rep-cell\">K\xF8kken</td>"));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("Halmor")));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("Ulovlig tag.")));
  const std::string print = Output("Projektrapport_p.htm");
  EXPECT_THAT(print, ::testing::HasSubstr("<body onload=\"StartPrint (true)\">"));
  EXPECT_THAT(print, ::testing::HasSubstr("href=\"../ReportTemplate/rapport_print.css\""));
  EXPECT_THAT(print, ::testing::Not(::testing::HasSubstr("SelectPrint (")));
  EXPECT_THAT(driver.ShellOpens(), ::testing::ElementsAre((program / "ReportOutput" / "Projektrapport.htm").string()));
}

// A project just made from the installation's template, not saved yet.
TEST_F(ReportCommand, ANewProjectFromTheShippedTemplateIsReported) {
  ComPtr<IFileManager3> files = Create<IFileManager3>(kvo::server::CLSID_FileManager);
  ASSERT_TRUE(files);
  ComPtr<IBasic> fresh;
  const Bstr shipped = Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "newDoc.kvt").string());
  ASSERT_EQ(files->OpenEx(shipped.Get(), fresh.ReleaseAndGetAddressOf()), S_OK);
  document->SetRoot(fresh.Get());
  ui::ScriptedDriver driver;
  Run(driver, "Projektrapport");
  EXPECT_THAT(Output("Projektrapport.htm"), ::testing::HasSubstr("<tr><td>Dato</td><td>17-12-2026</td></tr>"));
  EXPECT_THAT(driver.ShellOpens(), ::testing::ElementsAre((program / "ReportOutput" / "Projektrapport.htm").string()));
}

TEST_F(ReportCommand, ACancelledChooserWritesNothingAndShowsNoStatus) {
  ui::ScriptedDriver driver;
  Run(driver, "");
  EXPECT_FALSE(StatusShown());
  EXPECT_TRUE(fs::is_empty(program / "ReportOutput"));
  EXPECT_TRUE(driver.ShellOpens().empty());
}

}  // namespace
