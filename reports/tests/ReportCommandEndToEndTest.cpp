// A report of a small project made through the editor's report command,
// with Server and kvoprint registered as the installation registers them
// and the installation's own report templates.

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Process.h"
#include "kvo/sys/Text.h"
#include "kvo/com/Threads.h"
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
  // Runs the command, choosing `page` in the chooser (cancelling when empty)
  // and confirming the message box that follows when one is expected.
  void Run(ui::ScriptedDriver& driver, const std::string& page, bool box = false) {
    driver.Dialog(kTemplateDialog, [page](ui::Dialog& d) {
      auto* list = d.item<ui::ListBox>(kTemplateList);
      const int index = list ? list->FindStringExact(-1, page) : -1;
      if (page.empty() || index < 0) return ui::IDCANCEL;
      list->SelectByUser(index);
      return ui::IDOK;
    });
    if (box) driver.AnswerMessageBox(ui::IDOK);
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

namespace {

// --- texts that mean something in HTML --------------------------------------------

// Every sub-note field a section or a header reads, set to `text`.
std::string NoteOf(const std::string& text) {
  std::string note = "|";
  for (int i = 0; i < 14; ++i) note += text + "|";
  return note;
}

// A project whose every shown text is `text`: the header fields, an input
// and an output module with a terminal each (the input's terminal with a
// linked element), a function block with a listed child and its programs,
// and a function link.
struct TextProject {
  ComPtr<IBasic> root, block;
};
TextProject MakeTextProject(const std::string& text) {
  TextProject p;
  p.root = Create<IBasic>(kvo::server::CLSID_Project);
  p.root->put_Text(Bstr::FromAnsi("200311250930").Get());
  p.root->put_Note(Bstr::FromAnsi(NoteOf(text)).Get());
  for (const auto& [type, terminal] : {std::pair{75, kvo::server::CLSID_SysInput}, {76, kvo::server::CLSID_SysOutput}}) {
    auto module = Element(kvo::server::CLSID_Module, p.root.Get(), type, text, NoteOf(text));
    module->put_Value(Bstr::FromAnsi(text).Get());
    auto t = Element(terminal, module.Get(), 0, text, NoteOf(text));
    Element(kvo::server::CLSID_Simple, t.Get(), 10, text, NoteOf(text));
  }
  p.block = Element(kvo::server::CLSID_FB, p.root.Get(), 40, text, NoteOf(text));
  Element(kvo::server::CLSID_Simple, p.block.Get(), 10, text, NoteOf(text));
  auto programs = Element(kvo::server::CLSID_Simple, p.block.Get(), 38, text, NoteOf(text));
  Element(kvo::server::CLSID_Simple, programs.Get(), 30, text, NoteOf(text));
  Element(kvo::server::CLSID_FL, p.root.Get(), 39, text, NoteOf(text));
  return p;
}

struct Parsed {
  std::string errors;  // what the HTML parser complained about
  std::string text;    // the page's text as a browser shows it (UTF-8)
};
Parsed ParseHtml(const fs::path& page) {
  kvo::sys::ProcessOptions capture;
  capture.captureOutput = true;
  const auto check = kvo::sys::RunProcess("xmllint", {"--html", "--noout", page.string()}, 60s, capture);
  EXPECT_TRUE(check.started) << check.error;
  const auto text =
      kvo::sys::RunProcess("xmllint", {"--html", "--xpath", "string(/html/body)", page.string()}, 60s, capture);
  return {check.output, text.output};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The page's markup: how often each tag opens or closes. Texts placed in the
// page hold no "<", so every one belongs to the templates and the sections.
std::map<std::string, int> Tags(const std::string& page) {
  std::map<std::string, int> tags;
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    std::size_t end = at + 1;
    auto inName = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '!'; };
    while (end < page.size() && inName(page[end])) ++end;
    ++tags[kvo::sys::AsciiLower(page.substr(at, end - at))];
  }
  return tags;
}

std::string LongText() {
  const std::string piece = "K\xF8kken <&\"'> ";
  std::string text;
  while (text.size() < 1000) text += piece;
  return text.substr(0, 1000);
}

}  // namespace

