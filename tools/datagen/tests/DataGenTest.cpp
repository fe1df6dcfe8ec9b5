// The committed data files are what the generator makes of the current
// code, byte for byte; and what it makes has the shape its readers need.

#include <gtest/gtest.h>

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

TEST(DataGen, TheCommittedFilesAreWhatTheGeneratorMakes) {
  kvo::testing::TempDir dir("kvo-datagen");
  std::string error;
  ASSERT_TRUE(kvo::datagen::GenerateAll(dir.path(), &error)) << error;
  for (const fs::path& f : kvo::datagen::GeneratedFiles()) {
    SCOPED_TRACE(f);
    const auto made = kvo::sys::ReadFile(dir / f);
    const auto committed = kvo::sys::ReadFile(fs::path(KVO_DATA_DIR) / f);
    ASSERT_TRUE(made);
    ASSERT_TRUE(committed) << "run datagen on the data folder and commit what it writes";
    EXPECT_EQ(*made, *committed) << "run datagen on the data folder and commit what it writes";
  }
}

TEST(DataGen, TheConditionalTemplateHasTheShapeTheUpgradeWalks) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  ASSERT_EQ(fm->Open(Bstr::FromUtf8((fs::path(KVO_DATA_DIR) / "Data" / "progConditional.def").string()).Get()), S_OK);
  ComPtr<IBasic> program;
  ASSERT_EQ(fm->CreateElement(0, program.ReleaseAndGetAddressOf()), S_OK);
  auto type = [](IBasic* e) {
    LONG t = 0, m = 0;
    e->get_type(&t);
    e->get_MainType(&m);
    return std::pair{t, m};
  };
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
  auto actions = next(events.Get());
  ASSERT_TRUE(actions);
  EXPECT_EQ(type(actions.Get()), (std::pair<LONG, LONG>{kvo::elem::TypeActions, 1}));  // the then-branch
  auto branch = child(actions.Get());
  ASSERT_TRUE(branch);
  EXPECT_EQ(type(branch.Get()).first, kvo::elem::TypeProgramSub);
  std::vector<std::pair<LONG, LONG>> parts;
  for (auto e = child(branch.Get()); e; e = next(e.Get())) parts.push_back(type(e.Get()));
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
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Simple, IBasic::iid, folder.PutVoid()), S_OK);
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_MyTimer, IBasic::iid, timer.PutVoid()), S_OK);
    timer->put_Text(Bstr::FromUtf8("Forsinkelse").Get());
    timer->put_flags(ticks ? static_cast<LONG>(kvo::elem::FlagSystemResource) : 0);
    ASSERT_EQ(folder->InsertChild(timer.Get(), nullptr), S_OK);
    std::string error;
    EXPECT_EQ(kvo::datagen::TimersTick(folder.Get(), &error), ticks);
    EXPECT_EQ(error.find("Forsinkelse") != std::string::npos, !ticks) << error;
  }
}

}  // namespace
