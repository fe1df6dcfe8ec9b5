// The committed data files are what the generator makes of the current
// code, byte for byte; and what it makes has the shape its readers need.

#include <gtest/gtest.h>

#include <algorithm>

#include "kvo/com/Bstr.h"
#include "kvo/datagen/Generate.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using kvo::com::Bstr;
using kvo::com::ComPtr;

// Generates everything into a fresh temporary folder and compares it with the data folder, so the
// data folder itself is not touched. Only names listed by GeneratedFiles are compared; a file that
// is in the data folder but not in that list goes unnoticed.
TEST(DataGen, TheCommittedFilesAreWhatTheGeneratorMakes) {
  kvo::testing::TempDir dir("kvo-datagen");
  std::string error;
  ASSERT_TRUE(kvo::datagen::GenerateAll(dir.path(), &error)) << error;
  for (const fs::path& f : kvo::datagen::GeneratedFiles()) {
    SCOPED_TRACE(f);
    const auto made = kvo::sys::ReadFile(dir / f);
    const auto committed = kvo::sys::ReadFile(fs::path(KVO_DATA_DIR) / f);
    // Both reads must have succeeded before their results are dereferenced below. A missing file
    // ends the whole test, while a difference in content is recorded and the loop goes on to the
    // next file.
    ASSERT_TRUE(made);
    ASSERT_TRUE(committed) << "run datagen on the data folder and commit what it writes";
    EXPECT_EQ(*made, *committed) << "run datagen on the data folder and commit what it writes";
  }
}

TEST(DataGen, TheConditionalTemplateHasTheShapeTheUpgradeWalks) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  // This opens the committed copy, not fresh output. The test above is what ties that copy to the
  // current generator.
  ASSERT_EQ(fm->Open(Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "Data" / "progConditional.def").string()).Get()), S_OK);
  ComPtr<IBasic> program;
  ASSERT_EQ(fm->CreateElement(0, program.ReleaseAndGetAddressOf()), S_OK);
  // The pair is the type first and the main type second. The getters' results are not checked, so
  // a value that is never filled in reads as 0 and shows up as a mismatch in the expectations.
  auto type = [](IBasic* e) {
    LONG t = 0, m = 0;
    e->get_type(&t);
    e->get_MainType(&m);
    return std::pair{t, m};
  };
  // An element without children has to give an empty pointer here; the assertions and the loop
  // over the parts below both depend on it.
  auto child = [](IBasic* e) {
    ComPtr<IBasic> c;
    e->get_Child(c.ReleaseAndGetAddressOf());
    return c;
  };
  auto next = [](IBasic* e) {
    ComPtr<IBasic> s;
    e->get_Sibling(s.ReleaseAndGetAddressOf());
    return s;
  };
  EXPECT_EQ(type(program.Get()).first, kvo::elem::TypeProgramConditional);
  auto events = child(program.Get());
  ASSERT_TRUE(events);
  EXPECT_EQ(type(events.Get()).first, kvo::elem::TypeEvents);
  // The actions must be the element directly after the events. Anything placed between the two
  // would be taken for the actions and fail the type check.
  auto actions = next(events.Get());
  ASSERT_TRUE(actions);
  EXPECT_EQ(type(actions.Get()), (std::pair<LONG, LONG>{kvo::elem::TypeActions, 1}));  // the then-branch
  auto branch = child(actions.Get());
  ASSERT_TRUE(branch);
  EXPECT_EQ(type(branch.Get()).first, kvo::elem::TypeProgramSub);
  std::vector<std::pair<LONG, LONG>> parts;
  // Follows the sibling chain to its end, so an extra, missing or reordered part fails the
  // comparison, not just a wrong one.
  for (auto e = child(branch.Get()); e; e = next(e.Get())) parts.push_back(type(e.Get()));
  // The two action groups have the same type; only the main type, 1 and then 0, tells them apart.
  EXPECT_EQ(parts, (std::vector<std::pair<LONG, LONG>>{
                       {kvo::elem::TypeConditions, 0}, {kvo::elem::TypeActions, 1}, {kvo::elem::TypeActions, 0}}));
}

}  // namespace

