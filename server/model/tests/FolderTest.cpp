// Folders, function blocks and function links: state icons, tips, tree
// texts, and their forms in the text and XML files.

#include <gtest/gtest.h>

#include <fstream>

#include "LogicTrees.h"
#include "StoredElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace fs = std::filesystem;

namespace {

// Builds single elements or small trees of the simple, function block and function link classes
// and checks what their getters return, then sends them through CFileManager and compares what
// comes back. The text test writes a record by hand, reads it and stores it again. The XML test
// saves a project, has xmllint validate the file and opens it. Tip notes a failing call but still
// returns the text, in ANSI bytes, which is why expected strings spell letters as \xF8 while the
// inputs to Bstr are UTF-16.
std::string Tip(IBasic* e) {
  Bstr t;
  EXPECT_EQ(e->GetTipText(0, t.Out()), S_OK);
  return t.Ansi();
}

TEST(Folder, StateIconsCycleFromTheIconUpToTheMainType) {
  struct Case {
    LONG icon, mainType;
    std::vector<LONG> icons;
  };
  // GetStateIcon keeps its place in the element, so the calls in a case form one sequence. With
  // icon 5 and main type 7 it climbs from 0 to 7, then repeats 5, 6, 7. A main type not above the
  // icon leaves nothing to cycle through, and the answer stays 0.
  const Case cases[] = {
      {5, 7, {0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 5}},
      {5, 0, {0, 0, 0}},
      {5, 5, {0, 0}},
  };
  for (const Case& c : cases) {
    auto f = New(kvo::server::CLSID_Simple, "f", elem::TypeGroup, c.mainType);
    f->put_Icon(c.icon);
    std::vector<LONG> icons;
    for (std::size_t k = 0; k < c.icons.size(); ++k) {
      // Preset to a value no case expects, so a call that writes nothing shows up in the compared
      // list.
      LONG icon = -1;
      f->GetStateIcon(0, &icon);
      icons.push_back(icon);
    }
    EXPECT_EQ(icons, c.icons);
  }
}

TEST(Folder, TipsAndTreeTexts) {
  auto folder = New(kvo::server::CLSID_Simple, "K\xF8kken", elem::TypeGroup);
  // Bars separate the sub-notes, so this holds two: the first with a leading line feed, the second
  // "anden", which must not reach the tip.
  folder->put_Note(Bstr(u"|\nf\u00f8rste|anden|").Get());
  folder->put_DefaultText(Bstr(u"Rum").Get());
  folder->SetFlag(elem::FlagPrependDefaultText);
  EXPECT_EQ(Tip(folder.Get()), "f\xF8rste");  // sub-note 0, line feeds trimmed
  Bstr text;
  folder->GetTreeInfo(0, nullptr, nullptr, nullptr, nullptr, text.Out(), nullptr, nullptr);
  EXPECT_EQ(text.Ansi(), "Rum : K\xF8kken");

  // A function block shows its name alone, whatever flag 14 says.
  auto block = New(kvo::server::CLSID_FB, "Trappelys", elem::TypeFunctionBlock);
  block->put_DefaultText(Bstr(u"Blok").Get());
  block->SetFlag(elem::FlagPrependDefaultText);
  block->PutSubNote(0, Bstr(u"Lys i trappen").Get());
  LONG type = 0;
  // The pointers are never dereferenced. They start non-null so that the null checks below prove
  // GetTreeInfo wrote to them; text likewise still holds the folder's line from the call before.
  IBasic *child = reinterpret_cast<IBasic*>(1), *sibling = reinterpret_cast<IBasic*>(1);
  block->GetTreeInfo(6, &type, nullptr, nullptr, nullptr, text.Out(), &child, &sibling);
  EXPECT_EQ(text.Ansi(), "Trappelys");
  EXPECT_EQ(type, elem::TypeFunctionBlock);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(sibling, nullptr);
  EXPECT_EQ(Tip(block.Get()), "Lys i trappen");

  // A function link names its two ends in its tip.
  auto link = New(kvo::server::CLSID_FL, "Direkte", elem::TypeFunctionLink);
  link->PutSubNote(0, Bstr(u"Direkte link hvor %P styrer %S. (%S f\u00f8lger %P's v\u00e6rdi)").Get());
  EXPECT_EQ(Tip(link.Get()), "Direkte link hvor  styrer . ( f\xF8lger 's v\xE6rdi)");  // no ends yet
  // The two ends sit at different depths: the primary one below an inputs folder, the secondary
  // one directly below the link. Finding both shows that the search goes by main type and isn't
  // limited to direct children.
  auto inputs = New(kvo::server::CLSID_Simple, "ind", elem::TypeInputs);
  Add(link.Get(), inputs.Get());
  Add(inputs.Get(), New(kvo::server::CLSID_Simple, "Kontakt", elem::TypeGroup, elem::MainTypeRefPrimary).Get());
  Add(link.Get(), New(kvo::server::CLSID_Simple, "Lampe", elem::TypeGroup, elem::MainTypeRefSecondary).Get());
  EXPECT_EQ(Tip(link.Get()), "Direkte link hvor Kontakt styrer Lampe. (Lampe f\xF8lger Kontakt's v\xE6rdi)");
}

TEST(Folder, TextRecordsOfVersionsOneAndTwo) {
  kvo::testing::TempDir dir("kvo-folder");
  struct Case {
    CLSID clsid;
    const char* version;
    bool withId;
    HRESULT result;
  };
  const Case cases[] = {
      {kvo::server::CLSID_Simple, "1", false, S_OK}, {kvo::server::CLSID_Simple, "2", true, S_OK},
      {kvo::server::CLSID_Simple, "3", true, E_FAIL}, {kvo::server::CLSID_FB, "2", true, S_OK},
      {kvo::server::CLSID_FL, "1", false, S_OK},     {kvo::server::CLSID_FL, "4", false, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(c.clsid) + " " + c.version);
    // The order of these lines is the record format, and index 4, the version, is relied on below.
    // The flags value 1048576 is 1 << 20.
    std::vector<std::string> lines = {"<COPY>", "-1", "-1", "$" + GuidToString(c.clsid), c.version, "Navn", "Standard",
                                      "ini", "v\xE6rdi", "|note|", "40", "3", "1048576", "9", "77"};
    // 296 is (1 << 8) | 40: a running number above the type in the low byte, packed as in the XML
    // test.
    if (c.withId) lines.push_back("296");
    lines.push_back("</COPY>");
    const fs::path file = dir / "f.kvoclp";
    // Binary mode keeps the line ends as Crlf made them. The stream is a temporary, closed at the
    // end of this statement, so the file is complete before Open reads it.
    std::ofstream(file, std::ios::binary) << Crlf(lines);
    auto fm = MakeObject<kvo::server::CFileManager>();
    ASSERT_EQ(fm->Open(Bstr::FromUtf8(file.string()).Get()), S_OK);
    ComPtr<IBasic> e;
    ASSERT_EQ(fm->CreateElement(0, e.ReleaseAndGetAddressOf()), c.result);
    // A refused version yields no element, so nothing below may run for it.
    if (c.result != S_OK) continue;
    auto* b = kvo::server::AsBasic(e.Get());
    EXPECT_EQ(b->ClassId(), c.clsid);
    EXPECT_EQ(b->Text(), "Navn");
    EXPECT_EQ(b->Value(), "v\xE6rdi");
    EXPECT_EQ(b->Type(), 40);
    EXPECT_EQ(b->MainType(), 3);
    EXPECT_EQ(b->Flags(), 1048576u);
    EXPECT_EQ(b->Icon(), 9);
    EXPECT_EQ(b->Id(), c.withId ? 296 : -1);
    // Written back: the same lines as version 2.
    auto out = MakeObject<kvo::server::CFileManager>();
    ASSERT_EQ(out->StoreElement(e.Get(), Bstr(u"COPY").Get()), S_OK);
    std::vector<std::string> expected = lines;
    expected[4] = "2";
    // The missing id is written as -1 just before the closing tag: a version 1 record of 16 lines
    // comes back with 17.
    if (!c.withId) expected.insert(expected.end() - 1, "-1");
    EXPECT_EQ(out->Lines(), expected);
  }
}

class FolderXml : public ::testing::Test {
 protected:
  // Expects xmllint on the search path. It validates against the DTD the file carries and, with
  // --nonet, fetches nothing. An unreadable file gives an empty string, so the caller's searches
  // fail as ordinary expectations.
  std::string SaveAndCheck(IBasic* root, const char* name) {
    auto fm = MakeObject<kvo::server::CFileManager>();
    EXPECT_EQ(fm->StoreElementXML(root, Bstr(u"PROJECT").Get()), S_OK);
    const fs::path file = dir_ / name;
    EXPECT_EQ(fm->Save(Bstr::FromUtf8(file.string()).Get()), S_OK);
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    const auto r = kvo::sys::RunProcess("xmllint", {"--valid", "--noout", "--nonet", file.string()},
                                        std::chrono::seconds(60), options);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return kvo::sys::ReadFile(file).value_or("");
  }
  // The file manager is a temporary that goes at the end of the statement; the root handed back
  // has to stand without it.
  ComPtr<IBasic> Open(const char* name) {
    ComPtr<IBasic> root;
    EXPECT_EQ(MakeObject<kvo::server::CFileManager>()->OpenEx(Bstr::FromUtf8((dir_ / name).string()).Get(),
                                                             root.ReleaseAndGetAddressOf()),
              S_OK);
    return root;
  }

