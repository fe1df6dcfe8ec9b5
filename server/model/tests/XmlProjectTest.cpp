// XML project files: a document built byte by byte as files in the field
// are written, read into a tree and written back; the writer's declarations,
// omitted defaults, escapes and indentation; the reader's tree building,
// links, versions and damaged files; the actions containers that the text
// format typed 203. Every document the writer makes is checked by xmllint
// against its own internal declarations.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "StoredElements.h"
#include "kvo/com/Date.h"
#include "kvo/fakes/FakeElements.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/Case.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Logic.h"
#include "kvo/server/Program.h"
#include "kvo/server/Project.h"
#include "kvo/server/System.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::fakes;
using kvo::server::CAction;
using kvo::server::CActions;
using kvo::server::CApplication;
using kvo::server::CCaseElement;
using kvo::server::CCaseValue;
using kvo::server::CEvents;
using kvo::server::CFileManager;
using kvo::server::CProject;
using kvo::server::CSimple;
using kvo::testkit::ChildNames;
using kvo::testkit::Crlf;
using kvo::testkit::DumpTree;
using kvo::testkit::TextOf;
namespace elem = kvo::elem;
namespace status = kvo::status;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Test literals hold single bytes such as \xE6, so they convert as ANSI, while paths convert as
// UTF-8. Callers take Get() from the temporary inside the same call expression, because the
// temporary is gone when that expression ends.
Bstr A(const std::string& ansi) { return Bstr::FromAnsi(ansi); }
Bstr P(const fs::path& path) { return Bstr::FromUtf8(path.string()); }
// An unreadable file turns into a visible text instead of an empty string, so a failed comparison
// shows at once that the file could not be read rather than that it held nothing.
std::string ReadBytes(const fs::path& path) { return kvo::sys::ReadFile(path).value_or("<unreadable>"); }

// The document as files in the field are written: Windows-1252 bytes under
// the ISO-8859-1 prolog, declarations in the order the tags are first met
// (the project's four first), literal defaults taken from the first
// element of each tag, CR LF after every line.
const Lines kGolden = {
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
    "<!DOCTYPE revero_project [",
    "   <!ELEMENT revero_project ANY>",
    "   <!ATTLIST revero_project version_major CDATA #REQUIRED",
    "                  version_minor CDATA #REQUIRED",
    "                  id1 CDATA #REQUIRED",
    "                  id2 CDATA #REQUIRED",
    "                  flags CDATA \"_0x0\"",
    "                  icon CDATA \"_0x0\"",
    "                  helpid CDATA \"_0x0\"",
    "                  last_unique_id CDATA #REQUIRED",
    "                  number CDATA \"\"",
    "                  drawing CDATA \"\"",
    "                  type CDATA \"\"",
    "                  programmer CDATA \"\">",
    "   <!ELEMENT modified ANY>",
    "   <!ATTLIST modified year CDATA #REQUIRED",
    "                  month CDATA #REQUIRED",
    "                  day CDATA #REQUIRED",
    "                  hour CDATA #REQUIRED",
    "                  minute CDATA #REQUIRED>",
    "   <!ELEMENT customer_info ANY>",
    "   <!ATTLIST customer_info name CDATA \"\"",
    "                  address CDATA \"\"",
    "                  city CDATA \"\"",
    "                  zipcode CDATA \"\"",
    "                  country CDATA \"\"",
    "                  phone CDATA \"\"",
    "                  mobilephone CDATA \"\"",
    "                  email CDATA \"\">",
    "   <!ELEMENT electrician_info ANY>",
    "   <!ATTLIST electrician_info name CDATA \"\"",
    "                  address CDATA \"\"",
    "                  city CDATA \"\"",
    "                  zipcode CDATA \"\"",
    "                  country CDATA \"\"",
    "                  phone CDATA \"\"",
    "                  mobilephone CDATA \"\"",
    "                  email CDATA \"\">",
    "   <!ELEMENT group ANY>",
    "   <!ATTLIST group id ID #REQUIRED",
    "                  name CDATA \"Stue\"",
    "                  flags CDATA \"_0x1\"",
    "                  icon CDATA \"_0x5\"",
    "                  note CDATA \"linje 1&#13;&#10;linje 2&#9;slut\"",
    "                  helpid CDATA \"_0x0\">",
    "   <!ELEMENT resource_flag ANY>",
    "   <!ATTLIST resource_flag id ID #REQUIRED",
    "                  name CDATA \"Lys\"",
    "                  flags CDATA \"_0x0\"",
    "                  icon CDATA \"_0x2\"",
    "                  note CDATA \"\"",
    "                  inivalue CDATA \"0\"",
    "                  inistring CDATA \"|Slukket|T\xE6ndt|\"",
    "                  helpid CDATA \"_0x0\"",
    "                  access (readonly | readwrite | writeonly) \"readwrite\">",
    "   <!ELEMENT action ANY>",
    "   <!ATTLIST action id ID #REQUIRED",
    "                  name CDATA \"T\xE6nd\"",
    "                  flags CDATA \"_0x0\"",
    "                  icon CDATA \"_0x0\"",
    "                  note CDATA \"\"",
    "                  helpid CDATA \"_0x0\"",
    "                  link1 IDREF #IMPLIED",
    "                  link2 IDREF #IMPLIED",
    "                  method CDATA \"_0x1\">",
    "]>",
    "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x4050607\" id2=\"_0x4050608\" "
    "last_unique_id=\"_0x7\" number=\"P-17\" drawing=\"Tegning 3\" programmer=\"Jens \xC6r\xF8\">",
    "   <modified year=\"2004\" month=\"5\" day=\"6\" hour=\"7\" minute=\"8\"/>",
    "   <customer_info name=\"Hansen &amp; S\xF8n\" address=\"Vej 1\" city=\"\xC5rhus\" zipcode=\"8000\"/>",
    "   <electrician_info name=\"El-Bo\" phone=\"12 34 56 78\"/>",
    "   <group id=\"_0x132\">",
    "      <resource_flag id=\"_0x20a\"/>",
    "      <resource_flag id=\"_0x30a\" inivalue=\"1\"/>",
    "   </group>",
    "   <group id=\"_0x432\" name=\"K\xF8kken \xE6\xF8\xE5\x80\" icon=\"_0x6\" note=\"&lt;&amp;&quot;&apos;&gt;\" "
    "helpid=\"_0x10\">",
    "      <action id=\"_0x5ca\" link1=\"_0x60a\" link2=\"_0x20a\"/>",
    "      <resource_flag id=\"_0x60a\" name=\"Emh\xE6tte\" access=\"readonly\"/>",
    "   </group>",
    "   <group id=\"_0x732\" name=\"Tom\" flags=\"_0x0\" note=\"\"/>",
    "</revero_project>",
};

// An element with its note in the field form a read gives it.
template <class T>
ComPtr<T> Element(const char* text, LONG type, LONG id) {
  // The note "||" is one empty field between two bars, which is what a read gives for note="".
  // Callers that need another note, flag or icon set it afterwards. The id is passed in whole: its
  // low byte is the class part, its upper bits the counter, as in 0x132 = (1 << 8) | 0x32 for the
  // first group.
  auto e = MakeObject<T>();
  e->SetText(text);
  e->SetType(type);
  e->SetID(id);
  e->SetNote("||");
  return e;
}

// A failed ASSERT returns from this helper only, not from the function that called it, so the
// building of the tree goes on and the failure is reported beside whatever follows from it.
void Add(IBasic* parent, kvo::server::CBasic* child) { ASSERT_EQ(parent->InsertChild(child->Self(), nullptr), S_OK); }

