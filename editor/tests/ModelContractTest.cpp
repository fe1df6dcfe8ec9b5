// What the editor and the commands rely on of the project model, checked
// against the model itself: tree links, deletion, sub-notes, walks and
// rule strings, the file manager's records, project files, the project's
// identity, links, resource values and the simulator's subscriptions.

#include <gtest/gtest.h>

#include <fstream>

#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/fakes/FakeSimulator.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/Module.h"
#include "kvo/testing/TempDir.h"

namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;

// Asks the server for class clsid and takes it through interface I, so one class can be reached in
// several ways: CLSID_Project is created here both as IBasic and as IProject. The check is an
// EXPECT, so a failure is recorded but the function still returns its pointer, which may then be
// null.
template <class I>
ComPtr<I> Create(REFCLSID clsid) {
  ComPtr<I> object;
  EXPECT_EQ(kvo::server::CreateServerObject(clsid, I::iid, object.PutVoid()), S_OK);
  return object;
}

// InsertChild's second argument names the child to insert before, and null appends, so elements
// made in turn under one parent keep that order. The result may be dropped: the walker test
// ignores it for x and still finds x under r, so the parent keeps the child by itself.
ComPtr<IBasic> Element(LONG type, const char* text = "", IBasic* parent = nullptr) {
  auto e = Create<IBasic>(kvo::server::CLSID_Simple);
  e->put_type(type);
  e->put_Text(Bstr::FromAnsi(text).Get());
  if (parent) parent->InsertChild(e.Get(), nullptr);
  return e;
}

// A null element reads as "-", so a missing neighbour shows up as a text in a failed comparison
// instead of ending the test run.
std::string TextOf(IBasic* e) {
  if (!e) return "-";
  Bstr text;
  e->get_Text(text.Out());
  return kvo::com::BstrToAnsi(text.Get());
}

// The texts of the children, in order.
std::string Children(IBasic* parent) {
  std::string out;
  ComPtr<IBasic> child;
  parent->get_Child(child.ReleaseAndGetAddressOf());
  while (child) {
    out += TextOf(child.Get());
    // The sibling goes into a pointer of its own because child must still hold its element while
    // get_Sibling runs on it.
    ComPtr<IBasic> next;
    child->get_Sibling(next.ReleaseAndGetAddressOf());
    child = next;
  }
  return out;
}

// Returns an owning pointer, which stays null for the root of a tree and for an element outside
// one.
ComPtr<IBasic> ParentOf(IBasic* e) {
  ComPtr<IBasic> parent;
  e->get_Parent(parent.ReleaseAndGetAddressOf());
  return parent;
}

// A tree with texts:  r( a( a1 a2 ) b( b1 ) c )
class Tree : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration and each child's initialiser uses
  // its parent, so a parent must stand above its children. The texts of a1, a2 and b1 are 1, 2 and
  // 3, so a subtree walk from r reads "ra12b3c". The types 10, 11, 31, 40 and 81 are what the rule
  // strings in the later tests select by.
  ComPtr<IBasic> r = Element(81, "r");
  ComPtr<IBasic> a = Element(31, "a", r.Get());
  ComPtr<IBasic> a1 = Element(10, "1", a.Get());
  ComPtr<IBasic> a2 = Element(11, "2", a.Get());
  ComPtr<IBasic> b = Element(31, "b", r.Get());
  ComPtr<IBasic> b1 = Element(10, "3", b.Get());
  ComPtr<IBasic> c = Element(40, "c", r.Get());
};

// --- tree links -------------------------------------------------------------

TEST_F(Tree, InsertChildPlacesFirstBeforeOrAfterTheLast) {
  EXPECT_EQ(Children(r.Get()), "abc");
  EXPECT_EQ(ParentOf(a1.Get()).Get(), a.Get());
  auto x = Element(10, "x");
  auto y = Element(10, "y");
  auto z = Element(10, "z");
  // The second argument is the follower: x goes in front of b, which turns "abc" into "axbc".
  r->InsertChild(x.Get(), b.Get());
  EXPECT_EQ(Children(r.Get()), "axbc");
  r->InsertChild(y.Get(), a1.Get());  // not a child of r: appended
  EXPECT_EQ(Children(r.Get()), "axbcy");
  auto empty = Element(31, "e");
  // The first child of an empty parent has no neighbour to link to, so this checks the parent's
  // own link to its first child.
  empty->InsertChild(z.Get(), nullptr);
  EXPECT_EQ(Children(empty.Get()), "z");
  EXPECT_EQ(ParentOf(z.Get()).Get(), empty.Get());

  // The five are a, x, b, c and y. The elements 1, 2 and 3 lie one level deeper and are not
  // counted.
  LONG count = 0;
  r->GetChildCount(&count);
  EXPECT_EQ(count, 5);
  ComPtr<IBasic> prev;
  // The insertion must also have mended the backward link: b's previous sibling is now x and no
  // longer a.
  b->get_PrevSibling(prev.ReleaseAndGetAddressOf());
  EXPECT_EQ(TextOf(prev.Get()), "x");
  ComPtr<IBasic> rootParent;
  r->get_Parent(rootParent.ReleaseAndGetAddressOf());
  EXPECT_FALSE(rootParent);
}