  kvo::testing::TempDir dir_{"kvo-folder-xml"};
};

TEST_F(FolderXml, AFolderTypedAsAFunctionBlockIsWrittenAsOneAndReadBack) {
  // Alone, and beside a function block of its own class: one declaration
  // either way, and nothing of the folder's lost on the way back.
  for (bool withBlock : {false, true}) {
    SCOPED_TRACE(withBlock);
    auto project = MakeObject<kvo::server::CProject>();
    project->SetProjectIds(1, 2);
    LONG id = 1;
    auto make = [&](REFCLSID clsid, const char* name, LONG type) {
      auto e = New(clsid, name, type);
      // Number above, type in the low byte, so an id is unique within a pass as long as types stay
      // below 256.
      kvo::server::AsBasic(e.Get())->SetID((id++ << 8) | type);
      e->PutSubNote(0, Bstr::FromAnsi(std::string("note ") + name).Get());
      e->put_Icon(4);
      e->put_HelpID(0x33);
      e->put_flags(0x10);
      Add(project->Self(), e.Get());
      return e;
    };
    if (withBlock) make(kvo::server::CLSID_FB, "blok", elem::TypeFunctionBlock);
    make(kvo::server::CLSID_Simple, "mappe", elem::TypeFunctionBlock);
    make(kvo::server::CLSID_Simple, "link", elem::TypeFunctionLink);
    const std::string bytes = SaveAndCheck(project->Self(), "fb.kvo");
    std::size_t declarations = 0;
    // The trailing space in the search text keeps longer element names with the same beginning out
    // of the count. XML allows one declaration for an element type, so a second would also make
    // the file invalid.
    for (std::size_t at = bytes.find("<!ELEMENT functionblock "); at != std::string::npos;
         at = bytes.find("<!ELEMENT functionblock ", at + 1))
      ++declarations;
    EXPECT_EQ(declarations, 1u);
    EXPECT_NE(bytes.find("<!ELEMENT functionlink "), std::string::npos);

    ComPtr<IBasic> read = Open("fb.kvo");
    ASSERT_TRUE(read);
    // Walks the read and the written children in step. The loop goes on while either list has an
    // element, so a lost or extra child reaches the assertion inside instead of ending the
    // comparison early.
    for (ComPtr<IBasic> e = ChildOf(read.Get()), o = ChildOf(project->Self()); e || o;
         e = SiblingOf(e.Get()), o = SiblingOf(o.Get())) {
      ASSERT_TRUE(e && o);
      auto *r = kvo::server::AsBasic(e.Get()), *w = kvo::server::AsBasic(o.Get());
      SCOPED_TRACE(w->Text());
      // The reader makes a function block or link of the tag.
      EXPECT_EQ(r->ClassId(), w->Type() == elem::TypeFunctionBlock ? kvo::server::CLSID_FB : kvo::server::CLSID_FL);
      EXPECT_EQ(r->Text(), w->Text());
      EXPECT_EQ(r->Type(), w->Type());
      // PutSubNote stored the bare text; the whole note has it between bars, as in "|note mappe|".
      EXPECT_EQ(r->Note(), "|" + std::string("note ") + w->Text() + "|");
      EXPECT_EQ(r->Icon(), 4);
      EXPECT_EQ(r->Flags(), 0x10u);
      EXPECT_EQ(r->Id(), w->Id());
      LONG help = 0;
      e->get_HelpID(&help);
      EXPECT_EQ(help, 0x33);
    }
  }
}

}  // namespace
