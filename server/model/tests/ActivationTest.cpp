// libServer.so as the other programs meet it: registered with the
// registration tool into this test's own registry, its classes created by
// class identifier. This binary does not link the library.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using kvo::reg::Hive;

namespace {

const std::string kServer = KVO_SERVER_PATH;
// A class identifier that is no class of the library's.
constexpr CLSID kForeignClass = MakeGuid("{0B1D54E2-6A57-4F0C-9E63-2C8F1D7A9B40}");
const std::string kRegsvr = KVO_REGSVR_PATH;

// Runs the registration tool with the switches in `args`; the library's path always goes last. A
// tool that cannot be started is recorded as a failure here, but the exit code is still returned,
// so a caller that depends on the outcome has to assert on it.
int Regsvr(std::vector<std::string> args) {
  args.push_back(kServer);
  auto r = kvo::sys::RunProcess(kRegsvr, args, std::chrono::seconds(60));
  EXPECT_TRUE(r.started) << r.error;
  return r.exitCode;
}

// An absent value reads as "<missing>", which keeps it apart from a value that is there but empty.
std::string Get(const std::string& key, const std::string& name = "") {
  return kvo::reg::GetString(Hive::ClassesRoot, key, name).value_or("<missing>");
}

// The keys of HKEY_CLASSES_ROOT below `key`, as "path=value" lines.
void Dump(const std::string& key, std::vector<std::string>& out) {
  for (const auto& v : kvo::reg::EnumValues(Hive::ClassesRoot, key)) {
    const auto* s = std::get_if<std::string>(&v.value);
    // A value that is not a string is shown by its kind alone, so two dumps do not tell different
    // numbers apart. A key without values gives no line of its own.
    out.push_back(key + "[" + v.name + "]=" + (s ? *s : "dword"));
  }
  // The root is the empty path, so its children start without a backslash: "" leads to "CLSID",
  // then to "CLSID\\{...}".
  for (const auto& k : kvo::reg::EnumKeys(Hive::ClassesRoot, key)) Dump(key.empty() ? k : key + "\\" + k, out);
}
std::vector<std::string> DumpAll() {
  std::vector<std::string> out;
  Dump("", out);
  // Sorted so that two dumps compare equal whatever order the registry enumerates its keys in.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test starts with the library registered. If that fails the test body is skipped, while
// TearDown still runs.
class ServerLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Regsvr({"-s"}), 0); }
  // The exit code is ignored on purpose: a test may already have unregistered the library itself.
  void TearDown() override { Regsvr({"-u", "-s"}); }
};

}  // namespace

TEST_F(ServerLibrary, ClassesAreCreatedByClassIdentifier) {
  ComPtr<IVisitAll> walker;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_VisitAll, &walker), S_OK);
  // Starts at -1, so the 0 expected below can only come from the call.
  LONG n = -1;
  walker->GetCount(&n);
  EXPECT_EQ(n, 0);
  ComPtr<IVisitor> visitor = walker.As<IVisitor>();
  EXPECT_TRUE(visitor);
  ComPtr<ITest> test;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_Test, &test), S_OK);
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("Server.VisitAll", &byName), S_OK);
  EXPECT_EQ(byName, kvo::server::CLSID_VisitAll);

  // Every class registered for the library can be created, but the system
  // action, which is registered and never made.
  const auto path = std::filesystem::canonical(kServer).string();
  int created = 0;
  for (const auto& key : kvo::reg::EnumKeys(Hive::ClassesRoot, "CLSID")) {
    // The registry holds the canonical path, so the comparison needs it too. Keys of other
    // libraries, or without an InprocServer32, read as something else and are passed over.
    if (Get("CLSID\\" + key + "\\InprocServer32") != path) continue;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(key, &clsid), S_OK);
    ComPtr<IUnknown> object;
    const HRESULT expected = clsid == kvo::server::CLSID_SysAction ? E_FAIL : S_OK;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, object.PutVoid()), expected)
        << key;
    ++created;
  }
  // Guards against a loop that matched nothing and so checked nothing. The count takes in the
  // system action as well, whose creation is expected to fail.
  EXPECT_GE(created, 2);
  // A class the library does not have is not registered.
  ComPtr<IUnknown> none;
  EXPECT_EQ(CreateInstance(kForeignClass, &none), REGDB_E_CLASSNOTREG);
}

