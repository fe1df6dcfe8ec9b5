// The module of the library: class table, entry points, registration and
// the application object.

#include "kvo/server/Module.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "TestClass.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Controller.h"
#include "kvo/server/Modem.h"
#include "kvo/server/Terminal.h"
#include "kvo/server/Bool.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Date.h"
#include "kvo/server/Enum.h"
#include "kvo/server/Int.h"
#include "kvo/server/Timer.h"
#include "kvo/server/WeekDay.h"
#include "kvo/server/Logic.h"
#include "kvo/server/Case.h"
#include "kvo/server/Links.h"
#include "kvo/server/System.h"
#include "kvo/server/Program.h"
#include "kvo/server/Project.h"
#include "kvo/server/Strings.h"
#include "kvo/server/VisitAll.h"

namespace kvo::server {

using kvo::com::ClassEntry;
using kvo::com::ClassTable;
using kvo::com::ComPtr;

namespace {

// The classes of the project model's module itself.
const ClassCreator kModelCreators[] = {
    {CLSID_Test, &kvo::com::CreateObject<CTest>},
    {CLSID_VisitAll, &kvo::com::CreateObject<CVisitAll>},
    {CLSID_FileManager, &kvo::com::CreateObject<CFileManager>},
    {CLSID_Project, &kvo::com::CreateObject<CProject>},
    {CLSID_Simple, &kvo::com::CreateObject<CSimple>},
    {CLSID_FB, &kvo::com::CreateObject<CFB>},
    {CLSID_FL, &kvo::com::CreateObject<CFL>},
    {CLSID_KVOCtrl, &kvo::com::CreateObject<CKVOCtrl>},
    {CLSID_Module, &kvo::com::CreateObject<CModule>},
    {CLSID_Modem, &kvo::com::CreateObject<CModem>},
    {CLSID_SysInput, &kvo::com::CreateObject<CSysInput>},
    {CLSID_SysOutput, &kvo::com::CreateObject<CSysOutput>},
    {CLSID_Int, &kvo::com::CreateObject<CInt>},
    {CLSID_Bool, &kvo::com::CreateObject<CBool>},
    {CLSID_Clock, &kvo::com::CreateObject<CClock>},
    {CLSID_Date, &kvo::com::CreateObject<CDate>},
    {CLSID_Enum, &kvo::com::CreateObject<CEnum>},
    {CLSID_WeekDay, &kvo::com::CreateObject<CWeekDay>},
    {CLSID_MyTimer, &kvo::com::CreateObject<CMyTimer>},
    {CLSID_Condition, &kvo::com::CreateObject<CCondition>},
    {CLSID_Action, &kvo::com::CreateObject<CAction>},
    {CLSID_MyEvent, &kvo::com::CreateObject<CMyEvent>},
    {CLSID_Events, &kvo::com::CreateObject<CEvents>},
    {CLSID_Conditions, &kvo::com::CreateObject<CConditions>},
    {CLSID_Actions, &kvo::com::CreateObject<CActions>},
    {CLSID_Application, &kvo::com::CreateObject<CApplication>},
    {CLSID_CCase, &kvo::com::CreateObject<CCaseElement>},
    {CLSID_CaseValue, &kvo::com::CreateObject<CCaseValue>},
    {CLSID_SysEvent, &kvo::com::CreateObject<CSysEvent>},
    {CLSID_SysCondition, &kvo::com::CreateObject<CSysCondition>},
    {CLSID_SysAction, &kvo::com::CreateObject<CSysAction>},
    {CLSID_LinkToRes, &kvo::com::CreateObject<CLinkToRes>},
    {CLSID_LinkFromRes, &kvo::com::CreateObject<CLinkFromRes>},
    {CLSID_DoubleLink, &kvo::com::CreateObject<CDoubleLink>},
    {CLSID_LinkToProxy, &kvo::com::CreateObject<CLinkToProxy>},
    {CLSID_LinkFromProxy, &kvo::com::CreateObject<CLinkFromProxy>},
    {CLSID_ResProxyIn, &kvo::com::CreateObject<CResProxyIn>},
    {CLSID_ResProxyOut, &kvo::com::CreateObject<CResProxyOut>},
};

const char* kTypeLibName = "Server 1.031 Type Library";
const char* kTypeLibVersion = "1.0";

// The mutex guards creators, table and names. The member functions do not lock, so
// AddClassCreators and Classes take it before calling them.
struct ModuleState {
  std::mutex mutex;
  std::vector<ClassCreator> creators{std::begin(kModelCreators), std::end(kModelCreators)};
  std::unique_ptr<ClassTable> table;
  // A deque, because adding at its end leaves the existing strings where they are. In a vector
  // that grew, the c_str() pointers of short strings held by the table would dangle.
  std::deque<std::string> names;  // the ProgIDs and descriptions the table points at

