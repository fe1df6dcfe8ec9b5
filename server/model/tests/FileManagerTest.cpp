// The file manager and the text format: records written from trees and
// read back, header values, the record operations, and files built byte
// by byte as files in the field are written, whole and damaged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "StoredElements.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CFileManager;
using kvo::server::CProject;
namespace elem = kvo::elem;
namespace status = kvo::status;
namespace fs = std::filesystem;

namespace {

// Two ways into a Bstr: A takes single-byte text, so a letter such as \xF8 can be written
// directly, while P takes a path as UTF-8. Mixing them up garbles every character beyond ASCII.
Bstr A(const std::string& ansi) { return Bstr::FromAnsi(ansi); }
Bstr P(const fs::path& path) { return Bstr::FromUtf8(path.string()); }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps CR LF and single line feeds exactly as given, which the byte comparisons
  // below rely on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
// A file that cannot be read gives a marker text, not an empty one, so a test that expects an
// empty file fails when the file is missing.
std::string ReadBytes(const fs::path& path) { return kvo::sys::ReadFile(path).value_or("<unreadable>"); }

// Reads one value from the header of the current record. The result code is handed out only when
// asked for, since a missing tag otherwise looks the same as an empty value.
std::string Info(CFileManager* fm, const std::string& tag, HRESULT* hr = nullptr) {
  Bstr v;
  const HRESULT r = fm->GetInfoString(A(tag).Get(), v.Out());
  if (hr) *hr = r;
  return v.Ansi();
}

// The "$" and a GUID of 38 characters with its braces make a class line of 39 characters, the
// length ClassLineAt looks for.
std::string ClassLineOf(REFCLSID clsid) { return "$" + GuidToString(clsid); }
const std::string kSimpleLine = ClassLineOf(kvo::server::CLSID_Simple);
const std::string kProjectLine = ClassLineOf(kvo::server::CLSID_Project);

using Lines = std::vector<std::string>;

// A folder's block as files in the field hold it (record version 2).
Lines FolderBlock(int parent, int prev, const std::string& text, LONG type, LONG id) {
  // Fifteen lines: parent, previous sibling, class, record version, then the fields from the text
  // to the id. Parent and previous are element numbers within the record, counted from 0, with -1
  // for none. Tests change single fields by their place, such as 8 for the note, 9 for the type
  // and 11 for the flags.
  return {std::to_string(parent), std::to_string(prev), kSimpleLine, "2", text, "", "", "", "",
          std::to_string(type), "0", "0", "0", "0", std::to_string(id)};
}

// A project root's block of a record version from 1 to 4.
Lines ProjectBlock(int version) {
  // Version 1 has 14 lines, version 2 adds the id and the counter for 16, and versions 3 and 4 add
  // two project ids for 18. All the fields are written whatever the reader then makes of them.
  Lines b = {"-1", "-1", kProjectLine, std::to_string(version), "200405060708", "", "20040506070809", "",
             "P-17|Tegning 3", "81", "0", "0", "0", "0"};
  if (version >= 2) b.insert(b.end(), {"337", "4"});  // element id 0x151, counter
  if (version >= 3) b.insert(b.end(), {"67438087", "67438088"});  // project ids 0x04050607, 0x04050608
  return b;
}

const std::string kProjectHeader =
    "<PROJECT APPVERSION=|1030| CUSTOMER=|Hansen & S\xF8n| CASEID=|P-17| LASTCHANGE=|20040506070809|>";

// A project record: root, "Stue" with "Lys" below it, then "Køkken".
Lines ProjectRecord(int version, const std::string& header = kProjectHeader) {
  // The elements are numbered 0 root, 1 "Stue", 2 "Lys" and 3 "Køkken", so the last has parent 0
  // and previous sibling 1. The ids hold a running number above the type: 0x232 is number 2 with
  // type 50. Number 4 is the highest, matching the counter in the project block.
  Lines l = {header};
  auto add = [&](const Lines& b) { l.insert(l.end(), b.begin(), b.end()); };
  add(ProjectBlock(version));
  add(FolderBlock(0, -1, "Stue", 50, 0x232));
  add(FolderBlock(1, -1, "Lys", 10, 0x30A));
  add(FolderBlock(0, 1, "K\xF8kken", 50, 0x432));
  l.push_back("</PROJECT>");
  return l;
}

// The line of the n-th class line (from 0) of a line list.
std::size_t ClassLineAt(const Lines& l, int n) {
  // The length test keeps a text such as "$Pris" from counting as a class line, and n goes down
  // only on a real one. With fewer class lines than asked for the result is l.size(), which tests
  // use to check how many elements a record holds.
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i].size() == 39 && l[i][0] == '$' && n-- == 0) return i;
  }
  return l.size();
}

// Gives null when the element is not a project, so callers check the result before using it.
CProject* ProjectOf(IBasic* e) { return dynamic_cast<CProject*>(kvo::server::AsBasic(e)); }

// The element must be a project, as the interface pointer is used unchecked. Any number but 1 or 2
// leaves the id at 0.
LONG ProjectId(IBasic* e, int which) {
  LONG id = 0;
  auto project = QueryAs<IProject>(e);
  if (which == 1) project->GetProjectId(&id);
  if (which == 2) project->GetProjectId2(&id);
  return id;
}

LONG IdOf(IBasic* e) {
  LONG id = 0;
  QueryAs<IIdent>(e)->GetID(&id);
  return id;
}

// Gives each test its own folder and counts the live elements before and after it. A reference
// leaked on any path, including a failed read, therefore fails the test that leaked it.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = LiveElements(); }
  // The local pointers of the test body are already gone here, so any surplus over the baseline is
  // an element that somebody still holds.
  void TearDown() override { EXPECT_EQ(LiveElements(), baseline_) << "elements were left behind"; }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    WriteBytes(p, bytes);
    return p;
  }
  // A file manager holding the file's lines.
  ComPtr<CFileManager> Opened(const fs::path& path) {
    // A failed Open is reported but the manager is returned all the same, so the test goes on with
    // whatever lines it has.
    auto fm = MakeObject<CFileManager>();
    EXPECT_EQ(fm->Open(P(path).Get()), S_OK) << path;
    return fm;
  }

  StoredClasses classes_;
  kvo::testing::TempDir dir_{"kvo-fm"};
  int baseline_ = 0;
};