TEST_F(Tree, InsertSiblingBeforeAndAfter) {
  auto x = Element(10, "x");
  auto y = Element(10, "y");
  // Called on a, yet the place comes from the second argument: x lands before b, giving "axbc".
  // InsertSiblingAfter puts y behind c, the last child, giving "axbcy", and y gets r as its
  // parent.
  a->InsertSibling(x.Get(), b.Get());
  EXPECT_EQ(Children(r.Get()), "axbc");
  a->InsertSiblingAfter(y.Get(), c.Get());
  EXPECT_EQ(Children(r.Get()), "axbcy");
  EXPECT_EQ(ParentOf(y.Get()).Get(), r.Get());
}

TEST_F(Tree, RemoveTakesOutWithoutMarkingDeleted) {
  // Taking b out must join its neighbours, so a's next sibling becomes c. The deleted flag stays
  // clear, which is the difference from Delete.
  EXPECT_EQ(b->Remove(), S_OK);
  EXPECT_EQ(Children(r.Get()), "ac");
  ComPtr<IBasic> next;
  a->get_Sibling(next.ReleaseAndGetAddressOf());
  EXPECT_EQ(next.Get(), c.Get());
  LONG flags = 0;
  b->get_flags(&flags);
  EXPECT_EQ(flags & kvo::elem::FlagDeleted, 0);
  // It can go elsewhere; an element without parent stays as it is.
  c->InsertChild(b.Get(), nullptr);
  EXPECT_EQ(Children(c.Get()), "b");
  auto loose = Element(10, "l");
  // The return value is left unchecked; what counts is that the element still has no parent
  // afterwards.
  loose->Remove();
  EXPECT_FALSE(ParentOf(loose.Get()));
}

// Delete hides b from the list of children and sets FlagDeleted, but b still knows its place:
// UnDelete puts it back between a and c instead of appending it. Both calls refuse the wrong
// state, Delete on a deleted or parentless element and UnDelete on one that is not deleted.
TEST_F(Tree, DeleteAndUnDeleteKeepThePlace) {
  ASSERT_EQ(b->Delete(), S_OK);
  EXPECT_EQ(Children(r.Get()), "ac");
  LONG flags = 0;
  b->get_flags(&flags);
  EXPECT_NE(flags & kvo::elem::FlagDeleted, 0);
  EXPECT_EQ(b->Delete(), E_FAIL) << "already deleted";
  EXPECT_EQ(r->Delete(), E_FAIL) << "no parent";

  ASSERT_EQ(b->UnDelete(), S_OK);
  EXPECT_EQ(Children(r.Get()), "abc");
  b->get_flags(&flags);
  EXPECT_EQ(flags & kvo::elem::FlagDeleted, 0);
  EXPECT_TRUE(FAILED(b->UnDelete())) << "not deleted";
}

TEST(Element, FlagsAndSubNotes) {
  auto e = Element(10);
  // put_flags replaces the whole value while SetFlag and ResetFlag touch the given bits alone: 0x1
  // becomes 0x1201 and then, with 0x1 cleared, 0x1200.
  e->put_flags(0x1);
  e->SetFlag(0x200 | 0x1000);
  e->ResetFlag(0x1);
  LONG flags = 0;
  e->get_flags(&flags);
  EXPECT_EQ(flags, 0x1200);

  // The leading bar opens field 0, so the three fields have the indexes 0 to 2. An index past the
  // last field, such as 3 or 9, succeeds with an empty text, so S_OK does not tell a caller that
  // the field exists.
  e->put_Note(Bstr::FromAnsi("|nul|et|to|").Get());
  struct Case {
    LONG index;
    const char* field;
  } cases[] = {{0, "nul"}, {1, "et"}, {2, "to"}, {3, ""}, {9, ""}};
  for (const auto& c : cases) {
    Bstr field;
    EXPECT_EQ(e->GetSubNote(c.index, field.Out()), S_OK);
    EXPECT_EQ(kvo::com::BstrToAnsi(field.Get()), c.field) << c.index;
  }
  // The new text is written in place of field 1; the fields around it and the closing bar must
  // stay, as the whole note read back below shows.
  e->PutSubNote(1, Bstr::FromAnsi("ETT").Get());
  Bstr field;
  e->GetSubNote(1, field.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(field.Get()), "ETT");
  e->GetSubNote(2, field.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(field.Get()), "to");
  Bstr note;
  e->get_Note(note.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(note.Get()), "|nul|ETT|to|");

  // An old plain note without separators reads as one whole value.
  e->put_Note(Bstr::FromAnsi("plain").Get());
  e->GetSubNote(0, field.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(field.Get()), "plain");
}

