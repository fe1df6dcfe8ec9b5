// Copy, cut, paste and paste as link through the clipboard file, run by
// kvocore through the document on a real project.

#include <gmock/gmock.h>

#include <fstream>

#include "../src/EditCommands.h"
#include "EditingRig.h"
#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/LibraryManagers.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// Drives copy, cut, paste and paste as link by their menu texts on the rig's project, and reads
// the clipboard file back through a file manager of its own, so that the tests see what is on disk
// and not what a command remembers.
class Clipboard : public EditingTest {
 protected:
  // Paste as link gets its links from the function-link manager, which
  // makes a follow link from two definition files.
  void Start(std::vector<std::vector<std::string>> pasteRules = {}) {
    // Both definitions are on disk before EditingTest::Start sets up the commands, because the
    // manager makes its links from them. Their texts, "Fra" and "Til", are what the tests later
    // look for among the children of an element.
    WriteDefinition("linkFromRes.def", New(CLSID_LinkFromRes, elem::TypeLinkOutResource, "Fra").Get(), "LINK");
    WriteDefinition("linkToRes.def", New(CLSID_LinkToRes, elem::TypeLinkInResource, "Til").Get(), "LINK");
    auto link = Command(CLSID_CmdPasteLink, "Link", kMenu | kDrop, {{"Link %P til %S", "{(DROPEFFECT_LINK)}"}});
    link.ids = 50;
    // With the default empty pasteRules, paste has no condition of its own and is enabled on each
    // element the tests select.
    EditingTest::Start({Command(CLSID_CmdFLManager, "Links", 0), Command(CLSID_CmdCopy, "Kopier", kMenu),
                        Command(CLSID_CmdCut, "Klip", kMenu),
                        Command(CLSID_CmdPaste, "Inds\xE6t", kMenu, std::move(pasteRules)), std::move(link)});
  }
  std::filesystem::path ClipFile() const { return DataDir() / "clip.kvoclp"; }
  ComPtr<IFileManager> OpenClip() {
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    // An expectation and not an assertion, since gtest's ASSERT macros need a function that
    // returns void. A failed open is reported and the manager is still returned.
    EXPECT_EQ(files->Open(Bstr::FromUtf8(ClipFile().string()).Get()), S_OK);
    return files;
  }
  static std::optional<LONG> Info(IFileManager* files, const char* tag) {
    LONG value = 0;
    // A tag that cannot be read gives nullopt, which keeps a missing POINTER apart from one that
    // holds 0.
    if (FAILED(files->GetInfoLong(Bstr::FromAnsi(tag).Get(), &value))) return std::nullopt;
    return value;
  }
  // The follow links that end below an element.
  static std::size_t LinksTo(IBasic* element) {
    // This counts by text, so a project element called "Til" below the tested element would be
    // counted as a link.
    const auto texts = ChildTexts(element);
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), "Til"));
  }
  // Paste as link on a selected element, choosing the follow link: the
  // links that end below it.
  std::size_t PasteLink(IBasic* selected) {
    // The answer of Menu is dropped on purpose: a refused command and one that finds no link both
    // show up as a count of 0.
    Menu("Link", selected);
    return LinksTo(selected);
  }
  // The entries of the context menus shown so far.
  std::size_t ContextMenus() const { return frame.menuOwner->ShownMenus().size(); }
};

TEST_F(Clipboard, CopyThenPasteTwiceGivesTwoIndependentCopiesWithIdsOfTheirOwn) {
  Start();
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Kopier", branch.Get()));
  EXPECT_FALSE(UndoEnabled()) << "a copy changes nothing";
  {
    // The block releases this file manager before the pastes begin.
    const auto files = OpenClip();
    EXPECT_EQ(Info(files.Get(), "TYPE"), elem::TypeProgramSub);
    Bstr text;
    files->GetInfoString(Bstr(u"TEXT").Get(), text.Out());
    EXPECT_EQ(text.Ansi(), "Gren");
    EXPECT_TRUE(Info(files.Get(), "POINTER"));
  }

  ASSERT_TRUE(Menu("Inds\xE6t", root.Get()));
  ASSERT_TRUE(Menu("Inds\xE6t", body.Get()));
  EXPECT_THAT(ChildTexts(root.Get()), ElementsAre("Program", "Gren", "Lampe", "Gren"));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3", "Gren"));
  ComPtr<IBasic> first, second = FirstChildOf(body.Get());
  // Both children named "Gren" have the same text, so the pasted one is found by its place: the
  // loop leaves the last child in first.
  for (ComPtr<IBasic> e = FirstChildOf(root.Get()); e; e = NextSiblingOf(e.Get())) first = e;
  while (NextSiblingOf(second.Get())) second = NextSiblingOf(second.Get());
  EXPECT_THAT(ChildTexts(first.Get()), ElementsAre("Betingelser", "S\xE5"));
  // The original, both copies and the first child of each copy: five ids, and the set keeps five
  // only if none is repeated. Renumbering just the top element of a copy would fail here.
  const std::vector<LONG> ids{IdOf(branch.Get()), IdOf(first.Get()), IdOf(second.Get()),
                              IdOf(FirstChildOf(first.Get()).Get()), IdOf(FirstChildOf(second.Get()).Get())};
  EXPECT_EQ(std::set<LONG>(ids.begin(), ids.end()).size(), ids.size());
  const std::string after = Xml();

  // Two steps, one for each paste; the copy before them added none.
  UndoRedo(before, after, 2);
}