// A tree of every element layer with the texts the line format cannot
// carry as they are.
ComPtr<IBasic> SampleTree() {
  // The tree is root over room and empty, room over lys, fem and cond, and lys over link. Written
  // parents first, link comes before the fem and cond it points to, while cond comes after its
  // target lys, so links in both directions are covered.
  auto root = MakeObject<StoredFolder>();
  root->SetText("Projekt");
  root->SetType(elem::TypeGroup);
  auto room = MakeObject<StoredFolder>();
  room->SetText("K\xF8kken");
  room->put_DefaultText(A("Rum").Get());
  room->SetFlag(elem::FlagPrependDefaultText);
  // Holds both kinds of line break, CR LF and a single LF. Each must come back as it was, though
  // the file itself ends every line with CR LF.
  room->put_Note(A("linje 1\r\nlinje 2\nlinje 3").Get());
  room->put_HelpID(4711);
  room->put_Icon(3);
  room->SetID(0x232);
  auto lys = MakeObject<StoredValue>();
  // A leading "$" looks like a class line and the "<" used for fem like a header or closing line,
  // so neither may stand at the start of a line unescaped.
  lys->SetText("$Pris");
  lys->SetType(elem::TypeInteger);
  lys->put_Value(A("1").Get());
  lys->put_IniString(A("|0|100|").Get());
  lys->SetMainType(1);
  auto fem = MakeObject<StoredValue>();
  fem->SetText("<b>fed</b>");
  fem->SetType(elem::TypeInteger);
  fem->put_Note(A("\x1B" "escape first | and \xA4").Get());
  auto cond = MakeObject<StoredLogic>();
  cond->SetText("%P er sand");
  cond->SetType(elem::TypeCondition);
  // The top bit makes this value negative as a LONG, so the round trip also covers a flags field
  // with a sign.
  cond->put_flags(static_cast<LONG>(0x80000201u));
  auto link = MakeObject<StoredLink>();
  link->SetText(" spaces ");
  link->SetType(elem::TypeLinkInResource);
  // An element with nothing but empty texts shows that blank lines are kept as fields and not
  // skipped.
  auto empty = MakeObject<StoredFolder>();  // every text empty

  root->InsertChild(room.Get(), nullptr);
  room->InsertChild(lys.Get(), nullptr);
  room->InsertChild(fem.Get(), nullptr);
  room->InsertChild(cond.Get(), nullptr);
  lys->InsertChild(link.Get(), nullptr);
  root->InsertChild(empty.Get(), nullptr);
  cond->put_Link(lys.Get());  // backwards
  cond->put_Link2(fem.Get());
  link->put_Link2(fem.Get());  // forwards, and inside the tree
  link->put_Link(cond.Get());
  // The returned pointer keeps the root alive after the local ones are released, and the tree
  // holds the rest.
  return ComPtr<IBasic>(root->Self());
}

}  // namespace

TEST_F(FileManagerTest, OneElementRecordIsSixLinesAroundItsFields) {
  auto e = MakeObject<StoredFolder>();
  e->SetText("Lys");
  e->SetType(10);
  auto fm = MakeObject<CFileManager>();
  // The closing line takes only the first word of the header: "COPY TYPE=|10|" ends with
  // "</COPY>".
  ASSERT_EQ(fm->StoreElement(e->Self(), A("COPY TYPE=|10|").Get()), S_OK);
  EXPECT_EQ(fm->Lines(), (Lines{"<COPY TYPE=|10|>", "-1", "-1", kSimpleLine, "2", "Lys", "", "", "", "", "10", "0",
                                "0", "0", "0", "-1", "</COPY>"}));
  EXPECT_EQ(fm->CurrentRecord(), 0);
  ASSERT_EQ(fm->StoreElement(e->Self(), A("FB").Get()), S_OK);
  EXPECT_EQ(fm->CurrentRecord(), 17);  // the new record is current
}

