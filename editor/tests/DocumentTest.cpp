// The document's automation interface, called by dispatch identifier as the
// libraries in the editor's process call it.

#include <gtest/gtest.h>

#include "DocFixture.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Clock.h"

namespace kvo::doctest {
namespace {

using kvo::com::ComPtr;
using kvo::com::Variant;
using namespace kvo::doc;

// Test texts are written as single bytes in escapes such as \xE6, so they go through the ANSI
// conversion; a UTF-8 one would misread them.
Variant Ansi(const std::string& text) { return Variant(kvo::com::Bstr::FromAnsi(text).Get()); }

using DocumentTest = DocFixture;

TEST_F(DocumentTest, FoldersFollowTheProgramFolderOfAStagedExecutable) {
  // The executable sits in ".../Domaro/Debug": the program folder is ".../Domaro".
  EXPECT_EQ(Text(Call(GetAppPath)), staged.string());
  EXPECT_EQ(Text(Call(GetDataDir)), (staged / "Data").string());
  EXPECT_EQ(Text(Call(GetUserLibsDir)), (staged / "UserLibs").string());
  // The test writes neither entry itself: both have to be in the profile once the fixture has set
  // the document up.
  kvo::reg::Profile profile(kvo::editor::kProfileRoot);
  EXPECT_EQ(profile.GetProfileString("Main", "Helpfile"), (staged / "Domaro.chm").string());
  EXPECT_EQ(profile.GetProfileString("Doc", "LogFile"), (staged / "Log" / "log.txt").string());
  EXPECT_EQ(doc->ClipboardFormat(), 0xC0DEu);
  // Checks the first call the frame recorded, so the format has to be announced before anything
  // else the frame records.
  EXPECT_EQ(frame.calls.front(), "clipboard format ZARIVED");
}

// The cut falls before the component and drops all that follows it: "/srv/Release/App" gives
// "/srv", losing App too. "ReleaseTools" and "MyDebugger" only contain the word, so those paths
// stay whole.
TEST(ProgramFolder, IsCutBeforeAWholeDebugOrReleaseComponent) {
  struct Case {
    const char* exeFolder;
    const char* programFolder;
  } cases[] = {
      {"/opt/Work/Debug", "/opt/Work"},
      {"/srv/Release/App", "/srv"},
      {"/opt/ReleaseTools/bin", "/opt/ReleaseTools/bin"},
      {"/opt/MyDebugger", "/opt/MyDebugger"},
  };
  FakeFrame frame;
  auto handler = kvo::com::MakeObject<FakeCmdHandler>();
  Neighbours neighbours(handler.Get());
  for (const auto& c : cases) {
    auto doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{c.exeFolder});
    EXPECT_EQ(doc->ProgramFolder(), c.programFolder) << c.exeFolder;
    // Each pass makes a new document on the same frame and handler, so this one lets go of the
    // handler before the next is built.
    doc->ReleaseCommandHandler();
  }
}

TEST_F(DocumentTest, ModeWordReadsSignExtendedWithConfigurationAndEditingAfterStartUp) {
  const Variant mode = Call(GetMode);
  ASSERT_EQ(mode.vt, VT_I4);
  EXPECT_LT(mode.lVal, 0);
  EXPECT_EQ(mode.lVal & 0xF, 0x5);
  EXPECT_EQ(mode.lVal, ModeAfterStartUp);

  Call(SetMode, {Variant(std::int32_t{ModeProg | ModeSim})});
  EXPECT_EQ(Call(GetMode).lVal & 0xF, 0xA);
  // With the low four bits 0xA and an arithmetic shift giving -1, the whole value is pinned to
  // 0xFFFFFFFA, which is -6.
  EXPECT_EQ(Call(GetMode).lVal >> 4, -1) << "bits 4 and up stay set";
}

TEST_F(DocumentTest, NamedObjectsAreReplacedHeldAndForgottenWithTheCommandHandler) {
  auto first = MakeElement(10);
  auto second = MakeElement(11);
  // The cast by way of IBasic picks one path to IUnknown. That pointer need not be the object's
  // COM identity, so the lookup below is compared with a queried one.
  Call(RegisterObject, {Ansi("CMDFBMANAGER"), Variant(static_cast<IUnknown*>(static_cast<IBasic*>(first.Get())))});
  Call(RegisterObject, {Ansi("CMDFBMANAGER"), Variant(static_cast<IUnknown*>(static_cast<IBasic*>(second.Get())))});
  Variant found = Call(GetObject, {Ansi("CMDFBMANAGER")});
  ASSERT_EQ(found.vt, VT_UNKNOWN);
  ComPtr<IUnknown> identity;
  // COM promises one fixed pointer per object only for a query of IUnknown. The document must hand
  // out exactly that pointer, since found is compared without a query of its own.
  second->QueryInterface(IUnknown::iid, identity.PutVoid());
  EXPECT_EQ(found.punkVal, identity.Get());

  Variant unknown = Call(GetObject, {Ansi("NOSUCH")});
  // An unknown name is no error: the result is still typed as an object, but null, so callers have
  // to test the pointer and not just the type.
  EXPECT_TRUE(unknown.vt == VT_UNKNOWN && unknown.punkVal == nullptr);

  // The map holds what it names: the registered object outlives its
  // registrar's reference. Releasing the command handler (whose commands
  // registered themselves) empties it.
  found = Variant();
  // Every reference the test holds has to go before the next lookup, the one in the variant
  // included; one left over would keep the element alive and the check would prove nothing.
  identity = nullptr;
  first = nullptr;
  second = nullptr;
  const Variant again = Call(GetObject, {Ansi("CMDFBMANAGER")});
  ASSERT_TRUE(again.vt == VT_UNKNOWN && again.punkVal);
  ComPtr<IBasic> kept;
  ASSERT_EQ(again.punkVal->QueryInterface(IBasic::iid, kept.PutVoid()), S_OK);
  LONG type = 0;
  kept->get_type(&type);
  // The type tells which element was kept: 11 is the second registration, 10 would be the one it
  // replaced.
  EXPECT_EQ(type, 11);
  doc->ReleaseCommandHandler();
  EXPECT_FALSE(doc->Object("CMDFBMANAGER"));
}

TEST_F(DocumentTest, ReInitMenusLeavesNoNamedObjectOfTheOldCommands) {
  auto command = MakeElement(10);
  Call(RegisterObject, {Ansi("COMSETUP"), Variant(static_cast<IUnknown*>(static_cast<IBasic*>(command.Get())))});
  // kvocore refuses a second Init in one process: the operation ends, the editor goes on.
  handler->failing["Init"] = E_FAIL;
  // The command counts as handled although Init fails. The failure reaches the frame once as an
  // error, and the names are dropped whether or not new commands come up.
  EXPECT_TRUE(doc->ExecuteCommand(kvo::editor::cmd::ReInitMenus));
  EXPECT_FALSE(doc->Object("COMSETUP"));
  EXPECT_EQ(frame.errors, std::vector<HRESULT>{E_FAIL});
  Variant none = Call(GetObject, {Ansi("COMSETUP")});
  EXPECT_EQ(none.punkVal, nullptr);
}

TEST_F(DocumentTest, StatusTextsHelpIdsAndHelp) {
  Call(SetMessageMap, {Ansi("Inds\xE6t element"), Variant(std::int32_t{0x6001})});
  // The argument order differs between the two calls: the message map takes text then command, the
  // help id takes command then topic.
  Call(SetHelpId, {Variant(std::int32_t{0x6001}), Variant(std::int32_t{4711})});
  EXPECT_EQ(doc->StatusTextOf(0x6001), "Inds\xE6t element");
  EXPECT_EQ(doc->StatusTextOf(0x6002), "");
  const std::string chm = (staged / "Domaro.chm").string();
  doc->HelpRequest(0x6001);
  // Commands without a help id fall back to topic 1, while 0x6001 opens its own 4711.
  doc->HelpRequest(0x6002);
  doc->HelpRequest(57601);
  // Start-up has already recorded calls of its own, so only the last three are compared.
  EXPECT_EQ(std::vector<std::string>(frame.calls.end() - 3, frame.calls.end()),
            (std::vector<std::string>{"help " + chm + " 4711", "help " + chm + " 1", "help " + chm + " 1"}));
}

TEST_F(DocumentTest, FrameServicesPassThrough) {
  Call(SetStatusText, {Ansi("Klar")});
  Call(SetSimInfoText, {Ansi("Simulering")});
  for (std::int32_t n : {1, 205, 0}) Call(StartAnimation, {Variant(n)});
  Variant module;
  module.vt = VT_I8;
  // The value needs more than 32 bits, so a handle cut to a LONG on the way would show in the
  // recorded text.
  module.llVal = 0x123456789AB;
  Call(AddButton, {Variant(std::int32_t{0x6003}), Variant(std::int32_t{0}), Variant(std::int32_t{99}),
                   Variant(std::int32_t{7}), module});
  Call(Show);
  Call(SetAcc, {Variant(std::int16_t{1}), Variant(std::int16_t{2}), Variant(std::int32_t{3})});
  BSTR text = kvo::com::AllocBstrFromAnsi("ignored");
  Variant byRef;
  // By reference, the variant carries only the address of the caller's string. The caller still
  // owns it and frees it after the call.
  byRef.vt = VT_BSTR | VT_BYREF;
  byRef.pbstrVal = &text;
  Call(SetSimStatus, {byRef});
  SysFreeString(text);
  EXPECT_EQ(frame.statusTexts, std::vector<std::string>{"Klar"});
  EXPECT_EQ(frame.simTexts, std::vector<std::string>{"Simulering"});
  // Not every number goes through as given: 1 is recorded as 179, while 205 and 0 are unchanged.
  EXPECT_EQ(frame.animations, (std::vector<LONG>{179, 205, 0}));
  // 24579 is 0x6003 in decimal, and the third argument, 99, is not in the record. The button is
  // still the last entry, so Show, SetAcc and SetSimStatus add nothing to the frame's calls.
  EXPECT_EQ(frame.calls.back(), "button 24579 0 7 " + std::to_string(0x123456789ABLL));

  const Variant images = Call(GetImageList);
  ASSERT_EQ(images.vt, VT_I8);
  EXPECT_EQ(images.llVal, 0x1234567890);
  EXPECT_EQ(Call(GetResourceHandle).llVal, 0x7000);
  // The frame's texts, through an interface of the document.
  frame.strings = {{61241, "S\xE9lectionner un rapport"}};
  const auto strings = kvo::com::QueryAs<IResourceStrings>(static_cast<IDomaroDoc*>(doc.Get()));
  ASSERT_TRUE(strings);
  kvo::com::Bstr found, none;
  EXPECT_EQ(strings->LoadString(61241, found.Out()), S_OK);
  EXPECT_EQ(found.Ansi(), "S\xE9lectionner un rapport");
  // A missing text answers S_FALSE, which is a success code, so a FAILED test would not notice it;
  // the output stays null.
  EXPECT_EQ(strings->LoadString(61240, none.Out()), S_FALSE);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(Call(RefreshViews, {Variant(std::int32_t{2})}).lVal, S_OK);
  EXPECT_EQ(frame.hints, std::vector<LONG>{2});
}

TEST_F(DocumentTest, ColoursFollowTheDisplayDepth) {
  struct Case {
    const char* name;
    LONG rich, poor;
  } cases[] = {{"TREEBACK", 0xF0E0D8, 0xFFFFFF}, {"TREETEXT", 0, 0},         {"TIPBACK", 0xBA8373, 0xFFFFFF},
               {"TIPTEXT", 0xFFFFFF, 0},         {"TITLEBACK", 0x2839C1, 0xC3C3C3}, {"TITLETEXT", 0xFFFFFF, 0xFFFFFF},
               {"OTHER", 0xFFFFFF, 0xFFFFFF}};
  // Both depths are asked of the same document, one right after the other, so the depth has to be
  // read at each call and not remembered. TREEBACK, for one, goes from 0xF0E0D8 at 16 bits to
  // 0xFFFFFF at 8.
  for (const auto& c : cases) {
    frame.bitsPerPixel = 16;
    EXPECT_EQ(Call(GetColor, {Ansi(c.name)}).lVal, c.rich) << c.name;
    frame.bitsPerPixel = 8;
    EXPECT_EQ(Call(GetColor, {Ansi(c.name)}).lVal, c.poor) << c.name;
  }
}

TEST_F(DocumentTest, SelectionExpansionAndRootAreElements) {
  auto root = MakeElement(81);
  auto child = MakeElement(10, root.Get());
  doc->SetRoot(root.Get());
  EXPECT_EQ(Call(GetSelected).punkVal, nullptr);
  frame.selected = static_cast<IBasic*>(child.Get());
  // Only the child is in a pane. Expanding depends on this and not on membership in the project,
  // which is why the root is refused below although the document knows it.
  frame.held = {static_cast<IBasic*>(child.Get())};
  const Variant selected = Call(GetSelected);
  ComPtr<IUnknown> childIdentity;
  child->QueryInterface(IUnknown::iid, childIdentity.PutVoid());
  ComPtr<IUnknown> selectedIdentity;
  ASSERT_EQ(selected.vt, VT_UNKNOWN);
  selected.punkVal->QueryInterface(IUnknown::iid, selectedIdentity.PutVoid());
  EXPECT_EQ(selectedIdentity.Get(), childIdentity.Get());
  EXPECT_NE(Call(GetRootObject).punkVal, nullptr);

  auto asUnknown = [](IBasic* e) { return Variant(static_cast<IUnknown*>(e)); };
  EXPECT_TRUE(Bool(Call(Expand, {asUnknown(child.Get()), Variant(std::int16_t{2})})));
  EXPECT_FALSE(Bool(Call(Expand, {asUnknown(root.Get()), Variant(std::int16_t{3})}))) << "no pane holds the root";
  EXPECT_TRUE(Bool(Call(SelectItem, {asUnknown(child.Get()), Variant(true)})));
  // Something that is no element is expanded nowhere.
  auto notAnElement = kvo::com::MakeObject<FakeCmdHandler>();
  EXPECT_FALSE(Bool(Call(Expand, {Variant(static_cast<IUnknown*>(notAnElement.Get())), Variant(std::int16_t{2})})));
  EXPECT_FALSE(Bool(Call(SelectItem, {Variant(static_cast<IUnknown*>(nullptr)), Variant(false)})));
}

TEST_F(DocumentTest, SetModifiedGivesAProjectWithoutIdItsIdentity) {
  kvo::sys::ManualClock clock;
  // This clock moves only when the test advances it, so the document and the check below see the
  // same tick count.
  kvo::sys::SetClock(&clock);
  clock.Advance(std::chrono::milliseconds(5000));
  ComPtr<IBasic> project;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Project, IBasic::iid, project.PutVoid()), S_OK);
  doc->SetRoot(project.Get());
  auto projectIf = project.As<IProject>();
  ASSERT_TRUE(projectIf);
  LONG id1 = -1;
  projectIf->GetProjectId(&id1);
  // An id of 0 marks a project that has none yet; the first SetModified with true is what gives it
  // one.
  ASSERT_EQ(id1, 0);

  Call(SetModified, {Variant(true)});
  EXPECT_TRUE(Bool(Call(GetModifiedFlag)));
  projectIf->GetProjectId(&id1);
  EXPECT_NE(id1, 0);
  LONG rootId = 0;
  project.As<IIdent>()->GetID(&rootId);
  const auto ticks = static_cast<std::uint32_t>(clock.TickCount());
  // The root's id is the tick count shifted up by eight bits with 81 in the low byte: 5000 ticks
  // would give 1280081. The sum is done unsigned because it wraps at 32 bits and comes back in a
  // signed LONG.
  EXPECT_EQ(static_cast<std::uint32_t>(rootId), ticks * 256u + 81u);

  // A project that has its id keeps both ids.
  clock.Advance(std::chrono::milliseconds(1000));
  Call(SetModified, {Variant(false)});
  EXPECT_FALSE(Bool(Call(GetModifiedFlag)));
  Call(SetModified, {Variant(true)});
  LONG again = 0, rootAgain = 0;
  projectIf->GetProjectId(&again);
  project.As<IIdent>()->GetID(&rootAgain);
  EXPECT_EQ(again, id1);
  EXPECT_EQ(rootAgain, rootId);
  kvo::sys::SetClock(nullptr);
}

