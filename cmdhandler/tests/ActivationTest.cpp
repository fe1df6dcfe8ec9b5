// libkvocore.so as the editor meets it: registered with the registration
// tool into this test's own registry and created by class identifier. This
// binary does not link the library.

#include <gtest/gtest.h>

#include "kvo/com/Activation.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"

using namespace kvo::com;

namespace {

const std::string kKvocore = KVO_KVOCORE_PATH;
const std::string kRegsvr = KVO_REGSVR_PATH;

int Regsvr(std::vector<std::string> args) {
  args.push_back(kKvocore);
  auto r = kvo::sys::RunProcess(kRegsvr, args, std::chrono::seconds(60));
  EXPECT_TRUE(r.started) << r.error;
  return r.exitCode;
}

TEST(KvocoreActivation, TheHandlerIsCreatedByClassIdentifierWithBothInterfaces) {
  ASSERT_EQ(Regsvr({"-s"}), 0);
  const std::string key = "CLSID\\{8C39889F-DC7D-11D3-AE90-006008C5ECDF}";
  EXPECT_EQ(kvo::reg::GetString(kvo::reg::Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("kvocore.CmdHandler.1", &byName), S_OK);
  EXPECT_EQ(byName, kvo::server::CLSID_CmdHandler);

  ComPtr<ICmdHandler> handler;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_CmdHandler, &handler), S_OK);
  ComPtr<ICmdStore> store = handler.As<ICmdStore>();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->StoreLong(2, 12), S_OK);
  LONG value = 0;
  EXPECT_EQ(store->LoadLong(2, &value), S_OK);
  EXPECT_EQ(value, 12);
  // Undo of the lone number line: no record starts there.
  EXPECT_NE(handler->undo(), S_OK);

  ASSERT_EQ(Regsvr({"-u", "-s"}), 0);
  ComPtr<ICmdHandler> again;
  EXPECT_EQ(CreateInstance(kvo::server::CLSID_CmdHandler, &again), REGDB_E_CLASSNOTREG);
}

}  // namespace
