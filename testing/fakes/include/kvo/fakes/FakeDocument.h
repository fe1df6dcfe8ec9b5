#pragma once
// The editor document as the project model sees it: IDomaroDoc answering
// GetMode (11) and GetDataDir (5) by dispatch identifier from values a test
// sets, and recording SetModified (21). Every call is recorded.

#include <mutex>
#include <string>
#include <vector>

#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/DomaroDoc.h"

namespace kvo::fakes {

class FakeDocument : public kvo::com::ComObject<IDomaroDoc> {
 public:
  FakeDocument();

  // The mode word GetMode returns (sign-extended 16 bits; after start-up
  // configuration view and editing).
  void SetMode(LONG mode);
  LONG Mode() const;
  // The data folder GetDataDir returns (Windows-1252 text).
  void SetDataDir(std::string folder);

  bool Modified() const;
  int SetModifiedCalls() const;
  // The dispatch identifiers called, in order.
  std::vector<DISPID> Calls() const;

  // --- IDispatch ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override;

 private:
  mutable std::mutex mutex_;
  kvo::com::DispatchMap map_;
  LONG mode_ = kvo::doc::ModeAfterStartUp;
  std::string dataDir_;
  bool modified_ = false;
  int setModifiedCalls_ = 0;
  std::vector<DISPID> calls_;
};

}  // namespace kvo::fakes