// The tree of the document above as the reader gives it back: notes in
// their field form, flags with the main type 10 of a read flag.
ComPtr<CProject> GoldenTree() {
  // The counter of 7 matches the highest counter among the ids below: 0x732 is 7 above the class
  // byte 0x32.
  auto project = MakeObject<CProject>();
  project->SetProjectIds(0x04050607, 0x04050608);
  project->SetUniqueIdCounter(7);
  project->SetModified({2004, 5, 6, 7, 8});
  // The document has no name attribute for the project. The text expected after a read is the
  // modified time as fourteen digits, 2004 05 06 07 08, with 00 for the seconds the document does
  // not hold.
  project->SetText("20040506070800");
  // The project's header data lives in one note of twenty fields. Number, drawing and programmer
  // come first, then the electrician from field 4 and the customer from field 12. The field order
  // is not the attribute order: the zip code is field 14 and the city 15, while the document
  // writes the city first.
  std::vector<std::string> fields(20);
  fields[0] = "P-17";
  fields[1] = "Tegning 3";
  fields[3] = "Jens \xC6r\xF8";
  fields[4] = "El-Bo";
  fields[9] = "12 34 56 78";
  fields[12] = "Hansen & S\xF8n";
  fields[13] = "Vej 1";
  fields[14] = "8000";
  fields[15] = "\xC5rhus";
  // One leading bar and one after each field give 21 bars for 20 fields. The unset fields stay as
  // empty places between bars, since a dropped one would shift all the fields after it.
  std::string note = "|";
  for (const auto& f : fields) note += f + "|";
  project->SetNote(note);

  // This is the first group in the document, so its name, flags, icon and note become the literal
  // defaults of the group tag, and its own line holds nothing but the id. Changing a value here
  // changes the declaration and also which attributes the later groups must write.
  auto stue = Element<CSimple>("Stue", elem::TypeGroup, 0x132);
  stue->put_flags(1);
  stue->put_Icon(5);
  stue->SetNote("|linje 1\r\nlinje 2\tslut|");
  auto flag = [](const char* name, LONG id, const char* value) {
    auto f = Element<FakeFlag>(name, elem::TypeFlag, id);
    // Main type 10 corresponds to access "readwrite", which the first flag makes the declared
    // default. The hood further down gets main type 1 instead and is therefore the one flag
    // written with access="readonly".
    f->SetMainType(10);
    f->put_Icon(2);
    f->SetNote("||");
    f->SetValueText(value);
    f->SetIniString("|Slukket|T\xE6ndt|");
    return f;
  };
  auto lys = flag("Lys", 0x20a, "0");
  auto lys2 = flag("Lys", 0x30a, "1");
  auto kitchen = Element<CSimple>("K\xF8kken \xE6\xF8\xE5\x80", elem::TypeGroup, 0x432);
  // Flags 1 equals the default taken from the first group, so the document omits it for this
  // group. It still has to be set here, because the reader fills an omitted attribute from the
  // declaration.
  kitchen->put_flags(1);
  kitchen->put_Icon(6);
  kitchen->SetNote("|<&\"'>|");
  kitchen->put_HelpID(0x10);
  auto action = Element<CAction>("T\xE6nd", elem::TypeAction, 0x5ca);
  action->SetMainType(1);
  action->SetNote("||");
  auto hood = flag("Emh\xE6tte", 0x60a, "0");
  hood->SetMainType(1);
  // No flags are set, and zero differs from the declared default of 1, so the line says
  // flags="_0x0". The icon works the other way round: the line omits it, and the reader takes 5
  // from the declaration. The empty note also differs from the default and is written as note="".
  auto empty = Element<CSimple>("Tom", elem::TypeGroup, 0x732);
  empty->put_Icon(5);
  empty->SetNote("||");

  // Insertion order is document order, and with it the order of the declarations and the choice of
  // defaults. Inserting the kitchen before the first group would change the declared name, icon
  // and note of the group tag, and the bytes would no longer match the golden document.
  Add(project->Self(), stue.Get());
  Add(stue->Self(), lys.Get());
  Add(stue->Self(), lys2.Get());
  Add(project->Self(), kitchen.Get());
  Add(kitchen->Self(), action.Get());
  Add(kitchen->Self(), hood.Get());
  Add(project->Self(), empty.Get());
  action->put_Link(hood->Self());  // forwards in the document
  action->put_Link2(lys->Self());  // backwards
  return project;
}

// The clock is installed in the constructor body, when the member it points to already exists, and
// removed in the destructor body, before that member is destroyed. TearDown runs after the test
// body has returned, when its local references are gone, so an element still counted there is one
// that something failed to release.
class XmlProjectTest : public ::testing::Test {
 protected:
  XmlProjectTest() { kvo::sys::SetClock(&clock_); }
  ~XmlProjectTest() override { kvo::sys::SetClock(nullptr); }
  void SetUp() override { baseline_ = LiveFakeElements(); }
  void TearDown() override { EXPECT_EQ(LiveFakeElements(), baseline_) << "elements were left behind"; }

  // The stream is a temporary, so the file is flushed and closed before the path is returned and
  // can be opened at once. Binary mode keeps CR LF as given, and truncation lets a loop write case
  // after case under the same name.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

  // Stores the tree as an XML document and saves it; the file must be valid
  // by its own declarations.
  std::string Save(IBasic* root, const std::string& name, HRESULT expected = S_OK) {
    // The expected status applies to the store alone. An incomplete store must still leave a
    // document that saves with S_OK and validates. The manager is new for each call, so a test
    // that saves twice shares nothing between the saves through the manager itself.
    auto fm = MakeObject<CFileManager>();
    EXPECT_EQ(fm->StoreElementXML(root, A("PROJECT").Get()), expected);
    const fs::path file = dir_ / name;
    EXPECT_EQ(fm->Save(P(file).Get()), S_OK);
    ExpectValid(file);
    return ReadBytes(file);
  }

  static void ExpectValid(const fs::path& file) {
    // Checking whether the process started separates a machine without xmllint from a document
    // that breaks its declarations. In the second case the captured output goes into the failure
    // message and names the offending element. The --nonet option keeps the check from fetching
    // anything.
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    const auto r = kvo::sys::RunProcess("xmllint", {"--valid", "--noout", "--nonet", file.string()},
                                        std::chrono::seconds(60), options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0) << file.filename() << ": " << r.output;
  }

  ComPtr<IBasic> Open(const fs::path& file, HRESULT expected = S_OK) {
    auto fm = MakeObject<CFileManager>();
    // The pointer starts as a non-null dummy, so a failing OpenEx has to clear it itself: one that
    // returned an error and left the output alone would fail the null check below. The dummy is
    // not handed on, because a case that expects failure returns null. On success the caller
    // adopts the reference OpenEx gave, without adding another.
    IBasic* root = reinterpret_cast<IBasic*>(1);
    EXPECT_EQ(fm->OpenEx(P(file).Get(), &root), expected) << file.filename();
    if (expected != S_OK) {
      EXPECT_EQ(root, nullptr);
    }
    return ComPtr<IBasic>::Adopt(expected == S_OK ? root : nullptr);
  }

  static HRESULT Info(const fs::path& file, std::string* customer = nullptr, std::string* number = nullptr,
                      DATE* modified = nullptr) {
    // Both strings belong to the caller. They are copied out first and then freed whatever the
    // result, which also covers a string left null, since SysFreeString accepts that. The output
    // arguments are filled on failure as well, so tests can check that a refused file yields empty
    // texts.
    T_ProjectFileInfo info;
    const HRESULT hr = MakeObject<CFileManager>()->GetProjectFileInfo(P(file).Get(), &info);
    if (customer) *customer = BstrToAnsi(info.customername);
    if (number) *number = BstrToAnsi(info.projectnumber);
    if (modified) *modified = info.modified;
    SysFreeString(info.customername);
    SysFreeString(info.projectnumber);
    return hr;
  }

  // The line of the saved document that holds `what`.
  static std::string LineWith(const std::string& bytes, const std::string& what) {
    // Only the first match counts. The line starts two characters after the preceding CR LF, or at
    // 0 on the first line, and keeps its indentation, so tests can compare it exactly. If no CR LF
    // follows, the length becomes huge and substr cuts it at the end of the text.
    const std::size_t at = bytes.find(what);
    if (at == std::string::npos) return "<none>";
    const std::size_t begin = bytes.rfind("\r\n", at);
    const std::size_t end = bytes.find("\r\n", at);
    return bytes.substr(begin == std::string::npos ? 0 : begin + 2, end - (begin == std::string::npos ? 0 : begin + 2));
  }

