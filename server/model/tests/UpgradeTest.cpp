// An old text project holding a conditional program, read as the editor
// opens it: the program is rebuilt from the installation's template
// (data/Data/progConditional.def), keeps its own containers' contents and
// links, runs as before, and saves and reopens as XML unchanged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "LogicTrees.h"
#include "StoredElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/SimHarness.h"
#include "kvo/server/FileManager.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string ClassLine(REFCLSID clsid) { return "$" + GuidToString(clsid); }

// One element block of version 2: the common fields, then the class's
// own (references and the id).
Lines Block(int parent, int prev, REFCLSID clsid, const std::string& text, const std::string& ini,
            const std::string& value, const std::string& note, LONG type, LONG mainType, LONG flags,
            const Lines& own) {
  Lines b = {std::to_string(parent), std::to_string(prev), ClassLine(clsid), "2", text, "", ini, value, note,
             std::to_string(type), std::to_string(mainType), std::to_string(flags), "0", "0"};
  b.insert(b.end(), own.begin(), own.end());
  return b;
}

// The project as the old editor wrote it: integers A and B; a conditional
// program whose event fires when A changes, whose condition holds while
// A is at most 3 (a constant below it), whose then-branch (type 203)
// counts B up and whose else-branch sets B to 0.
Lines OldProject() {
  using namespace kvo::server;
  Lines l = {"<PROJECT APPVERSION=|1030| CUSTOMER=|Hansen| CASEID=|P-9| LASTCHANGE=|20040506070809|>"};
  auto add = [&](const Lines& b) { l.insert(l.end(), b.begin(), b.end()); };
  add({"-1", "-1", ClassLine(CLSID_Project), "2", "200405060708", "", "20040506070809", "", "|P-9|", "81", "0", "0",
       "0", "0", "337", "20"});
  add(Block(0, -1, CLSID_Simple, "Programmer", "", "", "", 38, 0, 0, {"294"}));                        // 1
  add(Block(0, 1, CLSID_Simple, "Indstillinger", "", "", "", 37, 0, 0, {"549"}));                      // 2
  add(Block(2, -1, CLSID_Int, "A", "|0|100|", "0", "", 11, 11, 0, {"779"}));                           // 3
  add(Block(2, 3, CLSID_Int, "B", "|0|100|", "0", "", 11, 11, 0, {"1035"}));                           // 4
  add(Block(1, -1, CLSID_Application, "Gammel", "", "", "|T\xE6nder lyset|", 32, 0, 0x300000, {"1310"}));  // 5
  add(Block(5, -1, CLSID_Events, "H\xE6ndelser", "", "", "", 100, 0, 0x100000, {"1636"}));           // 6
  add(Block(6, -1, CLSID_MyEvent, "%P \xE6ndret", "", "", "", 200, 150, 0, {"3", "-1", "1992"}));       // 7
  add(Block(5, 6, CLSID_Conditions, "Betingelser", "|OG|ELLER|", "", "", 101, 0, 0, {"2149"}));       // 8
  add(Block(8, -1, CLSID_Condition, "%P h\xF8jst %S", "", "", "", 201, 80, 0, {"3", "10", "2505"}));   // 9
  add(Block(9, -1, CLSID_Int, "Gr\xE6nse", "|0|100|", "3", "", 11, 1, 0, {"2827"}));                   // 10
  add(Block(5, 8, CLSID_Actions, "S\xE5", "", "", "", 203, 0, 0, {"2763"}));                         // 11
  add(Block(11, -1, CLSID_Action, "T\xE6l %P op", "", "", "", 202, 84, 0, {"4", "-1", "3018"}));      // 12
  add(Block(5, 11, CLSID_Actions, "Ellers", "", "", "", 102, 0, 0, {"3174"}));                         // 13
  add(Block(13, -1, CLSID_Action, "Nulstil %P", "", "", "", 202, 10, 0, {"4", "-1", "3530"}));        // 14
  l.push_back("</PROJECT>");
  return l;
}

// The names below an element, each level in brackets.
std::string Shape(IBasic* e) {
  std::string s = TextOf(e);
  ComPtr<IBasic> c = ChildOf(e);
  if (!c) return s;
  s += " [";
  for (bool first = true; c; c = SiblingOf(c.Get()), first = false) s += (first ? "" : ", ") + Shape(c.Get());
  return s + "]";
}

// The dump without the project's own line.
std::string Dump(IBasic* root) {
  const std::string dump = DumpTree(root);
  return dump.substr(dump.find('\n') + 1);
}