TEST_F(DocumentTest, ProjectFilesSaveAndOpenThroughTheModel) {
  ComPtr<IBasic> project;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Project, IBasic::iid, project.PutVoid()), S_OK);
  ComPtr<IBasic> lamp;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Bool, IBasic::iid, lamp.PutVoid()), S_OK);
  lamp->put_Text(kvo::com::Bstr::FromAnsi("Lampe i k\xF8kken").Get());
  project->InsertChild(lamp.Get(), nullptr);
  doc->SetRoot(project.Get());
  const std::string path = (dir / "anlaeg.kvo").string();
  // SaveToFileEx answers a status where zero is success, SaveToFile a boolean where true is; the
  // two must not be tested alike.
  EXPECT_EQ(Call(SaveToFileEx, {Ansi(path)}).lVal, 0);
  EXPECT_TRUE(Bool(Call(SaveToFile, {Ansi((dir / "copy.kvo").string())})));
  // No path is passed: the file goes to a fixed name in the program folder's upload directory.
  EXPECT_TRUE(Bool(Call(SaveDownloadFile)));
  EXPECT_TRUE(std::filesystem::exists(staged / "upload" / "download.kvo"));
  // A folder that cannot be written fails without a crash.
  EXPECT_NE(Call(SaveToFileEx, {Ansi((dir / "missing" / "x.kvo").string())}).lVal, 0);

  // With the root cleared, whatever is found afterwards came from the file. The test still holds
  // the old project, so the new root cannot reuse its address and the pointer comparison below
  // means something.
  doc->SetRoot(nullptr);
  EXPECT_TRUE(Bool(Call(OpenFile, {Ansi(path)})));
  EXPECT_EQ(Text(Call(GetProjectFilePath)), path);
  ASSERT_NE(doc->Root(), project.Get());
  ComPtr<IBasic> child;
  doc->Root()->get_Child(child.ReleaseAndGetAddressOf());
  ASSERT_TRUE(child);
  // The getter hands over a string that the caller has to free.
  BSTR text = nullptr;
  child->get_Text(&text);
  EXPECT_EQ(kvo::com::BstrToAnsi(text), "Lampe i k\xF8kken");
  SysFreeString(text);
  EXPECT_FALSE(Bool(Call(OpenFile, {Ansi((dir / "nosuch.kvo").string())})));
  EXPECT_EQ(Text(Call(GetProjectFilePath)), path) << "a failed open keeps the project";

  // Save when modified; the question names the project.
  Call(SetModified, {Variant(true)});
  EXPECT_TRUE(Bool(Call(SaveProject)));
  EXPECT_FALSE(Bool(Call(GetModifiedFlag)));
  Call(SetModified, {Variant(true)});
  frame.answer = kvo::editor::SaveAnswer::Cancel;
  // The result says whether the caller may go on, not whether anything was saved: Cancel gives
  // false, while No and Yes both give true.
  EXPECT_FALSE(Bool(Call(SaveModifiedDocument)));
  // The question shows the file name only, without its folder.
  EXPECT_EQ(frame.question, "Enregister les modifications de anlaeg.kvo");
  frame.answer = kvo::editor::SaveAnswer::No;
  EXPECT_TRUE(Bool(Call(SaveModifiedDocument)));
  frame.answer = kvo::editor::SaveAnswer::Yes;
  EXPECT_TRUE(Bool(Call(SaveModifiedDocument)));
  EXPECT_FALSE(doc->Modified());
}

