#include "kvo/com/Module.h"

#include "kvo/registry/Registry.h"

namespace kvo::com {

using reg::Hive;

HRESULT RegisterClass(const ClassRegistration& r) {
  const std::string id = GuidToString(r.clsid);
  const std::string classKey = "CLSID\\" + id;
  const bool ok = reg::Update(Hive::ClassesRoot, [&](reg::Editor& ed) {
    if (!r.progId.empty()) {
      if (!ed.SetValue(r.progId, "", r.description)) return false;
      if (!ed.SetValue(r.progId + "\\CLSID", "", id)) return false;
    }
    if (!r.versionIndependentProgId.empty()) {
      const std::string& vi = r.versionIndependentProgId;
      if (!ed.SetValue(vi, "", r.description)) return false;
      if (!ed.SetValue(vi + "\\CLSID", "", id)) return false;
      if (!r.progId.empty() && !ed.SetValue(vi + "\\CurVer", "", r.progId)) return false;
    }
    // The class key is rewritten from scratch, so nothing of an earlier
    // registration stays behind.
    if (ed.KeyExists(classKey)) ed.DeleteTree(classKey);
    if (!ed.SetValue(classKey, "", r.description)) return false;
    if (!r.progId.empty() && !ed.SetValue(classKey + "\\ProgID", "", r.progId)) return false;
    if (!r.versionIndependentProgId.empty() &&
        !ed.SetValue(classKey + "\\VersionIndependentProgID", "", r.versionIndependentProgId))
      return false;
    if (!r.inprocServer.empty()) {
      if (!ed.SetValue(classKey + "\\InprocServer32", "", r.inprocServer)) return false;
      if (!r.threadingModel.empty() &&
          !ed.SetValue(classKey + "\\InprocServer32", "ThreadingModel", r.threadingModel))
        return false;
    }
    if (!r.localServer.empty()) {
      if (!ed.SetValue(classKey + "\\LocalServer32", "", r.localServer)) return false;
      if (!r.proxyLibrary.empty() && !ed.SetValue(classKey + "\\LocalServer32", "ProxyLibrary", r.proxyLibrary))
        return false;
      if (!r.localServerArguments.empty() &&
          !ed.SetValue(classKey + "\\LocalServer32", "Arguments", r.localServerArguments))
        return false;
    }
    if (r.typeLib && !ed.SetValue(classKey + "\\TypeLib", "", GuidToString(*r.typeLib))) return false;
    return true;
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClass(REFCLSID clsid, const std::string& progId, const std::string& versionIndependentProgId) {
  const std::string classKey = "CLSID\\" + GuidToString(clsid);
  const bool ok = reg::Update(Hive::ClassesRoot, [&](reg::Editor& ed) {
    if (!progId.empty() && ed.KeyExists(progId)) ed.DeleteTree(progId);
    if (!versionIndependentProgId.empty() && ed.KeyExists(versionIndependentProgId))
      ed.DeleteTree(versionIndependentProgId);
    if (ed.KeyExists(classKey)) ed.DeleteTree(classKey);
    return true;
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace kvo::com
