#include "kvo/fakes/FakeDocument.h"

#include "kvo/com/Bstr.h"

namespace kvo::fakes {

using kvo::com::DispArgs;
using namespace kvo::doc;

FakeDocument::FakeDocument() {
  map_.Add(GetMode, "GetMode", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = Mode();
    }
    return S_OK;
  });
  map_.Add(GetDataDir, "GetDataDir", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      result->vt = VT_BSTR;
      result->bstrVal = kvo::com::AllocBstrFromAnsi(dataDir_);
    }
    return S_OK;
  });
  map_.Add(SetModified, "SetModified", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    modified_ = args.Bool(0).value_or(false);
    ++setModifiedCalls_;
    return S_OK;
  });
}

void FakeDocument::SetMode(LONG mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}
LONG FakeDocument::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
void FakeDocument::SetDataDir(std::string folder) {
  std::lock_guard lock(mutex_);
  dataDir_ = std::move(folder);
}
bool FakeDocument::Modified() const {
  std::lock_guard lock(mutex_);
  return modified_;
}
int FakeDocument::SetModifiedCalls() const {
  std::lock_guard lock(mutex_);
  return setModifiedCalls_;
}
std::vector<DISPID> FakeDocument::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

HRESULT FakeDocument::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT FakeDocument::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT FakeDocument::GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) {
  return map_.GetIDsOfNames(names, count, ids);
}
HRESULT FakeDocument::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, UINT*) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(id);
  }
  return map_.Invoke(id, flags, params, result);
}

}  // namespace kvo::fakes
