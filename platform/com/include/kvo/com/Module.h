#pragma once
// The parts every in-process library shares: its class table, its four entry
// points, and the registration of its classes under HKEY_CLASSES_ROOT.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"

// The entry points each in-process library exports with C linkage.
#define KVO_COM_EXPORT extern "C" __attribute__((visibility("default")))

// The four entry points of a library whose classes all stand in one table
// (`table` is an expression giving the kvo::com::ClassTable).
#define KVO_COM_ENTRY_POINTS(table)                                                   \
  KVO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) { \
    return (table).GetClassObject(clsid, riid, ppv);                                  \
  }                                                                                   \
  KVO_COM_EXPORT HRESULT DllCanUnloadNow() { return kvo::com::ClassTable::CanUnloadNow(); } \
  KVO_COM_EXPORT HRESULT DllRegisterServer() { return (table).RegisterServer(); }     \
  KVO_COM_EXPORT HRESULT DllUnregisterServer() { return (table).UnregisterServer(); }

namespace kvo::com {

// One creatable class of a library.
struct ClassEntry {
  CLSID clsid;
  const char* progId;            // "Server.Simple.1"
  const char* versionIndependentProgId;  // "Server.Simple"
  const char* description;       // "Simple Class"
  const char* threadingModel;    // "Both", "Apartment", "Free"
  CreatorFn create;
};

// The class table of one library and the class factories made from it
// (created on first use and kept; they do not hold the library).
class __attribute__((visibility("hidden"))) ClassTable {
 public:
  explicit ClassTable(std::vector<ClassEntry> entries, std::optional<GUID> typeLib = std::nullopt);

  const std::vector<ClassEntry>& entries() const { return entries_; }
  // Adds a row (classes of later layers register themselves at load time).
  void Add(const ClassEntry& entry);

  // The DllGetClassObject of the library: CLASS_E_CLASSNOTAVAILABLE for a
  // class that is not in the table.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // S_OK when no object of the library is alive and no lock is held.
  static HRESULT CanUnloadNow() { return ModuleLock::Count() == 0 ? S_OK : S_FALSE; }
  // Registers every row, in table order, for `modulePath` (the library's
  // own path when empty); returns the first failure.
  HRESULT RegisterServer(const std::string& modulePath = {}) const;
  HRESULT UnregisterServer() const;

 private:
  std::mutex mutex_;
  std::vector<ClassEntry> entries_;
  std::vector<ComPtr<IClassFactory>> factories_;
  std::optional<GUID> typeLib_;
};

// What a registration writes for one class.
struct ClassRegistration {
  CLSID clsid;
  std::string progId;                    // may be empty
  std::string versionIndependentProgId;  // may be empty
  std::string description;
  std::string threadingModel;            // in-process classes only
  std::string inprocServer;              // library path, or empty
  std::string localServer;               // program path, or empty
  std::string proxyLibrary;              // local servers: the client-side library
  std::string localServerArguments;      // local servers: the words a client starts it with
  std::optional<GUID> typeLib;
};

// Writes, under HKEY_CLASSES_ROOT, in one atomic change:
//   <ProgID> = description, <ProgID>\CLSID = {clsid};
//   <VIProgID> = description, \CLSID = {clsid}, \CurVer = <ProgID>;
//   CLSID\{clsid} (removed and rewritten) = description, with ProgID,
//   VersionIndependentProgID, InprocServer32 (path, ThreadingModel) or
//   LocalServer32 (path, ProxyLibrary, Arguments), TypeLib.
HRESULT RegisterClass(const ClassRegistration& reg);
// Removes the ProgID keys and CLSID\{clsid}; never the CLSID key itself.
HRESULT UnregisterClass(REFCLSID clsid, const std::string& progId,
                        const std::string& versionIndependentProgId);

}  // namespace kvo::com