// A document holds sub-note 0 as an attribute: an empty note reads back in
// its field form.
void NotesAsReadBack(IBasic* e) {
  for (ComPtr<IBasic> c = ChildOf(e); c; c = SiblingOf(c.Get())) {
    if (kvo::server::AsBasic(c.Get())->Note().empty()) c->put_Note(Bstr(u"||").Get());
    NotesAsReadBack(c.Get());
  }
}

ComPtr<IBasic> Find(IBasic* root, const std::string& name) {
  ComPtr<IBasic> found;
  root->SearchText(Bstr::FromAnsi(name).Get(), found.ReleaseAndGetAddressOf());
  return found;
}

class Upgrade : public ::testing::Test {
 protected:
  Upgrade() {
    fs::create_directories(program_ / "Data");
    fs::copy_file(fs::path(KVO_DATA_DIR) / "Data" / "progConditional.def", program_ / "Data" / "progConditional.def");
    ::setenv("KVO_PROGRAM_FOLDER", program_.path().c_str(), 1);
  }
  ~Upgrade() override { ::unsetenv("KVO_PROGRAM_FOLDER"); }

  ComPtr<IBasic> Open(const fs::path& file) {
    ComPtr<IBasic> root;
    EXPECT_EQ(MakeObject<kvo::server::CFileManager>()->OpenEx(Bstr::FromUtf8(file.string()).Get(),
                                                             root.ReleaseAndGetAddressOf()),
              S_OK);
    return root;
  }
  std::string SaveXml(IBasic* root, const fs::path& file) {
    auto fm = MakeObject<kvo::server::CFileManager>();
    EXPECT_EQ(fm->StoreElementXML(root, Bstr(u"PROJECT").Get()), S_OK);
    EXPECT_EQ(fm->Save(Bstr::FromUtf8(file.string()).Get()), S_OK);
    return kvo::sys::ReadFile(file).value_or("");
  }

  kvo::testing::TempDir program_{"kvo-prog"};
  kvo::testing::TempDir dir_{"kvo-upgrade"};
};

TEST_F(Upgrade, AnOldConditionalProgramIsRebuiltFromTheTemplateAndRunsAsBefore) {
  std::ofstream(dir_ / "old.kvo", std::ios::binary) << Crlf(OldProject());
  ComPtr<IBasic> upgraded = Open(dir_ / "old.kvo");
  ASSERT_TRUE(upgraded);
  auto programs = ChildOf(upgraded.Get());
  EXPECT_EQ(Shape(programs.Get()),
            "Programmer [Gammel [H\xE6ndelser [%P \xE6ndret], Handlinger [Hvis [Betingelser [%P h\xF8jst %S "
            "[Gr\xE6nse]], S\xE5 [T\xE6l %P op], Ellers [Nulstil %P]]]]]");
  auto program = ChildOf(programs.Get());
  auto* p = kvo::server::AsBasic(program.Get());
  EXPECT_EQ(p->Type(), elem::TypeProgramConditional);
  EXPECT_EQ(p->Note(), "|T\xE6nder lyset|");
  EXPECT_EQ(p->Flags(), 0x300000u);
  // The old then-branch was one by its type: it stays one as type 102.
  auto then = Find(upgraded.Get(), "S\xE5");
  EXPECT_EQ(kvo::server::AsBasic(then.Get())->Type(), elem::TypeActions);
  EXPECT_EQ(kvo::server::AsBasic(then.Get())->MainType(), 1);
  EXPECT_EQ(kvo::server::AsBasic(Find(upgraded.Get(), "H\xE6ndelser").Get())->Flags(), 0x100000u);

  // Saved as XML and opened again: the same tree, the same document.
  const std::string first = SaveXml(upgraded.Get(), dir_ / "new.kvo");
  ComPtr<IBasic> reopened = Open(dir_ / "new.kvo");
  ASSERT_TRUE(reopened);
  NotesAsReadBack(upgraded.Get());
  EXPECT_EQ(Dump(reopened.Get()), Dump(upgraded.Get()));
  EXPECT_EQ(SaveXml(reopened.Get(), dir_ / "again.kvo"), first);

  // Both run as the old program did: B counts up while A is at most 3 and
  // goes back to 0 when it is above.
  for (IBasic* root : {upgraded.Get(), reopened.Get()}) {
    auto a = Find(root, "A"), b = Find(root, "B");
    kvo::fakes::SimHarness harness(root);
    harness.Start();
    for (auto [value, expected] : {std::pair{2, 1}, {3, 2}, {5, 0}, {1, 1}}) {
      harness.Queue(a.Get(), Variant(static_cast<std::int32_t>(value)));
      harness.Round();
      EXPECT_EQ(RunOf(b.Get()), expected) << "A = " << value;
    }
  }
}

}  // namespace