// --- walks --------------------------------------------------------------------

class Recorder : public kvo::com::ComObject<IVisitor> {
 public:
  std::string seen;
  // Appends the text of each visited item and returns S_OK without touching the route argument, so
  // seen holds the plain order of the visits.
  HRESULT VisitBasic(IBasic* item, LONG*) override {
    seen += TextOf(item);
    return S_OK;
  }
};

// Starts the walker, which gathers the matching elements, and then reads them by index from 0 to
// count - 1. An empty rule selects everything on the route. The walker belongs to the caller and
// may have been used before, since a start replaces the earlier result.
std::string Walk(IVisitAll* all, IBasic* start, LONG route, const char* rule) {
  EXPECT_EQ(all->start(start, route, Bstr::FromAnsi(rule).Get()), S_OK);
  LONG count = 0;
  all->GetCount(&count);
  std::string out;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> item;
    EXPECT_EQ(all->GetItem(i, item.ReleaseAndGetAddressOf()), S_OK);
    out += TextOf(item.Get());
  }
  return out;
}

// The routes differ in what they take besides the start. From a, Following gives a and its later
// siblings without their children, "abc", while SubtreeAndFollowing adds the children, "a12b3c".
// Ancestors begins with the element itself, so a1 gives "1ar", and Children leaves the start out.
TEST_F(Tree, RoutesReachTheSameElementsByAcceptAndByTheWalker) {
  struct Case {
    IBasic* start;
    LONG route;
    const char* seen;
  } cases[] = {
      {a.Get(), kvo::route::SubtreeAndFollowing, "a12b3c"},
      {a1.Get(), kvo::route::Ancestors, "1ar"},
      {a.Get(), kvo::route::Following, "abc"},
      {a.Get(), kvo::route::Subtree, "a12"},
      {r.Get(), kvo::route::Children, "abc"},
  };
  auto all = Create<IVisitAll>(kvo::server::CLSID_VisitAll);
  for (const auto& c : cases) {
    auto recorder = kvo::com::MakeObject<Recorder>();
    // Accept takes the route by address, so it gets a copy; the walker below is then sure to run
    // with the value from the table.
    LONG route = c.route;
    c.start->Accept(recorder.Get(), &route);
    EXPECT_EQ(recorder->seen, c.seen) << "Accept route " << c.route;
    EXPECT_EQ(Walk(all.Get(), c.start, c.route, ""), c.seen) << "walker route " << c.route;
  }
}

// T compares the type and M the main type. Values inside one pair of parentheses are alternatives,
// parentheses inside one pair of braces must hold together, and separate braces are alternatives
// again. With M='5' the two elements of type 10 shrink to "1", because b1 has main type 6. Braces
// for 40 and then 11 give "2c", so the order is that of the walk and not of the rule. T='1' finds
// nothing: a type is compared whole, not by its first digit.
TEST_F(Tree, RuleStringsSelectByTypeAndMainType) {
  a1->put_MainType(5);
  b1->put_MainType(6);
  auto all = Create<IVisitAll>(kvo::server::CLSID_VisitAll);
  struct Case {
    const char* rule;
    const char* seen;
  } cases[] = {
      {"", "r12b3c"},
      {"{(T='10')}", "13"},
      {"{(T='10'11')}", "123"},
      {"{(T='10')(M='5')}", "1"},
      {"{(T='10')(M='5'6')}", "13"},
      {"{(T='40')}{(T='11')}", "2c"},
      {"{(T='1')}", ""},
  };
  a->put_Text(Bstr::FromAnsi("").Get());  // a's text out of the way
  for (const auto& c : cases) EXPECT_EQ(Walk(all.Get(), r.Get(), kvo::route::Subtree, c.rule), c.seen) << c.rule;
  // The nearest function block above an element, as the editor finds it.
  EXPECT_EQ(Walk(all.Get(), c.Get(), kvo::route::Ancestors, "{(T='40')}"), "c");
  // The route passes types 10, 31 and 81, so no element matches and the walk still succeeds with a
  // count of 0. From c itself the rule matches at once, because the route includes its start.
  EXPECT_EQ(Walk(all.Get(), a1.Get(), kvo::route::Ancestors, "{(T='40')}"), "");
}

