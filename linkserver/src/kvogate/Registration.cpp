/*
 * Writes and removes the registry entries through which COM finds the gate's two classes and their
 * shared application id. Registering goes class by class and stops at the first failure, leaving
 * in place what was already written. Unregistering tries every entry and reports a failure at the
 * end. Both build the application keys with the same two helpers, so what one writes the other
 * finds.
 */
#include "kvogate/Registration.h"

#include "kvo/com/Module.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/registry/Registry.h"

namespace kvo::linkserver {

using namespace kvo::gate;  // the interface's identifiers and names

namespace {

using kvo::reg::Hive;

std::string AppIdKey() { return "AppID\\" + kvo::com::GuidToString(APPID_kvogate); }
std::string ExecutableKey() {
  std::string key = "AppID\\";
  // sizeof counts the terminating zero, so one is taken off to keep it out of the key. This needs
  // kAppExecutable to be an array, not a pointer.
  key.append(kAppExecutable, sizeof kAppExecutable - 1);
  return key;
}

}  // namespace

HRESULT RegisterGate(const std::filesystem::path& program, const std::filesystem::path& proxyLibrary) {
  struct Row {
    CLSID clsid;
    const char* progId;
    const char* versionIndependent;
    const char* description;
  } rows[] = {{CLSID_KVOPool, kPoolProgId, kPoolVersionIndependentProgId, kPoolDescription},
              {CLSID_KVO, kKvoProgId, kKvoVersionIndependentProgId, kKvoDescription}};
  for (const auto& row : rows) {
    kvo::com::ClassRegistration r;
    r.clsid = row.clsid;
    r.progId = row.progId;
    r.versionIndependentProgId = row.versionIndependent;
    r.description = row.description;
    r.localServer = program.string();
    r.proxyLibrary = proxyLibrary.string();
    r.typeLib = LIBID_kvogate;
    if (HRESULT hr = kvo::com::RegisterClass(r); FAILED(hr)) return hr;
    if (!kvo::reg::SetString(Hive::ClassesRoot, "CLSID\\" + kvo::com::GuidToString(row.clsid), "AppID",
                             kvo::com::GuidToString(APPID_kvogate)))
      return SELFREG_E_CLASS;
  }
  const bool ok = kvo::reg::SetString(Hive::ClassesRoot, AppIdKey(), "", kAppName) &&
                  kvo::reg::SetString(Hive::ClassesRoot, ExecutableKey(), "AppID",
                                      kvo::com::GuidToString(APPID_kvogate));
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterGate() {
  HRESULT result = S_OK;
  const std::pair<CLSID, std::pair<const char*, const char*>> rows[] = {
      {CLSID_KVOPool, {kPoolProgId, kPoolVersionIndependentProgId}},
      {CLSID_KVO, {kKvoProgId, kKvoVersionIndependentProgId}}};
  for (const auto& [clsid, ids] : rows) {
    // A failure is kept but does not end the loop; of several, the last one is returned.
    if (HRESULT hr = kvo::com::UnregisterClass(clsid, ids.first, ids.second); FAILED(hr)) result = hr;
  }
  for (const std::string& key : {AppIdKey(), ExecutableKey()}) {
    // A key that is already absent is no failure, so this part can be repeated.
    if (kvo::reg::KeyExists(Hive::ClassesRoot, key) && !kvo::reg::DeleteTree(Hive::ClassesRoot, key))
      result = SELFREG_E_CLASS;
  }
  return result;
}

}  // namespace kvo::linkserver