TEST_F(FileManagerTest, TreeStoredSavedReopenedAndStoredAgainIsTheSame) {
  const fs::path first = dir_ / "first.kvoclp", second = dir_ / "second.kvoclp";
  std::string dump;
  {
    // The tree and the first manager live only in this block, so the copy compared below can come
    // from nothing but the file.
    ComPtr<IBasic> tree = SampleTree();
    dump = DumpTree(tree.Get());
    auto fm = MakeObject<CFileManager>();
    ASSERT_EQ(fm->StoreElement(tree.Get(), A("COPY").Get()), S_OK);
    ASSERT_EQ(fm->Save(P(first).Get()), S_OK);
  }
  const std::string bytes = ReadBytes(first);
  // Only the texts that would break the lines are escaped; the others are
  // the same bytes, CR LF after every line.
  EXPECT_NE(bytes.find("\r\nK\xF8kken\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\n spaces \r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\n%P er sand\r\n"), std::string::npos);
  // These three texts must not appear raw: the first two would be taken for structure and the line
  // break in the third would split one field into two.
  EXPECT_EQ(bytes.find("\r\n$Pris"), std::string::npos);
  EXPECT_EQ(bytes.find("\r\n<b>"), std::string::npos);
  EXPECT_EQ(bytes.find("linje 1\r\n"), std::string::npos);
  // Checks the pairing from both sides, so neither a single CR nor a single LF can get through,
  // including one from inside a note.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      EXPECT_EQ(bytes[i + 1], '\n') << "at " << i;
    }
    if (bytes[i] == '\n') {
      EXPECT_EQ(bytes[i - 1], '\r') << "at " << i;
    }
  }
  {
    auto fm = Opened(first);
    ComPtr<IBasic> copy;
    ASSERT_EQ(fm->CreateElement(0, copy.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_EQ(DumpTree(copy.Get()), dump);
    auto again = MakeObject<CFileManager>();
    // Storing the copy again and comparing the bytes also catches differences that the dump does
    // not show, such as the order of elements or a changed escape.
    ASSERT_EQ(again->StoreElement(copy.Get(), A("COPY").Get()), S_OK);
    ASSERT_EQ(again->Save(P(second).Get()), S_OK);
  }
  EXPECT_EQ(ReadBytes(second), bytes);
}

// The link element L is dropped because its far end is outside the folder, and "under L" goes with
// it because its parent is then missing from the record. B only refers to the outside element, so
// B stays and loses the reference.
TEST_F(FileManagerTest, LinksLeadingOutOfTheStoredTreeStayBehindWithWhatHangsBelowThem) {
  auto outside = MakeObject<StoredValue>();
  outside->SetText("ude");
  auto folder = MakeObject<StoredFolder>();
  folder->SetText("F");
  auto a = MakeObject<StoredFolder>();
  a->SetText("A");
  auto link = MakeObject<StoredLink>();
  link->SetText("L");
  link->SetType(elem::TypeLinkOutResource);
  link->put_Link2(outside->Self());
  auto below = MakeObject<StoredFolder>();
  below->SetText("under L");
  auto b = MakeObject<StoredLogic>();
  b->SetText("B");
  b->put_Link(outside->Self());  // a reference, not a link element: it stays, as null
  folder->InsertChild(a->Self(), nullptr);
  // The link is placed between A and B on purpose: leaving it out takes away B's previous sibling,
  // and the record must still hold together.
  folder->InsertChild(link->Self(), nullptr);
  folder->InsertChild(b->Self(), nullptr);
  link->InsertChild(below->Self(), nullptr);

  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElement(folder->Self(), A("COPY").Get()), S_OK);
  ComPtr<IBasic> copy;
  ASSERT_EQ(fm->CreateElement(0, copy.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ChildNames(copy.Get()), (std::vector<std::string>{"A", "B"}));
  ComPtr<IBasic> first, copiedB, target;
  copy->get_Child(first.ReleaseAndGetAddressOf());
  first->get_Sibling(copiedB.ReleaseAndGetAddressOf());
  copiedB->get_Link(target.ReleaseAndGetAddressOf());
  EXPECT_FALSE(target);
  // B's previous sibling was left out: B is stored as a child of F
  // without one, and is appended after A when read.
  const auto& l = fm->Lines();
  const std::size_t bClass = ClassLineAt(l, 2);
  EXPECT_EQ(l[bClass - 2], "0");
  EXPECT_EQ(l[bClass - 1], "-1");
  EXPECT_EQ(ClassLineAt(l, 3), l.size());  // three elements: F, A, B

  // The link itself, stored on its own, is kept; its far end is not.
  ASSERT_EQ(fm->StoreElement(link->Self(), A("COPY").Get()), S_OK);
  ComPtr<IBasic> alone, far;
  ASSERT_EQ(fm->CreateElement(fm->CurrentRecord(), alone.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(alone.Get()), "L");
  EXPECT_EQ(ChildNames(alone.Get()), (std::vector<std::string>{"under L"}));
  alone->get_Link2(far.ReleaseAndGetAddressOf());
  EXPECT_FALSE(far);
}

TEST_F(FileManagerTest, HeaderValuesAreSetReplacedAndRemovedByExactTag) {
  auto e = MakeObject<StoredFolder>();
  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElement(e->Self(), A("COPY").Get()), S_OK);
  // The header calls work on the current record, which is the one just stored.
  ASSERT_EQ(fm->SetInfoLong(A("TYPE").Get(), 10), S_OK);
  ASSERT_EQ(fm->SetInfoString(A("CASEID").Get(), A("7").Get()), S_OK);
  ASSERT_EQ(fm->SetInfoString(A("CASE").Get(), A("x").Get()), S_OK);  // not a prefix of CASEID
  EXPECT_EQ(fm->Lines()[0], "<COPY TYPE=|10| CASEID=|7| CASE=|x|>");
  ASSERT_EQ(fm->SetInfoLong(A("TYPE").Get(), -12), S_OK);  // replaced, moved to the end
  EXPECT_EQ(fm->Lines()[0], "<COPY CASEID=|7| CASE=|x| TYPE=|-12|>");
  ASSERT_EQ(fm->SetInfoString(A("CASE").Get(), A("y").Get()), S_OK);
  EXPECT_EQ(fm->Lines()[0], "<COPY CASEID=|7| TYPE=|-12| CASE=|y|>");
  EXPECT_EQ(Info(fm.Get(), "CASEID"), "7");
  // The tag "ALL" gives the whole header without its angle brackets, in the form that StoreElement
  // takes as its second argument.
  EXPECT_EQ(Info(fm.Get(), "ALL"), "COPY CASEID=|7| TYPE=|-12| CASE=|y|");
  LONG n = 0;
  ASSERT_EQ(fm->GetInfoLong(A("TYPE").Get(), &n), S_OK);
  EXPECT_EQ(n, -12);
  // The call must change this S_OK to E_FAIL; the empty text alone would not tell a missing tag
  // from an empty value.
  HRESULT hr = S_OK;
  EXPECT_EQ(Info(fm.Get(), "TEXT", &hr), "");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(fm->GetInfoLong(A("CASE").Get(), &n), E_FAIL);  // "y" is no number
  EXPECT_EQ(fm->GetInfoLong(A("TYP").Get(), &n), E_FAIL);

  // Values that would break the header read back as they were given.
  const std::string hard[] = {"a|b", "x > y", "</COPY>", "to\r\nlinjer", "\x1B" "p", "S\xF8ren's"};
  // Each value replaces the previous one under the same tag. CASE is read again every time to show
  // that no part of the new value spilled over into its neighbour.
  for (const auto& v : hard) {
    ASSERT_EQ(fm->SetInfoString(A("TEXT").Get(), A(v).Get()), S_OK);
    EXPECT_EQ(Info(fm.Get(), "TEXT"), v);
    EXPECT_EQ(Info(fm.Get(), "CASE"), "y");
  }
  // A record stored with the "ALL" header carries every value over.
  const std::string all = Info(fm.Get(), "ALL");
  ASSERT_EQ(fm->StoreElement(e->Self(), A(all).Get()), S_OK);
  EXPECT_EQ(fm->CurrentRecord(), 17);
  EXPECT_EQ(Info(fm.Get(), "TEXT"), "S\xF8ren's");
  EXPECT_EQ(fm->Lines().back(), "</COPY>");

  const fs::path file = dir_ / "clip.kvoclp";
  ASSERT_EQ(fm->Save(P(file).Get()), S_OK);
  auto back = Opened(file);
  LONG pos = 1;
  ASSERT_EQ(back->Find(A("COPY").Get(), &pos), S_OK);  // the value with "</" is no closing line
  EXPECT_EQ(pos, 17);
  EXPECT_EQ(Info(back.Get(), "TEXT"), "S\xF8ren's");
}

TEST_F(FileManagerTest, RecordsAreFoundDeletedAndFilesOpenedAppendedAndEmptied) {
  const Lines fb1 = {"<FB TEXT=|Lys|>", "-1", "-1", kSimpleLine, "1", "a", "", "", "", "", "40", "0", "0", "0", "0",
                     "</FB>"};
  Lines fl = fb1;
  fl.front() = "<FL>";
  fl.back() = "</FL>";
  Lines fb2 = fb1;
  fb2.front() = "<FBX TEXT=|Varme|>";
  fb2.back() = "</FBX>";
  Lines all = fb1;
  all.insert(all.end(), fl.begin(), fl.end());
  all.insert(all.end(), fb2.begin(), fb2.end());
  const fs::path file = Write("Mine.lib.kvb", Crlf(all));

  auto fm = Opened(file);
  LONG pos = 0;
  ASSERT_EQ(fm->Find(A("FB").Get(), &pos), S_OK);
  EXPECT_EQ(pos, 0);
  // The search goes forward from the given line and includes it, so 1 skips the first record. The
  // tag is matched as a beginning, unlike the header values, which need the exact tag.
  pos = 1;
  ASSERT_EQ(fm->Find(A("FB").Get(), &pos), S_OK);  // "FBX" begins with "FB"
  EXPECT_EQ(pos, 32);
  EXPECT_EQ(Info(fm.Get(), "TEXT"), "Varme");
  pos = 33;
  EXPECT_EQ(fm->Find(A("FB").Get(), &pos), E_FAIL);
  EXPECT_EQ(pos, -1);
  pos = -2;
  EXPECT_EQ(fm->Find(A("FB").Get(), &pos), E_FAIL);
  // The short name ends at the first dot, not at the last: "Mine.lib.kvb" gives "Mine".
  Bstr shortName;
  fm->GetShortFileName(shortName.Out());
  EXPECT_EQ(shortName.Ansi(), "Mine");

  EXPECT_EQ(fm->DeleteElement(1), E_FAIL);  // not an opening line
  ASSERT_EQ(fm->DeleteElement(16), S_OK);   // the FL record
  EXPECT_EQ(fm->Lines().size(), 32u);
  EXPECT_EQ(fm->Lines()[16], "<FBX TEXT=|Varme|>");

  // Open appends; Close forgets lines and name; Refresh reads the file again.
  ASSERT_EQ(fm->Open(P(file).Get()), S_OK);
  EXPECT_EQ(fm->Lines().size(), 32u + 48u);
  ASSERT_EQ(fm->Refresh(), S_OK);
  EXPECT_EQ(fm->Lines(), all);
  ASSERT_EQ(fm->Close(), S_OK);
  EXPECT_TRUE(fm->Lines().empty());
  // Refresh needs the name of the file, which Close has dropped.
  EXPECT_EQ(fm->Refresh(), E_FAIL);
  EXPECT_EQ(fm->Open(P(dir_ / "missing.kvb").Get()), E_FAIL);
  EXPECT_EQ(fm->Open(nullptr), E_FAIL);

  auto emptied = Opened(file);
  Lines cut = fb1;
  cut.pop_back();
  emptied->Close();
  ASSERT_EQ(emptied->Open(P(Write("cut.kvb", Crlf(cut))).Get()), S_OK);
  EXPECT_EQ(emptied->DeleteElement(0), E_FAIL);  // no end to the record
  // Empty works on the file itself, not just on the lines in memory. The file stays, with no
  // content.
  ASSERT_EQ(emptied->Empty(), S_OK);
  EXPECT_EQ(ReadBytes(dir_ / "cut.kvb"), "");
}

TEST_F(FileManagerTest, SaveNeverLeavesAHalfWrittenFile) {
  auto e = MakeObject<StoredFolder>();
  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElement(e->Self(), A("COPY").Get()), S_OK);
  // Null means the manager's own file name, and lines that came from StoreElement have none yet.
  EXPECT_EQ(fm->Save(nullptr), E_FAIL);  // no name to save to
  EXPECT_EQ(fm->Save(P(dir_ / "no such folder" / "x.kvoclp").Get()), E_FAIL);
  EXPECT_EQ(fm->Lines().size(), 17u);  // the lines stay
  // A folder in the way of the file is not replaced.
  fs::create_directory(dir_ / "taken");
  // The file inside makes the folder one that must survive. If the save removed or replaced it,
  // "keep" would be gone.
  WriteBytes(dir_ / "taken" / "inside", "keep");
  EXPECT_EQ(fm->Save(P(dir_ / "taken").Get()), E_FAIL);
  EXPECT_EQ(ReadBytes(dir_ / "taken" / "inside"), "keep");
  // A good save replaces the old content and leaves nothing else behind.
  const fs::path file = Write("clip.kvoclp", "old content");
  ASSERT_EQ(fm->Save(P(file).Get()), S_OK);
  EXPECT_EQ(ReadBytes(file).substr(0, 8), "<COPY>\r\n");
  // A temporary file left by this save or by the failed ones above would show up in the list. It
  // is sorted because a directory is read in no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.kvoclp", "taken"}));
  // Backslashes are separators and folders are found without case.
  fs::create_directory(dir_ / "upload");
  ASSERT_EQ(fm->Save(A(dir_.path().string() + "\\Upload\\download.kvo").Get()), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "upload" / "download.kvo"));
}