  // The clock stands in 2026, while the golden tree was modified in 2004. A save that put the
  // current time into the document would therefore break the byte comparison.
  kvo::sys::ManualClock clock_{{2026, 3, 4, 5, 6, 7, 0, 3}};
  FakeElementClasses classes_;
  kvo::testing::TempDir dir_{"kvo-xml"};
  int baseline_ = 0;
};


// The children of an element in order.
std::vector<ComPtr<IBasic>> Children(IBasic* parent) {
  // The current element is stored before the pointer is reset, and the sibling is asked of the
  // stored copy, because the loop variable is by then the target of the call. Each entry holds its
  // own reference, so the result stays usable on its own but must be gone before TearDown counts
  // the elements.
  std::vector<ComPtr<IBasic>> out;
  ComPtr<IBasic> c;
  parent->get_Child(c.ReleaseAndGetAddressOf());
  while (c) {
    out.push_back(c);
    c.Reset();
    out.back()->get_Sibling(c.ReleaseAndGetAddressOf());
  }
  return out;
}

// The dump of a tree without its root's line.
std::string BelowRoot(IBasic* root) {
  // When the dump has no line break at all, find returns npos, adding 1 wraps it to 0, and the
  // whole dump comes back.
  const std::string dump = DumpTree(root);
  return dump.substr(dump.find('\n') + 1);
}

// A project with children for the tests below.
ComPtr<CProject> ProjectWith(std::initializer_list<kvo::server::CBasic*> children) {
  // The tree keeps its own references to what is inserted: tests insert elements whose local
  // pointer ends with the loop body, and they are still there to be saved. The results of
  // InsertChild are not checked here, unlike in Add.
  auto project = MakeObject<CProject>();
  project->SetProjectIds(1, 2);
  for (auto* c : children) project->InsertChild(c->Self(), nullptr);
  return project;
}

}  // namespace

// The golden bytes are checked from both sides. Reading them must give the tree built by hand, and
// writing either tree must give the bytes, so a reader and a writer that shared the same mistake
// could not confirm each other.
TEST_F(XmlProjectTest, GoldenFileReadsIntoTheTreeAndIsWrittenBackByteForByte) {
  const std::string golden = Crlf(kGolden);
  const fs::path file = Write("golden.kvo", golden);
  ExpectValid(file);

  std::string customer, number;
  DATE modified = 0;
  EXPECT_EQ(Info(file, &customer, &number, &modified), S_OK);
  EXPECT_EQ(customer, "Hansen & S\xF8n");
  EXPECT_EQ(number, "P-17");
  EXPECT_EQ(modified, DateFromParts(2004, 5, 6, 7, 8).value());

  ComPtr<IBasic> read = Open(file);
  ASSERT_TRUE(read);
  const auto expected = GoldenTree();
  // The dump compares the two trees as a whole. The counter, the two project ids and the document
  // version are then asked of the project class directly, so a wrong one is reported by itself.
  EXPECT_EQ(DumpTree(read.Get()), DumpTree(expected->Self()));
  auto* project = dynamic_cast<CProject*>(kvo::server::AsBasic(read.Get()));
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->UniqueIdCounter(), 7);
  LONG id1 = 0, id2 = 0;
  project->GetProjectId(&id1);
  project->GetProjectId2(&id2);
  EXPECT_EQ(id1, 0x04050607);
  EXPECT_EQ(id2, 0x04050608);
  EXPECT_EQ(project->DocumentVersionMajor(), 1);
  EXPECT_EQ(project->DocumentVersionMinor(), 0);

  // Written back, and written from the tree built here: the same bytes,
  // each time declaring every tag again.
  EXPECT_EQ(Save(read.Get(), "back.kvo"), golden);
  EXPECT_EQ(Save(read.Get(), "again.kvo"), golden);
  EXPECT_EQ(Save(expected->Self(), "built.kvo"), golden);
}

TEST_F(XmlProjectTest, TextsKeepEveryCharacterADocumentCanHold) {
  struct Case {
    std::string text;     // the element's name and note
    std::string written;  // as the attribute values hold it
    std::string read;     // as it comes back
  };
  // Line breaks and tabs must be written as character references, because an XML parser turns
  // literal ones inside an attribute value into spaces. Control characters such as 0x07 and 0x1B
  // are not allowed in XML 1.0 even as references, so the writer drops them and they are the one
  // loss in a round trip.
  const Case cases[] = {
      {"a<b&c\"d'e>f", "a&lt;b&amp;c&quot;d&apos;e&gt;f", "a<b&c\"d'e>f"},
      {"linje 1\r\nlinje 2\nlinje 3", "linje 1&#13;&#10;linje 2&#10;linje 3", "linje 1\r\nlinje 2\nlinje 3"},
      {"kolonne\tto", "kolonne&#9;to", "kolonne\tto"},
      {"  blanke  ", "  blanke  ", "  blanke  "},
      {"bip\x07 og \x1B" "slut\x01", "bip og slut", "bip og slut"},  // no document may hold these
      {"\xE6\xF8\xE5 \xC6\xD8\xC5 \x80 \x9F \xFF", "\xE6\xF8\xE5 \xC6\xD8\xC5 \x80 \x9F \xFF",
       "\xE6\xF8\xE5 \xC6\xD8\xC5 \x80 \x9F \xFF"},
      {"%P er sand", "%P er sand", "%P er sand"},
  };
  // The first group gives the defaults; each case is written in full.
  auto first = Element<CSimple>("F\xF8rste", elem::TypeGroup, 0x132);
  auto project = ProjectWith({first.Get()});
  // The counter starts at 2 because the first group already has counter 1: the first case gets
  // 0x232, the next 0x332, and so on. The identifiers must differ, since the document declares id
  // as an XML ID and xmllint rejects duplicates.
  LONG id = 2;
  for (const auto& c : cases) {
    auto g = Element<CSimple>(c.text.c_str(), elem::TypeGroup, (id++ << 8) | elem::TypeGroup);
    // The note is set here without enclosing bars. It is written as the same text, and after the
    // read it is field 0 of the note.
    g->SetNote(c.text);
    project->InsertChild(g->Self(), nullptr);
  }
  const std::string bytes = Save(project->Self(), "texts.kvo");
  ComPtr<IBasic> read = Open(dir_ / "texts.kvo");
  ASSERT_TRUE(read);
  const auto groups = Children(read.Get());
  // The group that gives the defaults comes first, so case i is found at index i + 1.
  ASSERT_EQ(groups.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    IBasic* g = groups[i + 1].Get();
    SCOPED_TRACE(c.written);
    // Name and note stand side by side only because flags and icon, which are declared between
    // them, equal the first group's values and are omitted. Giving a case its own icon would break
    // this search although the texts were right.
    EXPECT_NE(bytes.find(" name=\"" + c.written + "\" note=\"" + c.written + "\""), std::string::npos);
    EXPECT_EQ(TextOf(g), c.read);
    Bstr note;
    g->GetSubNote(0, note.Out());
    EXPECT_EQ(note.Ansi(), c.read);
  }
}