namespace {

TEST(DataGen, AFileWithATimerThatWouldNeverCountIsNotWritten) {
  // Both timers below a folder; only the one without flag bit 18 is refused.
  for (bool ticks : {true, false}) {
    SCOPED_TRACE(ticks);
    ComPtr<IBasic> folder, timer;
    // The timer is put below a folder and the folder is what gets checked, so TimersTick has to
    // look at descendants and not only at the element it is given.
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Simple, IBasic::iid, folder.PutVoid()), S_OK);
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_MyTimer, IBasic::iid, timer.PutVoid()), S_OK);
    timer->put_Text(Bstr::FromUtf8("Forsinkelse").Get());
    timer->put_flags(ticks ? static_cast<LONG>(kvo::elem::FlagSystemResource) : 0);
    ASSERT_EQ(folder->InsertChild(timer.Get(), nullptr), S_OK);
    std::string error;
    EXPECT_EQ(kvo::datagen::TimersTick(folder.Get(), &error), ticks);
    // A refusal has to name the timer by its text, and an accepted tree must not mention it. With
    // ticks false the text is found and !ticks is true; with ticks true both sides are false.
    EXPECT_EQ(error.find("Forsinkelse") != std::string::npos, !ticks) << error;
  }
}

}  // namespace

namespace {

// Each element as its type numbers from the root down ("81/51/52"), in tree order.
void TypePaths(IBasic* e, const std::string& above, std::vector<std::string>& out) {
  // An element's path is stored before its children are visited, and its siblings come after them.
  // With 81 holding 51 and 49, and 51 holding 52, the result is 81, 81/51, 81/51/52, 81/49.
  for (ComPtr<IBasic> c(e); c;) {
    LONG t = 0;
    c->get_type(&t);
    // An empty prefix marks the root call. Recursive calls pass a path that is never empty, so
    // below the root the loop does go on through the siblings.
    const std::string path = above.empty() ? std::to_string(t) : above + "/" + std::to_string(t);
    out.push_back(path);
    ComPtr<IBasic> child;
    c->get_Child(child.ReleaseAndGetAddressOf());
    if (child) TypePaths(child.Get(), path, out);
    if (above.empty()) break;  // the root's own siblings are not part of the project
    // The sibling goes into its own pointer first, because c must keep the current element alive
    // until the call on it has returned.
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
}

TEST(DataGen, ANewProjectHasTheControllerAndTheGroups) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  ComPtr<IBasic> root;
  // OpenEx hands back the root element directly, where the other tests use Open and then
  // CreateElement on record 0.
  ASSERT_EQ(fm->OpenEx(Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "newDoc.kvt").string()).Get(),
                       root.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_TRUE(root);
  ComPtr<IProject> project;
  EXPECT_EQ(root->QueryInterface(IProject::iid, project.PutVoid()), S_OK) << "the root is the project element";
  std::vector<std::string> paths;
  TypePaths(root.Get(), "", paths);
  // The list is compared in order: the root 81 holds 51 and then 49, and 51 holds 52, 53 and 54.
  EXPECT_EQ(paths, (std::vector<std::string>{"81", "81/51", "81/51/52", "81/51/53", "81/51/54", "81/49"}));
  // The folders take new elements; none of them can be deleted, moved or copied away.
  for (ComPtr<IBasic> e = [&] {
         ComPtr<IBasic> c;
         root->get_Child(c.ReleaseAndGetAddressOf());
         return c;
       }();
       e;) {
    // The loop visits the root's direct children only, here 51 and 49; the flags of 52, 53 and 54
    // are not checked.
    LONG type = 0, flags = 0;
    e->get_type(&type);
    e->get_flags(&flags);
    SCOPED_TRACE(type);
    const auto f = static_cast<ULONG>(flags);
    // Comparing the masked value with 0 requires all three bits to be clear; one of them set is
    // enough to fail.
    EXPECT_EQ(f & (kvo::elem::FlagDelete | kvo::elem::FlagMove | kvo::elem::FlagCopy), 0u);
    // The controller is left out of the insert check, so its flag may have either value without
    // failing here.
    if (type != kvo::elem::TypeController) {
      EXPECT_NE(f & kvo::elem::FlagInsert, 0u);
    }
    ComPtr<IBasic> next;
    e->get_Sibling(next.ReleaseAndGetAddressOf());
    e = std::move(next);
  }
}

}  // namespace

namespace {

// Gives the element made from record 0 of a file in the Data folder, or an empty pointer if the
// file does not open or the element cannot be made. Callers must assert the result before using
// it. The element is used after the file manager has gone out of scope.
ComPtr<IBasic> FirstRecord(const char* file) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  ComPtr<IBasic> e;
  if (fm->Open(Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "Data" / file).string()).Get()) == S_OK)
    fm->CreateElement(0, e.ReleaseAndGetAddressOf());
  return e;
}

