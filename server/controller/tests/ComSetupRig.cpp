/*
 * Registers a test's fake status object with COM and builds the communication set-up command on a
 * fake store and document, so that tests can drive it in process. A FakeStatusClass has to exist
 * before the command asks COM for the status object; the class factory then hands out the fake.
 * ComSetupParts holds the command, passes link indications to it, reads its state and port, and
 * looks up what the document publishes. The offered pointer is shared by the whole file, so one
 * offer at a time is in force.
 */
#include "ComSetupRig.h"

#include <string>

#include "FakeStatus.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/RuleGrammar.h"

namespace kvo::ctrltest {

namespace {

// The command's settings lines: a menu item, no rules.
std::vector<std::string> SettingsLines() {
  return {"Kommunikation", "0", "4", "", "0", "0", "2", "0", "0", "", "", "KVO Controller...", "",
          kExecutionText, "", "", "", std::string(kvo::server::kEndRuleSet)};
}

HRESULT CreateFake(REFIID riid, void** ppv);
// Not owned: the test has to keep the fake alive for as long as the FakeStatusClass that offers
// it.
FakeStatus* g_offered = nullptr;

HRESULT CreateFake(REFIID riid, void** ppv) {
  if (!g_offered) return E_FAIL;
  return g_offered->QueryInterface(riid, ppv);
}

}  // namespace

FakeStatusClass::FakeStatusClass(FakeStatus* status) {
  g_offered = status;
  auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(&CreateFake);
  EXPECT_EQ(CoRegisterClassObject(kvo::link::CLSID_KVOStatus, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
}

FakeStatusClass::~FakeStatusClass() {
  CoRevokeClassObject(cookie_);
  g_offered = nullptr;
}

kvo::com::ComPtr<ICommand> MakeComSetup(kvo::fakes::FakeCmdStore& store, kvo::fakes::FakeDocument& document) {
  store.SetSettings(SettingsLines());
  kvo::com::ComPtr<ICommand> command;
  EXPECT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_CmdComSetup, ICommand::iid, command.PutVoid()), S_OK);
  if (command) {
    EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(&store), static_cast<IDomaroDoc*>(&document), 0x6000), S_OK);
  }
  return command;
}

void ComSetupParts::Make() {
  command = MakeComSetup(*store, *document);
  setup = command.As<ICmdComSetup>();
}

LONG ComSetupParts::State() const {
  LONG state = 0;
  setup->GetConnectionState(&state);
  return state;
}

LONG ComSetupParts::Port() const {
  LONG port = 0;
  setup->GetComPort(&port);
  return port;
}

void ComSetupParts::Indicate(LONG type) const { setup.As<IKVOStatusCallback>()->Management_Indication(type, 0); }

kvo::com::ComPtr<IUnknown> ComSetupParts::Published(const char* name) const {
  kvo::com::Variant arg = kvo::com::Variant::Ansi(name);
  DISPPARAMS params;
  params.rgvarg = &arg;
  params.cArgs = 1;
  kvo::com::Variant result;
  document->Invoke(kvo::doc::GetObject, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  kvo::com::ComPtr<IUnknown> object;
  // A result of another type leaves the pointer null, so a test can check for the object with a
  // plain truth test.
  if (result.vt == VT_UNKNOWN) object = result.punkVal;
  return object;
}

}  // namespace kvo::ctrltest