TEST_F(XmlProjectTest, ElementsDeeperThanTwentyLevelsAreWrittenWithoutIndentation) {
  auto project = ProjectWith({});
  ComPtr<IBasic> parent(project->Self());
  // Each group becomes the parent of the next, so the level is also the depth below the project.
  // The pointer to the parent holds a reference of its own, which keeps it valid when the local
  // group goes out of scope.
  for (LONG level = 1; level <= 22; ++level) {
    auto g = Element<CSimple>(("g" + std::to_string(level)).c_str(), elem::TypeGroup,
                                 (level << 8) | elem::TypeGroup);
    parent->InsertChild(g->Self(), nullptr);
    parent = g->Self();
  }
  // Indentation is three spaces a level: level 1 gets 3 and level 20, whose counter 0x14 gives id
  // 0x1432, gets 60. From level 21 on it drops to none instead of staying at 60. The closing tags
  // follow the same rule, so the unindented end of level 21 is followed by the indented end of
  // level 20.
  const std::string bytes = Save(project->Self(), "deep.kvo");
  EXPECT_EQ(LineWith(bytes, "id=\"_0x132\""), "   <group id=\"_0x132\">");  // named as the default
  EXPECT_EQ(LineWith(bytes, "id=\"_0x1432\""), std::string(60, ' ') + "<group id=\"_0x1432\" name=\"g20\">");
  EXPECT_EQ(LineWith(bytes, "id=\"_0x1532\""), "<group id=\"_0x1532\" name=\"g21\">");
  EXPECT_EQ(LineWith(bytes, "id=\"_0x1632\""), "<group id=\"_0x1632\" name=\"g22\"/>");
  EXPECT_NE(bytes.find("\r\n</group>\r\n" + std::string(60, ' ') + "</group>\r\n"), std::string::npos);
  ComPtr<IBasic> read = Open(dir_ / "deep.kvo");
  ASSERT_TRUE(read);
  EXPECT_EQ(BelowRoot(read.Get()), BelowRoot(project->Self()));
}

TEST_F(XmlProjectTest, AnElementWithoutAnXmlFormIsLeftOutAndTheStoreSaysSo) {
  // A: a group holding an element no tag row describes, with a flag below
  // it; B: a group whose only child is such an element.
  auto a = Element<CSimple>("A", elem::TypeGroup, 0x132);
  // This element has the group's type number and is still not written as a group, so the type
  // alone does not give an element its tag.
  auto stray = kvo::testkit::Make<kvo::testkit::Folder>("uden form", elem::TypeGroup);
  auto below = Element<FakeFlag>("under", elem::TypeFlag, 0x20a);
  auto kept = Element<CSimple>("efter", elem::TypeGroup, 0x332);
  auto b = Element<CSimple>("B", elem::TypeGroup, 0x432);
  auto alone = kvo::testkit::Make<kvo::testkit::Folder>("alene", elem::TypeGroup);
  auto project = ProjectWith({a.Get(), b.Get()});
  a->InsertChild(stray->Self(), nullptr);
  a->InsertChild(kept->Self(), nullptr);
  stray->InsertChild(below->Self(), nullptr);
  b->InsertChild(alone->Self(), nullptr);

  auto fm = MakeObject<CFileManager>();
  // The status reports a loss and does not stop the store: the rest of the tree is in the
  // document, and the file below must save and validate. What hangs below the element left out
  // goes with it, even though a flag has an XML form of its own.
  EXPECT_EQ(fm->StoreElementXML(project->Self(), A("PROJECT").Get()), status::ProjectFileIncomplete);
  EXPECT_EQ(fm->CurrentRecord(), 0);
  ASSERT_EQ(fm->Save(P(dir_ / "part.kvo").Get()), S_OK);
  ExpectValid(dir_ / "part.kvo");
  const std::string bytes = ReadBytes(dir_ / "part.kvo");
  EXPECT_EQ(bytes.find("resource_flag"), std::string::npos);  // not even declared
  // B gets a start and an end tag with nothing between them, because its one child could not be
  // written. The links test shows the other case: an element whose one child is left out because
  // of its link is written as an empty element.
  EXPECT_NE(bytes.find("   <group id=\"_0x432\" name=\"B\">\r\n   </group>\r\n"), std::string::npos);

  ComPtr<IBasic> read = Open(dir_ / "part.kvo");
  ASSERT_TRUE(read);
  EXPECT_EQ(ChildNames(read.Get()), (std::vector<std::string>{"A", "B"}));
  ComPtr<IBasic> readA;
  read->get_Child(readA.ReleaseAndGetAddressOf());
  EXPECT_EQ(ChildNames(readA.Get()), (std::vector<std::string>{"efter"}));

  // A whole tree that writes is complete again.
  alone->Remove();
  stray->Remove();
  Save(project->Self(), "whole.kvo", S_OK);

  // A subtree is a document of its own, under the project's document type
  // all the same (which no reader takes for a project); its literal
  // defaults are its own first element's, not those of the document before.
  auto part = MakeObject<CFileManager>();
  ASSERT_EQ(part->StoreElementXML(kept->Self(), A("PROJECT").Get()), S_OK);
  // A whole declaration is one entry of Lines, with bare LF between its inner lines, while in a
  // saved file each line ends with CR LF. The element is the first of its tag here, so its name
  // becomes the default and its line shrinks to the id.
  EXPECT_EQ(part->Lines(), (Lines{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<!DOCTYPE revero_project [",
                                  "   <!ELEMENT group ANY>\n   <!ATTLIST group id ID #REQUIRED\n"
                                  "                  name CDATA \"efter\"\n                  flags CDATA \"_0x0\"\n"
                                  "                  icon CDATA \"_0x0\"\n                  note CDATA \"\"\n"
                                  "                  helpid CDATA \"_0x0\">",
                                  "]>", "<group id=\"_0x332\"/>"}));
}

// The golden tree saved in a fresh process, for the next test, which
// starts it.
TEST_F(XmlProjectTest, DISABLED_SavesTheGoldenTreeInAFreshProcess) {
  // Without the variable the test skips itself, so a run that includes disabled tests by hand
  // writes no file. The result is not validated here: the exit code tells the parent process
  // whether the save worked, and the parent compares the bytes.
  const char* file = std::getenv("KVO_FRESH_SAVE");
  if (!file) GTEST_SKIP() << "started by ASaveAfterAHundredOtherSavesEqualsTheSaveInAFreshProcess";
  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElementXML(GoldenTree()->Self(), A("PROJECT").Get()), S_OK);
  ASSERT_EQ(fm->Save(P(file).Get()), S_OK);
}

