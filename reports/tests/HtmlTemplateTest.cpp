// The template engine: which comments are tags, what replaces them, where
// the scan goes on; and the page generator's tags, print copy and sections.

#include <gmock/gmock.h>

#include <filesystem>
#include <map>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/print/HtmlTemplate.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::print {
namespace {

namespace fs = std::filesystem;
using kvo::com::ComPtr;

// A template whose handler answers from a table and records its calls.
class TableTemplate : public CHtmlTemplate {
 public:
  // The paths stay empty because content goes in through SetContent and is read back through
  // Content, so no file takes part.
  TableTemplate() : CHtmlTemplate({}, {}) {}
  // Looked up by the exact name. An empty answer is still an answer and deletes the comment, while
  // a name that isn't listed gets the bracketed echo.
  std::map<std::string, std::string> answers;
  std::vector<std::string> calls;

 protected:
  std::string TagHandler(const std::string& name, const std::string& value) override {
    // Recorded before the lookup, so a tag that is answered with nothing still shows up in the
    // list.
    calls.push_back(name + "=" + value);
    auto it = answers.find(name);
    // The echo shows how the engine split the tag: X=1 comes back as "[X=1]", with any blanks left
    // in the name or value visible.
    return it != answers.end() ? it->second : "[" + name + "=" + value + "]";
  }
};

struct ScanCase {
  // Also becomes the test's name suffix, so it must be unique in the suite and hold just letters,
  // digits or underscores.
  const char* name;
  std::string input;
  std::string output;
  // Expected "name=value" entries in the order of the scan; an empty list means the handler must
  // not be called.
  std::vector<std::string> calls;
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, ReplacesTaggedCommentsOnly) {
  const ScanCase& c = GetParam();
  TableTemplate t;
  // Two answers that are hard on the scan position: one shrinks the comment to nothing, the other
  // puts back text that looks like a tag.
  t.answers = {{"Empty", ""}, {"Again", "<!--<Halmor X=9>-->"}};
  t.SetContent(c.input);
  t.ReplaceTags();
  EXPECT_EQ(t.Content(), c.output);
  // The output alone can't show a needless call, so the calls are compared too: for Again the list
  // must hold Again=1 and not X=9.
  EXPECT_EQ(t.calls, c.calls);
}

// Name and value are trimmed but keep their case: " Foo =  bar " gives Foo and bar. The split is
// at the first "=" and the tag ends at the first ">", so X=a=b>c> gives the value a=b, and the
// leftover c> goes with the comment. After an empty replacement at position 0 the scan must go on
// at 0, or the tag that moved up there would be missed.
INSTANTIATE_TEST_SUITE_P(
    Engine, Scan,
    ::testing::Values(
        ScanCase{"CommentWithoutTagStays", "a<!-- plain <b> -->b", "a<!-- plain <b> -->b", {}},
        ScanCase{"TagReplacesTheWholeComment", "a<!-- x <Halmor X=1> y -->b", "a[X=1]b", {"X=1"}},
        ScanCase{"CapitalsAndBlanks", "<!--<HALMOR  Foo =  bar >-->", "[Foo=bar]", {"Foo=bar"}},
        ScanCase{"LowerCaseCommentAndTag", "<!--<halmor a=b>-->", "[a=b]", {"a=b"}},
        ScanCase{"TagWithoutEqualsVanishes", "a<!--<Halmor Foo>-->b", "ab", {}},
        ScanCase{"EmptyAtTheStartScanGoesOn", "<!--<Halmor Empty=x>--><!--<Halmor X=2>-->c", "[X=2]c",
                 {"Empty=x", "X=2"}},
        ScanCase{"EmptyInTheMiddle", "a<!--<Halmor Empty=>--><!--<Halmor X=3>-->", "a[X=3]", {"Empty=", "X=3"}},
        ScanCase{"OnlyTheFirstTagOfAComment", "<!--<Halmor A=1> <Halmor B=2>-->", "[A=1]", {"A=1"}},
        ScanCase{"ReplacementIsNotScannedAgain", "<!--<Halmor Again=1>-->z", "<!--<Halmor X=9>-->z", {"Again=1"}},
        ScanCase{"UnclosedCommentStays", "a<!--<Halmor X=1>", "a<!--<Halmor X=1>", {}},
        ScanCase{"ValueEndsAtTheFirstClose", "<!--<Halmor X=a=b>c>-->", "[X=a=b]", {"X=a=b"}},
        ScanCase{"TwoTagsInARow", "<!--<Halmor A=1>-->-<!--<Halmor B=2>-->", "[A=1]-[B=2]", {"A=1", "B=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, TheBaseHandlerCallsEveryTagIllegal) {
  CHtmlTemplate t({}, {});
  t.SetContent("<!--<Halmor Any=thing>-->");
  t.ReplaceTags();
  EXPECT_EQ(t.Content(), "Ulovlig tag.");
  // Filled beforehand so that the check below proves a failed split clears both strings rather
  // than leaving old values behind.
  std::string name = "x", value = "y";
  EXPECT_FALSE(CHtmlTemplate::SplitTag("<Halmor nothing>", name, value));
  EXPECT_EQ(name + value, "");
}

TEST(Engine, ProcessWritesTheBytesAndFailsWithoutLosingAnything) {
  kvo::testing::TempDir dir;
  // Single-byte letters that are not valid UTF-8, and a CR LF. Both must come through unchanged,
  // so neither reading nor writing may convert encoding or line ends.
  const std::string bytes = "\xE6\xF8\xE5 <!--<Halmor X=1>-->\r\nend";
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(dir / "t.htm", bytes));
  {
    CHtmlTemplate t((dir / "t.htm").string(), (dir / "o.htm").string());
    EXPECT_TRUE(t.Process());
    EXPECT_EQ(kvo::sys::ReadFile(dir / "o.htm"), "\xE6\xF8\xE5 Ulovlig tag.\r\nend");
  }
  // Aims at the output just written: if the output were opened before the template was read, the
  // earlier page would be lost here.
  CHtmlTemplate missing((dir / "none.htm").string(), (dir / "o.htm").string());
  EXPECT_FALSE(missing.Process());
  EXPECT_EQ(kvo::sys::ReadFile(dir / "o.htm"), "\xE6\xF8\xE5 Ulovlig tag.\r\nend") << "the earlier page stays";
  // The template is readable this time, so the failure comes from the folder "no", which Process
  // does not create.
  CHtmlTemplate noFolder((dir / "t.htm").string(), (dir / "no" / "o.htm").string());
  EXPECT_FALSE(noFolder.Process());
}

// --- the page generator ---------------------------------------------------------

constexpr CLSID kRecordingSection = kvo::com::MakeGuid("{6A0E1B52-7C3D-4F8E-9A1B-2C3D4E5F6071}");
// Registered like the class above but without the section interface. The two identifiers differ in
// their last digit; the one ending in 6079 used further down is left unregistered.
constexpr CLSID kNoSection = kvo::com::MakeGuid("{6A0E1B52-7C3D-4F8E-9A1B-2C3D4E5F6072}");

// A section class: answers its param's file name, or fails when told.
class RecordingSection : public kvo::com::ComObject<IReportHeader> {
 public:
  // Static because the page creates the section object itself from its class identifier, so a test
  // has no instance to ask. SetUp clears these between tests.
  static inline std::vector<std::string> params;
  static inline std::vector<IUnknown*> sources;
  static inline HRESULT answer = S_OK;
  // The dispatch methods refuse, so a recorded call can only have come through MakeReport
  // directly.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT MakeReport(IUnknown* source, BSTR param, BSTR* result) override {
    params.push_back(kvo::com::BstrToAnsi(param));
    // Kept as a bare address for comparison. No reference is taken, since the tests' source is not
    // a real object.
    sources.push_back(source);
    *result = kvo::com::AllocBstrFromAnsi("<p>\xE6 section</p>");
    // The result is filled in even when this is a failure code, so a page that ignored the code
    // would show the section's text.
    return answer;
  }
};

// A class that is no section: a dispatch interface whose first slot after
// IDispatch is something else.
class NotASection : public kvo::com::ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

class Page : public ::testing::Test {
 protected:
  // Puts the shared statics back and builds both folders. The output folder must exist beforehand,
  // because the generator reports a missing one as a failure.
  void SetUp() override {
    RecordingSection::params.clear();
    RecordingSection::sources.clear();
    RecordingSection::answer = S_OK;
    Offer(kRecordingSection, &kvo::com::CreateObject<RecordingSection>);
    Offer(kNoSection, &kvo::com::CreateObject<NotASection>);
    fs::create_directories(dir / "ReportTemplate");
    fs::create_directories(dir / "ReportOutput");
  }
  void TearDown() override {
    // Registrations outlast the fixture object, and the next test registers the same identifiers
    // again.
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }
  void Offer(REFCLSID clsid, kvo::com::CreatorFn create) {
    auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(create);
    DWORD cookie = 0;
    // Multiple use lets one factory serve repeated creations, as when a page names the same
    // section twice. A failed registration returns here, so no invalid cookie reaches TearDown.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  // Generates page x from `text`; the choice after it.
  CTemplateChoice Generate(const std::string& text) {
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(kvo::sys::WriteFileAtomic(dir / "ReportTemplate" / "x.htm", text));
    // From the name x come the page x.htm and the print copy x_p.htm.
    CTemplateChoice choice((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), "x");
    CReportPage page(choice, "/sections/", source);
    page.Generate();
    // The page reports back through this same object, so it is returned after Generate has run.
    return choice;
  }
  std::string Output(const char* name) { return kvo::sys::ReadFile(dir / "ReportOutput" / name).value_or("<none>"); }

  kvo::testing::TempDir dir;
  // An address with no object behind it: calling through it, even to count a reference, would be
  // invalid.
  IUnknown* source = reinterpret_cast<IUnknown*>(0x1234);  // handed on, never called here
  std::vector<DWORD> cookies_;
};

TEST_F(Page, ThePageAndItsPrintCopyDifferInTheirPrintTags) {
  // Tag names and values are matched whatever their case, as print=SELECTPRINT shows. An unknown
  // Print value and an unknown tag both vanish, and the closing "|" shows that the text after them
  // survives.
  const CTemplateChoice choice = Generate(
      "<link href=\"x.css\"><LINK href=\"Y.CSS\">"
      "<body onload=\"<!--<Halmor Print=onLoad>-->\">"
      "<!--<Halmor print=SELECTPRINT>--><!--<Halmor Print=other>--><!--<Halmor Unknown=1>-->|");
  EXPECT_EQ(choice.written, 1);
  EXPECT_EQ(choice.outputFile, (dir / "ReportOutput/x.htm").string());
  EXPECT_EQ(choice.printFile, (dir / "ReportOutput/x_p.htm").string());
  EXPECT_EQ(Output("x.htm"),
            "<link href=\"x.css\"><LINK href=\"Y.CSS\"><body onload=\"StartPrint (false)\">"
            "<script>;SelectPrint ('x_p.htm');</script>|");
  // In the copy the stylesheet ending is replaced, so Y.CSS becomes Y_print.css, StartPrint gets
  // true, and the SelectPrint tag leaves nothing.
  EXPECT_EQ(Output("x_p.htm"),
            "<link href=\"x_print.css\"><LINK href=\"Y_print.css\"><body onload=\"StartPrint (true)\">|");
}

TEST_F(Page, RepTypeCallsTheSectionClassWithTheSourceAndTheTemplatePath) {
  const std::string id = kvo::com::GuidToString(kRecordingSection);
  const CTemplateChoice choice = Generate("<!--<Halmor RepType=" + id + ",Input>-->|<!--<Halmor RepType=" + id +
                                          ", Blank>-->");
  EXPECT_EQ(choice.written, 1);
  EXPECT_EQ(Output("x.htm"), "<p>\xE6 section</p>|<p>\xE6 section</p>");
  // Two tags give two calls, although a page and a print copy are made: a section is not made
  // again for the copy. The blank after the comma stays in the file name.
  EXPECT_THAT(RecordingSection::params, ::testing::ElementsAre("/sections/Input.htm", "/sections/ Blank.htm"));
  EXPECT_THAT(RecordingSection::sources, ::testing::Each(source));
}

TEST_F(Page, RepTypeValuesThatNameNoSectionGiveNothing) {
  const std::string id = kvo::com::GuidToString(kRecordingSection);
  // Values that can't be resolved are no failure: the tag vanishes and the page is still written,
  // unlike a section that was called and failed.
  for (const std::string& value : std::vector<std::string>{"{6A0E1B52-7C3D-4F8E-9A1B-2C3D4E5F6079},Input",  // not offered
                                   kvo::com::GuidToString(kNoSection) + ",Input",    // no section
                                   id,                                               // no comma
                                   id + ",a,b",                                      // two commas
                                   std::string("6A0E1B52-7C3D-4F8E-9A1B-2C3D4E5F6071,Input")}) {
    SCOPED_TRACE(value);
    const CTemplateChoice choice = Generate("a<!--<Halmor RepType=" + value + ">-->b");
    EXPECT_EQ(choice.written, 1);
    EXPECT_EQ(Output("x.htm"), "ab");
  }
  // Checked once after the loop, since a call from any of the values would have stayed in the
  // list.
  EXPECT_TRUE(RecordingSection::params.empty());
}

TEST_F(Page, AFailingSectionEndsThePageAndNothingIsWritten) {
  RecordingSection::answer = E_FAIL;
  const CTemplateChoice choice =
      Generate("<!--<Halmor RepType=" + kvo::com::GuidToString(kRecordingSection) + ",Input>-->");
  EXPECT_EQ(choice.written, 0);
  EXPECT_FALSE(fs::exists(dir / "ReportOutput" / "x.htm"));
  EXPECT_FALSE(fs::exists(dir / "ReportOutput" / "x_p.htm"));
}

TEST_F(Page, AMissingTemplateOrOutputFolderLeavesTheChoiceUnwritten) {
  CTemplateChoice missing((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), "none");
  CReportPage(missing, "", source).Generate();
  EXPECT_EQ(missing.written, 0);
  // Removed after SetUp made it, so the second half fails on writing while its template is
  // readable.
  fs::remove_all(dir / "ReportOutput");
  EXPECT_EQ(Generate("page").written, 0);
}

// A template's name goes into the page's script as a string that says
// that name whatever it holds; the print copy still loses the script.
TEST_F(Page, ATemplateNameIsALiteralInThePrintScript) {
  // Holds the characters that could end or bend a script string: both quotes, a backslash and "<".
  const std::string name = "Ole's \"rapport\" \\ <b>";
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(dir / "ReportTemplate" / (name + ".htm"),
                                        "<!--<Halmor Print=SelectPrint>-->|"));
  CTemplateChoice choice((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), name);
  CReportPage page(choice, "/sections/", source);
  page.Generate();
  ASSERT_EQ(choice.written, 1);
  // The awkward characters become hex escapes, so Ole's is written Ole\x27s. Escaping "<" matters
  // because a closing script tag inside a string would still end the script element; ">" stays as
  // it is.
  EXPECT_EQ(kvo::sys::ReadFile(choice.outputFile).value_or(""),
            "<script>;SelectPrint ('Ole\\x27s \\x22rapport\\x22 \\x5C \\x3Cb>_p.htm');</script>|");
  EXPECT_EQ(kvo::sys::ReadFile(choice.printFile).value_or(""), "|");
}

// A section template named by a page stays inside the section-template folder.
TEST_F(Page, ASectionNameThatLeavesTheFolderGivesNothing) {
  const std::string id = kvo::com::GuidToString(kRecordingSection);
  for (const char* name : {"../x", "a/../../x", "/etc/x", "..\\x", "a\\ .. \\x", " .. /x", "\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SectionNameAllowed(name));
    EXPECT_EQ(Generate("a<!--<Halmor RepType=" + id + "," + name + ">-->b").written, 1);
    EXPECT_EQ(Output("x.htm"), "ab");
  }
  EXPECT_TRUE(RecordingSection::params.empty());
  // Dots are refused just when they make up a whole part, so "a..b" and "..x" pass.
  for (const char* name : {"Input", " Blank", "sub/x", "a..b", "..x"}) EXPECT_TRUE(SectionNameAllowed(name)) << name;
}

// A page that is not made says why, and nothing is written under its names.
TEST_F(Page, APageThatIsNotMadeSaysWhy) {
  const std::string section = "<!--<Halmor RepType=" + kvo::com::GuidToString(kRecordingSection) + ",Input>-->";
  // The message quotes the folder without the closing slash that the choice is given.
  const std::string output = (dir / "ReportOutput").string();
  struct Case {
    HRESULT answer;
    std::function<void()> arrange;
    std::string told;
  };
  // The first two cases fail in the section. The last two let it succeed, so the cause lies in the
  // output: a removed folder, then a folder that occupies the page's name.
  const std::vector<Case> cases = {
      {E_FAIL, [] {}, "Afsnittet \"Input\" kunne ikke laves."},
      {REPORT_E_NOTIMESTAMP, [] {}, "Projektets tidsstempel kan ikke l\xE6ses."},
      {S_OK, [&] { fs::remove_all(dir / "ReportOutput"); }, "Mappen \"" + output + "\" findes ikke."},
      {S_OK, [&] { fs::create_directories(dir / "ReportOutput" / "x.htm"); },
       "Der kan ikke skrives i mappen \"" + output + "\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    fs::remove_all(dir / "ReportOutput");
    fs::create_directories(dir / "ReportOutput");
    RecordingSection::answer = c.answer;
    // Runs after the output folder is rebuilt, or the rebuild would undo the obstacle.
    c.arrange();
    ASSERT_TRUE(kvo::sys::WriteFileAtomic(dir / "ReportTemplate" / "x.htm", section));
    CTemplateChoice choice((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), "x");
    CReportPage page(choice, "/sections/", source);
    page.Generate();
    EXPECT_EQ(choice.written, 0);
    EXPECT_EQ(page.Failure(), c.told);
    // Asks for a regular file because in the last case a folder of this name does exist.
    EXPECT_FALSE(fs::is_regular_file(dir / "ReportOutput" / "x.htm"));
    EXPECT_FALSE(fs::is_regular_file(dir / "ReportOutput" / "x_p.htm")) << "a page and its print copy go together";
  }
  CTemplateChoice missing((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), "none");
  CReportPage page(missing, "", source);
  page.Generate();
  EXPECT_EQ(page.Failure(), "Filen \"" + missing.templateFile + "\" kan ikke l\xE6ses.");
}

}  // namespace
}  // namespace kvo::print
