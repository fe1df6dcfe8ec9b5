// A client program of the editor's automation server, run by the tests as
// a process of its own. It creates "Document.KVO" by its ProgID and prints
// what it did, one "name=value" line each.
//
//   session <project> <copy>   opens the project, reads it, saves the copy
//   hold <file>                creates the document, writes <file> and keeps
//                              it until <file>.go exists
//   busy <project> <file>      writes <file> and opens the project again
//                              and again until it is killed

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/sys/Text.h"

namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace doc = kvo::doc;

void Say(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

Variant Text(const std::string& utf8) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = kvo::com::AllocBstrFromUtf8(utf8);
  return v;
}

// The result of a call as a line: the value, or the call's error.
void Report(const std::string& name, IDispatch* d, DISPID id, std::vector<Variant> args = {}) {
  Variant result;
  const HRESULT hr = kvo::com::CallMethod(d, id, std::move(args), &result);
  if (FAILED(hr)) return Say(name, "error " + Hex(hr));
  switch (result.vt) {
    case VT_BOOL: return Say(name, result.boolVal ? "true" : "false");
    case VT_I4: return Say(name, std::to_string(result.lVal));
    case VT_BSTR: return Say(name, kvo::sys::WideToUtf8(kvo::com::BstrView(result.bstrVal)));
    case VT_EMPTY: return Say(name, "empty");
    default: return Say(name, "type " + std::to_string(result.vt));
  }
}

ComPtr<IDomaroDoc> Create() {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID("Document.KVO", &clsid);
  ComPtr<IDomaroDoc> d;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDomaroDoc::iid, d.PutVoid());
  Say("created", SUCCEEDED(hr) ? "ok" : "error " + Hex(hr));
  return d;
}

int Session(const std::string& project, const std::string& copy) {
  auto d = Create();
  if (!d) return 1;
  // By name, as a script finds its methods.
  Bstr name(u"SaveToFile");
  char16_t* names[] = {const_cast<char16_t*>(kvo::com::BstrView(name.Get()).data())};
  DISPID id = 0;
  Say("SaveToFile.id", std::to_string(SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ? id : -1));
  Report("OpenFile", d.Get(), doc::OpenFile, {Text(project)});
  Report("GetProjectFilePath", d.Get(), doc::GetProjectFilePath);
  Report("GetModifiedFlag", d.Get(), doc::GetModifiedFlag);
  Report("GetMode", d.Get(), doc::GetMode);
  Report("GetColor", d.Get(), doc::GetColor, {Text("TITLEBACK")});
  Report("GetAppPath", d.Get(), doc::GetAppPath);
  // A text the caller owns, handed by reference.
  BSTR owned = kvo::com::AllocBstrFromUtf8("statut");
  Variant byRef;
  byRef.vt = VT_BYREF | VT_BSTR;
  byRef.pbstrVal = &owned;
  Report("SetSimStatus", d.Get(), doc::SetSimStatus, {byRef});
  byRef.vt = VT_EMPTY;
  Say("SetSimStatus.text", kvo::sys::WideToUtf8(kvo::com::BstrView(owned)));
  SysFreeString(owned);
  // An object cannot cross processes, either way.
  Variant element;
  element.vt = VT_UNKNOWN;
  element.punkVal = d.Get();
  d->AddRef();
  Report("Expand", d.Get(), doc::Expand, {element, Variant(std::int16_t{2})});
  Report("GetRootObject", d.Get(), doc::GetRootObject);
  Report("SaveToFile", d.Get(), id, {Text(copy)});
  d.Reset();
  Say("released", "ok");
  return 0;
}

int Hold(const std::filesystem::path& file) {
  auto d = Create();
  if (!d) return 1;
  std::ofstream(file) << "held\n";
  auto go = file;
  go += ".go";
  for (int i = 0; i < 6000 && !std::filesystem::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Report("GetModifiedFlag", d.Get(), doc::GetModifiedFlag);
  d.Reset();
  Say("released", "ok");
  return 0;
}

int Busy(const std::string& project, const std::filesystem::path& file) {
  auto d = Create();
  if (!d) return 1;
  std::ofstream(file) << "busy\n";
  for (;;) {
    Variant result;
    kvo::com::CallMethod(d.Get(), doc::OpenFile, {Text(project)}, &result);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "session") return Session(args[1], args[2]);
  if (args.size() == 2 && args[0] == "hold") return Hold(args[1]);
  if (args.size() == 3 && args[0] == "busy") return Busy(args[1], args[2]);
  std::fprintf(stderr, "usage: automation-client session|hold|busy ...\n");
  return 2;
}