TEST_F(ServerLibrary, RegistrationWritesEachClassScript) {
  const std::string id = GuidToString(kvo::server::CLSID_VisitAll);
  const std::string lib = "{661A2EF0-6699-11D3-AAFF-006008C5ECDF}";
  const std::string path = std::filesystem::canonical(kServer).string();
  struct Expect {
    std::string key, name, value;
  };
  // An empty name stands for the key's default value.
  const Expect expected[] = {
      {"Server.VisitAll.1", "", "VisitAll Class"},
      {"Server.VisitAll.1\\CLSID", "", id},
      {"Server.VisitAll", "", "VisitAll Class"},
      {"Server.VisitAll\\CLSID", "", id},
      {"Server.VisitAll\\CurVer", "", "Server.VisitAll.1"},
      {"CLSID\\" + id, "", "VisitAll Class"},
      {"CLSID\\" + id + "\\ProgID", "", "Server.VisitAll.1"},
      {"CLSID\\" + id + "\\VersionIndependentProgID", "", "Server.VisitAll"},
      {"CLSID\\" + id + "\\InprocServer32", "", path},
      {"CLSID\\" + id + "\\InprocServer32", "ThreadingModel", "Both"},
      {"CLSID\\" + id + "\\TypeLib", "", lib},
      {"Server.Test.1", "", "Test Class"},
      {"TypeLib\\" + lib + "\\1.0", "", "Server 1.031 Type Library"},
      {"TypeLib\\" + lib + "\\1.0\\0\\linux", "", path},
  };
  for (const auto& e : expected) EXPECT_EQ(Get(e.key, e.name), e.value) << e.key << " [" << e.name << "]";
  // The comparison is ordered and exact: an additional subkey fails it as much as a lacking one.
  // ThreadingModel does not appear because it is a value of InprocServer32, not a key.
  EXPECT_EQ(kvo::reg::EnumKeys(Hive::ClassesRoot, "CLSID\\" + id),
            (std::vector<std::string>{"ProgID", "VersionIndependentProgID", "InprocServer32", "TypeLib"}));
}

TEST_F(ServerLibrary, RegisteringTwiceAndUnregisteringLeaveTheRegistryClean) {
  // Something of another library that must survive.
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, "CLSID\\{00000000-1111-2222-3333-444444444444}", "", "other"));
  // Taken after the foreign entry is written, so the second registration must leave that untouched
  // too.
  const auto once = DumpAll();
  ASSERT_EQ(Regsvr({"-s"}), 0);
  EXPECT_EQ(DumpAll(), once);

  ASSERT_EQ(Regsvr({"-u", "-s"}), 0);
  // The whole of HKEY_CLASSES_ROOT is compared, so a value left there by any other test would fail
  // this one.
  EXPECT_EQ(DumpAll(), (std::vector<std::string>{
                           "CLSID\\{00000000-1111-2222-3333-444444444444}[]=other",
                       }));
  // The CLSID key is shared with other libraries; unregistering may remove only the entries below
  // it that are this library's own.
  EXPECT_TRUE(kvo::reg::KeyExists(Hive::ClassesRoot, "CLSID"));
  ComPtr<IVisitAll> walker;
  EXPECT_EQ(CreateInstance(kvo::server::CLSID_VisitAll, &walker), REGDB_E_CLASSNOTREG);
}

TEST_F(ServerLibrary, EntryPointsAnswerForTheLibrary) {
  ComPtr<IVisitAll> walker;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_VisitAll, &walker), S_OK);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, which is why an
  // object is created first. The handle also keeps the library mapped, and the two function
  // pointers valid, after that object is gone.
  void* handle = dlopen(kServer.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  using CanUnloadFn = HRESULT (*)();
  using GetClassFn = HRESULT (*)(REFCLSID, REFIID, void**);
  auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(handle, "DllCanUnloadNow"));
  auto getClass = reinterpret_cast<GetClassFn>(dlsym(handle, "DllGetClassObject"));
  ASSERT_TRUE(canUnload && getClass);
  EXPECT_EQ(canUnload(), S_FALSE);  // an object is alive
  walker.Reset();
  // Holds only if no object from an earlier test is still alive in this process.
  EXPECT_EQ(canUnload(), S_OK);
  // Starts as a non-null pointer to prove that the failing call clears it.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClass(kForeignClass, IClassFactory::iid, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  // Nothing else is exported.
  EXPECT_EQ(dlsym(handle, "_ZN3kvo6server7ClassesEv"), nullptr);
  dlclose(handle);
}

