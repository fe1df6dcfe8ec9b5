// Creation by class identifier through the registry, against a component
// library that this binary does not link.

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "TestServer.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Module.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"

using namespace kvo::com;
using kvo::reg::Hive;

namespace {

const std::string kServer = KVO_TEST_SERVER_PATH;
const std::string kRegsvr = KVO_REGSVR_PATH;

// Relative to the ClassesRoot hive, with the identifier in its text form.
std::string ClassKey(REFCLSID c) { return "CLSID\\" + GuidToString(c); }

// Each test begins with the server library registered by a separate process, so what the tests see
// has passed through the stored registry and not merely through this process's memory.
class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = kvo::sys::RunProcess(kRegsvr, {"-s", kServer}, std::chrono::seconds(60));
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exitCode, 0);
  }
  // The exit code is not checked, since a test may already have unregistered the library itself.
  void TearDown() override { kvo::sys::RunProcess(kRegsvr, {"-u", "-s", kServer}, std::chrono::seconds(60)); }
};

using CanUnloadFn = HRESULT (*)();

}  // namespace

// Follows one class through creation, a second interface on the same object, and the name lookups
// in both directions.
TEST_F(Activation, CreatesByClassIdentifierAndByProgId) {
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CreateInstance(CLSID_TestCounter, &counter, CLSCTX_INPROC_SERVER), S_OK);
  counter->Add(5);
  LONG v = 0;
  counter->Get(&v);
  EXPECT_EQ(v, 5);
  ComPtr<ITestName> name = counter.As<ITestName>();
  ASSERT_TRUE(name);
  Bstr text;
  name->Name(text.Out());
  EXPECT_EQ(text.View(), u"counter");

  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("KvoTest.Counter.1", &byName), S_OK);
  EXPECT_EQ(byName, CLSID_TestCounter);
  ASSERT_EQ(CLSIDFromProgID("kvotest.counter", &byName), S_OK);  // follows CurVer; names ignore case
  EXPECT_EQ(byName, CLSID_TestCounter);
  // The way back yields the versioned name, not the version-independent one.
  std::string progId;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
  EXPECT_EQ(progId, "KvoTest.Counter.1");
}

// Each kind of failure keeps a code of its own: an unknown class, a class that refuses to create,
// a name that does not resolve, and a library that cannot be found.
TEST_F(Activation, FailuresHaveTheirCodes) {
  ComPtr<ITestCounter> p;
  EXPECT_EQ(CreateInstance(MakeGuid("{00000000-1111-2222-3333-444444444444}"), &p), REGDB_E_CLASSNOTREG);
  // This class is registered, so the code comes from the attempt to create it and not from the
  // lookup.
  EXPECT_EQ(CreateInstance(CLSID_TestFailing, &p), E_ACCESSDENIED);
  EXPECT_FALSE(p);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID("KvoTest.Missing", &c), CO_E_CLASSSTRING);
  // A path to a key below CLSID is no program identifier, and neither is the empty name on the
  // next line.
  EXPECT_EQ(CLSIDFromProgID("CLSID\\x", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID("", &c), CO_E_CLASSSTRING);
  // A class whose library is gone.
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, ClassKey(CLSID_TestRemote) + "\\InprocServer32", "",
                                  "/nonexistent/libnothing.so"));
  // The class is found in the registry this time; only loading its library fails, hence a code
  // other than REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CreateInstance(CLSID_TestRemote, &p, CLSCTX_INPROC_SERVER), CO_E_DLLNOTFOUND);
  // The test wrote this key by itself, so it also removes it.
  kvo::reg::DeleteTree(Hive::ClassesRoot, ClassKey(CLSID_TestRemote));
}

// Unregisters in the middle of the test; TearDown then runs the same command a second time.
TEST_F(Activation, UnregisteredClassIsNotFound) {
  ASSERT_EQ(kvo::sys::RunProcess(kRegsvr, {"-u", "-s", kServer}, std::chrono::seconds(60)).exitCode, 0);
  ComPtr<ITestCounter> p;
  EXPECT_EQ(CreateInstance(CLSID_TestCounter, &p), REGDB_E_CLASSNOTREG);
  // Unregistration keeps the CLSID key itself.
  EXPECT_TRUE(kvo::reg::KeyExists(Hive::ClassesRoot, "CLSID"));
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, "KvoTest.Counter.1"));
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, ClassKey(CLSID_TestCounter)));
}

// The library's answer depends on its live objects and on server locks, not on how many interface
// pointers or factories a client holds.
TEST_F(Activation, CanUnloadNowFollowsLiveObjects) {
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CreateInstance(CLSID_TestCounter, &counter), S_OK);
  // The library is loaded now; look at its own entry point.
  void* handle = dlopen(kServer.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so this also shows
  // that the creation above loaded it.
  ASSERT_NE(handle, nullptr);
  auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  ComPtr<ITestName> second = counter.As<ITestName>();
  counter.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);  // the same object, another interface
  // This was the last reference, so the object goes and the library may be unloaded.
  second.Reset();
  EXPECT_EQ(canUnload(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                             factory.PutVoid()),
            S_OK);
  EXPECT_EQ(canUnload(), S_OK);  // a class factory alone keeps nothing loaded
  // A lock holds the library without any object, until a matching LockServer(FALSE) gives it up.
  factory->LockServer(TRUE);
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(handle);  // only drops the reference NOLOAD took
}