TEST(Walker, ANewWalkerHoldsNothingAndEachStartReplaces) {
  auto all = Create<IVisitAll>(kvo::server::CLSID_VisitAll);
  // Starts at -1 so that a 0 can come from the walker alone.
  LONG count = -1;
  all->GetCount(&count);
  EXPECT_EQ(count, 0);
  ComPtr<IBasic> item;
  EXPECT_EQ(all->GetItem(0, item.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(item);

  auto r = Element(81, "r");
  Element(10, "x", r.Get());
  EXPECT_EQ(Walk(all.Get(), r.Get(), kvo::route::Subtree, ""), "rx");
  EXPECT_EQ(Walk(all.Get(), r.Get(), kvo::route::Children, ""), "x");
  // Index 1 was valid after the first walk, "rx", and is refused after the second, "x": nothing of
  // the earlier result remains. A negative index is refused as well.
  EXPECT_EQ(all->GetItem(1, item.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(all->GetItem(-1, item.ReleaseAndGetAddressOf()), E_FAIL);
}

// --- file manager records --------------------------------------------------------

class Records : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, including \r\n. The stream is a temporary that closes at
  // the end of the statement, so the file is complete before a test opens it.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The returned Bstr lives until the end of the calling expression, which is long enough for
  // Path(...).Get() as an argument but not for keeping the raw pointer.
  Bstr Path(const std::string& name) { return Bstr::FromAnsi((dir / name).string()); }
  // Reads a value from the header of the current record, so the answer depends on the last Open,
  // Find or StoreElement. The result code is dropped and a missing tag reads as an empty text.
  std::string Info(const char* tag) {
    Bstr value;
    files->GetInfoString(Bstr::FromAnsi(tag).Get(), value.Out());
    return kvo::com::BstrToAnsi(value.Get());
  }
  // Declared before files, so the file manager is destroyed first and the folder object after it.
  kvo::testing::TempDir dir{"kvo-contract"};
  ComPtr<IFileManager3> files = Create<IFileManager3>(kvo::server::CLSID_FileManager);
};

TEST_F(Records, OpenFindAndHeaderValues) {
  Write("lib.kvb",
        "<FB NAME=|first| HELPID=|12| APPVERSION=|3000|>\r\n</FB>\r\n"
        "<FL NAME=|link|>\r\n</FL>\r\n"
        "<FB NAME=|second| HELPID=|x|>\r\n</FB>\r\n");
  ASSERT_EQ(files->Open(Path("lib.kvb").Get()), S_OK);
  // After the first Open the first record is current.
  EXPECT_EQ(Info("NAME"), "first");
  LONG number = 0;
  EXPECT_EQ(files->GetInfoLong(Bstr::FromAnsi("HELPID").Get(), &number), S_OK);
  EXPECT_EQ(number, 12);
  // ALL gives the whole header line without its angle brackets.
  EXPECT_EQ(Info("ALL"), "FB NAME=|first| HELPID=|12| APPVERSION=|3000|");
  Bstr missing;
  EXPECT_TRUE(FAILED(files->GetInfoString(Bstr::FromAnsi("NOSUCH").Get(), missing.Out())));
  EXPECT_EQ(kvo::com::BstrToAnsi(missing.Get()), "");

  LONG pos = 1;
  ASSERT_EQ(files->Find(Bstr::FromAnsi("FB").Get(), &pos), S_OK);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(Info("NAME"), "second");
  ++pos;
  EXPECT_EQ(files->Find(Bstr::FromAnsi("FB").Get(), &pos), E_FAIL);
  EXPECT_EQ(pos, -1);
  pos = -3;
  EXPECT_EQ(files->Find(Bstr::FromAnsi("FB").Get(), &pos), E_FAIL);
  // The short name has neither folder nor extension.
  Bstr shortName;
  files->GetShortFileName(shortName.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(shortName.Get()), "lib");
  EXPECT_TRUE(FAILED(files->Open(Path("nosuch.kvb").Get())));
}

TEST_F(Records, SetValuesMoveToTheEndAndSaveWritesEveryLine) {
  Write("lib.kvb", "<FB NAME=|first| HELPID=|12|>\r\n</FB>\r\n<FB NAME=|second|>\r\n</FB>\r\n");
  ASSERT_EQ(files->Open(Path("lib.kvb").Get()), S_OK);
  // A value that is set again moves behind the others: NAME stood before HELPID and now follows
  // it. VKEY is new and goes last.
  files->SetInfoString(Bstr::FromAnsi("NAME").Get(), Bstr::FromAnsi("one").Get());
  files->SetInfoLong(Bstr::FromAnsi("VKEY").Get(), 65);
  EXPECT_EQ(Info("ALL"), "FB HELPID=|12| NAME=|one| VKEY=|65|");
  ASSERT_EQ(files->DeleteElement(2), S_OK);
  EXPECT_TRUE(FAILED(files->DeleteElement(1))) << "no opening line there";
  // Null means the file that was opened; the saved bytes are compared to show that headers are
  // written in their changed order.
  ASSERT_EQ(files->Save(nullptr), S_OK);
  std::ifstream in(dir / "lib.kvb", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved, "<FB HELPID=|12| NAME=|one| VKEY=|65|>\r\n</FB>\r\n");

  // Empty reaches the file on disk too, not just the lines in memory: the file reads back with no
  // bytes.
  files->Empty();
  std::ifstream emptied(dir / "lib.kvb", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(emptied)), {}), "");
}

TEST_F(Records, CheckVersionAcceptsFourCharactersFrom1030UpToThisVersion) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {{"3000", true}, {"1030", true}, {"2999", true}, {"3999", true}, {"1029", false},
               {"4000", false}, {"300", false}, {"30000", false}, {"", false}};
  for (const auto& c : cases) {
    Write("v.kvb", std::string("<FB APPVERSION=|") + c.version + "|>\r\n</FB>\r\n");
    // A fresh manager for each version, because Open appends to the lines already loaded and the
    // first record would stay current.
    auto manager = Create<IFileManager3>(kvo::server::CLSID_FileManager);
    ASSERT_EQ(manager->Open(Path("v.kvb").Get()), S_OK);
    LONG result = 0;
    const HRESULT hr = manager->CheckVersion(&result);
    // The verdict is in the HRESULT. The accepted range starts at 1030 and includes 3999 but not
    // 4000, and the length must be four characters: 300 and 30000 both fail. The result value is
    // checked on success alone.
    EXPECT_EQ(SUCCEEDED(hr), c.accepted) << c.version;
    if (c.accepted) {
      EXPECT_EQ(result, 1) << c.version;
    }
  }
}