TEST_F(FileManagerTest, CheckVersionComparesTheAppVersionAsText) {
  struct Case {
    const char* header;
    bool passes;
  };
  // Only four-character texts from "1030" to "3999" pass. "10300" lies between the two as text and
  // is still refused, so the length counts as well as the order. The last case has the right
  // number under another tag.
  const Case cases[] = {
      {"<FB APPVERSION=|1030|>", true},  {"<FB APPVERSION=|3999|>", true}, {"<FB APPVERSION=|2000|>", true},
      {"<FB APPVERSION=|0999|>", false}, {"<FB APPVERSION=|4000|>", false}, {"<FB APPVERSION=|103|>", false},
      {"<FB APPVERSION=|10300|>", false}, {"<FB APPVERSION=|1029|>", false}, {"<FB TEXT=|1030|>", false},
  };
  for (const auto& c : cases) {
    auto fm = Opened(Write("v.kvb", Crlf({c.header, "</FB>"})));
    LONG result = -1;
    // The outcome is reported twice, as the result code and as 1 or 0, and the two must agree. The
    // -1 before the call shows that the result is also written on failure.
    EXPECT_EQ(fm->CheckVersion(&result), c.passes ? S_OK : E_FAIL) << c.header;
    EXPECT_EQ(result, c.passes ? 1 : 0) << c.header;
  }
}

TEST_F(FileManagerTest, OldSeparatorsAreConvertedPerRecordOrEverywhere) {
  const Lines lines = {"<FB TEXT='a'>", "x'y", "</FB>", "<FL TEXT='b'>", "</FL>"};
  auto fm = Opened(Write("old.kvb", Crlf(lines)));
  ASSERT_EQ(fm->Conv2newSep(3), S_OK);
  EXPECT_EQ(fm->Lines(), (Lines{"<FB TEXT='a'>", "x'y", "</FB>", "<FL TEXT=|b|>", "</FL>"}));
  EXPECT_EQ(fm->Conv2newSep(1), E_FAIL);
  ASSERT_EQ(fm->Conv2newSep(-1), S_OK);
  EXPECT_EQ(fm->Lines(), (Lines{"<FB TEXT=|a|>", "x|y", "</FB>", "<FL TEXT=|b|>", "</FL>"}));
  // A record without its closing line is left alone.
  auto open = Opened(Write("open.kvb", Crlf({"<FB TEXT='a'>", "x'y"})));
  EXPECT_EQ(open->Conv2newSep(0), E_FAIL);
  EXPECT_EQ(open->Lines()[1], "x'y");
  // So is one whose closing line is missing before the next record: the
  // next record's text keeps its apostrophes.
  const Lines damaged = {"<FB APPVERSION='1030'>", "x'y", "<FB APPVERSION=|3000|>", "N'64'", "</FB>"};
  auto next = Opened(Write("damaged.kvb", Crlf(damaged)));
  EXPECT_EQ(next->Conv2newSep(0), E_FAIL);
  EXPECT_EQ(next->Lines(), damaged);
}

