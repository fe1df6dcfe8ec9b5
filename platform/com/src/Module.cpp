#include "kvo/com/Module.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "kvo/registry/Registry.h"
#include "kvo/sys/Text.h"

namespace kvo::com {

using reg::Hive;

namespace {

// One value of a class key: the sub-key ("" for the class key itself), the
// value's name and its text.
struct ClassValue {
  std::string key, name, value;
};

bool Wanted(const std::vector<ClassValue>& wanted, std::string_view key, std::optional<std::string_view> name) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const ClassValue& e) {
    return sys::EqualsNoCase(e.key, key) && (!name || sys::EqualsNoCase(e.name, *name));
  });
}

// Makes `classKey` hold exactly the `wanted` values: other values and keys
// below it are deleted, values that differ are set, equal ones untouched.
bool WriteClassKey(reg::Editor& ed, const std::string& classKey, const std::vector<ClassValue>& wanted) {
  const auto path = [&](std::string_view key) { return key.empty() ? classKey : classKey + "\\" + std::string(key); };
  const auto prune = [&](std::string_view key) {
    for (const auto& value : ed.EnumValues(path(key))) {
      if (!Wanted(wanted, key, value.name)) ed.DeleteValue(path(key), value.name);
    }
  };
  if (ed.KeyExists(classKey)) {
    prune("");
    for (const auto& sub : ed.EnumKeys(classKey)) {
      if (!Wanted(wanted, sub, std::nullopt)) {
        ed.DeleteTree(path(sub));
        continue;
      }
      // The sub-keys this registration writes have none of their own.
      for (const auto& below : ed.EnumKeys(path(sub))) ed.DeleteTree(path(sub) + "\\" + below);
      prune(sub);
    }
  }
  for (const auto& e : wanted) {
    const auto now = ed.GetValue(path(e.key), e.name);
    const auto* text = now ? std::get_if<std::string>(&*now) : nullptr;
    if (text && *text == e.value) continue;
    if (!ed.SetValue(path(e.key), e.name, e.value)) return false;
  }
  return true;
}

}  // namespace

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
    // The class key ends up holding exactly this registration, so nothing
    // of an earlier one stays behind; what already matches is left alone,
    // so registering again unchanged (every start of a program does) leaves
    // the hive file as it is.
    std::vector<ClassValue> wanted = {{"", "", r.description}};
    if (!r.progId.empty()) wanted.push_back({"ProgID", "", r.progId});
    if (!r.versionIndependentProgId.empty()) wanted.push_back({"VersionIndependentProgID", "", r.versionIndependentProgId});
    if (!r.inprocServer.empty()) {
      wanted.push_back({"InprocServer32", "", r.inprocServer});
      if (!r.threadingModel.empty()) wanted.push_back({"InprocServer32", "ThreadingModel", r.threadingModel});
    }
    if (!r.localServer.empty()) {
      wanted.push_back({"LocalServer32", "", r.localServer});
      if (!r.proxyLibrary.empty()) wanted.push_back({"LocalServer32", "ProxyLibrary", r.proxyLibrary});
      if (!r.localServerArguments.empty()) wanted.push_back({"LocalServer32", "Arguments", r.localServerArguments});
    }
    if (r.typeLib) wanted.push_back({"TypeLib", "", GuidToString(*r.typeLib)});
    return WriteClassKey(ed, classKey, wanted);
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