TEST_F(XmlProjectTest, ASaveAfterAHundredOtherSavesEqualsTheSaveInAFreshProcess) {
  // Projects whose first element of each tag differs from the golden
  // tree's in every value a literal default could be taken from.
  for (int n = 0; n < 100; ++n) {
    const std::string suffix = " " + std::to_string(n);
    // The counters of the three elements overlap from one project to the next, but each project is
    // a document of its own. Inside one they stay apart: for n = 1 the ids are 0x232, 0x30a and
    // 0x40a.
    auto group = Element<CSimple>(("Rum" + suffix).c_str(), elem::TypeGroup, 0x132 + 0x100 * n);
    group->put_Icon(n % 7);
    group->put_flags(n % 3);
    group->SetNote("|" + suffix + "|");
    group->put_HelpID(n);
    auto flag = Element<FakeFlag>(("Lampe" + suffix).c_str(), elem::TypeFlag, 0x20a + 0x100 * n);
    flag->SetMainType(n % 11);
    flag->put_Icon(n % 5);
    flag->SetIniString("|Fra|Til" + suffix + "|");
    flag->SetValueText(n % 2 ? "1" : "0");
    auto action = Element<CAction>(("Sluk" + suffix).c_str(), elem::TypeAction, 0x30a + 0x100 * n);
    action->SetMainType(n % 4);
    action->SetNote("|x" + suffix + "|");
    auto project = ProjectWith({group.Get()});
    Add(group->Self(), flag.Get());
    Add(group->Self(), action.Get());
    Save(project->Self(), "other.kvo");
  }
  // This save must come after the loop, since it is the one that would carry traces of the hundred
  // others. The child process then makes the same document with no saves before it.
  const std::string after = Save(GoldenTree()->Self(), "after.kvo");
  ::setenv("KVO_FRESH_SAVE", (dir_ / "fresh.kvo").c_str(), 1);
  // The child inherits the environment and finds the target path there. The switch for disabled
  // tests is needed because the filter alone would not run a test whose name starts with
  // DISABLED_. The path lies in this test's directory, so the file is still there when the child
  // has ended.
  const auto fresh = kvo::sys::RunProcess(
      kvo::testing::SelfExecutable(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=XmlProjectTest.DISABLED_SavesTheGoldenTreeInAFreshProcess"},
      std::chrono::seconds(120));
  ::unsetenv("KVO_FRESH_SAVE");
  ASSERT_EQ(fresh.exitCode, 0) << fresh.error;
  // A child that skipped its test would also exit with 0. It would leave no file, though, and the
  // comparison would then fail on the text for an unreadable file.
  EXPECT_EQ(after, ReadBytes(dir_ / "fresh.kvo"));
}

TEST_F(XmlProjectTest, LinksResolveInBothDirectionsAndNeverNameAnElementTheDocumentLacks) {
  // This flag is not inserted into the project. It can be linked to like any other element, but
  // the document has no id for it, and an IDREF to a missing id would make the document invalid.
  auto outside = Element<FakeFlag>("ude", elem::TypeFlag, 0x90a);
  auto a = Element<CAction>("a", elem::TypeAction, 0x1ca);
  auto b = Element<CAction>("b", elem::TypeAction, 0x2ca);
  auto none = Element<CAction>("uden", elem::TypeAction, 0x3ca);
  auto target = Element<FakeFlag>("m\xE5l", elem::TypeFlag, 0x40a);
  // A link element (typed as one; the actions row takes any type) whose far
  // end lies outside the project is not stored, with what hangs below it.
  auto link = Element<CActions>("link", elem::TypeLinkOutResource, 0x52d);
  auto underLink = Element<CSimple>("under link", elem::TypeGroup, 0x632);
  auto project = ProjectWith({a.Get(), b.Get(), none.Get(), target.Get()});
  target->InsertChild(link->Self(), nullptr);
  link->InsertChild(underLink->Self(), nullptr);
  link->put_Link2(outside->Self());
  a->put_Link(target->Self());   // forwards
  a->put_Link2(b->Self());       // forwards
  b->put_Link(a->Self());        // backwards
  b->put_Link2(outside->Self());  // out of the document
  none->put_Link(underLink->Self());  // to an element left out with its link

  const std::string bytes = Save(project->Self(), "links.kvo");
  // The first action gives the tag's default name, so its line has no name attribute, while the
  // next two write theirs. A link whose target is not in the document leaves its attribute out
  // altogether; the declaration has it as #IMPLIED, so the line is still valid.
  EXPECT_EQ(LineWith(bytes, "id=\"_0x1ca\""), "   <action id=\"_0x1ca\" link1=\"_0x40a\" link2=\"_0x2ca\"/>");
  EXPECT_EQ(LineWith(bytes, "id=\"_0x2ca\""), "   <action id=\"_0x2ca\" name=\"b\" link1=\"_0x1ca\"/>");
  EXPECT_EQ(LineWith(bytes, "id=\"_0x3ca\""), "   <action id=\"_0x3ca\" name=\"uden\"/>");
  // The search covers both elements left out, since "link" and "under link" end in the same
  // characters before the quote. The attributes link1 and link2 do not match, because a digit
  // stands before their equals sign.
  EXPECT_EQ(bytes.find("link\""), std::string::npos);

  ComPtr<IBasic> read = Open(dir_ / "links.kvo");
  ASSERT_TRUE(read);
  EXPECT_EQ(ChildNames(read.Get()), (std::vector<std::string>{"a", "b", "uden", "m\xE5l"}));
  const auto children = Children(read.Get());
  ASSERT_EQ(children.size(), 4u);
  IBasic *ra = children[0].Get(), *rb = children[1].Get(), *rnone = children[2].Get(), *rtarget = children[3].Get();
  // The tests below compare pointers, not names: a link must lead to the very element that stands
  // in the tree. A link attribute missing from the document must read back as null.
  ComPtr<IBasic> l1, l2;
  EXPECT_EQ(ChildNames(rtarget), std::vector<std::string>{});
  ra->get_Link(l1.ReleaseAndGetAddressOf());
  ra->get_Link2(l2.ReleaseAndGetAddressOf());
  EXPECT_EQ(l1.Get(), rtarget);
  EXPECT_EQ(l2.Get(), rb);
  rb->get_Link(l1.ReleaseAndGetAddressOf());
  rb->get_Link2(l2.ReleaseAndGetAddressOf());
  EXPECT_EQ(l1.Get(), ra);
  EXPECT_EQ(l2.Get(), nullptr);
  rnone->get_Link(l1.ReleaseAndGetAddressOf());
  EXPECT_EQ(l1.Get(), nullptr);
  // The target, whose only child was left out, is written as the empty
  // element it reads back as: saved again, the same document.
  const std::string targetLine = LineWith(bytes, "id=\"_0x40a\"");
  EXPECT_TRUE(targetLine.ends_with("/>")) << targetLine;
  EXPECT_EQ(Save(read.Get(), "links-again.kvo"), bytes);
}

TEST_F(XmlProjectTest, TheReaderBuildsTheTreeAsTheDocumentNestsIt) {
  // Written by hand: a tag no class declares (its elements attach to the
  // one around it), text, comments and processing instructions between
  // the elements, an attribute nobody declares, an omitted attribute
  // taken from the declarations, a number that does not parse, a link to
  // an identifier nobody carries, a tag of 199 characters.
  const std::string longTag(199, 'x');
  const Lines doc = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<!DOCTYPE revero_project [",
      "   <!ELEMENT group ANY>",
      "   <!ATTLIST group id ID #REQUIRED",
      "                  name CDATA \"standard\"",
      "                  icon CDATA \"_0x9\">",
      "]>",
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x9\">",
      "   <group id=\"_0x132\" name=\"a\" icon=\"zz\" colour=\"bl\xE5\">",
      "      tekst <!-- bemaerkning --> <?behandling nu?>",
      "      <newer_element level=\"2\">",
      "         <group id=\"_0x232\" name=\"a1\"/>",
      "         <group id=\"_0x332\"><" + longTag + "/><group id=\"_0x432\" name=\"a2i\"/></group>",
      "      </newer_element>",
      "      <group id=\"_0x532\" name=\"a3\"/>",
      "   </group>",
      "   <newer_element><group id=\"_0x632\" name=\"b\"/></newer_element>",
      "   <action id=\"_0x7ca\" name=\"c\" link1=\"_0x999\" link2=\"_0x632\"/>",
      "</revero_project>",
  };
  const fs::path file = Write("nested.kvo", Crlf(doc));
  ComPtr<IBasic> read = Open(file);
  ASSERT_TRUE(read);
  // An unknown tag leaves no level of its own in the tree. Group b therefore becomes a child of
  // the project, and a1 and the unnamed group become children of a, in document order before a3.
  // The unnamed one takes "standard" from the declaration.
  EXPECT_EQ(ChildNames(read.Get()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ChildNames(Children(read.Get())[0].Get()), (std::vector<std::string>{"a1", "standard", "a3"}));
  const auto top = Children(read.Get());
  const auto inA = Children(top[0].Get());
  ASSERT_EQ(inA.size(), 3u);
  EXPECT_EQ(ChildNames(inA[0].Get()), std::vector<std::string>{});
  EXPECT_EQ(ChildNames(inA[1].Get()), (std::vector<std::string>{"a2i"}));
  // A value that is present but unusable does not fall back to the declared default: "zz" gives 0,
  // not the 9 from the declarations. That default applies only where the attribute is missing.
  EXPECT_EQ(kvo::server::AsBasic(top[0].Get())->Icon(), 0);  // not a number: the class's own default
  EXPECT_EQ(kvo::server::AsBasic(inA[1].Get())->Icon(), 9);  // omitted: the document's default
  // The link to 0x999 stays null without failing the whole read. The other link finds b although b
  // was nested inside an unknown tag, so elements found there can be linked to like the rest.
  ComPtr<IBasic> link;
  top[2]->get_Link(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), nullptr);
  top[2]->get_Link2(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), top[1].Get());
}

