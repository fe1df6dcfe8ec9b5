// The model asks for its dialogs and boxes through the provider it owns:
// which dialog each element class asks for, the undo record on OK only,
// and what happens without a provider (a program without a user
// interface: the data generator, kvoimage).

#include <gtest/gtest.h>

#include <vector>

#include "LogicTrees.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/server/DialogProvider.h"
#include "kvo/server/Message.h"

namespace server = kvo::server;
namespace elem = kvo::elem;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::testkit::New;

namespace {

// Stands in for the user interface: it notes which dialogs were asked for and gives a fixed answer
// at once. Boxes answer No, which differs from the Yes that a yes/no box gets when no provider is
// installed.
class RecordingProvider : public server::IDialogProvider {
 public:
  int ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document) override {
    shown.push_back({templateId, element, document});
    return answer;
  }
  int ShowValueDialog(server::ValueDialog, IBasic*, IDomaroDoc*) override { return ++valueDialogs, answer; }
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return ++boxes, server::IdNo; }

  // The pointers are kept for comparison only and hold no reference, so they must be compared
  // while the element and the document are still alive.
  struct Shown {
    int templateId;
    IBasic* element;
    IDomaroDoc* document;
  };
  std::vector<Shown> shown;
  int answer = server::IdOk;
  int valueDialogs = 0;
  int boxes = 0;
};

// Installs a provider (or none) for the life of the object.
class Installed {
 public:
  // SetDialogProvider returns the provider it replaces, which is kept for the destructor. Declare
  // the provider before this object, so that it is uninstalled before it is destroyed.
  explicit Installed(server::IDialogProvider* provider) : old_(server::SetDialogProvider(provider)) {}
  ~Installed() { server::SetDialogProvider(old_); }

 private:
  server::IDialogProvider* old_;
};

// A document and an undo store of their own for one edit, so that the record count starts at zero.
// The document is set to its mode after start-up before anything is edited.
struct Rig {
  ComPtr<kvo::fakes::FakeDocument> doc = MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<kvo::fakes::FakeCmdStore> store = MakeObject<kvo::fakes::FakeCmdStore>();
  Rig() { doc->SetMode(kvo::doc::ModeAfterStartUp); }
  // Takes the way a caller outside the element takes, through its IProperties interface. An
  // element without one fails the expectation and returns E_NOINTERFACE instead of calling through
  // null.
  HRESULT Edit(IBasic* element) {
    auto p = kvo::com::QueryAs<IProperties>(element);
    EXPECT_TRUE(p);
    return p ? p->Edit(store.Get(), doc.Get(), element, 0) : E_NOINTERFACE;
  }
  std::size_t Records() const { return store->Entries(kvo::cmdstore::Undo).size(); }
};

TEST(DialogProvider, EachElementClassAsksForItsOwnTemplate) {
  struct Case {
    const CLSID* clsid;
    LONG type;
    int templateId;
  };
  // The template normally follows from the class, but CLSID_Module appears twice: there the
  // element type picks between the input and the output module dialog.
  const Case cases[] = {
      {&server::CLSID_Bool, elem::TypeFlag, server::dlg::Bool},
      {&server::CLSID_WeekDay, elem::TypeWeekDay, server::dlg::WeekDay},
      {&server::CLSID_Clock, elem::TypeTimeOfDay, server::dlg::Clock},
      {&server::CLSID_Date, elem::TypeDate, server::dlg::Date},
      {&server::CLSID_Enum, elem::TypeEnum, server::dlg::Enum},
      {&server::CLSID_MyTimer, elem::TypeTimer, server::dlg::Timer},
      {&server::CLSID_Int, elem::TypeInteger, server::dlg::Integer},
      {&server::CLSID_Conditions, elem::TypeConditions, server::dlg::Conditions},
      {&server::CLSID_Modem, elem::TypeModem, server::dlg::Modem},
      {&server::CLSID_Module, elem::TypeInputModule, server::dlg::InputModule},
      {&server::CLSID_Module, elem::TypeOutputModule, server::dlg::OutputModule},
      {&server::CLSID_SysInput, elem::TypeSystemInput, server::dlg::InputTerminal},
      {&server::CLSID_SysOutput, elem::TypeSystemOutput, server::dlg::OutputTerminal},
  };
  RecordingProvider provider;
  Installed installed(&provider);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateId);
    Rig rig;
    auto element = New(*c.clsid, "e", c.type);
    // The provider outlives the loop while element and document do not, so the entries of the
    // previous case are dropped before the next edit.
    provider.shown.clear();
    EXPECT_EQ(rig.Edit(element.Get()), S_OK);
    ASSERT_EQ(provider.shown.size(), 1u);
    EXPECT_EQ(provider.shown[0].templateId, c.templateId);
    EXPECT_EQ(provider.shown[0].element, element.Get());
    EXPECT_EQ(provider.shown[0].document, rig.doc.Get());
    EXPECT_EQ(rig.Records(), 3u);  // the command, the element, the properties string
  }
}

TEST(DialogProvider, OnlyOkLeavesAnUndoRecord) {
  RecordingProvider provider;
  Installed installed(&provider);
  // -1 is tried besides Cancel because it is also what a dialog call gives when nothing could be
  // opened. Both must make Edit fail and leave the store empty.
  for (int answer : {static_cast<int>(server::IdCancel), -1}) {
    Rig rig;
    provider.answer = answer;
    auto flag = New(server::CLSID_Bool, "flag", elem::TypeFlag);
    EXPECT_EQ(rig.Edit(flag.Get()), E_FAIL) << answer;
    EXPECT_EQ(rig.Records(), 0u) << answer;
  }
}

TEST(DialogProvider, WithoutAProviderNothingOpensAndBoxesAnswerTheirFirstButton) {
  // Installing null takes away whatever provider was set and puts it back at the end of the test.
  Installed none(nullptr);
  Rig rig;
  auto flag = New(server::CLSID_Bool, "flag", elem::TypeFlag);
  EXPECT_EQ(rig.Edit(flag.Get()), E_FAIL);
  EXPECT_EQ(rig.Records(), 0u);
  // The value dialog reports -1 here, which no caller can take for an OK.
  EXPECT_EQ(server::ShowValueDialog(server::ValueDialog::Constant, flag.Get(), rig.doc.Get()), -1);

  struct Box {
    unsigned flags;
    int answer;
  };
  // The answer follows from the button set alone: OK for the first two, Yes for the others. The
  // question icon combined into the flags of the third box must not disturb that choice.
  for (const Box& box : {Box{server::MbOk, server::IdOk}, Box{server::MbOkCancel, server::IdOk},
                         Box{server::MbYesNo | server::MbIconQuestion, server::IdYes},
                         Box{server::MbYesNoCancel, server::IdYes}})
    EXPECT_EQ(server::ShowMessage("text", box.flags), box.answer) << box.flags;
}

TEST(DialogProvider, BoxesGoToTheProvider) {
  RecordingProvider provider;
  Installed installed(&provider);
  // No can only come from the provider, since the same box without one answers Yes.
  EXPECT_EQ(server::ShowMessage("question", server::MbYesNo), server::IdNo);
  EXPECT_EQ(provider.boxes, 1);
}

}  // namespace