  // For a progName of Modem this stores "Server.Modem.1", "Server.Modem" and "Modem Class", and
  // the entry points at those stored strings. Each call adds three strings that stay as long as
  // the module state.
  ClassEntry EntryFor(const ClassRow& row, kvo::com::CreatorFn create) {
    const std::string base = std::string("Server.") + row.progName;
    const char* progId = names.emplace_back(base + ".1").c_str();
    const char* viProgId = names.emplace_back(base).c_str();
    const char* description = names.emplace_back(std::string(row.progName) + " Class").c_str();
    return ClassEntry{row.clsid, progId, viProgId, description, row.threadingModel, create};
  }
  // Null means that no creator is known: Classes() then leaves the class out, and AddClassCreators
  // takes it as free to add.
  kvo::com::CreatorFn CreatorOf(REFCLSID clsid) const {
    for (const auto& c : creators) {
      if (c.clsid == clsid) return c.create;
    }
    return nullptr;
  }
  const ClassRow* RowOf(REFCLSID clsid) const {
    for (const auto& row : ClassRows()) {
      if (row.clsid == clsid) return &row;
    }
    return nullptr;
  }
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

std::string TypeLibKey() { return "TypeLib\\" + kvo::com::GuidToString(LIBID_SERVERLib); }

}  // namespace

// Works before and after the table exists. Before, the creator just joins the list and Classes()
// picks it up later; afterwards it also goes straight into the table. A class that has a creator
// keeps it, so a second call with the same creators changes nothing.
bool AddClassCreators(std::span<const ClassCreator> creators) {
  ModuleState& s = State();
  std::lock_guard lock(s.mutex);
  for (const auto& c : creators) {
    const ClassRow* row = s.RowOf(c.clsid);
    if (!row || s.CreatorOf(c.clsid)) continue;  // not a class of the library, or already there
    s.creators.push_back(c);
    if (s.table) s.table->Add(s.EntryFor(*row, c.create));
  }
  return true;
}

// The table is made once and never replaced, so the reference stays usable after the lock is
// released. Rows without a creator are skipped; a later AddClassCreators can still supply them.
ClassTable& Classes() {
  ModuleState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.table) {
    std::vector<ClassEntry> entries;
    for (const auto& row : ClassRows()) {
      if (auto create = s.CreatorOf(row.clsid)) entries.push_back(s.EntryFor(row, create));
    }
    s.table = std::make_unique<ClassTable>(std::move(entries), LIBID_SERVERLib);
  }
  return *s.table;
}

// The library's own table comes first, so its classes need no registration to be created here. If
// it yields a factory, that factory's result is final, even a failure.
HRESULT CreateServerObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  if (SUCCEEDED(Classes().GetClassObject(clsid, IClassFactory::iid, factory.PutVoid())) && factory)
    return factory->CreateInstance(nullptr, riid, ppv);
  // Reached just for a class that the own table cannot supply; COM then looks for it among the
  // registered classes.
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, riid, ppv);
}

// Same search order as CreateServerObject, but it hands out the factory itself; the caller owns
// that reference and must release it.
HRESULT GetServerClassObject(REFCLSID clsid, IClassFactory** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (SUCCEEDED(Classes().GetClassObject(clsid, IClassFactory::iid, reinterpret_cast<void**>(factory))) && *factory)
    return S_OK;
  return CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IClassFactory::iid, reinterpret_cast<void**>(factory));
}

// The classes are registered first; if that fails, the type library's keys are not touched. An
// empty path stands for this module's own file.
HRESULT RegisterLibrary(const std::string& modulePath) {
  const std::string path = modulePath.empty() ? kvo::com::ThisModulePath() : modulePath;
  HRESULT hr = Classes().RegisterServer(path);
  if (FAILED(hr)) return hr;
  // The type library: its name and where it lives.
  const std::string key = TypeLibKey() + "\\" + kTypeLibVersion;
  const bool ok = kvo::reg::Update(kvo::reg::Hive::ClassesRoot, [&](kvo::reg::Editor& ed) {
    // The old tree goes first, so no values of an earlier registration remain beside the new ones.
    if (ed.KeyExists(TypeLibKey())) ed.DeleteTree(TypeLibKey());
    // The first failed write ends the && chain and leads to SELFREG_E_CLASS below. HELPDIR gets
    // the folder: for /opt/kvo/server.so that is /opt/kvo.
    return ed.SetValue(key, "", kTypeLibName) && ed.SetValue(key + "\\0\\linux", "", path) &&
           ed.SetValue(key + "\\FLAGS", "", "0") &&
           ed.SetValue(key + "\\HELPDIR", "", std::filesystem::path(path).parent_path().string());
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

// The type library's keys are removed even when unregistering the classes failed, and the classes'
// error then takes precedence. A missing key counts as success.
HRESULT UnregisterLibrary() {
  HRESULT hr = Classes().UnregisterServer();
  const bool ok = kvo::reg::Update(kvo::reg::Hive::ClassesRoot, [&](kvo::reg::Editor& ed) {
    if (ed.KeyExists(TypeLibKey())) ed.DeleteTree(TypeLibKey());
    return true;
  });
  if (SUCCEEDED(hr) && !ok) hr = SELFREG_E_CLASS;
  return hr;
}

// The resource is loaded once and kept. AppProfile builds its key from it, so a changed title
// resource would move the settings elsewhere.
const std::string& AppTitle() {
  static const std::string title = LoadResString(str::AppTitle);
  return title;
}

kvo::reg::Profile& AppProfile() {
  // The library keeps its settings under its own title, apart from the editor's.
  static kvo::reg::Profile profile("Software\\Halmor DOMARO\\" + AppTitle());
  return profile;
}

}  // namespace kvo::server

// The four entry points of the in-process server.
KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // No fallback to CoGetClassObject here, unlike GetServerClassObject: COM calls this to ask the
  // library itself, and a fallback could lead back here.
  return kvo::server::Classes().GetClassObject(clsid, riid, ppv);
}
KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); }
KVO_COM_EXPORT HRESULT DllRegisterServer() { return kvo::server::RegisterLibrary(); }
KVO_COM_EXPORT HRESULT DllUnregisterServer() { return kvo::server::UnregisterLibrary(); }