TEST_F(FileManagerTest, ProjectRecordsOfEveryVersionRead) {
  // Fresh project identifiers are the day, hour, minute and second of now.
  kvo::sys::ManualClock clock({2026, 1, 2, 3, 4, 5, 0, 5});
  kvo::sys::SetClock(&clock);
  // Puts the system clock back even when an ASSERT leaves the test early. It is declared after the
  // clock, so it runs before the clock is destroyed.
  struct ClockBack {
    ~ClockBack() { kvo::sys::SetClock(nullptr); }
  } back;
  constexpr LONG kFresh = 0x02030405;
  struct Expect {
    int version;
    LONG id, counter, id1, id2;
  };
  // These are the values after a plain CreateElement. Version 1 has no id and leaves the rest at
  // 0. Version 2 gets fresh project ids. Version 3 keeps its id, but neither the counter 4 nor the
  // project ids in its lines are used. Version 4 takes everything as stored.
  const Expect cases[] = {
      {1, -1, 0, 0, 0},
      {2, 0x151, 4, kFresh, kFresh},
      {3, 0x151, 0, kFresh, kFresh},
      {4, 0x151, 4, 0x04050607, 0x04050608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string bytes = Crlf(ProjectRecord(c.version));
    const fs::path file = Write("v" + std::to_string(c.version) + ".kvo", bytes);
    auto fm = Opened(file);
    ComPtr<IBasic> root;
    ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
    CProject* project = ProjectOf(root.Get());
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->Text(), "200405060708");
    EXPECT_EQ(project->IniString(), "20040506070809");
    EXPECT_EQ(project->Note(), "P-17|Tegning 3");
    EXPECT_EQ(project->Type(), 81);
    EXPECT_EQ(project->RecordVersion(), c.version);
    EXPECT_EQ(project->Id(), c.id);
    EXPECT_EQ(project->UniqueIdCounter(), c.counter);
    EXPECT_EQ(ProjectId(root.Get(), 1), c.id1);
    EXPECT_EQ(ProjectId(root.Get(), 2), c.id2);
    EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"Stue", "K\xF8kken"}));
    ComPtr<IBasic> stue;
    root->get_Child(stue.ReleaseAndGetAddressOf());
    EXPECT_EQ(ChildNames(stue.Get()), (std::vector<std::string>{"Lys"}));
    EXPECT_EQ(IdOf(stue.Get()), 0x232);  // the stored ids stay
    // Written back (as a version 4 record when it was one), the file is the same bytes.
    if (c.version == 4) {
      auto again = MakeObject<CFileManager>();
      // The angle brackets are cut off the header because StoreElement adds its own.
      ASSERT_EQ(again->StoreElement(root.Get(), A(kProjectHeader.substr(1, kProjectHeader.size() - 2)).Get()),
                S_OK);
      ASSERT_EQ(again->Save(P(dir_ / "again.kvo").Get()), S_OK);
      EXPECT_EQ(ReadBytes(dir_ / "again.kvo"), bytes);
    }
    // Reading an older record must not rewrite the lines it came from, so every version saves to
    // the bytes it was opened with.
    ASSERT_EQ(fm->Save(P(dir_ / "back.kvo").Get()), S_OK);
    EXPECT_EQ(ReadBytes(dir_ / "back.kvo"), bytes);

    // Opened as a project, every element gets a fresh id of the project.
    auto opener = MakeObject<CFileManager>();
    ComPtr<IBasic> opened;
    ASSERT_EQ(opener->OpenEx(P(file).Get(), opened.ReleaseAndGetAddressOf()), S_OK);
    project = ProjectOf(opened.Get());
    ASSERT_NE(project, nullptr);
    // OpenEx numbers the elements anew in record order: the root is number 1 with type 81, giving
    // 0x151, and "Køkken" is number 4, which the counter ends on. This also gives the version 1
    // project an id. The project ids are fresh even for version 4, unlike with CreateElement.
    EXPECT_EQ(project->Id(), 0x151);
    EXPECT_EQ(project->UniqueIdCounter(), 4);
    EXPECT_EQ(ProjectId(opened.Get(), 1), kFresh);
    EXPECT_EQ(ProjectId(opened.Get(), 2), kFresh);
    ComPtr<IBasic> kitchen;
    opened->get_Child(stue.ReleaseAndGetAddressOf());
    stue->get_Sibling(kitchen.ReleaseAndGetAddressOf());
    EXPECT_EQ(IdOf(stue.Get()), (2 << 8) | 50);
    EXPECT_EQ(IdOf(kitchen.Get()), (4 << 8) | 50);

    T_ProjectFileInfo info;
    // The customer, the number and the time come from the CUSTOMER, CASEID and LASTCHANGE values
    // of the header. The two strings belong to the caller, who frees them below.
    ASSERT_EQ(opener->GetProjectFileInfo(P(file).Get(), &info), S_OK);
    EXPECT_EQ(BstrToAnsi(info.customername), "Hansen & S\xF8n");
    EXPECT_EQ(BstrToAnsi(info.projectnumber), "P-17");
    EXPECT_EQ(info.modified, kvo::com::DateFromParts(2004, 5, 6, 7, 8, 9).value());
    SysFreeString(info.customername);
    SysFreeString(info.projectnumber);
  }
}

TEST_F(FileManagerTest, ProjectHeadersDecideWhetherAFileOpens) {
  struct Case {
    std::string name;
    std::string bytes;
    HRESULT open, info;
  };
  const std::string v4 = Crlf(ProjectRecord(4));
  auto withHeader = [](const std::string& header) { return Crlf(ProjectRecord(4, header)); };
  // Projects open from version 1030 to 2000, a narrower range than CheckVersion accepts. The two
  // results differ only in the last two cases: the file information needs just the header, while
  // opening also needs a record with a project at its root.
  const Case cases[] = {
      {"apostrophes", withHeader("<PROJECT APPVERSION='1030' CUSTOMER='Jensen' LASTCHANGE='2004050607080'>"), S_OK,
       S_OK},
      {"version 2000", withHeader("<PROJECT APPVERSION=|2000|>"), S_OK, S_OK},
      {"version 2001", withHeader("<PROJECT APPVERSION=|2001|>"), status::ProjectFileBadVersion,
       status::ProjectFileBadVersion},
      {"version 1029", withHeader("<PROJECT APPVERSION=|1029|>"), status::ProjectFileBadVersion,
       status::ProjectFileBadVersion},
      {"no version", withHeader("<PROJECT CUSTOMER=|x|>"), status::ProjectFileUnknownFormat,
       status::ProjectFileUnknownFormat},
      {"byte-order mark", "\xEF\xBB\xBF" + v4, status::ProjectFileUnknownFormat, status::ProjectFileUnknownFormat},
      {"leading blank", " " + v4, status::ProjectFileUnknownFormat, status::ProjectFileUnknownFormat},
      {"empty file", "", status::ProjectFileUnknownFormat, status::ProjectFileUnknownFormat},
      {"a library", Crlf({"<FB APPVERSION=|1030|>", "</FB>"}), status::ProjectFileUnknownFormat,
       status::ProjectFileUnknownFormat},
      {"no elements", Crlf({"<PROJECT APPVERSION=|1030|>", "</PROJECT>"}), status::ProjectFileUnreadable, S_OK},
      {"a folder where the project belongs",
       Crlf({"<PROJECT APPVERSION=|1030|>", "-1", "-1", kSimpleLine, "2", "Stue", "", "", "", "", "50", "0", "0", "0",
             "0", "562", "</PROJECT>"}),
       status::ProjectFileUnreadable, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("p.kvo", c.bytes);
    auto fm = MakeObject<CFileManager>();
    // A pointer that is neither null nor valid shows that OpenEx clears it on failure instead of
    // leaving it alone.
    IBasic* root = reinterpret_cast<IBasic*>(1);
    EXPECT_EQ(fm->OpenEx(P(file).Get(), &root), c.open);
    if (c.open == S_OK) {
      ASSERT_NE(root, nullptr);
      // OpenEx hands over a reference. Without this release the project would still be alive when
      // the elements are counted at the end.
      root->Release();
    } else {
      EXPECT_EQ(root, nullptr);
    }
    T_ProjectFileInfo info;
    EXPECT_EQ(fm->GetProjectFileInfo(P(file).Get(), &info), c.info);
    if (c.name == "apostrophes") {
      EXPECT_EQ(BstrToAnsi(info.customername), "Jensen");
      // LASTCHANGE has 13 digits in this case, one short of a full date and time, so it reads as
      // zero while the file still opens.
      EXPECT_EQ(info.modified, 0.0);  // not 14 digits
    }
    // Both strings are freed after failures as well, so GetProjectFileInfo has to set them even
    // when it returns an error. SysFreeString accepts null.
    SysFreeString(info.customername);
    SysFreeString(info.projectnumber);
  }
  auto fm = MakeObject<CFileManager>();
  IBasic* root = nullptr;
  EXPECT_EQ(fm->OpenEx(P(dir_ / "missing.kvo").Get(), &root), status::ProjectFileUnknownFormat);
  EXPECT_EQ(fm->OpenEx(nullptr, &root), status::ProjectFileUnknownFormat);
}

TEST_F(FileManagerTest, DamagedRecordsFailWithoutLeavingElementsBehind) {
  const Lines good = ProjectRecord(4);
  // The lines are found by element, so each case can name what it damages: from a class line, two
  // back is the parent, one back is the previous sibling and one ahead is the record version.
  const std::size_t stue = ClassLineAt(good, 1), lys = ClassLineAt(good, 2), kitchen = ClassLineAt(good, 3);
  struct Case {
    const char* name;
    std::function<void(Lines&)> damage;
  };
  // A parent and a previous sibling must both come earlier in the record, and the previous sibling
  // must have the same parent. "Lys" is element 2, so parents 2, 3 and 7 all fail, and only the
  // root may have -1. The later cases break the classes, the version or the number of lines.
  const Case cases[] = {
      {"parent outside the record", [&](Lines& l) { l[lys - 2] = "7"; }},
      {"parent after the element", [&](Lines& l) { l[lys - 2] = "3"; }},
      {"parent is the element itself", [&](Lines& l) { l[lys - 2] = "2"; }},
      {"no parent below the root", [&](Lines& l) { l[lys - 2] = "-1"; }},
      {"previous sibling is the element itself", [&](Lines& l) { l[kitchen - 1] = "3"; }},
      {"previous sibling comes later", [&](Lines& l) { l[stue - 1] = "2"; }},
      {"previous sibling is the root", [&](Lines& l) { l[kitchen - 1] = "0"; }},
      {"index line not a number", [&](Lines& l) { l[lys - 2] = "en"; }},
      {"first class line is no identifier", [&](Lines& l) { l[3] = "$Projekt"; }},
      {"class cannot be created", [&](Lines& l) { l[lys] = "${00000000-0000-0000-0000-0000000000A1}"; }},
      {"unknown record version", [&](Lines& l) { l[4] = "5"; }},
      {"no closing line", [&](Lines& l) { l.pop_back(); }},
      {"cut inside the last element", [&](Lines& l) { l.resize(l.size() - 6); }},
      {"fields missing before the closing line",
       [&](Lines& l) { l.erase(l.end() - 4, l.end() - 1); }},
      {"no elements", [&](Lines& l) { l = {l.front(), "", "</PROJECT>"}; }},
      {"a header line only", [&](Lines& l) { l = {l.front()}; }},
  };
  // Each case starts from a fresh copy of the good record, so the damage never adds up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines = good;
    c.damage(lines);
    const fs::path file = Write("damaged.kvo", Crlf(lines));
    auto fm = Opened(file);
    IBasic* root = reinterpret_cast<IBasic*>(1);
    EXPECT_EQ(fm->CreateElement(0, &root), E_FAIL);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(fm->CreateElementEx(0, nullptr, &root), E_FAIL);
    EXPECT_EQ(root, nullptr);
    // The header is intact in every case, so OpenEx gets past its version check and reports the
    // record as unreadable, not the format as unknown.
    EXPECT_EQ(MakeObject<CFileManager>()->OpenEx(P(file).Get(), &root), status::ProjectFileUnreadable);
    EXPECT_EQ(root, nullptr);
    // Counted in every case and not just at the end of the test, so that the trace names the
    // damage that left elements behind.
    EXPECT_EQ(LiveElements(), baseline_);
  }
  // Out of range or not a record at all.
  auto fm = Opened(Write("good.kvo", Crlf(good)));
  IBasic* root = nullptr;
  // The position must be the line of an opening tag. The four calls try one before the first line,
  // one after the last, a line inside the record and its closing line.
  EXPECT_EQ(fm->CreateElement(-1, &root), E_FAIL);
  EXPECT_EQ(fm->CreateElement(static_cast<LONG>(good.size()), &root), E_FAIL);
  EXPECT_EQ(fm->CreateElement(1, &root), E_FAIL);
  EXPECT_EQ(fm->CreateElement(static_cast<LONG>(good.size()) - 1, &root), E_FAIL);  // a closing line
}