namespace {
// A project of groups (declared with a default name) holding `body`.
Lines GroupsDocument(const Lines& body) {
  // Only the group tag is declared, which is enough for the reader, and callers may add undeclared
  // tags to the body. These documents are not meant to validate. A group without a name attribute
  // reads as "standard", which lets a test tell an omitted name from a given one.
  Lines doc = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<!DOCTYPE revero_project [",
      "   <!ELEMENT group ANY>",
      "   <!ATTLIST group id ID #REQUIRED name CDATA \"standard\">",
      "]>",
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x9\">",
  };
  doc.insert(doc.end(), body.begin(), body.end());
  doc.push_back("</revero_project>");
  return doc;
}
}  // namespace

// The reader knows a few dozen tags of a document by heart; the tags after
// them are read just as well.
TEST_F(XmlProjectTest, ADocumentOfManyDifferentTagsReadsWhole) {
  // The hundred unknown tags come first, so the group tag is met as a late one. Then newer_7
  // appears a second time, now with content: the reader has to recognise it as unknown again and
  // still attach the group inside it to the project.
  Lines body;
  for (int i = 0; i < 100; ++i) body.push_back("   <newer_" + std::to_string(i) + "/>");
  body.push_back("   <group id=\"_0x132\" name=\"a\"><group id=\"_0x232\" name=\"a1\"/></group>");
  body.push_back("   <newer_7><group id=\"_0x332\"/></newer_7>");
  ComPtr<IBasic> read = Open(Write("many.kvo", Crlf(GroupsDocument(body))));
  ASSERT_TRUE(read);
  EXPECT_EQ(ChildNames(read.Get()), (std::vector<std::string>{"a", "standard"}));
  EXPECT_EQ(ChildNames(Children(read.Get())[0].Get()), std::vector<std::string>{"a1"});
}

// The reader builds the tree without moving stamps or taking locks; the
// tree it hands over must show its changes like any other, from any thread.
TEST_F(XmlProjectTest, AnOpenedTreeMovesTheStampsAboveAChange) {
  const Lines doc = GroupsDocument({
      "   <group id=\"_0x132\" name=\"a\"><group id=\"_0x232\" name=\"a1\"/></group>",
      "   <group id=\"_0x332\" name=\"b\"/>",
  });
  ComPtr<IBasic> read = Open(Write("stamps.kvo", Crlf(doc)));
  ASSERT_TRUE(read);
  const auto top = Children(read.Get());
  ASSERT_EQ(top.size(), 2u);
  const auto inA = Children(top[0].Get());
  ASSERT_EQ(inA.size(), 1u);
  // An element without the stamp interface fails the expectation and yields 0. The interface is
  // asked for on each call, so the lambda keeps no reference that would disturb the element count.
  auto stamp = [](IBasic* e) {
    ComPtr<ITreeStamp> stamped;
    EXPECT_EQ(e->QueryInterface(ITreeStamp::iid, stamped.PutVoid()), S_OK);
    ULONGLONG value = 0;
    if (stamped) stamped->GetTreeStamp(&value);
    return value;
  };
  const ULONGLONG root = stamp(read.Get()), a = stamp(top[0].Get()), b = stamp(top[1].Get());
  // The change comes from another thread than the one that opened the file. Joining at once means
  // it is complete before the stamps are read, so the comparisons need no further synchronisation.
  std::thread([&] { inA[0]->put_Text(A("a1 2").Get()); }).join();
  EXPECT_EQ(TextOf(inA[0].Get()), "a1 2");
  // The stamp moves along the path from the changed element to the root: a and the project differ
  // afterwards, while b, which is not above the change, keeps its value.
  EXPECT_NE(stamp(top[0].Get()), a);
  EXPECT_NE(stamp(read.Get()), root);
  EXPECT_EQ(stamp(top[1].Get()), b);
}

TEST_F(XmlProjectTest, DamagedDocumentsFailAndLeaveNothingBehind) {
  // The customer stands in the header, ahead of the damage in the cases that use it. A reader of
  // the header alone could therefore find it even in a broken file, and the test requires that a
  // failed call gives back an empty text instead.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x9\">\r\n"
      "   <customer_info name=\"Kunde\"/>\r\n"
      "   <group id=\"_0x132\" name=\"a\"><resource_flag id=\"_0x20a\"/></group>\r\n";
  const std::string tail = "</revero_project>\r\n";
  std::string deep;
  // The decimal digits are read as hexadecimal, which is harmless here because different digits
  // still give different ids. The first is _0x232 and the last _0x10000132, which still fits in 32
  // bits. The nesting is well formed, so the depth is the only thing wrong with it.
  for (int i = 0; i < 100000; ++i) deep += "<group id=\"_0x" + std::to_string(i + 2) + "32\">";
  for (int i = 0; i < 100000; ++i) deep += "</group>";
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT info, open;
  };
  // The two expected results differ where the text is well-formed XML. Reading the file
  // information goes to the end of the text but builds no elements, so it accepts a refused
  // attribute value or extreme depth. Opening the file has to build them and fails. Broken syntax
  // fails both.
  const Case cases[] = {
      {"whole", head + tail, S_OK, S_OK},
      {"cut short", head + "   <group id=\"_0x232\" na", status::ProjectFileUnreadable, status::ProjectFileUnreadable},
      {"crossed tags", head + "<group id=\"_0x232\"><action id=\"_0x3ca\"></group></action>" + tail,
       status::ProjectFileUnreadable, status::ProjectFileUnreadable},
      {"another root", "<?xml version=\"1.0\"?>\r\n<group id=\"_0x132\" name=\"a\"/>\r\n", status::ProjectFileUnreadable,
       status::ProjectFileUnreadable},
      {"prolog only", "<?xml version=\"1.0\"?>\r\n", status::ProjectFileUnreadable, status::ProjectFileUnreadable},
      {"an attribute refused", head + "<conditions id=\"_0x365\" type=\"XOR\"/>" + tail, S_OK,
       status::ProjectFileUnreadable},
      {"a tag of 200 characters", head + "<" + std::string(200, 'x') + "/>" + tail, status::ProjectFileUnreadable,
       status::ProjectFileUnreadable},
      {"nested past all reason", head + deep + tail, S_OK, status::ProjectFileUnreadable},
      {"an entity that is not declared", head + "<group id=\"_0x232\" name=\"&ukendt;\"/>" + tail,
       status::ProjectFileUnreadable, status::ProjectFileUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("damaged.kvo", c.bytes);
    std::string customer = "?";
    EXPECT_EQ(Info(file, &customer), c.info);
    EXPECT_EQ(customer, c.info == S_OK ? "Kunde" : "");
    ComPtr<IBasic> root = Open(file, c.open);
    if (c.open == S_OK) {
      EXPECT_EQ(ChildNames(root.Get()), std::vector<std::string>{"a"});
    }
    // The root is released before the count, and the count is taken inside the loop, so elements
    // left behind by a half-built tree are charged to the named case instead of showing up only at
    // TearDown.
    root.Reset();
    EXPECT_EQ(LiveFakeElements(), baseline_);
  }
}

TEST_F(XmlProjectTest, VersionsDecideWhetherAFileOpens) {
  struct Case {
    const char* version;
    const char* after;  // what follows the root's start tag
    HRESULT info, open;
  };
  const char* whole = "<group id=\"_0x132\" name=\"a\"/></revero_project>";
  // The version text closes one attribute and opens the next: put between version_major=" and the
  // following quote, the first row gives version_major="1" version_minor="0". A newer minor
  // version is reported by the file information but opens normally. Version 0.9 counts as old,
  // since the minor number matters only within the same major.
  const Case cases[] = {
      {"1\" version_minor=\"0", whole, S_OK, S_OK},
      {"1\" version_minor=\"1", whole, status::ProjectFileNewerMinor, S_OK},
      {"1\" version_minor=\"3", whole, status::ProjectFileNewerMinor, S_OK},
      {"0\" version_minor=\"9", whole, S_OK, S_OK},
      {"2\" version_minor=\"0", whole, status::ProjectFileNewerMajor, status::ProjectFileNewerMajor},
      // A newer major version is refused as such even where it would not read.
      {"2\" version_minor=\"0", "<conditions id=\"_0x165\" type=\"XOR\"/></revero_project>",
       status::ProjectFileNewerMajor, status::ProjectFileNewerMajor},
      {"1\" version_minor=\"1", "<conditions id=\"_0x165\" type=\"XOR\"/></revero_project>",
       status::ProjectFileNewerMinor, status::ProjectFileUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.after);
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<revero_project version_major=\"" +
                              std::string(c.version) +
                              "\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x1\" number=\"7\">\r\n"
                              "<customer_info name=\"Kunde\"/>" +
                              c.after + "\r\n";
    const fs::path file = Write("version.kvo", bytes);
    std::string customer, number;
    EXPECT_EQ(Info(file, &customer, &number), c.info);
    // A newer minor version is a notice, not a refusal, so the customer and number must be filled
    // in as for S_OK. With a newer major version both stay empty, although the file holds them.
    const bool filled = c.info == S_OK || c.info == status::ProjectFileNewerMinor;
    EXPECT_EQ(customer, filled ? "Kunde" : "");
    EXPECT_EQ(number, filled ? "7" : "");
    ComPtr<IBasic> root = Open(file, c.open);
    if (root) {
      EXPECT_EQ(ChildNames(root.Get()), std::vector<std::string>{"a"});
    }
  }
}

