// The document with kvocore's real command handler (its static library,
// offered in-process), in a program folder without command lists. kvocore
// accepts one Init per process: this binary holds this one test.

#include <gtest/gtest.h>

#include "DocRig.h"
#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Activation.h"
#include "kvo/testing/TempDir.h"

namespace kvo::doctest {
namespace {

using kvo::com::ComPtr;

TEST(DocumentWithKvocore, RoutesToTheHandlerAndSurvivesItsRefusals) {
  Neighbours neighbours(nullptr);  // the model's walker; kvocore comes next
  auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(&kvo::com::CreateObject<kvo::cmdhandler::CCmdHandler>);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kvo::server::CLSID_CmdHandler, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  kvo::testing::TempDir dir{"kvo-doc"};
  std::filesystem::create_directories(dir / "Data");
  FakeFrame frame;
  frame.SetMode(kvo::doc::ModeConf | kvo::doc::ModeEdit);
  auto doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{dir.path()});
  ASSERT_TRUE(doc->CmdHandler());
  ASSERT_TRUE(doc->StartCommandHandler());

  // kvocore answers the update through the document: nothing to undo.
  Update undo(kvo::editor::cmd::Undo);
  EXPECT_TRUE(doc->UpdateCommand(undo));
  EXPECT_EQ(undo.enabled, false);
  EXPECT_EQ(doc->StatusTextOf(kvo::editor::cmd::Undo), kvo::cmdhandler::kNothingToUndo);
  EXPECT_TRUE(frame.errors.empty());

  // No command claimed 0x6000: kvocore refuses, the operation ends, the document goes on.
  EXPECT_TRUE(doc->ExecuteCommand(0x6000));
  EXPECT_EQ(frame.errors, std::vector<HRESULT>{E_INVALIDARG});

  // A second Init in the process is refused; no named object survives the old handler.
  auto command = MakeElement(10);
  kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::RegisterObject,
                       {kvo::com::Variant(kvo::com::Bstr::FromAnsi("COMSETUP").Get()),
                        kvo::com::Variant(static_cast<IUnknown*>(static_cast<IBasic*>(command.Get())))});
  ASSERT_TRUE(doc->Object("COMSETUP"));
  EXPECT_TRUE(doc->ExecuteCommand(kvo::editor::cmd::ReInitMenus));
  EXPECT_EQ(frame.errors.back(), E_FAIL);
  EXPECT_FALSE(doc->Object("COMSETUP"));
  EXPECT_TRUE(doc->UpdateCommand(undo)) << "the new handler still answers";

  doc->ReleaseCommandHandler();
  doc = nullptr;
  CoRevokeClassObject(cookie);
}

}  // namespace
}  // namespace kvo::doctest
