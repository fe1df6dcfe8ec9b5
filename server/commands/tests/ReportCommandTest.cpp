// The report command against a stand-in for kvoprint's report start,
// offered under its class identifier: the document goes to MakeReport, the
// status text tells a report made from a cancelled one, and the command
// succeeds whatever kvoprint answers, also when kvoprint is missing.

#include <gmock/gmock.h>

#include <algorithm>

#include "CommandRig.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/fakes/FakeReportStart.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::cmdtest {
namespace {

using kvo::com::ComPtr;
using kvo::fakes::ReportStartOffer;

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandLines lines;
    lines.name = "Rapport";
    lines.infoFlags = 0x2;
    lines.executionText = "Rapporten er lavet";
    store->SetSettings(lines.Lines());
    ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_CmdRapport, ICommand::iid, command.PutVoid()), S_OK);
    ASSERT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(document.Get()), 0x6000),
              S_OK);
  }
  // Runs the command; its result out-value starts at a value it must clear.
  void Run() {
    LONG result = 77;
    EXPECT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_EQ(result, 0);
  }
  // Runs the command: whether it showed its status text.
  bool RunShowsStatus() {
    const std::size_t before = document->StatusTexts().size();
    Run();
    const auto texts = document->StatusTexts();
    return std::find(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(), "Rapporten er lavet") !=
           texts.end();
  }

  ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  ComPtr<kvo::fakes::FakeDocument> document = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<ICommand> command;
};

TEST_F(Report, AReportMadeShowsTheStatusTextACancelledOneDoesNot) {
  for (const HRESULT answer : {S_OK, E_FAIL}) {
    SCOPED_TRACE(answer);
    ReportStartOffer offer;
    offer.report().answer = answer;
    offer.report().onMakeReport = [&](IUnknown* doc) {
      // The editor's document, asked for as kvoprint asks for it.
      EXPECT_TRUE(kvo::com::QueryAs<IDomaroDoc>(doc));
      EXPECT_EQ(kvo::com::QueryAs<IDomaroDoc>(doc).Get(), static_cast<IDomaroDoc*>(document.Get()));
    };
    EXPECT_EQ(RunShowsStatus(), answer == S_OK);
    EXPECT_EQ(offer.creations(), 1);
    ASSERT_EQ(offer.report().documents.size(), 1u);
    EXPECT_TRUE(offer.report().files.empty());
    // Nothing to undo.
    EXPECT_TRUE(store->Entries(kvo::cmdstore::Undo).empty());
  }
}

TEST_F(Report, WithoutKvoprintNothingHappensAndTheCommandStillSucceeds) {
  EXPECT_FALSE(RunShowsStatus());
  // Offered and withdrawn again: the class is gone with it.
  { ReportStartOffer offer; }
  EXPECT_FALSE(RunShowsStatus());
}

}  // namespace
}  // namespace kvo::cmdtest