TEST_F(XmlProjectTest, ActionsContainersGetBackTheTypeTheTextFormatGaveThem) {
  // A case program whose link holder is an actions container of type 203,
  // a case element holding its own link holder (as the shipped case
  // definition makes it; its MainType 1 must not make it a plain
  // container there), old and new conditional programs, a simple program.
  LONG counter = 1;
  // The first argument carries only a type, from which the lambda picks the class to create. Ids
  // are numbered in the order of the calls, and masking the type to its low byte keeps it from
  // spilling into the counter.
  auto make = [&](auto tag, const char* name, LONG type, LONG mainType) {
    using T = typename decltype(tag)::type;
    auto e = Element<T>(name, type, (counter++ << 8) | (type & 0xFF));
    e->SetMainType(mainType);
    return e;
  };
  using P = std::type_identity<CApplication>;
  using C = std::type_identity<CActions>;
  using F = std::type_identity<CSimple>;
  using E = std::type_identity<CEvents>;
  using K = std::type_identity<CCaseElement>;
  using V = std::type_identity<CCaseValue>;
  auto programs = make(F{}, "programmer", elem::TypePrograms, 0);
  auto caseProgram = make(P{}, "case", elem::TypeProgramCase, 0);
  auto holder = make(C{}, "holder", elem::TypeCaseLinkHolder, 0);
  auto linkInHolder = make(F{}, "variabel", elem::TypeGroup, 0);
  auto aCase = make(F{}, "tilfaelde", elem::TypeCase, 0);
  auto caseActions = make(C{}, "handlinger", elem::TypeActions, 1);
  auto caseElement = make(K{}, "valg", elem::TypeProgramCase, 0);
  auto ownHolder = make(C{}, "variabel", elem::TypeCaseLinkHolder, 1);
  auto ownLink = make(F{}, "variabel", elem::TypeGroup, 0);
  auto caseDefault = make(V{}, "ellers", elem::TypeActions, 5);
  auto defaultActions = make(C{}, "udfoer", elem::TypeActions, 1);
  auto oldConditional = make(P{}, "gammel", elem::TypeProgramConditional, 0);
  auto oldEvents = make(E{}, "haendelser", elem::TypeEvents, 0);
  auto oldThen = make(C{}, "saa", elem::TypeCaseLinkHolder, 0);
  auto oldElse = make(C{}, "ellers", elem::TypeActions, 0);
  auto newConditional = make(P{}, "ny", elem::TypeProgramConditional, 0);
  auto newThen = make(C{}, "saa", elem::TypeActions, 1);
  auto newElse = make(C{}, "ellers", elem::TypeActions, 0);
  auto simple = make(P{}, "simpel", elem::TypeProgramSimple, 0);
  auto simpleActions = make(C{}, "handlinger", elem::TypeActions, 0);
  auto project = ProjectWith({programs.Get()});
  // The tree is put together after all the elements exist, so ids follow the order of creation
  // while the document follows the order of insertion. The two need not agree.
  for (IBasic* p : {caseProgram->Self(), caseElement->Self(), oldConditional->Self(), newConditional->Self(),
                    simple->Self()})
    programs->InsertChild(p, nullptr);
  for (IBasic* c : {ownHolder->Self(), caseDefault->Self()}) caseElement->InsertChild(c, nullptr);
  ownHolder->InsertChild(ownLink->Self(), nullptr);
  caseDefault->InsertChild(defaultActions->Self(), nullptr);
  caseProgram->InsertChild(holder->Self(), nullptr);
  holder->InsertChild(linkInHolder->Self(), nullptr);
  caseProgram->InsertChild(aCase->Self(), nullptr);
  aCase->InsertChild(caseActions->Self(), nullptr);
  // The old and the new conditional differ in what they hold. The old one has an events container
  // before its actions, and its first actions container has main type 0. The new one has no
  // events, and its first actions container has main type 1. Only the old one's is expected to
  // come back as a link holder.
  for (IBasic* c : {oldEvents->Self(), oldThen->Self(), oldElse->Self()}) oldConditional->InsertChild(c, nullptr);
  for (IBasic* c : {newThen->Self(), newElse->Self()}) newConditional->InsertChild(c, nullptr);
  simple->InsertChild(simpleActions->Self(), nullptr);

  const std::string bytes = Save(project->Self(), "types.kvo");
  EXPECT_EQ(bytes.find("203"), std::string::npos);  // the document cannot say it
  ComPtr<IBasic> read = Open(dir_ / "types.kvo");
  ASSERT_TRUE(read);
  // The document does not contain the type, so the trees can only agree if the reader works it out
  // from where each container stands and what is around it.
  EXPECT_EQ(BelowRoot(read.Get()), BelowRoot(project->Self()));
}

TEST_F(XmlProjectTest, AClassChoosesItsTagByItsOwnData) {
  // The system event: the tag row is chosen by the Value, and a Value
  // without a row leaves the element out of the document.
  std::vector<ComPtr<kvo::server::CSysEvent>> events;
  auto project = ProjectWith({});
  LONG counter = 1;
  // The first two values each open a tag and give it its defaults, so their lines hold only the
  // id. "MSB" and "POWERUP" share those tags and must write their name and the attribute that
  // differs. The unknown value stands between them, with counter 4, to show that leaving it out
  // does not disturb its neighbours.
  for (const char* value : {"MSA", "POWERDOWN", "MSB", "STRANGE", "POWERUP"}) {
    auto e = Element<kvo::server::CSysEvent>(value, elem::TypeEvent, (counter++ << 8) | 0xC8);
    e->SetValueText(value);
    project->InsertChild(e->Self(), nullptr);
    events.push_back(e);
  }
  const std::string bytes = Save(project->Self(), "events.kvo", status::ProjectFileIncomplete);
  // The four lines are searched as one piece. That proves nothing stands where the element with id
  // 0x4c8 would have been.
  EXPECT_NE(bytes.find("\r\n   <event_modeselect id=\"_0x1c8\"/>\r\n   <event_power id=\"_0x2c8\"/>\r\n"
                       "   <event_modeselect id=\"_0x3c8\" name=\"MSB\" mode=\"B\"/>\r\n"
                       "   <event_power id=\"_0x5c8\" name=\"POWERUP\" type=\"UP\"/>\r\n"),
            std::string::npos);
  ComPtr<IBasic> read = Open(dir_ / "events.kvo");
  ASSERT_TRUE(read);
  std::vector<std::string> values;
  // No attribute holds the value itself. It has to be rebuilt from the tag together with mode or
  // type, and for the first element of each tag that attribute comes from the declaration.
  for (const auto& e : Children(read.Get())) values.push_back(kvo::server::AsBasic(e.Get())->Value());
  EXPECT_EQ(values, (std::vector<std::string>{"MSA", "POWERDOWN", "MSB", "POWERUP"}));
}