TEST_F(ServerLibrary, FileManagerReadsAndWritesRecordsThroughItsInterfaces) {
  ComPtr<IFileManager> fm;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_FileManager, &fm), S_OK);
  ComPtr<IFileManager2> fm2 = fm.As<IFileManager2>();
  ComPtr<IFileManager3> fm3 = fm.As<IFileManager3>();
  ASSERT_TRUE(fm2 && fm3);
  EXPECT_TRUE(fm.As<IArchive>());
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("Server.FileManager", &byName), S_OK);
  EXPECT_EQ(byName, kvo::server::CLSID_FileManager);

  kvo::testing::TempDir dir("kvo-fm-act");
  const auto file = dir / "Lys.kvb";
  {
    // Binary mode keeps the "\r\n" pairs byte for byte, as the comparison after saving needs.
    std::ofstream out(file, std::ios::binary);
    out << "<FB TEXT=|Trappelys| APPVERSION=|1030|>\r\n</FB>\r\n";
  }
  ASSERT_EQ(fm->Open(Bstr::FromUtf8(file.string()).Get()), S_OK);
  LONG pos = 0, ok = 0;
  // The calls that follow name a field but no record: they work on the record found here.
  ASSERT_EQ(fm->Find(Bstr(u"FB").Get(), &pos), S_OK);
  EXPECT_EQ(fm2->CheckVersion(&ok), S_OK);
  EXPECT_EQ(ok, 1);
  Bstr text;
  ASSERT_EQ(fm->GetInfoString(Bstr(u"TEXT").Get(), text.Out()), S_OK);
  EXPECT_EQ(text.Ansi(), "Trappelys");
  // The record has no USER field yet, so this adds one behind the existing fields. The text is a
  // single byte 0xF8 in the file, not UTF-8.
  ASSERT_EQ(fm->SetInfoString(Bstr(u"USER").Get(), Bstr::FromAnsi("S\xF8ren").Get()), S_OK);
  // Without a name, the file that was opened is written again.
  ASSERT_EQ(fm->Save(nullptr), S_OK);
  EXPECT_EQ(kvo::sys::ReadFile(file).value_or(""),
            "<FB TEXT=|Trappelys| APPVERSION=|1030| USER=|S\xF8ren|>\r\n</FB>\r\n");
  IBasic* root = nullptr;
  // A file of records is no XML project. The code has its top bit clear, so SUCCEEDED would accept
  // it: callers must compare the value itself.
  EXPECT_EQ(fm3->OpenEx(Bstr::FromUtf8(file.string()).Get(), &root), 0x22000004);
}

TEST_F(ServerLibrary, AProjectIsSavedAsXmlAndOpenedThroughTheInterfaces) {
  ComPtr<IBasic> project;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_Project, &project), S_OK);
  auto ids = project.As<IProject>();
  ASSERT_TRUE(ids);
  LONG id = 0;
  ASSERT_EQ(ids->CreateUniqueId(10, &id), S_OK);
  // The low byte is the number passed in and the rest a running counter: 10 is 0x0A, and the first
  // call gives 0x100 + 0x0A.
  EXPECT_EQ(id, 0x10A);
  // Sub-note 12 of the project is what the header read below returns as the customer name.
  ASSERT_EQ(project->PutSubNote(12, Bstr::FromAnsi("S\xF8ren").Get()), S_OK);

  kvo::testing::TempDir dir("kvo-xml-act");
  const Bstr file = Bstr::FromUtf8((dir / "p.kvo").string());
  ComPtr<IFileManager3> fm;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_FileManager, &fm), S_OK);
  // Storing only builds the document; Save then writes it to the file.
  ASSERT_EQ(fm->StoreElementXML(project.Get(), Bstr(u"PROJECT").Get()), S_OK);
  ASSERT_EQ(fm->Save(file.Get()), S_OK);

  // A second file manager, so that what is read comes from the file and not from the first one's
  // state.
  ComPtr<IFileManager3> reader;
  ASSERT_EQ(CreateInstance(kvo::server::CLSID_FileManager, &reader), S_OK);
  T_ProjectFileInfo info;
  ASSERT_EQ(reader->GetProjectFileInfo(file.Get(), &info), S_OK);
  EXPECT_EQ(BstrToAnsi(info.customername), "S\xF8ren");
  // The caller owns both texts of the record, including the project number that is not checked
  // here.
  SysFreeString(info.customername);
  SysFreeString(info.projectnumber);
  ComPtr<IBasic> root;
  ASSERT_EQ(reader->OpenEx(file.Get(), root.ReleaseAndGetAddressOf()), S_OK);
  auto opened = root.As<IProject>();
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->CreateUniqueId(202, &id), S_OK);
  // 202 is 0xCA, and the counter goes on from 1 to 2: 0x200 + 0xCA. A counter starting afresh
  // would give 0x1CA.
  EXPECT_EQ(id, 0x2CA);  // the counter came with the file
}