TEST_F(FileManagerTest, ATextFieldBeginningWithADollarSignInAnOldFileIsAText) {
  Lines lines = ProjectRecord(4);
  const std::size_t stue = ClassLineAt(lines, 1);
  // Two lines below the class line is the text, and the next is another text field. Old files hold
  // such texts unescaped, so a leading "$" alone must not start a new element.
  lines[stue + 2] = "$Pris";
  lines[stue + 3] = "$";
  auto fm = Opened(Write("dollar.kvo", Crlf(lines)));
  ComPtr<IBasic> root;
  ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"$Pris", "K\xF8kken"}));
}

TEST_F(FileManagerTest, LibraryEntriesAndTheClipboardRecordRead) {
  // Builds a record of 32 lines: the header, a block with one input below it, and the closing
  // line. The header and closing tag are passed separately because the header carries values after
  // its tag.
  auto entry = [](const std::string& header, const std::string& type, const std::string& name) {
    Lines l = {header};
    Lines b = FolderBlock(-1, -1, name, 40, 0x528);
    l.insert(l.end(), b.begin(), b.end());
    b = FolderBlock(0, -1, "Indgang", 10, 0x60A);
    l.insert(l.end(), b.begin(), b.end());
    l.push_back("</" + type + ">");
    return l;
  };
  Lines lib = entry(
      "<FB HELPID=|120| TEXT=|Trappelys| DESCRIBTION=|Lys med tid| APPVERSION=|3000| USER=|jens| "
      "DATE=|06-05-2004 07:08:09| CAT=|Lys|>",
      "FB", "Trappelys");
  const Lines other = entry("<FL TEXT=|F\xF8lg|>", "FL", "Link");
  lib.insert(lib.end(), other.begin(), other.end());
  const Lines second = entry("<FB HELPID=|-2| TEXT=|Ur| APPVERSION=|1030| CAT=|Tid|>", "FB", "Ur");
  lib.insert(lib.end(), second.begin(), second.end());
  const std::string bytes = Crlf(lib);
  const fs::path file = Write("Lys.kvb", bytes);

  auto project = MakeObject<CProject>();
  // Each entry has two elements, so the first takes the numbers 10 and 11 and the second 12 and
  // 13, where the counter must end.
  project->SetUniqueIdCounter(9);
  auto fm = Opened(file);
  std::vector<std::string> texts;
  // Find moves pos to the record it found and makes it current, so the header calls in the loop
  // need no position. The step of one goes past that opening line, and the FL record between the
  // two is not matched.
  for (LONG pos = 0; SUCCEEDED(fm->Find(A("FB").Get(), &pos)); ++pos) {
    texts.push_back(Info(fm.Get(), "TEXT") + "/" + Info(fm.Get(), "CAT"));
    LONG help = 0, ok = 0;
    ASSERT_EQ(fm->GetInfoLong(A("HELPID").Get(), &help), S_OK);
    EXPECT_EQ(fm->CheckVersion(&ok), S_OK);
    ComPtr<IBasic> block;
    // Passing the project gives the elements new ids from its counter, so an entry can be inserted
    // twice without ids that clash. The stored ones, 0x528 and 0x60A, are not used.
    ASSERT_EQ(fm->CreateElementEx(pos, project->Self(), block.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IBasic> input;
    block->get_Child(input.ReleaseAndGetAddressOf());
    EXPECT_EQ(IdOf(block.Get()), ((project->UniqueIdCounter() - 1) << 8) | 40);  // fresh ids of the project
    EXPECT_EQ(IdOf(input.Get()), (project->UniqueIdCounter() << 8) | 10);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Trappelys/Lys", "Ur/Tid"}));
  EXPECT_EQ(project->UniqueIdCounter(), 13);

  // The clipboard: one COPY record; a preview keeps the stored ids.
  Lines clip = entry("<COPY TYPE=|40| TEXT=|Trappelys| POINTER=|140737488355328|>", "COPY", "Trappelys");
  auto board = Opened(Write("clip.kvoclp", Crlf(clip)));
  LONG type = 0;
  ASSERT_EQ(board->GetInfoLong(A("TYPE").Get(), &type), S_OK);
  EXPECT_EQ(type, 40);
  // This value is 2 to the power of 47, too large for a LONG, so it is read as text.
  EXPECT_EQ(Info(board.Get(), "POINTER"), "140737488355328");
  ComPtr<IBasic> preview;
  ASSERT_EQ(board->CreateElement(0, preview.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(IdOf(preview.Get()), 0x528);
  EXPECT_EQ(board->CurrentRecord(), 0);

  // The entries were read with new ids, but the lines still hold the old ones, so the library
  // saves unchanged.
  ASSERT_EQ(fm->Save(P(dir_ / "again.kvb").Get()), S_OK);
  EXPECT_EQ(ReadBytes(dir_ / "again.kvb"), bytes);
}

namespace {

// The shapes of an old conditional program and of the template that
// replaces it: P has four containers; in the template the three after the
// first sit below the first child of its second child.
Lines OldProgramRecord(int containers, bool programIsRoot) {
  Lines l = {"<COPY>"};
  auto add = [&](const Lines& b) { l.insert(l.end(), b.begin(), b.end()); };
  // The element number of the program, which its containers name as their parent: 0 as the root,
  // or 1 below the "Programmer" folder.
  int p = 0;
  if (!programIsRoot) {
    add(FolderBlock(-1, -1, "Programmer", 38, 0));
    p = 1;
  }
  Lines prog = FolderBlock(programIsRoot ? -1 : 0, -1, "Gammel", 32, 0x120);
  // The places are those of FolderBlock. These values differ from the template's, so the test can
  // tell which of them the new program takes over.
  prog[9] = "32";
  prog[10] = "7";      // MainType
  prog[11] = "4660";   // flags 0x1234
  prog[8] = "note";
  add(prog);
  const char* names[] = {"events", "conditions", "then", "else"};
  // The third container has type 203 here and 102 in the template, which shows that the type comes
  // from the template.
  const LONG types[] = {100, 101, 203, 102};
  int prev = -1;
  for (int k = 0; k < containers; ++k) {
    // The next element's number is the count of class lines so far. Below a folder the first
    // container is number 2 and its child 3, so the next container is 4, with 2 as its previous
    // sibling.
    const int index = static_cast<int>(std::count_if(l.begin(), l.end(), [](const std::string& s) {
      return s.size() == 39 && s[0] == '$';
    }));
    add(FolderBlock(p, prev, names[k], types[k], 0));
    add(FolderBlock(index, -1, std::string(names[k]) + " inside", 10, 0));
    prev = index;
  }
  l.push_back("</COPY>");
  return l;
}

Lines TemplateRecord() {
  Lines l = {"<PROG>"};
  auto add = [&](const Lines& b) { l.insert(l.end(), b.begin(), b.end()); };
  // The elements are numbered from 0: 1 is the events container, 2 the sub-program, 3 its holder,
  // and 4 to 6 the other three containers. The "T" in the names shows afterwards which texts came
  // from the template and which from the old program.
  add(FolderBlock(-1, -1, "Ny", 32, 0));  // the template is itself conditional
  add(FolderBlock(0, -1, "T events", 100, 0));
  add(FolderBlock(0, 1, "T sub", 31, 0));
  add(FolderBlock(2, -1, "T holder", 30, 0));
  add(FolderBlock(3, -1, "T conditions", 101, 0));
  add(FolderBlock(3, 4, "T then", 102, 0));
  add(FolderBlock(3, 5, "T else", 102, 0));
  l.push_back("</PROG>");
  return l;
}

}  // namespace

TEST_F(FileManagerTest, OldConditionalProgramsAreRebuiltFromTheTemplate) {
  kvo::testing::TempDir program("kvo-prog");
  fs::create_directory(program / "data");  // found without case as "Data"
  WriteBytes(program / "data" / "progConditional.def", Crlf(TemplateRecord()));
  ::setenv("KVO_PROGRAM_FOLDER", program.path().c_str(), 1);

  {
    auto fm = Opened(Write("old.kvoclp", Crlf(OldProgramRecord(4, false))));
    ComPtr<IBasic> root;
    ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
    // The new program takes the old one's place below the folder under the old name, and the old
    // one does not remain beside it.
    ASSERT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"Gammel"}));
    ComPtr<IBasic> t;
    root->get_Child(t.ReleaseAndGetAddressOf());
    auto* tb = kvo::server::AsBasic(t.Get());
    EXPECT_EQ(tb->Type(), 32);  // the template's own type
    EXPECT_EQ(tb->MainType(), 7);
    EXPECT_EQ(tb->Flags(), 0x1234u);
    EXPECT_EQ(tb->Note(), "note");
    // The containers are matched by position. The first takes over the old name and content, while
    // "T sub" has no counterpart in the old program and keeps its own name.
    EXPECT_EQ(ChildNames(t.Get()), (std::vector<std::string>{"events", "T sub"}));
    ComPtr<IBasic> events, sub, holder;
    t->get_Child(events.ReleaseAndGetAddressOf());
    events->get_Sibling(sub.ReleaseAndGetAddressOf());
    sub->get_Child(holder.ReleaseAndGetAddressOf());
    EXPECT_EQ(ChildNames(events.Get()), (std::vector<std::string>{"events inside"}));
    // The other three old containers land two levels further down, below the holder, in the order
    // they had.
    EXPECT_EQ(ChildNames(holder.Get()), (std::vector<std::string>{"conditions", "then", "else"}));
    ComPtr<IBasic> then;
    holder->get_Child(then.ReleaseAndGetAddressOf());
    then->get_Sibling(then.ReleaseAndGetAddressOf());
    EXPECT_EQ(ChildNames(then.Get()), (std::vector<std::string>{"then inside"}));
    EXPECT_EQ(kvo::server::AsBasic(then.Get())->Type(), 102);  // the template's type stays
  }
  {
    // The program as the whole record: the new program is the root.
    auto fm = Opened(Write("root.kvoclp", Crlf(OldProgramRecord(4, true))));
    ComPtr<IBasic> root;
    ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(kvo::server::AsBasic(root.Get())->Text(), "Gammel");
    EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"events", "T sub"}));
    // A root has no siblings, so the old program must not be left hanging beside the new one.
    ComPtr<IBasic> sibling;
    root->get_Sibling(sibling.ReleaseAndGetAddressOf());
    EXPECT_FALSE(sibling);
  }
  {
    // A program with a part missing stays as it was.
    auto fm = Opened(Write("short.kvoclp", Crlf(OldProgramRecord(3, false))));
    ComPtr<IBasic> root, p;
    ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
    root->get_Child(p.ReleaseAndGetAddressOf());
    EXPECT_EQ(ChildNames(p.Get()), (std::vector<std::string>{"events", "conditions", "then"}));
  }
  // Without the template nothing changes.
  fs::remove(program / "data" / "progConditional.def");
  {
    auto fm = Opened(Write("old.kvoclp", Crlf(OldProgramRecord(4, false))));
    ComPtr<IBasic> root, p;
    ASSERT_EQ(fm->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
    root->get_Child(p.ReleaseAndGetAddressOf());
    EXPECT_EQ(ChildNames(p.Get()), (std::vector<std::string>{"events", "conditions", "then", "else"}));
  }
  ::unsetenv("KVO_PROGRAM_FOLDER");
}