TEST_F(DocumentTest, UnknownDispatchIdAndBadArgumentsAreRefused) {
  // The last argument is the result the call is expected to end with.
  Call(35, {}, DISP_E_MEMBERNOTFOUND);
  DISPID id = 0;
  // GetIDsOfNames takes pointers to writable characters, so the name is a local array and not a
  // literal.
  char16_t name[] = u"GetAppPath";
  char16_t* names[] = {name};
  EXPECT_EQ(doc->GetIDsOfNames(IID{}, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, GetAppPath);
}

}  // namespace
}  // namespace kvo::doctest

namespace kvo::doctest {
namespace {

using MenuTest = DocFixture;

TEST_F(MenuTest, TheEditorsMenusAreReachedThroughTheDocument) {
  // When the object does not offer the interface, the pointer stays null and the caller can test
  // for that.
  auto menuHostOf = [](IUnknown* object) {
    ComPtr<IMenuHost> host;
    object->QueryInterface(IMenuHost::iid, host.PutVoid());
    return host;
  };
  auto host = menuHostOf(static_cast<IDomaroDoc*>(doc.Get()));
  ASSERT_TRUE(host);
  // Starts at a value other than 0 so that the check below proves the failed call clears its
  // output.
  LONG_PTR menu = 1;
  EXPECT_EQ(host->GetMenuBar(&menu), E_FAIL) << "no frame menus yet";
  EXPECT_EQ(menu, 0);

  auto menus = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  auto frameMenus = menuHostOf(static_cast<IDomaroDoc*>(menus.Get()));
  // The host was queried before the frame had menus and works from here on, so the document has to
  // ask the frame at each call instead of keeping what it found at first.
  frame.menuHost = frameMenus.Get();
  ASSERT_EQ(host->CreatePopupMenu(&menu), S_OK);
  EXPECT_EQ(host->InsertMenuItem(menu, -1, 0x6005, kvo::com::Bstr::FromAnsi("&Slet").Get()), S_OK);
  LONG count = 0;
  host->GetMenuItemCount(menu, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(host->TrackPopupMenu(menu, 10, 20), S_OK);
  EXPECT_EQ(host->DestroyPopupMenu(menu), S_OK);
  ASSERT_EQ(menus->ShownMenus().size(), 1u);
  // 24581 is 0x6005 in decimal. The popup is already destroyed here, so the fake keeps the entries
  // as they were when shown.
  EXPECT_EQ(menus->ShownMenus()[0].entries, std::vector<std::string>{"24581 &Slet"});
  EXPECT_EQ(menus->LivePopups(), 0u);
  // The frame belongs to the fixture and outlives the local menu host, so it is detached first.
  frame.menuHost = nullptr;
}

}  // namespace
}  // namespace kvo::doctest