TEST(DataGen, EachLinkDefinitionHoldsTheLinkItsCommandsPlace) {
  struct Case {
    const char* file;
    LONG type, mainType;
  };
  // The main type alone does not identify a link: linkToRes.def and doubleLink.def both expect 6,
  // so the type is compared as well.
  for (const Case& c : {Case{"linkFromRes.def", kvo::elem::TypeLinkOutResource, 5},
                        Case{"linkToRes.def", kvo::elem::TypeLinkInResource, 6},
                        Case{"doubleLink.def", kvo::elem::TypeDoubleLink, 6},
                        Case{"linkToProxy.def", kvo::elem::TypeLinkOutProxy, 1},
                        Case{"linkFromProxy.def", kvo::elem::TypeLinkInProxy, 2}}) {
    SCOPED_TRACE(c.file);
    auto link = FirstRecord(c.file);
    ASSERT_TRUE(link);
    LONG type = 0, mainType = 0, flags = 0;
    link->get_type(&type);
    link->get_MainType(&mainType);
    link->get_flags(&flags);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(mainType, c.mainType);
    // Unlike the top folders of a new project, a placed link has to be deletable.
    EXPECT_NE(static_cast<ULONG>(flags) & kvo::elem::FlagDelete, 0u);
  }
}

TEST(DataGen, ANewFunctionLinkHasOneInputAndOneOutputToRetype) {
  auto fl = FirstRecord("fl.def");
  ASSERT_TRUE(fl);
  LONG type = 0;
  fl->get_type(&type);
  EXPECT_EQ(type, kvo::elem::TypeFunctionLink);
  std::vector<std::pair<LONG, int>> groups;  // group type, number of members
  ComPtr<IBasic> g;
  fl->get_Child(g.ReleaseAndGetAddressOf());
  for (; g;) {
    LONG t = 0;
    g->get_type(&t);
    int members = 0;
    ComPtr<IBasic> m;
    // The for statement has no step part; the body moves m to the next sibling, and a group
    // without members leaves the count at 0.
    for (g->get_Child(m.ReleaseAndGetAddressOf()); m;) {
      ++members;
      ComPtr<IBasic> n;
      m->get_Sibling(n.ReleaseAndGetAddressOf());
      m = std::move(n);
    }
    groups.emplace_back(t, members);
    ComPtr<IBasic> n;
    g->get_Sibling(n.ReleaseAndGetAddressOf());
    g = std::move(n);
  }
  // Comparing the whole list fixes the order, inputs before outputs, and rules out further groups
  // as well as further members.
  EXPECT_EQ(groups, (std::vector<std::pair<LONG, int>>{{kvo::elem::TypeInputs, 1}, {kvo::elem::TypeOutputs, 1}}));
}

}  // namespace