TEST_F(Clipboard, CutUndoAndPasteStillInsertsACopyOfTheCutElement) {
  Start();
  const std::string before = Xml();
  ASSERT_TRUE(Menu("Klip", actions[1].Get()));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A3"));
  EXPECT_FALSE(Info(OpenClip().Get(), "POINTER")) << "a cut leaves no address";
  const std::string cut = Xml();
  Undo();
  EXPECT_EQ(Xml(), before);
  Redo();
  EXPECT_EQ(Xml(), cut);
  Undo();

  // After the last Undo A2 is back among the actions, so this paste has to build its element from
  // the clipboard file.
  ASSERT_TRUE(Menu("Inds\xE6t", conditions.Get()));
  EXPECT_THAT(ChildTexts(conditions.Get()), ElementsAre("C1", "C2", "A2"));
  EXPECT_NE(IdOf(SecondChildOf(conditions.Get()).Get()), IdOf(actions[1].Get()));
}

TEST_F(Clipboard, PasteTestsTheTypeOfWhatTheClipboardHoldsAndReadsItAgainWhenItChanged) {
  Start({{"Inds\xE6t %S", "", "Ingen flag her", "{(S='10')}"}});
  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  // The selection is body in both pastes, so the different answers come from the clipboard content
  // alone. A type remembered from the first copy would keep the second paste refused.
  EXPECT_FALSE(Menu("Inds\xE6t", body.Get()));
  ASSERT_TRUE(Menu("Kopier", actions[0].Get()));
  EXPECT_TRUE(Menu("Inds\xE6t", body.Get()));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3", "A1"));
}

TEST_F(Clipboard, WithoutAClipboardFilePasteSaysSoAndChangesNothing) {
  Start();
  const std::string before = Xml();
  // The command is enabled and runs; the missing file shows in the status text, not in a disabled
  // menu item.
  ASSERT_TRUE(Menu("Inds\xE6t", body.Get()));
  EXPECT_EQ(Xml(), before);
  EXPECT_THAT(frame.statusTexts.back(), ::testing::HasSubstr("clip.kvoclp"));
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(Clipboard, ACutThatCannotWriteTheClipboardDeletesNothing) {
  std::filesystem::create_directories(ClipFile());  // no file can take its place
  Start();
  const std::string before = Xml();
  // The clipboard has to be written before the element is deleted. In the other order a failed
  // write would lose A2.
  ASSERT_TRUE(Menu("Klip", actions[1].Get()));
  EXPECT_EQ(Xml(), before);
  EXPECT_THAT(frame.statusTexts.back(), ::testing::HasSubstr("clip.kvoclp"));
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(Clipboard, PasteAsLinkLinksTheCopiedElementToTheSelectedOneAndUndoRedoTheLink) {
  Start();
  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  const std::string before = Xml();
  ASSERT_EQ(PasteLink(branch.Get()), 1u);
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra")) << "the copied element controls";
  ComPtr<IBasic> partner;
  // Following the link from its "Fra" end must lead to a child of branch, which shows that the two
  // new elements are ends of one link.
  FirstChildOf(flag.Get())->get_Link2(partner.ReleaseAndGetAddressOf());
  EXPECT_TRUE(SameElement(ParentOf(partner.Get()).Get(), branch.Get()));
  const std::string after = Xml();
  UndoRedo(before, after);
}

TEST_F(Clipboard, PasteAsLinkFindsNothingAfterACutOnTheCopyItselfOrWhenTheCopyIsNotThisRunsElement) {
  Start();
  ASSERT_TRUE(Menu("Klip", actions[0].Get()));
  // The element is back in the document, but the clipboard still comes from a cut and so holds no
  // POINTER to find it by.
  Undo();
  EXPECT_EQ(PasteLink(branch.Get()), 0u) << "after a cut";

  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_EQ(PasteLink(flag.Get()), 0u) << "on the copied element";

  // The recorded address alone does not name the copy: its process and id must match.
  for (const char* tag : {"ID", "PROCESS"}) {
    // Copying afresh in each round restores the tag changed in the round before, so one tag at a
    // time is wrong.
    ASSERT_TRUE(Menu("Kopier", flag.Get()));
    const auto files = OpenClip();
    files->SetInfoLong(Bstr::FromAnsi(tag).Get(), *Info(files.Get(), tag) + 1);
    ASSERT_EQ(files->Save(nullptr), S_OK);
    EXPECT_EQ(PasteLink(branch.Get()), 0u) << tag;
  }
}

TEST_F(Clipboard, PasteAsLinkFillsTheContextMenuOnlyInTheConfigurationView) {
  Start();
  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  auto context = [&] {
    EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(branch.Get(), 0); }));
  };
  context();
  ASSERT_EQ(ContextMenus(), 1u);
  // An entry reads as its command id and its text, here the first id of the Link command and the
  // name of the follow link.
  EXPECT_THAT(frame.menuOwner->ShownMenus().back().entries,
              ::testing::Contains(std::to_string(Id("Link")) + " F\xF8lg"));
  frame.SetMode(kvo::doc::ModeProg);
  context();
  // ShownMenus keeps the earlier menu, so a count still at 1 means that the second call showed
  // none, although it succeeded.
  EXPECT_EQ(ContextMenus(), 1u);
}

TEST_F(Clipboard, ADropLinksTheDraggedElementToTheTarget) {
  Start();
  EXPECT_EQ(Drop(flag.Get(), branch.Get(), 4), 1);
  // The drop itself makes no link; running the offered command does. Nothing was copied in this
  // test, so flag can only come from the drag.
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link"))));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra"));
  EXPECT_EQ(LinksTo(branch.Get()), 1u);
}

}  // namespace
}  // namespace kvo::edittest
