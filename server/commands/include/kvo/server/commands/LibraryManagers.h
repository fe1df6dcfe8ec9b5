#pragma once
// The private interface of the function-link library manager, published
// in the document as "CMDFLMANAGER". The link and paste-as-link commands
// ask it for their command ids and for the links two elements allow.

#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerInterfaces.h"

struct ICmdFLManager : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{A9332023-D22B-11D3-AE83-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetCategory(LONG index, BSTR* category) = 0;
  virtual HRESULT GetLibrary(LONG index, IUnknown** library) = 0;
  virtual HRESULT Reload() = 0;
  // Keeps the first id and answers how many ids its entries use from it on.
  virtual HRESULT Init(LONG firstId, LONG* idCount) = 0;
  // Appends to the popup the links that can be made between the two elements.
  virtual HRESULT AddToMenu(IBasic* controlling, IBasic* controlled, LONG_PTR menu) = 0;
  // Makes the link the command id stands for and inserts it into the tree;
  // E_FAIL when no link was made.
  virtual HRESULT CreateLink(LONG commandId, IBasic* controlling, IBasic* controlled, IBasic** link) = 0;
  virtual HRESULT GetDescription(LONG commandId, BSTR* description) = 0;
  virtual HRESULT TranslateLibs(IUnknown* visitor, LONG reserved) = 0;

 protected:
  ~ICmdFLManager() = default;
};

namespace kvo::server {
inline constexpr const char* kFLManagerName = "CMDFLMANAGER";
}  // namespace kvo::server