// Each page the installation ships, made from a project whose every text is
// one that means something in HTML, parses without a complaint, shows the
// text wherever the same project with an ordinary text shows that text, and
// keeps every tag of its templates.
TEST_F(ReportCommand, TextsThatMeanSomethingInHtmlShowAsTheyStandInEveryShippedPage) {
  const std::string plain = "Zq";
  const std::vector<std::string> texts = {"<", "&", "\"", "'", "<script>alert(1)</script>", "Jensen & <S\xF8n>",
                                          "K\xF8kken \xE6\xF8\xE5", LongText()};
  std::vector<std::string> pages;
  for (const auto& file : kvo::sys::ListFiles(program / "ReportTemplate", "*.htm")) pages.push_back(file.stem().string());
  ASSERT_GE(pages.size(), 6u);
  // One page as the project with `text` makes it: its bytes and as parsed.
  auto make = [&](const std::string& text, const std::string& page) {
    const TextProject project = MakeTextProject(text);
    document->SetRoot(project.root.Get());
    document->SetSelected(project.block.Get());
    ui::ScriptedDriver driver;
    Run(driver, page);
    EXPECT_TRUE(driver.boxes().empty());
    const fs::path file = program / "ReportOutput" / (page + ".htm");
    return std::pair{Output(page + ".htm"), ParseHtml(file)};
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const auto [plainPage, plainParsed] = make(plain, page);
    EXPECT_EQ(plainParsed.errors, "");
    const std::size_t shown = Count(plainParsed.text, plain);
    EXPECT_GT(shown, 0u) << "the page shows the project's texts";
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 30));
      const auto [hostilePage, parsed] = make(text, page);
      EXPECT_EQ(parsed.errors, "");
      const std::string utf8 = kvo::sys::AnsiToUtf8(text);
      // Wherever the ordinary text shows, this one shows as it stands (the
      // templates' own occurrences of it, if any, come on top).
      EXPECT_EQ(Count(parsed.text, utf8), shown + Count(plainParsed.text, utf8));
      EXPECT_EQ(Tags(hostilePage), Tags(plainPage));
      EXPECT_THAT(hostilePage, ::testing::Not(::testing::HasSubstr("<script>alert")));
    }
  }
}

// --- a report that is not made is told, and leaves nothing under its name ----------

TEST_F(ReportCommand, APageThatCannotBeMadeIsToldWithItsCauseAndNothingIsWritten) {
  fs::create_directories(program / "ReportTemplate" / "ReportTypeTemplate");
  // A function-block print whose row has no cell fails at its first row.
  kvo::sys::WriteFileAtomic(program / "ReportTemplate" / "Tom.htm",
                            "<body><!--<Halmor RepType={B95B9944-8942-11D4-AEDA-0060971BC4EF},TomR\xE6kke>--></body>");
  kvo::sys::WriteFileAtomic(program / "ReportTemplate" / "ReportTypeTemplate" / "TomR\xE6kke.htm",
                            "<table><!--<Halmor TableStart=x>--><tr></tr></table>");
  const std::string output = (program / "ReportOutput").string();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string page;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"no output folder", [&] { fs::remove_all(program / "ReportOutput"); }, "Projektrapport",
       "Mappen \"" + output + "\" findes ikke."},
      {"output folder not writable",
       [&] {
         fs::permissions(program / "ReportOutput", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "Projektrapport", "Der kan ikke skrives i mappen \"" + output + "\"."},
      {"the print copy's name taken by a folder",
       [&] { fs::create_directories(program / "ReportOutput" / "Projektrapport_p.htm"); }, "Projektrapport",
       "Der kan ikke skrives i mappen \"" + output + "\"."},
      {"a root without a time stamp", [&] { root->put_Text(Bstr::FromAnsi("Villa").Get()); }, "Projektrapport",
       "Projektets tidsstempel kan ikke l\xE6ses."},
      {"a section that fails",
       [&] { document->SetSelected(Element(kvo::server::CLSID_FB, root.Get(), 40, "Blok", "").Get()); }, "Tom",
       "Afsnittet \"TomR\xE6kke\" kunne ikke laves."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program / "ReportOutput");
    fs::create_directories(program / "ReportOutput");
    root->put_Text(Bstr::FromAnsi("200311250930").Get());
    document->SetSelected(nullptr);
    c.arrange();
    if (std::string(c.what) == "output folder not writable" && ::access(output.c_str(), W_OK) == 0) {
      // Permissions do not bind this user (root): the folder in the way
      // below takes the same road.
      continue;
    }
    const std::size_t before = document->StatusTexts().size();
    ui::ScriptedDriver driver;
    Run(driver, c.page, true);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Rapporten blev ikke lavet.\n" + c.told);
    EXPECT_EQ(driver.boxes()[0].flags & 0xF0, ui::MB_ICONEXCLAMATION);
    EXPECT_EQ(document->StatusTexts().size(), before) << "no \"Rapporten er lavet\"";
    EXPECT_TRUE(driver.ShellOpens().empty());
    EXPECT_FALSE(fs::is_regular_file(program / "ReportOutput" / (c.page + ".htm")));
    EXPECT_FALSE(fs::is_regular_file(program / "ReportOutput" / (c.page + "_p.htm")));
    std::error_code ec;
    fs::permissions(program / "ReportOutput", fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// The shell that cannot start a browser, at once or when the opener it
// started fails: the report was made and says so, and the user is told.
TEST_F(ReportCommand, ABrowserThatCannotBeStartedIsTold) {
  {
    ui::ScriptedDriver driver;
    auto previous = kvo::sys::SetShellOpenHook([](const std::string&) { return false; });
    Run(driver, "Projektrapport", true);
    kvo::sys::SetShellOpenHook(previous);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Kunne ikke starte Browseren.");
    EXPECT_TRUE(StatusShown());
  }
  // An opener that starts and then finds nothing to open the page with.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(
      bin / "xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n"));
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ui::ScriptedDriver driver;
  auto previous = kvo::sys::SetShellOpenHook({});  // the platform's own opener
  Run(driver, "Projektrapport", true);
  EXPECT_TRUE(kvo::com::PumpMainUntil([&] { return !driver.boxes().empty(); }, 60s));
  kvo::sys::SetShellOpenHook(previous);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Kunne ikke starte Browseren.");
}