namespace {
// Writes marker lines for the XML document where the writer would write
// declarations and elements.
class XmlMarker : public StoredFolder {
 public:
  // Counts the resets so that WriteXml can print the number. The element line then shows whether
  // the marks were reset before it was written, and how often.
  int resets = 0;
  HRESULT ResetDeclared() override {
    ++resets;
    return S_OK;
  }
  HRESULT WriteDtd(IArchive* a, LONG level) override {
    // One write with a line feed inside it, to show that it stays a single line in memory. The
    // level is added to make the writer's argument visible.
    return kvo::server::WriteText(a, "   <!ELEMENT group ANY>\n   <!ATTLIST group> " + std::to_string(level));
  }
  HRESULT WriteXml(IArchive* a, LONG level) override {
    // The "$" in the name would be escaped in a text record at the start of a line; here the text
    // must go through untouched.
    return kvo::server::WriteText(a, "<group name=\"$x\"/> " + std::to_string(level) + " " +
                                         std::to_string(resets));
  }
};
}  // namespace

TEST_F(FileManagerTest, XmlDocumentLinesGoIntoTheLinesAsWritten) {
  auto fm = MakeObject<CFileManager>();
  auto e = MakeObject<StoredFolder>();
  // A text record comes first, so the document must be added after its 17 lines and not replace
  // them.
  ASSERT_EQ(fm->StoreElement(e->Self(), A("COPY").Get()), S_OK);
  auto marker = MakeObject<XmlMarker>();
  ASSERT_EQ(fm->StoreElementXML(marker->Self(), A("PROJECT").Get()), S_OK);
  EXPECT_EQ(fm->CurrentRecord(), 17);
  const Lines tail(fm->Lines().begin() + 17, fm->Lines().end());
  // The document adds five lines. The declarations are written at level 1 and the element at level
  // 0, after one reset.
  EXPECT_EQ(tail, (Lines{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<!DOCTYPE revero_project [",
                         "   <!ELEMENT group ANY>\n   <!ATTLIST group> 1", "]>", "<group name=\"$x\"/> 0 1"}));
  const fs::path file = dir_ / "p.xml";
  ASSERT_EQ(fm->Save(P(file).Get()), S_OK);
  // The line feed inside the declaration line is saved as CR LF like the real line ends.
  EXPECT_NE(ReadBytes(file).find("ANY>\r\n   <!ATTLIST group> 1\r\n]>\r\n"), std::string::npos);
  // A root without an XML form makes no document: the lines stay as they were.
  EXPECT_EQ(fm->StoreElementXML(e->Self(), A("PROJECT").Get()), E_FAIL);
  // The 17 lines of the text record and the five of the document; the failed call added none, not
  // even the XML heading.
  EXPECT_EQ(fm->Lines().size(), 22u);
}

TEST_F(FileManagerTest, ASecondXmlDocumentFollowsTheFirstAndTheLineCallsSeeBoth) {
  // The marker's element line counts the resets: one per document.
  auto document = [](int n) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE revero_project [\r\n"
           "   <!ELEMENT group ANY>\r\n   <!ATTLIST group> 1\r\n]>\r\n<group name=\"$x\"/> 0 " +
           std::to_string(n) + "\r\n";
  };
  auto fm = MakeObject<CFileManager>();
  auto marker = MakeObject<XmlMarker>();
  ASSERT_EQ(fm->StoreElementXML(marker->Self(), A("PROJECT").Get()), S_OK);
  ASSERT_EQ(fm->Save(P(dir_ / "one.xml").Get()), S_OK);
  EXPECT_EQ(ReadBytes(dir_ / "one.xml"), document(1));
  ASSERT_EQ(fm->StoreElementXML(marker->Self(), A("PROJECT").Get()), S_OK);
  EXPECT_EQ(fm->CurrentRecord(), 5);
  ASSERT_EQ(fm->Save(P(dir_ / "two.xml").Get()), S_OK);
  EXPECT_EQ(ReadBytes(dir_ / "two.xml"), document(1) + document(2));

  // As lines, each declaration block is one line, and the lines save to
  // the same bytes.
  LONG at = 0;
  ASSERT_EQ(fm->Find(A("group").Get(), &at), S_OK);
  EXPECT_EQ(at, 4);
  at = 5;
  ASSERT_EQ(fm->Find(A("group").Get(), &at), S_OK);
  EXPECT_EQ(at, 9);
  EXPECT_EQ(fm->Lines().size(), 10u);
  // The third line of the second document, 5 + 2, still with its single line feed.
  EXPECT_EQ(fm->Lines()[7], "   <!ELEMENT group ANY>\n   <!ATTLIST group> 1");
  ASSERT_EQ(fm->Save(P(dir_ / "lines.xml").Get()), S_OK);
  EXPECT_EQ(ReadBytes(dir_ / "lines.xml"), document(1) + document(2));
  // A text record stored after them follows them.
  auto e = MakeObject<StoredFolder>();
  ASSERT_EQ(fm->StoreElement(e->Self(), A("COPY").Get()), S_OK);
  EXPECT_EQ(fm->CurrentRecord(), 10);
  EXPECT_EQ(fm->Lines()[10], "<COPY>");
}

TEST_F(FileManagerTest, FieldsALaterVersionAddsAreLeftForTheElementToSkip) {
  // Every element of the record carries one line more than its class reads.
  Lines lines = ProjectRecord(4);
  // The extra line goes at the end of each element's fields: two lines before the next class line,
  // where the next element's parent line stands, or before the closing line for the last element.
  for (int n = 3; n >= 0; --n) {
    const std::size_t next = ClassLineAt(lines, n + 1);
    const std::size_t end = next == lines.size() ? lines.size() - 1 : next - 2;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), "ny");
  }
  const fs::path file = Write("newer.kvo", Crlf(lines));
  ComPtr<IBasic> root;
  // The manager is a temporary and is gone after this statement, so the tree must not depend on it
  // or on its lines.
  ASSERT_EQ(Opened(file)->CreateElement(0, root.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::string>{"Stue", "K\xF8kken"}));
  ComPtr<IBasic> stue;
  root->get_Child(stue.ReleaseAndGetAddressOf());
  EXPECT_EQ(ChildNames(stue.Get()), std::vector<std::string>{"Lys"});
  IBasic* opened = nullptr;
  ASSERT_EQ(MakeObject<CFileManager>()->OpenEx(P(file).Get(), &opened), S_OK);
  // Adopt takes over the reference that OpenEx gave without adding another, and the temporary
  // releases it at once. Otherwise the project would count as left behind.
  ComPtr<IBasic>::Adopt(opened);
}