TEST_F(XmlProjectTest, AConditionsContainerWithoutALogicIsDeclaredWithOneAndReadsBackWithOne) {
  using kvo::server::CConditions;
  auto logicOf = [](IBasic* e) {
    LONG m = 0;
    e->get_MainType(&m);
    return m;
  };
  // The first container written declares the default: it has no logic.
  auto none = Element<CConditions>("ingen", elem::TypeConditions, 0x165);
  // Main type -1 stands for no logic, 0 for AND and 1 for OR. A default of an enumerated attribute
  // must be one of the listed values, so the writer cannot declare an empty one for this
  // container. It declares AND, and after a round trip the -1 has become 0.
  none->SetMainType(-1);
  auto orLogic = Element<CConditions>("eller", elem::TypeConditions, 0x265);
  orLogic->SetMainType(1);
  auto project = ProjectWith({none.Get(), orLogic.Get()});
  const std::string bytes = Save(project->Self(), "none.kvo");  // valid by its own declarations
  EXPECT_NE(bytes.find(" type (AND | OR) \"AND\">"), std::string::npos) << LineWith(bytes, "(AND | OR)");
  ComPtr<IBasic> read = Open(dir_ / "none.kvo");
  ASSERT_TRUE(read);
  const auto top = Children(read.Get());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(logicOf(top[0].Get()), 0);
  EXPECT_EQ(logicOf(top[1].Get()), 1);

  // Without a declaration, or with the empty default earlier versions
  // declared, a container that names no logic reads back as AND.
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
  const std::string root =
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x9\">"
      "<conditions id=\"_0x165\"/></revero_project>\r\n";
  const std::string emptyDefault =
      "<!DOCTYPE revero_project [\r\n   <!ELEMENT conditions ANY>\r\n"
      "   <!ATTLIST conditions id ID #REQUIRED\r\n                  type (AND | OR) \"\">\r\n]>\r\n";
  // These documents are only opened, not validated: the second one declares a default that is not
  // in its own list, which a validating parser would reject. The reader must take both, and both
  // give 0.
  for (const std::string& doc : {prolog + root, prolog + emptyDefault + root}) {
    ComPtr<IBasic> r = Open(Write("old.kvo", doc));
    ASSERT_TRUE(r);
    ASSERT_EQ(Children(r.Get()).size(), 1u);
    EXPECT_EQ(logicOf(Children(r.Get())[0].Get()), 0);
  }
}

TEST_F(XmlProjectTest, ADuplicateIdIsReplacedWhenReadSoLinksResolveAlikeEveryTime) {
  const Lines doc = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x1\">",
      "<group id=\"_0x132\" name=\"a\"/>",
      "<group id=\"_0x132\" name=\"b\"/>",
      "<group id=\"_0x232\" name=\"c\"/>",
      "<action id=\"_0x3ca\" name=\"l\" link1=\"_0x132\"/>",
      "</revero_project>",
  };
  std::vector<std::string> traces;
  // The hook is set just around the read, so the count below covers this one file. It refers to a
  // local vector and is removed before the first assertion, because a failing assertion returns
  // from the test and would leave the hook pointing at a dead object.
  kvo::sys::SetTraceHook([&](const std::string& m) { traces.push_back(m); });
  ComPtr<IBasic> read = Open(Write("dup.kvo", Crlf(doc)));
  kvo::sys::SetTraceHook(nullptr);
  ASSERT_TRUE(read);
  const auto top = Children(read.Get());
  ASSERT_EQ(top.size(), 4u);
  std::set<LONG> ids;
  for (const auto& e : top) {
    LONG id = 0;
    QueryAs<IIdent>(e.Get())->GetID(&id);
    ids.insert(id);
  }
  // The last unique id in the file is 1, although counters 2 and 3 are also in use. Simply
  // counting on from it would give the second group 0x232, which c already has; four distinct ids
  // show that the replacement avoids those taken.
  EXPECT_EQ(ids.size(), 4u);
  LONG first = 0;
  QueryAs<IIdent>(top[0].Get())->GetID(&first);
  EXPECT_EQ(first, 0x132);  // the first keeps its id and its links
  ComPtr<IBasic> link;
  top[3]->get_Link(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), top[0].Get());
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("_0x132"), std::string::npos) << traces[0];

  // Saved, the document is valid and reads back the same.
  Save(read.Get(), "dup-saved.kvo");
  ComPtr<IBasic> again = Open(dir_ / "dup-saved.kvo");
  ASSERT_TRUE(again);
  EXPECT_EQ(BelowRoot(again.Get()), BelowRoot(read.Get()));
}

TEST_F(XmlProjectTest, IdentifiersThatShareTheirCounterOrDifferOnlyFarAboveItStillResolve) {
  // The same counter under two classes, and counters apart by multiples of
  // any table's size: each link finds its own element.
  const Lines doc = GroupsDocument({
      "<group id=\"_0x132\" name=\"a\"/>",
      "<group id=\"_0x10000132\" name=\"b\"/>",
      "<group id=\"_0x20000132\" name=\"c\"/>",
      "<group id=\"_0x80000132\" name=\"d\"/>",
      "<action id=\"_0x1ca\" link1=\"_0x132\" link2=\"_0x80000132\"/>",
      "<action id=\"_0x100001ca\" link1=\"_0x10000132\" link2=\"_0x1ca\"/>",
      "<action id=\"_0x200001ca\" link1=\"_0x20000132\" link2=\"_0x100001ca\"/>",
  });
  ComPtr<IBasic> read = Open(Write("ids.kvo", Crlf(doc)));
  ASSERT_TRUE(read);
  const auto top = Children(read.Get());
  ASSERT_EQ(top.size(), 7u);
  // Each row gives positions among the project's children: the action at 4 links to the groups at
  // 0 and 3, the one at 5 to the group at 1 and the action at 4, and the one at 6 to the group at
  // 2 and the action at 5.
  const struct {
    std::size_t action, link1, link2;
  } links[] = {{4, 0, 3}, {5, 1, 4}, {6, 2, 5}};
  for (const auto& l : links) {
    ComPtr<IBasic> l1, l2;
    top[l.action]->get_Link(l1.ReleaseAndGetAddressOf());
    top[l.action]->get_Link2(l2.ReleaseAndGetAddressOf());
    EXPECT_EQ(l1.Get(), top[l.link1].Get()) << l.action;
    EXPECT_EQ(l2.Get(), top[l.link2].Get()) << l.action;
  }
}

TEST_F(XmlProjectTest, AProjectInsideTheProjectIsNoElementOfIt) {
  // Its version does not decide the file's, its header data does not
  // replace the root's, and what it holds attaches to the element around it.
  const Lines doc = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" last_unique_id=\"_0x9\">",
      "<customer_info name=\"Kunde\"/>",
      "<group id=\"_0x132\" name=\"a\">",
      "<revero_project version_major=\"2\" version_minor=\"0\"><customer_info name=\"Anden\"/>"
      "<group id=\"_0x232\" name=\"b\"/></revero_project>",
      "</group>",
      "<group id=\"_0x332\" name=\"c\"/>",
      "</revero_project>",
  };
  const fs::path file = Write("nested-project.kvo", Crlf(doc));
  std::string customer;
  // The inner project claims major version 2, which would make the whole file refused if it
  // counted. S_OK together with the outer customer's name shows that only the root's version and
  // header are used.
  EXPECT_EQ(Info(file, &customer), S_OK);
  EXPECT_EQ(customer, "Kunde");
  ComPtr<IBasic> read = Open(file);
  ASSERT_TRUE(read);
  // Group b was inside the inner project and ends up under a, as with an unknown tag. Nothing in
  // the tree stands for the inner project itself.
  EXPECT_EQ(ChildNames(read.Get()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ChildNames(Children(read.Get())[0].Get()), std::vector<std::string>{"b"});
  // Saving and reading the information again shows that the outer customer is also the one kept in
  // the tree, since the second file is written from the tree and not from the original text.
  Save(read.Get(), "nested-saved.kvo");
  EXPECT_EQ(Info(dir_ / "nested-saved.kvo", &customer), S_OK);
  EXPECT_EQ(customer, "Kunde");
}