namespace {

// Collects ids from e, its following siblings and everything below them. Unlike TypePaths it does
// not stop after the top element. Elements without IIdent, or whose GetID does not return S_OK,
// are passed over silently.
void CollectIds(IBasic* e, std::vector<LONG>& ids) {
  for (ComPtr<IBasic> c(e); c;) {
    ComPtr<IIdent> ident;
    LONG id = 0;
    if (c->QueryInterface(IIdent::iid, ident.PutVoid()) == S_OK && ident->GetID(&id) == S_OK) ids.push_back(id);
    ComPtr<IBasic> child, next;
    c->get_Child(child.ReleaseAndGetAddressOf());
    if (child) CollectIds(child.Get(), ids);
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
}

TEST(DataGen, TheElementsOfANewProjectHaveDistinctIds) {
  // The template is taken from the generator in memory, not read from the committed file.
  auto project = kvo::datagen::NewProjectTemplate();
  ASSERT_TRUE(project);
  ComPtr<IBasic> first;
  // Collecting starts at the first child, so the project element's own id is not part of the
  // comparison. A project without children gives no ids, which the assertion on the empty list
  // catches.
  project->get_Child(first.ReleaseAndGetAddressOf());
  std::vector<LONG> ids;
  CollectIds(first.Get(), ids);
  ASSERT_FALSE(ids.empty());
  std::vector<LONG> sorted = ids;
  // Sorting brings equal ids next to each other, so adjacent_find reaches the end only if there
  // are none: 4, 2, 4 becomes 2, 4, 4 and is caught.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // A single -1 would pass the distinctness check, so it is ruled out separately.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), -1), 0);
}

}  // namespace

namespace {

LONG TypeOf(IBasic* e) {
  LONG t = 0;
  e->get_type(&t);
  return t;
}

// Each method record makes a member of the container it is offered in, and
// the constant its entries need follows the records.
TEST(DataGen, EachMethodIsAMemberOfItsContainerAndItsConstantIsThere) {
  for (const char* file : {"methodsBool.def", "methodsInt.def", "methodsTimer.def", "methodsTime.def", "methodsDate.def",
                           "methodsEnum.def", "methodsWeekDay.def"}) {
    SCOPED_TRACE(file);
    auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
    ASSERT_EQ(fm->Open(Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "Data" / file).string()).Get()), S_OK);
    int methods = 0;
    bool needsConstant = false;
    // The variable at goes in as the index to search from and comes back as the index of the
    // match, which CreateElement uses below. The increment resumes the search behind that match;
    // without it the same record would be found forever.
    for (LONG at = 0; fm->Find(Bstr::FromUtf8("METHOD").Get(), &at) == S_OK; ++at, ++methods) {
      LONG container = 0;
      // GetInfoLong and GetInfoString take no index: they read the record the last Find stopped
      // at, so no other search may come between.
      ASSERT_EQ(fm->GetInfoLong(Bstr::FromUtf8("CONTAINERTYPE").Get(), &container), S_OK);
      EXPECT_TRUE(container == kvo::elem::TypeEvents || container == kvo::elem::TypeConditions ||
                  container == kvo::elem::TypeActions)
          << container;
      Bstr constant;
      // The result is ignored on purpose of the loop: a method without a constant leaves the
      // string empty and does not count as needing one.
      fm->GetInfoString(Bstr::FromUtf8("CONSTANT").Get(), constant.Out());
      needsConstant = needsConstant || !constant.Utf8().empty();
      ComPtr<IBasic> method;
      ASSERT_EQ(fm->CreateElement(at, method.ReleaseAndGetAddressOf()), S_OK);
      // A member's type number is its container's plus 100, so a record offered in one container
      // but making a member of another fails here.
      EXPECT_EQ(TypeOf(method.Get()), container + 100);
    }
    // Without this, a file with no METHOD record would pass, as the loop body would never run.
    EXPECT_GT(methods, 0);
    LONG res = 0;
    // The check works both ways: a RES record must exist if some method names a constant, and must
    // not exist if none does. The search starts again from index 0.
    EXPECT_EQ(fm->Find(Bstr::FromUtf8("RES").Get(), &res) == S_OK, needsConstant);
  }
}

// A module holds one terminal per point, of its own direction.
TEST(DataGen, EachModuleHoldsATerminalPerPoint) {
  struct Case {
    const char* file;
    LONG type, count, terminal;
  };
  for (const Case& c : {Case{"inputModule.def", kvo::elem::TypeInputModule, 8, kvo::elem::TypeSystemInput},
                        Case{"inputModule16.def", kvo::elem::TypeInputModule, 16, kvo::elem::TypeSystemInput},
                        Case{"outputModule.def", kvo::elem::TypeOutputModule, 8, kvo::elem::TypeSystemOutput},
                        Case{"outputModule16.def", kvo::elem::TypeOutputModule, 16, kvo::elem::TypeSystemOutput}}) {
    SCOPED_TRACE(c.file);
    auto module = FirstRecord(c.file);
    ASSERT_TRUE(module);
    LONG count = 0;
    // For modules the main type carries the number of points.
    module->get_MainType(&count);
    EXPECT_EQ(TypeOf(module.Get()), c.type);
    EXPECT_EQ(count, c.count);
    std::vector<LONG> terminals;
    ComPtr<IBasic> t;
    for (module->get_Child(t.ReleaseAndGetAddressOf()); t;) {
      terminals.push_back(TypeOf(t.Get()));
      ComPtr<IBasic> n;
      t->get_Sibling(n.ReleaseAndGetAddressOf());
      t = std::move(n);
    }
    // One comparison covers number and direction: for inputModule16.def the list must be exactly
    // 16 entries, each TypeSystemInput.
    EXPECT_EQ(terminals, std::vector<LONG>(static_cast<std::size_t>(c.count), c.terminal));
  }
}

}  // namespace