TEST_F(FileManagerTest, ALinkPairIsStoredWholeOrNotAtAll) {
  // A links to B, met later in the walk; B's own partner is outside.
  auto outside = MakeObject<StoredFolder>();
  auto folder = MakeObject<StoredFolder>();
  folder->SetText("F");
  auto a = MakeObject<StoredLink>();
  a->SetText("A");
  a->SetType(elem::TypeLinkInResource);
  auto b = MakeObject<StoredLink>();
  b->SetText("B");
  b->SetType(elem::TypeLinkOutResource);
  folder->InsertChild(a->Self(), nullptr);
  folder->InsertChild(b->Self(), nullptr);
  // A's partner is inside the folder, so A looks storable when it is met. B is then left out
  // because of its own partner, which leaves A without one, so A has to go too.
  a->put_Link2(b->Self());
  b->put_Link2(outside->Self());

  auto fm = MakeObject<CFileManager>();
  ASSERT_EQ(fm->StoreElement(folder->Self(), A("COPY").Get()), S_OK);
  // No second class line means that the folder is the only element in the record.
  EXPECT_EQ(ClassLineAt(fm->Lines(), 1), fm->Lines().size());  // F alone
  ComPtr<IBasic> copy;
  ASSERT_EQ(fm->CreateElement(0, copy.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ChildNames(copy.Get()), std::vector<std::string>{});
}