// Goes through four states in order: a fresh registration, a stray sub-key, stray or altered
// entries deeper down, and a repeat with nothing to change. Each step builds on the keys the one
// before it left.
TEST_F(Activation, RegistrationWritesTheClassKeys) {
  const std::string key = ClassKey(CLSID_TestCounter);
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "KvoTest.Counter.1", ""), "Counter Class");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "KvoTest.Counter.1\\CLSID", ""), GuidToString(CLSID_TestCounter));
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "KvoTest.Counter", ""), "Counter Class");
  // CurVer leads from the version-independent name to the versioned one, whose CLSID key then
  // gives the class.
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "KvoTest.Counter\\CurVer", ""), "KvoTest.Counter.1");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key, ""), "Counter Class");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\ProgID", ""), "KvoTest.Counter.1");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\VersionIndependentProgID", ""), "KvoTest.Counter");
  // Registration stores the resolved path, so the expected value is resolved too; kServer itself
  // may contain links or relative parts.
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\InprocServer32", ""),
            std::filesystem::canonical(kServer).string());
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel"), "Both");
  // The threading model is kept per class: two classes of one library differ here.
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, ClassKey(CLSID_TestFailing) + "\\InprocServer32", "ThreadingModel"),
            "Apartment");

  // A stale sub-key of the class key goes on re-registration; one set stays.
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, key + "\\Stale", "", "x"));
  ASSERT_EQ(kvo::sys::RunProcess(kRegsvr, {"-s", kServer}, std::chrono::seconds(60)).exitCode, 0);
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, key + "\\Stale"));
  auto subkeys = kvo::reg::EnumKeys(Hive::ClassesRoot, key);
  // Compares the order as well as the names, so the sub-keys must be listed in just this sequence.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"ProgID", "VersionIndependentProgID", "InprocServer32"}));

  // So do stale values and keys below a kept sub-key, and a changed value
  // is written back.
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, key, "Stale", "x"));
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, key + "\\InprocServer32", "Stale", "x"));
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, key + "\\InprocServer32\\Deeper", "", "x"));
  // Changes the type as well as the value, from the text "Both" to a number.
  ASSERT_TRUE(kvo::reg::SetDword(Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel", 1));
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, key + "\\ProgID", "", "Other"));
  ASSERT_EQ(kvo::sys::RunProcess(kRegsvr, {"-s", kServer}, std::chrono::seconds(60)).exitCode, 0);
  // What remains is the unnamed value with the description; below InprocServer32 it is the unnamed
  // path and ThreadingModel, hence 2.
  EXPECT_EQ(kvo::reg::EnumValues(Hive::ClassesRoot, key).size(), 1u);
  EXPECT_EQ(kvo::reg::EnumValues(Hive::ClassesRoot, key + "\\InprocServer32").size(), 2u);
  EXPECT_FALSE(kvo::reg::KeyExists(Hive::ClassesRoot, key + "\\InprocServer32\\Deeper"));
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, key + "\\ProgID", ""), "KvoTest.Counter.1");

  // Registering the same again leaves the hive file as it is.
  const std::filesystem::path file = kvo::reg::HiveFile(Hive::ClassesRoot);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(kvo::sys::RunProcess(kRegsvr, {"-s", kServer}, std::chrono::seconds(60)).exitCode, 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A hive written as a new file and moved into place would have another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A class with a program as its server is reached through the proxy library, which is loaded into
// the client.
TEST_F(Activation, LocalServerClassGoesThroughItsProxyLibrary) {
  ClassRegistration reg;
  reg.clsid = CLSID_TestRemote;
  reg.progId = "KvoTest.Remote.1";
  reg.description = "Remote Class";
  reg.localServer = "/usr/bin/true";
  reg.proxyLibrary = kServer;
  ASSERT_EQ(RegisterClass(reg), S_OK);
  ComPtr<ITestCounter> remote;
  // The registration names no in-process server, and the proxy library does not count as one.
  EXPECT_EQ(CreateInstance(CLSID_TestRemote, &remote, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CreateInstance(CLSID_TestRemote, &remote, CLSCTX_LOCAL_SERVER), S_OK);
  LONG v = 0;
  remote->Get(&v);
  // The 1000 must come from the proxy library's object, as /usr/bin/true exits at once and serves
  // nothing.
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(RegisteredServerPath(CLSID_TestRemote, CLSCTX_LOCAL_SERVER), "/usr/bin/true");
  EXPECT_EQ(UnregisterClass(CLSID_TestRemote, reg.progId, ""), S_OK);
  remote.Reset();
  EXPECT_EQ(CreateInstance(CLSID_TestRemote, &remote), REGDB_E_CLASSNOTREG);
}

// A factory registered by the running process is preferred to the library in the registry, for as
// long as its registration lasts.
TEST_F(Activation, ClassObjectsOfTheProcessComeFirst) {
  // Answers -7, which a new counter from the library does not: that one starts at 0, so the value
  // tells which of the two was created.
  struct Local : ComObject<ITestCounter> {
    HRESULT Add(LONG) override { return S_OK; }
    HRESULT Get(LONG* v) override {
      *v = -7;
      return S_OK;
    }
  };
  auto factory = MakeObject<ClassFactory>(&CreateObject<Local>);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  ComPtr<ITestCounter> p;
  ASSERT_EQ(CreateInstance(CLSID_TestCounter, &p), S_OK);
  LONG v = 0;
  p->Get(&v);
  EXPECT_EQ(v, -7);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  ASSERT_EQ(CreateInstance(CLSID_TestCounter, &p), S_OK);
  p->Get(&v);
  EXPECT_EQ(v, 0);  // the registered library again
}