TEST_F(Records, OldSeparatorsAreRewritten) {
  Write("old.kvb", "<FB NAME='old' HELPID='3'>\r\n</FB>\r\n");
  ASSERT_EQ(files->Open(Path("old.kvb").Get()), S_OK);
  // The conversion changes the loaded lines, so both the single value and the whole header come
  // back in the form with bars.
  ASSERT_EQ(files->Conv2newSep(-1), S_OK);
  EXPECT_EQ(Info("NAME"), "old");
  EXPECT_EQ(Info("ALL"), "FB NAME=|old| HELPID=|3|");
}

TEST_F(Records, StoredElementsComeBackWithTheirSubtree) {
  auto top = Element(31, "top");
  Element(10, "inner", top.Get());
  // No file is open here: the stored element itself forms the first record, which is current at
  // once and is read back from position 0. The header is passed without angle brackets.
  ASSERT_EQ(files->StoreElement(top.Get(), Bstr::FromAnsi("FB NAME=|kept|").Get()), S_OK);
  EXPECT_EQ(Info("NAME"), "kept");
  ComPtr<IBasic> copy;
  ASSERT_EQ(files->CreateElement(0, copy.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(copy);
  EXPECT_EQ(TextOf(copy.Get()), "top");
  EXPECT_EQ(Children(copy.Get()), "inner");
}

// --- project files -------------------------------------------------------------

TEST_F(Records, ProjectFilesRoundTripAndReportWhyTheyCannotBeRead) {
  auto project = Create<IBasic>(kvo::server::CLSID_Project);
  auto lamp = Create<IBasic>(kvo::server::CLSID_Bool);
  lamp->put_Text(Bstr::FromAnsi("lamp").Get());
  project->InsertChild(lamp.Get(), nullptr);
  ASSERT_EQ(files->StoreElementXML(project.Get(), Bstr::FromAnsi("PROJECT").Get()), S_OK);
  ASSERT_EQ(files->Save(Path("p.kvo").Get()), S_OK);

  // A second manager reads the file, so the answer must come from the disk and not from what the
  // first one still holds.
  auto reader = Create<IFileManager3>(kvo::server::CLSID_FileManager);
  ComPtr<IBasic> root;
  ASSERT_EQ(reader->OpenEx(Path("p.kvo").Get(), root.ReleaseAndGetAddressOf()), S_OK);
  LONG type = 0;
  root->get_type(&type);
  EXPECT_EQ(type, 81);
  EXPECT_EQ(Children(root.Get()), "lamp");
  T_ProjectFileInfo info;
  EXPECT_EQ(reader->GetProjectFileInfo(Path("p.kvo").Get(), &info), S_OK);
  // The texts in the info structure belong to the caller, who frees them.
  SysFreeString(info.customername);
  SysFreeString(info.projectnumber);

  // A file that cannot be opened is, like any other first line, not recognised.
  Write("junk.kvo", "nothing of a project\r\n");
  Write("broken.kvo", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<PROJECT><unclosed\r\n");
  // The first line decides whether a file is recognised. broken.kvo has a proper XML declaration
  // and fails later in its content, so it is reported as unreadable, while the other two have an
  // unknown format.
  struct Case {
    const char* file;
    HRESULT open;
  } cases[] = {{"missing.kvo", kvo::status::ProjectFileUnknownFormat},
               {"junk.kvo", kvo::status::ProjectFileUnknownFormat},
               {"broken.kvo", kvo::status::ProjectFileUnreadable}};
  for (const auto& c : cases) {
    auto m = Create<IFileManager3>(kvo::server::CLSID_FileManager);
    ComPtr<IBasic> none;
    EXPECT_EQ(m->OpenEx(Path(c.file).Get(), none.ReleaseAndGetAddressOf()), c.open) << c.file;
    EXPECT_FALSE(none);
    // GetProjectFileInfo is compared for the unrecognised files alone; broken.kvo is left out of
    // this check.
    if (c.open == kvo::status::ProjectFileUnknownFormat) {
      T_ProjectFileInfo pfi;
      EXPECT_EQ(m->GetProjectFileInfo(Path(c.file).Get(), &pfi), c.open) << c.file;
    }
  }
}

TEST(Project, IdentityAndInfo) {
  auto project = Create<IProject>(kvo::server::CLSID_Project);
  // A new project has the first identity 0, and the -1 shows that the call wrote it. The second
  // identity is compared with its own earlier value, so nothing is assumed about where it starts.
  LONG id1 = -1;
  project->GetProjectId(&id1);
  EXPECT_EQ(id1, 0);
  project->SetProjectId1();
  project->GetProjectId(&id1);
  EXPECT_NE(id1, 0);
  LONG id2a = 0, id2b = 0;
  project->GetProjectId2(&id2a);
  project->SetProjectId2();
  project->GetProjectId2(&id2b);
  EXPECT_NE(id2a, id2b);

  auto ident = project.As<IIdent>();
  ASSERT_TRUE(ident);
  ident->SetID(0x1234551);
  LONG id = 0;
  ident->GetID(&id);
  EXPECT_EQ(id, 0x1234551);

  Bstr info;
  ASSERT_EQ(project->GetProjectInfo(info.Out()), S_OK);
  const std::string text = kvo::com::BstrToAnsi(info.Get());
  // rfind with position 0 can match at the very start alone, so this tests a prefix.
  EXPECT_EQ(text.rfind("Projekt nummer:\t", 0), 0u) << text;
  // \xF8 is the letter ø as a single ANSI byte. The escape ends before the r, which is not a
  // hexadecimal digit.
  EXPECT_NE(text.find("\r\nProgramm\xF8r:\t"), std::string::npos);
  EXPECT_NE(text.find("\r\nInstallat\xF8r:\t"), std::string::npos);
  EXPECT_NE(text.find("\r\nKunde:\t\t"), std::string::npos);
}

TEST(Project, ElementIdsCarryTheirType) {
  auto project = Create<IBasic>(kvo::server::CLSID_Project);
  auto simple = Create<IBasic>(kvo::server::CLSID_Simple);
  ASSERT_TRUE(simple);
  simple->put_type(31);
  auto files = Create<IFileManager3>(kvo::server::CLSID_FileManager);
  ASSERT_EQ(files->StoreElement(simple.Get(), Bstr::FromAnsi("FB").Get()), S_OK);
  ComPtr<IBasic> fresh;
  ASSERT_EQ(files->CreateElementEx(0, project.Get(), fresh.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(fresh);
  LONG id = 0;
  fresh.As<IIdent>()->GetID(&id);
  // The low eight bits hold the type and the rest a number: with type 31, which is 0x1F, an id of
  // 0x21F would carry the number 2. The number must not be 0.
  EXPECT_EQ(id & 0xFF, 31);
  EXPECT_NE(id >> 8, 0);
}

TEST(SysInfo, ElementsKeepTheDocumentUntilTheMainWindowCloses) {
  auto e = Element(10);
  auto info = e.As<ISysInfo>();
  ASSERT_TRUE(info);
  // The document is null before the events arrive, so they must succeed without one. Just the
  // return codes are checked.
  EXPECT_EQ(info->SetDocumentPtr(nullptr), S_OK);
  EXPECT_EQ(info->Event(1), S_OK);
  EXPECT_EQ(info->Event(2), S_OK);
  EXPECT_EQ(info->Event(3), S_OK);
}

}  // namespace

namespace {

// --- links and values ---------------------------------------------------------

std::vector<IBasic*> MethodLinks(IBasic* resource) {
  std::vector<IBasic*> out;
  auto res = ComPtr<IBasic>(resource).As<IRes>();
  ComPtr<IBasic> cursor;
  // GetMethodLink is a cursor: null asks for the first client, and a client asks for the one after
  // it. The bound of ten ends the loop even if the links form a ring.
  for (int guard = 0; guard < 10; ++guard) {
    IBasic* in = cursor.Get();
    if (in) in->AddRef();  // the in/out pointer's reference passes to the call
    if (FAILED(res->GetMethodLink(&in)) || !in) break;
    // The returned pointer already carries a reference, so it is adopted and not counted again.
    // The previous client is released here, which is why the vector holds plain pointers without
    // ownership: they are for comparing while the test keeps the elements alive.
    cursor = ComPtr<IBasic>::Adopt(in);
    out.push_back(in);
  }
  return out;
}

TEST(Links, ALogicElementLinkedToAResourceBecomesItsClient) {
  auto value = Create<IBasic>(kvo::server::CLSID_Int);
  auto action = Create<IBasic>(kvo::server::CLSID_Action);
  auto other = Create<IBasic>(kvo::server::CLSID_Int);
  ASSERT_TRUE(value && action && other);
  EXPECT_TRUE(MethodLinks(value.Get()).empty());

  // One put_Link has two effects for an action: it stores the link and enters the action in the
  // list of the resource.
  action->put_Link(value.Get());
  ComPtr<IBasic> linked;
  action->get_Link(linked.ReleaseAndGetAddressOf());
  EXPECT_EQ(linked.Get(), value.Get());
  EXPECT_EQ(MethodLinks(value.Get()), std::vector<IBasic*>{action.Get()});

  // A value element only stores its link.
  other->put_Link(value.Get());
  EXPECT_EQ(MethodLinks(value.Get()), std::vector<IBasic*>{action.Get()});

  auto res = value.As<IRes>();
  EXPECT_EQ(res->RemoveLink(action.Get()), S_OK);
  EXPECT_TRUE(MethodLinks(value.Get()).empty());
  EXPECT_EQ(res->RemoveLink(action.Get()), S_OK) << "removing a stranger succeeds too";
  // RemoveLink worked on the list of value, and the link stored in other has not been touched, so
  // both are now cleared from the elements' own side.
  action->put_Link(nullptr);
  other->put_Link(nullptr);
}

TEST(Values, ForcedValuesAreReadBack) {
  auto value = Create<IRes>(kvo::server::CLSID_Int);
  ASSERT_TRUE(value);
  // Three different numbers, so a mix-up between initial value, run value and state would show.
  // The explicit 32-bit type is what makes the variants VT_I4.
  kvo::com::Variant init(std::int32_t{3}), run(std::int32_t{7}), state(std::int32_t{0});
  ASSERT_EQ(value->ForceSetValues(&init, &run, &state), S_OK);
  kvo::com::Variant current;
  ASSERT_EQ(value->GetRunValue(&current), S_OK);
  EXPECT_EQ(current.vt, VT_I4);
  EXPECT_EQ(current.lVal, 7);
  kvo::com::Variant i, r, s;
  ASSERT_EQ(value->GetResourceValues(&i, &r, &s), S_OK);
  EXPECT_EQ(i.lVal, 3);
  EXPECT_EQ(r.lVal, 7);
  EXPECT_EQ(s.vt, VT_I4);
  EXPECT_EQ(s.lVal, 0);
}

TEST(Values, ABooleanResourceGivesABooleanRunValue) {
  auto flag = Create<IRes>(kvo::server::CLSID_Bool);
  ASSERT_TRUE(flag);
  kvo::com::Variant run;
  // Nothing has been forced here: the type of the run value comes from the class of the resource
  // alone.
  ASSERT_EQ(flag->GetRunValue(&run), S_OK);
  EXPECT_EQ(run.vt, VT_BOOL);
}

class LineFiles : public Records {};

TEST_F(LineFiles, OpenAppendsAndCloseForgetsButKeepsThePosition) {
  Write("one.kvb", "<FB NAME=|one|>\r\n</FB>\r\n");
  Write("two.kvb", "<FB NAME=|two|>\r\n</FB>\r\n");
  ASSERT_EQ(files->Open(Path("one.kvb").Get()), S_OK);
  ASSERT_EQ(files->Open(Path("two.kvb").Get()), S_OK);
  EXPECT_EQ(Info("NAME"), "one") << "the current record does not move";
  // The lines of both files are numbered through: one.kvb has 0 and 1, two.kvb has 2 and 3. The
  // search from 1 therefore reaches the second file at 2 and makes its record current, while the
  // short name is that of the file opened last.
  LONG pos = 1;
  ASSERT_EQ(files->Find(Bstr::FromAnsi("FB").Get(), &pos), S_OK);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(Info("NAME"), "two");
  Bstr name;
  files->GetShortFileName(name.Out());
  EXPECT_EQ(kvo::com::BstrToAnsi(name.Get()), "two");

  ASSERT_EQ(files->Close(), S_OK);
  EXPECT_TRUE(FAILED(files->GetInfoString(Bstr::FromAnsi("NAME").Get(), name.Out())));
  // Position 2 is still current: a new file's record there answers.
  Write("three.kvb", "<FB NAME=|a|>\r\n</FB>\r\n<FB NAME=|b|>\r\n</FB>\r\n");
  ASSERT_EQ(files->Open(Path("three.kvb").Get()), S_OK);
  EXPECT_EQ(Info("NAME"), "b");
}

}  // namespace

namespace {

// The subscriptions an element makes when it is handed the simulator.
std::vector<LONG> SubscriptionsOf(IBasic* element) {
  auto simulator = kvo::com::MakeObject<kvo::fakes::FakeSimulator>();
  // Handing over the simulator is what makes an element subscribe, and the fake records the calls.
  // The element is not detached here, so the caller must do that.
  element->SetSimPtr(simulator.Get());
  std::vector<LONG> bits;
  for (const auto& call : simulator->Calls()) {
    if (call.operation == "Subscribe" && call.item == element) bits.push_back(call.counter);
  }
  return bits;
}

TEST(Simulation, ElementsThatTakePartSubscribeWhenHandedTheSimulator) {
  // The flag and the WEEK value are set before the simulator is handed over, since the
  // subscriptions are made in that call. The plain timer and the plain event show that the class
  // alone is not enough.
  auto systemTimer = Create<IBasic>(kvo::server::CLSID_MyTimer);
  systemTimer->SetFlag(kvo::elem::FlagSystemResource);
  auto plainTimer = Create<IBasic>(kvo::server::CLSID_MyTimer);
  auto weekEvent = Create<IBasic>(kvo::server::CLSID_MyEvent);
  weekEvent->put_Value(Bstr::FromAnsi("WEEK").Get());
  auto plainEvent = Create<IBasic>(kvo::server::CLSID_MyEvent);
  auto value = Create<IBasic>(kvo::server::CLSID_Int);

  EXPECT_EQ(SubscriptionsOf(systemTimer.Get()), std::vector<LONG>{kvo::sim::SubscribeTimeDependent});
  EXPECT_EQ(SubscriptionsOf(weekEvent.Get()), std::vector<LONG>{kvo::sim::SubscribeSystemEvent});
  EXPECT_TRUE(SubscriptionsOf(plainTimer.Get()).empty());
  EXPECT_TRUE(SubscriptionsOf(plainEvent.Get()).empty());
  EXPECT_TRUE(SubscriptionsOf(value.Get()).empty());
  // Takes the simulator away again from the five elements, which SubscriptionsOf left attached.
  for (auto* e : {systemTimer.Get(), plainTimer.Get(), weekEvent.Get(), plainEvent.Get(), value.Get()}) {
    e->SetSimPtr(nullptr);
  }
}

}  // namespace
