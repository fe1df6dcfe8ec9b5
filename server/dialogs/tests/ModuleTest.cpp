// The module inside the process: its class table, creation without the
// registry, the Test class, the message boxes and the application object.

#include <gtest/gtest.h>

#include <thread>

#include "Recorders.h"
#include "TestElements.h"
#include "kvo/com/Threads.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::server;

namespace {

using kvo::testkit::Boxes;

// Exercises the class table, object creation, message boxes and the profile inside the test
// process. The table is shared by the whole process and keeps what is added to it, so the exact
// ProgID list in this test holds only while LaterClassesJoinTheTable has not yet run. ShowMessage
// hands a box raised on a worker thread to the main thread, here the thread running the tests,
// which shows it when it pumps its events. Boxes records what is shown; without it the boxes reach
// the scripted user interface driver.
TEST(Module, TheTableHoldsTheBuiltClassesInTableOrder) {
  const auto rows = ClassRows();
  ASSERT_EQ(rows.size(), 83u);
  EXPECT_STREQ(rows[39].coclass, "condition");
  EXPECT_STREQ(rows[39].progName, "Condition");
  EXPECT_STREQ(rows[71].threadingModel, "Apartment");
  EXPECT_STREQ(rows[80].threadingModel, "Both");
  std::vector<std::string> progIds;
  // entries() holds the rows that have a creator, 38 of the 83, so its indexes differ from those
  // of ClassRows(): Server.Test.1 is entry 32 below.
  for (const auto& e : Classes().entries()) progIds.push_back(e.progId);
  EXPECT_EQ(progIds, (std::vector<std::string>{
                         "Server.Action.1", "Server.Actions.1", "Server.Application.1", "Server.Bool.1",
                         "Server.Clock.1", "Server.Condition.1", "Server.Conditions.1", "Server.Date.1",
                         "Server.Enum.1", "Server.Events.1", "Server.FB.1", "Server.FileManager.1", "Server.FL.1",
                         "Server.KVOCtrl.1", "Server.Int.1", "Server.LinkFromProxy.1", "Server.LinkFromRes.1", "Server.LinkToProxy.1",
                         "Server.LinkToRes.1", "Server.Modem.1", "Server.Module.1", "Server.MyEvent.1", "Server.MyTimer.1", "Server.Project.1",
                         "Server.ResProxyIn.1", "Server.ResProxyOut.1", "Server.Simple.1", "Server.SysAction.1",
                         "Server.SysCondition.1", "Server.SysEvent.1", "Server.SysInput.1", "Server.SysOutput.1", "Server.Test.1", "Server.VisitAll.1",
                         "Server.WeekDay.1", "Server.CCase.1", "Server.CaseValue.1", "Server.DoubleLink.1"}));
  const auto& test = Classes().entries()[32];
  EXPECT_STREQ(test.versionIndependentProgId, "Server.Test");
  EXPECT_STREQ(test.description, "Test Class");
}

TEST(Module, CreatesItsOwnClassesWithoutTheRegistry) {
  ComPtr<IVisitAll> walker;
  ASSERT_EQ(CreateServerObject(CLSID_VisitAll, IVisitAll::iid, walker.PutVoid()), S_OK);
  ComPtr<IUnknown> none;
  // A class of the table that is not built (and not registered here).
  EXPECT_EQ(CreateServerObject(CLSID_CmdDelete, IUnknown::iid, none.PutVoid()), REGDB_E_CLASSNOTREG);
  // An element's own walker comes from here.
  auto e = kvo::testkit::Make<kvo::testkit::Folder>("e");
  EXPECT_NE(e->GetWalker(), nullptr);
  // Both calls must give the same pointer: the element keeps its walker instead of making a new
  // one per call.
  EXPECT_EQ(e->GetWalker(), e->GetWalker());
  ComPtr<IClassFactory> factory;
  // The same class gives another error here than above: asking the table for a class object
  // reports CLASS_E_CLASSNOTAVAILABLE, while CreateServerObject reports REGDB_E_CLASSNOTREG.
  EXPECT_EQ(Classes().GetClassObject(CLSID_CmdDelete, IClassFactory::iid, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

TEST(Module, LaterClassesJoinTheTable) {
  // A class no other test offers: the table keeps it for the rest of the
  // process.
  const ClassCreator creators[] = {
      {CLSID_CmdTest, &CreateObject<kvo::testkit::Folder>},
      {kvo::testkit::CLSID_TestElement, &CreateObject<kvo::testkit::Folder>},  // no row: ignored
  };
  AddClassCreators(creators);
  AddClassCreators(creators);  // twice: one row
  int added = 0;
  for (const auto& e : Classes().entries()) {
    // The comparison adds 1 or 0, so a row doubled by the second call would make the sum 2.
    added += e.clsid == CLSID_CmdTest;
    EXPECT_NE(e.clsid, kvo::testkit::CLSID_TestElement);
  }
  EXPECT_EQ(added, 1);
  ComPtr<IBasic> element;
  ASSERT_EQ(CreateServerObject(CLSID_CmdTest, IBasic::iid, element.PutVoid()), S_OK);
}

TEST(Module, HejsaShowsItsTextUnderTheLibraryTitle) {
  Boxes boxes;
  ComPtr<ITest> test;
  ASSERT_EQ(CreateServerObject(CLSID_Test, ITest::iid, test.PutVoid()), S_OK);
  EXPECT_EQ(test->Hejsa(Bstr(u"Hej med dig \u00e6").Get()), S_OK);
  EXPECT_EQ(test->Hejsa(nullptr), S_OK);  // an empty box
  ASSERT_EQ(boxes.shown.size(), 2u);
  // The wide character U+00E6 reaches the box as the single byte E6.
  EXPECT_EQ(boxes.shown[0].text, "Hej med dig \xE6");
  EXPECT_EQ(boxes.shown[0].caption, "Domaro Demo");
  EXPECT_EQ(boxes.shown[0].flags, static_cast<unsigned>(MbOk));
  EXPECT_EQ(boxes.shown[1].text, "");
}

TEST(Module, BoxesFromOtherThreadsAreShownByTheMainThread) {
  Boxes boxes;
  int okAnswer = 0;
  std::thread worker([&] { okAnswer = ShowMessage("Afviklingen", MbOk); });
  // The main thread sits in join and pumps nothing, so a ShowMessage that waited for its box would
  // hang the test here. It returns IdOk before the box has been shown, and the box stays queued
  // until PumpMain.
  worker.join();  // an OK box does not wait
  EXPECT_EQ(okAnswer, IdOk);
  EXPECT_TRUE(boxes.shown.empty());
  kvo::com::PumpMain();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Afviklingen");

  // A question waits for the main thread's answer.
  int answer = 0;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    answer = ShowMessage("?", MbYesNo);
    done = true;
  });
  // Pumping has to come before the join: the asker is blocked until this thread answers, so
  // joining first would deadlock. The 60 seconds limit the wait for the answer.
  EXPECT_TRUE(kvo::com::PumpMainUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  asker.join();
  EXPECT_EQ(answer, IdOk);  // what the recording hook answers
  EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST(Module, WithoutAHookBoxesGoToTheUserInterfaceOnTheMainThread) {
  // No Boxes object exists in this test, so no hook takes the message and the driver receives it.
  kvo::ui::ScriptedDriver driver;
  std::atomic<bool> onMain{false};
  driver.MessageBox([&](const kvo::ui::MessageBoxInfo& box) {
    onMain = kvo::com::IsMainThread();
    EXPECT_EQ(box.caption, "Domaro Demo");
    EXPECT_EQ(box.text, "Afviklingen var k\xF8rt i ring og er standset!");
    EXPECT_EQ(box.flags, static_cast<unsigned>(MbOk | MbIconStop));
    return kvo::ui::IDOK;
  });
  // As the simulation thread raises it: handed over, not waited for.
  std::thread worker([] { EXPECT_EQ(ShowMessage(LoadResString(57401), MbOk | MbIconStop), IdOk); });
  worker.join();
  EXPECT_TRUE(driver.boxes().empty());
  EXPECT_TRUE(kvo::com::PumpMainUntil([&] { return !driver.boxes().empty(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(onMain);

  // A question waits for its answer, which the main thread gives while it
  // keeps its events going.
  driver.AnswerMessageBox(kvo::ui::IDNO);
  // -1 stands for no answer yet and ends the pumping below as soon as it is replaced.
  std::atomic<int> answer{-1};
  std::thread asker([&] { answer = ShowMessage("?", MbYesNo | MbIconQuestion); });
  EXPECT_TRUE(kvo::ui::PumpUntil([&] { return answer != -1; }, std::chrono::seconds(60)));
  asker.join();
  EXPECT_EQ(answer, IdNo);
  EXPECT_TRUE(driver.errors().empty());
}

TEST(Module, TheProfileLivesUnderTheLibrarysOwnTitle) {
  EXPECT_EQ(AppTitle(), "Domaro Demo");
  EXPECT_EQ(AppProfile().root(), "Software\\Halmor DOMARO\\Domaro Demo");
  ASSERT_TRUE(AppProfile().WriteProfileInt("COMSETUP", "COMPORT", 3));
  // Reading the registry directly pins down where the value lands: section COMSETUP becomes a key
  // below the root, and COMPORT a DWORD in it. Reading back through the profile would not show a
  // wrong path.
  EXPECT_EQ(kvo::reg::GetDword(kvo::reg::Hive::CurrentUser, "Software\\Halmor DOMARO\\Domaro Demo\\COMSETUP",
                               "COMPORT"),
            3u);
}

}  // namespace
